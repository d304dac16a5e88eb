#pragma once
// The objects table of a limit or cable database, shared by the fiber and
// copper tables. Row supplies the table's texts (CREATE_SQL, COLUMNS in
// table order, INSERT_COLUMNS with PLACEHOLDERS, UPDATE_SET, FILTER: the
// condition its filter value is bound to), CLS, MAX_OBJ_SIZE, bindToStmt,
// set and isValidRow. Results are SQLite codes, or -1 for the table's checks.
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBTables.h"
#include "StorageIF.h"
#include "trace/Trace.h"

namespace PSS {

template <class Row>
class ObjectTable {
public:
    ObjectTable(sqlite3* db, const std::string& table) : _db(db), _table(table) {
        TARSEL_ASSERT_FLUSH(db);
    }

    // The table, and indexes for the next order index of a type and the
    // listing of a group (files made without them read the same, slower).
    int create() {
        dbt::SqlText sql(sqlite3_mprintf(Row::CREATE_SQL, _table.c_str()));
        int rc = check(Sql::exec(_db, sql.get()));
        if (rc != SQLITE_OK) return rc;
        dbt::SqlText index(sqlite3_mprintf(
            "CREATE INDEX '%q_typeOrder' ON '%q' (type, orderIndex); "
            "CREATE INDEX '%q_groupOrder' ON '%q' (groupKey, orderIndex);",
            _table.c_str(), _table.c_str(), _table.c_str(), _table.c_str()));
        return check(Sql::exec(_db, index.get()));
    }

    int insertRow(const Row& row) {
        dbt::SqlText sql(sqlite3_mprintf("INSERT INTO '%q' (%s) VALUES (%s)", _table.c_str(),
                                         Row::INSERT_COLUMNS, Row::PLACEHOLDERS));
        return write(sql.get(), row);
    }

    int updateRow(const Row& row) {
        TARSEL_ASSERT_FLUSH(isValidKey(row.key));
        dbt::SqlText sql(sqlite3_mprintf("UPDATE '%q' set %s WHERE key = %i", _table.c_str(),
                                         Row::UPDATE_SET, row.key));
        return write(sql.get(), row);
    }

    int deleteRow(const Row& row) {
        TARSEL_ASSERT_FLUSH(isValidKey(row.key));
        return deleteRowByKey(_db, _table.c_str(), row.key);
    }

    // Inserts, or replaces the row of the same type and name under its key;
    // a new row with orderIndex -1 goes after every row of its type. An
    // object above MAX_OBJ_SIZE is refused: it could never be read back.
    int addRow(Row& row) {
        if (!isValidKey(row.groupKey)) {
            PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Invalid group key");
            return -1;
        }
        if (row.object.size() > Row::MAX_OBJ_SIZE) {
            PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Object is larger than allowed max: %d",
                      static_cast<int>(Row::MAX_OBJ_SIZE));
            return -1;
        }
        std::unique_ptr<Row> stored;
        int rc = getRow(row.type, row.name, stored);
        if (rc != SQLITE_OK) return rc;
        if (stored) {
            if (!stored->isValidRow()) {
                PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Found invalid row in database.");
                return -1;
            }
            row.key = stored->key;
            return updateRow(row);
        }
        if (row.orderIndex == -1) {
            rc = getNextOrderIndex(row.type, row.orderIndex);
            if (rc != SQLITE_OK) return rc;
        }
        return insertRow(row);
    }

