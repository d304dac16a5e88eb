// Rebuilding a project's database and the master database from the files,
// over the bus.
#include <sqlite3.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "DriveKit.h"

using namespace DriveKit;

namespace {

class Rebuild : public DriveTest {
protected:
    uint32_t rebuildProject(const std::string& proj, bool ignore, bool add,
                            const std::string& folder) {
        return ask(c(), "RebuildProjectDB", Args().s(proj).u(ignore).u(add).s(folder)).code;
    }
    uint32_t rebuildMaster(bool ignore) {
        return ask(c(), "RebuildMasterProjectDB", Args().u(ignore)).code;
    }
    std::string projects() const { return root.userdata() + "projects/"; }
    // "name@folder:results" of every project the master lists.
    std::vector<std::string> masterProjects() const {
        Project::ProjectSummaryList list;
        EXPECT_EQ(Project::MasterDB::getProjectList(store.master(), list), 0);
        std::vector<std::string> out;
        for (const Project::ProjectRow& r : list.items())
            out.push_back(r.name + "@" + r.folder + ":" + std::to_string(r.numResults));
        return out;
    }
    // A project folder made by hand below the projects root, with result
    // files named and timed as given.
    std::string folderWith(const std::string& folder,
                           const std::vector<std::pair<std::string, time_t>>& files) {
        const std::string dir = projects() + folder;
        mkdirs(dir);
        for (const auto& f : files) {
            writeResult(dir + "/" + f.first, "r", T1);
            setMtime(dir + "/" + f.first, f.second);
        }
        return dir;
    }
    // Nothing a rebuild writes on its way is left in dir.
    void expectNoTemporaries(const std::string& dir) {
        for (const std::string& n : listDir(dir))
            EXPECT_EQ(n.find(".tmp"), std::string::npos) << dir << "/" << n;
    }
};

}  // namespace

TEST_F(Rebuild, AProjectComesBackFromItsResultFiles) {
    ASSERT_EQ(addProject(c(), "Job").code, OK);
    for (const char* n : {"A", "B", "C"}) ASSERT_EQ(storeFiber(c(), "Job", n, fiberBytes()).code, OK);
    const std::list<Project::ResultRow> before = store.rows("Job");
    const std::string db = store.dir("Job") + "/project.sql";
    ASSERT_EQ(unlink(db.c_str()), 0);
    writeText(db, "lost");

    ASSERT_EQ(rebuildProject("Job", false, false, "ignored: the master knows the folder"), OK);
    EXPECT_EQ(store.names("Job"), (std::vector<std::string>{"A", "B", "C"}));
    for (const Project::ResultRow& r : before) {
        Project::ResultRow now = store.row("Job", r.getName());
        EXPECT_EQ(now.getFileName(), r.getFileName());
        EXPECT_EQ(now.getDate(), r.getDate());
        EXPECT_EQ(now.getSize(), r.getSize());
    }
    expectConsistent(store, "Job");
    EXPECT_EQ(listResults(c(), "Job").code, OK);

    // A folder the master does not list, added under a new name.
    const std::string dir = folderWith("77", {{"r_0.tst", 1000}});
    ASSERT_EQ(rebuildProject("Found", true, true, "77"), OK);
    EXPECT_EQ(store.dir("Found"), projects() + "77");
    EXPECT_EQ(store.names("Found"), std::vector<std::string>{"r"});
    expectNoTemporaries(dir);
}

