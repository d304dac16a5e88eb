// Fiber cable and limit databases on real files: seeded custom databases,
// adding, replacing, listing, counting, removing, the recently used entries,
// the object size bound and damaged objects.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "LimitDB.h"
#include "limits_helpers.h"
#include "storageif/StorageCodes.h"

using namespace LimitsTest;
using namespace PSS;
using Tarsel::FiberLimit;

namespace {

const FiberLimit::Type OTDR = FiberLimit::TYPE_OTDR;
const FiberLimit::Type LOSS = FiberLimit::TYPE_LOSS_LENGTH;

class FiberDB : public ::testing::Test {
protected:
    std::string stdLimits() {
        std::string p = dir.path("limits.sql");
        if (queryInt(p, "SELECT 1") != 1) {
            EXPECT_EQ(SQLITE_OK, LimitDB::createLimitDB(p.c_str(), false, 1, 2, 3));
            Conn c(p);
            EXPECT_EQ(DAL_SUCCESS, LimitDB::addOTDRLimitGroup(c.db, "/Std", 1, -1));
            EXPECT_EQ(DAL_SUCCESS, LimitDB::addLossLengthLimitGroup(c.db, "/Std", 1, -1));
        }
        return p;
    }
    std::string customLimits() {
        std::string p = dir.path("custom_fiber_limits.sql");
        EXPECT_EQ(SQLITE_OK, LimitDB::createLimitDB(p.c_str(), true, 0, 0, 0));
        return p;
    }
    void store(const std::string& db, const char* group, FiberLimit l) {
        l.setDefinition(bytes(40));
        ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberLimit(db.c_str(), group, &l, true));
    }
    std::vector<std::string> history(const std::string& custom, FiberLimit::Type type, int mode,
                                     int expect = DAL_SUCCESS) {
        Tarsel::FiberLimitList l;
        EXPECT_EQ(expect, LimitDB::getFiberLimitsHistory(stdLimits().c_str(), custom.c_str(), type,
                                                         static_cast<Tarsel::FiberMode>(mode), 0, 0, l));
        return names(l);
    }
    std::vector<std::string> listed(const std::string& db, const char* group, int mode,
                                    FiberLimit::Type type = OTDR, int expect = DAL_SUCCESS) {
        Tarsel::FiberLimitList l;
        EXPECT_EQ(expect, LimitDB::getFiberLimits(db.c_str(), group, type,
                                                  static_cast<Tarsel::FiberMode>(mode), l));
        return names(l);
    }
    ScratchDir dir;
};

TEST_F(FiberDB, ANewCustomDatabaseListsTheSeededLimits) {
    std::string s = stdLimits();
    struct Seed {
        const char* name;
        unsigned modes;
    } std1[] = {{"General Fiber", 3}, {"General Fiber RL -35dB", 3}, {"ISO/IEC 14763-3", 3},
                {"40GBASE-SR4", 2}, {"Document only", 3}};  // no "ANSI/TIA-568-C": left out
    for (const Seed& sd : std1) store(s, "/Std", limit(sd.name, OTDR, sd.modes));
    store(s, "/Std", limit("10GBASE-SR", LOSS, 2));
    std::string c = customLimits();

    EXPECT_EQ((std::vector<std::string>{"General Fiber", "General Fiber RL -35dB", "ISO/IEC 14763-3",
                                        "Document only"}),
              history(c, OTDR, 1));
    EXPECT_EQ((std::vector<std::string>{"General Fiber", "General Fiber RL -35dB", "ISO/IEC 14763-3",
                                        "40GBASE-SR4", "Document only"}),
              history(c, OTDR, 2));
    EXPECT_EQ((std::vector<std::string>{"10GBASE-SR"}), history(c, LOSS, 3));

    // A custom entry is read from the custom database, and newest comes first.
    store(c, "/Custom", limit("*Mine", OTDR, 1));
    ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberLimitToHistory(c.c_str(), OTDR, Tarsel::FIBER_MODE_SINGLEMODE, "*Mine"));
    EXPECT_EQ("*Mine", history(c, OTDR, 1).front());

    // The root listing starts with the two entries of its own.
    Tarsel::FolderMetadataList groups;
    ASSERT_EQ(DAL_SUCCESS, LimitDB::getFiberLimitGroups(c.c_str(), "/", OTDR, Tarsel::FIBER_MODE_BOTH, -1, groups));
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Custom", "Custom"}), names(groups));
    Tarsel::FolderMetadataList sub;
    ASSERT_EQ(DAL_SUCCESS, LimitDB::getFiberLimitGroups(c.c_str(), "/Custom", OTDR, Tarsel::FIBER_MODE_BOTH, -1, sub));
    EXPECT_EQ(0u, sub.getCount());
}

