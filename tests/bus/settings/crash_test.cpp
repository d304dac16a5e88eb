// The daemon killed (SIGKILL, at a crash point) in the middle of a settings
// store, then started again: every settings or reference file is the old one
// or the new one, whole; a database keeps the rows of before the store; no
// temporary file is left.
#include <dirent.h>
#include <sqlite3.h>

#include <functional>

#include "../storage/StorageKit.h"
#include "SettingsKit.h"
#include "model/FiberRef.h"
#include "model/RegInfo.h"
#include "pfile/PFile.h"

using namespace SettingsKit;

namespace {

const unsigned short SHARED = PSS::SharedSettingsDB::SECTION_TYPE;
const unsigned short DROVEL = PSS::DrovelSettingsFile::SECTION_TYPE;

struct Case {
    // Handed to the daemon as the value of --crash-at.
    const char* point;
    bool newContent;  // whether the kill comes after the new content is in place
};

// GoogleTest prints a parameter with this when a case fails. It has to be in the namespace of Case
// to be found.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.point; }

// Drives three daemons in turn over one root, so that the last one starts on exactly what the
// killed one left. Derived fixtures are empty and exist to give each test its own list of crash
// points.
class SettingsCrash : public ::testing::TestWithParam<Case> {
protected:
    // A daemon that takes the setup requests, then one killed at the point
    // by the request, then one that must start cleanly and takes the
    // requests of after.
    void run(const std::function<void()>& setup, const std::string& member, const Args& tail,
             const std::function<void()>& after = {}) {
        {
            Daemon d(sharedBus().address(), root);
            ASSERT_TRUE(d.waitReady()) << d.log();
            BusClient c(sharedBus().address());
            // Points at a client local to this block, so it is good for setup() alone; the last
            // block sets it again for after().
            client = &c;
            setup();
            // A clean exit here means that the old content was stored by a daemon that ended in
            // order, and that the next one starts from a known state.
            ASSERT_EQ(d.stop(15), 0) << d.log();
        }
        {
            // Setup has to be done by another daemon: this one would die as soon as a setup
            // request reached the same point.
            Daemon d(sharedBus().address(), root, {"--crash-at", GetParam().point});
            ASSERT_TRUE(d.waitReady()) << d.log();
            BusClient c(sharedBus().address());
            // Waits for the acceptance but not for a response, since the daemon is expected to die
            // while it works on the request.
            ASSERT_EQ(c.accept(PATH, member, Args().u(nextID()).then(tail)), 0);
            // 128 plus the signal number, 137 for SIGKILL. Any other exit, a clean one included,
            // means that the kill did not happen and the checks that follow would prove nothing.
            ASSERT_EQ(d.waitExit(), 128 + 9) << "crash point not reached\n" << d.log();
        }
        // Lives outside the block below, so its client is gone before it is stopped.
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        {
            // What the storage manager's inspection makes of the files left.
            StorageKit::seedSystemFiles(root, true);
            BusClient c(sharedBus().address());
            EXPECT_EQ(StorageKit::inspect(c), StorageKit::OK);
            client = &c;
            // Left out by tests that look at the files themselves once run() has returned.
            if (after) after();
        }
        ASSERT_EQ(d.stop(15), 0) << d.log();
        // Looked at after the last daemon has exited, so what counts is what remains after a full
        // start and stop, not what the kill left at first.
        for (const std::string& dir : {root.userdata() + "settings", root.shared() + "settings",
                                       root.shared(), root.at("home/storage")})
            EXPECT_EQ(temporaries(dir), 0) << dir;
    }
    // Counts names that contain ".tmp" anywhere, not just at the end. A folder that can't be
    // opened counts as 0, so a case need not create each folder in the list.
    static int temporaries(const std::string& dir) {
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (struct dirent* e = readdir(d)) n += std::string(e->d_name).find(".tmp") != std::string::npos;
            closedir(d);
        }
        return n;
    }
    // Requests of the setup go through this client.
    void send(const std::string& member, const Args& tail, const std::string& response) {
        uint32_t id = nextID();
        ASSERT_EQ(client->accept(PATH, member, Args().u(id).then(tail)), 0);
        Message m;
        ASSERT_TRUE(client->waitSignal(id, m, response));
        // Without this check a refused setup would leave no old content, and the test would fail
        // later at a place that doesn't show why.
        ASSERT_EQ(m.u(1), OK) << member;
    }
    // The same for a request whose answer is looked at.
    Message call(const std::string& member, const Args& tail, const std::string& response) {
        uint32_t id = nextID();
        Message m;
        EXPECT_EQ(client->accept(PATH, member, Args().u(id).then(tail)), 0) << member;
        EXPECT_TRUE(client->waitSignal(id, m, response)) << member;
        return m;
    }

    ScratchRoot root;
    BusClient* client = nullptr;
};

// A file that is torn or missing gives "unreadable", which equals none of the expected texts, so a
// single comparison covers both wholeness and content.
std::string file(const std::string& path, unsigned short type, unsigned short& version) {
    Json::Value v;
    if (!readSettings(path, type, v, version)) return "unreadable";
    return Tarsel::toJsonText(v);
}

