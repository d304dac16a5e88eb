/*
 * Keeps the master database: the projects with a summary of each one's usage, the operators and
 * the label files. Nearly every operation goes through withMaster, which takes a pooled
 * connection, has its version checked, runs a lambda on it and gives it back. Usage summaries may
 * be held in memory by PendingUsage and written later in one transaction; operations that write
 * the master, or read its stored summaries, write the waiting rows first, while the usage totals
 * lay the waiting rows over the stored ones. After a stop that lost waiting rows, resyncUsage
 * rebuilds the summaries from the projects' own databases.
 */
#include "project/MasterDB.h"

#include "project/Boss.h"
#include "project/Bounds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "project/Core.h"
#include "project/Sql.h"
#include "storageif/StorageCodes.h"
#include "storageif/VersionSchema.h"
#include "trace/Trace.h"

namespace Project {

// The version must match exactly. With 1 here, a file marked 2 is refused as DAL_NEWER_VERSION and
// one marked 0 as DAL_UNKNOWN_VERSION; no path here upgrades a file.
const int MasterDB::_schemaVersion = 1;

namespace {

const char* const CLS = "MasterDB";

// The UNIQUE columns are what refuses a second project of the same name or folder, as the inserts
// do not look first. AUTOINCREMENT keys only grow and are not reused, so ORDER BY key gives the
// order of insertion.
const char* const MASTER_SCHEMA =
    "CREATE TABLE Projects ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " folder TEXT NOT NULL UNIQUE,"
    " site TEXT NOT NULL DEFAULT '',"
    " num_tests INTEGER NOT NULL DEFAULT 0,"
    " num_passed INTEGER NOT NULL DEFAULT 0,"
    " num_starred INTEGER NOT NULL DEFAULT 0,"
    " num_failed INTEGER NOT NULL DEFAULT 0,"
    " num_info_only INTEGER NOT NULL DEFAULT 0,"
    " num_uploaded INTEGER NOT NULL DEFAULT 0,"
    " num_results INTEGER NOT NULL DEFAULT 0,"
    " display_percent INTEGER NOT NULL DEFAULT 0,"
    " total_size INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE Operators ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE LabelFiles ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " size INTEGER NOT NULL);";

// readRow takes these columns by position, 0 for name up to 11 for total_size, so the order here
// and the indices there must change together.
const char* const ROW_COLUMNS =
    "name, site, folder, num_tests, num_passed, num_starred, num_failed, num_info_only, "
    "num_uploaded, num_results, display_percent, total_size";

ProjectRow readRow(const sql::Stmt& s) {
    ProjectRow r;
    r.name = s.colText(0);
    r.site = s.colText(1);
    r.folder = s.colText(2);
    r.numTests = s.colUnsigned(3);
    r.numPassed = s.colUnsigned(4);
    r.numStarred = s.colUnsigned(5);
    r.numFailed = s.colUnsigned(6);
    r.numInfoOnly = s.colUnsigned(7);
    r.numUploaded = s.colUnsigned(8);
    r.numResults = s.colUnsigned(9);
    r.displayPercent = s.colBool(10);
    // SQLite integers are signed 64-bit values, so the size is read as one and converted.
    r.totalResultSize = uint64_t(s.colInt64(11));
    return r;
}

// A core's entry as the master keeps it (name and summary; no folder).
ProjectRow summaryOf(const Core& c) {
    // The folder stays empty, since a core does not supply it; addProject binds the folder
    // separately.
    ProjectRow r;
    r.name = c.getName();
    r.site = c.getSite();
    r.numTests = c.getNumTests();
    r.numPassed = c.getNumPassed();
    r.numStarred = c.getNumStarred();
    r.numFailed = c.getNumFailed();
    r.numInfoOnly = c.getNumInfoOnly();
    r.numUploaded = c.getNumUploaded();
    r.numResults = c.getNumResults();
    r.displayPercent = c.displayPercentComplete();
    r.totalResultSize = c.getTotalResultSize();
    return r;
}

// Binds the summary to positions first .. first+9 (site, the seven
// counters, display flag, total size).
void bindSummary(sql::Stmt& s, int first, const ProjectRow& r) {
    // The ten positions must match the order of the columns in each statement. In addProject's
    // UPDATE, first is 2, so the summary fills 2 to 11 and the name takes 12; in its INSERT, first
    // is 3 and the summary fills 3 to 12.
    s.bind(first, r.site)
        .bind(first + 1, r.numTests)
        .bind(first + 2, r.numPassed)
        .bind(first + 3, r.numStarred)
        .bind(first + 4, r.numFailed)
        .bind(first + 5, r.numInfoOnly)
        .bind(first + 6, r.numUploaded)
        .bind(first + 7, r.numResults)
        .bind(first + 8, r.displayPercent)
        .bind(first + 9, r.totalResultSize);
}

void bindSummary(sql::Stmt& s, int first, const Core& c) { bindSummary(s, first, summaryOf(c)); }

// The master's connection: kept between operations (see Sql::Pool) and
// checked like a new one on every use; when a kept one fails the check, a
// new one decides. With read, the check opens a read transaction that the
// caller's reads share (one lock of the file instead of two) and ends.
int takeMaster(const std::string& path, std::unique_ptr<sql::Db>& db, bool read = false) {
    // No file (or not a regular one): the take answers SQLITE_CANTOPEN.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // At most two rounds: a kept connection that fails the version check is dropped and the
        // next round tries again. A failed take or BEGIN returns at once, without a second round.
        bool reused = false;
        int rc = sql::Pool::instance().take(path, db, reused);
        if (rc != SQLITE_OK) {
            db.reset();
            return rc == SQLITE_CANTOPEN ? PSS::DAL_NO_DATABASE : sql::toDal(rc);
        }
        // A plain BEGIN takes no lock yet. The version read below takes the shared lock, and the
        // caller's reads then go on under it.
        if (read && (rc = sql::run(*db, "BEGIN;")) != SQLITE_OK) {
            db.reset();
            return sql::toDal(rc);
        }
        PSS::VersionRow v;
        rc = PSS::readVersionTable(*db, v);
        // No version table or no row in it: not a store file. Any other
        // failure is what it is, not damage.
        if (rc == SQLITE_ERROR || rc == SQLITE_NOTFOUND)
            rc = PSS::DAL_CORRUPT;
        else if (rc != SQLITE_OK)
            rc = sql::toDal(rc);
        else if (v.schemaVersion > MasterDB::_schemaVersion)
            rc = PSS::DAL_NEWER_VERSION;
        else if (v.schemaVersion < MasterDB::_schemaVersion)
            rc = PSS::DAL_UNKNOWN_VERSION;
        // When the versions match, no branch above assigns rc, so it still holds SQLITE_OK; the
        // test relies on DAL_SUCCESS having the same value.
        if (rc == PSS::DAL_SUCCESS) {
            // A failure leaves the rollback journal, whose commits are all synced.
            return PSS::DAL_SUCCESS;
        }
        if (read) (void)sql::run(*db, "ROLLBACK;");
        db.reset();
        // A connection opened just now has seen the file as it is, so its verdict stands. The line
        // after the loop is reached only if both rounds were given a kept connection and both
        // failed.
        if (!reused) return rc;
    }
    return PSS::DAL_ERROR;
}