TEST_F(FiberDB, CablesAreAddedReplacedMovedListedAndCounted) {
    std::string p = dir.path("cables.sql");
    ASSERT_EQ(SQLITE_OK, LimitDB::createCableDB(p.c_str(), false, 0, 0, 0));
    {
        Conn c(p);
        ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberCableGroup(c.db, "/G1", 1, -1));
        ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberCableGroup(c.db, "/G2", 2, -1));
    }
    auto add = [&](const char* group, const char* name, Tarsel::FiberMode mode) {
        Tarsel::Fiber f(name, mode);
        return LimitDB::addFiberCable(p.c_str(), group, &f, true);
    };
    ASSERT_EQ(DAL_SUCCESS, add("/G1", "a", Tarsel::FIBER_MODE_SINGLEMODE));
    ASSERT_EQ(DAL_SUCCESS, add("/G1", "b", Tarsel::FIBER_MODE_MULTIMODE));
    ASSERT_EQ(DAL_SUCCESS, add("/G1", "c", Tarsel::FIBER_MODE_BOTH));
    EXPECT_EQ(3, queryInt(p, "SELECT orderIndex FROM FiberObjects WHERE name = 'c'"));

    auto cables = [&](const char* group, int mode) {
        Tarsel::FiberList l;
        EXPECT_EQ(DAL_SUCCESS, LimitDB::getFiberCables(p.c_str(), group, static_cast<Tarsel::FiberMode>(mode), l));
        return names(l);
    };
    struct Case {
        int mode;
        std::vector<std::string> names;
    } cases[] = {{1, {"a", "c"}}, {2, {"b", "c"}}, {3, {"a", "b", "c"}}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.names, cables("/G1", c.mode)) << c.mode;
        int n = -1;
        EXPECT_EQ(DAL_SUCCESS, LimitDB::getNumFiberCables(p.c_str(), "/G1", c.mode, n));
        EXPECT_EQ(static_cast<int>(c.names.size()), n);
    }

    // Same name in another group: moved under its old key.
    long long key = queryInt(p, "SELECT key FROM FiberObjects WHERE name = 'b'");
    ASSERT_EQ(DAL_SUCCESS, add("/G2", "b", Tarsel::FIBER_MODE_MULTIMODE));
    EXPECT_EQ(key, queryInt(p, "SELECT key FROM FiberObjects WHERE name = 'b'"));
    EXPECT_EQ((std::vector<std::string>{"b"}), cables("/G2", 3));
    // A replaced entry keeps orderIndex -1 and so sorts first.
    ASSERT_EQ(DAL_SUCCESS, add("/G1", "c", Tarsel::FIBER_MODE_BOTH));
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), cables("/G1", 3));

    Tarsel::Fiber read;
    ASSERT_EQ(DAL_SUCCESS, LimitDB::getFiberCable(p.c_str(), "a", read));
    EXPECT_EQ(Tarsel::FIBER_MODE_SINGLEMODE, read.getFiberMode());
    EXPECT_EQ(DAL_NOT_FOUND, LimitDB::getFiberCable(p.c_str(), "zz", read));

    // Refused: an unknown group, a name that no row may carry, an invalid mode.
    EXPECT_EQ(DAL_INVALID_ARGUMENT, add("/G3", "d", Tarsel::FIBER_MODE_SINGLEMODE));
    EXPECT_EQ(DAL_INVALID_ARGUMENT, add("/G1", "", Tarsel::FIBER_MODE_SINGLEMODE));
    EXPECT_EQ(DAL_INVALID_ARGUMENT, add("/G1", std::string(256, 'n').c_str(), Tarsel::FIBER_MODE_SINGLEMODE));
    EXPECT_EQ(3, queryInt(p, "SELECT COUNT(*) FROM FiberObjects"));
    Tarsel::FiberList l;
    EXPECT_EQ(DAL_INVALID_ARGUMENT, LimitDB::getFiberCables(p.c_str(), "/G1", Tarsel::FIBER_MODE_NONE, l));
    EXPECT_EQ(DAL_ERROR, LimitDB::getFiberCables(p.c_str(), nullptr, Tarsel::FIBER_MODE_BOTH, l));
}

