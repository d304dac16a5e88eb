// What the store refuses to grow beyond: 100 projects, and a card without
// its free-space reserve. Each with a daemon of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "project/MasterDB.h"
#include "projects_helpers.h"

using namespace ProjectsTest;
using TestSupport::Daemon;
using TestSupport::ScratchRoot;
using TestSupport::sharedBus;

TEST(ProjectLimits, AtMostAHundredProjects) {
    ScratchRoot root;
    {
        Daemon first(sharedBus().address(), root);  // lays the card out
        ASSERT_TRUE(first.waitReady()) << first.log();
        ASSERT_EQ(first.stop(SIGTERM), 0);
    }
    // 99 more entries; their folders need not exist for the count.
    const std::string master = root.userdata() + "projects/master.sql";
    for (int i = 2; i <= 100; ++i)
        ASSERT_EQ(Project::MasterDB::addEmptyProject(master, "p" + std::to_string(i),
                                                     std::to_string(i)),
                  0);
    Daemon daemon(sharedBus().address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    BusClient client(sharedBus().address());
    Session s(client);

    const std::vector<std::string> tree = listTree(root.userdata());
    EXPECT_EQ(s.ask("AddProject", Args().s("One more")).code, LIMIT);
    EXPECT_EQ(s.ask("CloneProject", Args().s("DEFAULT").s("One more")).code, LIMIT);
    EXPECT_EQ(listTree(root.userdata()), tree);
    EXPECT_EQ(masterProjects(root).size(), 100u);

    EXPECT_EQ(s.ask("DeleteProject", Args().s("p50")).code, OK);
    Answer add = s.ask("AddProject", Args().s("One more"));
    EXPECT_EQ(add.code, OK);
    ASSERT_TRUE(add.core());
    // The lowest number no entry uses and the card does not hold.
    EXPECT_EQ(add.core()->getProjectNumber(), 50u);
    EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.log();
}

// The user partition on a small tmpfs, in a mount namespace of this test
// program (the daemon inherits it): below its 30 MiB reserve from the start.
TEST(ProjectLimits, AFullCardTakesNothingNew) {
    if (!TestSupport::privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    ScratchRoot root;
    TestSupport::TmpfsMount card(root.at("mnt/userdata"), 8 << 20);
    ASSERT_TRUE(card.ok());
    {
        Daemon daemon(sharedBus().address(), root);
        ASSERT_TRUE(daemon.waitReady()) << daemon.log();
        BusClient client(sharedBus().address());
        Session s(client);
        const std::vector<std::string> tree = listTree(root.userdata());

        EXPECT_EQ(s.ask("AddProject", Args().s("New")).code, NO_SPACE);
        EXPECT_EQ(s.ask("CloneProject", Args().s("DEFAULT").s("New")).code, NO_SPACE);
        EXPECT_EQ(s.ask("AddOperator", Args().s("Ann")).code, NO_SPACE);
        // Before the bytes are even looked at.
        EXPECT_EQ(s.ask("AddTestSet", Args().s("DEFAULT").ay({1, 2, 3})).code, NO_SPACE);
        // Changing what exists needs no room.
        EXPECT_EQ(s.ask("ModifyTestSet", Args().s("DEFAULT").ay({1, 2, 3})).code, BAD_ARGS);
        EXPECT_EQ(s.ask("SetEndNames", Args().s("DEFAULT").s("a").s("b")).code, OK);

        EXPECT_EQ(masterProjects(root), std::vector<std::string>{"DEFAULT@1"});
        EXPECT_TRUE(masterOperators(root).empty());
        EXPECT_EQ(listTree(root.userdata()), tree);
        EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.log();
    }
}
