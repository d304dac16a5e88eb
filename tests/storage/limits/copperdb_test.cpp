// Copper spec and cable databases on real files: seeded custom databases of
// both media, compression of specs, cables and outlet configurations, the
// recently used entries per frequency class, hidden groups and measurement
// data.
#include <gtest/gtest.h>
#include <zlib.h>

#include "CopperSpecDB.h"
#include "StorageTweaks.h"
#include "limits_helpers.h"
#include "storageif/StorageCodes.h"

using namespace LimitsTest;
using namespace PSS;

namespace {

class CopperDB : public ::testing::Test {
protected:
    // A standard spec database with the group /Std for both media.
    std::string stdSpecs() {
        std::string p = dir.path("copper_limits.sql");
        if (queryInt(p, "SELECT 1") != 1) {
            EXPECT_EQ(SQLITE_OK, CopperSpecDB::createSpecDB(p.c_str(), false, 1, 0, 0));
            Conn c(p);
            for (int type : {1, 2})
                EXPECT_EQ(DAL_SUCCESS, CopperSpecDB::addLimitGroup(c.db, "/Std", 1, -1, type));
        }
        return p;
    }
    void storeSpec(const std::string& path, int type, const char* group, Tarsel::CopperLimit l,
                   int expect = DAL_SUCCESS) {
        if (l.getDefinition().empty()) l.setDefinition(bytes(64, true));
        Conn c(path);
        EXPECT_EQ(expect, CopperSpecDB::addCopperLimit(c.db, type, group, -1, &l, true)) << l.getName();
    }
    ScratchDir dir;
};

TEST_F(CopperDB, ANewCustomSpecDatabaseListsTheSeededSpecsOfTheClass) {
    std::string s = stdSpecs();
    struct Spec {
        const char* name;
        int maxFreq;
    } specs[] = {{"TIA Cat 5e Perm. Link", 100}, {"TIA Cat 6 Perm. Link", 250},
                 {"TIA Cat 6A Perm. Link", 500}, {"ISO11801 PL Class D", 100},
                 {"ISO11801 PL Class E", 250}};  // "ISO11801 PL2 Class Ea" missing: left out
    for (const Spec& sp : specs) storeSpec(s, 1, "/Std", Tarsel::CopperLimit(sp.name, sp.maxFreq));
    std::string c = dir.path("custom_copper_limits.sql");
    ASSERT_EQ(SQLITE_OK, CopperSpecDB::createSpecDB(c.c_str(), true, 0, 0, 0));

    struct Case {
        int maxFreq;
        std::vector<std::string> names;
    } cases[] = {
        {250, {"TIA Cat 5e Perm. Link", "TIA Cat 6 Perm. Link", "ISO11801 PL Class D", "ISO11801 PL Class E"}},
        {100, {"TIA Cat 5e Perm. Link", "ISO11801 PL Class D"}},
        {99, {}},
    };
    for (const Case& k : cases) {
        std::list<std::string> n;
        EXPECT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperSpecHistory(s.c_str(), c.c_str(), 1, k.maxFreq, 0, 0, n));
        EXPECT_EQ(k.names, names(n)) << k.maxFreq;
    }

    // The second media has groups of its own in the custom database.
    storeSpec(c, 2, "/Custom", Tarsel::CopperLimit("*Coax", 100));
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperSpecToHistory(c.c_str(), 2, 100, "*Coax"));
    std::list<std::string> n2;
    EXPECT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperSpecHistory(s.c_str(), c.c_str(), 2, 500, 0, 0, n2));
    EXPECT_EQ((std::vector<std::string>{"*Coax"}), names(n2));

    Tarsel::FolderMetadataList root;
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperLimitGroups(c.c_str(), 2, "/", 500, -1, root));
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Custom"}), names(root));
    std::list<std::string> specNames;
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperLimitNames(s.c_str(), 1, "/Std", 250, specNames));
    EXPECT_EQ(4u, specNames.size());
}

