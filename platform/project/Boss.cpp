/*
 * Reads and changes one project's SQLite database: a single Core row, the test sets, the label
 * sets and the result rows. Opening checks the schema version and loads the core with its sets
 * into _core, so sets are looked up in memory while results and random labels are queried. Most
 * changes run through inTransaction: the body writes its rows, adjusts _core, rewrites the Core
 * row with writeCore and, given a master path, hands the usage to MasterDB before the commit. A
 * failure rolls the database back and reloads _core from it. Between startTransaction and
 * commitTransaction or rollbackTransaction such changes join the open batch, and its end decides
 * for all of them.
 */
#include "project/Boss.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "model/ResultSummaryList.h"
#include "project/MasterDB.h"
#include "project/Sql.h"
#include "storageif/ResultFilter.h"
#include "storageif/StorageCodes.h"
#include "storageif/VersionSchema.h"
#include "trace/TraceBuffer.h"

namespace Project {

// openProject, the create without a file name and getResultFilesAsLeft all look for this name, so
// a changed value would leave the databases of existing project folders unfound.
const char* const Boss::PROJECT_DB_NAME = "project.sql";

namespace {

// Prefix of the trace lines written here, so that they can be told from those of other classes on
// the same channel.
const char* const CLS = "Boss";

// A test set as the store keeps it: its name and its whole record bounded.
int checkTestSetBounds(const TestSet& set) {
    // toBytes is also what insertTestSet and modifyTestSet put into the data column, so the limit
    // is on the blob as it will be stored, not on the object in memory.
    const size_t bytes = set.toBytes().size();
    if (!Bounds::nameFits(set.getName()) || bytes > Bounds::MAX_TEST_SET_BYTES) {
        TraceBuffer::trace(sql::TRACE_CHANNEL, TRACE_DETAIL,
                           "%s: a test set of %zu bytes named in %zu is over its bounds", CLS,
                           bytes, set.getName().size());
        return PSS::DAL_INVALID_ARGUMENT;
    }
    return PSS::DAL_SUCCESS;
}

// A row whose result name another row holds already.
const int DUPLICATE_NAME = 3;

// Core can hold only the row with key 1, which is inserted here with -1 for no active test set and
// no active label set. That INSERT names no columns, so its 22 values must follow the column order
// of the table. AUTOINCREMENT keeps a deleted row's key from being given out again, which
// getLastResultKey and reserveResultKeys build on. UNIQUE on Results.name is what makes
// insertResult report DUPLICATE_NAME, and it also gives the lookups by name their index.
const char* const PROJECT_SCHEMA =
    "CREATE TABLE Core ("
    " key INTEGER PRIMARY KEY CHECK (key = 1),"
    " name TEXT NOT NULL, site TEXT NOT NULL, operator TEXT NOT NULL,"
    " end1_name TEXT NOT NULL, end2_name TEXT NOT NULL,"
    " active_end INTEGER NOT NULL, active_test_set INTEGER NOT NULL,"
    " active_label_set INTEGER NOT NULL, next_label TEXT NOT NULL,"
    " change_count INTEGER NOT NULL,"
    " num_tests INTEGER NOT NULL, num_passed INTEGER NOT NULL, num_starred INTEGER NOT NULL,"
    " num_failed INTEGER NOT NULL, num_info_only INTEGER NOT NULL,"
    " num_uploaded INTEGER NOT NULL, num_results INTEGER NOT NULL,"
    " total_size INTEGER NOT NULL, first_timestamp INTEGER NOT NULL,"
    " last_timestamp INTEGER NOT NULL, display_percent INTEGER NOT NULL);"
    "INSERT INTO Core VALUES (1, '', '', '', '', '', 1, -1, -1, '', 0,"
    " 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
    "CREATE TABLE TestSets ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " type INTEGER NOT NULL, module INTEGER NOT NULL, name TEXT NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE TABLE LabelSets ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " type INTEGER NOT NULL, name TEXT NOT NULL, result_type INTEGER NOT NULL,"
    " test_type_vec INTEGER NOT NULL, start_label TEXT NOT NULL, end_label TEXT NOT NULL,"
    " max_length INTEGER NOT NULL, file_name TEXT NOT NULL, label_count INTEGER NOT NULL);"
    "CREATE TABLE RandomLabels ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " label_set INTEGER NOT NULL, position INTEGER NOT NULL, label TEXT NOT NULL);"
    "CREATE INDEX RandomLabelsBySet ON RandomLabels (label_set, position);"
    "CREATE TABLE Results ("
    " key INTEGER PRIMARY KEY AUTOINCREMENT,"
    " date INTEGER NOT NULL, result_type INTEGER NOT NULL, test_vec INTEGER NOT NULL,"
    " name TEXT NOT NULL UNIQUE, status INTEGER NOT NULL,"
    " num_passed INTEGER NOT NULL, num_starred INTEGER NOT NULL,"
    " num_failed INTEGER NOT NULL, num_info_only INTEGER NOT NULL,"
    " uploaded INTEGER NOT NULL, label_set INTEGER NOT NULL, size INTEGER NOT NULL,"
    " file_name TEXT NOT NULL,"
    " length_value INTEGER NOT NULL, length_scale INTEGER NOT NULL,"
    " headroom_value INTEGER NOT NULL, headroom_scale INTEGER NOT NULL,"
    " final INTEGER NOT NULL);";

// readResult takes these 19 columns by position, key at 0 to final at 18. A column added or moved
// here has to be added or moved there as well.
const char* const RESULT_COLUMNS =
    "key, date, result_type, test_vec, name, status, num_passed, num_starred, num_failed, "
    "num_info_only, uploaded, label_set, size, file_name, length_value, length_scale, "
    "headroom_value, headroom_scale, final";

// The tail is pasted in as it stands and brings its own WHERE, ORDER BY and semicolon. Callers
// pass fixed text and bind the values.
std::string resultSelect(const char* tail) {
    return std::string("SELECT ") + RESULT_COLUMNS + " FROM Results " + tail;
}

// The statement must stand on a row of a resultSelect query. A query with its own column list,
// such as that of listingQuery, has other positions and cannot be read with this.
ResultRow readResult(const sql::Stmt& s) {
    return ResultRow(s.colInt(0), s.colInt64(1), s.colUnsigned(2), s.colUnsigned(3), s.colText(4),
                     s.colUnsigned(5), s.colUnsigned(6), s.colUnsigned(7), s.colUnsigned(8),
                     s.colUnsigned(9), s.colBool(10), s.colInt(11), s.colUnsigned(12),
                     s.colText(13), Tarsel::ScaledInt(s.colInt64(14), s.colInt(15)),
                     Tarsel::ScaledInt(s.colInt64(16), s.colInt(17)), s.colBool(18));
}

// Binds the row's fields after the key to positions first .. first+17.
void bindResult(sql::Stmt& s, int first, const ResultRow& r) {
    // The order is that of the column list in insertResult and of the SET lists in addResultRow
    // and updateResultRow_NoTransaction. With first = 1 the fields fill positions 1 to 18, which
    // is why both updates bind the key at 19.
    s.bind(first, r.getDate())
        .bind(first + 1, r.getResultType())
        .bind(first + 2, r.getTestVec())
        .bind(first + 3, r.getName())
        .bind(first + 4, r.getStatus())
        .bind(first + 5, r.getNumPassed())
        .bind(first + 6, r.getNumStarred())
        .bind(first + 7, r.getNumFailed())
        .bind(first + 8, r.getNumInfoOnly())
        .bind(first + 9, r.isUploaded())
        .bind(first + 10, r.getLabelSetID())
        .bind(first + 11, r.getSize())
        .bind(first + 12, r.getFileName())
        .bind(first + 13, r.getLength().getValue())
        .bind(first + 14, r.getLength().getScale())
        .bind(first + 15, r.getHeadroom().getValue())
        .bind(first + 16, r.getHeadroom().getScale())
        .bind(first + 17, r.isFinal());
}

// For statements that return no rows. It tells a statement that did not prepare from one that
// failed while running, and turns either code into a DAL code, so callers compare with DAL_SUCCESS
// only.
int rowsDone(sql::Stmt& s) {
    int rc = s.ok() ? s.run() : s.prepareResult();
    return rc == SQLITE_OK ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

// "/a/b//" becomes "/a/b", while "/" stays "/" and an empty string stays empty. The later joins
// with "/" and folderNumber expect a path without a trailing slash.
std::string stripSlash(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// The last path component read as a decimal number: "/store/0042" gives 42, "/store/abc" gives 0.
// So 0 means that the folder has no number, and a folder named "0" looks the same.
uint32_t folderNumber(const std::string& dir) {
    size_t slash = dir.rfind('/');
    std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
    // Nine digits give at most 999999999, which fits 32 bits. With the digit check before it,
    // std::stoul below can neither throw nor have its value cut by the cast.
    if (last.empty() || last.size() > 9 ||
        last.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return uint32_t(std::stoul(last));
}

unsigned popcount(uint32_t v) {
    unsigned n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: binary 1011 goes
    // to 1010, 1000 and 0, which gives 3.
    for (; v; v &= v - 1) ++n;
    return n;
}

// The type number and the C++ class of a set must agree, and an unknown type number is refused.
// loadTestSets takes a mismatch as a damaged file; addTestSet and modifyTestSet take it as an
// invalid argument.
bool validTestSetClass(const TestSet& set) {
    switch (set.getType()) {
        case TestSet::TYPE_OTDR:
            return dynamic_cast<const OtdrTestSet*>(&set) != nullptr;
        case TestSet::TYPE_COPPER:
            return dynamic_cast<const CopperTestSet*>(&set) != nullptr;
        case TestSet::TYPE_LOSS_LENGTH:
            return dynamic_cast<const LossLengthTestSet*>(&set) != nullptr;
        default:
            return false;
    }
}

// Code further down picks the class by the type number alone, for instance the static_casts to
// RandomLabelSet in replaceLabelSet and mergeLabelSets. They are only defined when type and class
// agree, which is what this establishes.
bool validLabelSetClass(const LabelSet& set) {
    switch (set.getType()) {
        case LabelSet::TYPE_SEQUENTIAL:
            return dynamic_cast<const SequentialLabelSet*>(&set) != nullptr;
        case LabelSet::TYPE_AUTO_INCREMENT:
            return dynamic_cast<const AutoIncrementLabelSet*>(&set) != nullptr;
        case LabelSet::TYPE_RANDOM:
            return dynamic_cast<const RandomLabelSet*>(&set) != nullptr;
        default:
            return false;
    }
}

int validateLabelSetSettings(const LabelSet& set) {
    // Also for a set merged from a setup file, which had no request's checks.
    if (!Bounds::nameFits(set.getName())) return PSS::DAL_INVALID_ARGUMENT;
    // A random set has no settings to check besides its name. Its labels are checked on their own
    // by validateLabels.
    if (const SequentialLabelSet* s = dynamic_cast<const SequentialLabelSet*>(&set)) {
        return SequentialLabelSet::validate(s->getStart(), s->getEnd());
    }
    if (const AutoIncrementLabelSet* a = dynamic_cast<const AutoIncrementLabelSet*>(&set)) {
        return AutoIncrementLabelSet::validate(a->getStart(), a->getMaxLength());
    }
    return PSS::DAL_SUCCESS;
}

// A list needs at least one label and may hold at most MAX_LABELS, each of 1 to MAX_LABEL_LENGTH
// bytes. Too many labels get a code of their own, DAL_LIMIT_REACHED. Repeated labels are not
// looked for.
int validateLabels(const std::list<std::string>& labels) {
    if (labels.empty()) return PSS::DAL_INVALID_ARGUMENT;
    if (labels.size() > LabelSet::MAX_LABELS) return PSS::DAL_LIMIT_REACHED;
    for (const std::string& l : labels) {
        if (l.empty() || l.size() > LabelSet::MAX_LABEL_LENGTH) return PSS::DAL_INVALID_ARGUMENT;
    }
    return PSS::DAL_SUCCESS;
}

// Tests of the result rows, per label set.
int testsPerLabelSet(sql::Db& db, std::map<int, uint64_t>& tests) {
    // The map's key is the label_set column as stored. Results without a set are counted under 0,
    // which removeLabelSet writes, and a set without results gets no entry, so users of the map
    // must expect a missing key. The map is not cleared here; callers pass an empty one.
    sql::Stmt s(db,
                "SELECT label_set, SUM(num_passed + num_starred + num_failed + num_info_only) "
                "FROM Results GROUP BY label_set;");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) tests[s.colInt(0)] = uint64_t(s.colInt64(1));
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

// A bounded set plans one test of each type of its vector per label; tests
// run beyond that plan count as planned too, so that the plan is never below
// what was done. tests: the tests run per label set.
uint64_t plannedTests(const LabelSetList& sets, const std::map<int, uint64_t>& tests) {
    // A set of 24 labels with two bits in its test type vector plans 24 * 2 = 48 tests. With 30
    // tests run it counts 48, with 50 run it counts 50.
    uint64_t total = 0;
    for (unsigned i = 0; i < sets.getCount(); ++i) {
        const LabelSet* s = sets.get(i);
        if (!s->isBounded()) continue;
        unsigned per = popcount(s->getTestTypeVec());
        // A vector of 0 names no test type and counts as one test per label, otherwise such a set
        // would plan nothing. The product is formed in 64 bits because both factors are 32-bit
        // values.
        uint64_t planned = uint64_t(s->size()) * (per ? per : 1);
        auto done = tests.find(s->getID());
        total += std::max(planned, done == tests.end() ? uint64_t(0) : done->second);
    }
    return total;
}

// Whether a set plans its tests (and the project shows how far it got).
bool anyBounded(const LabelSetList& sets) {
    for (unsigned i = 0; i < sets.getCount(); ++i) {
        if (sets.get(i)->isBounded()) return true;
    }
    return false;
}

// The tests run outside every bounded set.
uint64_t manualTests(const LabelSetList& sets, const std::map<int, uint64_t>& tests) {
    // Complements plannedTests: the tests of a bounded set are counted there, all others here, so
    // no result is counted in both or left out of both.
    uint64_t total = 0;
    for (const auto& t : tests) {
        // The ID may belong to no set in the list, as 0 does after removeLabelSet. Those tests
        // count as manual, like the tests of an unbounded set.
        const LabelSet* s = sets.find(t.first);
        if (!s || !s->isBounded()) total += t.second;
    }
    return total;
}

}  // namespace

Boss::Boss() : _db(nullptr), _batch(false) {}

Boss::~Boss() { close(); }

// Both are tested because _db is set before checkAndLoad runs, while _core is set only once
// everything loaded. Methods that use _core or _conn call this first, or go through inTransaction,
// which does.
int Boss::requireOpen() const {
    return _db && _core ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NO_DATABASE);
}

int Boss::getProjectDirFromMaster(const std::string& masterPath, const std::string& name,
                                  std::string& folder, int* unitResults, long long* unitBytes) {
    return MasterDB::getProjectDir(masterPath, name, folder, unitResults, unitBytes);
}

// ---- opening and closing ---------------------------------------------------

int Boss::openProject(const std::string& folderPath) { return open(folderPath, PROJECT_DB_NAME); }

// Whatever was open is closed first, even if the new arguments are then refused. A KEPT connection
// comes from the pool and goes back to it in close; the two OWN kinds get a connection of their
// own from openOwn. After a failure _conn, _db and _core are empty, so requireOpen answers
// DAL_NO_DATABASE.
int Boss::open(const std::string& folderPath, const std::string& dbFileName,
               Connection connection) {
    // Must come before _dir and _dbFile change, because close builds from them the path under
    // which the old connection is given back to the pool.
    close();
    _dir = stripSlash(folderPath);
    _dbFile = dbFileName;
    if (_dir.empty() || !isBareName(dbFileName)) return PSS::DAL_INVALID_ARGUMENT;
    std::string path = getFullProjectFilePath();
    if (connection != KEPT) return openOwn(path, connection == OWN_READ_ONLY);
    // No file (or not a regular one): the take answers SQLITE_CANTOPEN.
    // A connection kept from an earlier command is checked like a new one;
    // when it fails, a new one decides.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        int rc = sql::Pool::instance().take(path, _conn, reused);
        // A failed take ends the open at once. The second attempt is only for a connection that
        // was taken and then did not pass checkAndLoad.
        if (rc != SQLITE_OK) {
            _conn.reset();
            return rc == SQLITE_CANTOPEN ? PSS::DAL_NO_DATABASE : sql::toDal(rc);
        }
        _db = _conn->get();
        rc = checkAndLoad();
        if (rc == PSS::DAL_SUCCESS) return rc;
        _db = nullptr;
        // The connection that failed is dropped, not given back, so the next attempt does not meet
        // it again.
        _conn.reset();
        _core.reset();
        // With a newly made connection the failure is that of the file itself, and another attempt
        // would only repeat it.
        if (!reused) return rc;
    }
    // Reached only when both attempts got a reused connection and both of them failed the check.
    return PSS::DAL_ERROR;
}

// Opens a connection that never enters the pool. The stat comes first so that a missing path, or
// one that is a folder or a device, answers DAL_NO_DATABASE whatever SQLite would say to it.
int Boss::openOwn(const std::string& path, bool readOnly) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return PSS::DAL_NO_DATABASE;
    _conn.reset(new sql::Db());
    // Tells close to destroy this connection instead of giving it to the pool, where a later KEPT
    // open could receive one that is read-only.
    _own = true;
    int rc = readOnly ? _conn->openReadOnly(path) : _conn->openExisting(path);
    if (rc != SQLITE_OK) {
        _conn.reset();
        return rc == SQLITE_CANTOPEN ? PSS::DAL_NO_DATABASE : sql::toDal(rc);
    }
    _db = _conn->get();
    rc = checkAndLoad();
    if (rc != PSS::DAL_SUCCESS) {
        _db = nullptr;
        _conn.reset();
        _core.reset();
    }
    return rc;
}