TEST_F(FiberDB, RemovingTakesTheLastUsedEntryAlong) {
    std::string c = dir.path("custom_fiber_cables.sql");
    ASSERT_EQ(SQLITE_OK, LimitDB::createCableDB(c.c_str(), true, 0, 0, 0));
    Tarsel::Fiber f("*X", Tarsel::FIBER_MODE_SINGLEMODE);
    ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberCable(c.c_str(), "/Custom", &f, true));
    ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberCableToHistory(c.c_str(), Tarsel::FIBER_MODE_SINGLEMODE, "*X"));
    ASSERT_EQ(1, queryInt(c, "SELECT COUNT(*) FROM FiberHistoryTable WHERE name = '*X'"));
    EXPECT_EQ(DAL_SUCCESS, LimitDB::removeFiberCable(c.c_str(), "*X"));
    EXPECT_EQ(0, queryInt(c, "SELECT COUNT(*) FROM FiberHistoryTable WHERE name = '*X'"));
    EXPECT_EQ(DAL_NOT_FOUND, LimitDB::removeFiberCable(c.c_str(), "*X"));

    // A standard database has no history table: the removal fails as a whole.
    std::string s = stdLimits();
    store(s, "/Std", limit("L", OTDR, 3));
    EXPECT_NE(DAL_SUCCESS, LimitDB::removeFiberLimit(s.c_str(), OTDR, "L"));
    EXPECT_EQ((std::vector<std::string>{"L"}), listed(s, "/Std", 3));
}

class FiberHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
        ASSERT_EQ(SQLITE_OK, LimitDB::createCableDB(db, true, 0, 0, 0));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DELETE FROM FiberHistoryTable", nullptr, nullptr, nullptr));
    }
    void TearDown() override { sqlite3_close(db); }
    void use(const std::string& name, int mode, long long ts) {
        ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberCableToHistory(db, mode, name, ts));
    }
    long long value(const std::string& sql) { return queryInt(db, sql); }
    long long withBit(int bit) {
        return value("SELECT COUNT(*) FROM FiberHistoryTable WHERE mode & " + std::to_string(bit));
    }
    sqlite3* db = nullptr;
};

TEST_F(FiberHistory, AtMostEightEntriesPerModeBitWhateverTheOrderOfUse) {
    for (int i = 0; i < 20; ++i) use("s" + std::to_string(i), 1, 100 + i);
    EXPECT_EQ(8, withBit(1));
    EXPECT_EQ(-1, value("SELECT key FROM FiberHistoryTable WHERE name = 's11'"));
    EXPECT_NE(-1, value("SELECT key FROM FiberHistoryTable WHERE name = 's12'"));

    for (int i = 0; i < 8; ++i) use("m" + std::to_string(i), 2, 200 + i);
    // The singlemode entries used again in multimode: each adds a multimode entry.
    for (int i = 12; i < 20; ++i) use("s" + std::to_string(i), 2, -1);
    EXPECT_EQ(8, withBit(2));
    EXPECT_EQ(8, withBit(1));
    use("m-new", 2, -1);
    EXPECT_EQ(8, withBit(2));
    EXPECT_LE(value("SELECT COUNT(*) FROM FiberHistoryTable"), 16);
}

TEST_F(FiberHistory, AnEntryLosingOneModeKeepsItsTimeStamp) {
    use("both", 3, 100);
    for (int i = 0; i < 7; ++i) use("s" + std::to_string(i), 1, 200 + i);
    use("new", 1, 300);
    EXPECT_EQ(2, value("SELECT mode FROM FiberHistoryTable WHERE name = 'both'"));
    EXPECT_EQ(100, value("SELECT timeStamp FROM FiberHistoryTable WHERE name = 'both'"));
    EXPECT_EQ(8, withBit(1));
}

