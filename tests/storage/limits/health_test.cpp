// Database files that are missing, damaged or of another schema answer their
// code and are left exactly as they were; creation never leaves a partial
// file and never touches an existing one.
#include <gtest/gtest.h>

#include <functional>

#include "CopperSpecDB.h"
#include "LimitDB.h"
#include "SettingsDB.h"
#include "limits_helpers.h"
#include "storageif/StorageCodes.h"

using namespace LimitsTest;
using namespace PSS;

namespace {

using Op = std::function<int(const char* path)>;

// One reader and one writer of each kind of database.
std::vector<std::pair<const char*, Op>> operations() {
    // Each operation opens the file by itself, so its code comes from the check made on opening.
    // The groups and cables named here need not exist, because that check has to answer before any
    // lookup. Fiber and copper operations also run on each other's files, so the version has to be
    // judged before a table of one kind is touched.
    return {
        {"fiber list",
         [](const char* p) {
             Tarsel::FiberList l;
             return LimitDB::getFiberCables(p, "/", Tarsel::FIBER_MODE_BOTH, l);
         }},
        {"fiber add",
         [](const char* p) {
             Tarsel::Fiber f("f", Tarsel::FIBER_MODE_SINGLEMODE);
             return LimitDB::addFiberCable(p, "/", &f, true);
         }},
        {"fiber use", [](const char* p) { return LimitDB::addFiberCableToHistory(p, Tarsel::FIBER_MODE_SINGLEMODE, "f"); }},
        {"copper groups",
         [](const char* p) {
             Tarsel::FolderMetadataList l;
             return CopperSpecDB::getCopperLimitGroups(p, 1, "/Std", 500, -1, l);
         }},
        {"copper remove", [](const char* p) { return CopperSpecDB::removeCopperCable(p, 1, "c"); }},
        {"measurement data",
         [](const char* p) {
             std::vector<unsigned char> d;
             unsigned o = 0;
             return CopperSpecDB::getCopperMeasData(p, 1, 1, 0, d, o);
         }},
    };
}

// SQLite itself accepts a zero-length file as a valid empty database, so the code for the empty
// file depends on a check beyond a successful open. Schema versions 0 and 2 lie on either side of
// the accepted one and get different codes.
TEST(DatabaseHealth, MissingDamagedAndOtherSchemasAnswerTheirCodeAndStayAsTheyAre) {
    ScratchDir dir;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        int dal;
    } cases[] = {
        {"missing", [](const std::string&) {}, DAL_NO_DATABASE},
        {"not a database", [](const std::string& p) { writeFile(p, std::string(4096, 'x')); }, DAL_CORRUPT},
        {"empty file", [](const std::string& p) { writeFile(p, ""); }, DAL_CORRUPT},
        {"no version table",
         [](const std::string& p) {
             // The file starts out as a complete database and then loses one thing, so nothing
             // else can cause the answer.
             LimitDB::createCableDB(p.c_str(), false, 0, 0, 0);
             execSql(p, "DROP TABLE VersionTable");
         },
         DAL_CORRUPT},
        {"newer schema",
         [](const std::string& p) {
             LimitDB::createCableDB(p.c_str(), false, 0, 0, 0);
             execSql(p, "UPDATE VersionTable SET schema_version = 2");
         },
         DAL_NEWER_VERSION},
        {"older schema",
         [](const std::string& p) {
             CopperSpecDB::createSpecDB(p.c_str(), false, 0, 0, 0);
             execSql(p, "UPDATE VersionTable SET schema_version = 0");
         },
         DAL_UNKNOWN_VERSION},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case has a file name of its own, so a file left by one case cannot influence the
        // next.
        std::string p = dir.path("db" + std::to_string(n++) + ".sql");
        c.make(p);
        // For the missing file this is an empty string, since readFile does not tell a missing
        // file from an empty one.
        std::string before = readFile(p);
        for (const auto& op : operations()) {
            EXPECT_EQ(c.dal, op.second(p.c_str())) << c.what << ": " << op.first;
            // Comparing after each operation, not once at the end, lets the message name the one
            // that changed the file.
            EXPECT_EQ(before, readFile(p)) << c.what << ": " << op.first;
        }
        // The byte comparison would not notice a newly created empty file, so the folder is listed
        // as well. This case has to stay first in the table, because later ones leave their files
        // in the same folder.
        if (c.dal == DAL_NO_DATABASE) {
            EXPECT_TRUE(listDir(dir.dir()).empty()) << "nothing is created";
        }
    }
}