// Declared ahead because PendingUsage calls it; the definition stands further down, in the same
// unnamed namespace.
int writeSummary(sql::Db& db, const ProjectRow& row);

// Usage changes of the projects waiting to be written to the master: the
// project's own database holds them already and the start-up resync puts
// the master in line after a kill, so they are written later, several in
// one transaction, instead of with every change. Anything that writes the
// master or reads its summaries writes them first; the sums of
// getTotalResultUsage read them from here.
class PendingUsage {
public:
    void put(const std::string& path, ProjectRow row) {
        std::lock_guard<std::mutex> g(_lock);
        // Another master's rows are never kept beside these.
        if (!_rows.empty() && path != _path) writeLocked(false);
        // The time is set only when the first row enters an empty map, so it tells how long the
        // oldest row has waited. Later rows do not push it forward.
        if (_rows.empty()) _since = std::chrono::steady_clock::now();
        _path = path;
        // A row holds whole totals, not differences, so a newer one can replace an older one of
        // the same project. Updates to 5, 6 and then 7 results leave one row with 7, and one write
        // instead of three.
        _rows[row.name] = std::move(row);
    }
    bool waiting(std::chrono::steady_clock::time_point* since) {
        std::lock_guard<std::mutex> g(_lock);
        // The time is filled in even when nothing waits; it has a meaning only when the result is
        // true.
        if (since) *since = _since;
        return !_rows.empty();
    }
    // The waiting entry of that project of that master, if any.
    bool find(const std::string& path, const std::string& name, ProjectRow& row) {
        std::lock_guard<std::mutex> g(_lock);
        // The map holds rows of one master at a time, so a different path means that nothing is
        // waiting for it. On false, row is left unchanged.
        if (path != _path) return false;
        auto it = _rows.find(name);
        if (it == _rows.end()) return false;
        row = it->second;
        return true;
    }
    int write() {
        std::lock_guard<std::mutex> g(_lock);
        return writeLocked(true);
    }

private:
    // With keep, entries that could not be written (a lock held too long, a
    // full or failing card) wait for the next write, since when they waited
    // before; those of a master that is gone, damaged or of another version
    // go, and the next start's resync puts that master's entries in line.
    int writeLocked(bool keep) {
        if (_rows.empty()) return PSS::DAL_SUCCESS;
        std::map<std::string, ProjectRow> rows;
        // The rows are taken out before the write, so by default the map ends up empty; the swap
        // near the end puts them back where they are to be kept. The caller holds the lock
        // throughout, so no put can slip in between and be lost by that swap.
        rows.swap(_rows);
        std::unique_ptr<sql::Db> db;
        // The connection is taken directly and not through withMaster, which would call write()
        // again and try to lock the mutex this thread already holds.
        int rc = takeMaster(_path, db);
        if (rc == PSS::DAL_SUCCESS) {
            sql::Transaction tx(*db);
            rc = tx.ok() ? int(PSS::DAL_SUCCESS) : sql::toDal(tx.beginResult());
            // The loop stops at the first real failure and the commit is then skipped, so the rows
            // go in together or not at all. That is why a failure can put the whole map back;
            // writing the same totals again does no harm.
            for (auto it = rows.begin(); rc == PSS::DAL_SUCCESS && it != rows.end(); ++it) {
                rc = writeSummary(*db, it->second);
                // An entry renamed or removed since was written before that;
                // one missing now went with a replaced master.
                if (rc == PSS::DAL_NOT_FOUND) {
                    TraceBuffer::trace(11, TRACE_WARNING, "MasterDB::%s() - %s is not listed",
                                       __func__, it->first.c_str());
                    rc = PSS::DAL_SUCCESS;
                }
            }
            if (rc == PSS::DAL_SUCCESS) {
                int r = tx.commit();
                if (r != SQLITE_OK) {
                    sql::traceError(CLS, __func__, db->get(), r);
                    rc = sql::toDal(r);
                }
            }
            // Ended before the connection goes back: the pool may close it.
            (void)tx.rollback();
            sql::Pool::instance().give(_path, std::move(db));
        }
        // These four results will not change by waiting, so the rows are dropped even with keep. A
        // busy or full database gives another result, and its rows stay for the next write.
        const bool lasting = rc == PSS::DAL_NO_DATABASE || rc == PSS::DAL_CORRUPT ||
                             rc == PSS::DAL_NEWER_VERSION || rc == PSS::DAL_UNKNOWN_VERSION;
        if (rc != PSS::DAL_SUCCESS && keep && !lasting) _rows.swap(rows);
        return rc;
    }