TEST_F(CopperDB, ACustomCableDatabaseHoldsCablesOfBothMedia) {
    std::string c = dir.path("custom_copper_cables.sql");
    ASSERT_EQ(SQLITE_OK, CopperSpecDB::createCableDB(c.c_str(), true, 0, 0, 0));
    for (int media : {1, 2}) {
        Tarsel::CopperCable cable("*C" + std::to_string(media));
        cable.setDefinition(bytes(30));
        // An inner code comes back as it is: an unknown group is 6, not a remapped 2.
        EXPECT_EQ(DAL_INVALID_ARGUMENT, CopperSpecDB::addCopperCable(c.c_str(), media, "/Nope", &cable, true));
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperCable(c.c_str(), media, "/Custom", &cable, true));
        int n = -1;
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getNumCopperCables(c.c_str(), media, "/Custom", n));
        EXPECT_EQ(1, n);
        Tarsel::CopperCable back;
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperCable(c.c_str(), media, cable.getName().c_str(), back));
        EXPECT_TRUE(back == cable);
        Tarsel::CopperCableList list;
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperCables(c.c_str(), media, "/Custom", list));
        EXPECT_EQ((std::vector<std::string>{cable.getName()}), names(list));
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperCableToHistory(c.c_str(), media, cable.getName()));
    }
    EXPECT_EQ(0, queryInt(c, "SELECT origSize FROM CopperObjects WHERE name = '*C1'"));

    Tarsel::CopperCableList last;
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperCableHistory(c.c_str(), c.c_str(), 2, 0, 0, last));
    EXPECT_EQ((std::vector<std::string>{"*C2"}), names(last));
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::removeCopperCable(c.c_str(), 2, "*C2"));
    EXPECT_EQ(0, queryInt(c, "SELECT COUNT(*) FROM CopperHistoryTable WHERE name = '*C2'"));
    EXPECT_EQ(DAL_NOT_FOUND, CopperSpecDB::removeCopperCable(c.c_str(), 2, "*C2"));
    EXPECT_EQ(DAL_INVALID_ARGUMENT, CopperSpecDB::removeCopperCable(c.c_str(), 3, "*C1"));

    Tarsel::FolderMetadataList root;
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperCableGroups(c.c_str(), 1, "/", -1, root));
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Custom", "Custom"}), names(root));
}

// A connection whose second insert into the group table is refused.
int refuseSecondGroupInsert(void* count, int action, const char* table, const char*, const char*, const char*) {
    if (action == SQLITE_INSERT && table && std::string(table) == "CopperGroups" && ++*static_cast<int*>(count) == 2)
        return SQLITE_DENY;
    return SQLITE_OK;
}

TEST_F(CopperDB, ACustomCreationWhoseSpecialGroupsFailFails) {
    for (bool spec : {true, false}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
        int count = 0;
        sqlite3_set_authorizer(db, refuseSecondGroupInsert, &count);
        int rc = spec ? CopperSpecDB::createSpecDB(db, true, 0, 0, 0) : CopperSpecDB::createCableDB(db, true, 0, 0, 0);
        EXPECT_NE(SQLITE_OK, rc) << spec;
        sqlite3_close(db);
    }
}

TEST_F(CopperDB, SpecsAreCompressedWhenThatHelpsAndObjectsBoundedAsStored) {
    std::string s = stdSpecs();
    Tarsel::CopperLimit packed("packed", 100);
    packed.setDefinition(bytes(5000, true));
    storeSpec(s, 1, "/Std", packed);
    Tarsel::CopperLimit raw("raw", 100);
    raw.setDefinition(bytes(5000));
    storeSpec(s, 1, "/Std", raw);
    EXPECT_EQ(serializedSize(packed), queryInt(s, "SELECT origSize FROM CopperObjects WHERE name = 'packed'"));
    EXPECT_LT(queryInt(s, "SELECT length(object) FROM CopperObjects WHERE name = 'packed'"), 1000);
    EXPECT_EQ(0, queryInt(s, "SELECT origSize FROM CopperObjects WHERE name = 'raw'"));
    for (const Tarsel::CopperLimit* l : {&packed, &raw}) {
        Tarsel::CopperLimit back;
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperLimit(s.c_str(), 1, l->getName().c_str(), 100, back));
        EXPECT_TRUE(back == *l);
    }

    // The bound is on the stored bytes: a large spec that compresses is fine.
    const unsigned max = CopperObjectRow::MAX_OBJ_SIZE;
    Tarsel::CopperLimit big("big", 100);
    sizeTo(big, 2 * max, true);
    storeSpec(s, 1, "/Std", big);
    Tarsel::CopperLimit at("at", 100), over("over", 100);
    sizeTo(at, max);
    sizeTo(over, max + 1);
    storeSpec(s, 1, "/Std", at);
    storeSpec(s, 1, "/Std", over, DAL_INVALID_ARGUMENT);
    Conn c(s);
    Tarsel::CopperCable cable("cable");
    sizeTo(cable, max + 1, true);  // cables are stored as they are
    EXPECT_EQ(DAL_INVALID_ARGUMENT, CopperSpecDB::addCopperCable(c.db, 3, "/", -1, &cable, false));
    Tarsel::CopperOutletConfig config("outlet");
    sizeTo(config, max + 1);
    EXPECT_EQ(DAL_INVALID_ARGUMENT, CopperSpecDB::addOutletConfig(c.db, -1, &config, false));
    sizeTo(config, max);
    EXPECT_EQ(DAL_SUCCESS, CopperSpecDB::addOutletConfig(c.db, -1, &config, false));
    EXPECT_EQ(1, queryInt(s, "SELECT groupKey FROM CopperObjects WHERE name = 'outlet'"));
}

