// Where the databases come from and what happens to damaged ones: the
// unofficial package before the standard one, a damaged standard database
// setting its package aside (only when the database itself answered so, and
// only files of the package's own folder), the override of the copper specs
// in "/tmp", damaged custom databases set aside alone, and a custom database
// that cannot be made on a full card.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fstream>

#include "DBBuilders.h"
#include "LimitKit.h"

using namespace LimitKit;

namespace {

using Names = std::vector<std::string>;

void garbage(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
}

TEST_F(LimitBus, TheUnofficialPackageWinsAndItsBadMarkerKeepsTheStandardOneOut) {
    SamplePackage::Options one;
    one.groups = 1;
    package(unofficialDir(), one);
    EXPECT_EQ(groupNames(fiberCableGroups("/").bytes()), (Names{"Last Used", "Custom", "Fiber Cables 1"}));

    // Only the unofficial limit manifest's marker left: no limit package at all.
    ASSERT_EQ(::rename((unofficialDir() + "specs.mf").c_str(), bad(unofficialDir(), "specs.mf").c_str()), 0);
    EXPECT_EQ(fiberLimits("/OTDR 1").code(), NO_DATABASE);
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), OK);
    EXPECT_TRUE(exists(specsDir() + "specs.mf"));
}

TEST_F(LimitBus, ADamagedStandardDatabaseSetsItsPackageAsideAMissingOneDoesNot) {
    ASSERT_EQ(::unlink((specsDir() + SamplePackage::COPPER_CABLES).c_str()), 0);
    EXPECT_EQ(ask("GetCopperCableGroups", Args().s("/").u(1).u(0), "GetGroupsResponse").code(), NO_DATABASE);
    EXPECT_EQ(copperCables("/Last Used").code(), NO_DATABASE);
    EXPECT_TRUE(exists(specsDir() + "cables.mf"));
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), OK);

    garbage(specsDir() + SamplePackage::FIBER_LIMITS);
    EXPECT_EQ(fiberLimits("/OTDR 1").code(), NO_DATABASE);
    for (const char* name : {"specs.mf", SamplePackage::FIBER_LIMITS, SamplePackage::COPPER_SPECS}) {
        EXPECT_TRUE(exists(bad(specsDir(), name))) << name;
        EXPECT_FALSE(exists(specsDir() + name)) << name;
    }
    EXPECT_EQ(outletConfigs().code(), NO_DATABASE);
    EXPECT_TRUE(exists(specsDir() + "cables.mf"));
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), OK);
}

TEST_F(LimitBus, AManifestNamesOnlyFilesOfItsOwnFolder) {
    const std::string outside = customDir() + "custom_fiber_cables.sql";
    ASSERT_TRUE(exists(outside));
    Tarsel::DatabasePackageManifest m;
    m.getDescriptors().add(Tarsel::DB_FIBER_CABLES, "../../../microsd_userdata/custom/custom_fiber_cables.sql");
    m.getDescriptors().add(Tarsel::DB_COPPER_CABLES, SamplePackage::COPPER_CABLES);
    ASSERT_TRUE(SamplePackage::writeManifest(specsDir() + "cables.mf", m));
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), NO_DATABASE);

    garbage(specsDir() + SamplePackage::COPPER_CABLES);
    EXPECT_EQ(copperCables("/Copper Cables 1").code(), NO_DATABASE);
    EXPECT_TRUE(exists(bad(specsDir(), "cables.mf")));
    EXPECT_TRUE(exists(outside));
    EXPECT_FALSE(exists(bad(customDir(), "custom_fiber_cables.sql")));
}

TEST_F(LimitBus, AManifestOfAnotherSectionTypeIsSetAside) {
    Tarsel::DatabasePackageManifest m;
    m.getDescriptors().add(Tarsel::DB_FIBER_CABLES, SamplePackage::FIBER_CABLES);
    ASSERT_TRUE(SamplePackage::writeManifest(specsDir() + "cables.mf", m, 103));
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), NO_DATABASE);
    EXPECT_TRUE(exists(bad(specsDir(), "cables.mf")));
    // The databases it lists are left as they are.
    EXPECT_TRUE(exists(specsDir() + SamplePackage::FIBER_CABLES));
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), NO_DATABASE);
}

