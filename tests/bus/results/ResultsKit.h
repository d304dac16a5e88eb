#pragma once
// Stored results over the bus and on the card: requests to "/ResultManager"
// of a real daemon with their responses, tests built as clients build them
// (docs/formats.md), and what the daemon left in the project store.
// Header only: the results and the crash tests share it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BusClient.h"
#include "RequestKit.h"
#include "TestSupport.h"
#include "marshal/Marshal.h"
#include "model/CopperTest.h"
#include "model/FiberTest.h"
#include "model/ResultFile.h"
#include "model/ResultSummaryList.h"
#include "model/SpecialChars.h"
#include "pfile/PFile.h"
#include "project/Boss.h"
#include "project/Core.h"
#include "project/MasterDB.h"
#include "storageif/ResultFilter.h"

namespace ResultsKit {

using namespace TestSupport;
using Bytes = std::vector<uint8_t>;

const char* const PATH = "/ResultManager";

using namespace ClientCodes;

inline uint32_t nextID() { return nextRequestID(); }

inline Bytes bytesOf(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return Bytes(b.buffer(), b.buffer() + b.size());
}

inline Tarsel::FiberTest fiber(Tarsel::FiberTestType type, int32_t time = 1700000000,
                               Tarsel::TestVerdict verdict = Tarsel::VERDICT_PASS) {
    Tarsel::FiberTest t(type);
    t.setTime(time);
    t.setVerdict(verdict);
    t.setLimitName("TIA-568.3-D");
    t.setWavelength(type == Tarsel::FIBER_TEST_INSPECTION ? 0 : 1310);
    t.setLength(Tarsel::ScaledInt(12345, 1));
    t.setLoss(Tarsel::ScaledInt(-187, 2));
    if (verdict != Tarsel::VERDICT_INFO_ONLY) t.setHeadroom(Tarsel::ScaledInt(213, 2));
    return t;
}

inline Bytes fiberBytes(Tarsel::FiberTestType type = Tarsel::FIBER_TEST_LOSS_LENGTH,
                        int32_t time = 1700000000,
                        Tarsel::TestVerdict verdict = Tarsel::VERDICT_PASS) {
    Tarsel::FiberTest t = fiber(type, time, verdict);
    return bytesOf(t);
}

inline Bytes copperBytes(int32_t time = 1700000000,
                         Tarsel::TestVerdict verdict = Tarsel::VERDICT_PASS) {
    Tarsel::CopperTest t;
    t.setType(Tarsel::COPPER_TEST_AUTOTEST);
    t.setTime(time);
    t.setVerdict(verdict);
    t.setLimitName("TIA Cat 6 Perm. Link");
    t.setCableName("Cat 6 U/UTP");
    t.setLength(Tarsel::ScaledInt(873, 1));
    if (verdict != Tarsel::VERDICT_INFO_ONLY) t.setHeadroom(Tarsel::ScaledInt(31, 1));
    return bytesOf(t);
}

// ---- requests ----

// member(reqID, tail...) and its "<member>Response".
inline Answer ask(BusClient& c, const std::string& member, const Args& tail) {
    return TestSupport::ask(c, PATH, member, tail);
}

// The arguments of "StoreFiberTest" after the request identifier.
inline Args storeFiberArgs(const std::string& proj, const std::string& res, const Bytes& test,
                           bool replace = false, bool remove = false, bool ignoreWarnings = false,
                           uint32_t labelSetID = 0) {
    return Args().s(proj).s(res).u(replace).u(remove).u(ignoreWarnings).u(labelSetID).ay(test);
}

inline Answer storeFiber(BusClient& c, const std::string& proj, const std::string& res,
                         const Bytes& test, bool replace = false, bool remove = false,
                         bool ignoreWarnings = false, uint32_t labelSetID = 0) {
    return ask(c, "StoreFiberTest",
               storeFiberArgs(proj, res, test, replace, remove, ignoreWarnings, labelSetID));
}

inline Answer storeCopper(BusClient& c, const std::string& proj, const std::string& res,
                          const Bytes& test, bool replace = false, bool remove = false,
                          uint32_t labelSetID = 0) {
    return ask(c, "StoreCopperTest",
               Args().s(proj).s(res).u(replace).u(remove).u(labelSetID).ay(test));
}

inline Answer addProject(BusClient& c, const std::string& name) {
    return ask(c, "AddProject", Args().s(name));
}

inline Answer rename(BusClient& c, const std::string& proj, const std::string& from,
                     const std::string& to, bool force = false) {
    return ask(c, "RenameResult", Args().s(proj).s(from).s(to).u(force));
}

inline Answer removeResults(BusClient& c, const std::string& proj,
                            const std::vector<std::string>& names) {
    return ask(c, "RemoveResults", Args().s(proj).as(names));
}

inline Answer moveResults(BusClient& c, const std::string& src, const std::string& dest,
                          const std::vector<std::string>& names, bool force = false) {
    return ask(c, "MoveResults", Args().s(src).s(dest).as(names).u(force));
}

inline Bytes filterBytes(const PSS::ResultFilter& f = PSS::ResultFilter()) {
    PSS::ResultFilter copy = f;
    return bytesOf(copy);
}

inline Answer listResults(BusClient& c, const std::string& proj, uint32_t field = 0,
                          uint32_t order = 0, const Bytes& filter = filterBytes(),
                          uint32_t max = 0, uint32_t offset = 0) {
    return ask(c, "GetResultSummaryList",
               Args().s(proj).u(field).u(order).ay(filter).u(max).u(offset));
}

template <class T>
inline bool decode(const Bytes& b, T& obj) {
    Marshal::ByteStreamReader r(b.data(), unsigned(b.size()));
    return obj.deserialize(r) == Marshal::STREAM_OK && r.remaining() == 0;
}

// The names of a listing's page, in order.
inline std::vector<std::string> namesOf(const Tarsel::ResultSummaryList& list) {
    std::vector<std::string> out;
    for (const Tarsel::ResultSummary& s : list.items()) out.push_back(s.getResultName());
    return out;
}

// ---- what the store holds ----

inline std::string fileNameOf(const std::string& result, int version) {
    return Tarsel::rmSpChar(result, true) + "_" + std::to_string(version) + ".tst";
}

class Store {
public:
    explicit Store(const ScratchRoot& root) : _root(root) {}

