#include "storageif/VersionSchema.h"

namespace PSS {

int writeVersionTable(sqlite3* db, const VersionRow& row) {
    int rc = sqlite3_exec(db,
                          "CREATE TABLE VersionTable (key INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "custom INTEGER NOT NULL, schema_version INTEGER NOT NULL, "
                          "version1 INTEGER NOT NULL, version2 INTEGER NOT NULL, "
                          "version3 INTEGER NOT NULL);",
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db,
                            "INSERT INTO VersionTable (custom, schema_version, version1, version2, "
                            "version3) VALUES (?, ?, ?, ?, ?);",
                            -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_int(st, 1, row.custom);
    sqlite3_bind_int(st, 2, row.schemaVersion);
    sqlite3_bind_int(st, 3, row.version1);
    sqlite3_bind_int(st, 4, row.version2);
    sqlite3_bind_int(st, 5, row.version3);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int readVersionTable(sqlite3* db, VersionRow& row) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT custom, schema_version, version1, version2, version3 "
                                "FROM VersionTable ORDER BY key LIMIT 1;",
                                -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        row.custom = sqlite3_column_int(st, 0);
        row.schemaVersion = sqlite3_column_int(st, 1);
        row.version1 = sqlite3_column_int(st, 2);
        row.version2 = sqlite3_column_int(st, 3);
        row.version3 = sqlite3_column_int(st, 4);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_NOTFOUND;
    }
    sqlite3_finalize(st);
    return rc;
}

}  // namespace PSS
