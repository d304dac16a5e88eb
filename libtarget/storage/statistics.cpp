/*
 * Keeps the command log, an SQLite database with one row per command. StatDB::create makes the
 * file with its table; StatDB::addCmdLogEntry later works out the elapsed time, samples the heap
 * and inserts a row in a transaction of its own. No connection is kept between calls: CmdLogTable
 * only borrows the handle it is given and does not close it. Table methods return SQLite codes,
 * which addCmdLogEntry turns into DAL codes.
 */
#include "statistics.h"

#include <malloc.h>
#include <sqlite3.h>

#include <climits>

#include "CrashPoint.h"
#include "DBTables.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 18;

// Adds the allocator's in-use arena bytes to its separately counted mmapped bytes, since large
// blocks may appear only in the latter. The sum is capped to fit an int: 3 GiB in use is returned
// as 2147483647.
int heapInUse() {
    struct mallinfo2 mi = mallinfo2();
    size_t used = mi.uordblks + mi.hblkhd;
    return used > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(used);
}
}  // namespace

const char* StatDB::className = "StatDB";
const char* CmdLogTable::className = "CmdLogTable";
const char* const StatDB::DB_PATH = StorageLayout::STATISTICS_DB;

CmdLogEntry::CmdLogEntry()
    : key(-1),
      cmd_id(0),
      status(0),
      start_secs(0),
      start_usecs(0),
      stop_secs(0),
      stop_usecs(0),
      elapsed_secs(0),
      elapsed_usecs(0),
      heapMem(0) {}

CmdLogEntry::CmdLogEntry(int cmd_id_, std::string name_, int status_, timeval start,
                         timeval stop, timeval elapsed, int heapMem_)
    : key(-1),
      cmd_id(cmd_id_),
      name(std::move(name_)),
      status(status_),
      start_secs(static_cast<int>(start.tv_sec)),
      start_usecs(static_cast<int>(start.tv_usec)),
      stop_secs(static_cast<int>(stop.tv_sec)),
      stop_usecs(static_cast<int>(stop.tv_usec)),
      elapsed_secs(static_cast<int>(elapsed.tv_sec)),
      elapsed_usecs(static_cast<int>(elapsed.tv_usec)),
      heapMem(heapMem_) {}

CmdLogTable::CmdLogTable(sqlite3* db) : _db(db) {}

// There is no IF NOT EXISTS, so a second run on the same database returns an error.
int CmdLogTable::create() {
    TARSEL_ASSERT_FLUSH(_db);
    static const char* const sql =
        "CREATE TABLE CmdLog (key INTEGER PRIMARY KEY, cmd_id integer, name TEXT, status INTEGER, "
        "start_secs INTEGER, start_usecs INTEGER, stop_secs INTEGER, stop_usecs INTEGER, "
        "elapsed_secs INTEGER, elapsed_usecs INTEGER, heapMem INTEGER);";
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "%s", sql);
    int rc = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  sqlite3_errmsg(_db), __FILE__, __LINE__);
    }
    return rc;
}

int CmdLogTable::addRow(CmdLogEntry& e) {
    TARSEL_ASSERT_FLUSH(_db);
    // %q doubles single quotes, so a name such as it's is stored intact instead of ending the
    // literal early. The key column is left out for SQLite to fill, and e.key is not updated with
    // it.
    char* sql = sqlite3_mprintf(
        "INSERT INTO CmdLog (cmd_id, name, status, start_secs, start_usecs, stop_secs, "
        "stop_usecs, elapsed_secs, elapsed_usecs, heapMem) values (%i, '%q', %i, %i, %i, %i, %i, "
        "%i, %i, %i);",
        e.cmd_id, e.name.c_str(), e.status, e.start_secs, e.start_usecs, e.stop_secs, e.stop_usecs,
        e.elapsed_secs, e.elapsed_usecs, e.heapMem);
    if (!sql) return SQLITE_NOMEM;
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "%s", sql);
    int rc = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  sqlite3_errmsg(_db), __FILE__, __LINE__);
    }
    sqlite3_free(sql);
    return rc;
}

int StatDB::create(const char* dbPath) {
    TARSEL_ASSERT_FLUSH(dbPath);
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "%s", dbPath);
    // Built aside and renamed in: a start cut short, or a create that fails,
    // leaves no file without its table for the next starts to take as made.
    return dbt::createDatabaseFile(dbPath, className, [](sqlite3* db) {
        int rc = CmdLogTable(db).create();
        if (rc != SQLITE_OK)
            PSS_TRACE(CHAN, TRACE_ERROR, className, "Failed to create CmdLogTable | %s:%d", __FILE__,
                      __LINE__);
        PSS_CRASH_POINT("statistics-table-made");
        return rc;
    });
}

int StatDB::addCmdLogEntry(const char* dbPath, int cmd_id, std::string name, int status,
                           timeval& start, timeval& stop) {
    TARSEL_ASSERT_FLUSH(dbPath);
    timeval elapsed;
    elapsed.tv_sec = stop.tv_sec - start.tv_sec;
    elapsed.tv_usec = stop.tv_usec - start.tv_usec;
    // Borrow a second when the microseconds go negative: 10.9 s to 12.1 s gives 2 s and -800000
    // us, which becomes 1 s and 200000 us.
    if (elapsed.tv_usec < 0) {
        elapsed.tv_usec += 1000000;
        elapsed.tv_sec -= 1;
    }
    // The heap is sampled when the entry is logged, before the database is opened, so this
    // connection's own memory is not in the figure.
    CmdLogEntry entry(cmd_id, std::move(name), status, start, stop, elapsed, heapInUse());

    // The file is made at start-up only; a missing one is not recreated here.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(dbPath, &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        int dal = sqliteToDAL(rc, __FILE__, __LINE__);
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Failed to open database.  Path = %s | %s:%d",
                  dbPath, __FILE__, __LINE__);
        // sqlite3_open_v2 usually hands back a handle even when it fails, and that has to be
        // closed too; closing null does nothing.
        sqlite3_close(db);
        return dal;
    }
    char* err = nullptr;
    rc = sqlite3_exec(db, "begin", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  sqlite3_errmsg(db), __FILE__, __LINE__);
    } else {
        rc = CmdLogTable(db).addRow(entry);
        if (rc == SQLITE_OK) {
            // err is handed over and reset before the commit reuses it, so the call at the end
            // deals with the commit's message alone.
            handleSqliteErrMsg(err);
            err = nullptr;
            rc = sqlite3_exec(db, "commit", nullptr, nullptr, &err);
            if (rc != SQLITE_OK) {
                PSS_TRACE(CHAN, TRACE_ERROR, className, "Sqlite Ret Code = %d, MSG = %s | %s:%d",
                          rc, sqlite3_errmsg(db), __FILE__, __LINE__);
            }
        }
        // Covers a failed insert as well as a failed commit, which can leave the transaction open.
        // The rollback's own result is dropped so that rc still reports the first failure.
        if (rc != SQLITE_OK) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    }
    handleSqliteErrMsg(err);
    int dal = sqliteToDAL(rc, __FILE__, __LINE__);
    sqlite3_close(db);
    return dal;
}

}  // namespace PSS