// Two files of one result: the later one, or on equal times the next
// version digit (0 follows 9), is kept; the other goes, but only once the
// new database is in place.
TEST_F(Rebuild, TheNewerOfTwoFilesWinsAndTheOlderGoesOnlyAfterwards) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, time_t>> files;
        std::string kept, dropped;
    };
    const std::vector<Case> cases = {
        {"equal times, higher digit", {{"r_0.tst", 1000}, {"r_1.tst", 1000}}, "r_1.tst", "r_0.tst"},
        {"equal times, 0 after 9", {{"r_0.tst", 1000}, {"r_9.tst", 1000}}, "r_0.tst", "r_9.tst"},
        {"later time, lower digit", {{"r_1.tst", 2000}, {"r_2.tst", 1000}}, "r_1.tst", "r_2.tst"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string folder = "c" + std::to_string(++n);
        const std::string dir = folderWith(folder, k.files);

        // Without ignoring errors the clash ends the rebuild: nothing is removed.
        EXPECT_EQ(rebuildProject(folder, false, false, folder), EXISTS);
        EXPECT_EQ(listDir(dir).size(), 2u);

        // The database cannot be put in place: nothing is removed either.
        mkdirs(dir + "/project.sql/in-the-way");
        EXPECT_EQ(rebuildProject(folder, true, false, folder), IO_ERROR);
        EXPECT_TRUE(exists(dir + "/" + k.kept) && exists(dir + "/" + k.dropped));
        expectNoTemporaries(dir);
        ASSERT_EQ(system(("rm -r '" + dir + "/project.sql'").c_str()), 0);

        ASSERT_EQ(rebuildProject(folder, true, true, folder), OK);
        EXPECT_EQ(store.row(folder, "r").getFileName(), k.kept);
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"project.sql", k.kept}));
    }
}

// Result files that no row names and that no cut-off store left: each is
// older than the project's database, stays through a restart, and what of
// them reads comes back with a later rebuild.
TEST_F(Rebuild, ResultsNoRowNamesOutlastARestart) {
    struct Case {
        const char* what;
        std::vector<const char*> stored;
        const char* file;
        const char* newerFormatOf;  // the file, a copy of this one a rebuild left out
        const char* lostRow;        // else the row that the database lost
    };
    const std::vector<Case> cases = {
        {"a newer format, left out by a rebuild", {"A"}, "X_0.tst", "A_0.tst", nullptr},
        {"an older version in a newer format", {"R", "R"}, "R_0.tst", "R_1.tst", nullptr},
        {"its row lost from a damaged database", {"A", "B"}, "B_0.tst", nullptr, "B"},
    };
    std::vector<std::string> dirs;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string proj = "P" + std::to_string(dirs.size() + 1);
        ASSERT_EQ(addProject(c(), proj).code, OK);
        // A second test of a name merges into its result: a new version.
        Tarsel::FiberTestType kind = Tarsel::FIBER_TEST_LOSS_LENGTH;
        for (const char* r : k.stored) {
            ASSERT_EQ(storeFiber(c(), proj, r, fiberBytes(kind)).code, OK);
            kind = Tarsel::FIBER_TEST_OTDR;
        }
        const std::string dir = store.dir(proj), file = dir + "/" + k.file;
        dirs.push_back(dir);
        if (k.newerFormatOf) {
            std::string bytes = readFile(dir + "/" + k.newerFormatOf);
            ASSERT_GT(bytes.size(), 4u);
            bytes[4] = 9;  // the sectioned file's format version
            writeText(file, bytes);
        }
        setMtime(file, T1);  // from long before
        if (k.lostRow) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open((dir + "/project.sql").c_str(), &db), SQLITE_OK);
            const std::string del =
                    std::string("DELETE FROM Results WHERE name = '") + k.lostRow + "';";
            EXPECT_EQ(sqlite3_exec(db, del.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        } else {
            ASSERT_EQ(rebuildProject(proj, true, false, ""), OK);
        }
        ASSERT_TRUE(exists(file));
    }
    stop();
    start();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(exists(dirs[i] + "/" + cases[i].file)) << cases[i].what;
    ASSERT_EQ(rebuildProject("P3", false, false, ""), OK);
    EXPECT_EQ(store.names("P3"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Rebuild, TheFolderIsOneFolderOfTheProjectsRoot) {
    const std::string outside = root.at("x");
    mkdirs(outside);
    writeResult(outside + "/r_0.tst", "r", T1);
    // A project whose folder the master lists: no other project takes it.
    ASSERT_EQ(addProject(c(), "B").code, OK);
    ASSERT_EQ(ask(c(), "AddAILabelSet", Args().s("B").s("A001").u(8)).code, OK);
    const std::string bDir = store.dir("B");
    const std::string bFolder = bDir.substr(bDir.rfind('/') + 1);
    const std::string bDB = readFile(bDir + "/project.sql");
    struct Case {
        const char* what;
        std::string proj, folder;
        uint32_t code;
        bool add = true;
    };
    const std::vector<Case> cases = {
        {"parent", "New", "../../x", BAD_ARGS}, {"dot dot", "New", "..", BAD_ARGS},
        {"dot", "New", ".", BAD_ARGS},          {"a path", "New", "77/../../x", BAD_ARGS},
        {"absolute", "New", outside, BAD_ARGS}, {"missing", "New", "999", NOT_FOUND},
        {"none given", "New", "", NOT_FOUND},   {"no project name", "", "1", BAD_ARGS},
        {"name beyond its bound", std::string(300, 'n'), "1", BAD_ARGS},
        {"another project's folder", "New", bFolder, BAD_ARGS},
        {"another project's folder, not added", "New", bFolder, BAD_ARGS, false},
    };
    const std::vector<std::string> master = masterProjects();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(rebuildProject(k.proj, true, k.add, k.folder), k.code);
        EXPECT_TRUE(readFile(bDir + "/project.sql") == bDB);
        EXPECT_EQ(listDir(outside), std::vector<std::string>{"r_0.tst"});
        EXPECT_EQ(listDir(root.userdata()), (std::vector<std::string>{"custom", "journal", "labels",
                                                                       "projects", "settings",
                                                                       "unofficial"}));
        EXPECT_EQ(masterProjects(), master);
    }
}

