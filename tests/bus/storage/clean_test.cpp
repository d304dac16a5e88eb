// "FactoryClean" and "RemoveData" over the bus: exactly the listed files and
// folders go, a fresh project store stays, and a removal that fails is told.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include <map>
#include <set>
#include <tuple>

#include "StorageKit.h"

using namespace StorageKit;

namespace {

const char* const DEF = "DEFAULT";

void writeNew(const std::string& path, const std::string& bytes = "x") {
    makeDirs(path.substr(0, path.rfind('/')));
    writeFile(path, bytes);
}

class Clean : public DaemonTest {
protected:
    void SetUp() override {
        seedSystemFiles(root);
        DaemonTest::SetUp();
    }

    // Every file of the stores by a short name, relative to the root.
    std::map<std::string, std::string> files() const {
        return {
            {"product settings", "microsd_userdata/settings/drovel_settings"},
            {"product settings set aside", "microsd_userdata/settings/.drovel_settings.bad"},
            {"shared settings", "microsd_shared/settings/shared_settings"},
            {"shared settings set aside", "microsd_shared/settings/.shared_settings.bad"},
            {"launch compensation", "microsd_userdata/settings/launch_comp"},
            {"loss/length reference", "microsd_userdata/settings/loss_length_ref"},
            {"power meter reference", "microsd_userdata/settings/power_meter_ref"},
            {"device and QEL information", "microsd_userdata/settings/reginfo.sql"},
            {"device and QEL information set aside", "microsd_userdata/settings/.reginfo.sql.bad"},
            {"set references", "home/storage/copper_setref.sql"},
            {"set references set aside", "home/storage/.copper_setref.sql.bad"},
            {"main-frame QEL", "microsd_shared/qelinfo"},
            {"main-frame QEL on the main board", "home/storage/qelinfo"},
            {"custom fiber limits", "microsd_userdata/custom/custom_fiber_limits.sql"},
            {"custom fiber limits set aside", "microsd_userdata/custom/.custom_fiber_limits.sql.bad"},
            {"custom fiber cables", "microsd_userdata/custom/custom_fiber_cables.sql"},
            {"custom copper specs", "microsd_userdata/custom/custom_copper_limits.sql"},
            {"custom copper cables", "microsd_userdata/custom/custom_copper_cables.sql"},
            {"custom copper cables set aside", "microsd_userdata/custom/.custom_copper_cables.sql.bad"},
            {"label file", "microsd_userdata/labels/site.txt"},
            {"unofficial limit package", "microsd_system/data/unofficial/specs.mf"},
            {"shared settings reference", "microsd_shared/settings/ref/shared_settings.ref"},
            {"product settings reference", "microsd_system/data/settings/ref/drovel_settings.ref"},
            {"limit package", "microsd_system/data/specs/specs.mf"},
            {"statistics", "tmp/storage_stat.sql"},
            {"copper spec override", "tmp/copper_limits.sql"},
        };
    }
    // Every file there (those that exist already keep their bytes), a
    // registered label file, and a second project with results.
    void seed() {
        for (const auto& f : files())
            if (!exists(root.at(f.second))) writeNew(root.at(f.second));
        const std::string src = root.at("site.txt");
        writeFile(src, "A\nB\n");
        ASSERT_EQ(ask(c(), "ImportLabelFile", Args().s(src).u(1)).code, OK);
        if (store.dir("P2").empty()) {
            ASSERT_EQ(addProject(c(), "P2").code, OK);
        }
        ASSERT_EQ(storeFiber(c(), "P2", "A", fiberBytes(), true).code, OK);
        ASSERT_EQ(storeFiber(c(), DEF, "B", fiberBytes(), true).code, OK);
    }
    // The short names of the files that are gone.
    std::set<std::string> gone() const {
        std::set<std::string> out;
        for (const auto& f : files())
            if (!exists(root.at(f.second))) out.insert(f.first);
        return out;
    }
    std::vector<std::string> projects() {
        Project::ProjectSummaryList list;
        EXPECT_EQ(Project::MasterDB::getProjectList(store.master(), list), 0);
        std::vector<std::string> names;
        for (const Project::ProjectRow& r : list.items()) names.push_back(r.name);
        return names;
    }
    // Only "DEFAULT", empty, in a projects folder holding nothing else.
    void expectFreshProjects() {
        EXPECT_EQ(projects(), std::vector<std::string>{DEF});
        EXPECT_TRUE(store.names(DEF).empty());
        EXPECT_EQ(listDir(root.userdata() + "projects").size(), 2u) << "master.sql and one folder";
    }
    std::list<Project::LabelFileRow> labelRows() {
        std::list<Project::LabelFileRow> rows;
        EXPECT_EQ(Project::MasterDB::getLabelFileRows(store.master(), rows), 0);
        return rows;
    }
};

using Names = std::set<std::string>;

const Names CLEANED = {
    "product settings", "product settings set aside", "shared settings",
    "shared settings set aside", "launch compensation", "loss/length reference",
    "power meter reference", "device and QEL information",
    "device and QEL information set aside", "custom fiber limits",
    "custom fiber limits set aside", "custom fiber cables", "custom copper specs",
    "custom copper cables", "custom copper cables set aside", "label file",
    "unofficial limit package"};

}  // namespace

