// The daemon killed (SIGKILL, at a crash point) in the middle of a command
// that changes stored results, then started again: every result exists once,
// with a readable file, in the project where the command's outcome puts it,
// and no journal file is left.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "../drive/DriveKit.h"
#include "../results/ResultsKit.h"
#include "../storage/StorageKit.h"
#include "project/Lists.h"

using namespace ResultsKit;

namespace {

const char* const DEF = "DEFAULT";
const int32_t T1 = 1700000001, T2 = 1700000002;

class Crash : public ::testing::TestWithParam<const char*> {
protected:
    // A daemon that lays out the store and takes the setup requests.
    void setUp(const std::function<void(BusClient&)>& setup) {
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        {
            BusClient c(sharedBus().address());
            setup(c);
        }
        ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
    }
    // The request, answered by the daemon's death at the crash point.
    void killDuring(const char* point, const std::function<void(BusClient&)>& request) {
        Daemon d(sharedBus().address(), root, {"--crash-at", point});
        ASSERT_TRUE(d.waitReady()) << d.log();
        BusClient c(sharedBus().address());
        request(c);
        ASSERT_EQ(d.waitExit(), 128 + 9) << "crash point " << point << " not reached\n" << d.log();
    }
    // A start that replays the journal (killed again at point, if given),
    // then a start that must find nothing left to do.
    void restart(const char* point = nullptr) {
        if (point) {
            Daemon d(sharedBus().address(), root, {"--crash-at", point});
            ASSERT_EQ(d.waitExit(), 128 + 9) << "recovery did not reach " << point << "\n" << d.log();
        }
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        {
            // Queued behind the recovery commands: answered once they ran.
            BusClient c(sharedBus().address());
            ASSERT_EQ(listResults(c, DEF).code, OK);
        }
        ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
    }
    // What the inspection of the storage manager makes of the store.
    void expectInspectionPasses() {
        StorageKit::seedSystemFiles(root);
        EXPECT_EQ(StorageKit::inspectWithOwnDaemon(root), OK);
    }
    int32_t timeOf(const std::string& proj, const std::string& name) {
        std::unique_ptr<Tarsel::FiberResult> r = store.fiberResult(proj, name);
        return r ? r->getSummary().getTime() : -1;
    }
    void send(BusClient& c, const std::string& member, const Args& tail) {
        ASSERT_EQ(c.accept(PATH, member, withID(nextID(), tail)), 0);
    }

    ScratchRoot root;
    Store store{root};
};

void storeAll(BusClient& c, const std::string& proj, const std::vector<std::string>& names,
              int32_t time) {
    for (const std::string& n : names)
        ASSERT_EQ(storeFiber(c, proj, n, fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH, time)).code, OK);
}

using Names = std::vector<std::string>;

// ---- RemoveResults ----

class CrashRemove : public Crash {};

TEST_P(CrashRemove, EveryRecordedResultIsGone) {
    setUp([](BusClient& c) { storeAll(c, DEF, {"A", "B", "C", "D"}, T1); });
    killDuring(GetParam(), [&](BusClient& c) {
        send(c, "RemoveResults", Args().s(DEF).as({"A", "B", "C"}));
    });
    restart();
    EXPECT_EQ(store.names(DEF), Names{"D"});
    EXPECT_EQ(store.unitCount(), 1);
    expectConsistent(store, DEF);
    expectInspectionPasses();
}

INSTANTIATE_TEST_SUITE_P(Points, CrashRemove,
                         ::testing::Values("remove-journaled", "remove-file:1", "remove-file:2",
                                           "remove-file:3", "remove-synced", "remove-rows"));

TEST_F(Crash, ARemovalRecoveryKilledItselfIsFinishedAtTheNextStart) {
    setUp([](BusClient& c) { storeAll(c, DEF, {"A", "B", "C", "D"}, T1); });
    killDuring("remove-file:1", [&](BusClient& c) {
        send(c, "RemoveResults", Args().s(DEF).as({"A", "B", "C"}));
    });
    restart("remove-file:2");
    EXPECT_EQ(store.names(DEF), Names{"D"});
    expectConsistent(store, DEF);
}

// ---- DeleteProject ----

class CrashDeleteProject : public Crash {};

// Before the master forgets the project, the deletion has not happened: the
// project stays whole. After, its folder goes. No other project is touched.
TEST_P(CrashDeleteProject, TheProjectIsWholeOrGoneAndNoOtherIsTouched) {
    const bool unlisted = std::string(GetParam()) != "delete-project-journaled";
    std::string doomedDir;
    setUp([&](BusClient& c) {
        ASSERT_EQ(addProject(c, "Doomed").code, OK);
        ASSERT_EQ(addProject(c, "Kept").code, OK);
        storeAll(c, "Doomed", {"A", "B"}, T1);
        storeAll(c, "Kept", {"C"}, T1);
    });
    doomedDir = store.dir("Doomed");
    ASSERT_FALSE(doomedDir.empty());
    killDuring(GetParam(), [&](BusClient& c) { send(c, "DeleteProject", Args().s("Doomed")); });
    restart();
    struct stat st;
    if (unlisted) {
        EXPECT_EQ(store.dir("Doomed"), "");
        EXPECT_NE(lstat(doomedDir.c_str(), &st), 0) << doomedDir << " still there";
        EXPECT_EQ(store.unitCount(), 1);
    } else {
        EXPECT_EQ(store.dir("Doomed"), doomedDir);
        EXPECT_EQ(store.names("Doomed"), (Names{"A", "B"}));
        EXPECT_EQ(store.unitCount(), 3);
        expectConsistent(store, "Doomed");
    }
    EXPECT_EQ(store.names("Kept"), Names{"C"});
    expectConsistent(store, "Kept");
    expectInspectionPasses();
}

INSTANTIATE_TEST_SUITE_P(Points, CrashDeleteProject,
                         ::testing::Values("delete-project-journaled", "delete-project-unlisted",
                                           "delete-project-removed"));

