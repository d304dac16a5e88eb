// The acceptance road that every queued-command path shares, run in-process
// with the real command manager and worker on the private bus.
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <map>
#include <memory>

#include "BusClient.h"
#include "CmdMgr.h"
#include "GlueLoop.h"
#include "ManagerDecl.h"
#include "TestSupport.h"
#include "sharedSignal.h"

using namespace TestSupport;

namespace {

const char* const NAME = "test.road";
const char* const PATH = "/Road";
const char* const IFACE = "test.road.iface";

DBusConnection* g_conn = nullptr;

// Opened by the test to let a Block command finish; `started` tells that it runs.
std::promise<void>* g_started = nullptr;
std::shared_future<void> g_gate;

class Echo : public PSS::Cmd {
public:
    explicit Echo(unsigned reqID) : Cmd("Echo", 900, true, reqID) {}
    void run() override { PSS::genericStatusSend(g_conn, PATH, IFACE, "EchoResponse", reqID, 0); }
};

class Block : public PSS::Cmd {
public:
    explicit Block(unsigned reqID) : Cmd("Block", 901, false, reqID) {}
    void run() override {
        if (g_started) g_started->set_value();
        g_gate.wait();
        PSS::genericStatusSend(g_conn, PATH, IFACE, "BlockResponse", reqID, 0);
    }
};

using namespace PSS::Arg;

// Every kind of argument, and the checks that go with them.
PSS::CmdPtr makeAll(U32& reqID, I32& i, Bool& b, I64& x, Double& d, Str& s, Bytes& ay,
                    StrArray& as) {
    if (i.v != -3 || !b.get() || x.v != -(1LL << 40) || d.v != 0.5 || std::string(s.v) != "txt" ||
        ay.count != 2 || ay.data[1] != 9 || as.toList() != std::list<std::string>{"p", ""})
        return {};
    return PSS::cmd<Echo>(reqID.v);
}

DBusHandlerResult handler(DBusConnection* c, DBusMessage* m, void*);

const PSS::ManagerDecl& decl() {
    static const PSS::ManagerDecl d(PATH, IFACE, "RoadFactory", 0, handler,
                                    {
                                        {"Echo", +[](U32& id) { return PSS::cmd<Echo>(id.v); },
                                         "EchoResponse"},
                                        {"Block", +[](U32& id) { return PSS::cmd<Block>(id.v); },
                                         "BlockResponse"},
                                        {"All", makeAll, "EchoResponse"},
                                    });
    return d;
}

DBusHandlerResult handler(DBusConnection* c, DBusMessage* m, void*) { return decl().handle(c, m); }

// The worker and event threads of the command manager, for the whole program.
class Road : public ::testing::Environment {
public:
    void SetUp() override {
        loop = std::make_unique<GlueLoop>(NAME, PATH, handler);
        g_conn = loop->conn();
        // As the daemon does: the worker and the event thread look for
        // their work where the machine has the CPUs for it.
        int fd = -1;
        if (dbus_connection_get_unix_fd(g_conn, &fd)) PSS::CmdMgr::instance().watchArrivals(fd);
        dbusOnReadable(&PSS::CmdMgr::arrivalSeen);
        loop->start();
        PSS::CmdMgr::instance();
        pthread_create(&worker, nullptr, PSS::CmdMgr::getWork, nullptr);
        pthread_create(&events, nullptr, PSS::CmdMgr::handleEvents, nullptr);
        PSS::CmdMgr::_refuseNewRequests = false;
    }
    void TearDown() override {
        PSS::CmdMgr::addShutDownEventAsync(nullptr);
        pthread_join(events, nullptr);
        pthread_join(worker, nullptr);
        dbusOnReadable(nullptr);
        loop.reset();
    }
    std::unique_ptr<GlueLoop> loop;
    pthread_t worker{}, events{};
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Road);

class RoadTest : public ::testing::Test {
protected:
    RoadTest() : client(sharedBus().address(), {NAME}) {}
    int accept(const std::string& member, const Args& args) {
        return client.call(PATH, member, args, "", NAME).code;
    }
    // An Echo that comes back: everything sent before it has been read.
    void barrier(uint32_t id) {
        ASSERT_EQ(accept("Echo", Args().u(id)), 0);
        Message m;
        ASSERT_TRUE(client.waitSignal(id, m, "EchoResponse"));
    }
    BusClient client;
};

}  // namespace