    // One more than the largest orderIndex of the type (1 for the first).
    int getNextOrderIndex(int type, int& next) {
        dbt::SqlText sql(
            sqlite3_mprintf("select max(orderIndex) from '%q' where type = ?", _table.c_str()));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, type);
        int rc = st.step();
        if (rc != SQLITE_ROW) return check(rc);
        next = st.colInt(0) + 1;  // no rows: NULL reads as 0
        PSS_TRACE(dbt::CHAN, TRACE_DETAIL, Row::CLS, "Next Order Index = %d", next);
        return SQLITE_OK;
    }

    // row stays null when nothing matches; -1 for a second row or an object
    // above the maximum.
    int getRow(int type, const std::string& name, std::unique_ptr<Row>& row) {
        dbt::SqlText sql(sqlite3_mprintf("SELECT %s FROM '%q' WHERE type = ? AND name = ?",
                                         Row::COLUMNS, _table.c_str()));
        return readOne(sql.get(), row, [&](Sql::Stmt& st) { st.bind(1, type).bind(2, name); });
    }

    // Also passing the row type's filter with value filter.
    int getRow(int type, int filter, const std::string& name, std::unique_ptr<Row>& row) {
        dbt::SqlText sql(sqlite3_mprintf("SELECT %s FROM '%q' WHERE type = ? AND %s AND name = ?",
                                         Row::COLUMNS, _table.c_str(), Row::FILTER));
        return readOne(sql.get(), row, [&](Sql::Stmt& st) {
            st.bind(1, type).bind(2, filter).bind(3, name);
        });
    }

    // The rows of a group and type passing the filter, by orderIndex.
    int getRows(int groupKey, int type, int filter, std::vector<Row>& rows) {
        rows.clear();
        if (!isValidKey(groupKey)) {
            PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Invalid key");
            return -1;
        }
        dbt::SqlText sql(sqlite3_mprintf(
            "SELECT %s FROM '%q' WHERE groupKey = ? AND type = ? AND %s ORDER BY orderIndex ASC",
            Row::COLUMNS, _table.c_str(), Row::FILTER));
        return readAll(sql.get(), rows, [&](Sql::Stmt& st) {
            st.bind(1, groupKey).bind(2, type).bind(3, filter);
        });
    }

    // Every row of a type, by orderIndex.
    int getRows(int type, std::vector<Row>& rows) {
        rows.clear();
        dbt::SqlText sql(sqlite3_mprintf("SELECT %s FROM '%q' WHERE type = ? ORDER BY orderIndex ASC",
                                         Row::COLUMNS, _table.c_str()));
        return readAll(sql.get(), rows, [&](Sql::Stmt& st) { st.bind(1, type); });
    }

    // Every row of a group and type, whatever its filter value.
    int getCount(int groupKey, int type, int& count) {
        dbt::SqlText sql(sqlite3_mprintf(
            "SELECT COUNT(1) FROM '%q' WHERE groupKey = ? AND type = ?", _table.c_str()));
        return countWith(sql.get(), count,
                         [&](Sql::Stmt& st) { st.bind(1, groupKey).bind(2, type); });
    }

    int getCount(int groupKey, int type, int filter, int& count) {
        dbt::SqlText sql(sqlite3_mprintf(
            "SELECT COUNT(1) FROM '%q' WHERE groupKey = ? AND type = ? AND %s", _table.c_str(),
            Row::FILTER));
        return countWith(sql.get(), count, [&](Sql::Stmt& st) {
            st.bind(1, groupKey).bind(2, type).bind(3, filter);
        });
    }

    // Objects of any type in a group passing the filter.
    int getCountInGroup(int groupKey, int filter, int& count) {
        if (!isValidKey(groupKey)) {
            PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Invalid key");
            return -1;
        }
        dbt::SqlText sql(sqlite3_mprintf("SELECT COUNT(1) FROM '%q' WHERE groupKey = ? AND %s",
                                         _table.c_str(), Row::FILTER));
        return countWith(sql.get(), count,
                         [&](Sql::Stmt& st) { st.bind(1, groupKey).bind(2, filter); });
    }

    // For a walk over many groups: whether a group holds an object of any
    // type passing the filter (count 1) or none (0), through one statement
    // prepared for all of them. Valid while the connection is open.
    std::function<int(int, int&)> groupProbe(int filter) {
        dbt::SqlText sql(sqlite3_mprintf("SELECT 1 FROM '%q' WHERE groupKey = ? AND %s LIMIT 1",
                                         _table.c_str(), Row::FILTER));
        std::shared_ptr<Sql::Stmt> st = std::make_shared<Sql::Stmt>(_db, sql.get());
        sqlite3* db = _db;
        return [st, db, filter](int groupKey, int& count) {
            count = 0;
            if (!isValidKey(groupKey)) {
                PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Invalid key");
                return -1;
            }
            int rc = st->prepareResult();
            if (rc == SQLITE_OK) {
                st->bind(1, groupKey).bind(2, filter);
                rc = st->step();
                st->reset();
                if (rc == SQLITE_ROW) count = 1;
                if (rc == SQLITE_ROW || rc == SQLITE_DONE) return int(SQLITE_OK);
            }
            dbt::traceSql(Row::CLS, "groupProbe", db, rc, __FILE__, __LINE__);
            return rc;
        };
    }

    // The names of a group's objects of a type passing the filter, by orderIndex.
    template <class List>
    int getNames(int groupKey, int type, int filter, List& names) {
        if (!isValidKey(groupKey)) {
            PSS_TRACE(dbt::CHAN, TRACE_ERROR, Row::CLS, "Invalid key");
            return -1;
        }
        dbt::SqlText sql(sqlite3_mprintf(
            "SELECT name FROM '%q' WHERE groupKey = ? AND type = ? AND %s ORDER BY orderIndex ASC",
            _table.c_str(), Row::FILTER));
        Sql::Stmt st(_db, sql.get());
        if (!st.ok()) return check(st.prepareResult());
        st.bind(1, groupKey).bind(2, type).bind(3, filter);
        return check(st.each([&] {
            if (!st.colIsNull(0)) names.push_back(st.colText(0));
            return true;
        }));
    }