    std::string master() const { return _root.userdata() + "projects/master.sql"; }
    std::string journalDir() const { return _root.userdata() + "journal/"; }
    std::string journalPath() const { return journalDir() + "cmd-journal"; }
    // The project's folder, "" when the master does not list it.
    std::string dir(const std::string& proj) const {
        std::string folder;
        if (Project::MasterDB::getProjectDir(master(), proj, folder) != 0) return "";
        return _root.userdata() + "projects/" + folder;
    }
    // The result files of the project, sorted.
    std::vector<std::string> files(const std::string& proj) const {
        std::vector<std::string> out;
        for (const std::string& n : listDir(dir(proj)))
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tst") == 0) out.push_back(n);
        return out;
    }
    // Everything in the journal folder.
    std::vector<std::string> journal() const { return listDir(journalDir()); }

    std::list<Project::ResultRow> rows(const std::string& proj) const {
        std::list<Project::ResultRow> out;
        Project::Boss boss;
        EXPECT_EQ(boss.openProject(dir(proj)), 0) << proj;
        EXPECT_EQ(boss.getResultRows(false, out), 0);
        return out;
    }
    std::vector<std::string> names(const std::string& proj) const {
        std::vector<std::string> out;
        for (const Project::ResultRow& r : rows(proj)) out.push_back(r.getName());
        std::sort(out.begin(), out.end());
        return out;
    }
    Project::ResultRow row(const std::string& proj, const std::string& name) const {
        Project::ResultRow r;
        Project::Boss boss;
        EXPECT_EQ(boss.openProject(dir(proj)), 0) << proj;
        EXPECT_EQ(boss.getResultRow(name, r), 0);
        return r;
    }
    Project::Core core(const std::string& proj) const {
        Project::Boss boss;
        EXPECT_EQ(boss.openProject(dir(proj)), 0) << proj;
        return boss.core() ? *boss.core() : Project::Core();
    }
    // The count in the master file, once a running daemon has written what
    // it holds back (see settle).
    int unitCount() const {
        if (settle) settle();
        int n = -1;
        long long bytes = 0;
        EXPECT_EQ(Project::MasterDB::getTotalResultUsage(master(), n, bytes), 0);
        return n;
    }
    // The fiber result a row's file holds (empty when it cannot be read).
    std::unique_ptr<Tarsel::FiberResult> fiberResult(const std::string& proj,
                                                     const std::string& name) const {
        std::unique_ptr<Tarsel::FiberResult> r(new Tarsel::FiberResult());
        Tarsel::FiberResultReader reader;
        if (reader.readResult(*r, dir(proj) + "/" + row(proj, name).getFileName()) != 0)
            return nullptr;
        return r;
    }