// Entries named like results that are none: a pipe (which would hold the
// worker), a link out of the folder, a file larger than any result. None is
// read or named; the link's target stays where it is.
TEST_F(Rebuild, OnlyRegularFilesOfAResultsSizeAreRead) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    ASSERT_EQ(storeFiber(c(), DEF, "L", fiberBytes()).code, OK);
    const std::string dir = store.dir(DEF);
    const std::string outside = root.userdata() + "outside_0.tst";
    ASSERT_EQ(::rename((dir + "/L_0.tst").c_str(), outside.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/L_0.tst").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/F_0.tst").c_str(), 0644), 0);
    writeText(dir + "/H_0.tst", readFile(dir + "/A_0.tst"));
    ASSERT_EQ(::truncate((dir + "/H_0.tst").c_str(), off_t(1) << 30), 0);
    ASSERT_EQ(rebuildProject(DEF, true, false, ""), OK);
    EXPECT_EQ(store.names(DEF), std::vector<std::string>{"A"});
    EXPECT_TRUE(exists(outside));
}

// A result a rebuild left out (a format this service does not read) outlasts
// a restart even when its time is later than the rebuilt database's.
TEST_F(Rebuild, ALeftOutResultOfALaterTimeOutlastsARestart) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    const std::string dir = store.dir(DEF), file = dir + "/X_0.tst";
    std::string bytes = readFile(dir + "/A_0.tst");
    bytes[4] = 9;  // a newer file format
    writeText(file, bytes);
    setMtime(file, ::time(nullptr) + 86400);
    ASSERT_EQ(rebuildProject(DEF, true, false, ""), OK);
    stop();
    start();
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(store.names(DEF), std::vector<std::string>{"A"});
}

TEST_F(Rebuild, LeftoverTemporariesAreNeverBuiltOn) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    const std::string dir = store.dir(DEF);
    writeText(dir + "/project.sql.tmp", "left by a power loss");
    writeText(dir + "/project.sql.tmp-journal", "left by a power loss");
    ASSERT_EQ(rebuildProject(DEF, false, false, ""), OK);
    EXPECT_EQ(store.names(DEF), std::vector<std::string>{"A"});
    expectNoTemporaries(dir);

    // A failing rebuild leaves the old database and no temporary.
    writeText(dir + "/B_0.tst", "not a result");
    const std::string db = readFile(dir + "/project.sql");
    EXPECT_EQ(rebuildProject(DEF, false, false, ""), IO_ERROR) << "a cut file";
    EXPECT_EQ(readFile(dir + "/project.sql"), db);
    expectNoTemporaries(dir);

    writeText(projects() + "master.sql.tmp", "left by a power loss");
    ASSERT_EQ(rebuildMaster(false), OK);
    expectNoTemporaries(projects());

    // What a kill in the middle of a rebuild leaves goes at the next start.
    stop();
    writeText(projects() + "master.sql.tmp", "left by a kill");
    writeText(dir + "/project.sql.tmp", "left by a kill");
    writeText(dir + "/project.sql.tmp-journal", "left by a kill");
    start();
    expectNoTemporaries(projects());
    expectNoTemporaries(dir);
}