// ---- AddProject and CloneProject (no journal) ----

class CrashNewProject : public Crash {
protected:
    // The entries of the projects folder that the master does not list.
    std::vector<std::string> unlisted() {
        Project::ProjectSummaryList projects;
        EXPECT_EQ(Project::MasterDB::getProjectList(store.master(), projects), 0);
        std::set<std::string> folders;
        for (const Project::ProjectRow& p : projects.items()) folders.insert(p.folder);
        std::vector<std::string> out;
        for (const std::string& n : listDir(root.userdata() + "projects"))
            if (n != "master.sql" && !folders.count(n)) out.push_back(n);
        return out;
    }
};

// Until the master lists the new project, it was never made: its folder goes
// at the next start (whether its core has a name yet or not), so the
// inspection passes and a master rebuilt from the folders takes the same name
// added again. Once listed, the project stays.
TEST_P(CrashNewProject, TheProjectIsListedOrItsFolderIsGone) {
    const std::string point = GetParam();
    const bool clone = point.compare(0, 6, "clone-") == 0;
    const bool listed = point.find("-listed") != std::string::npos;
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "S").code, OK);
        storeAll(c, "S", {"A"}, T1);
    });
    killDuring(point.c_str(), [&](BusClient& c) {
        if (clone)
            send(c, "CloneProject", Args().s("S").s("P2"));
        else
            send(c, "AddProject", Args().s("P2"));
    });
    restart();
    EXPECT_EQ(unlisted(), Names{});
    ASSERT_EQ(store.dir("P2").empty(), !listed);
    if (listed) {
        EXPECT_EQ(store.core("P2").getName(), "P2");
        EXPECT_EQ(listDir(store.dir("P2")), Names{"project.sql"});
    }
    expectInspectionPasses();
    setUp([&](BusClient& c) {
        EXPECT_EQ(addProject(c, "P2").code, listed ? uint32_t(EXISTS) : uint32_t(OK));
        EXPECT_EQ(ask(c, "RebuildMasterProjectDB", Args().u(1)).code, OK);
    });
    EXPECT_EQ(unlisted(), Names{});
    EXPECT_FALSE(store.dir("P2").empty());
    EXPECT_EQ(store.names("S"), Names{"A"});
    expectConsistent(store, "S");
}

INSTANTIATE_TEST_SUITE_P(Points, CrashNewProject,
                         ::testing::Values("add-project-made", "add-project-listed",
                                           "clone-project-made", "clone-project-listed"));

// The master's counts are written apart from the project's: a power loss
// between the two leaves them out of step until the next start.
TEST_F(Crash, TheMasterCountsAreBroughtInStepAtStartUp) {
    setUp([](BusClient& c) { storeAll(c, DEF, {"A", "B"}, T1); });
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.master().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE Projects SET num_results = 7, total_size = 1 "
                           "WHERE name = 'DEFAULT';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(store.unitCount(), 7);
    restart();
    EXPECT_EQ(store.unitCount(), 2);
    expectConsistent(store, DEF);
}

// A rename commits the master's entry first: a power loss before the
// project's own commit leaves the project under its old name.
TEST_F(Crash, ARenameCutOffAfterTheMastersCommitIsFinishedAtStartUp) {
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "P").code, OK);
        storeAll(c, "P", {"A"}, T1);
    });
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.master().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE Projects SET name = 'Q' WHERE name = 'P';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    restart();
    EXPECT_EQ(store.core("Q").getName(), "Q");
    // The counts of the renamed project go to its own entry.
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "P").code, OK);
        storeAll(c, "Q", {"B"}, T2);
    });
    EXPECT_EQ(store.unitCount(), 2);
    expectConsistent(store, "Q");
}

// ---- MoveResults ----

class CrashMove : public Crash {};

TEST_P(CrashMove, EveryRecordedResultEndsInTheDestination) {
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "P2").code, OK);
        storeAll(c, DEF, {"A", "B", "C", "D"}, T1);
        storeAll(c, "P2", {"E"}, T2);
    });
    killDuring(GetParam(), [&](BusClient& c) {
        send(c, "MoveResults", Args().s(DEF).s("P2").as({"A", "B", "C"}).u(0));
    });
    restart();
    EXPECT_EQ(store.names(DEF), Names{"D"});
    EXPECT_EQ(store.names("P2"), (Names{"A", "B", "C", "E"}));
    for (const char* n : {"A", "B", "C"}) EXPECT_EQ(timeOf("P2", n), T1) << n;
    EXPECT_EQ(store.unitCount(), 5);
    expectConsistent(store, DEF);
    expectConsistent(store, "P2");
    expectInspectionPasses();
}

// move-rows-added: the rows are in the destination, the source's still
// there; the moved files are the only copies.
INSTANTIATE_TEST_SUITE_P(Points, CrashMove,
                         ::testing::Values("move-journaled", "move-file:1", "move-file:2",
                                           "move-files-moved", "move-rows-added", "move-done"));

class CrashForcedMove : public Crash {};

TEST_P(CrashForcedMove, TheSourcesResultsReplaceTheDestinations) {
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "P2").code, OK);
        storeAll(c, DEF, {"A", "B", "C"}, T1);
        storeAll(c, "P2", {"A", "B", "X"}, T2);
    });
    killDuring(GetParam(), [&](BusClient& c) {
        send(c, "MoveResults", Args().s(DEF).s("P2").as({"A", "B", "C"}).u(1));
    });
    restart();
    EXPECT_TRUE(store.names(DEF).empty());
    EXPECT_EQ(store.names("P2"), (Names{"A", "B", "C", "X"}));
    for (const char* n : {"A", "B", "C"}) EXPECT_EQ(timeOf("P2", n), T1) << n;
    EXPECT_EQ(timeOf("P2", "X"), T2);
    expectConsistent(store, DEF);
    expectConsistent(store, "P2");
}