// The version is checked before the core is read, because the queries of loadCore name the columns
// of this schema. Only an equal version opens. A newer and an older one get different codes, and
// nothing is upgraded here.
int Boss::checkAndLoad() {
    // One read transaction: the file is locked once for all the reads.
    sql::Transaction tx(*_conn, false);
    if (!tx.ok()) return sql::toDal(tx.beginResult());
    PSS::VersionRow v;
    int rc = PSS::readVersionTable(*_conn, v);
    // No version table or no row in it: not a store file. Any other failure
    // is what it is, not damage.
    if (rc == SQLITE_ERROR || rc == SQLITE_NOTFOUND) return PSS::DAL_CORRUPT;
    if (rc != SQLITE_OK) return sql::toDal(rc);
    if (v.schemaVersion > MasterDB::_schemaVersion) return PSS::DAL_NEWER_VERSION;
    if (v.schemaVersion < MasterDB::_schemaVersion) return PSS::DAL_UNKNOWN_VERSION;
    // Loading goes into a separate object that becomes _core only after the transaction has ended
    // well. No path out of here leaves a half-filled core in place.
    std::unique_ptr<Core> core(new Core());
    rc = loadCore(*core);
    if (rc != PSS::DAL_SUCCESS) return rc;
    // With _holdReads set the read transaction stays open beyond this function, so later queries
    // see the same state of the file as the core just loaded. endReads ends it.
    if (_holdReads) {
        tx.keep();
        _reading = true;
    } else if ((rc = tx.commit()) != SQLITE_OK) {
        return sql::toDal(rc);
    }
    _core = std::move(core);
    return PSS::DAL_SUCCESS;
}

// Called before each BEGIN and on close, since SQLite does not start a transaction inside another
// one. Without a held read it does nothing, so callers need not ask first.
void Boss::endReads() {
    if (!_reading) return;
    _reading = false;
    // Only unlocks, unless a statement that writes ran meanwhile: that one
    // is kept, as it would have been without the hold.
    if (_conn && sql::run(*_conn, "COMMIT;") != SQLITE_OK) (void)sql::run(*_conn, "ROLLBACK;");
}

// mode is for the folder only; the database file gets 0644. In the other overload it is the
// reverse: mode is the file's, and a new folder gets 0755.
int Boss::create(const std::string& folderPath, bool makeFolder, unsigned mode) {
    if (makeFolder) {
        std::string dir = stripSlash(folderPath);
        // A folder that is there already is used as it is, and its mode is not changed. mkdir
        // makes a single level, so the parent folder has to exist.
        if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return PSS::DAL_IO_ERROR;
    }
    return create(folderPath, PROJECT_DB_NAME, false, 0644);
}

