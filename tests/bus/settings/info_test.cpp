// Device and QEL information and copper set references over the bus, with
// the databases they leave on the card.
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "SettingsCmdShared.h"
#include "SettingsKit.h"
#include "board/Board.h"
#include "model/RegInfo.h"
#include "storageif/StorageRoot.h"

using namespace SettingsKit;

namespace {

Tarsel::DevInfo dev(const std::string& id, const std::string& content) {
    Tarsel::DevInfo d;
    d.machineId = id;
    d.content = content;
    return d;
}

Tarsel::QelInfo qel(const std::string& id, time_t t, const std::string& content = "q") {
    Tarsel::QelInfo q;
    q.machineId = id;
    q.time = SysinfoUser::toSysinfoTime(t);
    q.content = content;
    return q;
}

template <class T, class List>
Bytes listOf(std::initializer_list<T> items) {
    List l;
    for (const T& t : items) l.push_back(t);
    return bytesOf(l);
}

// Runs SQL on a database file of the card; the first column of the last row.
std::string sql(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string out;
    char* err = nullptr;
    int rc = sqlite3_exec(
        db, text.c_str(),
        [](void* o, int n, char** v, char**) {
            if (n > 0) *static_cast<std::string*>(o) = v[0] ? v[0] : "";
            return 0;
        },
        &out, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << text;
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
}

class RegInfo : public Bus {
protected:
    Outcome storeDev(const Bytes& list) { return ask("StoreDevInfo", Args().ay(list), "StoreDevInfoResponse"); }
    Outcome storeQel(const Bytes& list) { return ask("StoreQelInfo", Args().ay(list), "StoreQelInfoResponse"); }
    Outcome getDev(const std::vector<std::string>& ids, const std::vector<std::string>& versions) {
        return ask("GetDevInfo", Args().as(ids).as(versions), "GetDevInfoResponse");
    }
    Outcome getQel(const std::vector<std::string>& ids, const std::vector<std::string>& versions) {
        return ask("GetQelInfo", Args().as(ids).as(versions), "GetQelInfoResponse");
    }
    Outcome remove(const std::string& id) {
        return ask("RemoveRegInfo", Args().s(id), "RemoveRegInfoResponse");
    }
    Tarsel::DevInfoList devs(const Outcome& o) {
        Tarsel::DevInfoList l;
        EXPECT_TRUE(decode(o.bytes(), l));
        return l;
    }
    Tarsel::QelInfoList qels(const Outcome& o) {
        Tarsel::QelInfoList l;
        EXPECT_TRUE(decode(o.bytes(), l));
        return l;
    }
    std::string rows() { return sql(regInfo(), "SELECT COUNT(1) FROM RegInfo"); }
};

TEST_F(RegInfo, DeviceRecordsAreStampedAndFetchedByVersion) {
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("007", "a")})).code(), OK);
    Tarsel::DevInfoList all = devs(getDev({}, {}));
    ASSERT_EQ(all.size(), 1u);
    const Tarsel::DevInfo first = all[0];
    EXPECT_TRUE(first.firstStored);
    EXPECT_EQ(first.firstStoredTime, first.updateTime);
    EXPECT_NE(SysinfoUser::fromSysinfoTime(first.updateTime.c_str(), 0), 0);

    // The same content again writes nothing.
    ::sleep(1);
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("007", "a")})).code(), OK);
    EXPECT_EQ(devs(getDev({}, {}))[0], first);

    // Versions: the stored update time is not newer than itself.
    EXPECT_EQ(devs(getDev({"007"}, {""})).size(), 1u);
    EXPECT_EQ(devs(getDev({"007"}, {first.updateTime})).size(), 0u);
    EXPECT_EQ(devs(getDev({"nobody"}, {""})).size(), 0u);
    Outcome o = getDev({"007", "x"}, {""});
    EXPECT_EQ(o.code(), BAD_ARGS);
    EXPECT_EQ(devs(o).size(), 0u);
    // No more ids than one answer holds records.
    EXPECT_EQ(getDev(std::vector<std::string>(101, "007"), std::vector<std::string>(101, "")).code(),
              BAD_ARGS);
    EXPECT_EQ(devs(getDev(std::vector<std::string>(100, "007"), std::vector<std::string>(100, ""))).size(),
              100u);

    // New content: stored, first-stored fields kept.
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("007", "b")})).code(), OK);
    Tarsel::DevInfo now = devs(getDev({"007"}, {first.updateTime}))[0];
    EXPECT_EQ(now.content, "b");
    EXPECT_EQ(now.firstStoredTime, first.firstStoredTime);

    // An id that reads as a number is that number: "7" is the same machine.
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("7", "c")})).code(), OK);
    EXPECT_EQ(rows(), "1");
    EXPECT_EQ(devs(getDev({"007"}, {""}))[0].content, "c");
    EXPECT_EQ(remove("007").code(), OK);
    EXPECT_EQ(remove("007").code(), OK);
    EXPECT_EQ(rows(), "0");
}

