// A careless or hostile client: every declared method of every manager gets
// well-typed calls with hostile values (odd names, huge numbers, random and
// truncated records). The service must stay up and on the bus, answer each
// accepted request exactly once, write nothing outside its partitions, and
// still stop cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../results/ResultsKit.h"
#include "BusClient.h"
#include "ManagerDecl.h"
#include "TestSupport.h"
#include "marshal/Marshal.h"
#include "model/RegInfo.h"
#include "model/Settings.h"
#include "storageif/ResultFilter.h"

using namespace TestSupport;

namespace {

// Calls per method; with the fixed seed the run is the same every time.
const int kRounds = 30;
const uint32_t kSeed = 20261226;

std::vector<uint8_t> serialized(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

// A "started" or "in progress" signal of a long command.
bool isProgress(const Message& m) {
    return m.signature.size() > 3 && m.signature.compare(0, 3, "uuu") == 0 &&
           m.signature.find('d') != std::string::npos && (m.u(2) == 1 || m.u(2) == 2);
}

class Hostile {
public:
    Hostile(const std::string& drive, const std::string& outside) : _rng(kSeed) {
        _strings = {"",
                    std::string(64 * 1024, 'n'),
                    "/",
                    ".",
                    "..",
                    "../..",
                    "a/b",
                    "\\",
                    "..\\..\\x",
                    "../../../escape",
                    "\x01\x02\t\n\r\x1b\x1f\x7f",
                    "%s%n%x%p",
                    "x'; DROP TABLE results; --",
                    "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                    "DEFAULT",
                    "abuse",
                    "r1",
                    "c1",
                    "SN1",
                    drive,
                    drive + "/../..",
                    drive + "/../escape",
                    outside,
                    outside + "/x"};
        Tarsel::InstrumentSettings settings;
        PSS::ResultFilter filter;
        Tarsel::DevInfo dev;
        Tarsel::QelInfo qel;
        _records = {serialized(settings), serialized(filter), serialized(dev), serialized(qel),
                    ResultsKit::fiberBytes(), ResultsKit::copperBytes(),
                    ResultsKit::fiberBytes(Tarsel::FIBER_TEST_INSPECTION)};
        _u32 = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        _i32 = {0, -1, 1, INT32_MIN, INT32_MAX};
        _i64 = {0, -1, INT64_MIN, INT64_MAX, 0xFFFFFFFFll};
        _doubles = {0.0, -1.0, 1e308, -1e308, std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::quiet_NaN()};
    }

    std::string str() {
        if (pick(4) == 0) return randomName();
        return _strings[pick(_strings.size())];
    }
    uint32_t u32() { return pick(4) == 0 ? uint32_t(_rng()) : _u32[pick(_u32.size())]; }
    int32_t i32() { return _i32[pick(_i32.size())]; }
    int64_t i64() { return _i64[pick(_i64.size())]; }
    double dbl() { return _doubles[pick(_doubles.size())]; }

    std::vector<uint8_t> bytes() {
        switch (pick(7)) {
        case 0: return {uint8_t(_rng())};
        case 1: return randomBytes(1 + pick(4096));
        case 2: return {0xc3, 0x28, 0xff, 0xfe, 0x80, 0xc0, 0xaf};
        case 3: {  // a valid record cut short
            std::vector<uint8_t> r = record();
            r.resize(1 + pick(r.size() - 1));
            return r;
        }
        case 4: {  // a valid record with bytes flipped
            std::vector<uint8_t> r = record();
            for (int n = 1 + int(pick(8)); n > 0; --n) r[pick(r.size())] = uint8_t(_rng());
            return r;
        }
        case 5: return randomBytes(64 * 1024);
        default: return record();
        }
    }

    std::vector<std::string> strings() {
        std::vector<std::string> out;
        switch (pick(4)) {
        case 0: out.assign(5000, ""); break;
        case 1: out.assign(5000, "same"); break;
        case 2:
            for (const std::string& s : _strings)
                if (s.size() < 1024) out.push_back(s);
            break;
        default:
            for (size_t n = pick(64); n > 0; --n) out.push_back(str().substr(0, 300));
            break;
        }
        return out;
    }

    // Hostile values of a signature; the request identifier goes where the
    // method carries it (first, or last for "GetProject").
    Args argsFor(const PSS::MethodDecl& m, uint32_t reqID) {
        const std::string& sig = m.signature;
        const bool idLast = std::string(m.member) == "GetProject";
        const size_t idAt = idLast ? sig.size() - 1 : sig.find('u');
        Args a;
        for (size_t i = 0; i < sig.size(); ++i) {
            switch (sig[i]) {
            case 'u': a.u(i == idAt ? reqID : u32()); break;
            case 'i': a.i(i32()); break;
            case 'b': a.b(pick(2) == 1); break;
            case 'x': a.x(i64()); break;
            case 'd': a.d(dbl()); break;
            case 's': a.s(str()); break;
            case 'a':
                ++i;
                if (sig[i] == 'y')
                    a.ay(bytes());
                else
                    a.as(strings());
                break;
            default: ADD_FAILURE() << "no value for " << sig; break;
            }
        }
        return a;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_rng); }
    std::vector<uint8_t> randomBytes(size_t n) {
        std::vector<uint8_t> out(n);
        for (uint8_t& b : out) b = uint8_t(_rng());
        return out;
    }
    const std::vector<uint8_t>& record() { return _records[pick(_records.size())]; }
    // Printable and control bytes, valid UTF-8.
    std::string randomName() {
        static const char alphabet[] = "ab./\\\x01\x1f:*?\"<>| ~%";
        std::string s;
        for (size_t n = 1 + pick(40); n > 0; --n) s += alphabet[pick(sizeof alphabet - 1)];
        return s;
    }

    std::mt19937 _rng;
    std::vector<std::string> _strings;
    std::vector<std::vector<uint8_t>> _records;
    std::vector<uint32_t> _u32;
    std::vector<int32_t> _i32;
    std::vector<int64_t> _i64;
    std::vector<double> _doubles;
};

// New paths below the root that are not in the partitions, the drive or the
// service's own temporary folder.
std::vector<std::string> strayPaths(const std::vector<std::string>& before,
                                    const std::vector<std::string>& after) {
    static const char* const allowed[] = {"/mnt/userdata/", "/mnt/shared/", "/mnt/system/",
                                          "/mnt/drive/", "/tmp/", "/home/storage/"};
    std::vector<std::string> stray;
    for (const std::string& p : after) {
        if (std::binary_search(before.begin(), before.end(), p)) continue;
        bool ok = false;
        for (const char* a : allowed) ok = ok || p.compare(0, strlen(a), a) == 0;
        if (!ok) stray.push_back(p);
    }
    return stray;
}

// TMPDIR and the working folder set to dir for its life, then given back.
class InFolder {
public:
    explicit InFolder(const std::string& dir) {
        const char* t = getenv("TMPDIR");
        _hadTmp = t != nullptr;
        if (t) _tmp = t;
        char buf[4096];
        if (getcwd(buf, sizeof buf)) _cwd = buf;
        _ok = setenv("TMPDIR", dir.c_str(), 1) == 0 && chdir(dir.c_str()) == 0;
    }
    ~InFolder() {
        if (_hadTmp)
            setenv("TMPDIR", _tmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (!_cwd.empty() && chdir(_cwd.c_str()) != 0) perror("chdir");
    }
    bool ok() const { return _ok; }

private:
    bool _hadTmp = false, _ok = false;
    std::string _tmp, _cwd;
};

}  // namespace

TEST(Abuse, HostileValuesOnEveryMethodLeaveTheServiceWhole) {
    // The bus's own folder is made before the scratch parent takes over
    // TMPDIR and the working folder, so that parent holds only the root:
    // a relative or escaping path the service follows lands there.
    PrivateBus& bus = sharedBus();
    TempDir parent("pss-abuse");
    InFolder inParent(parent.path());
    ASSERT_TRUE(inParent.ok());
    ScratchRoot root;
    root.addMount(root.at("mnt/drive"));
    const std::vector<std::string> parentBefore = listDir(parent.path());

    Daemon daemon(bus.address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    BusClient client(bus.address());
    // A project of the table's names with results, also on the drive, so
    // that calls reach past "not found".
    using ResultsKit::OK;
    ASSERT_EQ(ResultsKit::addProject(client, "abuse").code, OK);
    ASSERT_EQ(ResultsKit::storeFiber(client, "abuse", "r1", ResultsKit::fiberBytes()).code, OK);
    ASSERT_EQ(ResultsKit::storeCopper(client, "abuse", "c1", ResultsKit::copperBytes()).code, OK);
    ASSERT_EQ(ResultsKit::ask(client, "UploadResults", Args().s(root.at("mnt/drive")).s("SN1")
                                                          .s("abuse").b(false).as({}).u(0))
                  .code,
              OK);
    Hostile hostile(root.at("mnt/drive"), parent.path());
    uint32_t reqID = 0x50000000u;

    for (const PSS::ManagerDecl* mgr : PSS::allManagers()) {
        const std::vector<std::string> before = listTree(root.path());
        std::map<uint32_t, std::string> accepted;  // request -> its call
        for (const PSS::MethodDecl& m : mgr->methods) {
            for (int round = 0; round < kRounds; ++round) {
                const uint32_t id = ++reqID;
                Reply r = client.call(mgr->path, m.member, hostile.argsFor(m, id), mgr->iface);
                ASSERT_TRUE(r.received) << mgr->path << " " << m.member << " " << id << "\n"
                                        << daemon.log();
                // One at a time, so that the queue never fills (2).
                EXPECT_TRUE(r.code == 0 || r.code == 1) << m.member << " answered " << r.code;
                if (r.code != 0) continue;
                accepted[id] = m.member;
                Message resp;
                EXPECT_TRUE(client.waitSignal(id, resp, m.response))
                    << m.member << " " << id << " got no response";
            }
        }
        // One more command through the same queue: what the earlier ones
        // sent is in once it is answered.
        const uint32_t last = ++reqID;
        ASSERT_EQ(client.accept("/StorageManager", "GetStorageStatus", Args().u(last)), 0);
        Message resp;
        ASSERT_TRUE(client.waitSignal(last, resp, "GetStorageStatusResponse")) << daemon.log();
        for (const auto& a : accepted) {
            size_t responses = 0;
            for (const Message& m : client.signalsFor(a.first))
                responses += m.member != "ProjectChanged" && !isProgress(m);
            EXPECT_EQ(responses, 1u) << a.second << " " << a.first;
        }
        ASSERT_TRUE(daemon.running()) << mgr->path << "\n" << daemon.log();
        ASSERT_TRUE(client.nameHasOwner(Daemon::BUS_NAME)) << mgr->path;
        EXPECT_EQ(strayPaths(before, listTree(root.path())), std::vector<std::string>())
            << mgr->path;
        EXPECT_EQ(listDir(parent.path()), parentBefore) << mgr->path;
        client.clearReceived();
    }
    EXPECT_EQ(daemon.stop(SIGTERM, kGuard), 0) << daemon.log();
}

// The same values sent a few at a time, each followed by an abort of an
// earlier request: a full queue may refuse (2); a command dropped by an
// abort is answered by the abort's response, every other accepted request
// exactly once.
TEST(Abuse, PipelinedHostileCallsWithAbortsAreAnsweredOnce) {
    PrivateBus& bus = sharedBus();
    ScratchRoot root;
    root.addMount(root.at("mnt/drive"));
    Daemon daemon(bus.address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    BusClient client(bus.address());
    ASSERT_EQ(ResultsKit::addProject(client, "abuse").code, ResultsKit::OK);
    ASSERT_EQ(ResultsKit::storeFiber(client, "abuse", "r1", ResultsKit::fiberBytes()).code,
              ResultsKit::OK);
    Hostile hostile(root.at("mnt/drive"), root.at("outside"));
    std::mt19937 rng(kSeed);
    const PSS::ManagerDecl* events = PSS::allManagers().back();
    ASSERT_STREQ(events->path, "/EventManager");
    uint32_t reqID = 0x60000000u;
    std::map<uint32_t, std::string> accepted;  // request -> its response member
    std::set<uint32_t> targets;                 // of accepted aborts
    for (const PSS::ManagerDecl* mgr : PSS::allManagers()) {
        for (const PSS::MethodDecl& m : mgr->methods) {
            // A few at a time: a longer burst meets the bus's own limits.
            std::vector<std::pair<uint32_t, uint32_t>> sent;  // serial, request
            for (int round = 0; round < 3; ++round) {
                const uint32_t id = ++reqID;
                sent.push_back({client.send(mgr->path, m.member, hostile.argsFor(m, id),
                                            mgr->iface),
                                id});
                accepted[id] = m.response;
                const uint32_t abortID = ++reqID;
                const uint32_t target = reqID - 1 - 2 * uint32_t(rng() % 3);
                sent.push_back({client.send(events->path, "AbortRequest",
                                            Args().u(abortID).u(target), events->iface),
                                abortID});
                accepted[abortID] = "AbortRequestResponse";
                targets.insert(target);
            }
            for (const auto& s : sent) {
                ASSERT_NE(s.first, 0u);
                Reply r = client.waitReply(s.first);
                ASSERT_TRUE(r.received) << daemon.log();
                EXPECT_TRUE(r.code >= 0 && r.code <= 2)
                    << accepted[s.second] << " " << r.code << " " << r.errorName;
                if (r.code != 0) accepted.erase(s.second);
            }
        }
    }
    for (const auto& a : accepted) {
        if (targets.count(a.first)) continue;
        Message resp;
        EXPECT_TRUE(client.waitSignal(a.first, resp, a.second)) << a.second << " " << a.first;
    }
    const uint32_t last = ++reqID;
    ASSERT_EQ(client.accept("/StorageManager", "GetStorageStatus", Args().u(last)), 0);
    Message resp;
    ASSERT_TRUE(client.waitSignal(last, resp, "GetStorageStatusResponse")) << daemon.log();
    for (const auto& a : accepted) {
        size_t responses = 0;
        for (const Message& m : client.signalsFor(a.first))
            responses += m.member != "ProjectChanged" && !isProgress(m);
        if (targets.count(a.first))
            EXPECT_LE(responses, 1u) << a.second << " " << a.first;
        else
            EXPECT_EQ(responses, 1u) << a.second << " " << a.first;
    }
    ASSERT_TRUE(daemon.running()) << daemon.log();
    EXPECT_EQ(daemon.stop(SIGTERM, kGuard), 0) << daemon.log();
}


// A name list longer than the unit could hold is a bad request, found in the
// message before any of it is copied: millions of names cost the service
// no more than the message itself.
TEST(Abuse, AStringArrayOverItsBoundIsRefusedUncopied) {
    PrivateBus& bus = sharedBus();
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    BusClient client(bus.address());
    ASSERT_EQ(ResultsKit::addProject(client, "P").code, ResultsKit::OK);
    const int most = PSS::Arg::MAX_STRINGS;
    const std::vector<std::string> atMost(most, "r"), over(most + 1, "r");
    const std::vector<std::string> heavy(33, std::string(256 * 1024, 'n'));  // over 8 MiB
    const std::vector<std::string> empties(2000000, "");
    struct Case {
        const char* what;
        const std::vector<std::string>& names;
        int accepted;
    } cases[] = {
        {"at the bound", atMost, 0},
        {"one name over", over, 1},
        {"over in bytes", heavy, 1},
        {"two million names", empties, 1},
    };
    const long before = peakKiB(daemon.pid());
    uint32_t id = 0x70000000u;
    for (const Case& c : cases) {
        ++id;
        EXPECT_EQ(client.accept(ResultsKit::PATH, "RemoveResults",
                                withID(id, Args().s("P").as(c.names))),
                  c.accepted)
            << c.what;
        Message resp;
        if (c.accepted == 0) {
            EXPECT_TRUE(client.waitSignal(id, resp, "RemoveResultsResponse")) << c.what;
        }
        client.clearReceived();
    }
    // The largest message (16 MB on the wire) is read whole into the
    // connection (34 MB at the peak); copied into strings and a list it took
    // twelve times its size. The sanitizers' allocators keep freed buffers a
    // while.
    long boundKiB = 64L * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    boundKiB *= 3;
#endif
    EXPECT_LT(peakKiB(daemon.pid()) - before, boundKiB) << "KiB";
    ASSERT_TRUE(daemon.running()) << daemon.log();
    EXPECT_EQ(daemon.stop(SIGTERM, kGuard), 0) << daemon.log();
}
