#include "storageif/VersionSchema.h"

#include "sqlite/Sql.h"

namespace PSS {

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
    st.bind(1, row.custom).bind(2, row.schemaVersion).bind(3, row.version1);
    st.bind(4, row.version2).bind(5, row.version3);
    return st.run();
}

int readVersionTable(sqlite3* db, VersionRow& row) {
    Sql::Stmt st(db,
                 "SELECT custom, schema_version, version1, version2, version3 "
                 "FROM VersionTable ORDER BY key LIMIT 1;");
    if (!st.ok()) return st.prepareResult();
    int rc = st.step();
    if (rc == SQLITE_DONE) return SQLITE_NOTFOUND;
    if (rc != SQLITE_ROW) return rc;
    row.custom = st.colInt(0);
    row.schemaVersion = st.colInt(1);
    row.version1 = st.colInt(2);
    row.version2 = st.colInt(3);
    row.version3 = st.colInt(4);
    return SQLITE_OK;
}

}  // namespace PSS