    std::mutex _lock;
    std::string _path;
    std::map<std::string, ProjectRow> _rows;
    std::chrono::steady_clock::time_point _since;
};

// While this is set, updateUsage queues summaries instead of writing them. It is atomic because
// the check in updateUsage takes no lock.
std::atomic<bool> holdingUsage{false};

PendingUsage& pendingUsage() {
    // Built at the first call, which C++ makes happen once even when several threads arrive
    // together.
    static PendingUsage p;
    return p;
}

// Whether an operation writes the waiting usage rows first (it writes the
// master or reads its summaries) or reads the master as stored.
enum class Summaries { WRITE_FIRST, AS_STORED };

// Runs one operation on the master database.
// AS_STORED is for reads only: they share the check's read transaction.
template <class Op>
int withMaster(const std::string& path, Op op, Summaries summaries = Summaries::WRITE_FIRST) {
    // AS_STORED means that a transaction is already open when op runs. Such an op must not start a
    // sql::Transaction, since SQLite does not nest BEGIN.
    const bool read = summaries == Summaries::AS_STORED;
    // The result is ignored: the operation goes ahead even if the waiting rows could not be
    // written. This comes before the connection is taken, because the write takes one of its own.
    if (!read) pendingUsage().write();
    std::unique_ptr<sql::Db> db;
    int rc = takeMaster(path, db, read);
    if (rc != PSS::DAL_SUCCESS) return rc;
    rc = op(*db);
    // Ends the transaction opened by the check, so the file's read lock is not kept while the
    // connection lies in the pool. It runs whether op succeeded or not, as there is nothing to
    // undo after reads.
    if (read) (void)sql::run(*db, "COMMIT;");
    sql::Pool::instance().give(path, std::move(db));
    return rc;
}

