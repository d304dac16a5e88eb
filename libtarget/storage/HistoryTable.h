#pragma once
// The recently used entries of a custom limit or cable database, shared by
// the fiber and copper history tables. Row supplies CREATE_SQL, the name of
// its value column (VALUE: "mode" or "maxFreq") and the fields key, type,
// name and value(). Results are SQLite codes, or -1 for the table's checks.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DBTables.h"
#include "StorageIF.h"
#include "trace/Trace.h"

namespace PSS {

template <class Row>
class HistoryTable {
public:
    // Entries a listing gives at most.
    static constexpr int MAX_ROWS = 8;

    HistoryTable(sqlite3* db, const std::string& table) : _db(db), _table(table) {
        TARSEL_ASSERT_FLUSH(db);
    }
    virtual ~HistoryTable() = default;

    int create() {
        dbt::SqlText sql(sqlite3_mprintf(Row::CREATE_SQL, _table.c_str()));
        return check(Sql::exec(_db, sql.get()));
    }

    // Leaves row as it was (key -1) when there is no entry.
    int getRow(int type, const std::string& name, Row& row) {
        dbt::SqlText sql(sqlite3_mprintf("SELECT key, type, name, %s FROM '%q' WHERE type = ? AND "
                                         "name = ?",
                                         Row::VALUE, _table.c_str()));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, type).bind(2, name);
        int rc = st.step();
        if (rc == SQLITE_DONE) return SQLITE_OK;
        if (rc != SQLITE_ROW) return check(rc);
        fill(st, row);
        return SQLITE_OK;
    }

    // Writes the row's value and the time of now.
    int updateRow(const Row& row) {
        TARSEL_ASSERT_FLUSH(isValidKey(row.key));
        dbt::SqlText sql(sqlite3_mprintf("UPDATE '%q' SET %s = ?, timeStamp = ? where key = ?",
                                         _table.c_str(), Row::VALUE));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, row.value()).bind(2, dbt::now()).bind(3, row.key);
        return check(st.run());
    }

    // A use of a known entry: stored again under a new (larger) key, so that
    // of the entries of one second the one used last sorts first.
    int touchRow(const Row& row) {
        int rc = deleteRow(row);
        return rc != SQLITE_OK ? rc : insertNew(row, dbt::now());
    }

    int removeRow(int type, const std::string& name, bool& found) {
        found = false;
        Row row;
        int rc = getRow(type, name, row);
        if (rc != SQLITE_OK || !isValidKey(row.key)) return rc;
        found = true;
        return deleteRow(row);
    }

    int deleteRow(const Row& row) {
        TARSEL_ASSERT_FLUSH(isValidKey(row.key));
        return deleteRowByKey(_db, _table.c_str(), row.key);
    }

protected:
    int check(int rc) {
        if (rc != SQLITE_OK) dbt::traceSql("HistoryTable", "HistoryTable", _db, rc, __FILE__, __LINE__);
        return rc;
    }

    static void fill(const Sql::Stmt& st, Row& row) {
        row.key = st.colInt(0);
        row.type = st.colInt(1);
        row.name = st.colText(2);
        row.value() = st.colInt(3);
    }

    int insertNew(const Row& row, int64_t timeStamp) {
        dbt::SqlText sql(sqlite3_mprintf(
            "INSERT INTO '%q' (type, name, %s, timeStamp)     VALUES (%i, '%q', %i, %lld)",
            _table.c_str(), Row::VALUE, row.type, row.name.c_str(), row.value(),
            static_cast<long long>(timeStamp)));
        PSS_TRACE(dbt::CHAN, TRACE_DETAIL, "HistoryTable", "%s", sql.get());
        return check(Sql::exec(_db, sql.get()));
    }

    // Entries of type passing `filter` (a condition on one bound value), but
    // not the entry keepKey.
    int count(int type, const char* filter, int value, int keepKey, int& n) {
        dbt::SqlText sql(sqlite3_mprintf(
            "SELECT COUNT(1) FROM '%q' WHERE type = ? AND %s AND key != ?", _table.c_str(), filter));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, type).bind(2, value).bind(3, keepKey);
        int rc = st.step();
        if (rc != SQLITE_ROW) return check(rc);
        n = st.colInt(0);
        return SQLITE_OK;
    }

    // The oldest of those entries; SQLITE_DONE when there is none.
    int oldest(int type, const char* filter, int value, int keepKey, Row& row) {
        dbt::SqlText sql(sqlite3_mprintf("SELECT key, type, name, %s FROM '%q' WHERE type = ? AND "
                                         "%s AND key != ? ORDER BY timeStamp ASC, key ASC LIMIT 1",
                                         Row::VALUE, _table.c_str(), filter));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, type).bind(2, value).bind(3, keepKey);
        int rc = st.step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? rc : check(rc);
        fill(st, row);
        return SQLITE_OK;
    }

    // The newest entries passing the filter, at most MAX_ROWS.
    int newest(int type, const char* filter, int value, std::vector<Row>& rows) {
        rows.clear();
        dbt::SqlText sql(sqlite3_mprintf("SELECT key, type, name, %s FROM '%q' WHERE type = ? AND "
                                         "%s ORDER BY timeStamp DESC, key DESC LIMIT %d",
                                         Row::VALUE, _table.c_str(), filter, MAX_ROWS));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, type).bind(2, value);
        int rc = st.each([&] {
            rows.emplace_back();
            fill(st, rows.back());
            return true;
        });
        if (rc != SQLITE_OK) rows.clear();
        return check(rc);
    }

    sqlite3* _db;
    std::string _table;
};

}  // namespace PSS
