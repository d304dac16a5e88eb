/*
 * Keeps two SQLite databases: one row per machine with a device half and a QEL half, and one row
 * per copper set reference. Row types map columns to fields, table types run the SQL and return
 * SQLite codes, and the DB types add checks and transactions and turn the result into DAL codes.
 * The overloads that take a path open the file, run the overload that takes a handle, and close it
 * again. A store looks its row up first, then updates it or evicts old rows and inserts, all in
 * one transaction. Each blob is stored with its CRC.
 */
#include "SettingsDB.h"

#include <zlib.h>

#include <ctime>

#include "CrashPoint.h"
#include "DBTables.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "board/Board.h"
#include "project/Bounds.h"
#include "sqlite/Sql.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

const char* const RegInfoDB::TABLE = "RegInfo";
const char* const SetRefDB::TABLE = "SetRef";

namespace {

const unsigned CHAN = 11;

using dbt::SqlText;

// A finished INSERT, UPDATE or DELETE steps to SQLITE_DONE, not SQLITE_OK. inTransaction commits
// on SQLITE_OK only, so without this mapping each successful write would count as failed and never
// be committed.
int doneAsOk(int rc) { return rc == SQLITE_DONE ? SQLITE_OK : rc; }

// zlib returns its start value 0 for a null buffer, so empty data gives 0 whatever pointer came
// in. The unsigned sum is kept as int to fit the column: 0xFFFFFFFF is stored as -1, and the
// readers cast it back to unsigned before they compare.
int crcOf(const unsigned char* data, unsigned size) {
    return static_cast<int>(crc32(0, size ? data : nullptr, size));
}

// The record's marshalled bytes; false when it does not serialize.
template <class T>
bool marshal(T& record, std::vector<unsigned char>& out) {
    Marshal::ByteStreamBuilder b;
    // Zero bytes count as a failure because the readers take an empty blob as a half that was
    // never stored. out is left untouched then, so the callers trace a record that does not
    // serialize with 0 bytes.
    if (record.serialize(b) != Marshal::STREAM_OK || b.size() == 0) return false;
    out.assign(b.buffer(), b.buffer() + b.size());
    return true;
}

template <class T>
bool unmarshal(const std::vector<unsigned char>& bytes, T& record) {
    if (bytes.empty()) return false;
    Marshal::ByteStreamReader r(bytes.data(), unsigned(bytes.size()));
    // Bytes left over after the record mean that the blob is not this record, even when the
    // reading itself went well.
    return record.deserialize(r) == Marshal::STREAM_OK && r.remaining() == 0;
}

// A stored half as the fetches read it: its CRC matches and it unmarshals.
template <class T>
bool readsBack(const std::vector<unsigned char>& bytes, int crc, T& record) {
    return !bytes.empty() && verifyBlob(bytes.data(), unsigned(bytes.size()), unsigned(crc)) == 0 &&
           unmarshal(bytes, record);
}

// Creates a database: table, version table, in one transaction.
template <class Table>
int createWith(sqlite3* db, bool custom, int v1, int v2, int v3, const char* table,
               const char* what) {
    int rc = Table(db, table).create();
    // The first failure ends the creation with its SQLite code, so the version table is only tried
    // once the data table exists.
    if (rc != SQLITE_OK) {
        Sql::traceError(CHAN, what, "createDB", db, rc);
        return rc;
    }
    rc = VersionTable::create(db, custom, 1, v1, v2, v3);
    if (rc != SQLITE_OK) Sql::traceError(CHAN, what, "createDB", db, rc);
    return rc;
}

// Creates the database at path whole or not at all: SQLite makes the file at
// the open, so a database built in place and cut off before its commit would
// stay behind empty and never be made again.
template <class Table>
int createFile(const char* path, bool custom, int v1, int v2, int v3, const char* table,
               const char* what, const char* built) {
    TARSEL_ASSERT_FLUSH(path);
    return dbt::createDatabaseFile(path, what, [&](sqlite3* db) {
        int rc = createWith<Table>(db, custom, v1, v2, v3, table, what);
        // Marks the moment when both tables are made but createDatabaseFile has not yet had the
        // result; it is passed only after a successful build.
        if (rc == SQLITE_OK) PSS_CRASH_POINT(built);
        return rc;
    });
}

// Opens the database of path, runs work(db) and closes it: work's DAL code,
// or the open's.
template <class Work>
int withDB(const char* path, Work work) {
    TARSEL_ASSERT_FLUSH(path);
    sqlite3* h = nullptr;
    int rc = openVersionedDB(path, h, 1, false);
    // A failed open returns its own DAL code and work never runs, so the outputs of the caller
    // stay as they were.
    if (rc != DAL_SUCCESS) return rc;
    Sql::Db db;
    // The Sql::Db owns the handle from here and closes it when this function returns; work must
    // not keep the pointer beyond its own call.
    db.adopt(h);
    return work(db.get());
}

}  // namespace