INSTANTIATE_TEST_SUITE_P(Points, CrashForcedMove,
                         ::testing::Values("move-journaled", "move-dest-file:1",
                                           "move-dest-synced", "move-dest-removed",
                                           "move-file:2", "move-files-moved", "move-rows-added",
                                           "move-done"));

TEST_F(Crash, AMoveRecoveryKilledItselfIsFinishedAtTheNextStart) {
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "P2").code, OK);
        storeAll(c, DEF, {"A", "B", "C"}, T1);
    });
    killDuring("move-file:2", [&](BusClient& c) {
        send(c, "MoveResults", Args().s(DEF).s("P2").as({}).u(0));
    });
    restart("move-files-moved");
    EXPECT_TRUE(store.names(DEF).empty());
    EXPECT_EQ(store.names("P2"), (Names{"A", "B", "C"}));
    expectConsistent(store, DEF);
    expectConsistent(store, "P2");
}

// ---- ImportResults ----

// Before the commit the project is as it was; after it, it holds the whole
// import. A project the import made is whole or gone.
class CrashImport : public Crash {
protected:
    void putOnDrive(const std::string& drive, const std::string& proj,
                    const std::vector<std::pair<std::string, int32_t>>& results) {
        const std::string dir =
            drive + "/wrxfiles/projects/SN1/" + Tarsel::rmSpChar(proj, true) + "/00";
        DriveKit::mkdirs(dir);
        for (const auto& r : results) DriveKit::writeResult(dir + "/" + r.first + ".tst", r.first, r.second);
    }
};

TEST_P(CrashImport, TheProjectIsAsBeforeOrHoldsTheWholeImport) {
    const std::string drive = root.at("media/usb0");
    root.addMount(drive);
    setUp([](BusClient& c) { storeAll(c, DEF, {"A", "B"}, T1); });
    putOnDrive(drive, DEF, {{"B", T2}, {"C", T2}, {"D", T2}});
    putOnDrive(drive, "NEWP", {{"E", T2}, {"F", T2}});
    killDuring(GetParam(), [&](BusClient& c) {
        send(c, "ImportResults", Args().s(drive).s("SN1").s(DEF).as({}).u(4));
    });
    restart();
    if (store.names(DEF).size() == 2) {
        EXPECT_EQ(timeOf(DEF, "B"), T1);
    } else {
        EXPECT_EQ(store.names(DEF), (Names{"A", "B", "C", "D"}));
        EXPECT_EQ(timeOf(DEF, "B"), T2);
    }
    const bool committed = std::string(GetParam()).find("import-file") != 0 &&
                           std::string(GetParam()) != "import-journaled";
    EXPECT_EQ(store.names(DEF).size(), committed ? 4u : 2u);
    expectConsistent(store, DEF);

    // Into a project the import makes.
    killDuring(GetParam(), [&](BusClient& c) {
        send(c, "ImportResults", Args().s(drive).s("SN1").s("NEWP").as({}).u(0));
    });
    restart();
    if (!store.dir("NEWP").empty()) {
        EXPECT_EQ(store.names("NEWP"), (Names{"E", "F"}));
        expectConsistent(store, "NEWP");
    }
    for (const std::string& n : listDir(root.at("mnt/userdata/projects")))
        EXPECT_TRUE(n == "master.sql" || n == store.dir(DEF).substr(store.dir(DEF).rfind('/') + 1) ||
                    (!store.dir("NEWP").empty() &&
                     n == store.dir("NEWP").substr(store.dir("NEWP").rfind('/') + 1)))
            << "left: " << n;
}

INSTANTIATE_TEST_SUITE_P(Points, CrashImport,
                         ::testing::Values("import-journaled", "import-file:1", "import-file:2",
                                           "import-committed", "import-replaced-deleted",
                                           "import-done"));

// ---- StoreFiberTest (no journal: the row names the old or the new file) ----

struct StoreCase {
    const char* point;
    bool remove;
    unsigned testsAfter;  // tests of the result after the restart; 0: the copper one
};

class CrashStore : public Crash {};

