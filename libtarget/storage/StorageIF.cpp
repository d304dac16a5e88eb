/*
 * Low-level helpers for databases, files and argument checks. The database part opens a file only
 * if its schema version fits, runs small SQL statements and turns SQLite and stream codes into DAL
 * codes. The file part copies, renames and syncs so that changes reach the disk, and takes paths
 * apart or joins them. Mind the return values: openVersionedDB, sqliteToDAL, verifyBlob and
 * mapStreamStatus give DAL codes, the SQL helpers SQLite codes or -1, the file operations 0 or -1
 * with errno set.
 */
#include "StorageIF.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "CrashPoint.h"
#include "fileio/AtomicFile.h"
#include "marshal/Marshal.h"
#include "sqlite/Sql.h"
#include "storageif/StorageCodes.h"
#include "storageif/VersionSchema.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = 19;
const char* const CLS = "StorageIF";

// Keeps errno across the clean-up after a failure, so callers can tell why.
struct ErrnoKeeper {
    // Has to be declared after the call whose errno matters and before the first clean-up call;
    // the destructor restores it at the end of the scope.
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

}  // namespace

// ---- databases --------------------------------------------------------------

int openVersionedDB(const char* path, sqlite3*& db, int version, bool readOnly) {
    // Cleared first, so db is null after every failure. On success the caller owns the handle and
    // must close it.
    db = nullptr;
    if (!path || !*path) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "No database path");
        return DAL_ERROR;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "No database at %s. errno = %d", path, errno);
        return DAL_NO_DATABASE;
    }
    // A folder or device at this path exists but cannot be a database, hence a different code from
    // a missing file.
    if (!S_ISREG(st.st_mode)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Not a database file: %s", path);
        return DAL_CORRUPT;
    }

    // No SQLITE_OPEN_CREATE: a file removed since the stat is reported, not
    // recreated empty.
    sqlite3* h = nullptr;
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = Sql::openHandle(path, flags, h);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  sqlite3_errstr(rc), __FILE__, __LINE__);
        return sqliteToDAL(rc, __FILE__, __LINE__);
    }

    VersionRow row;
    rc = readVersionTable(h, row);
    int dal = DAL_SUCCESS;
    if (rc == SQLITE_ERROR || rc == SQLITE_NOTFOUND) {
        // No version table, one of another layout, or no row in it: not a
        // database of ours.
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "No version in %s. ret = %d, MSG = %s", path, rc,
                  sqlite3_errmsg(h));
        dal = DAL_CORRUPT;
    } else if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  sqlite3_errmsg(h), __FILE__, __LINE__);
        dal = sqliteToDAL(rc, __FILE__, __LINE__);
    } else if (row.schemaVersion != version) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Schema version of %s is %d, expected %d", path,
                  row.schemaVersion, version);
        // With version 3 expected, a file at 4 gives DAL_NEWER_VERSION and one at 2 gives
        // DAL_UNKNOWN_VERSION.
        dal = row.schemaVersion > version ? DAL_NEWER_VERSION : DAL_UNKNOWN_VERSION;
    }
    if (dal != DAL_SUCCESS) {
        // All failed version checks meet here. The traces above needed the handle for
        // sqlite3_errmsg, so it is closed only now.
        sqlite3_close(h);
        return dal;
    }
    db = h;
    return DAL_SUCCESS;
}

int openVersionedDB(const std::string& path, sqlite3*& db, int version, bool readOnly) {
    return openVersionedDB(path.c_str(), db, version, readOnly);
}

// Writes the version row that openVersionedDB later compares. Returns the SQLite code, not a DAL
// code.
int VersionTable::create(sqlite3* db, bool custom, int schemaVersion, int version1, int version2,
                         int version3) {
    if (!db) return SQLITE_MISUSE;
    VersionRow row;
    row.custom = custom ? 1 : 0;
    row.schemaVersion = schemaVersion;
    row.version1 = version1;
    row.version2 = version2;
    row.version3 = version3;
    int rc = writeVersionTable(db, row);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, "VersionTable", "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  sqlite3_errmsg(db), __FILE__, __LINE__);
    }
    return rc;
}

