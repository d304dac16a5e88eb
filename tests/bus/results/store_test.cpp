// Storing fiber and copper tests and reading them back over the bus: result
// file versions, the row and the counters, and every refusal leaving the
// project as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "ResultsKit.h"
#include "model/FiberResultMetadata.h"

using namespace ResultsKit;
using Tarsel::FiberTestType;

namespace {

const char* const DEF = "DEFAULT";

// What a refusal must leave alone.
struct Snapshot {
    std::vector<std::string> files;
    std::list<Project::ResultRow> rows;
    int unit;
    bool operator==(const Snapshot& o) const {
        return files == o.files && rows == o.rows && unit == o.unit;
    }
};

Snapshot snapshot(const Store& s, const std::string& proj) {
    return {s.files(proj), s.rows(proj), s.unitCount()};
}

// A store and the code it must answer.
struct StoreCase {
    const char* what;
    std::function<Answer()> store;
    uint32_t code;
};

class Store_ : public DaemonTest {};

}  // namespace

TEST_F(Store_, EachStoreWritesTheNextVersionAndWrapsAfterNine) {
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        Answer a = storeFiber(c(), DEF, "A1",
                              fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH, 1700000000 + i),
                              /*replace=*/true);
        ASSERT_EQ(a.code, OK);
        EXPECT_EQ(a.response.u(2), 0u) << "merge flags";
        EXPECT_FALSE(a.response.bytes(3).empty()) << "core";
        EXPECT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("A1", i % 10)});
        Project::ResultRow row = store.row(DEF, "A1");
        EXPECT_EQ(row.getFileName(), fileNameOf("A1", i % 10));
        EXPECT_EQ(row.getResultType(), 2u);
        EXPECT_EQ(row.getDate(), 1700000000 + i);
        EXPECT_GT(row.getSize(), 0u);
    }
    expectConsistent(store, DEF);
    EXPECT_EQ(store.core(DEF).getNumResults(), 1u);
    EXPECT_EQ(store.unitCount(), 1);
}

// The results the master file counts for a project, read past the service.
int countInFile(const Store& store, const std::string& proj) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.master().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT num_results FROM Projects WHERE name = ?;", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, proj.c_str(), -1, SQLITE_TRANSIENT);
    int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// The service writes the master's counters some time after a store: once it
// is idle, and at the latest when it stops.
TEST_F(Store_, TheMasterFileCatchesUpOnceTheServiceIsIdleAndWhenItStops) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countInFile(store, DEF) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countInFile(store, DEF), 1);

    ASSERT_EQ(storeFiber(c(), DEF, "B", fiberBytes()).code, OK);
    stop();
    EXPECT_EQ(countInFile(store, DEF), 2);
}