TEST_F(CrashStore, TheResultIsWholeAtEveryPoint) {
    const StoreCase cases[] = {
        {"store-file-copied", false, 1},
        {"store-row-stored", false, 2},
        {"store-file-copied", true, 1},
        {"store-row-stored", true, 0},
    };
    for (const StoreCase& k : cases) {
        SCOPED_TRACE(std::string(k.point) + (k.remove ? " with remove" : ""));
        ScratchRoot fresh;
        Store s(fresh);
        auto run = [&](const std::vector<std::string>& extra, bool kill,
                       const std::function<void(BusClient&)>& body) {
            Daemon d(sharedBus().address(), fresh, extra);
            ASSERT_TRUE(d.waitReady()) << d.log();
            {
                BusClient c(sharedBus().address());
                body(c);
            }
            if (kill)
                ASSERT_EQ(d.waitExit(), 128 + 9) << d.log();
            else
                ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
        };
        run({}, false, [](BusClient& c) {
            ASSERT_EQ(storeFiber(c, DEF, "R", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
        });
        run({"--crash-at", k.point}, true, [&](BusClient& c) {
            Args a = k.remove ? Args().s(DEF).s("R").u(0).u(1).u(0).ay(copperBytes())
                              : Args().s(DEF).s("R").u(0).u(0).u(0).u(0).ay(fiberBytes());
            ASSERT_EQ(c.accept(PATH, k.remove ? "StoreCopperTest" : "StoreFiberTest",
                               withID(nextID(), a)),
                      0);
        });
        ASSERT_EQ(s.names(DEF), Names{"R"});
        Project::ResultRow row = s.row(DEF, "R");
        EXPECT_EQ(row.getResultType(), k.testsAfter ? 2u : 1u);
        if (k.testsAfter) {
            std::unique_ptr<Tarsel::FiberResult> r = s.fiberResult(DEF, "R");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->getNumTests(), k.testsAfter);
        }
        // At most the one file the interrupted store left beside the row's,
        // and the next start removes it.
        expectConsistent(s, DEF, /*orphansAllowed=*/true);
        EXPECT_LE(s.files(DEF).size(), 2u);
        if (std::string(k.point) != "store-file-copied") {
            run({}, false, [](BusClient&) {});
            expectConsistent(s, DEF);
            EXPECT_EQ(s.files(DEF).size(), 1u);
        }
        // A file copied before its row was stored is the next version's: the
        // next store of the result writes over it.
        if (std::string(k.point) == "store-file-copied") {
            run({}, false, [](BusClient& c) {
                ASSERT_EQ(
                    storeFiber(c, DEF, "R", fiberBytes(Tarsel::FIBER_TEST_POWER_METER), false, true)
                        .code,
                    OK);
            });
            expectConsistent(s, DEF);
        }
    }
}

// ---- what a kill leaves beside the store ----

// Killed while a file is being written (the staging file of a store, the
// copy into the project folder, a journal record), then started once: no
// temporary copy is left anywhere, and the start still removes a result
// file no row names.
class CrashLeftovers : public Crash {};

TEST_P(CrashLeftovers, OneStartRemovesEveryTemporaryAndStrayFile) {
    const std::string point = GetParam();
    setUp([](BusClient& c) { storeAll(c, DEF, {"A", "B"}, T1); });
    killDuring(point.c_str(), [&](BusClient& c) {
        if (point == "journal-written")
            send(c, "RemoveResults", Args().s(DEF).as({"A"}));
        else
            send(c, "StoreFiberTest", Args().s(DEF).s("C").u(0).u(0).u(0).u(0).ay(fiberBytes()));
    });
    const std::string dir = store.dir(DEF);
    {
        std::ifstream in(dir + "/" + store.row(DEF, "A").getFileName(), std::ios::binary);
        std::ofstream(dir + "/Z_0.tst", std::ios::binary) << in.rdbuf();
    }
    restart();
    EXPECT_EQ(listDir(root.at("tmp")), Names{});
    std::set<std::string> expected = {"project.sql"};
    for (const Project::ResultRow& r : store.rows(DEF)) expected.insert(r.getFileName());
    for (const std::string& n : listDir(dir)) EXPECT_TRUE(expected.count(n)) << "left: " << n;
    expectConsistent(store, DEF);
    expectInspectionPasses();
}

INSTANTIATE_TEST_SUITE_P(Points, CrashLeftovers,
                         ::testing::Values("store-file-copied", "store-row-stored", "copy-written",
                                           "journal-written"));

// Killed inside the commit of a store's row (its file written before it),
// while the journal was written or once the database's pages were too: the
// start rolls the row back and removes the file with it, for a new result's
// row as for a stored result's that a merge gave its next file. A merge
// whose previous file is gone (its commit done, the journal's removal lost)
// keeps the only copy for a rebuild.
TEST_F(Crash, AStoreCutOffInsideItsCommitLeavesNoFileNoRowNames) {
    setUp([](BusClient& c) { storeAll(c, DEF, {"A"}, T1); });
    const std::string dir = store.dir(DEF), db = dir + "/project.sql";
    const std::string file = readFile(dir + "/A_0.tst");
    const char* const merge = "UPDATE Results SET file_name = 'A_1.tst' WHERE name = 'A';";
    const struct {
        const char* what;
        const char* sql;
        const char* file;
        bool previousGone;
    } stores[] = {
        {"new result",
         "INSERT INTO Results (date, result_type, test_vec, name, status, num_passed, "
         "num_starred, num_failed, num_info_only, uploaded, label_set, size, file_name, "
         "length_value, length_scale, headroom_value, headroom_scale, final) SELECT date, "
         "result_type, test_vec, 'Z', status, num_passed, num_starred, num_failed, "
         "num_info_only, uploaded, label_set, size, 'Z_0.tst', length_value, length_scale, "
         "headroom_value, headroom_scale, final FROM Results WHERE name = 'A';",
         "Z_0.tst", false},
        {"merged into A", merge, "A_1.tst", false},
        {"merged into A, A_0.tst gone", merge, "A_1.tst", true},
    };
    for (const auto& st : stores) {
        const std::string committed = readFile(db);
        std::string written, journal;
        DriveKit::cutOffTransaction(db, st.sql, written, journal);
        ASSERT_NE(written.find(st.file), std::string::npos) << st.what;
        for (bool pagesWritten : {false, true}) {
            if (st.previousGone && !pagesWritten) continue;
            SCOPED_TRACE(std::string(st.what) +
                         (pagesWritten ? ", pages written" : ", journal written"));
            // A's file, the last commit, then the store's file, then the
            // cut-off commit.
            const time_t t = time(nullptr) - 100;
            DriveKit::setMtime(dir + "/A_0.tst", t - 20);
            writeFile(db, pagesWritten ? written : committed);
            writeFile(db + "-journal", journal);
            writeFile(dir + "/" + st.file, file);
            // Older than the last commit and no row's: not the store's, it stays.
            writeFile(dir + "/K_0.tst", file);
            DriveKit::setMtime(dir + "/K_0.tst", t - 10);
            DriveKit::setMtime(db, pagesWritten ? t + 20 : t);
            DriveKit::setMtime(dir + "/" + st.file, t + 10);
            if (st.previousGone) {
                ASSERT_EQ(unlink((dir + "/A_0.tst").c_str()), 0);
            }
            restart();
            EXPECT_EQ(store.names(DEF), Names{"A"});
            EXPECT_EQ(store.row(DEF, "A").getFileName(), "A_0.tst");
            if (st.previousGone) {
                EXPECT_EQ(listDir(dir), (Names{"A_1.tst", "K_0.tst", "project.sql"}));
                writeFile(dir + "/A_0.tst", file);
                ASSERT_EQ(unlink((dir + "/A_1.tst").c_str()), 0);
            } else {
                EXPECT_EQ(listDir(dir), (Names{"A_0.tst", "K_0.tst", "project.sql"}));
            }
            ASSERT_EQ(unlink((dir + "/K_0.tst").c_str()), 0);
            expectConsistent(store, DEF);
            expectInspectionPasses();
        }
    }
}

// ---- RenameResult (its record written once the renamed file is) ----

// Before the row changed, with or without its record on the card.
class CrashRename : public Crash {};

TEST_P(CrashRename, AForcedRenameLosesNeitherResultBeforeItsRowChanged) {
    setUp([](BusClient& c) {
        storeAll(c, DEF, {"A"}, T1);
        storeAll(c, DEF, {"B"}, T2);
    });
    killDuring(GetParam(), [&](BusClient& c) {
        send(c, "RenameResult", Args().s(DEF).s("A").s("B").u(1));
    });
    restart();
    EXPECT_EQ(store.names(DEF), (Names{"A", "B"}));
    EXPECT_EQ(timeOf(DEF, "A"), T1);
    EXPECT_EQ(timeOf(DEF, "B"), T2);
    expectConsistent(store, DEF);
}

INSTANTIATE_TEST_SUITE_P(Points, CrashRename,
                         ::testing::Values("rename-file-written", "rename-journaled"));

TEST_F(Crash, AForcedRenameIsCompleteOnceItsRowChanged) {
    setUp([](BusClient& c) {
        storeAll(c, DEF, {"A"}, T1);
        storeAll(c, DEF, {"B"}, T2);
    });
    killDuring("rename-row-changed", [&](BusClient& c) {
        send(c, "RenameResult", Args().s(DEF).s("A").s("B").u(1));
    });
    restart();
    EXPECT_EQ(store.names(DEF), Names{"B"});
    EXPECT_EQ(timeOf(DEF, "B"), T1);
    expectConsistent(store, DEF);
}

// ---- failures that keep their record for the next start ----

// Killed once the files reached the destination, then started with the
// destination unreadable: the failed recovery keeps its record, so the moved
// files are no strays; the start after the destination reads again ends the
// move.
TEST_F(Crash, AMoveRecoveryThatFailsEndsTheMoveAtALaterStart) {
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "P2").code, OK);
        storeAll(c, DEF, {"A", "B"}, T1);
    });
    const std::string db = store.dir("P2") + "/project.sql";
    killDuring("move-files-moved", [&](BusClient& c) {
        send(c, "MoveResults", Args().s(DEF).s("P2").as({"A", "B"}).u(0));
    });
    ASSERT_EQ(::rename(db.c_str(), (db + ".away").c_str()), 0);
    restart();
    EXPECT_FALSE(store.journal().empty());
    ASSERT_EQ(::rename((db + ".away").c_str(), db.c_str()), 0);
    restart();
    EXPECT_TRUE(store.names(DEF).empty());
    EXPECT_EQ(store.names("P2"), (Names{"A", "B"}));
    for (const char* n : {"A", "B"}) EXPECT_EQ(timeOf("P2", n), T1) << n;
    expectConsistent(store, DEF);
    expectConsistent(store, "P2");
}