int stepDone(const char* func, sql::Db& db, sql::Stmt& s) {
    // A statement that failed to prepare is not run; its prepare error is reported instead. Either
    // way the trace carries the caller's name passed in func, and the caller gets a DAL code.
    int rc = s.ok() ? s.run() : s.prepareResult();
    if (rc != SQLITE_OK) {
        sql::traceError(CLS, func, db.get(), rc);
        return sql::toDal(rc);
    }
    return PSS::DAL_SUCCESS;
}

// The folder part of a path: "/a/b/m.db" gives "/a/b", "/m.db" gives "/", and "m.db" gives "." for
// the current folder.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The unit's results and their bytes: the projects' summaries, each one's
// waiting usage in place of what the master holds for it.
int sumUsage(sql::Db& db, const std::string& path, int& count, long long& bytes) {
    // A waiting row replaces the stored values and is not added to them: with 10 results stored
    // and 12 waiting, the project counts 12. The loop runs over the table, so a waiting row whose
    // project is no longer listed adds nothing.
    sql::Stmt s(db, "SELECT name, num_results, total_size FROM Projects;");
    int rc;
    count = 0;
    bytes = 0;
    ProjectRow waiting;
    while ((rc = s.step()) == SQLITE_ROW) {
        if (pendingUsage().find(path, s.colText(0), waiting)) {
            count += int(waiting.numResults);
            bytes += (long long)waiting.totalResultSize;
        } else {
            count += s.colInt(1);
            bytes += s.colInt64(2);
        }
    }
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

}  // namespace

// Accepts a name that stays one entry of its folder when joined to a path: no slash, not "." or
// "..", and not empty. A NUL is refused because the system calls would end the path there, so
// "a\0b" would name "a".
bool isBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Gives the caller a connection of its own, outside the pool, after the same version checks as
// takeMaster. On success the caller owns the handle; on any failure out stays null. The waiting
// rows are written first, so the caller reads current summaries.
int MasterDB::open(const std::string& path, sqlite3*& out) {
    out = nullptr;
    pendingUsage().write();
    if (!sql::fileExists(path)) return PSS::DAL_NO_DATABASE;
    sql::Db db;
    int rc = db.openExisting(path);
    if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? PSS::DAL_NO_DATABASE : sql::toDal(rc);
    PSS::VersionRow v;
    rc = PSS::readVersionTable(db.get(), v);
    // No version table or no row in it: not a store file. Any other failure
    // is what it is, not damage.
    if (rc == SQLITE_ERROR || rc == SQLITE_NOTFOUND) return PSS::DAL_CORRUPT;
    if (rc != SQLITE_OK) return sql::toDal(rc);
    if (v.schemaVersion > _schemaVersion) return PSS::DAL_NEWER_VERSION;
    if (v.schemaVersion < _schemaVersion) return PSS::DAL_UNKNOWN_VERSION;
    out = db.release();
    return PSS::DAL_SUCCESS;
}

// Unlike the other operations, this one returns SQLite codes and not DAL codes.
int MasterDB::create(const std::string& path) {
    pendingUsage().write();
    // A kept connection to this path would belong to an earlier file, so it goes before the new
    // one is made.
    sql::Pool::instance().drop(path);
    sql::Db db;
    int rc = db.createNew(path, 0644);
    // This returns before the clean-up below, so when the file could not be created, nothing that
    // already stands at the path is unlinked.
    if (rc != SQLITE_OK) return rc;
    {
        // The tables and the version row go into one transaction, so a master with tables but no
        // version is not committed. The block ends the transaction object before the connection is
        // closed.
        sql::Transaction tx(db.get());
        rc = tx.beginResult();
        if (rc == SQLITE_OK) rc = sql::exec(db.get(), MASTER_SCHEMA);
        if (rc == SQLITE_OK) {
            PSS::VersionRow v;
            v.schemaVersion = _schemaVersion;
            rc = PSS::writeVersionTable(db.get(), v);
        }
        if (rc == SQLITE_OK) rc = tx.commit();
    }
    if (rc != SQLITE_OK) {
        // Traced before close, while the connection can still tell its error.
        sql::traceError(CLS, __func__, db.get(), rc);
        db.close();
        // A half-made master would open as a damaged one, and nothing
        // makes a master where one is.
        unlink(path.c_str());
    }
    return rc;
}

// Finds a project's folder and, when both pointers are given, the totals of all projects as well.
// Both come from one read transaction and so describe the same state of the table.
int MasterDB::getProjectDir(const std::string& path, const std::string& name,
                            std::string& folder, int* unitResults, long long* unitBytes) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "SELECT folder FROM Projects WHERE name = ?;");
        s.bind(1, name);
        int rc = s.step();
        if (rc == SQLITE_DONE) return int(PSS::DAL_NOT_FOUND);
        if (rc != SQLITE_ROW) {
            sql::traceError(CLS, __func__, db.get(), rc);
            return sql::toDal(rc);
        }
        // The folder is set before the totals are read, so it may be filled even when the call
        // returns an error from the sums.
        folder = s.colText(0);
        if (unitResults && unitBytes) return sumUsage(db, path, *unitResults, *unitBytes);
        return int(PSS::DAL_SUCCESS);
    }, Summaries::AS_STORED);
}