// A write of the counters that fails (the master locked past the busy
// timeout here; a full card alike) is tried again, not dropped.
TEST_F(Store_, TheMasterFileCatchesUpAfterAWriteOfItsCountersFailed) {
    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.master().c_str(), &lock, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(lock, 2000);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // past the first try
    sqlite3_exec(lock, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (countInFile(store, DEF) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countInFile(store, DEF), 1);
}

namespace {

// The temporaries in the project's folder once the worker is done with what
// follows the answer (it begins the next store's files after answering).
std::vector<std::string> temporariesOnceSettled(const Store& store, const std::string& proj,
                                                size_t expected) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + TestSupport::kGuard;
    do {
        out = TestSupport::temporariesIn(store.dir(proj));
    } while (out.size() != expected && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true));
    return out;
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Each store, once it has answered, begins the project's next result file and
// the journal of the next row; the next store, of either kind, takes both
// (its file is the one begun); any other command finds no such file, nor
// does anyone once the service has stopped.
TEST_F(Store_, AStoreWritesTheFileTheOneBeforeItBegan) {
    auto inodes = [&](const std::vector<std::string>& names) {
        std::set<ino_t> out;
        for (const std::string& n : names) out.insert(inodeOf(store.dir(DEF) + "/" + n));
        return out;
    };
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    std::vector<std::string> ahead = temporariesOnceSettled(store, DEF, 2);
    ASSERT_EQ(ahead.size(), 2u);
    std::set<ino_t> begun = inodes(ahead);
    ASSERT_EQ(storeCopper(c(), DEF, "B", copperBytes()).code, OK);
    EXPECT_EQ(begun.count(inodeOf(store.dir(DEF) + "/" + fileNameOf("B", 0))), 1u);
    std::vector<std::string> next = temporariesOnceSettled(store, DEF, 2);
    ASSERT_EQ(next.size(), 2u);
    for (const std::string& n : ahead) EXPECT_EQ(std::count(next.begin(), next.end(), n), 0) << n;
    begun = inodes(next);
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes(), /*replace=*/true).code, OK);
    EXPECT_EQ(begun.count(inodeOf(store.dir(DEF) + "/" + fileNameOf("A", 1))), 1u);

    ASSERT_EQ(ask(c(), "GetProjectList", Args()).code, OK);
    EXPECT_TRUE(temporariesOnceSettled(store, DEF, 0).empty()) << "after another command";
    ASSERT_EQ(storeFiber(c(), DEF, "C", fiberBytes()).code, OK);
    ASSERT_EQ(temporariesOnceSettled(store, DEF, 2).size(), 2u);
    stop();
    EXPECT_TRUE(temporariesOnceSettled(store, DEF, 0).empty()) << "after the stop";
    EXPECT_EQ(store.files(DEF), (std::vector<std::string>{fileNameOf("A", 1), fileNameOf("B", 0),
                                                          fileNameOf("C", 0)}));

    // Killed with them made: the next start removes them.
    start();
    ASSERT_EQ(storeFiber(c(), DEF, "D", fiberBytes()).code, OK);
    ASSERT_EQ(temporariesOnceSettled(store, DEF, 2).size(), 2u);
    client.reset();
    EXPECT_EQ(daemon->stop(9), 128 + 9);
    daemon.reset();
    start();
    EXPECT_TRUE(TestSupport::temporariesIn(store.dir(DEF)).empty()) << "after a kill";
    EXPECT_FALSE(TestSupport::exists(store.dir(DEF) + "/project.sql-journal"));
}

// Stopped while stores wait in the queue: the files the last store run began
// for the next go with the service as after an idle stop.
TEST_F(Store_, AStopWhileStoresWaitLeavesNoBegunFiles) {
    stop();
    start({"--cpu", "0"});  // one CPU: the stop comes while stores still wait
    std::vector<uint32_t> serials;
    for (int i = 0; i < 6; ++i)
        serials.push_back(c().send(PATH, "StoreFiberTest",
                                   TestSupport::withID(TestSupport::nextRequestID(),
                                                       storeFiberArgs(DEF, "R" + std::to_string(i),
                                                                      fiberBytes()))));
    c().waitReply(serials[0]);
    ASSERT_TRUE(daemon->signal(SIGTERM));
    for (uint32_t serial : serials) c().waitReply(serial);
    EXPECT_EQ(daemon->waitExit(), 0) << daemon->log();
    EXPECT_TRUE(TestSupport::temporariesIn(store.dir(DEF)).empty());
}

TEST_F(Store_, ASuccessfulStoreIsFollowedByProjectChanged) {
    uint32_t id = nextID();
    ASSERT_EQ(c().accept(PATH, "StoreCopperTest",
                         Args().u(id).s(DEF).s("C1").u(0).u(0).u(0).ay(copperBytes())),
              0);
    Message resp, changed;
    ASSERT_TRUE(c().waitSignal(id, resp, "StoreCopperTestResponse"));
    EXPECT_EQ(resp.signature, "uuuay");
    ASSERT_TRUE(c().waitFor([](const Message& m) { return m.member == "ProjectChanged"; }, changed));
    EXPECT_LT(resp.seq, changed.seq);
    Project::Core core;
    ASSERT_TRUE(decode(resp.bytes(3), core));
    EXPECT_EQ(core.getNumResults(), 1u);
    EXPECT_EQ(changed.bytes(2), resp.bytes(3));
}

