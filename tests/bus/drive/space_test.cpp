// Drives of their own file system (a tmpfs, so root only): full from the
// start, running out of room midway, read-only, and holding more than one
// reply can carry.
#include "DriveKit.h"

using namespace DriveKit;

namespace {

class DriveSpace : public DriveTest {
protected:
    void SetUp() override { drive = root.at("media/usb0"); }
    void TearDown() override {
        DriveTest::TearDown();
        if (mounted) umount2(drive.c_str(), MNT_DETACH);
    }
    // The drive on a tmpfs of options, and the daemon started.
    bool startOn(const std::string& options) {
        mounted = tmpfsAt(drive, options);
        if (!mounted) return false;
        root.addMount(drive);
        start();
        return true;
    }
    // Each file on the drive is a whole copy of its unit result.
    void expectWholeCopies(const std::string& proj) {
        for (const std::string& f : tree(onDrive(proj))) {
            const std::string name = f.substr(f.find('/') + 1);
            ASSERT_GT(name.size(), 4u) << f;
            EXPECT_EQ(readFile(onDrive(proj) + "/" + f),
                      readFile(store.dir(proj) + "/" +
                               fileNameOf(name.substr(0, name.size() - 4), 0)))
                << f;
        }
    }
    bool mounted = false;
};

std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("R" + std::to_string(100 + i));
    return out;
}

}  // namespace

TEST_F(DriveSpace, AFullDriveTakesNothing) {
    if (!startOn("size=16k")) GTEST_SKIP() << "needs root for a tmpfs";
    withStopped([&] { seed(DEF, names(10), T2, T2, 4096); });
    Upload u = upload(DEF, {});
    EXPECT_EQ(u.code, DRIVE_FULL);
    EXPECT_EQ(u.names.size(), 10u);
    EXPECT_TRUE(listDir(drive).empty());
    EXPECT_TRUE(uploaded(DEF).empty());
    expectConsistent(store, DEF);
}

TEST_F(DriveSpace, ADriveOutOfRoomMidwayMarksNothing) {
    if (!startOn("size=8m,nr_inodes=12")) GTEST_SKIP() << "needs root for a tmpfs";
    withStopped([&] { seed(DEF, names(20), T2, T2); });
    Upload u = upload(DEF, {});
    EXPECT_EQ(u.code, DRIVE_FULL);
    EXPECT_TRUE(uploaded(DEF).empty());
    EXPECT_FALSE(tree(onDrive(DEF)).empty()) << "some went before the room ran out";
    expectWholeCopies(DEF);
    expectConsistent(store, DEF);
}

TEST_F(DriveSpace, AReadOnlyDriveMarksNothing) {
    if (!startOn("size=8m")) GTEST_SKIP() << "needs root for a tmpfs";
    withStopped([&] { seed(DEF, names(3), T2, T2); });
    mkdirs(onDrive(DEF) + "/00");
    ASSERT_EQ(mount(nullptr, drive.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Upload u = upload(DEF, {});
    EXPECT_EQ(u.code, DRIVE_ERROR);
    EXPECT_TRUE(uploaded(DEF).empty());
    EXPECT_TRUE(tree(onDrive(DEF)).empty());
    expectConsistent(store, DEF);
}

// One device with many projects, others with one each: what goes is the oldest.
TEST_F(DriveSpace, AListingBeyondOneReplyKeepsTheNewest) {
    if (!startOn("size=64m,nr_inodes=100000")) GTEST_SKIP() << "needs root for a tmpfs";
    const std::string longName(240, 'p');
    auto make = [&](const std::string& device, const std::string& proj, time_t t) {
        const std::string sub = drive + "/wrxfiles/projects/" + device + "/" + proj + "/00";
        mkdirs(sub);
        writeText(sub + "/r.tst", "r");
        setMtime(sub, t);
    };
    for (int i = 0; i < 16000; ++i) make("Big", longName + std::to_string(i), 100000 + i);
    for (int i = 0; i < 3; ++i) make("Small" + std::to_string(i), "P", 1000 + i);
    Listing l = list(drive);
    EXPECT_EQ(l.code, LIMIT);
    ASSERT_EQ(l.list.getCount(), 1u);
    const std::vector<Project::DPProject>& kept = l.list.items()[0].getProjects();
    EXPECT_GT(kept.size(), 10000u);
    EXPECT_LT(kept.size(), 16000u);
    EXPECT_EQ(kept.front().getName(), longName + "15999");
}