// A record kept because S's database could not be read at the start, then,
// in that run, S's database back and S renamed to Old, or deleted, and a new
// S made with results X and Y: the record stays with the database it was
// written against, and never reaches the new S's rows of the same keys.
class CrashKeptRecord : public Crash {
protected:
    enum Then { DELETED, RENAMED, REBUILT };
    // proj's database replaced by bytes that are no database.
    void spoil(const std::string& proj) {
        const std::string db = store.dir(proj) + "/project.sql";
        ASSERT_EQ(::unlink(db.c_str()), 0);
        std::ofstream(db) << std::string(4096, 'z');
    }
    // S holds A, B and C, P2 nothing. The request, killed at point, leaves
    // its record, kept by the start that follows (S's database away); in
    // that run (flags given to its daemon), S's database back, then(c).
    void keepRecord(const char* point, const char* member, const Args& request,
                    const std::vector<std::string>& flags,
                    const std::function<void(BusClient&, Daemon&)>& then) {
        setUp([](BusClient& c) {
            ASSERT_EQ(addProject(c, "S").code, OK);
            ASSERT_EQ(addProject(c, "P2").code, OK);
            storeAll(c, "S", {"A", "B", "C"}, T1);
        });
        const std::string db = store.dir("S") + "/project.sql";
        killDuring(point, [&](BusClient& c) { send(c, member, request); });
        ASSERT_EQ(::rename(db.c_str(), (db + ".away").c_str()), 0);
        Daemon d(sharedBus().address(), root, flags);
        ASSERT_TRUE(d.waitReady()) << d.log();
        BusClient c(sharedBus().address());
        ASSERT_EQ(listResults(c, DEF).code, OK);  // behind the failed recovery
        ASSERT_FALSE(store.journal().empty());
        ASSERT_EQ(::rename((db + ".away").c_str(), db.c_str()), 0);
        then(c, d);
    }
    void keepRecordThenRemake(const char* point, const char* member, const Args& request,
                              Then then) {
        keepRecord(point, member, request, {}, [&](BusClient& c, Daemon& d) {
            if (then == RENAMED) {
                ASSERT_EQ(ask(c, "SetProjectName", Args().s("S").s("Old")).code, OK);
            } else if (then == DELETED) {
                ASSERT_EQ(ask(c, "DeleteProject", Args().s("S")).code, OK);
            } else {
                ASSERT_EQ(ask(c, "RebuildProjectDB", Args().s("S").u(0).u(0).s("")).code, OK);
            }
            if (then != REBUILT) {
                ASSERT_EQ(addProject(c, "S").code, OK);
            }
            storeAll(c, "S", {"X", "Y"}, T2);
            ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
        });
        if (HasFatalFailure()) return;
        restart();
        if (then == REBUILT) {
            // The removal had not begun: the rebuilt project keeps every result.
            EXPECT_EQ(store.names("S"), (Names{"A", "B", "C", "X", "Y"}));
            expectConsistent(store, "S");
            EXPECT_TRUE(store.journal().empty());
            return;
        }
        EXPECT_EQ(store.names("S"), (Names{"X", "Y"}));
        for (const char* n : {"X", "Y"}) EXPECT_EQ(timeOf("S", n), T2) << n;
        expectConsistent(store, "S");
        EXPECT_TRUE(store.journal().empty());
    }
    // Every listed project holds exactly its expected results, whole.
    void expectProjects(const std::map<std::string, Names>& projects) {
        for (const auto& p : projects) {
            SCOPED_TRACE(p.first);
            EXPECT_EQ(store.names(p.first), p.second);
            for (const std::string& n : p.second) EXPECT_EQ(timeOf(p.first, n), T1) << n;
            expectConsistent(store, p.first);
        }
    }
};