// Ids are taken as numbers where they read as one: those that would lose
// digits so (past 64 bits, or with a fraction) are refused, so that no two
// machines share a row; with a letter they are text, kept whole.
TEST_F(RegInfo, AnIdThatWouldLoseDigitsAsANumberIsRefused) {
    // So is one no client could send back to fetch or remove its record.
    for (const char* id : {"12345678901234567890", "12345678901234567891", "1.5", "m\xff"}) {
        EXPECT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev(id, "a")})).code(), BAD_ARGS)
                << id;
        EXPECT_EQ(storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel(id, 1700000000)})).code(),
                  BAD_ARGS)
                << id;
    }
    EXPECT_EQ(rows(), "0");
    for (const char* id : {"12345678901234567890A", "12345678901234567891A"})
        ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev(id, id)})).code(), OK);
    EXPECT_EQ(rows(), "2");
    EXPECT_EQ(devs(getDev({"12345678901234567890A"}, {""}))[0].content, "12345678901234567890A");
}

// A unit whose clock was reset stamps its records at 1970: a client holding
// no version ("") still gets them.
TEST_F(RegInfo, ARecordStampedAtTheEpochIsFetchedWithNoVersion) {
    ASSERT_EQ(storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel("A", 0)})).code(), OK);
    EXPECT_EQ(qels(getQel({"A"}, {""})).size(), 1u);
    EXPECT_EQ(qels(getQel({"A"}, {SysinfoUser::toSysinfoTime(0)})).size(), 0u);
}

TEST_F(RegInfo, QelRecordsReplaceOnlyOlderOnesAndAreAnnounced) {
    const time_t t = 1700000000;
    Outcome o = storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel("A", t)}));
    ASSERT_EQ(o.code(), OK);
    EXPECT_GT(o.at("ModifiedQelInfoCache"), o.responseAt());
    for (time_t same : {t, t - 5}) {
        o = storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel("A", same, "old")}));
        EXPECT_EQ(o.code(), OK);
        EXPECT_EQ(o.at("ModifiedQelInfoCache"), -1);
    }
    o = storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel("A", t + 1, "new")}));
    EXPECT_GE(o.at("ModifiedQelInfoCache"), 0);
    EXPECT_EQ(qels(getQel({"A"}, {SysinfoUser::toSysinfoTime(t)}))[0].content, "new");
    EXPECT_EQ(qels(getQel({"A"}, {SysinfoUser::toSysinfoTime(t + 1)})).size(), 0u);

    // A device record next to the QEL half leaves it alone.
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("A", "d")})).code(), OK);
    EXPECT_EQ(qels(getQel({}, {})).size(), 1u);
    EXPECT_EQ(devs(getDev({}, {})).size(), 1u);
    EXPECT_EQ(sql(regInfo(), "SELECT qelTimestamp FROM RegInfo"), std::to_string(t + 1));
}

// A row's times are kept whole when a store rewrites it (past 2038 too),
// so the machine pushed out of a full table stays the one inserted first.
TEST_F(RegInfo, AStoreKeepsTheRowsTimesWhole) {
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("late", "a")})).code(), OK);
    sql(regInfo(), "UPDATE RegInfo SET accessTimestamp = 2300000000, qelTimestamp = 2300000001;");
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("late", "b")})).code(), OK);
    EXPECT_EQ(sql(regInfo(), "SELECT accessTimestamp || ' ' || qelTimestamp FROM RegInfo"),
              "2300000000 2300000001");
}

