// Project setups on a drive over the bus: export with and without force,
// import as a new project or merged into one, the listings, the deletion,
// bad setup files, and nothing left in "/tmp/".
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "../storage/StorageKit.h"
#include "DriveKit.h"

using namespace DriveKit;

namespace {

using Names = std::vector<std::string>;

struct Export {
    uint32_t code = ~0u;
    std::vector<Message> signals;
};

struct SetupImport {
    uint32_t code = ~0u;
    int changedBefore = 0;  // "ProjectChanged" signals before the answer
    int changedAfter = 0;
};

struct SetupList {
    uint32_t code = ~0u;
    Project::ProjectSetupsList list;
    Names mismatched;
};

class Setups : public DriveTest {
protected:
    std::string setupsDir() const { return drive + "/wrxfiles/project_setups"; }
    std::string setup(const std::string& file) const { return setupsDir() + "/" + file; }

    // The final answer of a request that also sends progress, with every
    // signal received up to the barrier after it.
    Message finalOf(uint32_t id, const std::string& member) {
        Message last;
        if (!c().waitFor(
                [&](const Message& m) { return m.reqID() == id && m.member == member && m.u(2) == 3; },
                last, Millis(60000)))
            ADD_FAILURE() << "no final " << member;
        EXPECT_TRUE(c().barrier(nextID()));
        return last;
    }
    Export exportProject(const std::string& proj, bool force, const std::string& path = "@") {
        uint32_t id = nextID();
        Export e;
        EXPECT_EQ(c().accept(PATH, "ExportProject",
                             withID(id, Args().s(path == "@" ? drive : path).s(proj).b(force))),
                  0);
        e.code = finalOf(id, "ExportProjectResponse").u(1);
        e.signals = c().signalsFor(id);
        return e;
    }
    SetupImport importProject(const std::string& proj, bool force, const std::string& override_ = "",
                              const std::string& full = "", const std::string& path = "@") {
        uint32_t id = nextID();
        SetupImport r;
        c().clearReceived();
        EXPECT_EQ(c().accept(PATH, "ImportProject",
                             withID(id, Args().s(path == "@" ? drive : path).s(proj).s(override_)
                                            .s(full).b(force))),
                  0);
        Message last = finalOf(id, "ImportProjectResponse");
        r.code = last.u(1);
        for (const Message& m : c().received()) {
            if (m.member != "ProjectChanged") continue;
            (m.seq < last.seq ? r.changedBefore : r.changedAfter)++;
        }
        return r;
    }
    SetupList listSetups(const std::string& path = "@") {
        SetupList l;
        uint32_t id = nextID();
        EXPECT_EQ(c().accept(PATH, "GetProjectSetupsList", withID(id, Args().s(path == "@" ? drive : path))), 0);
        Message m;
        if (!c().waitSignal(id, m, "GetProjectSetupsListResponse", Millis(60000))) return l;
        l.code = m.u(1);
        EXPECT_TRUE(decode(m.bytes(2), l.list));
        l.mismatched = m.strings(3);
        return l;
    }
    uint32_t deleteSetup(const std::string& name, std::vector<double>* progress = nullptr,
                         const std::string& path = "@") {
        uint32_t id = nextID();
        EXPECT_EQ(c().accept(PATH, "DeleteExternalProject",
                             withID(id, Args().s(path == "@" ? drive : path).s(name))),
                  0);
        uint32_t code = finalOf(id, "DeleteExternalProjectResponse").u(1);
        if (progress)
            for (const Message& m : c().signalsFor(id))
                if (m.u(2) == 2) progress->push_back(m.d(3));
        return code;
    }
    void withLabelSet(const std::string& proj) {
        ASSERT_EQ(addProject(c(), proj).code, OK);
        ASSERT_EQ(ask(c(), "AddAILabelSet", Args().s(proj).s("A001").u(8)).code, OK);
    }
    void expectTmpEmpty() { EXPECT_EQ(listDir(root.at("tmp")), Names{}); }
    int labelSets(const std::string& proj) {
        return int(store.core(proj).getLabelSetList().getCount());
    }
};

void copyFile(const std::string& from, const std::string& to) {
    writeText(to, readFile(from));
}

// A copy of the setup at from, changed by sql, at to.
void alteredCopy(const std::string& from, const std::string& to, const std::string& sql) {
    copyFile(from, to);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(to.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

TEST_F(Setups, ExportWritesTheSetupAndReplacesItOnlyWithForce) {
    withLabelSet("P");
    Export e = exportProject("P", false);
    ASSERT_EQ(e.code, OK);
    ASSERT_EQ(e.signals.size(), 2u);
    const Message& first = e.signals.front();
    EXPECT_EQ(first.u(2), 1u);
    EXPECT_EQ(first.d(3), 0.0);
    EXPECT_EQ(first.s(4), "");
    EXPECT_EQ(e.signals.back().s(4), setup("P.sql"));
    EXPECT_TRUE(isDir(setupsDir()));
    expectTmpEmpty();

    const std::string before = readFile(setup("P.sql"));
    ASSERT_EQ(ask(c(), "AddAILabelSet", Args().s("P").s("B001").u(8)).code, OK);
    EXPECT_EQ(exportProject("P", false).code, EXISTS);
    EXPECT_EQ(readFile(setup("P.sql")), before);
    // An export cut short before left its temporary there.
    writeText(setupsDir() + "/.pss-AbC123.tmp", "half");
    EXPECT_EQ(exportProject("P", true).code, OK);
    EXPECT_FALSE(exists(setupsDir() + "/.pss-AbC123.tmp"));
    EXPECT_NE(readFile(setup("P.sql")), before);
    EXPECT_EQ(listSetups().list.items().front().getNumLabelSets(), 2);
    expectTmpEmpty();

    // A drive that is not mounted, or whose folders lead elsewhere, gets nothing.
    const std::string elsewhere = root.at("elsewhere");
    mkdirs(elsewhere);
    const std::string linked = root.at("media/usb1");
    root.addMount(linked);
    ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/wrxfiles").c_str()), 0);
    // Mounts that are the unit's own: a partition's, and folders holding them.
    const std::string partition = root.at("mnt/userdata");
    const bool rootFree = !isDir("/wrxfiles");
    root.addMount(root.path());
    root.addMount("/");
    struct Case {
        const char* what;
        std::string path, proj;
        uint32_t code;
    };
    const Case cases[] = {
        {"empty drive path", "", "P", BAD_ARGS},
        {"empty project name", drive, "", BAD_ARGS},
        {"no such project", drive, "NONE", NOT_FOUND},
        {"not mounted", root.at("media/none"), "P", DRIVE_ERROR},
        {"wrxfiles a link", linked, "P", DRIVE_ERROR},
        {"a partition's mount", partition, "P", DRIVE_ERROR},
        {"a mount holding the partitions", root.path(), "P", DRIVE_ERROR},
        {"the root", "/", "P", DRIVE_ERROR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Export r = exportProject(k.proj, true, k.path);
        EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(r.signals.size(), 2u);
        if (k.code == BAD_ARGS) {
            EXPECT_EQ(r.signals.back().s(4), "");
        }
    }
    EXPECT_EQ(listDir(elsewhere), Names{});
    EXPECT_FALSE(exists("/wrxfiles/project_setups/P.sql"));
    EXPECT_FALSE(isDir(partition + "/wrxfiles"));
    EXPECT_FALSE(isDir(root.at("wrxfiles")));
    if (rootFree) {
        EXPECT_FALSE(isDir("/wrxfiles"));
    }
    expectTmpEmpty();
}

// A drive with no inode to spare: the copy cannot start, the old setup stays.
TEST_F(Setups, AFailedExportKeepsTheOldSetup) {
    const std::string small = root.at("media/small");
    stop();
    const bool mounted = tmpfsAt(small, "size=1m,nr_inodes=4");
    start();
    if (!mounted) GTEST_SKIP() << "needs root and a mount namespace";
    root.addMount(small);
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false, small).code, OK);
    const std::string before = readFile(small + "/wrxfiles/project_setups/P.sql");
    ASSERT_EQ(ask(c(), "AddAILabelSet", Args().s("P").s("B001").u(8)).code, OK);
    EXPECT_EQ(exportProject("P", true, small).code, DRIVE_FULL);
    EXPECT_EQ(readFile(small + "/wrxfiles/project_setups/P.sql"), before);
    EXPECT_EQ(tree(small), Names{"wrxfiles/project_setups/P.sql"});
    expectTmpEmpty();
}

TEST_F(Setups, ImportAddsANewProjectOrMergesWithForce) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    ASSERT_EQ(ask(c(), "DeleteProject", Args().s("P")).code, OK);

    SetupImport added = importProject("P", false);
    ASSERT_EQ(added.code, OK);
    EXPECT_EQ(added.changedBefore + added.changedAfter, 0);
    EXPECT_EQ(labelSets("P"), 1);
    EXPECT_EQ(importProject("P", false).code, EXISTS);

    withStopped([&] { seed("P", {"R"}, T1, T1); });
    SetupImport merged = importProject("P", true);
    EXPECT_EQ(merged.code, OK);
    EXPECT_EQ(merged.changedBefore, 1);
    EXPECT_EQ(merged.changedAfter, 0);
    EXPECT_EQ(store.names("P"), Names{"R"});  // the project keeps its results
    EXPECT_EQ(labelSets("P"), 1);

    EXPECT_EQ(importProject("P", false, "Q").code, OK);
    EXPECT_EQ(labelSets("Q"), 1);
    // By its full path alone the setup's own name is taken.
    const std::string away = root.at("elsewhere/any.sql");
    mkdirs(root.at("elsewhere"));
    copyFile(setup("P.sql"), away);
    EXPECT_EQ(importProject("", false, "", away, "").code, EXISTS);
    EXPECT_EQ(importProject("", false, "R", away, "").code, OK);
    EXPECT_EQ(labelSets("R"), 1);
    EXPECT_EQ(importProject("P", false, "", root.at("elsewhere/none.sql")).code, NOT_FOUND);
    expectTmpEmpty();
}

// Setup files that are not what their name says: each answers its code,
// makes no project and leaves nothing in "/tmp/".
TEST_F(Setups, BadSetupFilesImportNothing) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    const std::string good = readFile(setup("P.sql"));
    writeText(setup("Garbage.sql"), std::string(4096, 'x'));
    writeText(setup("Cut.sql"), good.substr(0, good.size() / 3));
    writeResult(setup("Result.sql"), "Result", T1);
    copyFile(setup("P.sql"), setup("Other.sql"));
    alteredCopy(setup("P.sql"), setup("Newer.sql"), "UPDATE VersionTable SET schema_version = 999;");
    ASSERT_EQ(symlink(store.master().c_str(), setup("Link.sql").c_str()), 0);
    mkdirs(setup("Folder.sql"));
    struct Case {
        const char* name;
        uint32_t code;  // ~0u: any failure
    };
    const Case cases[] = {
        {"Garbage", ~0u}, {"Cut", ~0u}, {"Result", ~0u}, {"Other", CORRUPT},
        {"Newer", VERSION}, {"Link", BAD_ARGS}, {"Folder", BAD_ARGS}, {"None", NOT_FOUND},
        {"../P", NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetupImport r = importProject(k.name, true);
        if (k.code == ~0u)
            EXPECT_NE(r.code, OK);
        else
            EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(store.dir(k.name), "");
    }
    EXPECT_EQ(readFile(setup("P.sql")), good);
    expectTmpEmpty();

    // The listing passes over what does not open and names the mismatched.
    SetupList l = listSetups();
    EXPECT_EQ(l.code, CORRUPT);
    ASSERT_EQ(l.list.getCount(), 1u);
    EXPECT_EQ(l.list.items().front().getName(), "P");
    EXPECT_EQ(l.mismatched, Names{"Other.sql"});
}

TEST_F(Setups, AnImportKilledAfterMakingItsProjectLeavesNone) {
    StorageKit::seedSystemFiles(root);
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    for (const char* point : {"import-project-journaled", "import-project-added",
                              "import-project-merged"}) {
        SCOPED_TRACE(point);
        stop();
        ASSERT_NO_FATAL_FAILURE(start({"--crash-at", point}));
        ASSERT_EQ(c().accept(PATH, "ImportProject",
                             withID(nextID(), Args().s(drive).s("P").s("NEW").s("").b(false))),
                  0);
        ASSERT_EQ(daemon->waitExit(), 128 + 9) << daemon->log();
        client.reset();
        start();
        ASSERT_EQ(listResults(c(), DEF).code, OK);  // behind the recovery
        EXPECT_EQ(store.dir("NEW"), "");
        EXPECT_TRUE(store.journal().empty());
        EXPECT_EQ(listDir(root.at("tmp")), Names{});
        EXPECT_EQ(StorageKit::inspect(c()), OK);
    }
    EXPECT_EQ(importProject("P", false, "NEW").code, OK);
}

// A setup file far larger than any project is refused before it is copied
// to "/tmp", even one that would open (a project padded past its pages).
TEST_F(Setups, ASetupFarLargerThanAnyProjectIsNotCopied) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    const std::string huge = drive + "/huge.sql";
    copyFile(setup("P.sql"), huge);
    ASSERT_EQ(::truncate(huge.c_str(), off_t(Project::Bounds::MAX_PROJECT_DB_BYTES) + 1), 0);
    const std::string master = readFile(store.master());
    EXPECT_EQ(importProject("", true, "", huge).code, CORRUPT);
    EXPECT_EQ(readFile(store.master()), master);
    expectTmpEmpty();
}