TEST_F(CrashKeptRecord, ARemovalRecordEndsWithItsProject) {
    keepRecordThenRemake("remove-journaled", "RemoveResults", Args().s("S").as({"A", "B"}),
                         DELETED);
    EXPECT_TRUE(store.names("P2").empty());
}

TEST_F(CrashKeptRecord, AMoveRecordEndsWithItsSource) {
    keepRecordThenRemake("move-journaled", "MoveResults",
                         Args().s("S").s("P2").as({"A", "B"}).u(0), DELETED);
    EXPECT_TRUE(store.names("P2").empty());
}

TEST_F(CrashKeptRecord, ARemovalRecordFollowsItsRenamedProject) {
    keepRecordThenRemake("remove-journaled", "RemoveResults", Args().s("S").as({"A", "B"}),
                         RENAMED);
    EXPECT_EQ(store.names("Old"), Names{"C"});
    expectConsistent(store, "Old");
}

TEST_F(CrashKeptRecord, ARemovalRecordEndsWithARebuiltDatabase) {
    keepRecordThenRemake("remove-journaled", "RemoveResults", Args().s("S").as({"A", "B"}),
                         REBUILT);
}

// A project renamed while a record naming it is kept, killed before the
// rename's commit or after it: the record's work is done on the project
// under whichever name the master lists.
struct KeptRename {
    const char* name;
    const char* recordAt;
    const char* member;
    Args request;
    const char* renamed;
    const char* killAt;
    std::map<std::string, Names> after;
};

const Args REMOVE_AB = Args().s("S").as({"A", "B"});
const Args MOVE_AB = Args().s("S").s("P2").as({"A", "B"}).u(0);

const KeptRename KEPT_RENAMES[] = {
    {"RemovalBeforeTheCommit", "remove-journaled", "RemoveResults", REMOVE_AB, "S",
     "rename-records-copied", {{"S", {"C"}}, {"P2", {}}}},
    {"RemovalAfterTheCommit", "remove-journaled", "RemoveResults", REMOVE_AB, "S",
     "rename-committed", {{"Q", {"C"}}, {"P2", {}}}},
    {"MoveOfTheSource", "move-journaled", "MoveResults", MOVE_AB, "S", "rename-committed",
     {{"Q", {"C"}}, {"P2", {"A", "B"}}}},
    {"MoveIntoTheDestination", "move-files-moved", "MoveResults", MOVE_AB, "P2",
     "rename-committed", {{"S", {"C"}}, {"Q", {"A", "B"}}}},
};

// The case of a table that the test's parameter names (null: none).
template <class Case, size_t N>
const Case* caseNamed(const Case (&table)[N], const std::string& name) {
    for (const Case& c : table)
        if (name == c.name) return &c;
    return nullptr;
}

std::string paramName(const ::testing::TestParamInfo<const char*>& i) { return i.param; }

class CrashKeptRename : public CrashKeptRecord {};

TEST_P(CrashKeptRename, TheRecordsWorkIsDoneUnderTheListedName) {
    const KeptRename* k = caseNamed(KEPT_RENAMES, GetParam());
    ASSERT_NE(k, nullptr);
    keepRecord(k->recordAt, k->member, k->request, {"--crash-at", k->killAt},
               [&](BusClient& c, Daemon& d) {
                   send(c, "SetProjectName", Args().s(k->renamed).s("Q"));
                   ASSERT_EQ(d.waitExit(), 128 + 9) << d.log();
               });
    if (HasFatalFailure()) return;
    restart();
    expectProjects(k->after);
    EXPECT_EQ(store.dir(k->after.count("Q") ? k->renamed : "Q"), "");
    expectInspectionPasses();
}

INSTANTIATE_TEST_SUITE_P(Records, CrashKeptRename,
                         ::testing::Values("RemovalBeforeTheCommit", "RemovalAfterTheCommit",
                                           "MoveOfTheSource", "MoveIntoTheDestination"),
                         paramName);

// A project deleted (the source or the destination, its database readable
// or not) while a move record naming it is kept, the moved files in the
// destination and their rows still in the source: the move is finished
// first, or else the destination names the moved files (the source
// deleted) or they go back to the source (the destination deleted), so the
// other project keeps no row without its file and no moved file without its
// row.
struct KeptMoveDelete {
    const char* name;
    const char* deleted;
    bool unreadable;
    std::map<std::string, Names> after;
};

const KeptMoveDelete KEPT_MOVE_DELETES[] = {
    {"Source", "S", false, {{"P2", {"A", "B"}}}},
    {"Destination", "P2", false, {{"S", {"C"}}}},
    {"UnreadableSource", "S", true, {{"P2", {"A", "B"}}}},
    {"UnreadableDestination", "P2", true, {{"S", {"A", "B", "C"}}}},
};

class CrashKeptMoveDelete : public CrashKeptRecord {};