class SharedCrash : public SettingsCrash {};

TEST_P(SharedCrash, TheWorkingCopyIsOldOrNew) {
    const std::string working = root.shared() + "settings/shared_settings";
    // The reference has "a" as 1 and an entry for locale 3. Initialising with 3 turns this into
    // the old working copy, {"a":1,"locale":3}.
    writeSettings(root.shared() + "settings/ref/shared_settings.ref", SHARED,
                  "{\"common\":{\"a\":1},\"locales\":{\"3\":{}}}", 2);
    run([&]() { send("InitSharedSettings", Args().u(3), "SharedSettingsStatusResponse"); },
        "StoreSettings", Args().ay(sharedBlob("{\"a\":2}")));
    unsigned short v = 0;
    // The stored blob is just {"a":2}, yet "locale" is expected in both outcomes: the store keeps
    // the locale chosen at initialisation.
    EXPECT_EQ(file(working, SHARED, v),
              GetParam().newContent ? "{\"a\":2,\"locale\":3}" : "{\"a\":1,\"locale\":3}");
}

// The two points lie on either side of the moment the new file takes the old one's place, so one
// expects 1 for "a" and the other 2.
INSTANTIATE_TEST_SUITE_P(Points, SharedCrash,
                         ::testing::Values(Case{"settings-file-staged", false},
                                           Case{"shared-settings-written", true}));

class ProductCrash : public SettingsCrash {};

TEST_P(ProductCrash, TheWorkingCopyIsOldOrNew) {
    const std::string working = root.userdata() + "settings/drovel_settings";
    // Only the reference is written here. The working copy that is read at the end comes from the
    // daemons, so the old content equals the reference, {"a":1}.
    writeSettings(root.system() + "data/settings/ref/drovel_settings.ref", DROVEL, "{\"a\":1}", 1);
    run([&]() { send("GetSettings", Args().u(2), "GetSettingsResponse"); }, "StoreSettings",
        Args().ay(drovelBlob("{\"a\":2}")));
    unsigned short v = 0;
    EXPECT_EQ(file(working, DROVEL, v), GetParam().newContent ? "{\"a\":2}" : "{\"a\":1}");
}

INSTANTIATE_TEST_SUITE_P(Points, ProductCrash,
                         ::testing::Values(Case{"settings-file-staged", false},
                                           Case{"product-settings-written", true}));

class FileCrash : public SettingsCrash {};

// A fiber reference and the main-frame QEL file, killed before the new
// content takes the old one's place.
TEST_P(FileCrash, TheOldFileStaysWhole) {
    // The crash point also chooses which of the two files the test stores and reads back.
    const bool fiber = std::string(GetParam().point) == "fiber-ref-written";
    Tarsel::FiberPowerMap pm, pm2;
    pm.entries.push_back({1310, 1});
    pm2.entries.push_back({1550, 2});
    Tarsel::QelInfo q, q2;
    q.machineId = "old";
    q2.machineId = "new";
    // Kept for two uses: it is the payload of the setup request and, for the fiber reference, what
    // the file must still hold.
    const Bytes oldBytes = fiber ? bytesOf(pm) : bytesOf(q);
    run([&]() {
        if (fiber)
            send("StorePowerMeterRef", Args().ay(oldBytes), "StorePowerMeterRefResp");
        else
            send("StoreMainFrameQelInfo", Args().ay(oldBytes), "StoreMainFrameQelInfoResponse");
    },
        fiber ? "StorePowerMeterRef" : "StoreMainFrameQelInfo",
        Args().ay(fiber ? bytesOf(pm2) : bytesOf(q2)));
    PFile::FileReader r;
    PFile::Section s;
    // Opened directly and not through the daemon, so the section itself has to be readable.
    ASSERT_EQ(r.open(fiber ? root.userdata() + "settings/power_meter_ref" : root.shared() + "qelinfo"), 0);
    ASSERT_EQ(r.read(s, true), 0);
    Bytes payload(s.getData(), s.getData() + s.getSize());
    // The fiber section holds the request's blob byte for byte. The QEL section holds text
    // instead, so it is parsed and compared by machine id.
    if (fiber) {
        EXPECT_EQ(payload, oldBytes);
    } else {
        Tarsel::QelInfo back;
        ASSERT_TRUE(back.fromText(reinterpret_cast<const char*>(payload.data()), payload.size()));
        EXPECT_EQ(back.machineId, "old");
    }
}

// Both points come before the replacement; the flag is false for each and this test doesn't read
// it.
INSTANTIATE_TEST_SUITE_P(Points, FileCrash,
                         ::testing::Values(Case{"fiber-ref-written", false},
                                           Case{"qel-file-staged", false}));

class TableCrash : public SettingsCrash {};

