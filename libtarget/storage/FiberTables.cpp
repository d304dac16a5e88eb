/*
 * Stores and reads the objects of a fiber database, bounds its history of used entries and answers
 * questions about its group tree. A history entry gathers the bits of the modes it was used in,
 * and the bound applies per type and bit, so insertRow makes room through removeOldestRow before
 * it touches a known entry or adds a new one. The group walks themselves live in GroupsTable; this
 * code supplies the count that decides whether a leaf is empty, taken from the objects table of
 * the same database.
 */
#include "FiberTables.h"

#include "CrashPoint.h"
#include "DBTables.h"
#include "StorageIF.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

using dbt::CHAN;
using dbt::SqlText;


namespace {
const char* const ROW_CLS = FiberObjectRow::CLS;
const char* const HIST_CLS = "HistoryTable";
}  // namespace

// ---- rows -----------------------------------------------------------------------

void FiberObjectRow::bindToStmt(Sql::Stmt& st) const {
    // The CRC is stored as a signed int: 0xFFFFFFFF goes in as -1, and the cast in set turns it
    // back into 0xFFFFFFFF.
    st.bind(1, type).bind(2, name).bind(3, mode).bind(4, static_cast<int>(objectCRC));
    st.bindBlob(5, object.data(), static_cast<int>(object.size()));
    st.bind(6, groupKey).bind(7, orderIndex);
}

int FiberObjectRow::set(const Sql::Stmt& st) {
    key = st.colInt(0);
    type = st.colInt(1);
    name = st.colText(2);
    mode = st.colInt(3);
    objectCRC = static_cast<uint32_t>(st.colInt(4));
    groupKey = st.colInt(6);
    orderIndex = st.colInt(7);
    // The object is read last, so a row refused for its size still has its key and name filled in.
    if (dbt::readBlob(st, 5, MAX_OBJ_SIZE, object) != 0) {
        int size = 0;
        st.colBlob(5, size);
        PSS_TRACE(CHAN, TRACE_ERROR, ROW_CLS, "Object size exceeds max allowed. Max:%d Object:%d",
                  static_cast<int>(MAX_OBJ_SIZE), size);
        object.clear();
        return -1;
    }
    return 0;
}

bool FiberObjectRow::isValidRow() const {
    return isValidKey(key) && isValidKey(groupKey) && !name.empty() && !object.empty() &&
           object.size() <= MAX_OBJ_SIZE;
}

// ---- history ----------------------------------------------------------------------

namespace {
const char* const SHARES_BIT = "mode & ?";
}  // namespace

int FiberHistoryTable::getCount(int type, int modeMask, int& n) {
    return count(type, SHARES_BIT, modeMask, -1, n);
}

int FiberHistoryTable::insertRow(FiberHistoryRow& row, int64_t timeStamp) {
    if (timeStamp < 0) timeStamp = dbt::now();
    FiberHistoryRow stored;
    int rc = getRow(row.type, row.name, stored);
    if (rc != SQLITE_OK) return rc;
    // A valid key means the entry is known. If it has mode 1 and is now used in mode 2, the mask
    // is 2 & ~1 = 2; used in mode 1 again, the mask is 0 and nothing is evicted. Its key is passed
    // along so that it is neither counted nor evicted itself.
    if (isValidKey(stored.key)) {
        // The bits this use adds count against the bound like a new entry.
        rc = removeOldestRow(row.type, row.mode & ~stored.mode, stored.key);
        if (rc != SQLITE_OK) return rc;
        row.mode |= stored.mode;
        row.key = stored.key;
        return touchRow(row);
    }
    rc = removeOldestRow(row.type, row.mode);
    if (rc != SQLITE_OK) return rc;
    return insertNew(row, timeStamp);
}

int FiberHistoryTable::writeMode(int key, int mode) {
    dbt::SqlText sql(sqlite3_mprintf("UPDATE '%q' SET mode = ? where key = ?", _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) return check(st.prepareResult());
    st.bind(1, mode).bind(2, key);
    return check(st.run());
}

int FiberHistoryTable::removeOldestRow(int type, int mask, int keepKey) {
    // Bits 1 and 2 are bounded separately, so an entry with mode 3 takes a place under both.
    for (int bit = 1; bit <= 2; bit <<= 1) {
        if (!(mask & bit)) continue;
        for (;;) {
            int n = 0;
            int rc = count(type, SHARES_BIT, bit, keepKey, n);
            if (rc != SQLITE_OK) return rc;
            // Stopping below MAX_ROWS, not at it, leaves the place for the entry about to be
            // written.
            if (n < MAX_ROWS) break;
            FiberHistoryRow r;
            rc = oldest(type, SHARES_BIT, bit, keepKey, r);
            // The count has just found entries, so finding no oldest one is a contradiction and
            // becomes -1 instead of a normal end.
            if (rc != SQLITE_OK) return rc == SQLITE_DONE ? -1 : rc;
            // Each pass takes the bit from one entry, so the count falls and the loop ends. For
            // bit 1, mode 3 becomes 2 and the entry stays, while mode 1 becomes 0 and the entry is
            // deleted.
            int newMode = r.mode & ~bit;
            PSS_TRACE(CHAN, TRACE_DETAIL, HIST_CLS, "mode = %d, mask = %d, r.mode = %d, newMode = %d",
                      r.mode, bit, r.mode, newMode);
            // Its time stamp stays: the entry was not used now.
            rc = newMode == 0 ? deleteRowByKey(_db, _table.c_str(), r.key) : writeMode(r.key, newMode);
            if (rc != SQLITE_OK) return rc;
            PSS_CRASH_POINT("history-row-evicted");
        }
    }
    return SQLITE_OK;
}

int FiberHistoryTable::getRows(int type, int modeMask, std::vector<FiberHistoryRow>& rows) {
    return newest(type, SHARES_BIT, modeMask, rows);
}

// ---- groups -----------------------------------------------------------------------

FiberGroupsTable::FiberGroupsTable(sqlite3* db, const std::string& table)
    : GroupsTable(db, table, "FiberGroupsTable") {}

GroupsTable::LeafCount FiberGroupsTable::leafCount(int modeMask) {
    return FiberObjectTable(_db, FIBER_OBJECTS_TABLE).groupProbe(modeMask);
}

int FiberGroupsTable::isEmpty(int key, int regionMask, int modeMask, bool& empty) {
    return isEmptyWalk(key, regionMask, leafCount(modeMask), empty);
}

// The accept function lets every group through, so only type, region and emptiness decide what is
// listed.
int FiberGroupsTable::getGroups(const char* path, int type, int modeMask, int regionMask,
                                Tarsel::FolderMetadataList& list) {
    return listWalk(path, type, regionMask, leafCount(modeMask),
                    [](const GroupRow&) { return true; }, list);
}

}  // namespace PSS