TEST_P(CrashKeptMoveDelete, TheOtherProjectIsLeftWhole) {
    const KeptMoveDelete* k = caseNamed(KEPT_MOVE_DELETES, GetParam());
    ASSERT_NE(k, nullptr);
    keepRecord("move-files-moved", "MoveResults", MOVE_AB, {}, [&](BusClient& c, Daemon& d) {
        if (k->unreadable) spoil(k->deleted);
        ASSERT_EQ(ask(c, "DeleteProject", Args().s(k->deleted)).code, OK);
        expectProjects(k->after);
        ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
    });
    if (HasFatalFailure()) return;
    restart();
    expectProjects(k->after);
    EXPECT_EQ(store.dir(k->deleted), "");
    expectInspectionPasses();
}

INSTANTIATE_TEST_SUITE_P(Deleted, CrashKeptMoveDelete,
                         ::testing::Values("Source", "Destination", "UnreadableSource",
                                           "UnreadableDestination"),
                         paramName);

// A project rebuilt (the source or the destination, its database readable or
// not) while a move record naming it is kept, the moved files in the
// destination and their rows still in the source: neither project is left
// with a row without its file or a moved file without its row.
// Without a master (the folder given), no destination can be named: the
// source's rebuild goes on as with any other kept record.
struct KeptMoveRebuild {
    const char* name;
    const char* rebuilt;
    bool unreadable;
    bool noMaster;
};

const KeptMoveRebuild KEPT_MOVE_REBUILDS[] = {
    {"Source", "S", false, false},
    {"Destination", "P2", false, false},
    {"UnreadableSource", "S", true, false},
    {"UnreadableDestination", "P2", true, false},
    {"SourceWithoutMaster", "S", false, true},
};

class CrashKeptMoveRebuild : public CrashKeptRecord {
protected:
    unsigned rebuild(BusClient& c, const std::string& proj) {
        return ask(c, "RebuildProjectDB", Args().s(proj).u(0).u(0).s("")).code;
    }
    // The move of A and B from S to P2 kept halfway, then rebuilds(c): S
    // holds C and P2 A and B (or the projects after holds), whole, then and
    // after a restart.
    void rebuildWithMoveKept(const std::function<void(BusClient&)>& rebuilds,
                             const std::map<std::string, Names>& after = {
                                 {"S", {"C"}}, {"P2", {"A", "B"}}}) {
        keepRecord("move-files-moved", "MoveResults", MOVE_AB, {}, [&](BusClient& c, Daemon& d) {
            rebuilds(c);
            if (HasFatalFailure()) return;
            expectProjects(after);
            ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
        });
        if (HasFatalFailure()) return;
        restart();
        expectProjects(after);
        expectInspectionPasses();
    }
};

TEST_P(CrashKeptMoveRebuild, NoRowLosesItsFileAndNoMovedFileItsRow) {
    const KeptMoveRebuild* k = caseNamed(KEPT_MOVE_REBUILDS, GetParam());
    ASSERT_NE(k, nullptr);
    if (!k->noMaster) {
        rebuildWithMoveKept([&](BusClient& c) {
            if (k->unreadable) spoil(k->rebuilt);
            ASSERT_EQ(rebuild(c, k->rebuilt), OK);
        });
        return;
    }
    rebuildWithMoveKept(
        [&](BusClient& c) {
            const std::string dir = store.dir(k->rebuilt);
            const std::string master = dir.substr(0, dir.rfind('/')) + "/master.sql";
            ASSERT_EQ(::rename(master.c_str(), (master + ".away").c_str()), 0);
            const unsigned code = ask(c, "RebuildProjectDB",
                                      Args().s(k->rebuilt).u(0).u(0).s(dir.substr(dir.rfind('/') + 1)))
                                      .code;
            ASSERT_EQ(::rename((master + ".away").c_str(), master.c_str()), 0);
            ASSERT_EQ(code, OK);
        },
        {{"S", {"C"}}});
}

// Neither database reads: the source's rebuild, which could not name the
// moved files in the destination, changes nothing; once the destination is
// rebuilt (naming them), the source's goes through.
TEST_F(CrashKeptMoveRebuild, TheSourceWaitsForAnUnreadableDestination) {
    rebuildWithMoveKept([&](BusClient& c) {
        spoil("S");
        spoil("P2");
        const std::string spoilt = readFile(store.dir("S") + "/project.sql");
        EXPECT_NE(rebuild(c, "S"), OK);
        EXPECT_EQ(readFile(store.dir("S") + "/project.sql"), spoilt);
        EXPECT_FALSE(store.journal().empty());
        ASSERT_EQ(rebuild(c, "P2"), OK);
        ASSERT_EQ(rebuild(c, "S"), OK);
    });
}

// The source's deletion, which can neither finish the move nor name the moved
// files in an unreadable destination, is refused and keeps the record; once
// the destination is rebuilt (naming them), it goes through.
TEST_F(CrashKeptMoveRebuild, TheSourcesDeletionWaitsForAnUnreadableDestination) {
    rebuildWithMoveKept(
        [&](BusClient& c) {
            spoil("P2");
            EXPECT_NE(ask(c, "DeleteProject", Args().s("S")).code, OK);
            EXPECT_NE(store.dir("S"), "");
            EXPECT_FALSE(store.journal().empty());
            ASSERT_EQ(rebuild(c, "P2"), OK);
            ASSERT_EQ(ask(c, "DeleteProject", Args().s("S")).code, OK);
        },
        {{"P2", {"A", "B"}}});
}

INSTANTIATE_TEST_SUITE_P(Rebuilt, CrashKeptMoveRebuild,
                         ::testing::Values("Source", "Destination", "UnreadableSource",
                                           "UnreadableDestination", "SourceWithoutMaster"),
                         paramName);