// sourceFile and line are the caller's position and serve only the trace; success returns without
// one.
int sqliteToDAL(int code, const char* sourceFile, int line) {
    if (code == SQLITE_OK) return DAL_SUCCESS;
    int dal = Sql::toDal(code);
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sqlite Ret Code = %d gives %s | %s:%d", code,
              dal_toString(dal), sourceFile ? sourceFile : "", line);
    return dal;
}

void handleSqliteErrMsg(char* message) {
    // The message comes from SQLite's allocator, so plain free() or delete would be wrong.
    if (message) sqlite3_free(message);
}

// Runs a query and reads column 0 of its first row. count is left as it was unless a row arrives;
// no row gives SQLITE_DONE. With freeSql set, the text is freed even when db is null.
int genericGetCount(sqlite3* db, char* sql, int& count, bool freeSql) {
    // sqlite3_mprintf returns null when memory runs out, so a caller can pass its result on
    // without a check.
    if (!sql) return SQLITE_NOMEM;
    int rc = SQLITE_MISUSE;
    if (db) {
        // Lives in this block only, so the statement is gone before its text is freed below.
        Sql::Stmt st(db, sql);
        rc = st.prepareResult();
        if (rc == SQLITE_OK && !st.get()) {
            rc = SQLITE_DONE;  // no statement in the text
        } else if (rc == SQLITE_OK) {
            rc = st.step();
            if (rc == SQLITE_ROW) {
                int64_t v = st.colInt64(0);
                // Clamped rather than cut off: 3000000000 becomes 2147483647.
                count = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
                rc = SQLITE_OK;
            }
        }
        if (rc != SQLITE_OK && rc != SQLITE_DONE)
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                      sqlite3_errmsg(db), __FILE__, __LINE__);
    }
    if (freeSql) sqlite3_free(sql);
    return rc;
}

// Gives a key only if the query yields exactly one row. No row is SQLITE_OK with key -1, so
// callers must look at the key as well as the code; a second row or a column out of range gives
// -1.
int getKeyUnique(sqlite3* db, char* sql, int col, int& key, bool freeSql) {
    key = -1;
    if (!sql) return SQLITE_NOMEM;
    int rc = SQLITE_MISUSE;
    if (db) {
        Sql::Stmt st(db, sql);
        rc = st.prepareResult();
        if (rc == SQLITE_OK && st.get()) {
            rc = st.step();
            if (rc == SQLITE_ROW) {
                if (col < 0 || col >= sqlite3_column_count(st.get())) {
                    rc = -1;
                } else {
                    // Read before the next step, which replaces the current row.
                    int k = st.colInt(col);
                    rc = st.step();
                    if (rc == SQLITE_DONE) {
                        key = k;
                        rc = SQLITE_OK;
                    } else if (rc == SQLITE_ROW) {
                        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "More than one row for: %s", sql);
                        rc = -1;
                    }
                }
            } else if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
            }
        }
        // -1 is set by this function itself, so SQLite has no message for it.
        if (rc != SQLITE_OK && rc != -1) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                      sqlite3_errmsg(db), __FILE__, __LINE__);
        }
    }
    if (freeSql) sqlite3_free(sql);
    return rc;
}

int deleteRowByKey(sqlite3* db, const char* table, int key) {
    if (!db || !table) return SQLITE_MISUSE;
    // %q doubles single quotes, so a table named a'b is written as 'a''b'. A key that matches no
    // row is no error: the DELETE succeeds and removes nothing.
    char* sql = sqlite3_mprintf("DELETE FROM '%q' WHERE key = %i;", table, key);
    if (!sql) return SQLITE_NOMEM;
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Sqlite Ret Code = %d, MSG = %s | %s:%d", rc,
                  err ? err : sqlite3_errmsg(db), __FILE__, __LINE__);
    }
    // Freed only after the trace above has used it.
    handleSqliteErrMsg(err);
    sqlite3_free(sql);
    return rc;
}

// Zero is refused too, and so is the -1 that getKeyUnique leaves when it finds no key.
bool isValidKey(int key) { return key > 0; }

