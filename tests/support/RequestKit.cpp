/*
 * Sends a request, waits for the signal that carries its identifier and packs the outcome into an
 * Answer. ask draws a fresh identifier, while askAs relies on the caller to have put id into args.
 * A refused request, or one whose response never comes, returns early with code still ~0u. The
 * decoding methods then work on the stored response.
 */
#include "RequestKit.h"

#include <gtest/gtest.h>

#include <atomic>

#include "marshal/Marshal.h"
#include "project/Core.h"

namespace TestSupport {

uint32_t nextRequestID() {
    static std::atomic<uint32_t> id{1000};
    return ++id;
}

std::vector<uint8_t> Answer::coreBytes() const {
    // Counts down so that the last byte array wins: with three arguments i takes 2, 1 and 0.
    for (size_t i = response.args.size(); i-- > 0;)
        if (response.args[i].type == 'a' && response.args[i].elemType == 'y')
            return response.args[i].bytes;
    return {};
}

std::unique_ptr<Project::Core> Answer::core() const {
    std::vector<uint8_t> b = coreBytes();
    if (b.empty()) return nullptr;
    std::unique_ptr<Project::Core> c(new Project::Core());
    Marshal::ByteStreamReader r(b.data(), unsigned(b.size()));
    if (c->deserialize(r) != Marshal::STREAM_OK) return nullptr;
    return c;
}

Answer askAs(BusClient& c, const std::string& path, const std::string& member, uint32_t id,
             const Args& args, bool withChanges) {
    Answer a;
    a.accepted = c.accept(path, member, args);
    if (a.accepted != 0) return a;
    if (!c.waitSignal(id, a.response, member + "Response")) {
        ADD_FAILURE() << "no " << member << "Response";
        return a;
    }
    a.code = a.response.u(1);
    if (!withChanges) return a;
    // Whatever the command sent after its response is in once the barrier
    // answers.
    uint32_t barrierID = nextRequestID();
    EXPECT_TRUE(c.barrier(barrierID));
    Message done;
    EXPECT_TRUE(c.waitSignal(barrierID, done, "AbortRequestResponse"));
    // Position in the received order decides: with the response at seq 10 and the barrier's at 14,
    // signals 11 to 13 are kept.
    for (const Message& m : c.received())
        if (m.member == "ProjectChanged" && m.seq > a.response.seq && m.seq < done.seq)
            a.changed.push_back(m);
    return a;
}

Answer ask(BusClient& c, const std::string& path, const std::string& member, const Args& tail,
           bool withChanges) {
    uint32_t id = nextRequestID();
    return askAs(c, path, member, id, withID(id, tail), withChanges);
}

}  // namespace TestSupport