// A record kept against S's database (A and B still to remove) ends with a
// rebuild only once the rebuilt database is in place: a rebuild that cannot
// put it there leaves the record to finish at the next start, and one killed
// right after leaves a record whose keys name no row of the rebuilt database.
class CrashKeptRebuild : public CrashKeptRecord {
protected:
    void rebuildWithRecordKept(bool placed);
};

void CrashKeptRebuild::rebuildWithRecordKept(bool placed) {
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "S").code, OK);
        storeAll(c, "S", {"A", "B", "C"}, T1);
    });
    const std::string db = store.dir("S") + "/project.sql";
    killDuring("remove-journaled", [&](BusClient& c) {
        send(c, "RemoveResults", Args().s("S").as({"A", "B"}));
    });
    // The recovery fails at the start: the record is kept.
    ASSERT_EQ(::rename(db.c_str(), (db + ".away").c_str()), 0);
    if (!placed) {
        ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
    }
    std::vector<std::string> flags;
    if (placed) flags = {"--crash-at", "rebuild-in-place"};
    {
        Daemon d(sharedBus().address(), root, flags);
        ASSERT_TRUE(d.waitReady()) << d.log();
        BusClient c(sharedBus().address());
        ASSERT_EQ(listResults(c, DEF).code, OK);  // behind the failed recovery
        ASSERT_FALSE(store.journal().empty());
        if (placed) {
            send(c, "RebuildProjectDB", Args().s("S").u(0).u(0).s(""));
            ASSERT_EQ(d.waitExit(), 128 + 9) << d.log();
        } else {
            writeFile(db + "/x", "");  // a folder that no rename replaces
            EXPECT_NE(ask(c, "RebuildProjectDB", Args().s("S").u(0).u(0).s("")).code, OK);
            EXPECT_FALSE(store.journal().empty());
            ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
        }
    }
    if (!placed) {
        removeTree(db);
        ASSERT_EQ(::rename((db + ".away").c_str(), db.c_str()), 0);
    }
    restart();
    EXPECT_EQ(store.names("S"), placed ? (Names{"A", "B", "C"}) : Names{"C"});
    expectConsistent(store, "S");
    EXPECT_TRUE(store.journal().empty());
}

TEST_F(CrashKeptRebuild, ARebuildNotPutInPlaceLeavesTheRecord) { rebuildWithRecordKept(false); }

TEST_F(CrashKeptRebuild, ARebuildKilledOnceInPlaceLeavesNoKeyToMeet) {
    rebuildWithRecordKept(true);
}

// A mount inside the folder keeps it from going: the project is gone all the
// same, and the start after the mount is gone removes the folder.
TEST_F(Crash, AProjectFolderThatCannotGoIsRemovedAtALaterStart) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    setUp([](BusClient& c) {
        ASSERT_EQ(addProject(c, "Doomed").code, OK);
        storeAll(c, "Doomed", {"A"}, T1);
    });
    const std::string dir = store.dir("Doomed");
    ASSERT_EQ(mkdir((dir + "/busy").c_str(), 0755), 0);
    {
        TmpfsMount busy(dir + "/busy", 1 << 20);
        ASSERT_TRUE(busy.ok());
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        {
            BusClient c(sharedBus().address());
            EXPECT_EQ(ask(c, "DeleteProject", Args().s("Doomed")).code, OK);
            EXPECT_EQ(ask(c, "DeleteProject", Args().s("Doomed")).code, NOT_FOUND);
        }
        ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
        EXPECT_FALSE(store.journal().empty());
        EXPECT_TRUE(exists(dir));
    }
    restart();
    EXPECT_FALSE(exists(dir));
    EXPECT_EQ(store.dir("Doomed"), "");
    EXPECT_EQ(store.unitCount(), 0);
}

// The card so full that the databases cannot write their journals: a
// removal is refused before any file goes, also across a start, and works
// once there is room again.
TEST_F(Crash, ARemovalOnAFullCardLosesNothing) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    const std::string card = root.at("mnt/userdata");
    TmpfsMount small(card, 40 << 20);
    ASSERT_TRUE(small.ok());
    setUp([](BusClient& c) { storeAll(c, DEF, {"A", "B"}, T1); });
    ASSERT_TRUE(fillUpTo(card, 8192));
    {
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        {
            BusClient c(sharedBus().address());
            EXPECT_EQ(removeResults(c, DEF, {"A"}).code, NO_SPACE);
        }
        ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
    }
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "after a start with room" : "after a start on the full card");
        EXPECT_EQ(store.names(DEF), (Names{"A", "B"}));
        expectConsistent(store, DEF);
        if (start == 0) {
            restart();
            ASSERT_EQ(unlink((card + "/.filler").c_str()), 0);
        }
    }
    setUp([](BusClient& c) { ASSERT_EQ(removeResults(c, DEF, {"A"}).code, OK); });
    EXPECT_EQ(store.names(DEF), Names{"B"});
    expectConsistent(store, DEF);
}

// Killed while it makes the statistics database: the next start makes it
// whole, and its commands are counted.
TEST(CrashStatistics, AStartKilledWhileMakingTheDatabaseLeavesNoneWithoutItsTable) {
    ScratchRoot root;
    {
        Daemon d(sharedBus().address(), root, {"--statistics", "--crash-at", "statistics-table-made"});
        ASSERT_EQ(d.waitExit(), 128 + 9) << d.log();
    }
    {
        Daemon d(sharedBus().address(), root, {"--statistics"});
        ASSERT_TRUE(d.waitReady()) << d.log();
        {
            BusClient c(sharedBus().address());
            ASSERT_EQ(listResults(c, DEF).code, OK);
        }
        ASSERT_EQ(d.stop(15, kGuard), 0) << d.log();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(root.at("tmp/storage_stat.sql").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM CmdLog", -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    EXPECT_EQ(st ? sqlite3_step(st) : SQLITE_ERROR, SQLITE_ROW);
    EXPECT_GE(st ? sqlite3_column_int(st, 0) : 0, 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