int verifyBlob(const unsigned char* bytes, unsigned size, unsigned crc) {
    if (!bytes && size != 0) return DAL_CORRUPT;
    // For a null pointer zlib returns its start value 0, so an empty blob passes only with a
    // stored checksum of 0.
    uint32_t c = static_cast<uint32_t>(crc32(0L, bytes, size));
    return c == static_cast<uint32_t>(crc) ? DAL_SUCCESS : DAL_CORRUPT;
}

int mapStreamStatus(int status) {
    switch (status) {
        case Marshal::STREAM_OK:
            return DAL_SUCCESS;
        case Marshal::STREAM_DAMAGED:
        case Marshal::STREAM_READ_FAILED:  // bytes end before the record does
            return DAL_CORRUPT;
        case Marshal::STREAM_UNKNOWN_VERSION:
            return DAL_UNKNOWN_VERSION;
        case Marshal::STREAM_NEWER_FORMAT:
            return DAL_NEWER_VERSION;
        case Marshal::STREAM_WRONG_TYPE:
        // A readable stream of the wrong type is a general error, not damage to the data.
        case Marshal::STREAM_ERROR:
        default:
            return DAL_ERROR;
    }
}

// ---- files ------------------------------------------------------------------

bool fileExists(const char* path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even if its target is
    // gone.
    return path && ::lstat(path, &st) == 0;
}

bool fileExists(const std::string& path) { return fileExists(path.c_str()); }

// Copies one regular file through an AtomicFile, which is committed only after all reads and
// writes have succeeded. Returns 0, or -1 with the errno of the failure.
int cp(const char* source, const char* destination, bool sync) {
    if (!source || !destination) {
        errno = EINVAL;
        return -1;
    }
    std::string folder, name;
    split(destination, folder, name);
    // Only an empty destination or one made of slashes ends up without a name; "a/b/" is taken as
    // "b" in "a/".
    if (name.empty()) {
        errno = EINVAL;
        return -1;
    }

    int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    // Asks the open descriptor, not the path, so the check applies to the very file that is read.
    if (::fstat(in, &st) != 0) {
        ErrnoKeeper keep;
        ::close(in);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        // Set after the close, which could overwrite it.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }

    FileIO::AtomicFile out;
    if (out.open(destination) != 0) {
        ErrnoKeeper keep;
        ::close(in);
        return -1;
    }

    bool ok = true;
    unsigned char buf[65536];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            // A signal arrived before any data did; the read is simply repeated.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!out.write(buf, static_cast<size_t>(r))) {
            ok = false;
            break;
        }
    }
    PSS_CRASH_POINT("copy-written");
    // The mask drops the set-ID and sticky bits: 04755 becomes 0755. This comes before the commit,
    // so the mode is already there when the file is put in place.
    if (ok) (void)::fchmod(out.fd(), st.st_mode & 0777);  // FAT drives refuse modes
    // The copy itself is in place and flushed even when its folder cannot be
    // (some drives refuse it): that does not undo it.
    if (ok) ok = out.commit(sync) != FileIO::AtomicFile::FAILED;
    // abandon() and close() run after success and failure alike; saving errno first keeps the
    // cause of a failure for the caller.
    ErrnoKeeper keep;
    out.abandon();
    ::close(in);
    return ok ? 0 : -1;
}

int cp(const std::string& source, const std::string& destination, bool sync) {
    return cp(source.c_str(), destination.c_str(), sync);
}

// Takes the path of a file but sweeps the whole folder it lies in.
void sweepTemporariesBeside(const std::string& path) {
    std::string folder, name;
    split(path, folder, name);
    FileIO::sweepTemporaries(folder);
}

// Flushes the content, renames, then flushes the folders. In another order a power cut could leave
// the new name on data that never reached the disk. -1 can also mean that the rename is done and
// only a folder could not be flushed.
int rename_sync(const char* from, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    if (syncFile(from) != 0) return -1;
    if (::rename(from, to) != 0) return -1;
    std::string fromDir, toDir, n;
    split(from, fromDir, n);
    split(to, toDir, n);
    int rc = syncFile(toDir);
    // A move between folders changes both, so both are flushed, even if the first attempt failed;
    // the first failure is returned.
    if (fromDir != toDir) {
        int rc2 = syncFile(fromDir);
        if (rc == 0) rc = rc2;
    }
    return rc;
}

