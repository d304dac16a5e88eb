// The storage daemon over the real bus: acceptance codes, abort requests,
// the order of replies and responses, start-up and shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <string>

#include "BusClient.h"
#include "LimitCmdFactory.h"
#include "ResultCmdFactory.h"
#include "SettingsCmdFactory.h"
#include "StorageCmdFactory.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

const char* const EVENT_PATH = "/EventManager";
const char* const EVENT_IFACE = "com.quorvalis.tarsel.storage.eventhandler";

// The daemon shuts down at once; this only guards against a hang.
const Millis kStopGuard{3000};

struct Manager {
    const char* path;
    const PSS::MethodTable& methods;
};

std::vector<Manager> queuedManagers() {
    return {
        {"/StorageManager", PSS::StorageCmdFactory::methods()},
        {"/ResultManager", PSS::ResultCmdFactory::methods()},
        {"/LimitManager", PSS::LimitCmdFactory::methods()},
        {"/SettingsManager", PSS::SettingsCmdFactory::methods()},
    };
}

// Plain values of a signature; the first UINT32 is the request identifier.
Args argsFor(const std::string& signature, uint32_t reqID) {
    Args a;
    bool idGiven = false;
    for (size_t i = 0; i < signature.size(); ++i) {
        switch (signature[i]) {
        case 'u':
            a.u(idGiven ? 0 : reqID);
            idGiven = true;
            break;
        case 'i': a.i(0); break;
        case 'b': a.b(false); break;
        case 'x': a.x(0); break;
        case 'd': a.d(0); break;
        case 's': a.s(""); break;
        case 'a':
            ++i;
            if (i < signature.size() && signature[i] == 'y')
                a.ay({0});
            else
                a.as({});
            break;
        default: ADD_FAILURE() << "no value for " << signature; break;
        }
    }
    return a;
}

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        daemon = std::make_unique<Daemon>(sharedBus().address(), root);
        ASSERT_TRUE(daemon->waitReady()) << daemon->log();
        client = std::make_unique<BusClient>(sharedBus().address());
    }
    void TearDown() override {
        if (daemon && daemon->running()) {
            EXPECT_EQ(daemon->stop(SIGTERM, kStopGuard), 0) << daemon->log();
        }
    }
    // After a barrier: what the service would have sent for reqID is in.
    void expectNoSignal(uint32_t reqID) {
        EXPECT_TRUE(client->signalsFor(reqID).empty()) << "a signal for request " << reqID;
    }

    ScratchRoot root;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<BusClient> client;
};

}  // namespace

TEST_F(Service, AbortRequestIsAcceptedAndAnsweredOnce) {
    // Nothing with these identifiers exists: the answer comes all the same.
    const uint32_t targets[] = {42, 0, 0xFFFFFFFFu};
    uint32_t reqID = 10;
    for (uint32_t target : targets) {
        SCOPED_TRACE(target);
        ++reqID;
        EXPECT_EQ(client->accept(EVENT_PATH, "AbortRequest", Args().u(reqID).u(target)), 0);
        Message m;
        ASSERT_TRUE(client->waitSignal(reqID, m, "AbortRequestResponse"));
        EXPECT_EQ(m.path, EVENT_PATH);
        EXPECT_EQ(m.iface, EVENT_IFACE);
        EXPECT_EQ(m.signature, "uu");
        EXPECT_EQ(m.u(1), target);
    }
    ASSERT_TRUE(client->barrier(99));
    for (uint32_t id = 11; id <= reqID; ++id) EXPECT_EQ(client->signalsFor(id).size(), 1u);
}

TEST_F(Service, AbortRequestWithOtherArgumentsIsABadRequest) {
    const uint32_t id = 500;
    const Args cases[] = {
        Args(),
        Args().u(id),
        Args().s("x").u(id),
        Args().u(id).i(1),
        Args().i(1).u(id),
        Args().u(id).s("1"),
    };
    for (const Args& a : cases) EXPECT_EQ(client->accept(EVENT_PATH, "AbortRequest", a), 1);
    // The member is matched whole and with its case; the interface is not looked at.
    EXPECT_EQ(client->accept(EVENT_PATH, "abortRequest", Args().u(id).u(1)), 1);
    EXPECT_EQ(client->accept(EVENT_PATH, "Abort", Args().u(id).u(1)), 1);
    EXPECT_EQ(client->accept(EVENT_PATH, "AbortRequest", Args().u(501).u(1), "any.iface"), 0);
    ASSERT_TRUE(client->barrier(502));
    expectNoSignal(id);
}

TEST_F(Service, UnknownMembersAreBadRequestsOnEveryPath) {
    const char* const members[] = {"NoSuchMethod", "SetTraceChan", "getprojectlist", "AbortRequest"};
    uint32_t reqID = 700;
    for (const Manager& mgr : queuedManagers()) {
        for (const char* member : members) {
            SCOPED_TRACE(std::string(mgr.path) + " " + member);
            bool known = false;
            for (const PSS::MethodEntry& e : mgr.methods)
                known = known || e.member == std::string(member);
            if (known) continue;
            ++reqID;
            EXPECT_EQ(client->accept(mgr.path, member, Args().u(reqID)), 1);
            EXPECT_EQ(client->accept(mgr.path, member, Args().u(reqID), "com.example.other"), 1);
        }
    }
    ASSERT_TRUE(client->barrier(799));
    for (uint32_t id = 701; id <= reqID; ++id) expectNoSignal(id);
}