TEST_F(RegInfo, AFullTableDropsTheMachineInsertedFirst) {
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("m0", "x")})).code(), OK);
    std::string text = "BEGIN;";
    for (int i = 1; i < 100; ++i)
        text += "INSERT INTO RegInfo (machineId, accessTimestamp, qelTimestamp, devTimestamp, qelCRC, "
                "qelObject, devCRC, devObject) VALUES ('m" + std::to_string(i) + "', " +
                std::to_string(2000 + i) + ", 5, 0, 0, x'00', 0, x'');";
    text += "UPDATE RegInfo SET accessTimestamp = 2050 WHERE machineId = 'm0'; COMMIT;";
    sql(regInfo(), text);
    ASSERT_EQ(rows(), "100");
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("new", "x")})).code(), OK);
    EXPECT_EQ(rows(), "100");
    EXPECT_EQ(sql(regInfo(), "SELECT COUNT(1) FROM RegInfo WHERE machineId = 'm1'"), "0");
    EXPECT_EQ(sql(regInfo(), "SELECT COUNT(1) FROM RegInfo WHERE machineId = 'new'"), "1");
    // Replacing a stored machine's record removes nobody.
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("m0", "y")})).code(), OK);
    EXPECT_EQ(rows(), "100");
    EXPECT_EQ(sql(regInfo(), "SELECT COUNT(1) FROM RegInfo WHERE machineId = 'm2'"), "1");
}

TEST_F(RegInfo, OversizeAndUnreadableHalvesNeverBlockAMachine) {
    // Refused on store; the records before it stay.
    Tarsel::DevInfo big = dev("big", std::string(20000, 'x'));
    Outcome o = storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("ok", "a"), big}));
    EXPECT_EQ(o.code(), BAD_ARGS);
    EXPECT_EQ(rows(), "1");
    Tarsel::QelInfo bigQel = qel("big", 1700000000, std::string(20000, 'q'));
    o = storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({bigQel}));
    EXPECT_EQ(o.code(), BAD_ARGS);
    EXPECT_EQ(o.at("ModifiedQelInfoCache"), -1);

    // Rows as an older service left them: an oversize half, a half that
    // does not read (its CRC right). Both are taken as absent and replaced.
    const std::string junk = "0102030405";
    const int junkCrc = int(crc32(0, reinterpret_cast<const Bytef*>("\x01\x02\x03\x04\x05"), 5));
    sql(regInfo(), "INSERT INTO RegInfo (machineId, accessTimestamp, qelTimestamp, devTimestamp, "
                   "qelCRC, qelObject, devCRC, devObject) VALUES ('huge', 1, 0, 1, 0, x'', 0, "
                   "zeroblob(20000)), ('bad', 1, 0, 1, 0, x'', " + std::to_string(junkCrc) +
                   ", x'" + junk + "'), ('gone', 1, 0, 1, 0, x'', 0, zeroblob(20000));");
    EXPECT_EQ(devs(getDev({}, {})).size(), 1u);
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("huge", "h"), dev("bad", "b")}))
                  .code(),
              OK);
    EXPECT_EQ(devs(getDev({"huge", "bad"}, {"", ""})).size(), 2u);
    EXPECT_EQ(remove("gone").code(), OK);
    EXPECT_EQ(sql(regInfo(), "SELECT COUNT(1) FROM RegInfo WHERE machineId = 'gone'"), "0");

    // Halves that read but whose CRC is wrong: left out by the fetches, so
    // the same record stored again replaces them.
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("crc", "c")})).code(), OK);
    ASSERT_EQ(storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel("crc", 1700000000)})).code(), OK);
    sql(regInfo(), "UPDATE RegInfo SET devCRC = devCRC + 1, qelCRC = qelCRC + 1 WHERE machineId = 'crc';");
    EXPECT_EQ(devs(getDev({"crc"}, {""})).size(), 0u);
    ASSERT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("crc", "c")})).code(), OK);
    ASSERT_EQ(storeQel(listOf<Tarsel::QelInfo, Tarsel::QelInfoList>({qel("crc", 1700000000)})).code(), OK);
    EXPECT_EQ(devs(getDev({"crc"}, {""})).size(), 1u);
    EXPECT_EQ(qels(getQel({"crc"}, {""})).size(), 1u);
}

TEST_F(RegInfo, ADamagedDatabaseIsSetAsideByAStoreOnly) {
    EXPECT_EQ(remove("x").code(), DAMAGED_DB);  // no database: removal makes none
    EXPECT_FALSE(exists(regInfo()));
    mkdirs(root.userdata() + "settings");
    writeBytes(regInfo(), std::string(4096, 'z'));
    EXPECT_EQ(getDev({}, {}).code(), INVALID);
    EXPECT_EQ(remove("x").code(), INVALID);
    EXPECT_TRUE(exists(regInfo()));
    EXPECT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("a", "a")})).code(), DAMAGED_DB);
    EXPECT_TRUE(exists(root.userdata() + "settings/.reginfo.sql.bad"));
    EXPECT_EQ(storeDev(listOf<Tarsel::DevInfo, Tarsel::DevInfoList>({dev("a", "a")})).code(), OK);
    EXPECT_EQ(rows(), "1");
}

