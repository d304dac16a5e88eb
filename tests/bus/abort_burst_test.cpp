// Bursts of abort requests on an idle daemon: every one is taken and
// answered once, whether the threads share one CPU or not.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BusClient.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

struct BurstCase {
    const char* what;
    std::vector<std::string> args;
};

class AbortBurst : public ::testing::TestWithParam<BurstCase> {};

// Sends ten bursts of 100 aborts, then checks that each got reply code 0 and exactly one response
// signal.
TEST_P(AbortBurst, IdleServiceTakesEveryAbortOfABurst) {
    ScratchRoot root;
    Daemon daemon(sharedBus().address(), root, GetParam().args);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    BusClient client(sharedBus().address());

    const unsigned kBursts = 10, kPerBurst = 100;
    std::map<int, unsigned> codes;
    for (unsigned b = 0; b < kBursts; ++b) {
        std::vector<uint32_t> serials;
        for (unsigned i = 0; i < kPerBurst; ++i) {
            // Identifiers run without gaps from 1 to 1000: burst 9, index 99 gives 1 + 900 + 99.
            // The target sent is 0, which none of these requests uses.
            uint32_t reqID = 1 + b * kPerBurst + i;
            serials.push_back(client.send("/EventManager", "AbortRequest", Args().u(reqID).u(0)));
        }
        // Replies are read only after the whole burst is sent, so up to 100 calls can be
        // outstanding together.
        for (uint32_t serial : serials) ++codes[client.waitReply(serial).code];
    }
    EXPECT_EQ(codes[0], kBursts * kPerBurst) << "refused: " << codes[2];

    std::map<uint32_t, unsigned> answers;
    client.pump(Millis(0));
    for (uint32_t reqID = 1; reqID <= kBursts * kPerBurst; ++reqID) {
        Message m;
        ASSERT_TRUE(client.waitSignal(reqID, m, "AbortRequestResponse")) << reqID;
    }
    // Counting starts once every identifier has been seen: the map's size would reveal an
    // unexpected identifier, a count above one a repeated answer.
    for (const Message& m : client.received())
        if (m.type == DBUS_MESSAGE_TYPE_SIGNAL && m.member == "AbortRequestResponse")
            ++answers[m.reqID()];
    EXPECT_EQ(answers.size(), size_t(kBursts * kPerBurst));
    for (const auto& a : answers) EXPECT_EQ(a.second, 1u) << "request " << a.first;
    EXPECT_EQ(daemon.stop(), 0) << daemon.log();
}

INSTANTIATE_TEST_SUITE_P(Cpu, AbortBurst,
                         ::testing::Values(BurstCase{"Default", {}},
                                           BurstCase{"OneCpu", {"--cpu", "0"}}),
                         [](const ::testing::TestParamInfo<BurstCase>& i) {
                             // The label becomes part of the test name, so it has to be unique and
                             // free of blanks and punctuation.
                             return std::string(i.param.what);
                         });

}  // namespace