TEST_F(Service, EveryMethodWithoutArgumentsIsABadRequest) {
    for (const Manager& mgr : queuedManagers()) {
        std::set<std::string> seen;
        for (const PSS::MethodEntry& e : mgr.methods) {
            SCOPED_TRACE(std::string(mgr.path) + " " + e.member);
            EXPECT_TRUE(seen.insert(e.member).second) << "listed twice";
            EXPECT_EQ(client->accept(mgr.path, e.member), 1);
        }
    }
}

TEST_F(Service, EveryMethodWithAnExtraArgumentIsABadRequest) {
    uint32_t reqID = 0x71000000u;
    const uint32_t first = reqID + 1;
    for (const Manager& mgr : queuedManagers()) {
        for (const PSS::MethodEntry& e : mgr.methods) {
            SCOPED_TRACE(std::string(mgr.path) + " " + e.member);
            Args a = argsFor(e.signature, ++reqID);
            a.u(7);
            EXPECT_EQ(client->accept(mgr.path, e.member, a), 1);
        }
    }
    ASSERT_TRUE(client->barrier(2));
    for (uint32_t id = first; id <= reqID; ++id) expectNoSignal(id);
}

// An accepted request is answered by exactly one response, after its
// reply; a bad or refused one by none.
TEST_F(Service, EveryMethodsReplyComesBeforeItsResponse) {
    uint32_t reqID = 0x70000000u;
    std::vector<std::pair<uint32_t, Reply>> sent;
    for (const Manager& mgr : queuedManagers()) {
        for (const PSS::MethodEntry& e : mgr.methods) {
            SCOPED_TRACE(std::string(mgr.path) + " " + e.member);
            ++reqID;
            Reply r = client->call(mgr.path, e.member, argsFor(e.signature, reqID));
            ASSERT_TRUE(r.received);
            EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code;
            if (r.code == 0) {
                Message m;
                ASSERT_TRUE(client->waitSignal(reqID, m)) << "no response";
                EXPECT_LT(r.seq, m.seq);
            }
            sent.emplace_back(reqID, r);
        }
    }
    ASSERT_TRUE(client->barrier(1));
    for (const auto& s : sent) {
        if (s.second.code != 0) expectNoSignal(s.first);
    }
}

TEST_F(Service, UserPartitionIsLaidOutAtStartUp) {
    for (const char* dir : {"journal", "projects", "custom", "unofficial", "labels", "settings"})
        EXPECT_TRUE(isDir(root.userdata() + dir)) << dir;
}

class ServiceStop : public ::testing::TestWithParam<int> {};

TEST_P(ServiceStop, ExitsCleanlyAndASecondSignalChangesNothing) {
    ScratchRoot root;
    Daemon daemon(sharedBus().address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    {
        BusClient client(sharedBus().address());
        ASSERT_TRUE(client.barrier(5));
    }
    ASSERT_TRUE(daemon.signal(GetParam()));
    daemon.signal(GetParam());
    EXPECT_EQ(daemon.waitExit(kStopGuard), 0) << daemon.log();
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ServiceBus, ALostBusStopsTheDaemon) {
    auto bus = std::make_unique<PrivateBus>();
    ScratchRoot root;
    Daemon daemon(bus->address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    bus.reset();
    EXPECT_EQ(daemon.waitExit(kStopGuard), 1) << daemon.log();
}

TEST(ServiceBus, ATakenNameEndsStartUp) {
    BusClient owner(sharedBus().address(), {});
    DBusError err;
    dbus_error_init(&err);
    ASSERT_EQ(dbus_bus_request_name(owner.connection(), Daemon::BUS_NAME,
                                    DBUS_NAME_FLAG_DO_NOT_QUEUE, &err),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    ScratchRoot root;
    Daemon daemon(sharedBus().address(), root);
    int status = daemon.waitExit();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "still running";
}

TEST(ServiceOptions, BadOptionsStopBeforeStartUp) {
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--max-trace-cmds", "many"},
        {"--max-trace-cmds", "-1"},
        {"stray"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[0]);
        ScratchRoot root;
        Daemon daemon(sharedBus().address(), root, extra);
        EXPECT_EQ(daemon.waitExit(), 2) << daemon.log();
        EXPECT_FALSE(isDir(root.userdata() + "journal")) << "started up anyway";
    }
}

TEST(ServiceOptions, StatisticsCreateTheStatisticsDatabase) {
    ScratchRoot root;
    Daemon daemon(sharedBus().address(), root, {"--statistics", "--auto-flush",
                                                "--max-trace-cmds", "5"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    EXPECT_TRUE(exists(root.at("tmp/storage_stat.sql")));
    EXPECT_EQ(daemon.stop(SIGTERM, kStopGuard), 0) << daemon.log();
}