TEST_F(Clean, FactoryCleanLeavesANewInstrument) {
    struct {
        uint32_t keepSetRef;
        Names alsoGone;
    } cases[] = {
        {0, {"set references", "set references set aside"}},
        {2, {}},
        {1, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keepSetRef);
        seed();
        writeFile(store.journalPath(), "a record the replay would run");
        writeFile(store.journalPath() + "(1)", "a record kept for a later start");
        Answer a = askStorage(c(), "FactoryClean", Args().u(k.keepSetRef));
        EXPECT_EQ(a.code, OK);
        EXPECT_EQ(a.response.signature, "uu");
        Names expected = CLEANED;
        expected.insert(k.alsoGone.begin(), k.alsoGone.end());
        EXPECT_EQ(gone(), expected);
        EXPECT_TRUE(store.journal().empty());
        EXPECT_TRUE(labelRows().empty());
        for (const char* dir : {"custom", "labels", "journal"})
            EXPECT_TRUE(isDir(root.userdata() + dir)) << dir;
        EXPECT_TRUE(isDir(root.system() + "data/unofficial"));
        expectFreshProjects();
        EXPECT_EQ(inspect(c()), OK);
    }
    // Once more on what is left.
    EXPECT_EQ(askStorage(c(), "FactoryClean", Args().u(0)).code, OK);
    expectFreshProjects();
}

TEST_F(Clean, EachRemovalTakesOnlyItsData) {
    const std::map<uint32_t, Names> removes = {
        {1, {"custom fiber limits", "custom fiber limits set aside"}},
        {2, {"custom fiber cables"}},
        {3, {"shared settings", "shared settings set aside"}},
        {4, {"product settings", "product settings set aside"}},
        {5, {"product settings", "product settings set aside"}},
        {6, {"launch compensation"}},
        {7, {"label file"}},
        {8, {"set references", "set references set aside"}},
        {9, {"loss/length reference"}},
        {10, {"power meter reference"}},
        {11, {"device and QEL information", "device and QEL information set aside"}},
        {12, {"main-frame QEL"}},
        {13, {"custom copper specs"}},
        {14, {"custom copper cables", "custom copper cables set aside"}},
        {0, {}},
        {15, {}},
        {0xFFFFFFFFu, {}},
    };
    for (const auto& k : removes) {
        SCOPED_TRACE(k.first);
        seed();
        EXPECT_EQ(askStorage(c(), "RemoveData", Args().u(k.first)).code,
                  k.second.empty() ? BAD_ARGS : OK);
        EXPECT_EQ(gone(), k.second);
        // The records of the label files are in the master, which 5 makes anew.
        EXPECT_EQ(labelRows().empty(), k.first == 7 || k.first == 5);
        if (k.first == 5) {
            expectFreshProjects();
        } else {
            EXPECT_EQ(projects(), (std::vector<std::string>{DEF, "P2"}));
            EXPECT_EQ(store.names(DEF), std::vector<std::string>{"B"});
        }
    }
    // Removing what is not there succeeds. The last case above removed
    // nothing, so the first call takes the files and the second finds none.
    ASSERT_EQ(askStorage(c(), "RemoveData", Args().u(1)).code, OK);
    EXPECT_EQ(askStorage(c(), "RemoveData", Args().u(1)).code, OK);
    // The label files go even when the master cannot say which they were.
    seed();
    ASSERT_EQ(::unlink(store.master().c_str()), 0);
    EXPECT_EQ(askStorage(c(), "RemoveData", Args().u(7)).code, NO_DB);
    EXPECT_EQ(gone(), Names{"label file"});
}