TEST_F(LimitBus, TheSpecsInTmpReplaceThePackagesButNeverSetItAside) {
    const std::string tmp = root.at("tmp/copper_limits.sql");
    void* b = copperSpecDBExCopperSpecDBBuilder(tmp.c_str(), 1, 0, 0);
    ASSERT_TRUE(b);
    Tarsel::CopperOutletConfig c("Tmp Outlet");
    ASSERT_EQ(copperSpecDBExAddCopperOutletConfig(b, -1, &c), 0);
    ASSERT_EQ(copperSpecDBExDeCopperSpecDBBuilder(b), 0);
    EXPECT_EQ(names<Tarsel::CopperOutletConfigList>(outletConfigs().bytes()), Names{"Tmp Outlet"});

    // Writable by anyone, or a link: not taken.
    ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);
    EXPECT_EQ(names<Tarsel::CopperOutletConfigList>(outletConfigs().bytes()), (Names{"Outlet 1", "Outlet 2"}));
    ASSERT_EQ(::chmod(tmp.c_str(), 0644), 0);

    garbage(tmp);
    EXPECT_EQ(outletConfigs().code(), NO_DATABASE);
    EXPECT_EQ(ask("GetCopperMeasData", Args().u(2).i(1).i(0), "GetCopperMeasDataResponse").code(), NO_DATABASE);
    EXPECT_TRUE(exists(specsDir() + "specs.mf"));
    EXPECT_TRUE(exists(tmp));
    EXPECT_EQ(fiberLimits("/OTDR 1").code(), OK);
    ASSERT_EQ(::unlink(tmp.c_str()), 0);
    EXPECT_EQ(outletConfigs().code(), OK);
}

TEST_F(LimitBus, ADamagedCustomDatabaseIsSetAsideAloneAndNotMadeAgain) {
    ASSERT_EQ(copperCables("/Custom").code(), OK);  // made on first use
    const std::string db = customDir() + "custom_copper_cables.sql";
    garbage(db);
    EXPECT_EQ(copperCables("/Custom").code(), NO_DATABASE);
    EXPECT_TRUE(exists(bad(customDir(), "custom_copper_cables.sql")));
    EXPECT_FALSE(exists(db));
    EXPECT_EQ(copperCables("/Custom").code(), NO_DATABASE);
    EXPECT_FALSE(exists(db));
    EXPECT_TRUE(exists(customDir() + "custom_fiber_cables.sql"));
    EXPECT_EQ(fiberCables("/Custom").code(), OK);
    EXPECT_EQ(copperCables("/Copper Cables 1").code(), OK);
}

// A stored object over its bound (written by no store of this service) is
// damage like any other: the database is set aside, not failed on for good.
TEST_F(LimitBus, ACustomObjectOverItsBoundSetsItsDatabaseAside) {
    for (const char* n : {"*big", "*ok"}) {
        Tarsel::Fiber c(n, Tarsel::FIBER_MODE_SINGLEMODE);
        ASSERT_EQ(ask("StoreFiberCable", Args().ay(marshalled(c)).u(0), "StoreFiberCableResponse").code(), OK);
    }
    const std::string db = customDir() + "custom_fiber_cables.sql";
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, "UPDATE FiberObjects SET object = zeroblob(20000) WHERE name = '*big'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    EXPECT_EQ(fiberCables("/Custom").code(), NO_DATABASE);
    EXPECT_TRUE(exists(bad(customDir(), "custom_fiber_cables.sql")));
    EXPECT_FALSE(exists(db));
}

