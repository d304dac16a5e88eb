#include "DBTables.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "StorageIF.h"
#include "model/LimitRecord.h"
#include "project/Bounds.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {
namespace dbt {

void traceSql(const char* cls, const char* func, sqlite3* db, int rc, const char* file, int line) {
    TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Sqlite Ret Code = %d, MSG = %s | %s:%d", cls,
                       func, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), file, line);
}

int64_t now() { return static_cast<int64_t>(::time(nullptr)); }

int readBlob(const Sql::Stmt& st, int c, unsigned maxSize, std::vector<unsigned char>& out) {
    int size = 0;
    const unsigned char* p = st.colBlob(c, size);
    if (size < 0 || static_cast<unsigned>(size) > maxSize) return -1;
    if (p && size > 0)
        out.assign(p, p + size);
    else
        out.clear();
    return 0;
}

namespace {


// Temporary names of path: "." + its name + ".tmp-" + a unique part.
std::string tempPrefix(const std::string& name) { return "." + name + ".tmp-"; }

// Removes what an interrupted creation of path left behind.
void sweepTemporaries(const std::string& folder, const std::string& name) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::string prefix = tempPrefix(name);
    while (struct dirent* e = ::readdir(d)) {
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
            ::unlink(combine(folder, e->d_name).c_str());
    }
    ::closedir(d);
}

// rename that fails rather than replace an existing destination.
int renameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A file system without the flag: nothing else creates these files, so
    // a check before the rename is enough.
    if (fileExists(to)) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

int createDatabaseFile(const char* path, const char* cls,
                       const std::function<int(sqlite3*)>& build) {
    if (!path || !*path) return SQLITE_MISUSE;
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::%s() - %s", cls, "createDatabaseFile", path);
    std::string folder, name;
    split(path, folder, name);
    if (name.empty()) return SQLITE_CANTOPEN;
    if (fileExists(path)) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Database exists: %s", cls,
                           "createDatabaseFile", path);
        return SQLITE_CANTOPEN;
    }
    sweepTemporaries(folder, name);

    std::string tmp = combine(folder, tempPrefix(name) + "XXXXXX");
    int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        TraceBuffer::trace(CHAN, TRACE_ERROR,
                           "%s::%s() - Failed to create database file. errno = %d | %s:%d", cls,
                           "createDatabaseFile", err, __FILE__, __LINE__);
        // A card without room for one more file is full, not without a database.
        return err == ENOSPC || err == EDQUOT ? SQLITE_FULL : SQLITE_CANTOPEN;
    }
    (void)::fchmod(fd, 0644);
    ::close(fd);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Failed to create database file | %s:%d",
                           cls, "createDatabaseFile", __FILE__, __LINE__);
    } else {
        Sql::Transaction t(db);
        rc = t.beginResult();
        if (rc != SQLITE_OK) {
            traceSql(cls, "createDatabaseFile", db, rc, __FILE__, __LINE__);
        } else {
            rc = build(db);
            if (rc != SQLITE_OK) {
                traceSql(cls, "createDatabaseFile", db, rc, __FILE__, __LINE__);
            } else {
                rc = t.commit();
                if (rc != SQLITE_OK) {
                    TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Commit failed. | %s:%d",
                                       cls, "createDatabaseFile", __FILE__, __LINE__);
                    traceSql(cls, "createDatabaseFile", db, rc, __FILE__, __LINE__);
                }
            }
        }
    }
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_IOERR;
    // Without a database of that name nothing has these open; the journal of
    // one that appeared meanwhile is its own and stays.
    // The removal reaches the card before the new file takes the name: after
    // a power loss the journal must not come back beside it.
    if (rc == SQLITE_OK && !fileExists(path) && Sql::removeJournals(path))
        (void)syncParentDirectory(path);
    if (rc == SQLITE_OK && renameNoReplace(tmp, path) != 0) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Cannot move %s into place. errno = %d",
                           cls, "createDatabaseFile", tmp.c_str(), errno);
        rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_OK) {
        Sql::removeDatabase(tmp);
        return rc;
    }
    (void)syncParentDirectory(path);
    return SQLITE_OK;
}

VersionedDB::VersionedDB(const char* path, int schemaVersion)
    : _rc(openVersionedDB(path, _db, schemaVersion, false)) {
    if (_db) sqlite3_busy_timeout(_db, 2000);
}

VersionedDB::~VersionedDB() {
    if (_db) sqlite3_close(_db);
}

int inTransaction(sqlite3* db, const char* cls, const std::function<int()>& body) {
    Sql::Transaction t(db);
    if (!t.ok()) {
        traceSql(cls, "inTransaction", db, t.beginResult(), __FILE__, __LINE__);
        return sqliteToDAL(t.beginResult(), __FILE__, __LINE__);
    }
    int dal = body();
    if (dal != DAL_SUCCESS) return dal;  // the transaction rolls back as it ends
    int rc = t.commit();
    if (rc != SQLITE_OK) {
        traceSql(cls, "inTransaction", db, rc, __FILE__, __LINE__);
        return sqliteToDAL(rc, __FILE__, __LINE__);
    }
    return DAL_SUCCESS;
}

bool isValidName(const std::string& name) {
    return !name.empty() && name.size() <= Tarsel::MAX_LIMIT_NAME_LENGTH &&
           Project::Bounds::isBusText(name);
}

}  // namespace dbt
}  // namespace PSS