TEST_F(Store_, StoredTestsReadBackAsSent) {
    Tarsel::FiberTest otdr = fiber(Tarsel::FIBER_TEST_OTDR, 1700000100);
    Tarsel::FiberTest ll = fiber(Tarsel::FIBER_TEST_LOSS_LENGTH, 1700000200);
    ASSERT_EQ(storeFiber(c(), DEF, "F 1/2", bytesOf(otdr)).code, OK);
    ASSERT_EQ(storeFiber(c(), DEF, "F 1/2", bytesOf(ll)).code, OK);
    ASSERT_EQ(storeCopper(c(), DEF, "C1", copperBytes(1700000300)).code, OK);

    for (Tarsel::FiberTest* want : {&otdr, &ll}) {
        Answer a = ask(c(), "GetFiberTest", Args().s(DEF).s("F 1/2").u(want->getType()));
        ASSERT_EQ(a.code, OK);
        Tarsel::FiberTest got;
        ASSERT_TRUE(decode(a.response.bytes(2), got));
        EXPECT_EQ(got, *want);
    }
    Answer md = ask(c(), "GetFiberTestMetadata", Args().s(DEF).s("F 1/2"));
    ASSERT_EQ(md.code, OK);
    Tarsel::FiberResultMetadata meta;
    ASSERT_TRUE(decode(md.response.bytes(2), meta));
    EXPECT_EQ(meta.getSummary().getResultName(), "F 1/2");
    EXPECT_EQ(meta.getSummary().getNumTests(), 2u);

    Answer cu = ask(c(), "GetCopperTest", Args().s(DEF).s("C1"));
    ASSERT_EQ(cu.code, OK);
    Tarsel::CopperTest copper;
    ASSERT_TRUE(decode(cu.response.bytes(2), copper));
    EXPECT_EQ(copper.getTime(), 1700000300);
    // A name with "/" stays one file in the project's folder.
    expectConsistent(store, DEF);
    EXPECT_EQ(store.files(DEF).size(), 2u);
}

