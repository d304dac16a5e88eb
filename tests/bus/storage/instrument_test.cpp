// The whole road once, on one daemon: start-up, projects, label files and
// sets, results, an upload to a drive and an import from it, a project's
// setup exported and imported, limits and cables, settings, the storage
// status, an inspection, a factory clean and an inspection again. As root it runs on the instrument's own
// paths ("/microsd_userdata/" ...): in a mount namespace of its own, a
// fresh root file system holds the system's folders by bind mounts, each
// partition and the drive are tmpfs mounts the real mount table lists, and
// the daemon runs with an empty storage root. Otherwise on a scratch root.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../settings/SettingsKit.h"
#include "StorageKit.h"
#include "model/FiberObjects.h"
#include "model/FiberRef.h"

using namespace StorageKit;

namespace {

const char* const DEF = "DEFAULT";
const char* const SETTINGS_PATH = "/SettingsManager";
const char* const LIMITS_PATH = "/LimitManager";

bool bindAt(const std::string& from, const std::string& to) {
    makeDirs(to);
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

bool tmpfsAt(const std::string& dir, const char* size) {
    makeDirs(dir);
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// The folder of a path's first name ("/work" of "/work/b/storaged").
std::string topOf(const std::string& path) { return path.substr(0, path.find('/', 1)); }

// Makes a fresh root with the instrument's layout and enters it (this
// process and the daemons it starts). logs and the bus's folder stay where
// they are. False, having changed nothing the tests see, when that cannot
// be had here.
bool enterInstrument(const std::string& logs, const std::string& busDir) {
    // Built inside a tmpfs on "/mnt" of this namespace: nothing is left behind.
    if (!privateMounts() || !isDir("/mnt") || !tmpfsAt("/mnt", "64m")) return false;
    const std::string top = "/mnt/instrument";
    makeDirs(top + "/tmp");
    for (const char* name : {"bin", "sbin", "lib", "lib32", "lib64", "usr", "dev"}) {
        const std::string host = std::string("/") + name;
        struct stat st;
        if (lstat(host.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            if (readlink(host.c_str(), target, sizeof target - 1) < 0 ||
                symlink(target, (top + host).c_str()) != 0)
                return false;
        } else if (!bindAt(host, top + host)) {
            return false;
        }
    }
    // The daemon and its library, wherever they were built.
    if (!bindAt(topOf(STORAGED_PATH), top + topOf(STORAGED_PATH))) return false;
    if (!bindAt(logs, top + logs) || !bindAt(busDir, top + busDir)) return false;
    makeDirs(top + "/proc");
    if (mount("proc", (top + "/proc").c_str(), "proc", 0, nullptr) != 0) return false;
    // The mount table is the system's own.
    makeDirs(top + "/etc");
    if (symlink("/proc/self/mounts", (top + "/etc/mtab").c_str()) != 0) return false;
    ::chmod((top + "/tmp").c_str(), 01777);
    for (const char* part : {"userdata", "shared", "system"}) {
        if (!tmpfsAt(top + "/mnt/" + part, "96m")) return false;
        if (symlink((std::string("/mnt/") + part).c_str(),
                    (top + "/microsd_" + part).c_str()) != 0)
            return false;
    }
    makeDirs(top + "/home/storage");
    if (!tmpfsAt(top + "/media/usb0", "32m")) return false;
    return chroot(top.c_str()) == 0 && chdir("/") == 0;
}

// The answer of member(reqID, tail...) on path, by its response member.
uint32_t call(BusClient& c, const char* path, const std::string& member, const Args& tail,
              const std::string& response) {
    uint32_t id = nextRequestID();
    EXPECT_EQ(c.accept(path, member, withID(id, tail)), 0) << member;
    Message m;
    if (!c.waitSignal(id, m, response, Millis(60000))) {
        ADD_FAILURE() << "no " << response;
        return ~0u;
    }
    return m.u(1);
}

// The code of the final response (progress 3) of a long command.
uint32_t callToEnd(BusClient& c, const std::string& member, const Args& tail) {
    uint32_t id = nextRequestID();
    EXPECT_EQ(c.accept(PATH, member, withID(id, tail)), 0) << member;
    Message last;
    if (!c.waitFor(
            [&](const Message& m) {
                return m.reqID() == id && m.member == member + "Response" && m.u(2) == 3;
            },
            last, Millis(60000))) {
        ADD_FAILURE() << "no final " << member << "Response";
        return ~0u;
    }
    return last.u(1);
}

}  // namespace

TEST(Instrument, TheWholeRoadOnOneDaemon) {
    ScratchRoot scratch;
    const std::string address = sharedBus().address();
    const std::string busDir = address.substr(address.find('=') + 1,
                                              address.find("/bus") - address.find('=') - 1);
    const bool device = enterInstrument(scratch.path(), busDir);
    // The prefix of every fixed path: none on the instrument's own paths.
    const std::string top = device ? "" : scratch.path();
    const std::string drive = device ? "/media/usb0" : scratch.at("media/usb0");
    if (!device) scratch.addMount(drive);
    std::cerr << "on " << (device ? "the instrument's own paths" : "a scratch root") << "\n";
    seedSystemFiles(top);

    Daemon daemon(address, scratch, {"--root", top});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    {
        BusClient c(address);
        const std::string user = top + "/microsd_userdata/";
        ASSERT_TRUE(isDir(user + "projects")) << "laid out at start-up";

        // Projects, a label file and sets, results.
        ASSERT_EQ(addProject(c, "Site A").code, OK);
        writeFile(drive + "/labels.txt", "L1\nL2\n");
        ASSERT_EQ(ask(c, "ImportLabelFile", Args().s(drive + "/labels.txt").u(0)).code, OK);
        ASSERT_EQ(ask(c, "AddRandomLabelSet",
                      Args().s("Site A").s("R").s("labels.txt").u(2).u(1))
                      .code,
                  OK);
        ASSERT_EQ(ask(c, "AddSeqLabelSet", Args().s(DEF).s("P1").s("P3").u(2).u(1)).code, OK);
        ASSERT_EQ(storeFiber(c, "Site A", "L1", fiberBytes()).code, OK);
        ASSERT_EQ(storeCopper(c, "Site A", "C1", copperBytes(1700000100)).code, OK);
        ASSERT_EQ(storeFiber(c, DEF, "P1", fiberBytes(Tarsel::FIBER_TEST_OTDR, 1700000200)).code,
                  OK);

        // An upload to the drive and the import of its results again; a
        // project's setup exported and imported as a new project.
        EXPECT_EQ(callToEnd(c, "UploadResults",
                            Args().s(drive).s("SN0001").s("Site A").b(false).as({}).u(0)),
                  OK);
        EXPECT_TRUE(isDir(drive + "/wrxfiles/projects/SN0001"));
        EXPECT_EQ(callToEnd(c, "ImportResults", Args().s(drive).s("SN0001").s("Site A").as({}).u(4)),
                  OK);
        EXPECT_EQ(callToEnd(c, "ExportProject", Args().s(drive).s("Site A").b(true)), OK);
        EXPECT_EQ(callToEnd(c, "ImportProject", Args().s(drive).s("Site A").s("Site B").s("").b(false)),
                  OK);
        ASSERT_EQ(storeFiber(c, "Site B", "L2", fiberBytes()).code, OK);

        // A custom fiber cable beside the packaged ones.
        Tarsel::Fiber cable("*mine", Tarsel::FIBER_MODE_MULTIMODE);
        EXPECT_EQ(call(c, LIMITS_PATH, "StoreFiberCable", Args().ay(bytesOf(cable)).u(0),
                       "StoreFiberCableResponse"),
                  OK);
        EXPECT_EQ(call(c, LIMITS_PATH, "GetFiberCable", Args().s("*mine"), "GetFiberCableResponse"),
                  OK);
        EXPECT_EQ(call(c, LIMITS_PATH, "SelectFiberCable", Args().u(2).s("OS1 Singlemode"),
                       "SelectFiberCableResponse"),
                  OK);

        // Settings and a fiber reference.
        EXPECT_EQ(call(c, SETTINGS_PATH, "StoreSettings",
                       Args().ay(SettingsKit::drovelBlob("{\"a\":1}")), "StoreSettingsResponse"),
                  OK);
        Tarsel::FiberPowerMap power;
        power.entries.push_back({1550, -3.5});
        EXPECT_EQ(call(c, SETTINGS_PATH, "StorePowerMeterRef", Args().ay(bytesOf(power)),
                       "StorePowerMeterRefResp"),
                  OK);
        ASSERT_TRUE(exists(user + "settings/drovel_settings"));

        // The store is sound, and so is the drive.
        EXPECT_EQ(inspect(c, PROJECTS | DRIVE, drive), OK);
        Answer status = askStorage(c, "GetStorageStatus", Args());
        EXPECT_EQ(status.code, OK);
        PSS::StorageStatus s;
        ASSERT_TRUE(decode(status.response.bytes(2), s));
        EXPECT_EQ(s.getResultCount(), 4);
        EXPECT_EQ(s.getLabelCount(), 1);

        // Back to a new instrument, sound again.
        EXPECT_EQ(askStorage(c, "FactoryClean", Args().u(0)).code, OK);
        EXPECT_FALSE(exists(user + "settings/drovel_settings"));
        EXPECT_FALSE(exists(user + "settings/power_meter_ref"));
        EXPECT_EQ(listDir(user + "labels"), std::vector<std::string>{});
        EXPECT_EQ(listDir(user + "custom"), std::vector<std::string>{});
        Project::ProjectSummaryList projects;
        ASSERT_EQ(Project::MasterDB::getProjectList(user + "projects/master.sql", projects), 0);
        ASSERT_EQ(projects.getCount(), 1u);
        EXPECT_EQ(projects.items()[0].name, DEF);
        EXPECT_EQ(inspect(c, PROJECTS | DRIVE, drive), OK);
        // The packages stay; the custom cable is gone.
        EXPECT_EQ(call(c, LIMITS_PATH, "GetFiberCable", Args().s("OS1 Singlemode"),
                       "GetFiberCableResponse"),
                  OK);
        EXPECT_NE(call(c, LIMITS_PATH, "GetFiberCable", Args().s("*mine"), "GetFiberCableResponse"),
                  OK);
        EXPECT_EQ(askStorage(c, "GetStorageStatus", Args()).code, OK);
    }
    EXPECT_EQ(daemon.stop(15, kGuard), 0) << daemon.log();
}
