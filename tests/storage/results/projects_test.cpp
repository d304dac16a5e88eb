// Creating, finding and opening projects in-process: the helper every
// project-creating command uses, the one way to open a project by name, and
// the projects folder laid out at start-up.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "StorageUtils.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "results_helpers.h"
#include "storageif/StorageCodes.h"

using PSS::ResultCmdShared;
using namespace ResultsTest;

namespace {

// 20 MiB free: less than the reserve.
int almostFull(const char*, struct statvfs* sv) {
    *sv = {};
    sv->f_bsize = 4096;
    sv->f_bavail = 5120;
    return 0;
}

std::vector<std::string> projectNames(const std::string& master) {
    Project::ProjectSummaryList list;
    std::vector<std::string> names;
    if (Project::MasterDB::getProjectList(master, list) != 0) return {"(unreadable)"};
    for (const auto& row : list.items()) names.push_back(row.name + "@" + row.folder);
    return names;
}

int addProject(const std::string& name, std::string& folder, std::unique_ptr<Project::Core>& core) {
    Project::Boss boss;
    Project::Core* c = nullptr;
    int rc = ResultCmdShared::addProjectHelper(name, boss, folder, &c);
    core.reset(c);
    EXPECT_FALSE(boss.isOpen());
    return rc;
}

class Projects : public Scratch {};

}  // namespace

TEST_F(Projects, StartUpMakesTheMasterAndTheDefaultProject) {
    EXPECT_EQ(projectNames(master()), std::vector<std::string>{"DEFAULT@1"});
    EXPECT_TRUE(TestSupport::exists(projects("1/project.sql")));

    // Again: nothing more is made.
    ASSERT_TRUE(PSS::createProjectsFolder());
    EXPECT_EQ(listDir(projects()), (std::vector<std::string>{"1", "master.sql"}));

    // A projects folder without a master stays so at start-up; asked
    // directly, the folder gets its master and "DEFAULT" (in the next free
    // folder: "1" is still on the card).
    ASSERT_EQ(unlink(master().c_str()), 0);
    ASSERT_TRUE(PSS::createFileSystem());
    EXPECT_FALSE(TestSupport::exists(master()));
    ASSERT_TRUE(PSS::createProjectsFolder());
    EXPECT_EQ(projectNames(master()), std::vector<std::string>{"DEFAULT@2"});

    // A master that is not one fails the layout.
    writeFile(master(), "not a database");
    EXPECT_FALSE(PSS::createProjectsFolder());
}

TEST_F(Projects, AddProjectHelperMakesFolderDatabaseAndEntry) {
    // A folder left on the card is never taken (a deletion may be pending).
    ASSERT_EQ(mkdir(projects("2").c_str(), 0755), 0);
    writeFile(projects("2/keep"), "x");

    std::string folder;
    std::unique_ptr<Project::Core> core;
    ASSERT_EQ(addProject("a/../b", folder, core), 0);
    EXPECT_EQ(folder, "3");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->getName(), "a/../b");
    EXPECT_EQ(core->getProjectNumber(), 3u);
    EXPECT_EQ(listDir(projects("3")), std::vector<std::string>{"project.sql"});
    EXPECT_EQ(listDir(projects("2")), std::vector<std::string>{"keep"});
    EXPECT_EQ(projectNames(master()), (std::vector<std::string>{"DEFAULT@1", "a/../b@3"}));

    Project::Boss boss;
    ASSERT_EQ(PSS::CmdShared::openProject(boss, "a/../b"), 0);
    EXPECT_EQ(boss.core()->getName(), "a/../b");
}

TEST_F(Projects, AddProjectHelperRefusesAndChangesNothing) {
    const struct {
        const char* what;
        std::string name;
        std::function<void()> setUp;
        int dal;
    } cases[] = {
        {"empty name", "", [] {}, PSS::DAL_INVALID_ARGUMENT},
        {"listed", "DEFAULT", [] {}, PSS::DAL_ALREADY_EXISTS},
        {"no free space", "N", [] { PSS::setStatvfsFunction(almostFull); }, PSS::DAL_NO_SPACE},
        {"100 projects",
         "N",
         [this] {
             for (int i = 2; i <= 100; ++i)
                 ASSERT_EQ(Project::MasterDB::addEmptyProject(master(), "p" + std::to_string(i),
                                                              std::to_string(i)),
                           0);
         },
         PSS::DAL_LIMIT_REACHED},
        // The lookup's own code, not "already exists".
        {"no master", "N", [this] { ASSERT_EQ(unlink(master().c_str()), 0); },
         PSS::DAL_NO_DATABASE},
        {"damaged master", "N", [this] { writeFile(master(), std::string(4096, 'x')); },
         PSS::DAL_CORRUPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        ASSERT_EQ(system(("rm -rf '" + user() + "'*").c_str()), 0);
        SetUp();
        c.setUp();
        std::vector<std::string> before = listDir(projects());
        std::string folder;
        std::unique_ptr<Project::Core> core;
        EXPECT_EQ(addProject(c.name, folder, core), c.dal);
        EXPECT_FALSE(core);
        EXPECT_EQ(listDir(projects()), before);
    }
}

TEST_F(Projects, OpenProjectTakesTheFolderTheMasterNames) {
    Project::Boss boss;
    EXPECT_EQ(PSS::CmdShared::openProject(boss, "nobody"), PSS::DAL_NOT_FOUND);
    EXPECT_FALSE(boss.isOpen());
    ASSERT_EQ(PSS::CmdShared::openProject(boss, "DEFAULT"), 0);
    EXPECT_EQ(boss.getProjectDir(), projects("1"));
    boss.close();

    // A master entry whose folder leads elsewhere is refused as damaged.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(master().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO Projects (name, folder) VALUES ('up', '..');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(PSS::CmdShared::openProject(boss, "up"), PSS::DAL_CORRUPT);

    ASSERT_EQ(unlink(master().c_str()), 0);
    EXPECT_EQ(PSS::CmdShared::openProject(boss, "DEFAULT"), PSS::DAL_NO_DATABASE);
}