// Works through a connection of its own and leaves this object's open project as it is. The new
// project is not opened; that takes a call of open.
int Boss::create(const std::string& folderPath, const std::string& dbFileName, bool makeFolder,
                 unsigned mode) {
    std::string dir = stripSlash(folderPath);
    if (dir.empty() || !isBareName(dbFileName)) return PSS::DAL_INVALID_ARGUMENT;
    if (makeFolder && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return PSS::DAL_IO_ERROR;
    // The root is already a slash: "/" gives "/project.sql" and "/a" gives "/a/project.sql".
    std::string path = (dir == "/" ? dir : dir + "/") + dbFileName;
    // A pooled connection for this path would still refer to a file that stood here earlier, so it
    // has to go before the new one is made.
    sql::Pool::instance().drop(path);
    sql::Db db;
    int rc = db.createNew(path, mode);
    if (rc == SQLITE_OK) {
        // The tables and the version row are committed together. checkAndLoad answers DAL_CORRUPT
        // for a file without a version row, so the two must not become visible one after the
        // other.
        sql::Transaction tx(db.get());
        rc = tx.beginResult();
        if (rc == SQLITE_OK) rc = sql::exec(db.get(), PROJECT_SCHEMA);
        if (rc == SQLITE_OK) {
            PSS::VersionRow v;
            v.schemaVersion = MasterDB::_schemaVersion;
            rc = PSS::writeVersionTable(db.get(), v);
        }
        if (rc == SQLITE_OK) rc = tx.commit();
    }
    if (rc != SQLITE_OK) {
        // Traced ahead of the close, while the handle passed to it is still open.
        sql::traceError(CLS, __func__, db.get(), rc);
        db.close();
        unlink(path.c_str());  // a half-made database would open as a damaged one
        return sql::toDal(rc);
    }
    return PSS::DAL_SUCCESS;
}

// The order matters: a held read or an open batch is ended first, then the connection is given
// away. A pooled connection must carry no transaction, because the next open begins one on it.
// Closing an object that is not open does no harm.
void Boss::close() {
    endReads();
    if (_conn) {
        if (_batch) {
            sql::run(*_conn, "ROLLBACK;");
            // The batch may already have given its usage to the master, and reloadCommitted puts
            // that right. It needs _core and _conn, so it runs before either is released.
            if (_core) (void)reloadCommitted();
        }
        if (!_own) sql::Pool::instance().give(getFullProjectFilePath(), std::move(_conn));
        // Destroys a connection of the object's own; for one that was given to the pool the
        // pointer was moved from just before.
        _conn.reset();
    }
    _own = false;
    _db = nullptr;
    _batch = false;
    _core.reset();
    _usageMaster.clear();
}

std::string Boss::getFullProjectFilePath() const {
    if (_dir.empty()) return _dbFile;
    return (_dir == "/" ? _dir : _dir + "/") + _dbFile;
}

std::string Boss::getName() const { return _core ? _core->getName() : std::string(); }

// ---- loading ---------------------------------------------------------------

int Boss::loadCore(Core& c) {
    // The columns are read below by position, 0 to 20, so the SELECT list and the calls must be
    // changed together.
    sql::Stmt s(*_conn,
                "SELECT name, site, operator, end1_name, end2_name, active_end, active_test_set, "
                "active_label_set, next_label, change_count, num_tests, num_passed, num_starred, "
                "num_failed, num_info_only, num_uploaded, num_results, total_size, "
                "first_timestamp, last_timestamp, display_percent FROM Core WHERE key = 1;");
    int rc = s.step();
    // A database made by create always has the row with key 1, so its absence is damage and not an
    // empty project.
    if (rc == SQLITE_DONE) return PSS::DAL_CORRUPT;
    // The schema version was right when the file was opened, so SQLITE_ERROR here, as for a
    // missing table or column, is reported as damage. Other codes, such as SQLITE_BUSY, keep their
    // own meaning.
    if (rc != SQLITE_ROW) return sql::toDal(rc == SQLITE_ERROR ? SQLITE_CORRUPT : rc);
    c.setName(s.colText(0));
    c.setSite(s.colText(1));
    c.setOperator(s.colText(2));
    c.setEndNames(s.colText(3), s.colText(4));
    c.setActiveEnd(s.colInt(5));
    c.setActiveTestSet(s.colInt(6));
    c.setActiveLabelSet(s.colInt(7));
    c.setNextLabel(s.colText(8));
    c.setChangeCount(s.colUnsigned(9));
    Core::Stats st;
    st.numTests = s.colUnsigned(10);
    st.numPassed = s.colUnsigned(11);
    st.numStarred = s.colUnsigned(12);
    st.numFailed = s.colUnsigned(13);
    st.numInfoOnly = s.colUnsigned(14);
    st.numUploaded = s.colUnsigned(15);
    st.numResults = s.colUnsigned(16);
    st.totalResultSize = uint64_t(s.colInt64(17));
    // The column can hold 64 bits but the core keeps 32-bit times. getTimestampsFromDB narrows in
    // the same way, so the two stay comparable.
    st.firstTimestamp = int32_t(s.colInt64(18));
    st.lastTimestamp = int32_t(s.colInt64(19));
    st.displayPercent = s.colBool(20);
    c.setStats(st);
    // Not a column: the number follows from the folder's name each time the core is loaded, so a
    // project in a renamed folder gets another one.
    c.setProjectNumber(folderNumber(_dir));
    rc = loadTestSets(c.getTestSetList());
    if (rc != PSS::DAL_SUCCESS) return rc;
    return loadLabelSets(c.getLabelSetList());
}

int Boss::loadTestSets(TestSetList& list) {
    list.clear();
    sql::Stmt s(*_conn, "SELECT key, data FROM TestSets ORDER BY key;");
    // The version check has passed by now, so a statement that does not prepare is taken as a
    // damaged file.
    if (!s.ok()) return PSS::DAL_CORRUPT;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        int size = 0;
        const unsigned char* blob = s.colBlob(1, size);
        Marshal::StreamOpStatus st = Marshal::STREAM_OK;
        std::unique_ptr<TestSet> set(TestSet::create(blob, unsigned(size), st));
        // One set that does not decode, or decodes to a class other than its type says, fails the
        // whole load. Leaving it out would let the project open with a set silently gone.
        if (!set || !validTestSetClass(*set)) {
            TraceBuffer::trace(sql::TRACE_CHANNEL, TRACE_ERROR,
                               "%s::%s() - Test set %d does not decode, status = %d", CLS,
                               __func__, s.colInt(0), int(st));
            return PSS::DAL_CORRUPT;
        }
        // The row's key is the set's ID, whatever the blob carries. insertTestSet writes the blob
        // before the key is known.
        set->setID(s.colInt(0));
        list.add(std::move(set));
    }
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

// Only settings are loaded. The labels of a random set stay in RandomLabels and are queried when
// needed, which is why labelSetHolds and labelsOf treat that kind apart.
int Boss::loadLabelSets(LabelSetList& list) {
    list.clear();
    sql::Stmt s(*_conn,
                "SELECT key, type, name, result_type, test_type_vec, start_label, end_label, "
                "max_length, file_name, label_count FROM LabelSets ORDER BY key;");
    if (!s.ok()) return PSS::DAL_CORRUPT;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        std::unique_ptr<LabelSet> set;
        // Each kind uses its own columns: a sequential set the start and end label, an
        // auto-increment set the start label and maximum length, a random set the name, file name
        // and count. The others hold an empty string or 0, as insertLabelSet leaves them.
        switch (s.colInt(1)) {
            case LabelSet::TYPE_SEQUENTIAL:
                set.reset(new SequentialLabelSet(s.colText(5), s.colText(6)));
                break;
            case LabelSet::TYPE_AUTO_INCREMENT:
                set.reset(new AutoIncrementLabelSet(s.colText(5), s.colInt(7)));
                break;
            case LabelSet::TYPE_RANDOM:
                set.reset(new RandomLabelSet(s.colText(2), s.colText(8), s.colUnsigned(9)));
                break;
            default:
                return PSS::DAL_CORRUPT;
        }
        set->setID(s.colInt(0));
        set->setName(s.colText(2));
        set->setResultType(s.colUnsigned(3));
        set->setTestTypeVec(s.colUnsigned(4));
        list.add(std::move(set));
    }
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

// ---- writing the core ------------------------------------------------------

int Boss::inTransaction(const std::function<int()>& body) {
    // Runs body as one unit: it may write rows and change _core freely, since anything but
    // DAL_SUCCESS, a failed commit included, rolls the rows back and loads _core anew. Pointers to
    // sets taken from _core before the call should not be used after a failure.
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // A body that fails inside a batch is not undone here. Its rows and its changes to _core stay
    // until the caller ends the batch with rollbackTransaction.
    if (_batch) return body();  // the batch's commit or rollback decides
    endReads();
    // IMMEDIATE takes the write lock at once. A database locked by another writer is then reported
    // before body has changed anything, and what body reads cannot be changed by others before it
    // writes.
    rc = sql::run(*_conn, "BEGIN IMMEDIATE;");
    if (rc != SQLITE_OK) {
        sql::traceError(CLS, __func__, _db, rc);
        return sql::toDal(rc);
    }
    rc = body();
    if (rc == PSS::DAL_SUCCESS) {
        int c = sql::run(*_conn, "COMMIT;");
        if (c != SQLITE_OK) {
            sql::traceError(CLS, __func__, _db, c);
            rc = sql::toDal(c);
        } else {
            // The path is kept only to correct the master after a rollback. Once committed, the
            // usage given to the master is the right one.
            _usageMaster.clear();
        }
    }
    if (rc != PSS::DAL_SUCCESS) {
        // The rollback comes before the reload, otherwise loadCore would read back the very
        // changes being undone. The result of the reload is ignored so that the caller gets the
        // first failure.
        sql::run(*_conn, "ROLLBACK;");
        (void)reloadCommitted();
    }
    return rc;
}

// To be called once the transaction is rolled back and while _core exists. If the load fails,
// _core keeps its present values and the code is returned.
int Boss::reloadCommitted() {
    // What the database holds is the truth again.
    Core fresh;
    int rc = loadCore(fresh);
    // Assigns into the existing object, so _core itself stays the same; the sets inside its lists
    // are replaced.
    if (rc == PSS::DAL_SUCCESS) *_core = fresh;
    std::string master;
    // The swap empties _usageMaster first, so one undone change sends at most one correction.
    master.swap(_usageMaster);
    // The usage given to the master (or queued for it) was that of the
    // change just undone. A core that does not load leaves it to the next
    // start's resync.
    if (rc == PSS::DAL_SUCCESS && !master.empty()) (void)MasterDB::updateUsage(master, *_core);
    return rc;
}

// A value of the core that changes must fit its bound; one the database
// holds already is left as it stands.
int Boss::checkCoreBounds() {
    // The index ties three things together: this array, the bound chosen in fits and the columns
    // of the SELECT below. Index 0 is the project name with the bound for file names, 5 is the
    // next label, 1 to 4 have the bound for names.
    const Core& c = *_core;
    const std::string* values[] = {&c.getName(),     &c.getSite(),     &c.getOperator(),
                                   &c.getEnd1Name(), &c.getEnd2Name(), &c.getNextLabel()};
    auto fits = [](size_t i, const std::string& v) {
        if (i == 0) return Bounds::fileNameFits(v);
        return i == 5 ? v.size() <= LabelSet::MAX_LABEL_LENGTH : Bounds::nameFits(v);
    };
    bool over = false;
    for (size_t i = 0; i < 6; ++i) over = over || !fits(i, *values[i]);
    // The usual case ends here, without a query.
    if (!over) return PSS::DAL_SUCCESS;
    sql::Stmt s(*_conn,
                "SELECT name, site, operator, end1_name, end2_name, next_label FROM Core "
                "WHERE key = 1;");
    if (s.step() != SQLITE_ROW) return PSS::DAL_INVALID_ARGUMENT;
    for (size_t i = 0; i < 6; ++i) {
        // writeCore has not run its UPDATE yet, so the row still shows the earlier value. An
        // overlong site that was stored before passes while it is unchanged; replaced by another
        // overlong one it is refused.
        if (!fits(i, *values[i]) && *values[i] != s.colText(int(i))) {
            TraceBuffer::trace(sql::TRACE_CHANNEL, TRACE_DETAIL,
                               "%s: a project value of %zu bytes is over its bound", CLS,
                               values[i]->size());
            return PSS::DAL_INVALID_ARGUMENT;
        }
    }
    return PSS::DAL_SUCCESS;
}

// Needs an open transaction and comes after the steps that change _core, because it writes the
// core as it stands at this moment. The bounds are checked before the counter moves, so a refused
// value changes nothing.
int Boss::writeCore() {
    int rc = checkCoreBounds();
    if (rc != PSS::DAL_SUCCESS) return rc;
    Core& c = *_core;
    // Goes up by one with each write of the core. If the transaction fails, reloadCommitted brings
    // back the old number along with the rest.
    c.setChangeCount(c.getChangeCount() + 1);
    sql::Stmt s(*_conn,
                "UPDATE Core SET name = ?, site = ?, operator = ?, end1_name = ?, end2_name = ?, "
                "active_end = ?, active_test_set = ?, active_label_set = ?, next_label = ?, "
                "change_count = ?, num_tests = ?, num_passed = ?, num_starred = ?, "
                "num_failed = ?, num_info_only = ?, num_uploaded = ?, num_results = ?, "
                "total_size = ?, first_timestamp = ?, last_timestamp = ?, display_percent = ? "
                "WHERE key = 1;");
    // Positions 1 to 21 follow the SET list above. The key is fixed in the text and is not bound.
    s.bind(1, c.getName())
        .bind(2, c.getSite())
        .bind(3, c.getOperator())
        .bind(4, c.getEnd1Name())
        .bind(5, c.getEnd2Name())
        .bind(6, c.getActiveEnd())
        .bind(7, c.getActiveTestSet())
        .bind(8, c.getActiveLabelSet())
        .bind(9, c.getNextLabel())
        .bind(10, c.getChangeCount())
        .bind(11, c.getNumTests())
        .bind(12, c.getNumPassed())
        .bind(13, c.getNumStarred())
        .bind(14, c.getNumFailed())
        .bind(15, c.getNumInfoOnly())
        .bind(16, c.getNumUploaded())
        .bind(17, c.getNumResults())
        .bind(18, c.getTotalResultSize())
        .bind(19, int(c.getFirstTimestamp()))
        .bind(20, int(c.getLastTimestamp()))
        .bind(21, c.displayPercentComplete());
    rc = rowsDone(s);
    if (rc != PSS::DAL_SUCCESS) sql::traceError(CLS, __func__, _db, rc);
    return rc;
}

int Boss::refreshStats() {
    // Recomputes the totals from all result rows and leaves them in _core; writeCore stores them.
    // The rows and the label sets must have been changed before, as both go into the numbers.
    Core::Stats st;
    uint64_t allTests = 0;
    {
        // SUM, MIN and MAX over no rows give NULL, and COALESCE turns that into 0, so a project
        // without results gets zeros everywhere. The block ends the statement before the second
        // query starts.
        sql::Stmt s(*_conn,
                    "SELECT COUNT(*), COALESCE(SUM(num_passed), 0), COALESCE(SUM(num_starred), 0), "
                    "COALESCE(SUM(num_failed), 0), COALESCE(SUM(num_info_only), 0), "
                    "COALESCE(SUM(uploaded), 0), COALESCE(SUM(size), 0), COALESCE(MIN(date), 0), "
                    "COALESCE(MAX(date), 0) FROM Results;");
        int rc = s.step();
        if (rc != SQLITE_ROW) return sql::toDal(rc);
        st.numResults = s.colUnsigned(0);
        st.numPassed = s.colUnsigned(1);
        st.numStarred = s.colUnsigned(2);
        st.numFailed = s.colUnsigned(3);
        st.numInfoOnly = s.colUnsigned(4);
        st.numUploaded = s.colUnsigned(5);
        st.totalResultSize = uint64_t(s.colInt64(6));
        st.firstTimestamp = int32_t(s.colInt64(7));
        st.lastTimestamp = int32_t(s.colInt64(8));
        allTests = uint64_t(st.numPassed) + st.numStarred + st.numFailed + st.numInfoOnly;
    }
    const LabelSetList& sets = _core->getLabelSetList();
    // The percentage is shown exactly when some label set plans its tests, because only then does
    // numTests say more than what was run.
    st.displayPercent = anyBounded(sets);
    // Without a bounded set every test is a manual one, and the tests per
    // set (a second pass, grouped) are not needed.
    uint64_t numTests = allTests;
    if (st.displayPercent) {
        std::map<int, uint64_t> tests;
        int rc = testsPerLabelSet(*_conn, tests);
        if (rc != PSS::DAL_SUCCESS) return rc;
        // A bounded set that plans 48 tests with 30 done, and 5 tests outside bounded sets, give
        // 48 + 5 = 53. The 30 tests done are part of the 48.
        numTests = plannedTests(sets, tests) + manualTests(sets, tests);
    }
    st.numTests = unsigned(numTests);
    _core->setStats(st);
    return PSS::DAL_SUCCESS;
}

namespace {

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// A store changes one row: its counts are added (and the replaced row's
// taken off) instead of summing every row again, which grows with the
// project. Whatever the shortcut cannot know exactly takes the full pass:
// bounded label sets (tests per set), a count that does not match the rows
// found, a counter that would fall below zero, a replaced row on a time
// bound, a time outside 32 bits.
int Boss::countIn(const ResultRow& row, const ResultRow* old, int rowsBefore) {
    // Starts from the totals in _core, which cover the project before this row. old holds the
    // replaced row's former values, or is null for a new row. Each doubt is settled with
    // refreshStats before the first total changes.
    Core::Stats st = _core->getStats();
    if (anyBounded(_core->getLabelSetList()) || st.displayPercent || !fits32(row.getDate()))
        return refreshStats();
    // rowsBefore is the row count without a new row, and for a replacement the unchanged count. If
    // it differs from numResults, the stored totals do not belong to these rows and adding to them
    // would carry the error on. A negative value means that the count is not known.
    if (rowsBefore < 0 || unsigned(rowsBefore) != st.numResults) return refreshStats();
    const int32_t date = int32_t(row.getDate());
    if (old) {
        // If the replaced row was the first or last in time, the next one in line is unknown
        // without a scan. With bounds 100 and 500, moving the row dated 100 to 300 could make any
        // row the new first. The comparisons of the counters keep the unsigned subtractions below
        // from wrapping around.
        const int64_t was = old->getDate();
        if (!fits32(was) || was <= st.firstTimestamp || was >= st.lastTimestamp ||
            st.numPassed < old->getNumPassed() || st.numStarred < old->getNumStarred() ||
            st.numFailed < old->getNumFailed() || st.numInfoOnly < old->getNumInfoOnly() ||
            st.numUploaded < unsigned(old->isUploaded()) || st.totalResultSize < old->getSize())
            return refreshStats();
        st.numPassed -= old->getNumPassed();
        st.numStarred -= old->getNumStarred();
        st.numFailed -= old->getNumFailed();
        st.numInfoOnly -= old->getNumInfoOnly();
        st.numUploaded -= unsigned(old->isUploaded());
        st.totalResultSize -= old->getSize();
    } else if (st.numResults == 0) {
        // The stored bounds of an empty project are 0. Without this the minimum below would keep 0
        // as the first time for ever.
        st.firstTimestamp = st.lastTimestamp = date;
    }
    // A replacement leaves the number of rows as it was, its old counts having been taken off
    // above.
    if (!old) ++st.numResults;
    st.numPassed += row.getNumPassed();
    st.numStarred += row.getNumStarred();
    st.numFailed += row.getNumFailed();
    st.numInfoOnly += row.getNumInfoOnly();
    st.numUploaded += unsigned(row.isUploaded());
    st.totalResultSize += row.getSize();
    st.firstTimestamp = std::min(st.firstTimestamp, date);
    st.lastTimestamp = std::max(st.lastTimestamp, date);
    // Right only because no set is bounded at this point: every test is then a manual one, and the
    // total is simply the tests run.
    st.numTests = st.numPassed + st.numStarred + st.numFailed + st.numInfoOnly;
    _core->setStats(st);
    return PSS::DAL_SUCCESS;
}

// Makes changes of the plain setters, such as setSite or setActiveTestSet, lasting. The totals are
// recomputed on the way. Within a batch it joins that transaction, and only the batch's commit
// stores the result.
int Boss::storeCore() {
    return inTransaction([this] {
        int rc = refreshStats();
        return rc != PSS::DAL_SUCCESS ? rc : writeCore();
    });
}

int Boss::updateMaster(const std::string& masterPath) {
    // A project outside the store (a setup being built) has no master.
    if (masterPath.empty()) return PSS::DAL_SUCCESS;
    // Called as the last step before the commit, so that a master that refuses makes the project's
    // change roll back as well. Once it has accepted, _usageMaster remembers it, because a commit
    // can still fail and the master then needs the old usage again.
    int rc = MasterDB::updateUsage(masterPath, *_core);
    if (rc == PSS::DAL_SUCCESS) _usageMaster = masterPath;
    return rc;
}

// ---- setters ---------------------------------------------------------------

void Boss::setName(const std::string& name) {
    // This setter and those down to setNextLabel change only the loaded core. storeCore, or any
    // later change that writes the core, stores the value, and a failed transaction in between
    // discards it. With no project open the call does nothing.
    if (_core) _core->setName(name);
}

void Boss::setOpName(const std::string& name) {
    if (_core) _core->setOperator(name);
}

void Boss::setSite(const std::string& site) {
    if (_core) _core->setSite(site);
}

void Boss::setEndNames(const std::string& end1, const std::string& end2) {
    if (_core) _core->setEndNames(end1, end2);
}

int Boss::setActiveEnd(int end) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (end != 1 && end != 2) return PSS::DAL_INVALID_ARGUMENT;
    _core->setActiveEnd(end);
    return PSS::DAL_SUCCESS;
}

int Boss::setActiveTestSet(int id) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // An active set must be one of the project's own. Having none is stored as -1, which
    // removeTestSet sets when the active set goes.
    if (!_core->getTestSetList().find(id)) return PSS::DAL_NOT_FOUND;
    _core->setActiveTestSet(id);
    return PSS::DAL_SUCCESS;
}

