// A DeleteProject cut short: the journal files and the store as a crash
// leaves them, then a start of the daemon. Every file is replayed before
// the first request; each recovery removes its own file; files that can
// never be read are set aside and the daemon serves all the same.
#include <gtest/gtest.h>
#include <signal.h>

#include "../../storage/results/JournalBytes.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "projects_helpers.h"

using namespace ProjectsTest;
using TestSupport::Daemon;
using TestSupport::exists;
using TestSupport::ScratchRoot;
using TestSupport::sharedBus;

namespace {

void makeProject(const std::string& projects, const std::string& name, const std::string& folder,
                 bool listed) {
    Project::Boss boss;
    ASSERT_EQ(boss.create(projects + folder, true, 0755), 0);
    ASSERT_EQ(boss.openProject(projects + folder), 0);
    boss.setName(name);
    ASSERT_EQ(boss.storeCore(), 0);
    boss.close();
    if (listed) {
        ASSERT_EQ(Project::MasterDB::addEmptyProject(projects + "master.sql", name, folder), 0);
    }
}

}  // namespace

TEST(DeleteProjectRecovery, FinishesOrDropsEachCutDeletion) {
    ScratchRoot root;
    const std::string projects = root.userdata() + "projects/";
    const std::string journal = root.userdata() + "journal/";
    {
        Daemon first(sharedBus().address(), root);  // lays the card out
        ASSERT_TRUE(first.waitReady()) << first.log();
        ASSERT_EQ(first.stop(SIGTERM), 0);
    }
    using JournalBytes::deleteProjectRecord;
    using JournalBytes::writeJournalFile;
    // Cut before the master entry went: the project stays whole.
    makeProject(projects, "Kept", "2", true);
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal", deleteProjectRecord(1, "Kept", projects + "2")));
    // Cut after it: the folder goes.
    makeProject(projects, "Gone", "3", false);
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal(1)", deleteProjectRecord(2, "Gone", projects + "3")));
    // The record's own journal path is not the one that counts.
    makeProject(projects, "Gone too", "5", false);
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal(2)",
                                 deleteProjectRecord(3, "Gone too", projects + "5", journal + "x")));
    // A new project took the folder since: it stays.
    makeProject(projects, "New", "4", true);
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal(3)", deleteProjectRecord(4, "Old", projects + "4")));
    // The deletion kept its record (its folder would not go), and a new
    // project took the name: the old folder goes, the new one stays.
    makeProject(projects, "Reused", "6", false);
    makeProject(projects, "Reused", "7", true);
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal(7)", deleteProjectRecord(7, "Reused", projects + "6")));
    // A folder outside the projects is never removed.
    ASSERT_EQ(mkdir(root.at("victim").c_str(), 0755), 0);
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal(4)", deleteProjectRecord(5, "Stray", root.at("victim"))));
    // Unreadable, or of a kind this build does not know: set aside.
    {
        std::FILE* f = std::fopen((journal + "cmd-journal(5)").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a journal", f);
        std::fclose(f);
    }
    JournalBytes::Bytes unknown = deleteProjectRecord(6, "M", projects + "9");
    unknown[8] = 0x29;  // class 41
    ASSERT_TRUE(writeJournalFile(journal + "cmd-journal(6)", unknown));
    const std::vector<std::string> masterBefore = masterProjects(root);

    Daemon daemon(sharedBus().address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    BusClient client(sharedBus().address());
    Session s(client);
    // Queued behind every recovery.
    EXPECT_EQ(s.ask("GetProjectList", Args()).code, OK);

    EXPECT_EQ(listDir(journal), (std::vector<std::string>{".cmd-journal(5).bad", ".cmd-journal(6).bad"}));
    EXPECT_EQ(listDir(projects + "2"), std::vector<std::string>{"project.sql"});
    EXPECT_FALSE(exists(projects + "3"));
    EXPECT_FALSE(exists(projects + "5"));
    EXPECT_EQ(listDir(projects + "4"), std::vector<std::string>{"project.sql"});
    EXPECT_FALSE(exists(projects + "6"));
    EXPECT_EQ(listDir(projects + "7"), std::vector<std::string>{"project.sql"});
    EXPECT_TRUE(exists(root.at("victim")));
    EXPECT_EQ(masterProjects(root), masterBefore);
    EXPECT_EQ(s.getProject("Kept").code, OK);
    EXPECT_EQ(s.getProject("New").code, OK);

    // The next start finds nothing more to do.
    ASSERT_EQ(daemon.stop(SIGTERM), 0) << daemon.log();
    Daemon again(sharedBus().address(), root);
    ASSERT_TRUE(again.waitReady()) << again.log();
    EXPECT_EQ(s.ask("GetProjectList", Args()).code, OK);
    EXPECT_EQ(listDir(journal), (std::vector<std::string>{".cmd-journal(5).bad", ".cmd-journal(6).bad"}));
    EXPECT_EQ(again.stop(SIGTERM), 0) << again.log();
}