int MasterDB::getNumProjects(const std::string& path, int& count) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "SELECT COUNT(*) FROM Projects;");
        int rc = s.step();
        // COUNT(*) yields one row even for an empty table, so anything other than a row is a
        // failure.
        if (rc != SQLITE_ROW) return sql::toDal(rc);
        count = s.colInt(0);
        return int(PSS::DAL_SUCCESS);
    }, Summaries::AS_STORED);
}

// Picks the lowest number from 1 up that is neither listed nor present on disk. With folders 1 and
// 3 listed and an unlisted 2 still on disk, the answer is 4. The folder is neither created nor
// reserved here; that is left to the caller.
int MasterDB::getNextAvailableProjectDir(const std::string& path, std::string& folder,
                                         int maxProjects) {
    return withMaster(path, [&](sql::Db& db) {
        std::set<std::string> used;
        sql::Stmt s(db, "SELECT folder FROM Projects;");
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) used.insert(s.colText(0));
        if (rc != SQLITE_DONE) return sql::toDal(rc);
        // The limit counts the listed projects alone; folders on disk without an entry do not use
        // it up.
        if (int(used.size()) >= maxProjects) return int(PSS::DAL_LIMIT_REACHED);
        // A folder still on disk may be an orphan that a journaled deletion
        // is about to remove: it is not free until it is gone.
        std::string root = folderOf(path);
        for (unsigned long n = 1;; ++n) {
            std::string name = std::to_string(n);
            if (used.count(name)) continue;
            struct stat st;
            // lstat does not follow links, so a link whose target is gone still counts as a taken
            // name.
            if (lstat((root + "/" + name).c_str(), &st) == 0) continue;
            folder = name;
            return int(PSS::DAL_SUCCESS);
        }
    }, Summaries::AS_STORED);
}

int MasterDB::addEmptyProject(const std::string& path, const std::string& name,
                              const std::string& folder) {
    // The folder is later joined to the root path, so it has to be a single path component.
    if (!Bounds::fileNameFits(name) || !isBareName(folder)) return PSS::DAL_INVALID_ARGUMENT;
    return withMaster(path, [&](sql::Db& db) {
        // The summary columns are not named, so they take the schema's defaults: zeros and an
        // empty site. A name or folder already listed fails on its UNIQUE column.
        sql::Stmt s(db, "INSERT INTO Projects (name, folder) VALUES (?, ?);");
        s.bind(1, name).bind(2, folder);
        return stepDone(__func__, db, s);
    });
}

int MasterDB::addProject(const std::string& path, const Core& core, const std::string& folder,
                         bool replace) {
    if (!Bounds::fileNameFits(core.getName()) || !isBareName(folder))
        return PSS::DAL_INVALID_ARGUMENT;
    return withMaster(path, [&](sql::Db& db) {
        sql::Transaction tx(db);
        if (tx.beginResult() != SQLITE_OK) return sql::toDal(tx.beginResult());
        // Replacing is tried as an UPDATE, which keeps the project's key. If no row has that name,
        // control falls through to the INSERT in the same transaction, so replace also works for a
        // project not yet listed.
        if (replace) {
            sql::Stmt u(db,
                        "UPDATE Projects SET folder = ?, site = ?, num_tests = ?, num_passed = ?, "
                        "num_starred = ?, num_failed = ?, num_info_only = ?, num_uploaded = ?, "
                        "num_results = ?, display_percent = ?, total_size = ? WHERE name = ?;");
            u.bind(1, folder);
            bindSummary(u, 2, core);
            u.bind(12, core.getName());
            int rc = stepDone(__func__, db, u);
            if (rc != PSS::DAL_SUCCESS) return rc;
            // sqlite3_changes counts the rows the WHERE matched, even if the new values equal the
            // old ones. The name is unique, so this is 0 or 1.
            if (sqlite3_changes(db.get()) > 0) return sql::toDal(tx.commit());
        }
        sql::Stmt s(db,
                    "INSERT INTO Projects (name, folder, site, num_tests, num_passed, num_starred, "
                    "num_failed, num_info_only, num_uploaded, num_results, display_percent, "
                    "total_size) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        s.bind(1, core.getName()).bind(2, folder);
        bindSummary(s, 3, core);
        int rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        return sql::toDal(tx.commit());
    });
}

int MasterDB::deleteProject(const std::string& path, const std::string& name) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "DELETE FROM Projects WHERE name = ?;");
        s.bind(1, name);
        int rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        // SQL reports success for a DELETE that matches nothing, so the count of changed rows is
        // what tells an unknown name.
        return sqlite3_changes(db.get()) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
    });
}