int Boss::setActiveLabelSet(int id) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    const LabelSet* set = _core->getLabelSetList().find(id);
    if (!set) return PSS::DAL_NOT_FOUND;
    // Without this case, selecting the active set once more would send the user back to its first
    // free label. It only applies while the next label lies in the set; after an empty or foreign
    // one the search below starts over.
    if (id == _core->getActiveLabelSet()) {
        // Choosing the active set again keeps its place.
        bool holds = false;
        rc = labelSetHolds(*set, _core->getNextLabel(), 0, holds);
        if (rc != PSS::DAL_SUCCESS || holds) return rc;
    }
    std::string label;
    long long index = 0;
    // A set whose labels are all used gives an empty label and still becomes active. The core
    // changes only after the search succeeded.
    rc = firstFreeLabel(*set, std::string(), label, index);
    if (rc != PSS::DAL_SUCCESS) return rc;
    _core->setActiveLabelSet(id);
    _core->setNextLabel(label);
    return PSS::DAL_SUCCESS;
}

int Boss::setNextLabel(const std::string& label) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // The label need not belong to the active set; updateActiveCursor leaves such a choice alone.
    // Its length is checked by writeCore when the core is stored.
    _core->setNextLabel(label);
    return PSS::DAL_SUCCESS;
}

// Has its own BEGIN and COMMIT instead of using inTransaction, because a commit that fails needs
// one more step there: taking back the rename in the master.
int Boss::changeProjectName(const std::string& newName, const std::string& masterPath) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (newName.empty()) return PSS::DAL_INVALID_ARGUMENT;
    // The commit below would end the caller's batch early, so a rename inside one is refused.
    if (_batch) return PSS::DAL_ERROR;
    std::string old = _core->getName();
    endReads();
    rc = sql::run(*_conn, "BEGIN IMMEDIATE;");
    if (rc != SQLITE_OK) return sql::toDal(rc);
    _core->setName(newName);
    // Also checks the new name against the bound for file names, before the master hears of it.
    rc = writeCore();
    // The master entry is renamed while the project's change is still
    // uncommitted, so that either failure leaves both names as they were.
    if (rc == PSS::DAL_SUCCESS) rc = MasterDB::renameProject(masterPath, old, newName);
    if (rc == PSS::DAL_SUCCESS) {
        int c = sql::run(*_conn, "COMMIT;");
        if (c != SQLITE_OK) {
            // The master has the new name by now but the project will keep the old one, so the
            // entry is renamed back with the arguments swapped.
            MasterDB::renameProject(masterPath, newName, old);
            rc = sql::toDal(c);
        }
    }
    if (rc != PSS::DAL_SUCCESS) {
        sql::run(*_conn, "ROLLBACK;");
        (void)reloadCommitted();
    }
    return rc;
}

// ---- labels ----------------------------------------------------------------

bool Boss::hasResult(const std::string& name) {
    // An exact, case-sensitive match. The callers ask once per label, which the index behind
    // UNIQUE on the name keeps cheap.
    sql::Stmt s(*_conn, "SELECT 1 FROM Results WHERE name = ?;");
    s.bind(1, name);
    return s.step() == SQLITE_ROW;
}

namespace {

// The labels of a bounded set, or the first MAX_LABELS of an unbounded one.
int labelsOf(sql::Db& db, const LabelSet& set, std::vector<std::string>& out) {
    // Other kinds compute their labels from their settings; a random set's come from its rows,
    // ordered by the position stored with them.
    out.clear();
    if (set.getType() != LabelSet::TYPE_RANDOM) {
        out = set.labels(LabelSet::MAX_LABELS);
        return PSS::DAL_SUCCESS;
    }
    // One more than a set may hold, so that an oversized foreign set shows.
    sql::Stmt s(db,
                "SELECT label FROM RandomLabels WHERE label_set = ? ORDER BY position LIMIT ?;");
    s.bind(1, set.getID()).bind(2, int(LabelSet::MAX_LABELS + 1));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.colText(0));
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

// -1 for a label that is not there. advanceNextLabel counts on that value: -1 + 1 is the index of
// the first label. Of equal labels the first counts.
long long positionIn(const std::vector<std::string>& labels, const std::string& label) {
    auto it = std::find(labels.begin(), labels.end(), label);
    return it == labels.end() ? -1 : (long long)(it - labels.begin());
}

}  // namespace

int Boss::labelSetHolds(const LabelSet& set, const std::string& name, unsigned resultType,
                        bool& holds) {
    holds = false;
    // A type of 0 on either side means any type. Otherwise the two must be equal: a set for type 2
    // does not hold a name for a result of type 1, even if the label itself is in the set.
    if (set.getResultType() != 0 && resultType != 0 && set.getResultType() != resultType) {
        return PSS::DAL_SUCCESS;
    }
    // Only random sets need the database. For the others the settings decide, so that an unbounded
    // set is answered without listing its labels.
    if (set.getType() != LabelSet::TYPE_RANDOM) {
        holds = set.contains(name);
        return PSS::DAL_SUCCESS;
    }
    sql::Stmt s(*_conn, "SELECT 1 FROM RandomLabels WHERE label_set = ? AND label = ?;");
    s.bind(1, set.getID()).bind(2, name);
    int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sql::toDal(rc);
    holds = rc == SQLITE_ROW;
    return PSS::DAL_SUCCESS;
}

int Boss::firstFreeLabel(const LabelSet& set, const std::string& from, std::string& label,
                         long long& index) {
    // Searches forward from `from`, or from the first label when that is empty or not in the set.
    // With labels A1 to A4 and results for A2 and A3, starting at A2 gives A4 with index 3; A1 is
    // behind the start and is not offered. A set used up from there on gives an empty label and
    // its size as the index.
    label.clear();
    index = 0;
    if (set.getType() == LabelSet::TYPE_AUTO_INCREMENT) {
        std::vector<std::string> start = set.labels(1);
        if (start.empty()) return PSS::DAL_SUCCESS;  // settings that make no label
        std::string cur = from.empty() || !set.contains(from) ? start.front() : from;
        std::string first = cur;
        // next runs in a cycle, so the search ends when it is back at its start or after
        // MAX_LABELS steps. The label given may then have a result already, which is why
        // getNextLabels asks hasResult once more.
        for (unsigned steps = 0; hasResult(cur) && steps < LabelSet::MAX_LABELS; ++steps) {
            cur = set.next(cur);
            if (cur == first) break;  // every label of the cycle is used
        }
        label = cur;
        index = set.indexOf(cur);
        return PSS::DAL_SUCCESS;
    }
    std::vector<std::string> all;
    int rc = labelsOf(*_conn, set, all);
    if (rc != PSS::DAL_SUCCESS) return rc;
    long long i = from.empty() ? 0 : positionIn(all, from);
    // A start label the set does not contain, for instance after its settings changed, begins at
    // the first label.
    if (i < 0) i = 0;
    while (i < (long long)all.size() && hasResult(all[size_t(i)])) ++i;
    // Set before the end is tested, so for a used-up set the index equals the number of labels.
    index = i;
    if (i < (long long)all.size()) label = all[size_t(i)];
    return PSS::DAL_SUCCESS;
}

// Run inside the transaction that stored the result, after its row was written, so that hasResult
// finds it. Without an active label set there is nothing to move and the call succeeds.
int Boss::advanceNextLabel(const std::string& storedName) {
    const LabelSet* set = _core->getLabelSetList().find(_core->getActiveLabelSet());
    if (!set) return PSS::DAL_SUCCESS;
    bool holds = false;
    int rc = labelSetHolds(*set, storedName, 0, holds);
    if (rc != PSS::DAL_SUCCESS) return rc;
    // Goes on from the label just stored, not from the one that was due. If A5 is due and the user
    // stores A2, the search for the next label begins at A3. A name from outside the set leaves
    // the due label as the starting point.
    std::string from = holds ? storedName : _core->getNextLabel();
    std::string next;
    if (set->getType() == LabelSet::TYPE_AUTO_INCREMENT) {
        std::vector<std::string> start = set->labels(1);
        if (start.empty()) return PSS::DAL_SUCCESS;
        // With no next label the set begins again at its start, as the
        // other kinds begin at their first label.
        next = from.empty() ? start.front() : set->next(from);
    } else {
        std::vector<std::string> all;
        rc = labelsOf(*_conn, *set, all);
        if (rc != PSS::DAL_SUCCESS) return rc;
        long long i = positionIn(all, from);
        // For a label not in the list i is -1, so this picks the first label. After the last label
        // nothing is picked and next stays empty.
        if (i + 1 < (long long)all.size()) next = all[size_t(i + 1)];
        // firstFreeLabel takes an empty start as the beginning of the set, so calling it here
        // would lead from the last label back to the first free one.
        if (next.empty()) {
            _core->setNextLabel(std::string());  // the set is used up
            return PSS::DAL_SUCCESS;
        }
    }
    std::string label;
    long long index = 0;
    // The following label may have a result too, stored earlier out of turn, so the search passes
    // over those.
    rc = firstFreeLabel(*set, next, label, index);
    if (rc != PSS::DAL_SUCCESS) return rc;
    _core->setNextLabel(label);
    return PSS::DAL_SUCCESS;
}

int Boss::updateActiveCursor() {
    // Brings the next label up to date after rows were stored without advancing it. If it has a
    // result by now it moves on to the next free one, otherwise it stays. Only _core changes;
    // storing it is the caller's step.
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    const LabelSet* set = _core->getLabelSetList().find(_core->getActiveLabelSet());
    if (!set) return PSS::DAL_SUCCESS;
    const std::string& next = _core->getNextLabel();
    bool holds = false;
    // An empty next label skips the test, and the search then starts at the beginning of the set.
    if (!next.empty()) {
        rc = labelSetHolds(*set, next, 0, holds);
        if (rc != PSS::DAL_SUCCESS) return rc;
        // A label the user chose outside the set stays as it is.
        if (!holds) return PSS::DAL_SUCCESS;
    }
    std::string label;
    long long index = 0;
    rc = firstFreeLabel(*set, next, label, index);
    if (rc != PSS::DAL_SUCCESS) return rc;
    _core->setNextLabel(label);
    return PSS::DAL_SUCCESS;
}