// Time stamps are in seconds: of uses within one, the last is still first.
TEST_F(FiberHistory, TheEntryUsedLastComesFirstAlsoWithinItsSecond) {
    const long long now = time(nullptr);
    use("a", 1, now);
    use("b", 1, now);
    use("a", 1, -1);  // again: the time of now
    std::vector<FiberHistoryRow> rows;
    ASSERT_EQ(SQLITE_OK, FiberHistoryTable(db, FIBER_HISTORY_TABLE).getRows(FIBER_OBJECT_CABLE, 1, rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("a", rows.front().name);
}

TEST_F(FiberHistory, TimeStampsAreSixtyFourBit) {
    const long long late = 1LL << 33;
    use("late", 1, late);
    use("early", 1, 5);
    EXPECT_EQ(late, value("SELECT timeStamp FROM FiberHistoryTable WHERE name = 'late'"));
    long long before = static_cast<long long>(time(nullptr));
    use("early", 2, late + 1);  // a use again: the time of now, the modes joined
    EXPECT_GE(value("SELECT timeStamp FROM FiberHistoryTable WHERE name = 'early'"), before);
    EXPECT_EQ(3, value("SELECT mode FROM FiberHistoryTable WHERE name = 'early'"));
}

TEST_F(FiberDB, ObjectsUpToTheRowMaximumAreStoredAndLargerOnesRefused) {
    std::string s = stdLimits();
    struct Case {
        const char* name;
        unsigned size;
        int dal;
    } cases[] = {{"at", FiberObjectRow::MAX_OBJ_SIZE, DAL_SUCCESS},
                 {"over", FiberObjectRow::MAX_OBJ_SIZE + 1, DAL_INVALID_ARGUMENT}};
    for (const Case& c : cases) {
        FiberLimit l = limit(c.name, OTDR, 3);
        sizeTo(l, c.size);
        EXPECT_EQ(c.dal, LimitDB::addFiberLimit(s.c_str(), "/Std", &l, true)) << c.name;
        FiberLimit back;
        int read = LimitDB::getFiberLimit(s.c_str(), OTDR, c.name, back);
        EXPECT_EQ(c.dal == DAL_SUCCESS ? DAL_SUCCESS : DAL_NOT_FOUND, read);
        if (read == DAL_SUCCESS) {
            EXPECT_TRUE(back == l);
        }
    }
    // A row written past the maximum by someone else is not handed out: it
    // is damage, as a wrong CRC is.
    ASSERT_EQ(SQLITE_OK, execSql(s, "UPDATE FiberObjects SET object = randomblob(10241) WHERE name = 'at'"));
    FiberLimit back;
    EXPECT_EQ(DAL_CORRUPT, LimitDB::getFiberLimit(s.c_str(), OTDR, "at", back));
    EXPECT_TRUE(listed(s, "/Std", 3, OTDR, DAL_CORRUPT).empty());
}

// Rewrites the stored object of a row, with a CRC that matches.
void rewriteObject(const std::string& path, const char* name, void (*change)(std::vector<unsigned char>&)) {
    Conn c(path);
    sqlite3_stmt* st = nullptr;
    std::string sel = std::string("SELECT object FROM FiberObjects WHERE name = '") + name + "'";
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(c.db, sel.c_str(), -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
    std::vector<unsigned char> blob(p, p + sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    change(blob);
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(c.db, "UPDATE FiberObjects SET object = ?, objectCRC = ? WHERE name = ?", -1, &st, nullptr));
    sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, static_cast<int>(crc32(0L, blob.data(), blob.size())));
    sqlite3_bind_text(st, 3, name, -1, SQLITE_TRANSIENT);
    ASSERT_EQ(SQLITE_DONE, sqlite3_step(st));
    sqlite3_finalize(st);
}

TEST_F(FiberDB, DamagedAndUnknownObjectsAreNeverHandedOut) {
    std::string s = stdLimits();
    for (const char* n : {"a", "b", "c"}) store(s, "/Std", limit(n, OTDR, 3));

    // A newer class version: left out of lists, which say so.
    rewriteObject(s, "b", [](std::vector<unsigned char>& b) { b[5] = 2; });
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), listed(s, "/Std", 3, OTDR, DAL_UNKNOWN_VERSION));
    FiberLimit one;
    EXPECT_EQ(DAL_UNKNOWN_VERSION, LimitDB::getFiberLimit(s.c_str(), OTDR, "b", one));

    struct Case {
        const char* what;
        const char* sql;
        void (*change)(std::vector<unsigned char>&);
    } cases[] = {
        {"crc", "UPDATE FiberObjects SET objectCRC = objectCRC + 1 WHERE name = 'c'", nullptr},
        {"bytes after the record", nullptr, [](std::vector<unsigned char>& b) { b.push_back(0); }},
        {"cut short", nullptr, [](std::vector<unsigned char>& b) { b.resize(b.size() - 3); }},
        {"empty", "UPDATE FiberObjects SET object = X'' WHERE name = 'c'", nullptr},
    };
    for (const Case& c : cases) {
        store(s, "/Std", limit("c", OTDR, 3));
        if (c.sql) {
            ASSERT_EQ(SQLITE_OK, execSql(s, c.sql));
        }
        if (c.change) rewriteObject(s, "c", c.change);
        EXPECT_EQ(DAL_CORRUPT, LimitDB::getFiberLimit(s.c_str(), OTDR, "c", one)) << c.what;
        EXPECT_TRUE(listed(s, "/Std", 3, OTDR, DAL_CORRUPT).empty()) << c.what;
    }
}

}  // namespace