    // Rows without files, straight into a project the daemon is not running
    // on: for the limits, which count rows.
    void seedRows(const std::string& proj, const std::list<Project::ResultRow>& rows) const {
        Project::Boss boss;
        ASSERT_EQ(boss.openProject(dir(proj)), 0) << proj;
        ASSERT_EQ(boss.addResultRows(rows, master()), 0);
    }

    // Set while a daemon serves the store: it writes the master's usage
    // changes some time after a command, and at once when asked to read them.
    std::function<void()> settle;

private:
    const ScratchRoot& _root;
};

// With keep true the master refuses to forget proj, as a card too full for
// the master's own journal does; with keep false it forgets it again. Only
// while no daemon runs on the store.
inline void masterKeeps(const Store& store, const std::string& proj, bool keep) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.master().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    char* sql = keep ? sqlite3_mprintf("CREATE TRIGGER \"keep %w\" BEFORE DELETE ON Projects "
                                       "WHEN old.name = '%q' BEGIN SELECT RAISE(ABORT, 'full'); "
                                       "END;",
                                       proj.c_str(), proj.c_str())
                     : sqlite3_mprintf("DROP TRIGGER \"keep %w\";", proj.c_str());
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_free(sql);
    sqlite3_close(db);
}

inline Project::ResultRow seedRow(const std::string& name, unsigned type = 2, int64_t date = 0,
                                  unsigned status = 1, bool uploaded = false, unsigned size = 4096) {
    return Project::ResultRow(-1, date, type, 0, name, status, status == 1, status == 2,
                              status == 3, status == 4, uploaded, 0, size, name + "_0.tst",
                              Tarsel::ScaledInt(), Tarsel::ScaledInt(), false);
}

// Every row names a readable result file holding its result; no other result
// file lies in the folder (unless orphans are allowed); the core counts the
// rows; no journal file is left.
inline void expectConsistent(const Store& store, const std::string& proj,
                             bool orphansAllowed = false) {
    SCOPED_TRACE("project " + proj);
    std::set<std::string> named;
    std::list<Project::ResultRow> rows = store.rows(proj);
    for (const Project::ResultRow& r : rows) {
        EXPECT_TRUE(named.insert(r.getFileName()).second) << "two rows name " << r.getFileName();
        Tarsel::ResultSummary s;
        EXPECT_EQ(Tarsel::readResultSummary(s, store.dir(proj) + "/" + r.getFileName(), true), 0)
            << r.getName() << " -> " << r.getFileName();
        EXPECT_EQ(s.getResultName(), r.getName());
    }
    if (!orphansAllowed) {
        for (const std::string& f : store.files(proj))
            EXPECT_TRUE(named.count(f)) << "orphan " << f;
    }
    EXPECT_EQ(store.core(proj).getNumResults(), rows.size());
    for (const std::string& j : store.journal()) ADD_FAILURE() << "journal file left: " << j;
}

// A sectioned file as a client writes it.
inline void writePFile(const std::string& path, uint16_t type, const Bytes& payload) {
    PFile::FileWriter w;
    PFile::Section s;
    ASSERT_EQ(s.set(type, 0, 0, payload.empty() ? nullptr : payload.data(),
                    uint32_t(payload.size()), false, 0),
              0);
    ASSERT_EQ(w.open(path), 0);
    ASSERT_EQ(w.write(s), 0);
    ASSERT_EQ(w.close(true), 0);
}

// A daemon on the shared bus over a fresh store, and a client.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        if (daemon && daemon->running()) {
            EXPECT_EQ(daemon->stop(15, kGuard), 0) << daemon->log();
        }
    }
    void start(const std::vector<std::string>& extra = {}) {
        daemon.reset(new Daemon(sharedBus().address(), root, extra));
        ASSERT_TRUE(daemon->waitReady()) << daemon->log();
        client.reset(new BusClient(sharedBus().address()));
        store.settle = [this] { EXPECT_EQ(ask(c(), "GetProjectList", Args()).code, OK); };
    }
    void stop() {
        store.settle = nullptr;
        client.reset();
        ASSERT_EQ(daemon->stop(15, kGuard), 0) << daemon->log();
        daemon.reset();
    }
    BusClient& c() { return *client; }

    ScratchRoot root;
    Store store{root};
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<BusClient> client;
};

}  // namespace ResultsKit