int Boss::createSeqLabelSet(const std::string& start, const std::string& end,
                            unsigned resultType, unsigned testTypeVec, LabelSet*& set) {
    // The new set belongs to this object through _created, and the caller gets a pointer to use
    // but not to delete. Nothing is stored until addSeqLabelSet, which stores a copy. On a failure
    // `set` is left untouched.
    int rc = SequentialLabelSet::validate(start, end);
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::unique_ptr<LabelSet> s(new SequentialLabelSet(start, end));
    s->setResultType(resultType);
    s->setTestTypeVec(testTypeVec);
    set = s.get();
    _created.push_back(std::move(s));
    return PSS::DAL_SUCCESS;
}

int Boss::createAILabelSet(const std::string& start, int maxLength, LabelSet*& set) {
    // The result type and the test types keep the values the constructor gave them. Ownership is
    // as in createSeqLabelSet.
    int rc = AutoIncrementLabelSet::validate(start, maxLength);
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::unique_ptr<LabelSet> s(new AutoIncrementLabelSet(start, maxLength));
    set = s.get();
    _created.push_back(std::move(s));
    return PSS::DAL_SUCCESS;
}

int Boss::createRandomLabelSet(const std::string& name, const std::string& fileName,
                               unsigned count, unsigned resultType, unsigned testTypeVec,
                               LabelSet*& set) {
    // Only the file's name and the number of labels are taken here; the labels themselves come
    // with addRandomLabelSet, and the count is then set from that list.
    if (count == 0 || fileName.empty()) return PSS::DAL_INVALID_ARGUMENT;
    if (count > LabelSet::MAX_LABELS) return PSS::DAL_LIMIT_REACHED;
    std::unique_ptr<LabelSet> s(new RandomLabelSet(name, fileName, count));
    s->setResultType(resultType);
    s->setTestTypeVec(testTypeVec);
    set = s.get();
    _created.push_back(std::move(s));
    return PSS::DAL_SUCCESS;
}

// Writes several rows, so the caller must have a transaction open. The set gets its ID only after
// the last row went in. Columns its kind has no use for are stored as an empty string or 0.
int Boss::insertLabelSet(LabelSet& set, const std::list<std::string>* labels) {
    std::string start, end, fileName;
    int maxLength = 0;
    unsigned count = set.size();
    if (const SequentialLabelSet* s = dynamic_cast<const SequentialLabelSet*>(&set)) {
        start = s->getStart();
        end = s->getEnd();
    } else if (const AutoIncrementLabelSet* a = dynamic_cast<const AutoIncrementLabelSet*>(&set)) {
        start = a->getStart();
        maxLength = a->getMaxLength();
    } else if (RandomLabelSet* r = dynamic_cast<RandomLabelSet*>(&set)) {
        fileName = r->getFileName();
        // Taken from the list and not from the set, so that label_count agrees with the rows
        // written to RandomLabels.
        count = labels ? unsigned(labels->size()) : 0;
        r->setCount(count);
    }
    sql::Stmt s(*_conn,
                "INSERT INTO LabelSets (type, name, result_type, test_type_vec, start_label, "
                "end_label, max_length, file_name, label_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    s.bind(1, set.getType())
        .bind(2, set.getName())
        .bind(3, set.getResultType())
        .bind(4, set.getTestTypeVec())
        .bind(5, start)
        .bind(6, end)
        .bind(7, maxLength)
        .bind(8, fileName)
        .bind(9, count);
    int rc = rowsDone(s);
    if (rc != PSS::DAL_SUCCESS) return rc;
    // Read before the labels go in, since each of those inserts changes the last row ID of the
    // connection.
    int id = int(sqlite3_last_insert_rowid(_db));
    if (labels) {
        sql::Stmt l(*_conn, "INSERT INTO RandomLabels (label_set, position, label) VALUES (?, ?, ?);");
        // Positions start at 0 and follow the list; labelsOf sorts by them, which keeps the order
        // of the labels.
        int pos = 0;
        for (const std::string& label : *labels) {
            // SQLite accepts new values for a statement that has run only after a reset.
            l.reset();
            l.bind(1, id).bind(2, pos++).bind(3, label);
            rc = rowsDone(l);
            if (rc != PSS::DAL_SUCCESS) return rc;
        }
    }
    set.setID(id);
    return PSS::DAL_SUCCESS;
}

// Common path of the three add methods. All checks come before the transaction, so a refused set
// costs no lock. `labels` is needed for a random set and ignored for the other kinds.
int Boss::addLabelSetChecked(LabelSet* set, int kind, const std::list<std::string>* labels,
                             const std::string& masterPath) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!set || set->getType() != kind || !validLabelSetClass(*set)) {
        return PSS::DAL_INVALID_ARGUMENT;
    }
    rc = validateLabelSetSettings(*set);
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (kind == LabelSet::TYPE_RANDOM) {
        if (!labels) return PSS::DAL_INVALID_ARGUMENT;
        rc = validateLabels(*labels);
        if (rc != PSS::DAL_SUCCESS) return rc;
    }
    if (_core->getLabelSetList().getCount() >= MAX_LABEL_SETS) return PSS::DAL_LIMIT_REACHED;
    // The project's list owns this copy, while the caller's object stays the caller's.
    std::unique_ptr<LabelSet> copy(set->clone());
    rc = inTransaction([&] {
        int r = insertLabelSet(*copy, kind == LabelSet::TYPE_RANDOM ? labels : nullptr);
        if (r != PSS::DAL_SUCCESS) return r;
        // Taken now because the next line moves the copy away.
        int id = copy->getID();
        // The set joins the list before refreshStats, which reads the list to see which sets are
        // bounded and what they plan.
        _core->getLabelSetList().add(std::move(copy));
        r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        if (r == PSS::DAL_SUCCESS) {
            // The caller's object learns its ID and count last, when each write of the body has
            // succeeded. Only the commit is still to come.
            set->setID(id);
            if (RandomLabelSet* rs = dynamic_cast<RandomLabelSet*>(set)) {
                rs->setCount(unsigned(labels->size()));
            }
        }
        return r;
    });
    return rc;
}

int Boss::addSeqLabelSet(LabelSet* set, const std::string& masterPath) {
    return addLabelSetChecked(set, LabelSet::TYPE_SEQUENTIAL, nullptr, masterPath);
}

int Boss::addAILabelSet(LabelSet* set) {
    // The empty path makes updateMaster do nothing, so this change is not reported to a master.
    return addLabelSetChecked(set, LabelSet::TYPE_AUTO_INCREMENT, nullptr, std::string());
}

int Boss::addRandomLabelSet(LabelSet* set, const std::list<std::string>& labels,
                            const std::string& masterPath) {
    return addLabelSetChecked(set, LabelSet::TYPE_RANDOM, &labels, masterPath);
}

int Boss::replaceLabelSet(std::unique_ptr<LabelSet> set, int kind,
                          const std::string& masterPath) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!set || set->getType() != kind || !validLabelSetClass(*set)) {
        return PSS::DAL_INVALID_ARGUMENT;
    }
    const LabelSet* old = _core->getLabelSetList().find(set->getID());
    if (!old) return PSS::DAL_NOT_FOUND;
    // A set keeps its kind for life: the caller may change its settings but cannot turn a
    // sequential set into a random one under the same ID.
    if (old->getType() != kind) return PSS::DAL_INVALID_ARGUMENT;
    rc = validateLabelSetSettings(*set);
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::string start, end, fileName;
    int maxLength = 0;
    if (const SequentialLabelSet* s = dynamic_cast<const SequentialLabelSet*>(set.get())) {
        start = s->getStart();
        end = s->getEnd();
    } else if (const AutoIncrementLabelSet* a =
                   dynamic_cast<const AutoIncrementLabelSet*>(set.get())) {
        start = a->getStart();
        maxLength = a->getMaxLength();
    } else {
        // A random set's labels came from its file: only its name and
        // settings change, the file and the labels stay.
        const RandomLabelSet* o = static_cast<const RandomLabelSet*>(old);
        // Built from the stored file name and count, so whatever the caller's object says about
        // them is ignored.
        std::unique_ptr<LabelSet> r(new RandomLabelSet(set->getName(), o->getFileName(), o->size()));
        r->setID(set->getID());
        r->setResultType(set->getResultType());
        r->setTestTypeVec(set->getTestTypeVec());
        set = std::move(r);
        // Copied before the transaction, because replacing the set in the list ends the life of
        // `old`.
        fileName = o->getFileName();
    }
    return inTransaction([&] {
        sql::Stmt s(*_conn,
                    "UPDATE LabelSets SET name = ?, result_type = ?, test_type_vec = ?, "
                    "start_label = ?, end_label = ?, max_length = ?, file_name = ?, "
                    "label_count = ? WHERE key = ?;");
        s.bind(1, set->getName())
            .bind(2, set->getResultType())
            .bind(3, set->getTestTypeVec())
            .bind(4, start)
            .bind(5, end)
            .bind(6, maxLength)
            .bind(7, fileName)
            .bind(8, set->size())
            .bind(9, set->getID());
        int r = rowsDone(s);
        if (r != PSS::DAL_SUCCESS) return r;
        // Read before the set is moved into the list, as it is needed afterwards.
        int id = set->getID();
        _core->getLabelSetList().replace(std::move(set));
        if (_core->getActiveLabelSet() == id) {
            const LabelSet* now = _core->getLabelSetList().find(id);
            bool holds = false;
            // The place in the active set is kept if the changed set still holds it. If a set of 1
            // to 24 is cut to 1 to 12 while 15 is due, the next label becomes the first free one
            // of 1 to 12.
            r = labelSetHolds(*now, _core->getNextLabel(), 0, holds);
            if (r != PSS::DAL_SUCCESS) return r;
            if (!holds) {
                std::string label;
                long long index = 0;
                r = firstFreeLabel(*now, std::string(), label, index);
                if (r != PSS::DAL_SUCCESS) return r;
                _core->setNextLabel(label);
            }
        }
        // Other settings can mean another number of planned tests, so the totals are recomputed
        // after the list has the new set.
        r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::modSeqLabelSet(LabelSet* set, const std::string& masterPath) {
    // Ownership passes with the call: the object is deleted even when the change is refused. A
    // pointer from createSeqLabelSet must not be given here, since _created owns that one and it
    // would be freed twice. The other two mod methods work the same way.
    return replaceLabelSet(std::unique_ptr<LabelSet>(set), LabelSet::TYPE_SEQUENTIAL, masterPath);
}

int Boss::modAILabelSet(LabelSet* set) {
    return replaceLabelSet(std::unique_ptr<LabelSet>(set), LabelSet::TYPE_AUTO_INCREMENT,
                           std::string());
}

int Boss::modRandomLabelSet(LabelSet* set, const std::string& masterPath) {
    return replaceLabelSet(std::unique_ptr<LabelSet>(set), LabelSet::TYPE_RANDOM, masterPath);
}

int Boss::removeLabelSet(int id, const std::string& masterPath) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!_core->getLabelSetList().find(id)) return PSS::DAL_NOT_FOUND;
    return inTransaction([&] {
        // The results of the set stay in the project. Their label_set becomes 0, so their tests
        // count as manual ones from now on. The three statements take the same parameter, the
        // set's ID.
        const char* statements[] = {
            "DELETE FROM LabelSets WHERE key = ?;",
            "DELETE FROM RandomLabels WHERE label_set = ?;",
            "UPDATE Results SET label_set = 0 WHERE label_set = ?;",
        };
        for (const char* text : statements) {
            sql::Stmt s(*_conn, text);
            s.bind(1, id);
            int r = rowsDone(s);
            if (r != PSS::DAL_SUCCESS) return r;
        }
        _core->getLabelSetList().remove(id);
        if (_core->getActiveLabelSet() == id) {
            // The next label goes together with the set, as it was a place in it.
            _core->setActiveLabelSet(-1);
            _core->setNextLabel(std::string());
        }
        int r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::getAllLabels(int labelSetID, std::list<std::string>& labels) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    const LabelSet* set = _core->getLabelSetList().find(labelSetID);
    if (!set) return PSS::DAL_NOT_FOUND;
    std::vector<std::string> all;
    rc = labelsOf(*_conn, *set, all);
    // Appends to the caller's list and does not clear it. If the reading failed, the labels read
    // until then are added and the code tells of the failure. An unbounded set gives its first
    // MAX_LABELS labels.
    labels.insert(labels.end(), all.begin(), all.end());
    return rc;
}

int Boss::getNextLabels(int labelSetID, int testSetID, int cableEnd, unsigned max,
                        std::list<std::string>& labels, int& nextIndex) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // The cable end must be 1 or 2 and the test set must exist, but neither has any influence on
    // which labels are offered.
    if (cableEnd != 1 && cableEnd != 2) return PSS::DAL_INVALID_ARGUMENT;
    const LabelSet* set = _core->getLabelSetList().find(labelSetID);
    if (!set || !_core->getTestSetList().find(testSetID)) return PSS::DAL_NOT_FOUND;
    std::string from;
    // Only the active set has a place to go on from. Any other set, or a next label outside the
    // set, starts at the beginning.
    if (_core->getActiveLabelSet() == labelSetID) {
        bool holds = false;
        rc = labelSetHolds(*set, _core->getNextLabel(), 0, holds);
        if (rc != PSS::DAL_SUCCESS) return rc;
        if (holds) from = _core->getNextLabel();
    }
    std::string first;
    long long index = 0;
    rc = firstFreeLabel(*set, from, first, index);
    if (rc != PSS::DAL_SUCCESS) return rc;
    // The index of an auto-increment set can be larger than an int holds, so it is cut to
    // INT32_MAX. For a used-up set it is the number of labels, and no label is added.
    nextIndex = index > INT32_MAX ? INT32_MAX : int(index);
    if (first.empty()) return PSS::DAL_SUCCESS;
    if (set->getType() == LabelSet::TYPE_AUTO_INCREMENT) {
        std::string cur = first;
        // The limit counts what the list held before the call as well, and a max of 0 gives no
        // labels. The step limit ends the search in a set whose cycle is very long and largely
        // used.
        for (unsigned steps = 0; labels.size() < max && steps < 2 * LabelSet::MAX_LABELS;
             ++steps) {
            if (!hasResult(cur)) labels.push_back(cur);
            cur = set->next(cur);
            if (cur == first) break;
        }
        return PSS::DAL_SUCCESS;
    }
    std::vector<std::string> all;
    rc = labelsOf(*_conn, *set, all);
    // Starts at the first free label found above and passes over the used ones after it. If A4, A6
    // and A7 are free and A5 has a result, a max of 2 gives A4 and A6.
    for (size_t i = size_t(index); i < all.size() && labels.size() < max; ++i) {
        if (!hasResult(all[i])) labels.push_back(all[i]);
    }
    return rc;
}

int Boss::getActiveLabelSet(int& id) {
    int rc = requireOpen();
    if (rc == PSS::DAL_SUCCESS) id = _core->getActiveLabelSet();
    return rc;
}

int Boss::getLabelSetType(int id, int& type) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    const LabelSet* set = _core->getLabelSetList().find(id);
    if (!set) return PSS::DAL_NOT_FOUND;
    type = set->getType();
    return PSS::DAL_SUCCESS;
}