TEST_F(LimitBus, ACustomCopperDatabaseWithoutTheGroupsOfMedia2GetsThem) {
    ASSERT_EQ(copperCables("/Custom").code(), OK);
    const std::string db = customDir() + "custom_copper_cables.sql";
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn, "DELETE FROM CopperGroups WHERE type = 5", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(conn);
    Tarsel::CopperCable coax("*coax");
    EXPECT_EQ(ask("StoreCopperCable", Args().ay(marshalled(coax)).u(2).u(0), "StoreCopperCableResponse").code(), OK);
    EXPECT_EQ(names<Tarsel::CopperCableList>(copperCables("/Custom", 2).bytes()), Names{"*coax"});
    EXPECT_EQ(names<Tarsel::CopperCableList>(copperCables("/Custom", 1).bytes()), Names{});
}

// The user partition on a small tmpfs, in a mount namespace of this test
// program (the daemon inherits it).
class FullCard : public LimitBus {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here";
        userdata = root.at("mnt/userdata");
        ASSERT_EQ(mount("tmpfs", userdata.c_str(), "tmpfs", 0, "size=8m"), 0);
        LimitBus::SetUp();
    }
    void TearDown() override {
        LimitBus::TearDown();
        if (!userdata.empty()) {
            EXPECT_EQ(umount2(userdata.c_str(), MNT_DETACH), 0);
        }
    }
    void fill() {
        int fd = ::open((userdata + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    std::string userdata;
};

TEST_F(FullCard, WritesAnswerNoSpaceAndACustomDatabaseThatCannotBeMadeLeavesNothing) {
    Tarsel::Fiber cable("*mine", Tarsel::FIBER_MODE_MULTIMODE);
    // Below the reserve: selections and stores touch nothing.
    EXPECT_EQ(ask("StoreFiberCable", Args().ay(marshalled(cable)).u(0), "StoreFiberCableResponse").code(), NO_SPACE);
    EXPECT_EQ(ask("SelectFiberCable", Args().u(2).s("OS1 Singlemode"), "SelectFiberCableResponse").code(), NO_SPACE);
    EXPECT_EQ(names<Tarsel::FiberList>(fiberCables("/Custom").bytes()), Names{});

    fill();
    EXPECT_EQ(copperCables("/Custom").code(), NO_SPACE);
    EXPECT_EQ(ask("GetCopperSpecList", Args().s("/Last Used").u(1).u(500), "GetCopperSpecListResponse").code(),
              NO_SPACE);
    for (const std::string& name : {std::string("custom_copper_cables.sql"), std::string("custom_copper_limits.sql")}) {
        EXPECT_FALSE(exists(customDir() + name)) << name;
        EXPECT_FALSE(exists(bad(customDir(), name))) << name;
    }
    EXPECT_EQ(::unlink((userdata + "/filler").c_str()), 0);
    EXPECT_EQ(copperCables("/Custom").code(), OK);
    EXPECT_EQ(ask("RemoveFiberCable", Args().s("*mine"), "RemoveFiberCableResponse").code(), NOT_FOUND);
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), OK);
}

// No room for one more file (no free inode): even the empty file of a custom
// database cannot be made, which is no space too, not a missing database.
TEST_F(FullCard, ACustomDatabaseWhoseFileCannotBeMadeAnswersNoSpace) {
    const std::string custom = customDir();
    ::mkdir(custom.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", custom.c_str(), "tmpfs", 0, "nr_inodes=1"), 0);
    EXPECT_EQ(fiberCables("/Custom").code(), NO_SPACE);
    EXPECT_EQ(copperCables("/Last Used").code(), NO_SPACE);
    EXPECT_EQ(ask("RemoveFiberCable", Args().s("*mine"), "RemoveFiberCableResponse").code(), NO_SPACE);
    EXPECT_TRUE(listDir(custom).empty());
    EXPECT_EQ(umount2(custom.c_str(), MNT_DETACH), 0);
    EXPECT_EQ(fiberCables("/Custom").code(), OK);
}

}  // namespace
