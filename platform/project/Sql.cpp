#include "project/Sql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storageif/StorageCodes.h"
#include "trace/TraceBuffer.h"

namespace Project {
namespace sql {

int toDal(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return PSS::DAL_SUCCESS;
        case SQLITE_CONSTRAINT:
            return PSS::DAL_ALREADY_EXISTS;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
            return PSS::DAL_CORRUPT;
        case SQLITE_FULL:
            return PSS::DAL_NO_SPACE;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return PSS::DAL_IN_USE;
        case SQLITE_CANTOPEN:
            return PSS::DAL_NO_DATABASE;
        case SQLITE_IOERR:
            return PSS::DAL_IO_ERROR;
        default:
            return PSS::DAL_ERROR;
    }
}

int Db::openExisting(const std::string& path) {
    close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return rc;
    }
    sqlite3_busy_timeout(db, 2000);
    _db = db;
    return SQLITE_OK;
}

int Db::createNew(const std::string& path, unsigned mode) {
    close();
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return SQLITE_CANTOPEN;
    // Leftover journals of an earlier file of that name would be replayed
    // into the new one.
    unlink((path + "-journal").c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return SQLITE_CANTOPEN;
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        unlink(path.c_str());
        return rc;
    }
    sqlite3_busy_timeout(db, 2000);
    _db = db;
    return SQLITE_OK;
}

void Db::close() {
    if (_db) {
        sqlite3_close(_db);
        _db = nullptr;
    }
}

Stmt::Stmt(sqlite3* db, const char* text) {
    _rc = db ? sqlite3_prepare_v2(db, text, -1, &_st, nullptr) : SQLITE_MISUSE;
}

Stmt::~Stmt() {
    if (_st) sqlite3_finalize(_st);
}

Stmt& Stmt::bind(int i, int v) {
    if (_st) sqlite3_bind_int(_st, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, unsigned v) {
    if (_st) sqlite3_bind_int64(_st, i, sqlite3_int64(v));
    return *this;
}
Stmt& Stmt::bind(int i, int64_t v) {
    if (_st) sqlite3_bind_int64(_st, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, uint64_t v) {
    if (_st) sqlite3_bind_int64(_st, i, sqlite3_int64(v));
    return *this;
}
Stmt& Stmt::bind(int i, bool v) {
    if (_st) sqlite3_bind_int(_st, i, v ? 1 : 0);
    return *this;
}
Stmt& Stmt::bind(int i, const std::string& v) {
    if (_st) sqlite3_bind_text(_st, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindBlob(int i, const void* data, int size) {
    if (_st) sqlite3_bind_blob(_st, i, data, size, SQLITE_TRANSIENT);
    return *this;
}

int Stmt::step() {
    if (!_st) return _rc == SQLITE_OK ? SQLITE_MISUSE : _rc;
    return sqlite3_step(_st);
}

int Stmt::run() {
    int rc;
    do {
        rc = step();
    } while (rc == SQLITE_ROW);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void Stmt::reset() {
    if (_st) {
        sqlite3_reset(_st);
        sqlite3_clear_bindings(_st);
    }
}

std::string Stmt::colText(int c) const {
    const unsigned char* t = sqlite3_column_text(_st, c);
    int n = sqlite3_column_bytes(_st, c);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(n)) : std::string();
}

const unsigned char* Stmt::colBlob(int c, int& size) const {
    const void* p = sqlite3_column_blob(_st, c);
    size = sqlite3_column_bytes(_st, c);
    return static_cast<const unsigned char*>(p);
}

Transaction::Transaction(sqlite3* db) : _db(db), _open(false) {
    _rc = exec(db, "BEGIN IMMEDIATE;");
    _open = _rc == SQLITE_OK;
}

Transaction::~Transaction() {
    if (_open) exec(_db, "ROLLBACK;");
}

int Transaction::commit() {
    if (!_open) return _rc == SQLITE_OK ? SQLITE_MISUSE : _rc;
    int rc = exec(_db, "COMMIT;");
    if (rc == SQLITE_OK) _open = false;
    return rc;
}

int exec(sqlite3* db, const char* text) {
    if (!db) return SQLITE_MISUSE;
    return sqlite3_exec(db, text, nullptr, nullptr, nullptr);
}

void traceError(const char* cls, const char* func, sqlite3* db, int rc) {
    TraceBuffer::trace(TRACE_CHANNEL, TRACE_ERROR, "%s::%s() - SQLite error %d: %s", cls, func, rc,
                       db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace sql
}  // namespace Project