// A project folder that cannot go is told, not answered as a clean store;
// the journal goes with the projects.
TEST_F(Clean, AProjectWipeThatFailsIsTold) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    seed();
    const std::string busy = store.dir("P2") + "/busy";
    ASSERT_EQ(::mkdir(busy.c_str(), 0755), 0);
    TmpfsMount mount(busy, 1 << 20);
    ASSERT_TRUE(mount.ok());
    stop();
    start();
    // The folder that cannot go, wherever on the partitions it is.
    auto stuck = [&] {
        for (const std::string& p : listTree(root.at("mnt")))
            if (p.size() > 5 && p.compare(p.size() - 5, 5, "/busy") == 0) return root.at("mnt") + p;
        return std::string();
    };
    for (uint32_t n : {5u, 0u}) {
        SCOPED_TRACE(n ? "RemoveData 5" : "FactoryClean");
        writeFile(store.journalPath(), "a record");
        Answer a = n ? askStorage(c(), "RemoveData", Args().u(n))
                     : askStorage(c(), "FactoryClean", Args().u(0));
        EXPECT_EQ(a.code, IO_ERROR);
        EXPECT_NE(stuck(), "");
        EXPECT_TRUE(store.journal().empty());
        // A store to go on with, what could not go out of it.
        expectFreshProjects();
    }
    // Moved with the old store, the mount is no longer where it was made.
    ::umount2(stuck().c_str(), MNT_DETACH);
}

namespace {

// Where the daemon is killed while it empties the project store: while it
// removes its entries, once the old store is out of the way, and while the
// new one is being made.
const char* const cleanKills[] = {"tree-entry-removed:1", "tree-entry-removed:4",
                                  "projects-set-aside", "projects-master-made",
                                  "projects-store-built"};

// FactoryClean (true) or RemoveData 5, and where it is killed.
class CleanKilled : public Clean,
                    public ::testing::WithParamInterface<std::tuple<bool, const char*>> {};

}  // namespace