TEST_F(CopperDB, DamagedSpecsAndAnUnknownOutletConfigVersion) {
    std::string s = stdSpecs();
    Tarsel::CopperLimit l("L", 100);
    l.setDefinition(bytes(3000, true));
    storeSpec(s, 1, "/Std", l);
    struct Case {
        const char* what;
        const char* sql;
    } cases[] = {
        {"crc", "UPDATE CopperObjects SET objectCRC = objectCRC + 1 WHERE name = 'L'"},
        {"original size", "UPDATE CopperObjects SET origSize = origSize + 1 WHERE name = 'L'"},
        {"huge original size", "UPDATE CopperObjects SET origSize = 4000000000 WHERE name = 'L'"},
    };
    for (const Case& c : cases) {
        storeSpec(s, 1, "/Std", l);
        ASSERT_EQ(SQLITE_OK, execSql(s, c.sql));
        Tarsel::CopperLimit back;
        EXPECT_EQ(DAL_CORRUPT, CopperSpecDB::getCopperLimit(s.c_str(), 1, "L", 100, back)) << c.what;
    }

    Conn db(s);
    for (const char* n : {"o1", "o2", "o3"}) {
        Tarsel::CopperOutletConfig o(n);
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addOutletConfig(db.db, -1, &o, true));
    }
    // o2 written by a newer model: its class version byte raised, its CRC made to match.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.db, "UPDATE CopperObjects SET object = substr(object, 1, 5) || X'02' || substr(object, 7) WHERE name = 'o2'", nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.db, "SELECT object FROM CopperObjects WHERE name = 'o2'", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    uint32_t crc = static_cast<uint32_t>(crc32(0L, static_cast<const unsigned char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.db, ("UPDATE CopperObjects SET objectCRC = " + std::to_string(static_cast<int32_t>(crc)) + " WHERE name = 'o2'").c_str(), nullptr, nullptr, nullptr));
    Tarsel::CopperOutletConfigList configs;
    EXPECT_EQ(DAL_UNKNOWN_VERSION, CopperSpecDB::getOutletConfigs(s.c_str(), configs));
    ASSERT_EQ(2u, configs.getCount());
    EXPECT_EQ("o1", configs.get(0).getName());
    EXPECT_EQ("o3", configs.get(1).getName());
}

class CopperHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
        ASSERT_EQ(SQLITE_OK, CopperSpecDB::createSpecDB(db, true, 0, 0, 0));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DELETE FROM CopperHistoryTable", nullptr, nullptr, nullptr));
    }
    void TearDown() override { sqlite3_close(db); }
    void use(const std::string& name, int maxFreq, long long ts) {
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperSpecToHistory(db, 1, maxFreq, name, ts));
    }
    long long value(const std::string& sql) { return queryInt(db, sql); }
    long long upTo(int maxFreq) {
        return value("SELECT COUNT(*) FROM CopperHistoryTable WHERE maxFreq <= " + std::to_string(maxFreq));
    }
    sqlite3* db = nullptr;
};

TEST_F(CopperHistory, ANewEntryCompetesWithItsClassAndBelow) {
    for (int i = 0; i < 8; ++i) use("e" + std::to_string(i), i < 4 ? 100 : 500, 100 + i);
    use("n500", 500, 200);  // eight up to 500: the oldest goes
    EXPECT_EQ(-1, value("SELECT key FROM CopperHistoryTable WHERE name = 'e0'"));
    EXPECT_EQ(8, upTo(500));
    for (int i = 0; i < 12; ++i) use("c100-" + std::to_string(i), 100, 300 + i);
    EXPECT_EQ(8, upTo(100));
    // Refreshing keeps the stored class whatever the caller gives.
    use("c100-11", 500, -1);
    EXPECT_EQ(100, value("SELECT maxFreq FROM CopperHistoryTable WHERE name = 'c100-11'"));
    // Lower classes do not push out higher ones; a listing still gives eight.
    EXPECT_EQ(13, upTo(500));
    std::vector<CopperHistoryRow> rows;
    ASSERT_EQ(SQLITE_OK, CopperHistoryTable(db, COPPER_HISTORY_TABLE).getRows(1, 500, rows));
    ASSERT_EQ(8u, rows.size());
    EXPECT_EQ("c100-11", rows.front().name);
}