// ---- RegInfoRow ------------------------------------------------------------------

int RegInfoRow::set(sqlite3_stmt* stmt) {
    // Reads by position from a SELECT *, so the column order in RegInfoTable::create is part of
    // this method: key is 0, machineId 1, devObject 8. A column added in the middle of the table
    // would shift all that follow it.
    TARSEL_ASSERT_FLUSH(stmt);
    key = sqlite3_column_int(stmt, 0);
    const unsigned char* id = sqlite3_column_text(stmt, 1);
    // A NULL column comes back as a null pointer, from which a std::string must not be built. The
    // column has INTEGER affinity, so an id stored as "007" reads back as "7".
    machineId = id ? reinterpret_cast<const char*>(id) : "";
    accessTimestamp = sqlite3_column_int64(stmt, 2);
    qelTimestamp = sqlite3_column_int64(stmt, 3);
    devTimestamp = sqlite3_column_int64(stmt, 4);
    // Copies one half, since SQLite's blob pointer is only good until the statement moves on. A
    // half above MAX_OBJ_SIZE is traced and left empty while set still returns 0: the other half
    // stays usable, and the next store of this half finds nothing that reads back and replaces it.
    auto half = [&](int crcCol, int objCol, int& crc, std::vector<unsigned char>& obj) {
        crc = sqlite3_column_int(stmt, crcCol);
        const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, objCol));
        int n = sqlite3_column_bytes(stmt, objCol);
        obj.clear();
        if (n > int(MAX_OBJ_SIZE)) {
            PSS_TRACE(CHAN, TRACE_ERROR, "RegInfoRow",
                      "Object exceeds max size. Max:%d Object:%d | %s:%d", int(MAX_OBJ_SIZE), n,
                      __FILE__, __LINE__);
            return;
        }
        if (p && n > 0) obj.assign(p, p + n);
    };
    half(5, 6, qelCRC, qelObject);
    half(7, 8, devCRC, devObject);
    return 0;
}

