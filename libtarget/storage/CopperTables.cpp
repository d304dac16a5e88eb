/*
 * Reads, writes and bounds the rows of copper databases through SQLite: stored objects, recently
 * used entries, measurement data and groups. Row types translate between fields and statement
 * columns, and table types build the SQL and run it on a connection they are handed. Adding a
 * history entry or measurement row first looks for a stored one and refreshes it in place, else
 * inserts. Column order in the SQL text has to match the numbers in the bind and set methods.
 * Results are SQLite codes, with -1 for data that breaks a rule here.
 */
#include "CopperTables.h"

#include "CrashPoint.h"
#include "DBTables.h"
#include "StorageIF.h"
#include "StorageTweaks.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

using dbt::CHAN;
using dbt::SqlText;


namespace {
const char* const MEAS_CLS = "MeasDataTable";
const char* const MEAS_ROW_CLS = "MeasDataRow";
const char* const HIST_CLS = "HistoryTable";

// Fills three consecutive placeholders from at: CRC, blob, original size. Both row types call it
// with 4, so their SQL must name those columns in this order.
void bindStored(Sql::Stmt& st, int at, uint32_t crc, const std::vector<unsigned char>& object,
                unsigned origSize) {
    // The CRC goes in as a signed int and set() casts it back, so the bits survive: 0xFFFFFFFF is
    // stored as -1 and read as 4294967295.
    st.bind(at, static_cast<int>(crc));
    st.bindBlob(at + 1, object.data(), static_cast<int>(object.size()));
    st.bind(at + 2, origSize);
}
}  // namespace

// ---- objects ----------------------------------------------------------------------

void CopperObjectRow::bindToStmt(Sql::Stmt& st) const {
    // Placeholders count from 1 and leave out the key, while set() reads columns from 0 with the
    // key first; so placeholder n and column n are the same field.
    st.bind(1, type).bind(2, name).bind(3, maxFreq);
    bindStored(st, 4, objectCRC, object, origSize);
    st.bind(7, groupKey).bind(8, orderIndex);
}

// Returns -1 for a blob above MAX_OBJ_SIZE; the object is then empty but the other fields are
// already filled, so callers must check the result.
int CopperObjectRow::set(const Sql::Stmt& st) {
    key = st.colInt(0);
    type = st.colInt(1);
    name = st.colText(2);
    maxFreq = st.colInt(3);
    objectCRC = static_cast<uint32_t>(st.colInt(4));
    origSize = st.colUnsigned(6);
    groupKey = st.colInt(7);
    orderIndex = st.colInt(8);
    if (dbt::readBlob(st, 5, MAX_OBJ_SIZE, object) != 0) {
        int size = 0;
        st.colBlob(5, size);
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Object is larger than allowed max: %d | %s:%d", size,
                  __FILE__, __LINE__);
        object.clear();
        return -1;
    }
    return 0;
}

// The first broken rule, in the order tested, is the one traced.
bool CopperObjectRow::isValidRow() const {
    const char* why = nullptr;
    if (!isValidKey(key))
        why = "Invalid key";
    else if (!isValidKey(groupKey))
        why = "Invalid group key";
    else if (name.empty())
        why = "Name is empty";
    else if (object.empty())
        why = "object size is 0";
    else if (object.size() > MAX_OBJ_SIZE)
        why = "object size exceeds max";
    if (why) PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "%s: key %d", why, key);
    return why == nullptr;
}

// ---- history ----------------------------------------------------------------------

namespace {
// Both filters hold exactly one placeholder, so the same maxFreq can be bound to either; a bound
// integer is not NULL, which makes the second true for every row.
const char* const UP_TO_CLASS = "maxFreq <= ?";
// Every entry of a type: the value is not looked at.
const char* const ANY_CLASS = "(? IS NOT NULL)";
}  // namespace

int CopperHistoryTable::getCount(int type, int maxFreq, int& n) {
    return count(type, UP_TO_CLASS, maxFreq, -1, n);
}

// Looks up by type and name, not by maxFreq. A known entry keeps its stored maxFreq, which is also
// copied back into row, and is touched without evicting anything. Only a new name needs room made
// first.
int CopperHistoryTable::insertRow(CopperHistoryRow& row, int64_t timeStamp) {
    if (timeStamp < 0) timeStamp = dbt::now();
    CopperHistoryRow stored;
    int rc = getRow(row.type, row.name, stored);
    if (rc != SQLITE_OK) return rc;
    if (isValidKey(stored.key)) {
        row.key = stored.key;
        row.maxFreq = stored.maxFreq;
        return touchRow(row);
    }
    rc = removeOldestRow(row.type, row.maxFreq);
    if (rc != SQLITE_OK) return rc;
    return insertNew(row, timeStamp);
}