TEST_F(Setups, ListingsOfTheDriveAndOfTheUnit) {
    withLabelSet("P");
    withLabelSet("Q");
    ASSERT_EQ(ask(c(), "AddAILabelSet", Args().s("Q").s("B001").u(8)).code, OK);
    ASSERT_EQ(exportProject("P", false).code, OK);
    ASSERT_EQ(exportProject("Q", false).code, OK);
    copyFile(setup("P.sql"), setup("P.SQL"));  // the extension is case-sensitive
    setMtime(setup("P.sql"), T1);
    setMtime(setup("Q.sql"), T2);
    SetupList l = listSetups();
    EXPECT_EQ(l.code, OK);
    ASSERT_EQ(l.list.getCount(), 2u);
    EXPECT_EQ(l.list.items().front().getName(), "Q");  // the newest first
    EXPECT_EQ(l.list.items().front().getTime(), T2);
    EXPECT_EQ(l.list.items().front().getNumLabelSets(), 2);
    EXPECT_EQ(l.list.items().back().getNumLabelSets(), 1);
    EXPECT_TRUE(l.mismatched.empty());

    const std::string bare = root.at("media/bare");
    root.addMount(bare);
    EXPECT_EQ(listSetups(bare).code, OK);
    EXPECT_EQ(listSetups(bare).list.getCount(), 0u);
    EXPECT_EQ(listSetups(root.at("media/none")).code, DRIVE_ERROR);
    EXPECT_EQ(listSetups("").code, BAD_ARGS);

    withStopped([&] { seed("P", {"R1", "R2"}, T1, T1); });
    Answer a = ask(c(), "GetExportProjectList", Args());
    ASSERT_EQ(a.code, OK);
    Project::ProjectSetupsList units;
    ASSERT_TRUE(decode(a.response.bytes(2), units));
    std::map<std::string, std::pair<int, int>> got;
    for (const Project::DPProject& p : units.items())
        got[p.getName()] = {p.getCount(), p.getNumLabelSets()};
    EXPECT_EQ(got, (std::map<std::string, std::pair<int, int>>{
                       {DEF, {0, 0}}, {"P", {2, 1}}, {"Q", {0, 2}}}));
}