int Boss::searchLabelSetsforMatch(const std::string& name, unsigned resultType, int& id) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // 0 stands for no matching set, the same value the label_set column has for results without
    // one. When several sets hold the name, the first in the list is taken.
    id = 0;
    const LabelSetList& sets = _core->getLabelSetList();
    for (unsigned i = 0; i < sets.getCount(); ++i) {
        bool holds = false;
        rc = labelSetHolds(*sets.get(i), name, resultType, holds);
        if (rc != PSS::DAL_SUCCESS) return rc;
        if (holds) {
            id = sets.get(i)->getID();
            break;
        }
    }
    return PSS::DAL_SUCCESS;
}

int Boss::determineResultRowLSID(const std::string& name, unsigned resultType, int& id) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    const LabelSet* active = _core->getLabelSetList().find(_core->getActiveLabelSet());
    // Sets may overlap. The active one is asked first, so a result made while working through it
    // is counted there, even if an earlier set in the list has the same label.
    if (active) {
        bool holds = false;
        rc = labelSetHolds(*active, name, resultType, holds);
        if (rc != PSS::DAL_SUCCESS) return rc;
        if (holds) {
            id = active->getID();
            return PSS::DAL_SUCCESS;
        }
    }
    return searchLabelSetsforMatch(name, resultType, id);
}

bool Boss::haveActiveConfiguration() {
    // An ID of -1, or one whose set is gone, is not found in its list and so counts as no
    // configuration.
    return _core && _core->getTestSetList().find(_core->getActiveTestSet()) &&
           _core->getLabelSetList().find(_core->getActiveLabelSet());
}

int Boss::getNumRandomLabelRows(int labelSetID, int& rows) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    sql::Stmt s(*_conn, "SELECT COUNT(*) FROM RandomLabels WHERE label_set = ?;");
    s.bind(1, labelSetID);
    rc = s.step();
    if (rc != SQLITE_ROW) return sql::toDal(rc);
    rows = s.colInt(0);
    return PSS::DAL_SUCCESS;
}

int Boss::getNumRandomLabelRows(int& rows) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    sql::Stmt s(*_conn, "SELECT COUNT(*) FROM RandomLabels;");
    rc = s.step();
    if (rc != SQLITE_ROW) return sql::toDal(rc);
    rows = s.colInt(0);
    return PSS::DAL_SUCCESS;
}

// This and getNumManualTests split the total of refreshStats into its two parts, counted from the
// rows as they are now and not from the stored totals.
int Boss::getNumTestsFromBoundedSets(unsigned& n) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::map<int, uint64_t> tests;
    rc = testsPerLabelSet(*_conn, tests);
    if (rc != PSS::DAL_SUCCESS) return rc;
    n = unsigned(plannedTests(_core->getLabelSetList(), tests));
    return PSS::DAL_SUCCESS;
}

int Boss::getNumManualTests(unsigned& n) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::map<int, uint64_t> tests;
    rc = testsPerLabelSet(*_conn, tests);
    if (rc != PSS::DAL_SUCCESS) return rc;
    n = unsigned(manualTests(_core->getLabelSetList(), tests));
    return PSS::DAL_SUCCESS;
}

// ---- test sets -------------------------------------------------------------

int Boss::insertTestSet(const TestSet& set, int& id) {
    // The blob is the whole set. type, module and name repeat parts of it as columns, while
    // loadTestSets reads only the key and the blob, so whoever changes one has to write the other
    // too.
    std::vector<unsigned char> bytes = set.toBytes();
    sql::Stmt s(*_conn, "INSERT INTO TestSets (type, module, name, data) VALUES (?, ?, ?, ?);");
    s.bind(1, set.getType()).bind(2, set.getModuleID()).bind(3, set.getName());
    s.bindBlob(4, bytes.data(), int(bytes.size()));
    int rc = rowsDone(s);
    if (rc == PSS::DAL_SUCCESS) id = int(sqlite3_last_insert_rowid(_db));
    return rc;
}

// The list gets a clone and the caller keeps its own object, which learns the new ID when all
// writes succeeded. Test sets have no part in the totals, so writeCore follows without
// refreshStats.
int Boss::addTestSet(TestSet*& set, int& id) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!set || !validTestSetClass(*set)) return PSS::DAL_INVALID_ARGUMENT;
    rc = checkTestSetBounds(*set);
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (_core->getTestSetList().getCount() >= MAX_TEST_SETS) return PSS::DAL_LIMIT_REACHED;
    return inTransaction([&] {
        int newID = -1;
        int r = insertTestSet(*set, newID);
        if (r != PSS::DAL_SUCCESS) return r;
        std::unique_ptr<TestSet> copy(set->clone());
        copy->setID(newID);
        _core->getTestSetList().add(std::move(copy));
        r = writeCore();
        if (r == PSS::DAL_SUCCESS) {
            id = newID;
            set->setID(newID);
        }
        return r;
    });
}

int Boss::modifyTestSet(TestSet*& set) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!set || !validTestSetClass(*set)) return PSS::DAL_INVALID_ARGUMENT;
    rc = checkTestSetBounds(*set);
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!_core->getTestSetList().find(set->getID())) return PSS::DAL_NOT_FOUND;
    return inTransaction([&] {
        std::vector<unsigned char> bytes = set->toBytes();
        sql::Stmt s(*_conn, "UPDATE TestSets SET type = ?, module = ?, name = ?, data = ? WHERE key = ?;");
        s.bind(1, set->getType()).bind(2, set->getModuleID()).bind(3, set->getName());
        s.bindBlob(4, bytes.data(), int(bytes.size())).bind(5, set->getID());
        int r = rowsDone(s);
        if (r != PSS::DAL_SUCCESS) return r;
        // The ID stays the same, so a project in which this set is active needs no further change.
        _core->getTestSetList().replace(std::unique_ptr<TestSet>(set->clone()));
        return writeCore();
    });
}

int Boss::removeTestSet(int id) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (!_core->getTestSetList().find(id)) return PSS::DAL_NOT_FOUND;
    return inTransaction([&] {
        sql::Stmt s(*_conn, "DELETE FROM TestSets WHERE key = ?;");
        s.bind(1, id);
        int r = rowsDone(s);
        if (r != PSS::DAL_SUCCESS) return r;
        _core->getTestSetList().remove(id);
        // An active test set that no longer exists must not stay in the core; -1 means none.
        if (_core->getActiveTestSet() == id) _core->setActiveTestSet(-1);
        return writeCore();
    });
}

// ---- merge -----------------------------------------------------------------

int Boss::merge(Boss& other) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // A merge with itself would walk the lists while adding to them, and is refused.
    if (&other == this) return PSS::DAL_INVALID_ARGUMENT;
    rc = other.requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    return inTransaction([&] {
        // The other project's set IDs and the IDs their copies have here.
        IdMap testSetIDs, labelSetIDs;
        // The sets come first: they fill the two maps that mergeCore needs to translate the other
        // project's active IDs. The other project is only read. A failure in any of the steps
        // undoes the whole merge, unless a batch is open.
        int r = mergeTestSets(*other._core, testSetIDs);
        if (r == PSS::DAL_SUCCESS) r = mergeLabelSets(other, labelSetIDs);
        if (r == PSS::DAL_SUCCESS) r = mergeCore(*other._core, testSetIDs, labelSetIDs);
        return r;
    });
}

// A source set replaces the set here that has its type and name; all others are added. Sets
// without a name match nothing and are added. As the list is searched afresh for each source set,
// a second one of the same type and name replaces the copy of the first.
int Boss::mergeTestSets(const Core& src, IdMap& ids) {
    const TestSetList& srcTests = src.getTestSetList();
    TestSetList& mine = _core->getTestSetList();
    for (unsigned i = 0; i < srcTests.getCount(); ++i) {
        const TestSet* t = srcTests.get(i);
        const TestSet* same = nullptr;
        for (unsigned j = 0; j < mine.getCount() && !t->getName().empty(); ++j) {
            const TestSet* m = mine.get(j);
            if (m->getType() == t->getType() && m->getName() == t->getName()) same = m;
        }
        int rc = checkTestSetBounds(*t);
        if (rc != PSS::DAL_SUCCESS) return rc;
        std::unique_ptr<TestSet> copy(t->clone());
        if (same) {
            // Keeping the key here means an active test set stays active and simply has new
            // contents.
            copy->setID(same->getID());
            std::vector<unsigned char> bytes = copy->toBytes();
            // Type and name are equal by the match above, so only the module and the blob have to
            // be written.
            sql::Stmt s(*_conn, "UPDATE TestSets SET module = ?, data = ? WHERE key = ?;");
            s.bind(1, copy->getModuleID()).bindBlob(2, bytes.data(), int(bytes.size()));
            s.bind(3, copy->getID());
            int r = rowsDone(s);
            if (r != PSS::DAL_SUCCESS) return r;
            ids[t->getID()] = copy->getID();
            mine.replace(std::move(copy));
        } else {
            // Only additions count against the limit; a replacement succeeds in a full project
            // too.
            if (mine.getCount() >= MAX_TEST_SETS) return PSS::DAL_LIMIT_REACHED;
            int id = -1;
            int r = insertTestSet(*copy, id);
            if (r != PSS::DAL_SUCCESS) return r;
            copy->setID(id);
            ids[t->getID()] = id;
            mine.add(std::move(copy));
        }
    }
    return PSS::DAL_SUCCESS;
}

int Boss::replaceRandomLabels(int id, const std::list<std::string>& labels) {
    // Deletes the old labels and writes the new ones with positions from 0, then brings
    // label_count in line. It changes the database only, so the caller updates the set in the
    // list. The steps need a transaction around them.
    sql::Stmt d(*_conn, "DELETE FROM RandomLabels WHERE label_set = ?;");
    d.bind(1, id);
    int r = rowsDone(d);
    if (r != PSS::DAL_SUCCESS) return r;
    sql::Stmt ins(*_conn, "INSERT INTO RandomLabels (label_set, position, label) VALUES (?, ?, ?);");
    int pos = 0;
    for (const std::string& label : labels) {
        ins.reset();
        ins.bind(1, id).bind(2, pos++).bind(3, label);
        r = rowsDone(ins);
        if (r != PSS::DAL_SUCCESS) return r;
    }
    sql::Stmt c(*_conn, "UPDATE LabelSets SET label_count = ? WHERE key = ?;");
    c.bind(1, unsigned(labels.size())).bind(2, id);
    return rowsDone(c);
}