TEST_F(Store_, ReadsThatFindNothingAnswerWithEmptyPayloads) {
    ASSERT_EQ(storeFiber(c(), DEF, "F1", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    ASSERT_EQ(storeCopper(c(), DEF, "C1", copperBytes()).code, OK);
    struct Case {
        const char* member;
        Args args;
        uint32_t code;
    };
    const Case cases[] = {
        {"GetFiberTest", Args().s(DEF).s("F1").u(Tarsel::FIBER_TEST_POWER_METER), NOT_FOUND},
        {"GetFiberTest", Args().s(DEF).s("nope").u(Tarsel::FIBER_TEST_OTDR), NOT_FOUND},
        {"GetFiberTest", Args().s(DEF).s("F1").u(9), BAD_ARGS},
        {"GetFiberTest", Args().s("").s("F1").u(1), BAD_ARGS},
        {"GetFiberTest", Args().s("no project").s("F1").u(1), NOT_FOUND},
        // A copper result's file goes to the fiber reader, which refuses it.
        {"GetFiberTest", Args().s(DEF).s("C1").u(Tarsel::FIBER_TEST_OTDR), FAILURE},
        {"GetCopperTest", Args().s(DEF).s("nope"), NOT_FOUND},
        {"GetCopperTest", Args().s(DEF).s("F1"), FAILURE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.member);
        Answer a = ask(c(), k.member, k.args);
        EXPECT_EQ(a.code, k.code);
        EXPECT_TRUE(a.response.bytes(2).empty());
    }
    // The metadata goes out in every case, empty when nothing was read.
    Answer md = ask(c(), "GetFiberTestMetadata", Args().s(DEF).s("nope"));
    EXPECT_EQ(md.code, NOT_FOUND);
    Tarsel::FiberResultMetadata meta;
    EXPECT_TRUE(decode(md.response.bytes(2), meta));
    EXPECT_EQ(meta.getSummary().getNumTests(), 0u);
}

TEST_F(Store_, RefusedStoresChangeNothing) {
    ASSERT_EQ(storeFiber(c(), DEF, "F1", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    ASSERT_EQ(storeCopper(c(), DEF, "C1", copperBytes()).code, OK);
    Bytes good = fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH);
    Bytes cut(good.begin(), good.end() - 3);
    Bytes longer = good;
    longer.push_back(0);
    Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8};
    Tarsel::FiberTest warned = fiber(Tarsel::FIBER_TEST_LOSS_LENGTH);
    warned.addWarning(7);
    Tarsel::FiberTest bogus = fiber(Tarsel::FIBER_TEST_LOSS_LENGTH);
    bogus.setVerdict(0);

    BusClient& cl = c();
    const std::vector<StoreCase> cases = {
        {"fiber into a copper result", [&] { return storeFiber(cl, DEF, "C1", good); }, WRONG_TYPE},
        {"copper into a fiber result", [&] { return storeCopper(cl, DEF, "F1", copperBytes()); },
         WRONG_TYPE},
        {"a kind the result holds", [&] { return storeFiber(cl, DEF, "F1", fiberBytes(Tarsel::FIBER_TEST_OTDR)); },
         MERGE_REFUSED},
        {"warnings not ignored", [&] { return storeFiber(cl, DEF, "F1", bytesOf(warned)); },
         MERGE_REFUSED},
        {"a verdict no test has", [&] { return storeFiber(cl, DEF, "F2", bytesOf(bogus)); },
         MERGE_REFUSED},
        {"cut bytes", [&] { return storeFiber(cl, DEF, "F1", cut); }, CORRUPT},
        {"bytes left over", [&] { return storeFiber(cl, DEF, "F2", longer); }, CORRUPT},
        {"no test at all", [&] { return storeFiber(cl, DEF, "F2", garbage); }, CORRUPT},
        {"copper garbage", [&] { return storeCopper(cl, DEF, "C2", garbage); }, CORRUPT},
        {"cut bytes with remove", [&] { return storeFiber(cl, DEF, "F1", cut, false, true); },
         CORRUPT},
        {"refused merge with remove", [&] { return storeFiber(cl, DEF, "C1", bytesOf(bogus), false, true); },
         MERGE_REFUSED},
        {"empty result name", [&] { return storeFiber(cl, DEF, "", good); }, BAD_ARGS},
        {"empty project name", [&] { return storeCopper(cl, "", "C9", copperBytes()); }, BAD_ARGS},
        {"unknown project", [&] { return storeFiber(cl, "nope", "F1", good); }, NOT_FOUND},
        {"auto label without a configuration",
         [&] { return storeFiber(cl, DEF, "F9", good, false, false, false, 7); }, FAILURE},
    };
    for (const StoreCase& k : cases) {
        SCOPED_TRACE(k.what);
        Snapshot before = snapshot(store, DEF);
        Answer a = k.store();
        EXPECT_EQ(a.code, k.code);
        EXPECT_TRUE(a.response.bytes(3).empty()) << "a core after a failure";
        EXPECT_TRUE(snapshot(store, DEF) == before);
    }
    // The model's reasons go to the client.
    Answer refused = storeFiber(c(), DEF, "F1", fiberBytes(Tarsel::FIBER_TEST_OTDR));
    EXPECT_EQ(refused.response.u(2), unsigned(Tarsel::MERGE_TEST_EXISTS));
    expectConsistent(store, DEF);
    EXPECT_TRUE(listDir(root.at("tmp")).empty()) << "a temporary file left";
}

TEST_F(Store_, RemoveReplacesTheResultOnlyOnceTheNewOneIsStored) {
    ASSERT_EQ(storeFiber(c(), DEF, "R", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    int oldKey = store.row(DEF, "R").getID();
    // Refused: the old result stays whole.
    EXPECT_EQ(storeCopper(c(), DEF, "R", Bytes{9, 9, 9}, false, true).code, CORRUPT);
    EXPECT_EQ(store.row(DEF, "R").getID(), oldKey);
    EXPECT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("R", 0)});
    // Accepted: a new copper result of that name, in the next version's file.
    ASSERT_EQ(storeCopper(c(), DEF, "R", copperBytes(), false, true).code, OK);
    Project::ResultRow row = store.row(DEF, "R");
    EXPECT_EQ(row.getResultType(), 1u);
    EXPECT_NE(row.getID(), oldKey);
    EXPECT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("R", 1)});
    EXPECT_EQ(store.unitCount(), 1);
    expectConsistent(store, DEF);
}