TEST_F(RoadTest, TheReplyLeavesBeforeTheResponseOfTheSameRequest) {
    // Many at once (fewer than the queue holds), so that the worker is busy
    // while new calls arrive.
    for (uint32_t batch = 0; batch < 10; ++batch) {
        std::map<uint32_t, uint32_t> serials;
        for (uint32_t id = batch * 20 + 1; id <= batch * 20 + 20; ++id)
            serials[id] = client.send(PATH, "Echo", Args().u(id), "", NAME);
        for (const auto& s : serials) {
            Reply r = client.waitReply(s.second);
            ASSERT_EQ(r.code, 0) << s.first;
            Message m;
            ASSERT_TRUE(client.waitSignal(s.first, m, "EchoResponse")) << s.first;
            EXPECT_LT(r.seq, m.seq) << "response of " << s.first << " before its reply";
        }
    }
}

// The trace line of a call's arguments, as the buffer renders it.
static std::string argsLine(uint32_t id) {
    const std::string head = "RoadFactory::All() - Message Args: u=" + std::to_string(id) + " ";
    for (const std::string& line : TraceBuffer::instance().snapshot()) {
        size_t at = line.find(head);
        if (at != std::string::npos) return line.substr(at + head.size());
    }
    return "(none)";
}

TEST_F(RoadTest, EveryArgumentKindUnpacksInOneCallAndIsTraced) {
    Args good = Args().u(300).i(-3).b(true).x(-(1LL << 40)).d(0.5).s("txt").ay({1, 9}).as({"p", ""});
    EXPECT_EQ(accept("All", good), 0);
    Message m;
    EXPECT_TRUE(client.waitSignal(300, m, "EchoResponse"));
    EXPECT_EQ(argsLine(300), "i=-3 b=true x=-1099511627776 d=0.5 s=\"txt\" ay[2] as[2] ");

    // A long string is cut in the line.
    const std::string s64(64, 'a');
    const struct {
        uint32_t id;
        std::string s;
        const char* shown;
    } cut[] = {{301, s64, "\""}, {302, s64 + "b", "...\""}, {303, "", "\""}};
    for (const auto& c : cut) {
        EXPECT_EQ(accept("All", Args().u(c.id).i(0).b(false).x(7).d(-2).s(c.s).ay({1}).as({})), 1);
        EXPECT_EQ(argsLine(c.id), "i=0 b=false x=7 d=-2 s=\"" + c.s.substr(0, 64) + c.shown +
                                      " ay[1] as[0] ")
            << c.id;
    }
}

TEST_F(RoadTest, BadRequestsAreAnsweredOneAndRunNothing) {
    const struct {
        const char* member;
        Args args;
    } cases[] = {
        {"Nope", Args().u(401)},
        {"echo", Args().u(402)},
        {"Echo", Args()},
        {"Echo", Args().s("403")},
        {"Echo", Args().i(404)},
        // An empty byte array makes no command; an empty string does.
        {"All", Args().u(405).i(-3).b(true).x(-(1LL << 40)).d(0.5).s("txt").ay({}).as({})},
        {"All", Args().u(406).i(-3).b(true).x(0).d(0.5).s("txt").ay({1})},
    };
    for (const auto& c : cases) EXPECT_EQ(accept(c.member, c.args), 1) << c.member;
    // Refused before the make function, which would refuse it too.
    EXPECT_EQ(argsLine(405), "(none)");
    barrier(499);
    for (uint32_t id = 401; id <= 406; ++id) EXPECT_TRUE(client.signalsFor(id).empty()) << id;
}

TEST_F(RoadTest, AFullQueueRefusesAndTheRefusedCommandNeverAnswers) {
    std::promise<void> started, gate;
    g_started = &started;
    g_gate = gate.get_future().share();
    ASSERT_EQ(accept("Block", Args().u(500)), 0);
    ASSERT_EQ(started.get_future().wait_for(kGuard), std::future_status::ready);
    g_started = nullptr;

    for (uint32_t id = 501; id <= 525; ++id) ASSERT_EQ(accept("Echo", Args().u(id)), 0) << id;
    EXPECT_EQ(accept("Echo", Args().u(526)), 2);
    gate.set_value();

    Message m;
    EXPECT_TRUE(client.waitSignal(500, m, "BlockResponse"));
    for (uint32_t id = 501; id <= 525; ++id) EXPECT_TRUE(client.waitSignal(id, m)) << id;
    barrier(599);
    EXPECT_TRUE(client.signalsFor(526).empty());
}

TEST_F(RoadTest, ARefusingServiceAnswersTwo) {
    PSS::CmdMgr::_refuseNewRequests = true;
    EXPECT_EQ(accept("Echo", Args().u(600)), 2);
    EXPECT_EQ(accept("Nope", Args().u(601)), 1);
    PSS::CmdMgr::_refuseNewRequests = false;
    barrier(699);
    EXPECT_TRUE(client.signalsFor(600).empty());
}
