/*
 * Creates and reads the version table of a database. Writing makes the table and then inserts its
 * row; both read overloads prepare the same query and share one helper that fetches the row and
 * maps the result codes.
 */
#include "storageif/VersionSchema.h"

#include "sqlite/Sql.h"

namespace PSS {

// There is no IF NOT EXISTS, so a second call on the same database fails at the CREATE and adds no
// second row. The two statements open no transaction of their own; without the caller's, a failed
// INSERT would leave an empty table behind.
int writeVersionTable(sqlite3* db, const VersionRow& row) {
    int rc = Sql::exec(db,
                       "CREATE TABLE VersionTable (key INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "custom INTEGER NOT NULL, schema_version INTEGER NOT NULL, "
                       "version1 INTEGER NOT NULL, version2 INTEGER NOT NULL, "
                       "version3 INTEGER NOT NULL);");
    if (rc != SQLITE_OK) return rc;
    Sql::Stmt st(db,
                 "INSERT INTO VersionTable (custom, schema_version, version1, version2, "
                 "version3) VALUES (?, ?, ?, ?, ?);");
    if (!st.ok()) return st.prepareResult();
    // Parameters are numbered from 1, while the result columns in readRow start at 0.
    st.bind(1, row.custom).bind(2, row.schemaVersion).bind(3, row.version1);
    st.bind(4, row.version2).bind(5, row.version3);
    return st.run();
}

namespace {

// The lowest key wins should the table ever hold several rows. The column order here fixes the
// indexes used in readRow.
const char* const READ_VERSION =
    "SELECT custom, schema_version, version1, version2, version3 "
    "FROM VersionTable ORDER BY key LIMIT 1;";


// Sets row only when a row was fetched; on any other result the caller's values stay.
int readRow(Sql::Stmt& s, VersionRow& row) {
    if (!s.ok()) return s.prepareResult();
    int rc = s.step();
    if (rc == SQLITE_ROW) {
        row.custom = s.colInt(0);
        row.schemaVersion = s.colInt(1);
        row.version1 = s.colInt(2);
        row.version2 = s.colInt(3);
        row.version3 = s.colInt(4);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        // SQLITE_DONE on the first step means an empty table, which must not look like success.
        rc = SQLITE_NOTFOUND;
    }
    return rc;
}

}  // namespace

int readVersionTable(sqlite3* db, VersionRow& row) {
    Sql::Stmt s(db, READ_VERSION);
    return readRow(s, row);
}

int readVersionTable(Sql::Db& db, VersionRow& row) {
    Sql::Stmt s(db, READ_VERSION);
    return readRow(s, row);
}

}  // namespace PSS
