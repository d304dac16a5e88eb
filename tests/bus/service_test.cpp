// The storage daemon over the real bus: acceptance codes, abort requests,
// the order of replies and responses, start-up and shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <string>

#include "BusClient.h"
#include "ManagerDecl.h"
#include "TestSupport.h"
#include "marshal/Marshal.h"
#include "model/Settings.h"
#include "storageif/ResultFilter.h"

using namespace TestSupport;

namespace {

const char* const EVENT_PATH = "/EventManager";
const char* const EVENT_IFACE = "com.quorvalis.tarsel.storage.eventhandler";


const std::vector<const PSS::ManagerDecl*>& managers() { return PSS::allManagers(); }

std::vector<uint8_t> serialized(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

// Byte arrays that must decode for the factory to make a command.
std::vector<uint8_t> sampleBytes(const std::string& member) {
    if (member == "GetResultSummaryList") {
        PSS::ResultFilter filter;
        return serialized(filter);
    }
    if (member == "StoreSettings") {
        Tarsel::InstrumentSettings settings;
        return serialized(settings);
    }
    return {0};
}

// Strings that must be given for the factory to make a command: the one
// member that tests its strings takes a setup by its full path.
std::string sampleString(const std::string& member, size_t nth) {
    if (member == "ImportProject" && nth == 3) return "/no/such/setup.sql";
    return "";
}

// Plain values of a signature; the first UINT32 is the request identifier
// ("GetProject" carries it last).
Args argsFor(const PSS::MethodDecl& m, uint32_t reqID, size_t byteArrays = 0) {
    const std::string& signature = m.signature;
    Args a;
    bool idGiven = false;
    size_t strings = 0;
    const bool idLast = std::string(m.member) == "GetProject";
    for (size_t i = 0; i < signature.size(); ++i) {
        switch (signature[i]) {
        case 'u':
            a.u(idGiven || (idLast && i + 1 < signature.size()) ? 0 : reqID);
            idGiven = idGiven || !idLast || i + 1 == signature.size();
            break;
        case 'i': a.i(0); break;
        case 'b': a.b(false); break;
        case 'x': a.x(0); break;
        case 'd': a.d(0); break;
        case 's': a.s(sampleString(m.member, strings++)); break;
        case 'a':
            ++i;
            if (i < signature.size() && signature[i] == 'y')
                a.ay(byteArrays ? std::vector<uint8_t>(byteArrays, 1) : sampleBytes(m.member));
            else
                a.as({});
            break;
        default: ADD_FAILURE() << "no value for " << signature; break;
        }
    }
    return a;
}

// A "started" or "in progress" signal of a long command: the request, its
// code, a process code 1 or 2, and a fraction among what follows.
bool isProgress(const Message& m) {
    return m.signature.size() > 3 && m.signature.compare(0, 3, "uuu") == 0 &&
           m.signature.find('d') != std::string::npos && (m.u(2) == 1 || m.u(2) == 2);
}

// The same call with its last argument dropped, with one more argument, and
// with its last argument of another type.
std::vector<Args> malformed(const Args& good) {
    const std::vector<Value>& v = good.values();
    Args missing;
    for (size_t i = 0; i + 1 < v.size(); ++i) missing.value(v[i]);
    Args extra = good;
    extra.u(7);
    Args wrongType = missing;
    if (!v.empty() && v.back().type == 's')
        wrongType.u(1);
    else
        wrongType.s("1");
    return {missing, extra, wrongType};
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
            EXPECT_EQ(daemon->stop(SIGTERM, kGuard), 0) << daemon->log();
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
    // The member is matched whole and with its case.
    EXPECT_EQ(client->accept(EVENT_PATH, "abortRequest", Args().u(id).u(1)), 1);
    EXPECT_EQ(client->accept(EVENT_PATH, "Abort", Args().u(id).u(1)), 1);
    EXPECT_EQ(client->accept(EVENT_PATH, "AbortRequest", Args().u(id).u(1).u(2)), 1);
    ASSERT_TRUE(client->barrier(502));
    expectNoSignal(id);
}

TEST_F(Service, UnknownMembersAreBadRequestsOnEveryPath) {
    const char* const members[] = {"NoSuchMethod", "SetTraceChan", "getprojectlist", "AbortRequest"};
    uint32_t reqID = 700;
    for (const PSS::ManagerDecl* mgr : managers()) {
        for (const char* member : members) {
            SCOPED_TRACE(std::string(mgr->path) + " " + member);
            if (mgr->find(member)) continue;
            ++reqID;
            EXPECT_EQ(client->accept(mgr->path, member, Args().u(reqID)), 1);
            EXPECT_EQ(client->accept(mgr->path, member, Args().u(reqID), mgr->iface), 1);
        }
    }
    ASSERT_TRUE(client->barrier(799));
    for (uint32_t id = 701; id <= reqID; ++id) expectNoSignal(id);
}

// The walk of every declaration: a well-typed call is accepted and answered
// by its response signal, after its reply, exactly once; a call with a
// missing, an extra or a wrongly typed argument is a bad request and sends
// nothing.
TEST_F(Service, EveryDeclaredMethodIsStrictAboutItsArguments) {
    uint32_t reqID = 0x70000000u;
    std::vector<uint32_t> answered, refused;
    size_t count = 0;
    for (const PSS::ManagerDecl* mgr : managers()) {
        std::set<std::string> seen;
        for (const PSS::MethodDecl& m : mgr->methods) {
            SCOPED_TRACE(std::string(mgr->path) + " " + m.member);
            EXPECT_TRUE(seen.insert(m.member).second) << "declared twice";
            ++count;
            const uint32_t id = ++reqID;
            const Args good = argsFor(m, id);
            for (const Args& bad : malformed(good)) {
                EXPECT_EQ(client->accept(mgr->path, m.member, bad), 1);
                EXPECT_EQ(client->accept(mgr->path, m.member, bad, mgr->iface), 1);
            }
            EXPECT_EQ(client->accept(mgr->path, m.member), 1);
            Reply r = client->call(mgr->path, m.member, good, mgr->iface);
            ASSERT_TRUE(r.received);
            ASSERT_EQ(r.code, 0) << "a well-typed call is refused";
            Message resp;
            ASSERT_TRUE(client->waitSignal(id, resp, m.response)) << "no " << m.response;
            // An abort is answered by the event thread, which may beat the reply.
            if (!mgr->submit) {
                EXPECT_LT(r.seq, resp.seq);
            }
            EXPECT_EQ(resp.path, mgr->path);
            EXPECT_EQ(resp.iface, mgr->iface);
            answered.push_back(id);
        }
    }
    ASSERT_TRUE(client->barrier(1));
    for (uint32_t id : answered) {
        size_t responses = 0;
        for (const Message& m : client->signalsFor(id))
            responses += m.member != "ProjectChanged" && !isProgress(m);
        EXPECT_EQ(responses, 1u) << id;
    }
    EXPECT_GE(count, 27u);
}

// A queued command holds a copy of its bytes: a byte array over the bound
// that every manager shares is a bad request, one at it is taken (and its
// command answers the bound of its own).
TEST_F(Service, AByteArrayOverItsBoundIsABadRequest) {
    uint32_t reqID = 0x71000000u;
    size_t methods = 0;
    for (const PSS::ManagerDecl* mgr : managers()) {
        for (const PSS::MethodDecl& m : mgr->methods) {
            if (m.signature.find("ay") == std::string::npos) continue;
            SCOPED_TRACE(std::string(mgr->path) + " " + m.member);
            ++methods;
            EXPECT_EQ(client->accept(mgr->path, m.member,
                                     argsFor(m, ++reqID, PSS::Arg::MAX_BYTE_ARRAY_BYTES + 1)),
                      1);
        }
    }
    EXPECT_GE(methods, 15u);
    const uint32_t id = ++reqID;
    const Args atBound = Args().u(id).ay(std::vector<uint8_t>(PSS::Arg::MAX_BYTE_ARRAY_BYTES, 1)).u(0);
    EXPECT_EQ(client->accept("/LimitManager", "StoreFiberLimit", atBound), 0);
    Message resp;
    ASSERT_TRUE(client->waitSignal(id, resp, "StoreFiberLimitResponse"));
    EXPECT_EQ(resp.u(1), 6u);
}

// "/ResultManager" declares its whole method table, nothing more.
TEST(ResultManagerDecl, HoldsTheFortyEightMethods) {
    const std::set<std::string> table = {
        "GetResultSummaryList", "GetFiberTestMetadata", "GetFiberTest", "StoreFiberTest",
        "StoreCopperTest", "GetOperatorList", "GetProject", "GetProjectList",
        "GetExportProjectList", "ModifyLabelSet", "AddSeqLabelSet", "AddAILabelSet",
        "AddRandomLabelSet", "AddProject", "CloneProject", "ExportProject", "SetProjectName",
        "RenameResult", "MoveResults", "DeleteOperator", "AddOperator", "AddTestSet",
        "ModifyTestSet", "SetOperator", "SetEndNames", "SetNextLabel", "SetActiveLabelSet",
        "SetActiveTestSet", "SetActiveEnd", "DeleteTestSet", "DeleteLabelSet", "DeleteProject",
        "RemoveResults", "GetLabelList", "GetLabelFileList", "ImportLabelFile", "DeleteLabelFile",
        "MarkUploadedResults", "RebuildMasterProjectDB", "RebuildProjectDB", "UploadResults",
        "ImportResults", "GetCopperTest", "GetDeviceProjectList", "GetProjectSetupsList",
        "ImportProject", "DeleteExternalProject", "RemoveExternalResults"};
    ASSERT_EQ(table.size(), 48u);
    std::set<std::string> declared;
    for (const PSS::ManagerDecl* mgr : managers()) {
        if (std::string(mgr->path) != "/ResultManager") continue;
        for (const PSS::MethodDecl& m : mgr->methods) declared.insert(m.member);
    }
    EXPECT_EQ(declared, table);
}

// Only method calls on the path's own interface (or none) are requests.
// A signal named like a method is no request (the bus's policy guards calls,
// not broadcasts); a call naming another interface is the path's method.
TEST_F(Service, SignalsAreNotRequestsAndAnyInterfaceNamesTheMethod) {
    const uint32_t id = 900;
    uint32_t other = 910;
    std::vector<std::pair<uint32_t, const char*>> answered;
    for (const PSS::ManagerDecl* mgr : managers()) {
        if (mgr->methods.empty()) continue;
        const PSS::MethodDecl& m = mgr->methods.front();
        SCOPED_TRACE(std::string(mgr->path) + " " + m.member);
        client->emitSignal(mgr->path, mgr->iface, m.member, argsFor(m, id));
        client->emitSignal(mgr->path, "com.example.other", m.member, argsFor(m, id));
        EXPECT_EQ(client->accept(mgr->path, m.member, argsFor(m, ++other), "com.example.other"), 0);
        answered.push_back({other, m.response});
    }
    for (const auto& a : answered) {
        Message resp;
        EXPECT_TRUE(client->waitSignal(a.first, resp, a.second)) << "no " << a.second;
    }
    ASSERT_TRUE(client->barrier(901));
    expectNoSignal(id);
}

TEST_F(Service, UserPartitionIsLaidOutAtStartUp) {
    for (const char* dir : {"journal", "projects", "custom", "unofficial", "labels", "settings"})
        EXPECT_TRUE(isDir(root.userdata() + dir)) << dir;
    // The new store is built aside and moved in: no connection opened while
    // it was built stays beside the ones opened on it since.
    ASSERT_TRUE(client->barrier(5));
    const std::vector<std::string> open = openBelow(daemon->pid(), root.userdata() + "projects");
    const std::multiset<std::string> held(open.begin(), open.end());
    for (const std::string& f : held) EXPECT_EQ(held.count(f), 1u) << f;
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
    EXPECT_EQ(daemon.waitExit(kGuard), 0) << daemon.log();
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
    EXPECT_EQ(daemon.waitExit(kGuard), 1) << daemon.log();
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
    EXPECT_EQ(daemon.stop(SIGTERM, kGuard), 0) << daemon.log();
}
