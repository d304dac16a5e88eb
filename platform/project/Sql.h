#pragma once
// Small SQLite helpers of the project store: a handle and a statement that
// close themselves, a transaction that rolls back unless committed, and the
// mapping of SQLite results to DAL codes. Internal to platform/project.
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace Project {
namespace sql {

// Trace channel of the store (the result commands' channel: the store only
// runs inside them).
const unsigned TRACE_CHANNEL = 5;

// DAL code for an SQLite result: constraint 5, corrupt/not a database 7,
// full 14, busy/locked 11, cannot open 13, anything else 2.
int toDal(int sqliteRc);

class Db {
public:
    Db() = default;
    ~Db() { close(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Opens an existing file read-write (never creates one). SQLite code.
    int openExisting(const std::string& path);
    // Creates a new file (any file there is removed first). SQLite code.
    int createNew(const std::string& path, unsigned mode);
    void close();
    sqlite3* get() const { return _db; }
    bool isOpen() const { return _db != nullptr; }
    // Takes over a handle opened elsewhere (closed by this object).
    void adopt(sqlite3* db) {
        close();
        _db = db;
    }
    sqlite3* release() {
        sqlite3* d = _db;
        _db = nullptr;
        return d;
    }

private:
    sqlite3* _db = nullptr;
};

class Stmt {
public:
    Stmt(sqlite3* db, const char* text);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    int prepareResult() const { return _rc; }
    bool ok() const { return _rc == SQLITE_OK; }

    // Binding positions start at 1.
    Stmt& bind(int i, int v);
    Stmt& bind(int i, unsigned v);
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, uint64_t v);
    Stmt& bind(int i, bool v);
    Stmt& bind(int i, const std::string& v);
    Stmt& bindBlob(int i, const void* data, int size);

    // SQLITE_ROW, SQLITE_DONE or an error.
    int step();
    // Steps to the end of a statement that returns no rows: SQLITE_OK or an error.
    int run();
    void reset();

    int colInt(int c) const { return sqlite3_column_int(_st, c); }
    int64_t colInt64(int c) const { return sqlite3_column_int64(_st, c); }
    unsigned colUnsigned(int c) const { return unsigned(sqlite3_column_int64(_st, c)); }
    bool colBool(int c) const { return sqlite3_column_int(_st, c) != 0; }
    std::string colText(int c) const;
    const unsigned char* colBlob(int c, int& size) const;

private:
    sqlite3_stmt* _st = nullptr;
    int _rc;
};

// BEGIN IMMEDIATE ... COMMIT; the destructor rolls back an uncommitted one.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    int beginResult() const { return _rc; }
    int commit();

private:
    sqlite3* _db;
    int _rc;
    bool _open;
};

int exec(sqlite3* db, const char* text);
// Traces an SQLite failure with the database's message.
void traceError(const char* cls, const char* func, sqlite3* db, int rc);

bool fileExists(const std::string& path);

}  // namespace sql
}  // namespace Project