// Another writer commits at once after any store, kept or refused: the
// store's reads and its write leave no lock on the project or the master.
TEST_F(Store_, NoStoreLeavesALockBehind) {
    auto writable = [](const std::string& path) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        // A lock left behind stays; the master's counters, written once the
        // worker is idle, may hold one for a moment.
        sqlite3_busy_timeout(db, int(TestSupport::kGuard.count()));
        int version = 0;
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &s, nullptr) == SQLITE_OK &&
             sqlite3_step(s) == SQLITE_ROW;
        if (ok) version = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        // Rewriting the header needs the exclusive lock that any reader's
        // shared lock refuses.
        const std::string write = "BEGIN IMMEDIATE; PRAGMA user_version = " +
                                  std::to_string(version) + "; COMMIT;";
        ok = ok && sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    };
    const std::string project = store.dir(DEF) + "/project.sql";
    BusClient& cl = c();
    const std::vector<StoreCase> cases = {
        {"a new result", [&] { return storeFiber(cl, DEF, "F1", fiberBytes(Tarsel::FIBER_TEST_OTDR)); }, OK},
        {"a merge", [&] { return storeFiber(cl, DEF, "F1", fiberBytes()); }, OK},
        {"a replacement", [&] { return storeFiber(cl, DEF, "F1", fiberBytes(), false, true); }, OK},
        {"a refused merge", [&] { return storeFiber(cl, DEF, "F1", fiberBytes()); }, MERGE_REFUSED},
        {"cut bytes", [&] { return storeFiber(cl, DEF, "F2", Bytes{1, 2, 3}); }, CORRUPT},
        {"a kind the result is not", [&] { return storeCopper(cl, DEF, "F1", copperBytes()); },
         WRONG_TYPE},
    };
    for (const StoreCase& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.store().code, k.code);
        EXPECT_TRUE(writable(project));
        EXPECT_TRUE(writable(store.master()));
    }
    expectConsistent(store, DEF);
}