int rename_sync(const std::string& from, const std::string& to) {
    return rename_sync(from.c_str(), to.c_str());
}

int syncFile(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // A read-only open works for folders too, which the rename and parent-folder helpers depend
    // on.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    ErrnoKeeper keep;
    ::close(fd);
    return rc == 0 ? 0 : -1;
}

int syncFile(const std::string& path) { return syncFile(path.c_str()); }

int syncParentDirectory(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::string folder, name;
    // "/a/b" flushes "/a/", and a bare "b" flushes "./", the working directory.
    split(path, folder, name);
    return syncFile(folder);
}

int syncParentDirectory(const std::string& path) { return syncParentDirectory(path.c_str()); }

// Puts one slash at the joint: "a" and "b", "a/" and "b", and "a/" and "/b" all give "a/b". If one
// part is empty, the other is returned as it is.
std::string combine(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    bool fs = folder.back() == '/';
    bool ns = name.front() == '/';
    if (fs && ns) return folder + name.substr(1);
    if (fs || ns) return folder + name;
    return folder + "/" + name;
}

// The folder keeps its closing slash: "/a/b/" gives "/a/" and "b", "b" gives "./" and "b", "/"
// gives "/" and an empty name.
void split(const std::string& path, std::string& folder, std::string& name) {
    // Works on a copy, so folder or name may be the same string as path.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string::size_type pos = p.rfind('/');
    if (pos == std::string::npos) {
        folder = "./";
        name = p;
    } else if (p == "/") {
        folder = "/";
        name.clear();
    } else {
        folder = p.substr(0, pos + 1);
        name = p.substr(pos + 1);
    }
}

std::string resolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    // realpath needs the path to exist; an empty result stands for any failure, and isWithin
    // refuses an empty folder.
    if (!::realpath(path.c_str(), buf)) return std::string();
    return buf;
}

// Compares text only, so both paths should be resolved first and folder should have no closing
// slash. "/data/x" is within "/data", but "/data2" is not, because the character after the prefix
// is "2" and not a slash.
bool isWithin(const std::string& dir, const std::string& folder) {
    if (folder.empty()) return false;
    // The root ends in a slash itself, so the test for a slash after the prefix would fail for
    // "/data".
    if (folder == "/") return true;
    return dir == folder ||
           (dir.size() > folder.size() && dir.compare(0, folder.size(), folder) == 0 &&
            dir[folder.size()] == '/');
}

// ---- argument checks ----------------------------------------------------------

bool isValidFiberMode(int mode) { return mode >= 1 && mode <= 3; }
bool isValidFiberLimitType(int type) { return type == 1 || type == 2; }
bool isValidCopperMediaType(int media) { return media == 1 || media == 2; }
bool isValidRegionCode(unsigned code) { return code <= 31; }
// 0 means no type and passes only if the caller allows it.
bool isValidResultType(int type, bool allowNone) {
    return type == 1 || type == 2 || (allowNone && type == 0);
}

namespace {
// The low byte is a number from 1 up, the bits above it the kind. 0x0103 is number 3 of kind 1;
// 0x0200 fails for its zero number, and 0x10103 because the shift gives 0x101.
bool isModuleOfKind(unsigned id, unsigned kind) { return (id >> 8) == kind && (id & 0xFFu) != 0; }
}  // namespace

// Accepts 257 to 511.
bool isValidOtdrModuleID(unsigned id) { return isModuleOfKind(id, 1); }
// Accepts 513 to 767.
bool isValidCopperModuleID(unsigned id) { return isModuleOfKind(id, 2); }
// Accepts 1025 to 1279; the kind here is 4, not 3.
bool isValidLossLengthModuleID(unsigned id) { return isModuleOfKind(id, 4); }

}  // namespace PSS