int Boss::mergeLabelSets(Boss& other, IdMap& ids) {
    const LabelSetList& srcLabels = other._core->getLabelSetList();
    LabelSetList& mine = _core->getLabelSetList();
    for (unsigned i = 0; i < srcLabels.getCount(); ++i) {
        const LabelSet* l = srcLabels.get(i);
        const LabelSet* same = nullptr;
        for (unsigned j = 0; j < mine.getCount() && !same; ++j) {
            if (mine.get(j)->sameDefinition(*l)) same = mine.get(j);
        }
        // The other project may be a setup file from a drive: its sets
        // must make sense before they become this project's.
        if (!validLabelSetClass(*l) || validateLabelSetSettings(*l) != PSS::DAL_SUCCESS) {
            return PSS::DAL_CORRUPT;
        }
        const bool random = l->getType() == LabelSet::TYPE_RANDOM;
        if (random) {
            const std::string& file = static_cast<const RandomLabelSet*>(l)->getFileName();
            // The file name is copied into this project with the set, so it has to be a plain name
            // within its bound.
            if (!isBareName(file) || !Bounds::nameFits(file)) return PSS::DAL_CORRUPT;
        }
        std::list<std::string> labels;
        if (random) {
            std::vector<std::string> all;
            int r = labelsOf(*other._conn, *l, all);
            if (r != PSS::DAL_SUCCESS) return r;
            labels.assign(all.begin(), all.end());
            // labelsOf reads up to MAX_LABELS + 1 rows, so a list that is too long fails the size
            // check here instead of being cut without notice.
            if (validateLabels(labels) != PSS::DAL_SUCCESS) return PSS::DAL_CORRUPT;
        }
        if (same) {
            // Taken before the set is replaced further down, after which `same` no longer points
            // to a live object.
            int id = same->getID();
            ids[l->getID()] = id;
            // A set of another kind is wholly described by its definition, which is equal, so only
            // its ID is noted.
            if (!random) continue;
            // Same file, possibly other labels: the source's list wins.
            int r = replaceRandomLabels(id, labels);
            if (r != PSS::DAL_SUCCESS) return r;
            std::unique_ptr<LabelSet> copy(l->clone());
            copy->setID(id);
            static_cast<RandomLabelSet*>(copy.get())->setCount(unsigned(labels.size()));
            mine.replace(std::move(copy));
            continue;
        }
        if (mine.getCount() >= MAX_LABEL_SETS) return PSS::DAL_LIMIT_REACHED;
        std::unique_ptr<LabelSet> copy(l->clone());
        // Also gives the copy its new ID, which the map needs in the next line.
        int r = insertLabelSet(*copy, random ? &labels : nullptr);
        if (r != PSS::DAL_SUCCESS) return r;
        ids[l->getID()] = copy->getID();
        mine.add(std::move(copy));
    }
    return PSS::DAL_SUCCESS;
}

int Boss::mergeCore(const Core& src, const IdMap& testSetIDs, const IdMap& labelSetIDs) {
    // Operator, site, end names and active end are taken from the source, while the name and the
    // results of this project stay.
    Core& c = *_core;
    c.setOperator(src.getOperator());
    c.setSite(src.getSite());
    c.setEndNames(src.getEnd1Name(), src.getEnd2Name());
    c.setActiveEnd(src.getActiveEnd());
    auto test = testSetIDs.find(src.getActiveTestSet());
    if (test != testSetIDs.end()) c.setActiveTestSet(test->second);
    auto label = labelSetIDs.find(src.getActiveLabelSet());
    // The next label is a place in the active label set, so both are taken over or neither is. A
    // source without an active label set leaves this project's choice standing.
    if (label != labelSetIDs.end()) {
        c.setActiveLabelSet(label->second);
        c.setNextLabel(src.getNextLabel());
    }
    int r = refreshStats();
    return r == PSS::DAL_SUCCESS ? writeCore() : r;
}

// ---- results ---------------------------------------------------------------

int Boss::countResults(int& n) {
    sql::Stmt s(*_conn, "SELECT COUNT(*) FROM Results;");
    int rc = s.step();
    if (rc != SQLITE_ROW) return sql::toDal(rc);
    n = s.colInt(0);
    return PSS::DAL_SUCCESS;
}

int Boss::getNumResults(int& n) {
    int rc = requireOpen();
    return rc == PSS::DAL_SUCCESS ? countResults(n) : rc;
}

// A name that is not found is no error: the row is reset to a default one and the call succeeds.
// Callers tell the two cases apart with isStoredKey on the row's ID.
int Boss::getResultRow(const std::string& name, ResultRow& row) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::string text = resultSelect("WHERE name = ?;");
    sql::Stmt s(*_conn, text.c_str());
    s.bind(1, name);
    rc = s.step();
    if (rc == SQLITE_ROW) {
        row = readResult(s);
        return PSS::DAL_SUCCESS;
    }
    if (rc != SQLITE_DONE) return sql::toDal(rc);
    row = ResultRow();
    return PSS::DAL_SUCCESS;
}

int Boss::resultExists(const std::string& name, bool& exists) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    exists = hasResult(name);
    return PSS::DAL_SUCCESS;
}

int Boss::getResultRows(bool skipUploaded, std::list<ResultRow>& rows) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // Ordered by key, which is the order in which the rows were added. The rows are appended to
    // the caller's list.
    std::string text =
        resultSelect(skipUploaded ? "WHERE uploaded = 0 ORDER BY key;" : "ORDER BY key;");
    sql::Stmt s(*_conn, text.c_str());
    while ((rc = s.step()) == SQLITE_ROW) rows.push_back(readResult(s));
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

int Boss::getResultFilesAsLeft(const std::string& folderPath,
                               std::list<std::pair<int64_t, std::string>>& rows) {
    // Needs no open project and leaves the one that is open alone. It neither uses the pool nor
    // checks the version nor loads the core; a Results table with these two columns is enough.
    sql::Db db;
    int rc = db.openAsLeft(stripSlash(folderPath) + "/" + PROJECT_DB_NAME);
    if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? PSS::DAL_NO_DATABASE : sql::toDal(rc);
    sql::Stmt s(db.get(), "SELECT key, file_name FROM Results;");
    while ((rc = s.step()) == SQLITE_ROW) rows.emplace_back(s.colInt64(0), s.colText(1));
    return rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

int Boss::getLastResultKey(int64_t& key) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // For AUTOINCREMENT tables SQLite keeps the highest key given so far in this table. MAX(key)
    // would fall back when the newest result is removed. Before the first insert there is no row,
    // and the key is 0.
    sql::Stmt s(*_conn, "SELECT seq FROM sqlite_sequence WHERE name = 'Results';");
    rc = s.step();
    key = rc == SQLITE_ROW ? s.colInt64(0) : 0;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

// The rows come in the order of the names. A name without a result is left out, so the list can be
// shorter than the names, and a name given twice yields its row twice. The overload for keys does
// the same.
int Boss::getResultRows(const std::list<std::string>& names, std::list<ResultRow>& rows) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::string text = resultSelect("WHERE name = ?;");
    sql::Stmt s(*_conn, text.c_str());
    for (const std::string& name : names) {
        s.reset();
        s.bind(1, name);
        rc = s.step();
        if (rc == SQLITE_ROW) {
            rows.push_back(readResult(s));
        } else if (rc != SQLITE_DONE) {
            return sql::toDal(rc);
        }
    }
    return PSS::DAL_SUCCESS;
}

int Boss::getResultRows(const std::list<int>& keys, std::list<ResultRow>& rows) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::string text = resultSelect("WHERE key = ?;");
    sql::Stmt s(*_conn, text.c_str());
    for (int key : keys) {
        s.reset();
        s.bind(1, key);
        rc = s.step();
        if (rc == SQLITE_ROW) {
            rows.push_back(readResult(s));
        } else if (rc != SQLITE_DONE) {
            return sql::toDal(rc);
        }
    }
    return PSS::DAL_SUCCESS;
}

int Boss::getResultRowsPage(int sortField, bool descending,
                            const std::function<bool(const ResultRow&)>& filter, unsigned max,
                            unsigned offset, std::list<ResultRow>& rows) {
    // The range check relies on SORT_NAME being the lowest and SORT_SIZE the highest of the sort
    // fields.
    if (sortField < SORT_NAME || sortField > SORT_SIZE) return PSS::DAL_INVALID_ARGUMENT;
    // The filter is a function of the caller, which SQL cannot apply, so all rows are read and the
    // page is cut only after filtering and sorting.
    std::list<ResultRow> all;
    int rc = getResultRows(false, all);
    if (rc != PSS::DAL_SUCCESS) return rc;
    std::vector<ResultRow> kept;
    for (const ResultRow& r : all) {
        if (!filter || filter(r)) kept.push_back(r);
    }
    auto key = [sortField](const ResultRow& a, const ResultRow& b) -> int {
        auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
        switch (sortField) {
            case SORT_DATE:
                return cmp(a.getDate(), b.getDate());
            case SORT_TYPE:
                return cmp(a.getResultType(), b.getResultType());
            case SORT_STATUS:
                return cmp(a.getStatus(), b.getStatus());
            case SORT_SIZE:
                return cmp(a.getSize(), b.getSize());
            default:
                // Reached for a sort by name: all rows count as equal here and the comparison of
                // the names below decides.
                return 0;
        }
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const ResultRow& a, const ResultRow& b) {
        int c = key(a, b);
        // Equal values are ordered by name. Names are unique, so the order does not depend on the
        // rows' place in the table and pages do not overlap while the data stays the same.
        // Descending reverses this second step too.
        if (c == 0) c = a.getName() < b.getName() ? -1 : (b.getName() < a.getName() ? 1 : 0);
        return descending ? c > 0 : c < 0;
    });
    // With offset 20 and max 10 this gives entries 20 to 29. A max of 0 sets no limit, and an
    // offset past the end gives nothing. What the list already held counts towards max.
    for (size_t i = offset; i < kept.size() && (max == 0 || rows.size() < max); ++i) {
        rows.push_back(kept[i]);
    }
    return PSS::DAL_SUCCESS;
}

namespace {

// The listing's query: the filter's criteria as parameters (each one off
// when its parameter says so), ordered by the field and then the name, both
// in the one direction. Names are unique, so the order is total.
std::string listingQuery(unsigned sortField, bool descending) {
    // The parameters are numbered because most appear more than once. A status mask of 6, binary
    // 110, admits status 1 and 2; a mask of 0 admits every status. Only fixed column names are put
    // into the text, all values are bound.
    const char* dir = descending ? " DESC" : " ASC";
    std::string key;
    switch (sortField) {
        case PSS::SORT_BY_DATE:
            key = "date";
            break;
        case PSS::SORT_BY_TYPE:
            key = "result_type";
            break;
        case PSS::SORT_BY_STATUS:
            key = "status";
            break;
        case PSS::SORT_BY_SIZE:
            key = "size";
            break;
        default:
            break;
    }
    // Sorting by size downwards gives "size DESC, name DESC", and sorting by name gives "name ASC"
    // or "name DESC" alone. That is the order getResultRowsPage makes in memory.
    std::string order = key.empty() ? std::string("name") + dir : key + dir + ", name" + dir;
    // The name fragment is matched byte for byte, as blobs.
    return "SELECT key, date, result_type, test_vec, name, status, num_passed, num_starred, "
           "num_failed, num_info_only, uploaded, length_value, length_scale, headroom_value, "
           "headroom_scale FROM Results WHERE "
           "(?1 = 0 OR result_type = ?1) AND "
           "(?2 = 0 OR (?2 = 1 AND uploaded = 0) OR (?2 = 2 AND uploaded <> 0)) AND "
           "(?3 IS NULL OR instr(CAST(name AS BLOB), ?3) > 0) AND "
           "(?4 = 0 OR date BETWEEN ?5 AND ?6) AND "
           "(?7 = 0 OR (status >= 0 AND status < 32 AND ((?7 >> status) & 1) = 1)) "
           "ORDER BY " + order + ";";
}

}  // namespace

int Boss::getResultSummaryList(unsigned sortField, unsigned sortOrder,
                               const PSS::ResultFilter& filter, unsigned max, unsigned offset,
                               Tarsel::ResultSummaryList& list) {
    if (!PSS::isValidSortField(sortField) || !PSS::isValidSortOrder(sortOrder))
        return PSS::DAL_INVALID_ARGUMENT;
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    const std::string text = listingQuery(sortField, sortOrder == PSS::SORT_DESCENDING);
    sql::Stmt s(*_conn, text.c_str());
    // Checked before the parameters are bound, so a statement that did not prepare is reported
    // with its own code.
    if (!s.ok()) return sql::toDal(s.prepareResult());
    s.bind(1, filter.getResultType()).bind(2, filter.getUploaded());
    // NULL switches the name criterion off. The fragment is bound as a blob because the query
    // compares it with the name cast to one.
    if (filter.getNameContains().empty())
        s.bindNull(3);
    else
        s.bindBlob(3, filter.getNameContains().data(), int(filter.getNameContains().size()));
    s.bind(4, filter.hasDateRange())
        .bind(5, filter.getDateFrom())
        .bind(6, filter.getDateTo())
        .bind(7, filter.getStatusMask());
    // Every row that passes counts; only those of the page are read.
    unsigned passed = 0;
    while ((rc = s.step()) == SQLITE_ROW) {
        const unsigned index = passed++;
        // The first test guards the second: index - offset is unsigned and would wrap around for
        // rows before the page. With offset 20 and max 10 rows 20 to 29 are read. The loop goes on
        // after the page, as the total needs every match.
        if (index < offset || (max != 0 && index - offset >= max)) continue;
        Tarsel::ResultSummary& r = list.addNew();
        r.setRowID(s.colInt(0));
        r.setTime(int32_t(s.colInt64(1)));
        r.setResultType(s.colUnsigned(2));
        r.setTestVec(s.colUnsigned(3));
        r.setResultName(s.colText(4));
        r.setStatus(s.colUnsigned(5));
        r.setCounts(s.colUnsigned(6), s.colUnsigned(7), s.colUnsigned(8), s.colUnsigned(9));
        r.setUploaded(s.colBool(10));
        r.setLength(Tarsel::ScaledInt(s.colInt64(11), s.colInt(12)));
        r.setHeadroom(Tarsel::ScaledInt(s.colInt64(13), s.colInt(14)));
    }
    if (rc != SQLITE_DONE) return sql::toDal(rc);
    // Set only when the query ran to its end, since a count broken off would be too low.
    list.setTotalCount(passed);
    return PSS::DAL_SUCCESS;
}