TEST_F(Store_, AFullProjectTakesNoNewResultButMergesAndReplaces) {
    ASSERT_EQ(storeFiber(c(), DEF, "R", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    stop();
    std::list<Project::ResultRow> rows;
    for (int i = 1; i < 5000; ++i) rows.push_back(seedRow("S" + std::to_string(i)));
    store.seedRows(DEF, rows);
    start();
    ASSERT_EQ(store.core(DEF).getNumResults(), 5000u);

    Snapshot before = snapshot(store, DEF);
    EXPECT_EQ(storeFiber(c(), DEF, "new", fiberBytes()).code, LIMIT);
    EXPECT_TRUE(snapshot(store, DEF) == before);
    EXPECT_EQ(storeFiber(c(), DEF, "R", fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH)).code, OK);
    EXPECT_EQ(storeFiber(c(), DEF, "R", fiberBytes(), false, true).code, OK);
    EXPECT_EQ(store.core(DEF).getNumResults(), 5000u);
    EXPECT_EQ(store.unitCount(), 5000);
}

TEST_F(Store_, AFullUnitTakesNoNewResult) {
    ASSERT_EQ(storeFiber(c(), DEF, "R", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    stop();
    // Another project's entry claims the rest of the unit's results.
    Project::Core big;
    big.setName("Big");
    Project::Core::Stats st;
    st.numResults = 29999;
    big.setStats(st);
    ASSERT_EQ(Project::MasterDB::addProject(store.master(), big, "99", false), 0);
    start();
    ASSERT_EQ(store.unitCount(), 30000);

    Snapshot before = snapshot(store, DEF);
    EXPECT_EQ(storeCopper(c(), DEF, "new", copperBytes()).code, LIMIT);
    EXPECT_TRUE(snapshot(store, DEF) == before);
    EXPECT_EQ(storeFiber(c(), DEF, "R", fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH)).code, OK);
}

TEST_F(Store_, AutoLabelModeAdvancesTheNextLabelOnlyWhenAsked) {
    stop();
    {
        Project::Boss boss;
        ASSERT_EQ(boss.openProject(store.dir(DEF)), 0);
        Project::TestSet* set = new Project::LossLengthTestSet();
        int testSet = -1;
        ASSERT_EQ(boss.addTestSet(set, testSet), 0);
        delete set;
        Project::LabelSet* labels = nullptr;
        ASSERT_EQ(boss.createAILabelSet("L001", 8, labels), 0);
        ASSERT_EQ(boss.addAILabelSet(labels), 0);
        ASSERT_EQ(boss.setActiveTestSet(testSet), 0);
        ASSERT_EQ(boss.setActiveLabelSet(labels->getID()), 0);
        ASSERT_EQ(boss.storeCore(), 0);
        ASSERT_EQ(boss.core()->getNextLabel(), "L001");
    }
    start();
    Answer a = storeFiber(c(), DEF, "L001", fiberBytes(), false, false, false, /*labelSetID=*/3);
    ASSERT_EQ(a.code, OK);
    Project::Core core;
    ASSERT_TRUE(decode(a.response.bytes(3), core));
    EXPECT_EQ(core.getNextLabel(), "L002");
    EXPECT_EQ(store.row(DEF, "L001").getLabelSetID(), store.core(DEF).getActiveLabelSet());
    ASSERT_EQ(storeFiber(c(), DEF, "L002", fiberBytes()).code, OK);
    EXPECT_EQ(store.core(DEF).getNextLabel(), "L002");
}

TEST_F(Store_, ARowWhoseFileIsGoneAnswersNotFound) {
    ASSERT_EQ(storeFiber(c(), DEF, "R", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    ASSERT_EQ(unlink((store.dir(DEF) + "/" + fileNameOf("R", 0)).c_str()), 0);
    EXPECT_EQ(storeFiber(c(), DEF, "R", fiberBytes()).code, NOT_FOUND);
    EXPECT_TRUE(store.files(DEF).empty());
}

// The service keeps its databases open between commands; a project file put
// in place of the one it has open is the one the next command sees.
TEST_F(Store_, AProjectFileReplacedUnderTheServiceIsTheOneUsed) {
    ASSERT_EQ(storeFiber(c(), DEF, "R", fiberBytes()).code, OK);
    const std::string db = store.dir(DEF) + "/project.sql", copy = db + ".copy";
    {
        std::ifstream in(db, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(storeFiber(c(), DEF, "S", fiberBytes()).code, OK);
    ASSERT_EQ(rename(copy.c_str(), db.c_str()), 0);
    Tarsel::ResultSummaryList list;
    ASSERT_TRUE(decode(listResults(c(), DEF).response.bytes(2), list));
    EXPECT_EQ(namesOf(list), std::vector<std::string>{"R"});
    ASSERT_EQ(storeFiber(c(), DEF, "T", fiberBytes()).code, OK);
    EXPECT_EQ(store.names(DEF), (std::vector<std::string>{"R", "T"}));
}

// The card with less free space than the reserve: needs root for a small
// file system in a mount namespace of this test's own.
TEST(StoreSpace, AFullCardRefusesTheStoreAndKeepsNothing) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    ScratchRoot root;
    TmpfsMount card(root.at("mnt/userdata"), 30 << 20);
    ASSERT_TRUE(card.ok());
    Store store(root);
    {
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        BusClient c(sharedBus().address());
        Answer a = storeFiber(c, DEF, "R", fiberBytes());
        EXPECT_EQ(a.code, NO_SPACE);
        EXPECT_TRUE(store.files(DEF).empty());
        EXPECT_TRUE(store.rows(DEF).empty());
        EXPECT_TRUE(TestSupport::temporariesIn(store.dir(DEF)).empty()) << "a temporary left in the project";
        EXPECT_TRUE(listDir(root.at("tmp")).empty()) << "a temporary file left";
        EXPECT_EQ(d.stop(15, kGuard), 0);
    }
}