class SetRef : public Bus {
protected:
    Outcome store(int64_t ts, uint32_t media, uint32_t main, uint32_t remote, const Bytes& data,
                  uint32_t orig) {
        return ask("StoreCopperSetRef", Args().x(ts).u(media).u(main).u(remote).ay(data).u(orig),
                   "StoreCopperSetRefResponse");
    }
    Outcome get(uint32_t media, uint32_t main, uint32_t remote) {
        return ask("GetCopperSetRef", Args().u(media).u(main).u(remote), "GetCopperSetRefResponse");
    }
    std::string rows() { return sql(setRef(), "SELECT COUNT(1) FROM SetRef"); }
};

TEST_F(SetRef, PairsInEitherOrderAndEightKept) {
    Outcome o = get(1, 10, 20);
    EXPECT_EQ(o.code(), NOT_FOUND);
    EXPECT_TRUE(o.bytes().empty());
    EXPECT_EQ(o.response.u(3), 0u);
    EXPECT_EQ(o.response.signature, "uuayu");

    ASSERT_EQ(store(100, 1, 10, 20, {1, 2, 3}, 30).code(), OK);
    o = get(1, 20, 10);
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(o.bytes(), Bytes({1, 2, 3}));
    EXPECT_EQ(o.response.u(3), 30u);
    ASSERT_EQ(store(101, 1, 20, 10, {4}, 40).code(), OK);
    EXPECT_EQ(rows(), "1");
    EXPECT_EQ(sql(setRef(), "SELECT mainID FROM SetRef"), "20");
    ASSERT_EQ(store(102, 2, 10, 20, {5}, 50).code(), OK);
    EXPECT_EQ(rows(), "2");

    // Six more pairs, timestamps out of order; then a ninth pair.
    const int64_t stamps[] = {900, 300, 700, 200, 800, 600};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(store(stamps[i], 1, 100 + i, 1, {9}, 1).code(), OK);
    ASSERT_EQ(rows(), "8");
    ASSERT_EQ(store(1000, 1, 10, 20, {6}, 60).code(), OK);  // a replacement removes nothing
    ASSERT_EQ(rows(), "8");
    ASSERT_EQ(store(500, 1, 55, 66, {7}, 70).code(), OK);
    EXPECT_EQ(rows(), "8");
    EXPECT_EQ(get(2, 10, 20).code(), NOT_FOUND);  // timestamp 102, the smallest
    EXPECT_EQ(get(1, 103, 1).code(), OK);          // 200

    // What could never be fetched is not stored.
    EXPECT_EQ(store(1, 3, 1, 2, {1}, 1).code(), BAD_ARGS);
    EXPECT_EQ(store(1, 0, 1, 2, {1}, 1).code(), BAD_ARGS);
    EXPECT_EQ(store(1, 1, 1, 2, Bytes(102401, 1), 1).code(), BAD_ARGS);
    EXPECT_EQ(get(3, 1, 2).code(), BAD_ARGS);
    EXPECT_EQ(rows(), "8");
    ASSERT_EQ(store(1, 1, 1, 2, Bytes(102400, 1), 1).code(), OK);
    EXPECT_EQ(get(1, 2, 1).bytes().size(), 102400u);
    EXPECT_EQ(client->accept(PATH, "StoreCopperSetRef",
                             Args().u(nextID()).u(1).u(1).u(1).u(2).ay({1}).u(1)),
              1);
}

TEST_F(SetRef, ASetAsideDatabaseComesBackOnceItIsRemoved) {
    ASSERT_EQ(store(1, 1, 1, 2, {1}, 1).code(), OK);
    writeBytes(setRef(), std::string(4096, 'z'));
    EXPECT_EQ(get(1, 1, 2).code(), DAMAGED_DB);
    EXPECT_TRUE(exists(root.at("home/storage/.copper_setref.sql.bad")));
    EXPECT_FALSE(exists(setRef()));
    // Not made again while the damaged copy is set aside.
    EXPECT_EQ(store(1, 1, 1, 2, {1}, 1).code(), DAMAGED_DB);
    EXPECT_FALSE(exists(setRef()));

    // Removing the database (as the clean-up does) removes its marker too.
    PSS::setStorageRoot(root.path());
    EXPECT_EQ(PSS::SettingsCmdShared::removeSetRefDB(), 0);
    PSS::setStorageRoot("");
    EXPECT_FALSE(exists(root.at("home/storage/.copper_setref.sql.bad")));
    EXPECT_EQ(store(1, 1, 1, 2, {1}, 1).code(), OK);
    EXPECT_EQ(get(1, 2, 1).code(), OK);
}

}  // namespace