int MasterDB::getProjectList(const std::string& path, ProjectSummaryList& list) {
    // Runs with the default WRITE_FIRST, because the rows are taken from the table as they are,
    // without the overlay that sumUsage applies.
    return withMaster(path, [&](sql::Db& db) {
        std::list<ProjectRow> rows;
        int rc = ProjectTable::getRows(db.get(), rows);
        // Replaces what the list held. After a failed read it holds the rows read up to then, so
        // the result has to be checked first.
        list.items().assign(rows.begin(), rows.end());
        return sql::toDal(rc);
    });
}

namespace {

// Updates an existing row by name and does not insert one; a missing project gives DAL_NOT_FOUND,
// which writeLocked relies on. The summary fills positions 1 to 10 and the name is 11. The folder
// is left alone, as a summary does not carry it.
int writeSummary(sql::Db& db, const ProjectRow& row) {
    sql::Stmt s(db,
                "UPDATE Projects SET site = ?, num_tests = ?, num_passed = ?, num_starred = ?, "
                "num_failed = ?, num_info_only = ?, num_uploaded = ?, num_results = ?, "
                "display_percent = ?, total_size = ? WHERE name = ?;");
    bindSummary(s, 1, row);
    s.bind(11, row.name);
    int rc = stepDone("writeSummary", db, s);
    if (rc != PSS::DAL_SUCCESS) return rc;
    return sqlite3_changes(db.get()) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
}

}  // namespace

int MasterDB::labelSetChange(const std::string& path, const Core& core) {
    // Written at once even while usage is held. The waiting rows go out first, as an older one of
    // this project would otherwise overwrite the new summary later.
    return withMaster(path, [&](sql::Db& db) { return writeSummary(db, summaryOf(core)); });
}

int MasterDB::updateUsage(const std::string& path, const Core& core) {
    if (holdingUsage) {
        // The holder found the project through the master in the same
        // command, and is its only writer.
        pendingUsage().put(path, summaryOf(core));
        // Success here means queued, not stored: neither the master nor the project's entry in it
        // has been looked at.
        return PSS::DAL_SUCCESS;
    }
    return withMaster(path, [&](sql::Db& db) { return writeSummary(db, summaryOf(core)); });
}

void MasterDB::holdUsage(bool hold) {
    // The flag changes before the write, so an update that comes after it goes straight to the
    // master. Rows that this write cannot store stay waiting, as its result is not passed on.
    holdingUsage = hold;
    if (!hold) pendingUsage().write();
}

bool MasterDB::usageWaiting(std::chrono::steady_clock::time_point* since) {
    return pendingUsage().waiting(since);
}

int MasterDB::writeUsage() { return pendingUsage().write(); }

// Compares each listed project's own summary with the master's row and rewrites the rows that
// differ. One project's failure does not stop the rest; the result is then the last failure seen.
int MasterDB::resyncUsage(const std::string& path) {
    std::list<ProjectRow> rows;
    // The rows are copied out and the connection given back before any project is opened, because
    // labelSetChange below takes the master for itself.
    int rc = withMaster(path, [&](sql::Db& db) {
        int r = ProjectTable::getRows(db.get(), rows);
        return r == SQLITE_OK ? int(PSS::DAL_SUCCESS) : sql::toDal(r);
    });
    if (rc != PSS::DAL_SUCCESS) return rc;
    // Keeps the slash: "/a/b/m.db" gives "/a/b/". Without a slash, rfind gives npos, adding 1
    // wraps to 0, and the root is empty, so folders are taken relative to the current one.
    const std::string root = path.substr(0, path.rfind('/') + 1);
    for (const ProjectRow& row : rows) {
        if (!isBareName(row.folder)) continue;
        Boss boss;
        // A project that cannot be opened is passed over: its row stays as it is and the result
        // does not show it.
        if (boss.openProject(root + row.folder) != PSS::DAL_SUCCESS || !boss.core()) continue;
        // A rename commits the master first: a project still under its old
        // name was cut off before its own commit and takes the new one.
        if (boss.core()->getName() != row.name) {
            TraceBuffer::trace(11, TRACE_WARNING, "MasterDB::%s() - Project %s renamed %s",
                               __func__, boss.core()->getName().c_str(), row.name.c_str());
            boss.setName(row.name);
            int r = boss.storeCore();
            if (r != PSS::DAL_SUCCESS) {
                rc = r;
                continue;
            }
        }
        // Copied because the core belongs to boss, which is closed before the master is written.
        const Core core = *boss.core();
        boss.close();
        // Compares the same ten values that writeSummary stores, so a row already in step costs no
        // write. A new summary column must be added here as well.
        if (row.site == core.getSite() && row.numTests == core.getNumTests() &&
            row.numPassed == core.getNumPassed() && row.numStarred == core.getNumStarred() &&
            row.numFailed == core.getNumFailed() && row.numInfoOnly == core.getNumInfoOnly() &&
            row.numUploaded == core.getNumUploaded() && row.numResults == core.getNumResults() &&
            row.displayPercent == core.displayPercentComplete() &&
            row.totalResultSize == core.getTotalResultSize())
            continue;
        TraceBuffer::trace(11, TRACE_WARNING, "MasterDB::%s() - Usage of %s out of step, refreshed",
                           __func__, row.name.c_str());
        int r = labelSetChange(path, core);
        if (r != PSS::DAL_SUCCESS) rc = r;
    }
    return rc;
}