// Gives the first column of the first row as text, or "?" when the database can't be opened or the
// query fails, which matches no expected number. Opening read-only keeps a missing database from
// being created by the check.
std::string count(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "?";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Killed between the removal of the oldest set reference and the new one's
// insert: the removal is undone with it.
TEST_P(TableCrash, TheEvictionIsUndoneWithTheStore) {
    const std::string db = root.at("home/storage/copper_setref.sql");
    run([&]() {
        // Fills the table with eight rows stamped 100 to 107, each with its own second key number,
        // so that the ninth store has to evict the one stamped 100.
        for (uint32_t i = 0; i < 8; ++i)
            send("StoreCopperSetRef", Args().x(100 + i).u(1).u(i).u(99).ay({1}).u(1),
                 "StoreCopperSetRefResponse");
    },
        "StoreCopperSetRef", Args().x(500).u(1).u(50).u(51).ay({2}).u(1));
    EXPECT_EQ(count(db, "SELECT COUNT(1) FROM SetRef"), "8");
    // The count alone would not do: a finished store also leaves 8 rows, but then the lowest
    // timestamp is 101. An eviction kept without its insert would leave 7.
    EXPECT_EQ(count(db, "SELECT MIN(timestamp) FROM SetRef"), "100");
}

INSTANTIATE_TEST_SUITE_P(Points, TableCrash,
                         ::testing::Values(Case{"setref-row-evicted", false}));

class RegInfoCrash : public SettingsCrash {};

// The same for the machine inserted first when a 101st comes.
TEST_P(RegInfoCrash, TheEvictionIsUndoneWithTheStore) {
    const std::string db = root.userdata() + "settings/reginfo.sql";
    // Builds the blob of a device list with a single machine in it.
    auto list = [](const std::string& id) {
        Tarsel::DevInfo d;
        d.machineId = id;
        Tarsel::DevInfoList l;
        l.push_back(d);
        return bytesOf(l);
    };
    run([&]() {
        // Goes through the daemon so that it makes the database and its table; the rows below are
        // then inserted straight into them.
        send("StoreDevInfo", Args().ay(list("m0")), "StoreDevInfoResponse");
        std::string text = "BEGIN;";
        // Adds m1 to m99, which with m0 makes 100 machines, so the next new one forces an
        // eviction. One transaction spares 99 separate commits and requests.
        for (int i = 1; i < 100; ++i)
            text += "INSERT INTO RegInfo (machineId, accessTimestamp, qelTimestamp, devTimestamp, "
                    "qelCRC, qelObject, devCRC, devObject) VALUES ('m" + std::to_string(i) +
                    "', " + std::to_string(i) + ", 5, 0, 0, x'00', 0, x'');";
        text += "COMMIT;";
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    },
        "StoreDevInfo", Args().ay(list("new")));
    // An eviction kept without its insert would leave 99 rows. With 100 rows and no "new" among
    // them, the eviction was undone.
    EXPECT_EQ(count(db, "SELECT COUNT(1) FROM RegInfo"), "100");
    EXPECT_EQ(count(db, "SELECT COUNT(1) FROM RegInfo WHERE machineId = 'm1'"), "1");
    EXPECT_EQ(count(db, "SELECT COUNT(1) FROM RegInfo WHERE machineId = 'new'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Points, RegInfoCrash,
                         ::testing::Values(Case{"reginfo-row-evicted", false}));

class CreateCrash : public SettingsCrash {};

// Killed while a settings database is first made, its tables in but not
// committed: what is left does not stand in the way, the next store makes the
// database and what it stores can be fetched.
TEST_P(CreateCrash, TheNextStoreMakesTheDatabase) {
    const bool setRef = std::string(GetParam().point) == "setref-db-built";
    Tarsel::DevInfo dev;
    dev.machineId = "m";
    Tarsel::DevInfoList devs;
    devs.push_back(dev);
    const std::string store = setRef ? "StoreCopperSetRef" : "StoreDevInfo";
    // The same arguments serve the store that is killed and its repetition, so the second store
    // also shows that the first one left nothing that conflicts with it.
    const Args tail = setRef ? Args().x(100).u(1).u(10).u(20).ay({7}).u(3) : Args().ay(bytesOf(devs));
    // The setup is empty on purpose: the killed store has to be the first request that needs the
    // database, or the point where it is built would not be reached.
    run([] {}, store, tail, [&]() {
        send(store, tail, store + "Response");
        // The set reference is fetched by the three numbers that follow the timestamp in the
        // store: 1, 10 and 20. The two empty lists of GetDevInfo name no machine, and the one
        // stored is expected back.
        Message m = setRef ? call("GetCopperSetRef", Args().u(1).u(10).u(20), "GetCopperSetRefResponse")
                           : call("GetDevInfo", Args().as({}).as({}), "GetDevInfoResponse");
        ASSERT_EQ(m.u(1), OK);
        if (setRef) {
            EXPECT_EQ(m.bytes(2), Bytes({7}));
        } else {
            Tarsel::DevInfoList back;
            ASSERT_TRUE(decode(m.bytes(2), back));
            // Ends the test on an empty list, before the first element is read.
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0].machineId, "m");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Points, CreateCrash,
                         ::testing::Values(Case{"setref-db-built", false},
                                           Case{"reginfo-db-built", false}));

}  // namespace
