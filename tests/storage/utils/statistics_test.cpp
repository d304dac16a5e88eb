/*
 * Checks the command log that StatDB keeps in an SQLite file: the rows it stores, the table's
 * layout, and what happens when the file is missing or is no database. Entries go in through
 * StatDB and are read back with plain SQLite calls on a read-only handle, so the check does not
 * lean on the code under test. The database has to be created before entries are added, because
 * adding one does not create it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "StorageIF.h"
#include "scratch_helpers.h"
#include "statistics.h"
#include "storageif/StorageCodes.h"
#include "storageif/StorageRoot.h"

using namespace UtilsTest;

namespace {

class StatisticsTest : public ::testing::Test {
protected:
    // Must stand before db, whose path is built from the storage root that scratch sets. The other
    // way round, db would lie outside the scratch folder.
    ScratchRoot scratch;
    std::string db = PSS::rooted(PSS::StatDB::DB_PATH);
};

struct Row {
    int cmd_id, status;
    std::string name;
    int start_s, start_us, stop_s, stop_us, el_s, el_us;
    long long heap;
};

// Sorting by key returns the rows in the order they were added, as SQLite numbers new rows
// upwards. If the open or the prepare fails, st stays null and the result is empty, which the
// caller's size check catches.
std::vector<Row> readRows(const std::string& path) {
    std::vector<Row> rows;
    sqlite3* h = nullptr;
    sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "SELECT cmd_id, status, name, start_secs, start_usecs, stop_secs, "
                       "stop_usecs, elapsed_secs, elapsed_usecs, heapMem FROM CmdLog ORDER BY key",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        // SQLite's text pointer is valid only until the next step, so the name is copied into the
        // row here.
        rows.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1),
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                        sqlite3_column_int(st, 3), sqlite3_column_int(st, 4),
                        sqlite3_column_int(st, 5), sqlite3_column_int(st, 6),
                        sqlite3_column_int(st, 7), sqlite3_column_int(st, 8),
                        sqlite3_column_int64(st, 9)});
    }
    // sqlite3_close refuses to close a handle that still has an open statement, so the statement
    // goes first. Both calls accept null.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

}  // namespace

TEST_F(StatisticsTest, StoresOneRowPerCommand) {
    EXPECT_EQ(db, scratch.root() + "/tmp/storage_stat.sql");
    ASSERT_EQ(PSS::StatDB::create(db.c_str()), 0);

    struct Case {
        int cmd_id, status;
        std::string name;
        timeval start, stop;
        int el_s, el_us;
    };
    // Elapsed time is stop minus start, with the microseconds kept between 0 and 999999. In the
    // first row 100000 - 900000 is negative, so one of the 2 seconds is turned into microseconds,
    // leaving 1 s and 200000 us. The quotes in the second name must come back unchanged.
    std::vector<Case> cases = {
        {3, 0, "GetFiberTest", {10, 900000}, {12, 100000}, 1, 200000},  // borrows a second
        {71, 4, "it's \"quoted\"", {5, 100}, {5, 350}, 0, 250},
        {8, 7, "", {1, 999999}, {2, 0}, 0, 1},
    };
    for (Case& c : cases)
        EXPECT_EQ(PSS::StatDB::addCmdLogEntry(db.c_str(), c.cmd_id, c.name, c.status, c.start, c.stop), 0);

    std::vector<Row> rows = readRows(db);
    // Fatal on a mismatch, because the loop uses the row number to index cases.
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Case& c = cases[i];
        const Row& r = rows[i];
        EXPECT_EQ(r.cmd_id, c.cmd_id);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.start_s, c.start.tv_sec);
        EXPECT_EQ(r.start_us, c.start.tv_usec);
        EXPECT_EQ(r.stop_s, c.stop.tv_sec);
        EXPECT_EQ(r.stop_us, c.stop.tv_usec);
        EXPECT_EQ(r.el_s, c.el_s) << c.name;
        EXPECT_EQ(r.el_us, c.el_us) << c.name;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        EXPECT_GE(r.heap, 0);  // the sanitizer's allocator keeps no glibc heap figures
#else
        EXPECT_GT(r.heap, 0);
#endif
    }
}

TEST_F(StatisticsTest, TableHasTheFixedLayout) {
    ASSERT_EQ(PSS::StatDB::create(db.c_str()), 0);
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT sql FROM sqlite_master WHERE name = 'CmdLog'", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // SQLite stores the statement's text without the closing semicolon, so it is added back here.
    // Spacing and letter case count as well, such as the lower-case "integer" of cmd_id.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + ";",
              "CREATE TABLE CmdLog (key INTEGER PRIMARY KEY, cmd_id integer, name TEXT, status "
              "INTEGER, start_secs INTEGER, start_usecs INTEGER, stop_secs INTEGER, stop_usecs "
              "INTEGER, elapsed_secs INTEGER, elapsed_usecs INTEGER, heapMem INTEGER);");
    sqlite3_finalize(st);
    sqlite3_close(h);

    // A second create finds the table there and reports it.
    EXPECT_NE(PSS::StatDB::create(db.c_str()), 0);
}

TEST_F(StatisticsTest, MissingDatabaseIsNotRecreated) {
    timeval a = {1, 0}, b = {2, 0};
    // The baseline for both failing calls below, which must not leave a descriptor open.
    int fds = openFdCount();
    int dal = PSS::StatDB::addCmdLogEntry(db.c_str(), 1, "x", 0, a, b);
    EXPECT_NE(dal, 0);
    // The missing file has to surface as SQLite's cannot-open error. An open that created the file
    // would instead leave an empty database without the CmdLog table.
    EXPECT_EQ(dal, PSS::sqliteToDAL(SQLITE_CANTOPEN, __FILE__, __LINE__));
    EXPECT_FALSE(PSS::fileExists(db));
    EXPECT_EQ(openFdCount(), fds);

    // A file that is no database: the row fails, nothing is left open.
    writeFile(db, std::string(2048, 'g'));
    EXPECT_NE(PSS::StatDB::addCmdLogEntry(db.c_str(), 1, "x", 0, a, b), 0);
    EXPECT_EQ(openFdCount(), fds);
    // The failed call must leave the file byte for byte as it was, neither repaired nor replaced.
    EXPECT_EQ(readFile(db), std::string(2048, 'g'));
}
