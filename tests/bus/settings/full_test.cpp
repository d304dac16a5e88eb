// Full partitions: the shared and the user partition each on a small tmpfs,
// in a mount namespace of this test program (the daemon inherits it). Every
// store answers its code and what was stored stays as it was.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "SettingsKit.h"
#include "model/FiberRef.h"

using namespace SettingsKit;

namespace {

const unsigned short SHARED = PSS::SharedSettingsDB::SECTION_TYPE;
const unsigned short DROVEL = PSS::DrovelSettingsFile::SECTION_TYPE;

// Fills the file system of dir to the last byte.
void fill(const std::string& dir) {
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

class FullPartitions : public Bus {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here";
        for (const char* part : {"mnt/shared", "mnt/userdata"}) {
            const std::string p = root.at(part);
            ASSERT_EQ(mount("tmpfs", p.c_str(), "tmpfs", 0, part[4] == 's' ? "size=64k" : "size=8m"), 0);
            mounted.push_back(p);
        }
        start();
    }
    void TearDown() override {
        stop();
        for (const std::string& p : mounted) EXPECT_EQ(umount2(p.c_str(), MNT_DETACH), 0);
    }
    std::vector<std::string> mounted;
};

TEST_F(FullPartitions, EveryStoreAnswersItsCodeAndNothingStoredIsLost) {
    writeSettings(sharedRef(), SHARED, "{\"common\":{\"a\":1},\"locales\":{\"3\":{}}}", 2);
    writeSettings(sharedWorking(), SHARED, "{\"a\":0,\"locale\":3}", 1);
    writeSettings(drovelRef(), DROVEL, "{\"p\":1}", 1);
    writeSettings(drovelWorking(), DROVEL, "{\"p\":2}", 1);
    fill(root.shared());
    const std::string shared = readFile(sharedWorking()), product = readFile(drovelWorking());

    // The shared partition is below its reserve.
    EXPECT_EQ(ask("InitSharedSettings", Args().u(3), "SharedSettingsStatusResponse").code(),
              NO_SHARED_SPACE);
    EXPECT_EQ(ask("StoreSettings", Args().ay(sharedBlob("{\"a\":5}")), "StoreSettingsResponse").code(),
              NO_SHARED_SPACE);
    root.addMount(root.at("drive"));
    writeSettings(root.at("drive/in"), SHARED, "{\"a\":6}", 3);
    EXPECT_EQ(ask("PutSharedSettings", Args().s(root.at("drive/in")), "SharedSettingsStatusResponse")
                  .code(),
              NO_SHARED_SPACE);
    // The automerge of the newer reference cannot be written: warned, answered.
    Outcome o = ask("GetSettings", Args().u(0), "GetSettingsResponse");
    ASSERT_EQ(o.code(), OK);
    ASSERT_GE(o.warn(3), 0);
    EXPECT_LT(o.warn(3), o.responseAt());
    Tarsel::InstrumentSettings s;
    ASSERT_TRUE(decode(o.bytes(3), s));
    EXPECT_EQ(s.toJson(), json("{\"a\":0,\"locale\":3}"));
    EXPECT_EQ(readFile(sharedWorking()), shared);

    // The user partition is below its reserve too: the fiber references
    // check it, the product settings do not.
    Tarsel::FiberPowerMap pm;
    EXPECT_EQ(ask("StorePowerMeterRef", Args().ay(bytesOf(pm)), "StorePowerMeterRefResp").code(),
              NO_SPACE);
    EXPECT_FALSE(exists(root.userdata() + "settings/power_meter_ref"));
    EXPECT_EQ(readFile(drovelWorking()), product);
    ASSERT_EQ(ask("StoreSettings", Args().ay(drovelBlob("{\"p\":3}")), "StoreSettingsResponse").code(),
              OK);
    Json::Value c;
    unsigned short v = 0;
    ASSERT_TRUE(readSettings(drovelWorking(), DROVEL, c, v));
    EXPECT_EQ(c, json("{\"p\":3}"));
    // Full to the last byte: the write fails and the stored value stays.
    const std::string stored = readFile(drovelWorking());
    fill(root.userdata());
    EXPECT_EQ(ask("StoreSettings", Args().ay(drovelBlob("{\"p\":4}")), "StoreSettingsResponse").code(),
              INVALID);
    EXPECT_EQ(readFile(drovelWorking()), stored);
}

}  // namespace