TEST_F(Setups, DeletionByFileNameOrByTheNameInside) {
    withLabelSet("P");
    withLabelSet("Q");
    ASSERT_EQ(exportProject("P", false).code, OK);
    ASSERT_EQ(exportProject("Q", false).code, OK);
    EXPECT_EQ(deleteSetup("P"), OK);
    EXPECT_FALSE(exists(setup("P.sql")));

    // Q under another name among 25 files: found by the name inside, with
    // progress on every second entry as far as the search gets.
    ASSERT_EQ(rename(setup("Q.sql").c_str(), setup("Renamed.sql").c_str()), 0);
    for (int i = 0; i < 24; ++i) writeText(setup("junk" + std::to_string(i)), "");
    std::vector<double> progress;
    EXPECT_EQ(deleteSetup("Q", &progress), OK);
    EXPECT_FALSE(exists(setup("Renamed.sql")));
    for (size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], double(float(2 * (i + 1)) / float(25)));
    EXPECT_EQ(deleteSetup("Q"), NOT_FOUND);
    EXPECT_EQ(deleteSetup("Q", nullptr, ""), BAD_ARGS);
    EXPECT_EQ(listDir(setupsDir()).size(), 24u);
}

// A forced merge whose update of the master is refused: the merge is stored
// all the same, so listeners hear of it before the answer, which is the
// master's refusal (a trigger's abort: a constraint).
TEST_F(Setups, AStoredMergeIsAnnouncedAlsoWhenTheMasterRefusesItsUpdate) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(setup("P.sql").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE Core SET site = 'from the setup';", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    withStopped([&] {
        ASSERT_EQ(sqlite3_open_v2(store.master().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER Refuse BEFORE UPDATE ON Projects WHEN old.name = "
                               "'P' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    });

    SetupImport merged = importProject("P", true);
    EXPECT_EQ(merged.code, EXISTS);
    EXPECT_EQ(merged.changedBefore, 1);
    EXPECT_EQ(merged.changedAfter, 0);
    EXPECT_EQ(store.core("P").getSite(), "from the setup");
    EXPECT_TRUE(store.journal().empty());
}

// Reading the setups of a drive leaves the drive as it was: once the answer
// is out nothing on it is held open (it can be unmounted), and a setup with
// a transaction cut off in it keeps its bytes and its journal.
TEST_F(Setups, ReadingTheSetupsLeavesTheDriveAsItWas) {
    withLabelSet("P");
    withLabelSet("Q");
    ASSERT_EQ(exportProject("P", false).code, OK);
    ASSERT_EQ(exportProject("Q", false).code, OK);
    const std::string q = readFile(setup("Q.sql"));
    ASSERT_EQ(unlink(setup("Q.sql").c_str()), 0);
    std::string cut, journal;
    cutOffTransaction(setup("P.sql"), "UPDATE Core SET site = 'cut off';", cut, journal);
    struct Case {
        const char* what;
        std::function<uint32_t()> run;
        uint32_t code;
    };
    const Case cases[] = {
        // Q's setup under another name is a mismatch.
        {"the listing", [&] { return listSetups().code; }, CORRUPT},
        {"a deletion found by the name inside", [&] { return deleteSetup("Q"); }, OK},
        {"a deletion that finds nothing", [&] { return deleteSetup("NONE"); }, NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeText(setup("Renamed.sql"), q);
        writeText(setup("P.sql"), cut);
        writeText(setup("P.sql-journal"), journal);
        withStopped([] {});  // nothing kept from an earlier command
        EXPECT_EQ(k.run(), k.code);
        EXPECT_EQ(openBelow(daemon->pid(), drive), Names{});
        EXPECT_TRUE(readFile(setup("P.sql")) == cut);
        EXPECT_TRUE(readFile(setup("P.sql-journal")) == journal);
    }
}

// A folder with no drive mounted on it is the unit's own: no setup in it is
// deleted.
TEST_F(Setups, DeletionTouchesNoFolderWithoutADriveMountedOnIt) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    root.removeMount(drive);
    EXPECT_EQ(deleteSetup("P"), DRIVE_ERROR);
    EXPECT_TRUE(exists(setup("P.sql")));
}

// A setup whose values pass the store's bounds: refused when it is merged,
// so a project the import made goes again and one it merged into stays as
// it was.
TEST_F(Setups, ASetupBeyondTheBoundsLeavesNoHalfMadeProject) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    const std::string big = root.at("elsewhere/big.sql");
    mkdirs(root.at("elsewhere"));
    struct Case {
        const char* what;
        std::string sql;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"a site", "UPDATE Core SET site = '" + std::string(300, 's') + "';", BAD_ARGS},
        {"a label set's name", "UPDATE LabelSets SET name = '" + std::string(300, 'n') + "';",
         CORRUPT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        alteredCopy(setup("P.sql"), big, k.sql);

        SetupImport added = importProject("", false, "BIG", big, "");
        EXPECT_EQ(added.code, k.code);
        EXPECT_EQ(store.dir("BIG"), "");
        const Project::Core before = store.core("P");
        SetupImport merged = importProject("", true, "", big, "");
        EXPECT_EQ(merged.code, k.code);
        EXPECT_EQ(merged.changedBefore + merged.changedAfter, 0);
        EXPECT_EQ(store.core("P").getSite(), before.getSite());
        EXPECT_EQ(labelSets("P"), 1);
        EXPECT_EQ(store.core("P").getLabelSetList().get(0)->getName(),
                  before.getLabelSetList().get(0)->getName());
        EXPECT_TRUE(store.journal().empty());
        EXPECT_EQ(listDir(root.at("mnt/userdata/projects")).size(), 3u);  // master, DEFAULT, P
        expectTmpEmpty();
    }
}

// A setup's own name becomes the project's when the client names none: one
// that no bus string carries would make a project no client could name.
TEST_F(Setups, ASetupNamedInBytesNoClientCanSendNeedsANameGiven) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    const std::string away = root.at("elsewhere/any.sql");
    mkdirs(root.at("elsewhere"));
    alteredCopy(setup("P.sql"), away, "UPDATE Core SET name = CAST(X'50FF' AS TEXT);");
    EXPECT_EQ(importProject("", false, "", away, "").code, BAD_ARGS);
    EXPECT_EQ(listDir(root.at("mnt/userdata/projects")).size(), 3u);  // master, DEFAULT, P
    EXPECT_EQ(importProject("", false, "Q", away, "").code, OK);
    EXPECT_NE(store.dir("Q"), "");
    expectTmpEmpty();
}