TEST_F(Rebuild, TheMasterKeepsOperatorsLabelFilesAndDefault) {
    ASSERT_EQ(addProject(c(), "Job").code, OK);
    ASSERT_EQ(storeFiber(c(), "Job", "A", fiberBytes()).code, OK);
    ASSERT_EQ(ask(c(), "AddOperator", Args().s("Ann")).code, OK);
    ASSERT_EQ(ask(c(), "AddOperator", Args().s("Bob")).code, OK);
    ASSERT_EQ(Project::MasterDB::insertLabelFile(store.master(), "cables.txt", 4096), 0);
    const std::vector<std::string> listed = {"DEFAULT@1:0", "Job@2:1"};
    ASSERT_EQ(masterProjects(), listed);

    ASSERT_EQ(rebuildMaster(false), OK);
    EXPECT_EQ(masterProjects(), listed);
    std::list<std::string> names;
    ASSERT_EQ(Project::MasterDB::getOperatorList(store.master(), names), 0);
    EXPECT_EQ(names, (std::list<std::string>{"Ann", "Bob"}));
    names.clear();
    ASSERT_EQ(Project::MasterDB::getLabelFileList(store.master(), names), 0);
    EXPECT_EQ(names, std::list<std::string>{"cables.txt"});

    // A folder that does not open fails the rebuild, or is passed over.
    folderWith("5", {});
    writeText(projects() + "5/project.sql", "damaged");
    const std::string master = readFile(store.master());
    EXPECT_EQ(rebuildMaster(false), FAILURE);
    EXPECT_EQ(readFile(store.master()), master);
    ASSERT_EQ(rebuildMaster(true), OK);
    EXPECT_EQ(masterProjects(), listed);

    // Without the folder of "DEFAULT" a new empty one is made.
    ASSERT_EQ(system(("rm -r '" + projects() + "1'").c_str()), 0);
    ASSERT_EQ(rebuildMaster(true), OK);
    std::vector<std::string> now = masterProjects();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].substr(0, 8), "DEFAULT@");
    EXPECT_EQ(now[1], "Job@2:1");
    EXPECT_EQ(storeFiber(c(), DEF, "B", fiberBytes()).code, OK);

    // A master that is gone comes back too, without what only it knew.
    ASSERT_EQ(unlink(store.master().c_str()), 0);
    ASSERT_EQ(rebuildMaster(true), OK);
    EXPECT_EQ(masterProjects().size(), 2u);
    expectNoTemporaries(projects());
}

// An unlisted folder holds results a master rebuild lists again: a start
// keeps it. A folder still marked as not yet listed (a new project cut off
// before its master entry) or an empty one is no project: a start removes it
// while the master opens, and a rebuild leaves it out and removes it.
TEST_F(Rebuild, AStartKeepsUnlistedProjectsButNotUnfinishedOnes) {
    ASSERT_EQ(addProject(c(), "Job").code, OK);
    ASSERT_EQ(storeFiber(c(), "Job", "A", fiberBytes()).code, OK);
    const std::vector<std::string> listed = {"DEFAULT@1:0", "Job@2:1"};
    store.settle();
    ASSERT_EQ(masterProjects(), listed);
    auto unfinished = [&](const std::string& folder) {
        Project::Boss boss;
        ASSERT_EQ(boss.create(projects() + folder, true, 0755), 0);
        writeText(projects() + folder + "/.unlisted", "");
    };
    for (bool masterLost : {false, true}) {
        SCOPED_TRACE(masterLost ? "the master lost" : "an entry lost");
        stop();
        unfinished("8");
        mkdirs(projects() + "9");
        if (masterLost)
            ASSERT_EQ(unlink(store.master().c_str()), 0);
        else
            ASSERT_EQ(Project::MasterDB::deleteProject(store.master(), "Job"), 0);
        start();
        EXPECT_EQ(exists(projects() + "8"), masterLost);
        EXPECT_EQ(exists(projects() + "9"), masterLost);
        ASSERT_TRUE(exists(projects() + "2/A_0.tst"));
        ASSERT_EQ(rebuildMaster(true), OK);
        EXPECT_EQ(masterProjects(), listed);
        EXPECT_EQ(listDir(projects()), (std::vector<std::string>{"1", "2", "master.sql"}));
        EXPECT_EQ(listDir(projects() + "1"), std::vector<std::string>{"project.sql"});
    }
}