// Makes room for one more row, first among entries up to maxFreq, then in the whole type. Entries
// of a higher maxFreq are spared by the first bound but can fall to the second.
int CopperHistoryTable::removeOldestRow(int type, int maxFreq) {
    struct Bound {
        const char* filter;
        int limit;
    };
    const Bound bounds[] = {{UP_TO_CLASS, MAX_ROWS}, {ANY_CLASS, MAX_TOTAL_ROWS}};
    for (const Bound& b : bounds) {
        // One removal may not be enough. With a limit of 10 and ten entries at 500, adding one at
        // 250 counts none up to 250 and evicts nothing, leaving eleven; the next new entry at 500
        // removes two, down to 9, before it is inserted.
        for (;;) {
            int n = 0;
            int rc = count(type, b.filter, maxFreq, -1, n);
            if (rc != SQLITE_OK) return rc;
            if (n < b.limit) break;
            CopperHistoryRow r;
            rc = oldest(type, b.filter, maxFreq, -1, r);
            // The count has just reported rows, so finding none is a contradiction; it becomes -1
            // rather than passing SQLITE_DONE on.
            if (rc != SQLITE_OK) return rc == SQLITE_DONE ? -1 : rc;
            PSS_TRACE(CHAN, TRACE_DETAIL, HIST_CLS, "Removing %s of class %d", r.name.c_str(),
                      r.maxFreq);
            rc = deleteRowByKey(_db, _table.c_str(), r.key);
            if (rc != SQLITE_OK) return rc;
            PSS_CRASH_POINT("history-row-evicted");
        }
    }
    return SQLITE_OK;
}

int CopperHistoryTable::getRows(int type, int maxFreq, std::vector<CopperHistoryRow>& rows) {
    return newest(type, UP_TO_CLASS, maxFreq, rows);
}

// ---- measurement data ---------------------------------------------------------------

void MeasDataRow::bindToStmt(Sql::Stmt& st) const {
    st.bind(1, type).bind(2, id).bind(3, version);
    bindStored(st, 4, objectCRC, object, origSize);
}

int MeasDataRow::set(const Sql::Stmt& st) {
    key = st.colInt(0);
    type = st.colInt(1);
    id = st.colInt(2);
    version = st.colInt(3);
    objectCRC = static_cast<uint32_t>(st.colInt(4));
    origSize = st.colUnsigned(6);
    if (dbt::readBlob(st, 5, MAX_OBJ_SIZE, object) != 0) {
        int size = 0;
        st.colBlob(5, size);
        PSS_TRACE(CHAN, TRACE_ERROR, MEAS_ROW_CLS, "Object exceeds max size. Max:%d Object:%d",
                  static_cast<int>(MAX_OBJ_SIZE), size);
        object.clear();
        return -1;
    }
    return 0;
}

bool MeasDataRow::isValidRow() const {
    return isValidKey(key) && !object.empty() && object.size() <= MAX_OBJ_SIZE;
}

MeasDataTable::MeasDataTable(sqlite3* db, const std::string& table) : _db(db), _table(table) {
    TARSEL_ASSERT_FLUSH(db);
}

// Fails if the table exists. UNIQUE(type, id, version) is what lets getRow expect at most one
// match.
int MeasDataTable::create() {
    SqlText sql(sqlite3_mprintf(
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, type INTEGER, id INTEGER, version INTEGER,  "
        "objectCRC INTEGER, object BLOB, origSize INTEGER, UNIQUE(type, id, version));",
        _table.c_str()));
    int rc = Sql::exec(_db, sql.get());
    if (rc != SQLITE_OK) DBT_TRACE_SQL(MEAS_CLS, _db, rc);
    return rc;
}

// Shared by insert and update, whose SQL must have the same six placeholders in bindToStmt order.
int MeasDataTable::write(const char* sql, const MeasDataRow& row) {
    Sql::Stmt st(_db, sql);
    int rc = st.prepareResult();
    if (rc == SQLITE_OK) {
        row.bindToStmt(st);
        rc = st.run();
    }
    if (rc != SQLITE_OK) DBT_TRACE_SQL(MEAS_CLS, _db, rc);
    return rc;
}

// The key is left out, so SQLite assigns it; row.key does not learn the new value.
int MeasDataTable::insertRow(const MeasDataRow& row) {
    SqlText sql(sqlite3_mprintf("INSERT INTO '%q' (type, id, version, objectCRC, object, origSize) "
                                "VALUES (?, ?, ?, ?, ?, ?)",
                                _table.c_str()));
    return write(sql.get(), row);
}