int MasterDB::renameProject(const std::string& path, const std::string& oldName,
                            const std::string& newName) {
    if (!Bounds::fileNameFits(newName)) return PSS::DAL_INVALID_ARGUMENT;
    // Waiting rows are keyed by name, so they must be written under the old name before it
    // changes; afterwards they would match no row. The folder does not change, and a new name
    // already in use fails on the UNIQUE column.
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "UPDATE Projects SET name = ? WHERE name = ?;");
        s.bind(1, newName).bind(2, oldName);
        int rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        return sqlite3_changes(db.get()) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
    });
}

int MasterDB::addOperator(const std::string& path, const std::string& name) {
    if (!Bounds::nameFits(name)) return PSS::DAL_INVALID_ARGUMENT;
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt n(db, "SELECT COUNT(*) FROM Operators;");
        int rc = n.step();
        if (rc != SQLITE_ROW) return sql::toDal(rc);
        // The limit is tested before the insert, so at the limit even a name already listed gets
        // DAL_LIMIT_REACHED.
        if (n.colInt(0) >= int(Bounds::MAX_OPERATORS)) return int(PSS::DAL_LIMIT_REACHED);
        sql::Stmt s(db, "INSERT INTO Operators (name) VALUES (?);");
        s.bind(1, name);
        return stepDone(__func__, db, s);
    });
}

int MasterDB::deleteOperator(const std::string& path, const std::string& name) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "DELETE FROM Operators WHERE name = ?;");
        s.bind(1, name);
        int rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        return sqlite3_changes(db.get()) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
    });
}

int MasterDB::getOperatorList(const std::string& path, std::list<std::string>& names) {
    return withMaster(path, [&](sql::Db& db) {
        // Lists the operators in the order they were added. The names are appended to the caller's
        // list, which is not cleared first.
        sql::Stmt s(db, "SELECT name FROM Operators ORDER BY key;");
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) names.push_back(s.colText(0));
        return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
    }, Summaries::AS_STORED);
}

int MasterDB::getTotalResultUsage(const std::string& path, int& count, long long& bytes) {
    // AS_STORED spares the write of the waiting rows: sumUsage reads them from memory, so the
    // totals are current without touching the file.
    return withMaster(path, [&](sql::Db& db) { return sumUsage(db, path, count, bytes); },
                      Summaries::AS_STORED);
}

int MasterDB::getLabelFileList(const std::string& path, std::list<std::string>& names) {
    return withMaster(path, [&](sql::Db& db) {
        // Appends in order of key. A file replaced through insertLabelFile gets a new key and so
        // moves to the end.
        sql::Stmt s(db, "SELECT name FROM LabelFiles ORDER BY key;");
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) names.push_back(s.colText(0));
        return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
    }, Summaries::AS_STORED);
}

int MasterDB::getLabelFileRows(const std::string& path, std::list<LabelFileRow>& rows) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "SELECT name, size FROM LabelFiles ORDER BY key;");
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            LabelFileRow r;
            r.name = s.colText(0);
            r.size = uint32_t(s.colInt64(1));
            rows.push_back(r);
        }
        return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
    }, Summaries::AS_STORED);
}