int Boss::getTimestampsFromDB(long& first, long& last) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    sql::Stmt s(*_conn, "SELECT COALESCE(MIN(date), 0), COALESCE(MAX(date), 0) FROM Results;");
    rc = s.step();
    if (rc != SQLITE_ROW) return sql::toDal(rc);
    // The core keeps 32-bit timestamps; compare like with like.
    first = int32_t(s.colInt64(0));
    last = int32_t(s.colInt64(1));
    return PSS::DAL_SUCCESS;
}

// The key in `row` is ignored; the table gives a new one. DUPLICATE_NAME is a code of its own next
// to the DAL codes and reaches the callers as it is. rowsBefore receives the count from before the
// insert, as countIn expects it.
int Boss::insertResult(const ResultRow& row, int* rowsBefore) {
    if (!Bounds::fileNameFits(row.getName())) return PSS::DAL_INVALID_ARGUMENT;
    int n = 0;
    int rc = countResults(n);
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (rowsBefore) *rowsBefore = n;
    if (unsigned(n) >= MAX_RESULTS) return PSS::DAL_LIMIT_REACHED;
    sql::Stmt s(*_conn,
                "INSERT INTO Results (date, result_type, test_vec, name, status, num_passed, "
                "num_starred, num_failed, num_info_only, uploaded, label_set, size, file_name, "
                "length_value, length_scale, headroom_value, headroom_scale, final) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    bindResult(s, 1, row);
    rc = s.ok() ? s.run() : s.prepareResult();
    // The low byte is the primary code. The extended code for a UNIQUE failure is 2067,
    // hexadecimal 813, whose low byte 13 is 19, SQLITE_CONSTRAINT.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return DUPLICATE_NAME;
    return rc == SQLITE_OK ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

int Boss::addResultRow(const ResultRow& row, bool advance, const std::string& masterPath) {
    if (!Bounds::fileNameFits(row.getName())) return PSS::DAL_INVALID_ARGUMENT;
    return inTransaction([&] {
        ResultRow existing;
        int r = getResultRow(row.getName(), existing);
        if (r != PSS::DAL_SUCCESS) return r;
        // A result with the same name is replaced in place and keeps its key; its old values go to
        // countIn, which takes them off the totals.
        const bool replacing = isStoredKey(existing.getID());
        int before = -1;
        if (replacing) {
            sql::Stmt s(*_conn,
                        "UPDATE Results SET date = ?, result_type = ?, test_vec = ?, name = ?, "
                        "status = ?, num_passed = ?, num_starred = ?, num_failed = ?, "
                        "num_info_only = ?, uploaded = ?, label_set = ?, size = ?, "
                        "file_name = ?, length_value = ?, length_scale = ?, "
                        "headroom_value = ?, headroom_scale = ?, final = ? WHERE key = ?;");
            bindResult(s, 1, row);
            // bindResult has filled positions 1 to 18, so the key for the WHERE comes next.
            s.bind(19, existing.getID());
            r = rowsDone(s);
            // The update does not change the number of rows, so counting after it gives what
            // countIn compares with numResults.
            if (r == PSS::DAL_SUCCESS) r = countResults(before);
        } else {
            r = insertResult(row, &before);
        }
        if (r != PSS::DAL_SUCCESS) return r;
        // Follows the write of the row, so that the search for a free label sees this result. It
        // comes before writeCore, which stores the new label.
        if (advance) r = advanceNextLabel(row.getName());
        if (r == PSS::DAL_SUCCESS) r = countIn(row, replacing ? &existing : nullptr, before);
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::addResultRows(const std::list<ResultRow>& rows, const std::string& masterPath) {
    return inTransaction([&] {
        int n = 0;
        int r = countResults(n);
        if (r != PSS::DAL_SUCCESS) return r;
        // The whole list is measured before the first insert, in 64 bits so that the sum cannot
        // wrap. Existing names are not replaced here: the first duplicate ends the call and the
        // rows before it are rolled back with it, unless a batch is open.
        if (uint64_t(n) + rows.size() > MAX_RESULTS) return int(PSS::DAL_LIMIT_REACHED);
        for (const ResultRow& row : rows) {
            r = insertResult(row);
            if (r != PSS::DAL_SUCCESS) return r;
        }
        // One full pass after all the rows, instead of one for each.
        r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::removeResults(const std::list<ResultRow>& rows, const std::string& masterPath) {
    return inTransaction([&] {
        sql::Stmt byKey(*_conn, "DELETE FROM Results WHERE key = ?;");
        sql::Stmt byName(*_conn, "DELETE FROM Results WHERE name = ?;");
        for (const ResultRow& row : rows) {
            // A row that carries a stored key is deleted by key, any other by its name. A row that
            // matches nothing is no error. Both statements are prepared once and used for the
            // whole list.
            sql::Stmt& s = isStoredKey(row.getID()) ? byKey : byName;
            s.reset();
            if (isStoredKey(row.getID())) {
                s.bind(1, row.getID());
            } else {
                s.bind(1, row.getName());
            }
            int r = rowsDone(s);
            if (r != PSS::DAL_SUCCESS) return r;
        }
        int r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::renameResult(const std::string& oldName, const std::string& newName,
                       const std::string& newFileName, unsigned size,
                       const std::string& masterPath) {
    // The new name has the same bound as that of a new result, and a result always keeps a file
    // name.
    if (!Bounds::fileNameFits(newName) || newFileName.empty()) return PSS::DAL_INVALID_ARGUMENT;
    return inTransaction([&] {
        ResultRow old;
        int r = getResultRow(oldName, old);
        if (r != PSS::DAL_SUCCESS) return r;
        if (!isStoredKey(old.getID())) return int(PSS::DAL_NOT_FOUND);
        // Asked beforehand so that the caller gets DAL_ALREADY_EXISTS and not a constraint
        // failure. Renaming to the same name is allowed, which lets a call change only the file
        // name and the size.
        if (newName != oldName && hasResult(newName)) return int(PSS::DAL_ALREADY_EXISTS);
        sql::Stmt s(*_conn, "UPDATE Results SET name = ?, file_name = ?, size = ? WHERE key = ?;");
        s.bind(1, newName).bind(2, newFileName).bind(3, size).bind(4, old.getID());
        r = rowsDone(s);
        // The size may have changed and with it the project's total.
        if (r == PSS::DAL_SUCCESS) r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::markUploadedResults(const std::list<unsigned>& ids, const std::string& masterPath) {
    return inTransaction([&] {
        sql::Stmt s(*_conn, "UPDATE Results SET uploaded = 1 WHERE key = ?;");
        // A key without a row is passed over without an error, and marking a result twice changes
        // nothing more.
        for (unsigned id : ids) {
            s.reset();
            s.bind(1, id);
            int r = rowsDone(s);
            if (r != PSS::DAL_SUCCESS) return r;
        }
        int r = refreshStats();
        if (r == PSS::DAL_SUCCESS) r = writeCore();
        if (r == PSS::DAL_SUCCESS) r = updateMaster(masterPath);
        return r;
    });
}

int Boss::splitOutDuplicates(std::list<ResultRow>& rows, std::list<ResultRow>& dups,
                             std::list<ResultRow>& destRows) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // Sorts out by name alone the rows this project has already. The nth row added to dups belongs
    // to the nth row added to destRows, so the caller can compare them pairwise. Rows without a
    // counterpart stay in `rows` in their order.
    for (auto it = rows.begin(); it != rows.end();) {
        ResultRow mine;
        rc = getResultRow(it->getName(), mine);
        if (rc != PSS::DAL_SUCCESS) return rc;
        if (isStoredKey(mine.getID())) {
            destRows.push_back(mine);
            // splice moves the list node itself, without a copy. The iterator is advanced first,
            // because afterwards it would walk on in dups.
            dups.splice(dups.end(), rows, it++);
        } else {
            ++it;
        }
    }
    return PSS::DAL_SUCCESS;
}

// ---- batches ---------------------------------------------------------------

int Boss::startTransaction() {
    // Until the batch ends, the changes that use inTransaction run inside it, and a failed one is
    // undone only by rolling back everything. The _NoTransaction methods touch the result rows
    // only, so totals and master are the caller's to update, for instance with storeCore before
    // the commit. close rolls an open batch back.
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (_batch) return PSS::DAL_ERROR;
    endReads();
    rc = sql::run(*_conn, "BEGIN IMMEDIATE;");
    if (rc != SQLITE_OK) return sql::toDal(rc);
    _batch = true;
    return PSS::DAL_SUCCESS;
}

int Boss::addResultRow_NoTransaction(const ResultRow& row) {
    int rc = requireOpen();
    return rc == PSS::DAL_SUCCESS ? insertResult(row) : rc;
}

int Boss::updateResultRow_NoTransaction(const ResultRow& row) {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // The row is found by its key, so the name may change in the same step. A row without a stored
    // key cannot be addressed.
    if (!isStoredKey(row.getID())) return PSS::DAL_NOT_FOUND;
    if (!Bounds::fileNameFits(row.getName())) return PSS::DAL_INVALID_ARGUMENT;
    sql::Stmt s(*_conn,
                "UPDATE Results SET date = ?, result_type = ?, test_vec = ?, name = ?, "
                "status = ?, num_passed = ?, num_starred = ?, num_failed = ?, "
                "num_info_only = ?, uploaded = ?, label_set = ?, size = ?, file_name = ?, "
                "length_value = ?, length_scale = ?, headroom_value = ?, headroom_scale = ?, "
                "final = ? WHERE key = ?;");
    bindResult(s, 1, row);
    s.bind(19, row.getID());
    rc = s.ok() ? s.run() : s.prepareResult();
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return DUPLICATE_NAME;
    if (rc != SQLITE_OK) return sql::toDal(rc);
    // An UPDATE that matches no row succeeds in SQLite, so the number of changed rows shows
    // whether the key existed.
    return sqlite3_changes(_db) > 0 ? int(PSS::DAL_SUCCESS) : int(PSS::DAL_NOT_FOUND);
}

int Boss::updateTimestamps() {
    long first = 0, last = 0;
    int rc = getTimestampsFromDB(first, last);
    // Changes only the core in memory; a later writeCore stores it.
    if (rc == PSS::DAL_SUCCESS) _core->setTimestamps(int32_t(first), int32_t(last));
    return rc;
}

int Boss::reserveResultKeys(int last) {
    int rc = requireOpen();
    // Makes the next new result get a key above `last`. A value that is not a stored key reserves
    // nothing and counts as success.
    if (rc != PSS::DAL_SUCCESS || !isStoredKey(last)) return rc;
    // The sequence's row only exists once a row was added.
    sql::Stmt raise(*_conn,
                    "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'Results';");
    // MAX only ever raises the sequence: at 40, a last of 100 makes the next key 101, while a last
    // of 10 leaves it at 40 and the next key 41. Lowering it could give out a used key again.
    rc = raise.ok() ? raise.bind(1, last).run() : raise.prepareResult();
    // No row changed means that Results never had an insert, so the sequence's row is added with
    // the wanted value.
    if (rc == SQLITE_OK && sqlite3_changes(_db) == 0) {
        sql::Stmt add(*_conn, "INSERT INTO sqlite_sequence (name, seq) VALUES ('Results', ?);");
        rc = add.ok() ? add.bind(1, last).run() : add.prepareResult();
    }
    if (rc != SQLITE_OK) sql::traceError(CLS, __func__, _db, rc);
    return rc == SQLITE_OK ? int(PSS::DAL_SUCCESS) : sql::toDal(rc);
}

int Boss::commitTransaction() {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    // Unlike rollbackTransaction, a commit without a batch is an error, since the caller believes
    // it has changes to store.
    if (!_batch) return PSS::DAL_ERROR;
    rc = sql::run(*_conn, "COMMIT;");
    if (rc != SQLITE_OK) {
        sql::traceError(CLS, __func__, _db, rc);
        return sql::toDal(rc);  // the batch stays open for the rollback
    }
    _batch = false;
    // The usage the batch gave to the master now matches what is stored, so a later rollback must
    // not send a correction for it.
    _usageMaster.clear();
    return PSS::DAL_SUCCESS;
}

int Boss::rollbackTransaction() {
    int rc = requireOpen();
    if (rc != PSS::DAL_SUCCESS) return rc;
    if (_batch) {
        sql::run(*_conn, "ROLLBACK;");
        _batch = false;
    }
    // Runs without a batch too: the core is then loaded anew, which drops setter changes that were
    // not stored yet.
    return reloadCommitted();
}

}  // namespace Project