// The key is written into the SQL text instead of bound, which keeps the placeholders identical to
// those of the insert.
int MeasDataTable::updateRow(const MeasDataRow& row) {
    TARSEL_ASSERT_FLUSH(isValidKey(row.key));
    SqlText sql(sqlite3_mprintf("UPDATE '%q' set type = ?, id = ?, version = ?, objectCRC = ?, "
                                "object = ?, origSize = ? WHERE key = %i",
                                _table.c_str(), row.key));
    return write(sql.get(), row);
}

int MeasDataTable::deleteRow(const MeasDataRow& row) {
    TARSEL_ASSERT_FLUSH(isValidKey(row.key));
    return deleteRowByKey(_db, _table.c_str(), row.key);
}

// Replaces the row of the same type, id and version under its old key, or inserts one. A stored
// row that is empty or too large is not overwritten: the result is -1.
int MeasDataTable::addRow(MeasDataRow& row) {
    if (row.object.size() > MeasDataRow::MAX_OBJ_SIZE) return -1;
    std::unique_ptr<MeasDataRow> stored;
    int rc = getRow(row.type, row.id, row.version, stored);
    if (rc != SQLITE_OK) return rc;
    if (stored) {
        if (!stored->isValidRow()) {
            PSS_TRACE(CHAN, TRACE_ERROR, MEAS_CLS, "Found invalid row in database.");
            return -1;
        }
        row.key = stored->key;
        return updateRow(row);
    }
    return insertRow(row);
}

// No match is SQLITE_OK with a null row, so callers must test the pointer as well as the code.
int MeasDataTable::getRow(int type, int id, int version, std::unique_ptr<MeasDataRow>& row) {
    row.reset();
    SqlText sql(sqlite3_mprintf("SELECT key, type, id, version, objectCRC, object, origSize FROM "
                                "'%q' WHERE type = ? AND id = ? AND version = ?",
                                _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(MEAS_CLS, _db, st.prepareResult());
        return st.prepareResult();
    }
    st.bind(1, type).bind(2, id).bind(3, version);
    int rc = st.step();
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) {
        DBT_TRACE_SQL(MEAS_CLS, _db, rc);
        return rc;
    }
    std::unique_ptr<MeasDataRow> r(new MeasDataRow());
    if (r->set(st) != 0) return -1;
    // Steps once more to prove the match is single and the read ended without error; row is handed
    // over only after that.
    rc = st.step();
    if (rc == SQLITE_ROW) {
        PSS_TRACE(CHAN, TRACE_WARNING, MEAS_CLS, "Expected one row, but found multiple rows.");
        return -1;
    }
    if (rc != SQLITE_DONE) {
        DBT_TRACE_SQL(MEAS_CLS, _db, rc);
        return rc;
    }
    row = std::move(r);
    return SQLITE_OK;
}

// ---- groups -----------------------------------------------------------------------

CopperGroupsTable::CopperGroupsTable(sqlite3* db, const std::string& table)
    : GroupsTable(db, table, "CopperGroupsTable") {}

// isEmpty and getGroups both take their probe from here, so they judge by the same objects for a
// given maxFreq.
GroupsTable::LeafCount CopperGroupsTable::leafCount(int maxFreq) {
    return CopperObjectTable(_db, COPPER_OBJECTS_TABLE).groupProbe(maxFreq);
}

int CopperGroupsTable::isEmpty(int key, int regionMask, int maxFreq, bool& empty) {
    return isEmptyWalk(key, regionMask, leafCount(maxFreq), empty);
}

int CopperGroupsTable::getGroups(const char* path, int type, int maxFreq, int regionMask,
                                 Tarsel::FolderMetadataList& list) {
    StorageTweakMgr tweaks;
    // Without a tweaks object, hidden groups stay hidden.
    const bool showHidden = StorageTweakMgr::_pTweaks && StorageTweakMgr::_pTweaks->showHiddenFoldersOn();
    return listWalk(path, type, regionMask, leafCount(maxFreq),
                    [this, showHidden](const GroupRow& child) {
                        // Must come before the dot test: the first character of an empty name is a
                        // null, not a dot, so the group would pass as visible.
                        if (child.name.empty()) {
                            PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "Found empty group name");
                            return false;
                        }
                        // A leading dot marks a hidden group: ".old" is dropped unless showHidden
                        // is set, "Custom" passes.
                        return showHidden || child.name[0] != '.';
                    },
                    list);
}

}  // namespace PSS