int MasterDB::getLabelFileUsage(const std::string& path, int& count, long long& totalSize) {
    return withMaster(path, [&](sql::Db& db) {
        // SUM over no rows is NULL in SQL; COALESCE turns it into 0, so an empty table gives a
        // count of 0 and a size of 0.
        sql::Stmt s(db, "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM LabelFiles;");
        int rc = s.step();
        if (rc != SQLITE_ROW) return sql::toDal(rc);
        count = s.colInt(0);
        totalSize = s.colInt64(1);
        return int(PSS::DAL_SUCCESS);
    }, Summaries::AS_STORED);
}

int MasterDB::labelFileExists(const std::string& path, const std::string& name, bool& exists) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "SELECT 1 FROM LabelFiles WHERE name = ?;");
        s.bind(1, name);
        int rc = s.step();
        // Both a row and no row are answers here; anything else is a failure and leaves exists
        // unchanged.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sql::toDal(rc);
        exists = rc == SQLITE_ROW;
        return int(PSS::DAL_SUCCESS);
    }, Summaries::AS_STORED);
}

int MasterDB::insertLabelFile(const std::string& path, const std::string& name, int size,
                              bool replace) {
    if (!isBareName(name) || size < 0) return PSS::DAL_INVALID_ARGUMENT;
    return withMaster(path, [&](sql::Db& db) {
        sql::Transaction tx(db);
        if (tx.beginResult() != SQLITE_OK) return sql::toDal(tx.beginResult());
        int rc;
        // The old entry goes before the count is taken, so it does not count against the limit:
        // with MAX_LABEL_FILES entries, replacing one sees one fewer and passes, while a new name
        // is refused. Without replace, a name already listed fails at the INSERT.
        if (replace) {
            sql::Stmt d(db, "DELETE FROM LabelFiles WHERE name = ?;");
            d.bind(1, name);
            rc = stepDone(__func__, db, d);
            if (rc != PSS::DAL_SUCCESS) return rc;
        }
        sql::Stmt c(db, "SELECT COUNT(*) FROM LabelFiles;");
        rc = c.step();
        if (rc != SQLITE_ROW) return sql::toDal(rc);
        // Returns without a commit, so a deletion made above is not kept when the limit refuses
        // the insert.
        if (unsigned(c.colInt(0)) >= MAX_LABEL_FILES) return int(PSS::DAL_LIMIT_REACHED);
        sql::Stmt s(db, "INSERT INTO LabelFiles (name, size) VALUES (?, ?);");
        s.bind(1, name).bind(2, size);
        rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        return sql::toDal(tx.commit());
    });
}

int MasterDB::removeLabelFile(const std::string& path, const std::string& name) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "DELETE FROM LabelFiles WHERE name = ?;");
        s.bind(1, name);
        int rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        return sqlite3_changes(db.get()) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
    });
}

int MasterDB::setLabelFileSize(const std::string& path, const std::string& name, int size) {
    return withMaster(path, [&](sql::Db& db) {
        // Changes the row in place, so unlike a replacement the file keeps its key and its
        // position in the lists.
        sql::Stmt s(db, "UPDATE LabelFiles SET size = ? WHERE name = ?;");
        s.bind(1, size);
        s.bind(2, name);
        int rc = stepDone(__func__, db, s);
        if (rc != PSS::DAL_SUCCESS) return rc;
        return sqlite3_changes(db.get()) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
    });
}

int MasterDB::removeAllLabelFiles(const std::string& path) {
    return withMaster(path, [&](sql::Db& db) {
        sql::Stmt s(db, "DELETE FROM LabelFiles;");
        // An empty table is a success too; there is no DAL_NOT_FOUND here as there is when one
        // file is removed.
        return stepDone(__func__, db, s);
    });
}

// Works on a raw handle, so callers with a connection of their own can use it, and returns SQLite
// codes that withMaster's callers convert. Rows are appended. The column has SQLite's default
// collation, which compares bytes, so "B" sorts before "a".
int ProjectTable::getRows(sqlite3* db, std::list<ProjectRow>& rows) {
    std::string text = std::string("SELECT ") + ROW_COLUMNS + " FROM Projects ORDER BY name;";
    sql::Stmt s(db, text.c_str());
    if (!s.ok()) return s.prepareResult();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) rows.push_back(readRow(s));
    // SQLITE_DONE is the normal end of the rows and is turned into SQLITE_OK; any other code means
    // that rows is incomplete.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ProjectTable::isDirNameUsed(sqlite3* db, const std::string& folder, bool& used) {
    sql::Stmt s(db, "SELECT 1 FROM Projects WHERE folder = ?;");
    if (!s.ok()) return s.prepareResult();
    s.bind(1, folder);
    int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    // Set only after a clean step, so on an error the caller's value is unchanged.
    used = rc == SQLITE_ROW;
    return SQLITE_OK;
}

}  // namespace Project