// Shared by insertRow and updateRow, whose SQL must therefore list the same eight columns in this
// order. The key is not bound: the insert leaves it to SQLite and the update writes it into its
// text. SQLITE_TRANSIENT makes SQLite take copies, so the row need not outlive the call.
int RegInfoRow::bindToStmt(sqlite3_stmt* stmt) const {
    TARSEL_ASSERT_FLUSH(stmt);
    sqlite3_bind_text(stmt, 1, machineId.c_str(), int(machineId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, accessTimestamp);
    sqlite3_bind_int64(stmt, 3, qelTimestamp);
    sqlite3_bind_int64(stmt, 4, devTimestamp);
    sqlite3_bind_int(stmt, 5, qelCRC);
    // data() of an empty vector may be null, and SQLite would bind a null pointer as NULL. A
    // non-null pointer with length 0 stores an empty blob instead.
    sqlite3_bind_blob(stmt, 6, qelObject.empty() ? "" : (const void*)qelObject.data(),
                      int(qelObject.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 7, devCRC);
    return sqlite3_bind_blob(stmt, 8, devObject.empty() ? "" : (const void*)devObject.data(),
                             int(devObject.size()), SQLITE_TRANSIENT);
}

void RegInfoRow::setQel(int crc, const unsigned char* data, unsigned size) {
    qelCRC = crc;
    // A null data empties the half whatever size says, as the range then has no length.
    qelObject.assign(data, data + (data ? size : 0));
}

void RegInfoRow::setDev(int crc, const unsigned char* data, unsigned size) {
    devCRC = crc;
    devObject.assign(data, data + (data ? size : 0));
}

// ---- RegInfoTable ----------------------------------------------------------------

RegInfoTable::RegInfoTable(sqlite3* db, const char* name) : _db(db), _name(name) {
    TARSEL_ASSERT_FLUSH(db);
}

// key is an INTEGER PRIMARY KEY, so SQLite fills it in when insertRow omits it. UNIQUE(machineId)
// backs the rule of one row per machine: a second insert for the same id fails, which is why the
// add methods look the row up first.
int RegInfoTable::create() {
    SqlText sql(sqlite3_mprintf(
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, machineId INTEGER, accessTimestamp INTEGER, "
        "qelTimestamp INTEGER, devTimestamp INTEGER, qelCRC INTEGER, qelObject BLOB, devCRC "
        "INTEGER, devObject BLOB, UNIQUE(machineId));",
        _name.c_str()));
    return Sql::exec(_db, sql.get());
}

int RegInfoTable::getCount(int& count) {
    return genericGetCount(_db, sqlite3_mprintf("SELECT COUNT(1) FROM '%q'", _name.c_str()), count,
                           true);
}

// Makes room for one more row, so it stops at MAX_ROWS - 1, not at MAX_ROWS: a table holding
// exactly MAX_ROWS loses one row, one holding two more loses three. The add methods set
// accessTimestamp only when they insert, so the machine stored first goes first, however recently
// its halves were updated.
int RegInfoTable::removeOldestRow() {
    int count = 0;
    int rc = getCount(count);
    if (rc != SQLITE_OK) return rc;
    while (count >= MAX_ROWS) {
        // Only the key: the halves are never read here.
        SqlText sql(sqlite3_mprintf("SELECT key FROM '%q' ORDER BY accessTimestamp ASC LIMIT 1",
                                    _name.c_str()));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return st.prepareResult();
        rc = st.step();
        // SQLITE_DONE here means that the count promised a row and the query found none. Returning
        // -1 ends the loop and makes the insert fail.
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? -1 : rc;
        int key = st.colInt(0);
        rc = deleteRowByKey(_db, _name.c_str(), key);
        if (rc != SQLITE_OK) return rc;
        PSS_CRASH_POINT("reginfo-row-evicted");
        --count;
    }
    return SQLITE_OK;
}

// Evicts before it inserts, so the new row, which may carry the lowest accessTimestamp, cannot be
// the one that goes. Both steps belong in the caller's transaction: otherwise a failed insert
// would still cost an old row.
int RegInfoTable::insertRow(const RegInfoRow& row) {
    int rc = removeOldestRow();
    if (rc != SQLITE_OK) return rc;
    SqlText sql(sqlite3_mprintf(
        "INSERT INTO '%q' (machineId, accessTimestamp, qelTimestamp, devTimestamp,     qelCRC, "
        "qelObject, devCRC, devObject) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        _name.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    row.bindToStmt(st.get());
    return doneAsOk(st.step());
}

// Writes all the columns, so the caller must pass a complete row, as the add methods do by
// starting from the one they found. A key that matches no row changes nothing and still gives
// SQLITE_OK.
int RegInfoTable::updateRow(const RegInfoRow& row) {
    TARSEL_ASSERT_FLUSH(isValidKey(row.key));
    SqlText sql(sqlite3_mprintf(
        "UPDATE '%q' set machineId = ?, accessTimestamp = ?, qelTimestamp = ?, devTimestamp = ?, "
        "qelCRC = ?, qelObject = ?, devCRC = ?, devObject = ? WHERE key = %i",
        _name.c_str(), row.key));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    row.bindToStmt(st.get());
    return doneAsOk(st.step());
}

int RegInfoTable::deleteRow(const RegInfoRow& row) {
    TARSEL_ASSERT_FLUSH(isValidKey(row.key));
    return deleteRowByKey(_db, _name.c_str(), row.key);
}

namespace {

// The one row of a query with the machine id bound first (and the version
// second): 0 with row set or null; -1 for several.
int queryOne(sqlite3* db, const char* text, const std::string& machineId, const long long* version,
             std::unique_ptr<RegInfoRow>& row) {
    // Cleared first, so that each error path leaves the caller with a null row and not with one
    // from an earlier call.
    row.reset();
    Sql::Stmt st(db, text);
    if (!st.ok()) return st.prepareResult();
    st.bind(1, machineId);
    if (version) st.bind(2, int64_t(*version));
    int rc = st.step();
    // No match is a success with a null row; callers have to test the pointer as well as the code.
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    std::unique_ptr<RegInfoRow> r(new RegInfoRow);
    r->set(st.get());
    // Steps once more before the row is handed out: a second match gives -1 and no row, so a
    // caller never works on one of several by chance.
    rc = st.step();
    if (rc == SQLITE_ROW) {
        PSS_TRACE(CHAN, TRACE_WARNING, "RegInfoTable", "Expected one row, but found multiple rows.");
        return -1;
    }
    if (rc != SQLITE_DONE) return rc;
    row = std::move(r);
    return SQLITE_OK;
}

}  // namespace

int RegInfoTable::getRow(const std::string& machineId, std::unique_ptr<RegInfoRow>& row) {
    SqlText sql(sqlite3_mprintf("SELECT * FROM '%q' WHERE machineId = ?", _name.c_str()));
    return queryOne(_db, sql.get(), machineId, nullptr, row);
}

// The comparison is strict. With a stored devTimestamp of 100, version 99 gets the row and version
// 100 gets none. A null row with SQLITE_OK therefore means either an unknown machine or nothing
// newer.
int RegInfoTable::getRowIfDevNewer(const std::string& machineId, long long version,
                                   std::unique_ptr<RegInfoRow>& row) {
    SqlText sql(
        sqlite3_mprintf("SELECT * FROM '%q' WHERE machineId = ? AND devTimestamp > ?", _name.c_str()));
    return queryOne(_db, sql.get(), machineId, &version, row);
}

int RegInfoTable::getRowIfQelNewer(const std::string& machineId, long long version,
                                   std::unique_ptr<RegInfoRow>& row) {
    SqlText sql(
        sqlite3_mprintf("SELECT * FROM '%q' WHERE machineId = ? AND qelTimestamp > ?", _name.c_str()));
    return queryOne(_db, sql.get(), machineId, &version, row);
}

// Appends to rows without clearing it, so the traced number includes entries the caller had put
// there before. Both blobs of each row are loaded, even when the caller wants one half.
int RegInfoTable::getAllRows(std::list<RegInfoRow>& rows) {
    SqlText sql(sqlite3_mprintf("SELECT * FROM '%q'", _name.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    int rc = st.each([&] {
        RegInfoRow r;
        r.set(st.get());
        rows.push_back(std::move(r));
        return true;
    });
    PSS_TRACE(CHAN, TRACE_DETAIL, "RegInfoTable", "Found %d rows.", int(rows.size()));
    return rc;
}

// Removes the device half and the QEL half together, as they share the row. An unknown id deletes
// nothing and still ends in SQLITE_DONE, so removing a machine twice succeeds both times.
int RegInfoTable::deleteMachine(const std::string& machineId) {
    SqlText sql(sqlite3_mprintf("DELETE FROM '%q' WHERE machineId = ?", _name.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    st.bind(1, machineId);
    return doneAsOk(st.step());
}

// ---- RegInfoDB -------------------------------------------------------------------

int RegInfoDB::createDB(sqlite3* db, bool custom, int v1, int v2, int v3) {
    return createWith<RegInfoTable>(db, custom, v1, v2, v3, TABLE, "RegInfoDB");
}

int RegInfoDB::createDB(const char* path, bool custom, int v1, int v2, int v3) {
    return createFile<RegInfoTable>(path, custom, v1, v2, v3, TABLE, "RegInfoDB", "reginfo-db-built");
}

namespace {

// One record's store in its own transaction, so a kill leaves it whole or
// absent. The record's own SQLite code, -1 for a failed clock, or the DAL
// code 6 (negated, so the caller tells it apart) for a refused record.
const int REFUSED = -6;

// The machine id column takes numbers as numbers ("007" is machine 7); one
// that would be kept as a real number (past 64 bits, or with a fraction)
// loses digits, and two machines would share one row. One that is not UTF-8
// could never be named to fetch or remove its record.
int refuseMachineId(sqlite3* db, const std::string& machineId) {
    if (!Project::Bounds::isBusText(machineId)) {
        PSS_TRACE(CHAN, TRACE_ERROR, "RegInfoDB", "Refused machine id of %u bytes: not UTF-8",
                  unsigned(machineId.size()));
        return REFUSED;
    }
    // Gives 1 only for text that equals its numeric form and whose numeric form is a real. "007"
    // becomes the integer 7 and passes; "1.5" and the twenty digits 12345678901234567890 become
    // reals and are refused. "12abc" is cast to 12, but the comparison with the whole text fails,
    // so it passes and is kept as text.
    Sql::Stmt st(db, "SELECT CAST(?1 AS NUMERIC) = ?1 AND typeof(CAST(?1 AS NUMERIC)) = 'real'");
    if (!st.ok()) return st.prepareResult();
    st.bind(1, machineId);
    int rc = st.step();
    if (rc != SQLITE_ROW) return rc;
    if (st.colInt(0) == 0) return SQLITE_OK;
    PSS_TRACE(CHAN, TRACE_ERROR, "RegInfoDB", "Refused machine id %s: not kept apart as a number",
              machineId.c_str());
    return REFUSED;
}

template <class Store>
int inTransaction(sqlite3* db, Store store) {
    Sql::Transaction tx(db);
    if (!tx.ok()) return tx.beginResult();
    int rc = store();
    // The commit is reached only when store succeeded, and its own failure becomes the result, so
    // SQLITE_OK means that the change is committed.
    if (rc == SQLITE_OK) rc = tx.commit();
    return rc;
}

int toDAL(int rc) {
    // Must come before sqliteToDAL, because REFUSED is this file's own value and not a SQLite
    // code.
    if (rc == REFUSED) return DAL_INVALID_ARGUMENT;
    return sqliteToDAL(rc, __FILE__, __LINE__);
}

}  // namespace

// Takes the list by value because it stamps the records with times before storing them. Each
// record has its own transaction and the first failure ends the loop: if the second of three is
// refused, the first stays stored, the third is not tried and the result is DAL_INVALID_ARGUMENT.
int RegInfoDB::addDevInfo(sqlite3* db, Tarsel::DevInfoList list) {
    RegInfoTable table(db, TABLE);
    int rc = SQLITE_OK;
    for (Tarsel::DevInfo& record : list) {
        rc = inTransaction(db, [&]() -> int {
            int rc = refuseMachineId(db, record.machineId);
            if (rc != SQLITE_OK) return rc;
            std::unique_ptr<RegInfoRow> found;
            rc = table.getRow(record.machineId, found);
            if (rc != SQLITE_OK) return rc;
            time_t now = ::time(nullptr);
            if (now == time_t(-1)) {
                PSS_TRACE(CHAN, TRACE_DETAIL, "RegInfoDB", "time() failed. errno = %d", errno);
                return -1;
            }
            record.updateTime = SysinfoUser::toSysinfoTime(now);
            Tarsel::DevInfo stored;
            // A stored half that no longer reads is as good as none.
            bool haveStored = found && readsBack(found->devObject, found->devCRC, stored);
            // Nothing is written for equivalent content, so devTimestamp keeps its value and a
            // client that already has this version is not sent the record again by
            // getRowIfDevNewer.
            if (haveStored && stored.hasEquivalentContent(record)) return SQLITE_OK;
            if (haveStored) {
                // The first-stored fields come from the stored record and overwrite what the
                // client sent, so they survive each later update. Only a machine without a
                // readable device half starts them afresh from the current time.
                record.firstStored = stored.firstStored;
                record.firstStoredTime = stored.firstStoredTime;
            } else {
                record.firstStored = true;
                record.firstStoredTime = record.updateTime;
            }
            std::vector<unsigned char> bytes;
            // The limit has to hold on the way in, because RegInfoRow::set drops a larger half
            // when it reads the row back.
            if (!marshal(record, bytes) || bytes.size() > RegInfoRow::MAX_OBJ_SIZE) {
                PSS_TRACE(CHAN, TRACE_ERROR, "RegInfoDB",
                          "Refused device record of %u bytes (max %u)", unsigned(bytes.size()),
                          RegInfoRow::MAX_OBJ_SIZE);
                return REFUSED;
            }
            // Starts from the row found, because updateRow writes both halves: with a fresh row
            // the QEL half, its timestamp and accessTimestamp would be wiped by a device update.
            RegInfoRow row = found ? *found : RegInfoRow();
            row.machineId = record.machineId;
            if (!found) row.accessTimestamp = now;
            // The version of the device half is the local clock at the time of the store, whereas
            // addQelInfo takes the version of its half from the record's own time.
            row.devTimestamp = now;
            row.setDev(crcOf(bytes.data(), unsigned(bytes.size())), bytes.data(),
                       unsigned(bytes.size()));
            return found ? table.updateRow(row) : table.insertRow(row);
        });
        if (rc != SQLITE_OK) break;
    }
    return toDAL(rc);
}

int RegInfoDB::addDevInfo(const char* path, Tarsel::DevInfoList list) {
    return withDB(path, [&](sqlite3* db) { return addDevInfo(db, list); });
}

// Works like addDevInfo, with one transaction per record and a stop at the first failure. changed
// is only ever set to true, so the caller must start it as false; it stays true when a later
// record fails, since the earlier ones are already committed.
int RegInfoDB::addQelInfo(sqlite3* db, Tarsel::QelInfoList list, bool& changed) {
    RegInfoTable table(db, TABLE);
    int rc = SQLITE_OK;
    for (Tarsel::QelInfo& record : list) {
        rc = inTransaction(db, [&]() -> int {
            int rc = refuseMachineId(db, record.machineId);
            if (rc != SQLITE_OK) return rc;
            std::unique_ptr<RegInfoRow> found;
            rc = table.getRow(record.machineId, found);
            if (rc != SQLITE_OK) return rc;
            long long version = SysinfoUser::fromSysinfoTime(record.time.c_str(), 0);
            Tarsel::QelInfo stored;
            bool haveStored = found && readsBack(found->qelObject, found->qelCRC, stored);
            // An equal or older version is skipped as a success: with 200 stored, 200 is ignored
            // and 201 is written. This holds only while the stored half reads back; a damaged one
            // is replaced even by an older record.
            if (haveStored && found->qelTimestamp >= version) return SQLITE_OK;
            std::vector<unsigned char> bytes;
            if (!marshal(record, bytes) || bytes.size() > RegInfoRow::MAX_OBJ_SIZE) {
                PSS_TRACE(CHAN, TRACE_ERROR, "RegInfoDB",
                          "Refused QEL record of %u bytes (max %u)", unsigned(bytes.size()),
                          RegInfoRow::MAX_OBJ_SIZE);
                return REFUSED;
            }
            RegInfoRow row = found ? *found : RegInfoRow();
            if (!found) {
                time_t now = ::time(nullptr);
                if (now == time_t(-1)) {
                    PSS_TRACE(CHAN, TRACE_DETAIL, "RegInfoDB", "time() failed. errno = %d", errno);
                    return -1;
                }
                row.accessTimestamp = now;
            }
            row.machineId = record.machineId;
            row.qelTimestamp = version;
            row.setQel(crcOf(bytes.data(), unsigned(bytes.size())), bytes.data(),
                       unsigned(bytes.size()));
            PSS_TRACE(CHAN, TRACE_DETAIL, "RegInfoDB", "Updating qel record");
            changed = true;
            return found ? table.updateRow(row) : table.insertRow(row);
        });
        if (rc != SQLITE_OK) break;
    }
    return toDAL(rc);
}

int RegInfoDB::addQelInfo(const char* path, Tarsel::QelInfoList list, bool& changed) {
    return withDB(path, [&](sqlite3* db) { return addQelInfo(db, list, changed); });
}

namespace {

// The records of one half: every stored one, or per id the one newer than
// its version. Halves whose CRC does not match or that do not read are left
// out without an error.
template <class Record, class List>
int fetch(sqlite3* db, const std::list<std::string>& ids, const std::list<long long>& versions,
          List& out, bool dev) {
    RegInfoTable table(db, RegInfoDB::TABLE);
    auto take = [&](const RegInfoRow& row) {
        const std::vector<unsigned char>& obj = dev ? row.devObject : row.qelObject;
        // A machine of which only the other half was stored has nothing to give here, which is no
        // error.
        if (obj.empty()) return;
        if (verifyBlob(obj.data(), unsigned(obj.size()), unsigned(dev ? row.devCRC : row.qelCRC)) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, "RegInfoDB", "Not handled yet. | %s:%d", __FILE__, __LINE__);
            return;
        }
        Record r;
        if (unmarshal(obj, r)) out.push_back(r);
    };
    int rc = SQLITE_OK;
    // No ids means all machines, and versions is then ignored. The rows are unpacked only when the
    // whole read succeeded, so a failed read adds nothing to out.
    if (ids.empty()) {
        std::list<RegInfoRow> rows;
        rc = table.getAllRows(rows);
        if (rc == SQLITE_OK)
            for (const RegInfoRow& row : rows) take(row);
        return sqliteToDAL(rc, __FILE__, __LINE__);
    }
    auto v = versions.begin();
    // Ids and versions are paired by position and the shorter list ends the walk: with three ids
    // and two versions the third id is not looked up. An error stops the loop as well, but records
    // taken before it stay in out.
    for (auto id = ids.begin(); id != ids.end() && v != versions.end() && rc == SQLITE_OK; ++id, ++v) {
        std::unique_ptr<RegInfoRow> row;
        rc = dev ? table.getRowIfDevNewer(*id, *v, row) : table.getRowIfQelNewer(*id, *v, row);
        if (rc == SQLITE_OK && row) take(*row);
    }
    return sqliteToDAL(rc, __FILE__, __LINE__);
}

}  // namespace

int RegInfoDB::getDevInfo(sqlite3* db, std::list<std::string> ids, std::list<long long> versions,
                          Tarsel::DevInfoList& out) {
    // The flag picks the columns and the template argument picks the record type, and nothing ties
    // them together: true belongs with DevInfo, false with QelInfo.
    return fetch<Tarsel::DevInfo>(db, ids, versions, out, true);
}

int RegInfoDB::getDevInfo(const char* path, std::list<std::string> ids,
                          std::list<long long> versions, Tarsel::DevInfoList& out) {
    return withDB(path, [&](sqlite3* db) { return getDevInfo(db, ids, versions, out); });
}

int RegInfoDB::getQelInfo(sqlite3* db, std::list<std::string> ids, std::list<long long> versions,
                          Tarsel::QelInfoList& out) {
    return fetch<Tarsel::QelInfo>(db, ids, versions, out, false);
}

int RegInfoDB::getQelInfo(const char* path, std::list<std::string> ids,
                          std::list<long long> versions, Tarsel::QelInfoList& out) {
    return withDB(path, [&](sqlite3* db) { return getQelInfo(db, ids, versions, out); });
}

int RegInfoDB::removeRegInfo(sqlite3* db, std::string machineId) {
    return sqliteToDAL(RegInfoTable(db, TABLE).deleteMachine(machineId), __FILE__, __LINE__);
}

int RegInfoDB::removeRegInfo(const char* path, std::string machineId) {
    return withDB(path, [&](sqlite3* db) { return removeRegInfo(db, machineId); });
}

// ---- SetRefRow -------------------------------------------------------------------

int SetRefRow::set(sqlite3_stmt* stmt) {
    TARSEL_ASSERT_FLUSH(stmt);
    key = sqlite3_column_int(stmt, 0);
    timestamp = sqlite3_column_int64(stmt, 1);
    type = sqlite3_column_int(stmt, 2);
    mainID = sqlite3_column_int(stmt, 3);
    remoteID = sqlite3_column_int(stmt, 4);
    objectCRC = sqlite3_column_int(stmt, 5);
    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 6));
    int n = sqlite3_column_bytes(stmt, 6);
    // Read as 64 bits because an unsigned size may exceed a signed int: 3000000000 would not
    // survive sqlite3_column_int. bindToStmt writes it as 64 bits for the same reason.
    origSize = unsigned(sqlite3_column_int64(stmt, 7));
    object.clear();
    // Unlike in RegInfoRow::set, an oversized object fails the whole row, since the row has no
    // second half worth keeping. getRow passes the -1 on.
    if (n > int(MAX_OBJ_SIZE)) {
        PSS_TRACE(CHAN, TRACE_ERROR, "SetRefRow",
                  "Object size exceeds max allowed. Max:%d Object:%d | %s:%d", int(MAX_OBJ_SIZE), n,
                  __FILE__, __LINE__);
        return -1;
    }
    if (p && n > 0) object.assign(p, p + n);
    return 0;
}

int SetRefRow::bindToStmt(sqlite3_stmt* stmt) const {
    TARSEL_ASSERT_FLUSH(stmt);
    sqlite3_bind_int64(stmt, 1, timestamp);
    sqlite3_bind_int(stmt, 2, type);
    sqlite3_bind_int(stmt, 3, mainID);
    sqlite3_bind_int(stmt, 4, remoteID);
    sqlite3_bind_int(stmt, 5, objectCRC);
    // An empty object could be bound as NULL here, but addSetRef refuses empty objects before a
    // row is built.
    sqlite3_bind_blob(stmt, 6, object.data(), int(object.size()), SQLITE_TRANSIENT);
    return sqlite3_bind_int64(stmt, 7, origSize);
}

bool SetRefRow::isValidRow() const { return isValidKey(key) && !object.empty(); }

// ---- SetRefTable -----------------------------------------------------------------

SetRefTable::SetRefTable(sqlite3* db, const char* name) : _db(db), _name(name) {
    TARSEL_ASSERT_FLUSH(db);
}

int SetRefTable::create() {
    SqlText sql(sqlite3_mprintf(
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, timestamp INTEGER, type INTEGER, mainID "
        "INTEGER, remoteID INTEGER, objectCRC INTEGER, object BLOB, origSize INTEGER, UNIQUE(type, "
        "mainID, remoteID));",
        _name.c_str()));
    return Sql::exec(_db, sql.get());
}

int SetRefTable::getCount(int& count) {
    return genericGetCount(_db, sqlite3_mprintf("SELECT COUNT(1) FROM '%q'", _name.c_str()), count,
                           true);
}

// Leaves room for one row, like RegInfoTable::removeOldestRow, but goes by the timestamp the
// caller supplied with the reference. An update rewrites that timestamp, so a reference stored
// again with a later one moves away from eviction.
int SetRefTable::makeSpaceForNewRow() {
    int count = 0;
    int rc = getCount(count);
    if (rc != SQLITE_OK) return rc;
    while (count >= MAX_SET_REF_ENTRIES) {
        SqlText sql(sqlite3_mprintf("SELECT key FROM '%q' ORDER BY timestamp ASC LIMIT 1",
                                    _name.c_str()));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return st.prepareResult();
        rc = st.step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? -1 : rc;
        rc = deleteRowByKey(_db, _name.c_str(), st.colInt(0));
        if (rc != SQLITE_OK) return rc;
        PSS_CRASH_POINT("setref-row-evicted");
        --count;
    }
    return SQLITE_OK;
}

// Does not limit the number of rows itself; addRow calls makeSpaceForNewRow first, and another
// caller would have to do the same.
int SetRefTable::insertRow(const SetRefRow& row) {
    SqlText sql(sqlite3_mprintf(
        "INSERT INTO '%q' (timestamp, type, mainID, remoteID, objectCRC, object, origSize) VALUES "
        "(?, ?, ?, ?, ?, ?, ?)",
        _name.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    row.bindToStmt(st.get());
    return doneAsOk(st.step());
}

int SetRefTable::updateRow(const SetRefRow& row) {
    TARSEL_ASSERT_FLUSH(isValidKey(row.key));
    SqlText sql(sqlite3_mprintf(
        "UPDATE '%q' set timestamp = ?, type = ?, mainID = ?, remoteID = ?, objectCRC = ?, object "
        "= ?, origSize = ? WHERE key = %i",
        _name.c_str(), row.key));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    row.bindToStmt(st.get());
    return doneAsOk(st.step());
}

int SetRefTable::deleteRow(const SetRefRow& row) {
    TARSEL_ASSERT_FLUSH(isValidKey(row.key));
    return deleteRowByKey(_db, _name.c_str(), row.key);
}

// The two ids match in either order: a reference stored as main 5, remote 9 is also found for main
// 9, remote 5. The UNIQUE rule of the table sees these as different rows, so this lookup is what
// keeps a pair to one row; if both orders are present the result is -1.
int SetRefTable::getRow(int type, int mainID, int remoteID, std::unique_ptr<SetRefRow>& row) {
    row.reset();
    SqlText sql(sqlite3_mprintf(
        "SELECT * FROM '%q' WHERE type = %i AND ((mainID = %i AND remoteID = %i) OR (mainID = %i "
        "AND remoteID = %i))",
        _name.c_str(), type, mainID, remoteID, remoteID, mainID));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return st.prepareResult();
    int rc = st.step();
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    std::unique_ptr<SetRefRow> r(new SetRefRow);
    if (r->set(st.get()) != 0) return -1;
    rc = st.step();
    if (rc == SQLITE_ROW) {
        PSS_TRACE(CHAN, TRACE_WARNING, "SetRefTable", "Expected one row, but found multiple rows.");
        return -1;
    }
    if (rc != SQLITE_DONE) return rc;
    row = std::move(r);
    return SQLITE_OK;
}

int SetRefTable::addRow(SetRefRow& row) {
    std::unique_ptr<SetRefRow> found;
    int rc = getRow(row.type, row.mainID, row.remoteID, found);
    if (rc != SQLITE_OK) return rc;
    if (found) {
        if (!found->isValidRow()) {
            PSS_TRACE(CHAN, TRACE_ERROR, "SetRefTable", "Found invalid row in database. | %s:%d",
                      __FILE__, __LINE__);
            return -1;
        }
        // Reusing the found key turns the store into a replacement: the count stays the same,
        // nothing is evicted, and the ids take the order of the new call. The timestamps are not
        // compared, so the last store wins even with an earlier one.
        row.key = found->key;
        return updateRow(row);
    }
    rc = makeSpaceForNewRow();
    if (rc != SQLITE_OK) return rc;
    return insertRow(row);
}

// ---- SetRefDB --------------------------------------------------------------------

int SetRefDB::createDB(sqlite3* db, bool custom, int v1, int v2, int v3) {
    return createWith<SetRefTable>(db, custom, v1, v2, v3, TABLE, "SetRefDB");
}

int SetRefDB::createDB(const char* path, bool custom, int v1, int v2, int v3) {
    int rc = createFile<SetRefTable>(path, custom, v1, v2, v3, TABLE, "SetRefDB", "setref-db-built");
    // A new database ends the time of the damaged one.
    if (rc == SQLITE_OK) deleteBadFile(path);
    return rc;
}

namespace {

// Bounds what may enter the table: a known media type and an object of 1 to MAX_OBJ_SIZE bytes.
// The upper limit matches SetRefRow::set, which would fail on reading anything larger.
bool acceptableSetRef(int type, const unsigned char* object, unsigned size) {
    if (!isValidCopperMediaType(type)) {
        PSS_TRACE(CHAN, TRACE_ERROR, "SetRefDB", "Invalid media type %d", type);
        return false;
    }
    if (!object || size == 0 || size > SetRefRow::MAX_OBJ_SIZE) {
        PSS_TRACE(CHAN, TRACE_ERROR, "SetRefDB", "Refused object of %u bytes (max %u) | %s:%d",
                  size, SetRefRow::MAX_OBJ_SIZE, __FILE__, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

int SetRefDB::addSetRef(sqlite3* db, long long timestamp, int type, int mainID, int remoteID,
                        const unsigned char* object, unsigned size, unsigned origSize) {
    if (!acceptableSetRef(type, object, size)) return DAL_INVALID_ARGUMENT;
    SetRefRow row;
    row.timestamp = timestamp;
    row.type = type;
    row.mainID = mainID;
    row.remoteID = remoteID;
    row.object.assign(object, object + size);
    row.objectCRC = crcOf(object, size);
    row.origSize = origSize;
    SetRefTable table(db, TABLE);
    // Plain sqliteToDAL is enough because addRow does not return REFUSED; bad arguments were
    // turned away before the transaction began.
    return sqliteToDAL(inTransaction(db, [&] { return table.addRow(row); }), __FILE__, __LINE__);
}

int SetRefDB::addSetRef(const char* path, long long timestamp, int type, int mainID, int remoteID,
                        const unsigned char* object, unsigned size, unsigned origSize) {
    // Checked here as well as in the handle overload, so that a refused object does not even open
    // the database.
    if (!acceptableSetRef(type, object, size)) return DAL_INVALID_ARGUMENT;
    return withDB(path, [&](sqlite3* db) {
        return addSetRef(db, timestamp, type, mainID, remoteID, object, size, origSize);
    });
}

int SetRefDB::getSetRef(sqlite3* db, int type, int mainID, int remoteID,
                        std::vector<unsigned char>& object, unsigned& origSize) {
    if (!db) return DAL_ERROR;
    std::unique_ptr<SetRefRow> row;
    int rc = SetRefTable(db, TABLE).getRow(type, mainID, remoteID, row);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    // A missing reference has its own code, apart from a failed query. object and origSize are
    // written only on success and otherwise keep what the caller had in them.
    if (!row) return DAL_NOT_FOUND;
    object = row->object;
    origSize = row->origSize;
    return DAL_SUCCESS;
}

int SetRefDB::getSetRef(const char* path, int type, int mainID, int remoteID,
                        std::vector<unsigned char>& object, unsigned& origSize) {
    // Only this overload checks the media type, before it opens the file; the handle overload just
    // looks for a row with the type it is given.
    if (!isValidCopperMediaType(type)) return DAL_INVALID_ARGUMENT;
    return withDB(path, [&](sqlite3* db) {
        return getSetRef(db, type, mainID, remoteID, object, origSize);
    });
}

}  // namespace PSS