// Started again, the unit has its old projects whole or an empty store,
// never a half-emptied one, and nothing of the old store is left beside it.
TEST_P(CleanKilled, LeavesTheOldProjectsOrAnEmptyStore) {
    const bool factory = std::get<0>(GetParam());
    const char* point = std::get<1>(GetParam());
    seed();
    stop();
    ASSERT_NO_FATAL_FAILURE(start({"--crash-at", point}));
    ASSERT_EQ(c().accept(STORAGE_PATH, factory ? "FactoryClean" : "RemoveData",
                         withID(nextRequestID(), Args().u(factory ? 0 : 5))),
              0);
    ASSERT_EQ(daemon->waitExit(), 128 + 9) << "crash point " << point << " not reached\n"
                                           << daemon->log();
    client.reset();
    daemon.reset();
    start();
    if (projects().size() > 1) {
        EXPECT_EQ(projects(), (std::vector<std::string>{DEF, "P2"}));
        EXPECT_EQ(store.names(DEF), std::vector<std::string>{"B"});
        EXPECT_EQ(store.names("P2"), std::vector<std::string>{"A"});
    } else {
        expectFreshProjects();
    }
    EXPECT_EQ(listDir(root.userdata()), (std::vector<std::string>{"custom", "journal", "labels",
                                                                  "projects", "settings",
                                                                  "unofficial"}));
    EXPECT_EQ(storeFiber(c(), DEF, "N", fiberBytes(), true).code, OK);
    // What seed() wrote as settings files is not one.
    for (const char* f : {"product settings", "shared settings"})
        ::unlink(root.at(files()[f]).c_str());
    EXPECT_EQ(inspect(c()), OK);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CleanKilled, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(cleanKills)),
    [](const ::testing::TestParamInfo<CleanKilled::ParamType>& info) {
        std::string name = std::get<0>(info.param) ? "FactoryClean_" : "RemoveData5_";
        for (const char* p = std::get<1>(info.param); *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A store that cannot be set aside (a mount) is emptied in place and gets
// its new "DEFAULT" there. Killed before the master lists it, the next start
// leaves no folder that the master does not list; killed after, the project
// is whole. A clean then ends with a fresh store either way.
TEST_F(Clean, AStoreEmptiedInPlaceAndKilledLeavesNoUnlistedFolder) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    const std::string live = root.userdata() + "projects";
    for (const char* point : {"default-project-made", "default-project-listed"}) {
        SCOPED_TRACE(point);
        const bool listed = std::string(point) == "default-project-listed";
        stop();
        {
            TmpfsMount mount(live, 1 << 20);
            ASSERT_TRUE(mount.ok());
            ASSERT_NO_FATAL_FAILURE(start({"--crash-at", point}));
            ASSERT_EQ(c().accept(STORAGE_PATH, "FactoryClean", withID(nextRequestID(), Args().u(0))),
                      0);
            ASSERT_EQ(daemon->waitExit(), 128 + 9) << "crash point not reached\n" << daemon->log();
            client.reset();
            daemon.reset();
            start();
            std::vector<std::string> entries = {"master.sql"};
            if (listed) {
                EXPECT_EQ(projects(), std::vector<std::string>{DEF});
                EXPECT_EQ(listDir(store.dir(DEF)), std::vector<std::string>{"project.sql"});
                entries.insert(entries.begin(), store.dir(DEF).substr(live.size() + 1));
            } else {
                EXPECT_TRUE(projects().empty());
            }
            EXPECT_EQ(listDir(live), entries);
            EXPECT_EQ(askStorage(c(), "FactoryClean", Args().u(0)).code, OK);
            expectFreshProjects();
            EXPECT_EQ(inspect(c()), OK);
            stop();
        }
        start();
    }
}

// The folder whose entries changed is the one synced. Seen from outside the
// daemon: the system calls it makes, where strace may watch them.
TEST_F(Clean, RemovingTheLabelFilesSyncsTheirFolder) {
    if (geteuid() != 0 || ::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "needs root and strace";
    seed();
    const std::string out = root.at("strace.out"), err = root.at("strace.err");
    pid_t tracer = fork();
    if (tracer == 0) {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        execl("/usr/bin/strace", "strace", "-f", "-y", "-e", "trace=fsync,fdatasync", "-p",
              std::to_string(daemon->pid()).c_str(), "-o", out.c_str(), (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(tracer, 0);
    auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (readFile(err).find("attached") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    EXPECT_EQ(askStorage(c(), "RemoveData", Args().u(7)).code, OK);
    ::kill(tracer, SIGINT);
    int status = 0;
    ::waitpid(tracer, &status, 0);
    const std::string calls = readFile(out);
    EXPECT_NE(calls.find("/labels>"), std::string::npos) << calls << readFile(err);
}
