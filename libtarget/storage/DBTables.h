#pragma once
// What the tables of the limit and cable databases share: trace lines, SQL
// text that frees itself, bounded blob reads, opening and creating database
// files, and a transaction around one change.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sqlite/Sql.h"

namespace PSS {
namespace dbt {

// Trace channel of every database class.
const unsigned CHAN = 11;

// Text from sqlite3_mprintf, freed when the object ends.
class SqlText {
public:
    explicit SqlText(char* text) : _text(text) {}
    ~SqlText() { sqlite3_free(_text); }
    SqlText(const SqlText&) = delete;
    SqlText& operator=(const SqlText&) = delete;
    const char* get() const { return _text; }
    // Hands the text over to a helper that frees it.
    char* release() {
        char* t = _text;
        _text = nullptr;
        return t;
    }

private:
    char* _text;
};

// "Sqlite Ret Code = %d, MSG = %s | file:line" at error level.
void traceSql(const char* cls, const char* func, sqlite3* db, int rc, const char* file, int line);
#define DBT_TRACE_SQL(cls, db, rc) ::PSS::dbt::traceSql((cls), __func__, (db), (rc), __FILE__, __LINE__)

// Seconds since 1970.
int64_t now();

// The blob of column c into out when it holds at most maxSize bytes: 0.
// A larger one is not copied: -1.
int readBlob(const Sql::Stmt& st, int c, unsigned maxSize, std::vector<unsigned char>& out);

// Creates the database file at path with build(db) inside one transaction.
// The file is made under a temporary name in the same folder and moved to
// path only once complete, so a failed or interrupted creation leaves no file
// behind, and an existing file is never touched (SQLITE_CANTOPEN). Journals
// an earlier database of that name left beside path are removed first.
// SQLite code (SQLITE_FULL also when no file can be made for lack of room),
// or build's own (-1).
int createDatabaseFile(const char* path, const char* cls, const std::function<int(sqlite3*)>& build);

// A database opened with openVersionedDB, closed when the object ends.
class VersionedDB {
public:
    VersionedDB(const char* path, int schemaVersion);
    ~VersionedDB();
    VersionedDB(const VersionedDB&) = delete;
    VersionedDB& operator=(const VersionedDB&) = delete;
    // The DAL code of the open (13 missing, 7 damaged, 8 or 9 another schema).
    int result() const { return _rc; }
    sqlite3* get() const { return _db; }

private:
    sqlite3* _db = nullptr;
    int _rc;
};

// Runs body (a DAL result) between "begin" and "commit"; a failing body is
// rolled back and its code passed on unchanged; a failing begin or commit is
// rolled back and mapped.
int inTransaction(sqlite3* db, const char* cls, const std::function<int()>& body);

// A name that a row may carry: not empty, at most 255 bytes, no NUL.
bool isValidName(const std::string& name);

}  // namespace dbt
}  // namespace PSS