TEST_F(CopperHistory, TheEntryUsedLastComesFirstAlsoWithinItsSecond) {
    const long long now = time(nullptr);
    use("a", 100, now);
    use("b", 100, now);
    use("a", 100, -1);
    std::vector<CopperHistoryRow> rows;
    ASSERT_EQ(SQLITE_OK, CopperHistoryTable(db, COPPER_HISTORY_TABLE).getRows(1, 500, rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("a", rows.front().name);
}

TEST_F(CopperHistory, NoTypeKeepsMoreThanItsTotalBoundHoweverManyClasses) {
    // Ever lower classes each compete with nothing below them.
    for (int i = 0; i < 200; ++i) use("f" + std::to_string(i), 1000 - i, 100 + i);
    EXPECT_EQ(CopperHistoryTable::MAX_TOTAL_ROWS, value("SELECT COUNT(*) FROM CopperHistoryTable"));
    EXPECT_NE(-1, value("SELECT key FROM CopperHistoryTable WHERE name = 'f199'"));
}

TEST_F(CopperDB, HiddenGroupsShowOnlyWithTheTweak) {
    std::string s = stdSpecs();
    {
        Conn c(s);
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addLimitGroup(c.db, "/.Secret", 2, -1, 1));
        ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addLimitGroup(c.db, "/High", 3, -1, 1));
    }
    storeSpec(s, 1, "/Std", Tarsel::CopperLimit("a", 100));
    storeSpec(s, 1, "/.Secret", Tarsel::CopperLimit("b", 100));
    storeSpec(s, 1, "/High", Tarsel::CopperLimit("c", 1000));
    auto groups = [&](int maxFreq) {
        Tarsel::FolderMetadataList l;
        EXPECT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperLimitGroups(s.c_str(), 1, "/Std", maxFreq, -1, l));
        Tarsel::FolderMetadataList root;
        EXPECT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperLimitGroups(s.c_str(), 1, "/", maxFreq, -1, root));
        return names(root);
    };
    StorageTweakMgr hold;
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Std"}), groups(500));
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Std", "High"}), groups(1000));
    ASSERT_TRUE(StorageTweakMgr::_pTweaks->setString("showHiddenFolders", "1"));
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Std", ".Secret"}), groups(500));
    ASSERT_TRUE(StorageTweakMgr::_pTweaks->setString("showHiddenFolders", "0"));
    EXPECT_EQ((std::vector<std::string>{"Last Used", "Std"}), groups(500));
}

TEST_F(CopperDB, MeasurementDataIsKeptByTypeIdAndVersionAndChecked) {
    std::string s = stdSpecs();
    std::vector<unsigned char> out;
    unsigned orig = 9;
    EXPECT_EQ(DAL_NOT_FOUND, CopperSpecDB::getCopperMeasData(s.c_str(), 2, 5, 0, out, orig));
    std::vector<uint8_t> first = bytes(100), second = bytes(200);
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperMeasData(s.c_str(), 2, 5, 0, first.data(), 100, 0));
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperMeasData(s.c_str(), 2, 5, 0, second.data(), 200, 777));
    EXPECT_EQ(1, queryInt(s, "SELECT COUNT(*) FROM MeasData"));
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::getCopperMeasData(s.c_str(), 2, 5, 0, out, orig));
    EXPECT_EQ(second, std::vector<uint8_t>(out.begin(), out.end()));
    EXPECT_EQ(777u, orig);
    ASSERT_EQ(DAL_SUCCESS, CopperSpecDB::addCopperMeasData(s.c_str(), 3, -1, -2, first.data(), 100, 0));

    struct Case {
        int type;
        const unsigned char* data;
        unsigned size;
    } refused[] = {{0, first.data(), 100}, {6, first.data(), 100}, {1, nullptr, 100}, {1, first.data(), 0}};
    for (const Case& c : refused)
        EXPECT_EQ(DAL_INVALID_ARGUMENT, CopperSpecDB::addCopperMeasData(s.c_str(), c.type, 1, 0, c.data, c.size, 0));

    ASSERT_EQ(SQLITE_OK, execSql(s, "UPDATE MeasData SET object = X'00' || substr(object, 2) WHERE id = 5"));
    EXPECT_EQ(DAL_CORRUPT, CopperSpecDB::getCopperMeasData(s.c_str(), 2, 5, 0, out, orig));
    EXPECT_TRUE(out.empty());
}

}  // namespace