// Every creator of a database file at a path.
using Create = int (*)(const char*, bool, int, int, int);
// The element type Create also selects the overload: createLimitDB has another form that takes an
// open connection.
std::vector<Create> creators() {
    return {LimitDB::createCableDB, LimitDB::createLimitDB, CopperSpecDB::createSpecDB,
            CopperSpecDB::createCableDB, RegInfoDB::createDB, SetRefDB::createDB};
}

// Each creator goes through the same steps: create beside a leftover temporary file, try again
// over the finished file, then clear the folder for the next one.
TEST(DatabaseHealth, CreationIsAllOrNothingAndNeverReplaces) {
    ScratchDir dir;
    int n = 0;
    for (Create create : creators()) {
        std::string name = "c" + std::to_string(n++) + ".sql";
        std::string p = dir.path(name);
        // What an interrupted creation left does not stand in the way.
        writeFile(dir.path("." + name + ".tmp-abc123"), "half");
        ASSERT_EQ(SQLITE_OK, create(p.c_str(), true, 0, 0, 0));
        // The exact listing shows two things: the new database left no temporary file, and the
        // older leftover is gone too.
        EXPECT_EQ((std::vector<std::string>{name}), listDir(dir.dir()));
        EXPECT_EQ(1, queryInt(p, "SELECT custom FROM VersionTable"));

        std::string before = readFile(p);
        // The second call passes other arguments than the first, so a rewrite would show up as
        // changed bytes and not pass unnoticed.
        EXPECT_NE(SQLITE_OK, create(p.c_str(), false, 1, 1, 1));
        EXPECT_EQ(before, readFile(p));
        EXPECT_EQ((std::vector<std::string>{name}), listDir(dir.dir()));
        ::unlink(p.c_str());
    }
    // A missing parent folder makes creation fail; it is not created along the way. The loop has
    // unlinked its files, so the listing must be empty.
    EXPECT_NE(SQLITE_OK, LimitDB::createCableDB(dir.path("no/such/folder.sql").c_str(), true, 0, 0, 0));
    EXPECT_TRUE(listDir(dir.dir()).empty());
}

// The rollback journal of a transaction cut off in an earlier database of
// that name: a copy of the journal taken while the transaction was open.
std::string hotJournal(const ScratchDir& dir) {
    const std::string old = dir.path("old.sql");
    std::string journal;
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(old.c_str(), &db));
    // A cache of two pages makes SQLite spill changed pages to the file in the middle of the
    // transaction, and before that it must write and sync their old content to the journal. CREATE
    // TABLE changes the schema, which brings page 1 into the journal, and the UPDATE touches every
    // row. At 4096 bytes a page, 64 rows of 1000 bytes fill about 16 pages.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "PRAGMA cache_size = 2;"
                                      "CREATE TABLE old(v BLOB);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                      "WHERE i < 64) INSERT INTO old SELECT randomblob(1000) FROM n;"
                                      "BEGIN;"
                                      "CREATE TABLE other(x);"
                                      "UPDATE old SET v = randomblob(1000);",
                                      nullptr, nullptr, nullptr));
    // The copy has to be taken before the rollback, because SQLite deletes the journal when the
    // transaction ends.
    journal = readFile(old + "-journal");
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ::unlink(old.c_str());
    // Page 1 and the pages of "old", behind a header SQLite plays back.
    EXPECT_GT(journal.size(), 16u * 4096u);
    return journal;
}

TEST(DatabaseHealth, AJournalOfAnEarlierDatabaseIsNotReplayedIntoANewOne) {
    ScratchDir dir;
    const std::string journal = hotJournal(dir);
    int n = 0;
    for (Create create : creators()) {
        std::string p = dir.path("j" + std::to_string(n++) + ".sql");
        // SQLite looks for a rollback journal under the database's name plus "-journal", so the
        // stale one is in place before the database is created.
        writeFile(p + "-journal", journal);
        ASSERT_EQ(SQLITE_OK, create(p.c_str(), true, 0, 0, 0)) << p;
        // A leftover journal would be played back when a connection first reads the file, so the
        // checks run on a connection opened after creation.
        Conn c(p);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(c.db, "PRAGMA integrity_check", -1, &st, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
        EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) << p;
        sqlite3_finalize(st);
        EXPECT_EQ(1, queryInt(c.db, "SELECT custom FROM VersionTable")) << p;
        // Replaying page 1 would bring back the earlier schema, and with it the table "old".
        EXPECT_EQ(0, queryInt(c.db, "SELECT COUNT(1) FROM sqlite_master WHERE name = 'old'")) << p;
    }
}

}  // namespace
