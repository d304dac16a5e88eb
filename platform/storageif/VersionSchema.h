#pragma once
// The version table that every database of the service holds: one row naming
// whether the database is a custom one, its schema version and three
// content versions. Written when a database is created, inside the creator's
// transaction; read when it is opened.
#include <sqlite3.h>

namespace Sql {
class Db;
}

namespace PSS {

struct VersionRow {
    int custom = 0;
    int schemaVersion = 0;
    int version1 = 0;
    int version2 = 0;
    int version3 = 0;
};

// SQLite result code.
int writeVersionTable(sqlite3* db, const VersionRow& row);
// SQLITE_OK and the row; SQLITE_NOTFOUND when the table holds no row;
// another SQLite code when it cannot be read (no such table, damaged file).
int readVersionTable(sqlite3* db, VersionRow& row);
// The same through the connection's statement cache.
int readVersionTable(Sql::Db& db, VersionRow& row);

}  // namespace PSS