protected:
    int check(int rc) {
        if (rc != SQLITE_OK) dbt::traceSql(Row::CLS, "ObjectTable", _db, rc, __FILE__, __LINE__);
        return rc;
    }

    int write(const char* sql, const Row& row) {
        Sql::Stmt st(_db, sql);
        if (!st.ok()) return check(st.prepareResult());
        row.bindToStmt(st);
        return check(st.run());
    }

    template <class Bind>
    int readOne(const char* sql, std::unique_ptr<Row>& row, Bind bind) {
        row.reset();
        Sql::Stmt st(_db, sql);
        if (!st.ok()) return check(st.prepareResult());
        bind(st);
        int rc = st.step();
        if (rc == SQLITE_DONE) return SQLITE_OK;
        if (rc != SQLITE_ROW) return check(rc);
        std::unique_ptr<Row> r(new Row());
        // A row its reader refuses (an object over its bound) is damage.
        if (r->set(st) != 0) return SQLITE_CORRUPT;
        rc = st.step();
        if (rc == SQLITE_ROW) {
            PSS_TRACE(dbt::CHAN, TRACE_WARNING, Row::CLS,
                      "Expected one row, but found multiple rows.");
            return -1;
        }
        if (rc != SQLITE_DONE) return check(rc);
        row = std::move(r);
        return SQLITE_OK;
    }

    template <class Bind>
    int readAll(const char* sql, std::vector<Row>& rows, Bind bind) {
        Sql::Stmt st(_db, sql);
        if (!st.ok()) return check(st.prepareResult());
        bind(st);
        int refused = 0;
        int rc = st.each([&] {
            rows.emplace_back();
            refused = rows.back().set(st);
            return refused == 0;
        });
        if (rc == SQLITE_OK && refused) rc = SQLITE_CORRUPT;  // as in readOne
        else if (rc != SQLITE_OK) check(rc);
        if (rc != SQLITE_OK) rows.clear();
        return rc;
    }

    template <class Bind>
    int countWith(const char* sql, int& count, Bind bind) {
        Sql::Stmt st(_db, sql);
        if (!st.ok()) return check(st.prepareResult());
        bind(st);
        int rc = st.step();
        if (rc != SQLITE_ROW) return check(rc == SQLITE_DONE ? SQLITE_DONE : rc);
        count = st.colInt(0);
        return SQLITE_OK;
    }

    sqlite3* _db;
    std::string _table;
};

}  // namespace PSS