// The merge into the project the import made is refused and so is its
// undo (the master will not forget the project): the project stays to the
// user, and no record is kept that would take it, with what is stored in it
// by then, at a later start.
TEST_F(Setups, AFailedUndoLeavesTheMadeProjectToTheUser) {
    withLabelSet("P");
    ASSERT_EQ(exportProject("P", false).code, OK);
    const std::string big = root.at("elsewhere/big.sql");
    mkdirs(root.at("elsewhere"));
    alteredCopy(setup("P.sql"), big, "UPDATE Core SET site = '" + std::string(300, 's') + "';");
    withStopped([&] { masterKeeps(store, "BIG", true); });

    EXPECT_EQ(importProject("", false, "BIG", big, "").code, BAD_ARGS);
    EXPECT_NE(store.dir("BIG"), "");
    EXPECT_TRUE(store.journal().empty());
    ASSERT_EQ(storeFiber(c(), "BIG", "R", fiberBytes()).code, OK);
    withStopped([&] { masterKeeps(store, "BIG", false); });
    ASSERT_EQ(listResults(c(), DEF).code, OK);  // behind any recovery
    EXPECT_EQ(store.names("BIG"), Names{"R"});
    expectConsistent(store, "BIG");
}

// An abort while the deletion searches: either the setup was found and is
// gone (0), or the search stopped and it is there (16); never 16 for a
// deleted file.
TEST_F(Setups, AnAbortedDeletionAnswersSixteenOnlyWhileNothingIsDeleted) {
    withLabelSet("Q");
    ASSERT_EQ(exportProject("Q", false).code, OK);
    ASSERT_EQ(rename(setup("Q.sql").c_str(), setup("Renamed.sql").c_str()), 0);
    for (int i = 0; i < 3000; ++i) writeText(setup("junk" + std::to_string(i) + ".sql"), "x");
    uint32_t id = nextID();
    ASSERT_EQ(c().accept(PATH, "DeleteExternalProject", withID(id, Args().s(drive).s("Q"))), 0);
    Message m;
    ASSERT_TRUE(c().waitFor([&](const Message& s) { return s.reqID() == id && s.u(2) == 2; }, m,
                            Millis(60000)));
    ASSERT_EQ(c().accept("/EventManager", "AbortRequest", Args().u(nextID()).u(id)), 0);
    uint32_t code = finalOf(id, "DeleteExternalProjectResponse").u(1);
    if (code == ABORTED)
        EXPECT_TRUE(exists(setup("Renamed.sql")));
    else
        EXPECT_EQ(code, OK);
    EXPECT_EQ(exists(setup("Renamed.sql")), code == ABORTED);
}
