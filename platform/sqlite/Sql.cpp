/*
 * Wraps SQLite connections, prepared statements, transactions and a pool of open databases. Opens
 * go through openHandle, which uses a thin VFS over the system's that picks up prepared journals
 * and tolerates a failed folder sync after a delete. A Db caches prepared statements by text; a
 * Stmt borrows one and hands it back in its destructor, and a generation number tells whether the
 * cache it came from still exists. A Transaction rolls back unless its commit succeeded. The Pool
 * lends out Db objects by path and reuses one only while the path still names the same file.
 */
#include "sqlite/Sql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/AtomicFile.h"
#include "storageif/StorageCodes.h"
#include "trace/TraceBuffer.h"

namespace Sql {

int toDal(int rc) {
    if (rc == SQLITE_OK) return PSS::DAL_SUCCESS;
    // Negative codes are caught before the mask, which could turn them into a real code: -245 &
    // 0xFF is 11, SQLITE_CORRUPT.
    if (rc < 0) return PSS::DAL_ERROR;
    // The low byte is the primary code, so extended codes fall in with their family:
    // SQLITE_IOERR_DIR_FSYNC is 1290, and 1290 & 0xFF is 10, SQLITE_IOERR.
    switch (rc & 0xFF) {
        case SQLITE_CONSTRAINT:
            return PSS::DAL_ALREADY_EXISTS;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return PSS::DAL_CORRUPT;
        case SQLITE_FULL:
            return PSS::DAL_NO_SPACE;
        case SQLITE_CANTOPEN:
            return PSS::DAL_NO_DATABASE;
        case SQLITE_IOERR:
            return PSS::DAL_IO_ERROR;
        default:
            // Busy and locked too: their DAL twin (11) read again as an
            // SQLite code would be "corrupt", which sets files aside. And
            // SQLITE_ROW and SQLITE_DONE: a caller that maps them did not get
            // what it stepped for.
            return PSS::DAL_ERROR;
    }
}

// With a connection the text is that of its latest failed call, so trace before using the
// connection again. Without one only the general text for rc is available.
void traceError(unsigned channel, const char* cls, const char* func, sqlite3* db, int rc) {
    TraceBuffer::trace(channel, TRACE_ERROR, "%s::%s() - SQLite error %d: %s", cls, func, rc,
                       db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// ---- the VFS ----------------------------------------------------------------

namespace {

// Set once in vfsName before our VFS is registered, so the functions below can use it unchecked.
sqlite3_vfs* g_system = nullptr;
sqlite3_vfs g_vfs;

// Only the creation of a main rollback journal asks for a prepared file. The result is ignored and
// the system opens the name either way. The system's xOpen also installs its own file methods, so
// reads, writes and syncs do not come through here.
int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_CREATE))
        (void)FileIO::takePreparedFile(name);
    return g_system->xOpen(g_system, name, f, flags, outFlags);
}
// In rollback mode deleting the journal is what commits. Once the file is gone the transaction
// stands, so passing on the folder sync error would report a failure for a commit that took place.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    int rc = g_system->xDelete(g_system, name, syncDir);
    if (rc == SQLITE_IOERR_DIR_FSYNC) {
        // Removed; only its folder's sync failed.
        TraceBuffer::trace(0, TRACE_WARNING, "Sql::vfsDelete() - folder of %s not synced",
                           name ? name : "");
        rc = SQLITE_OK;
    }
    return rc;
}
// This and the wrappers below pass g_system instead of the VFS they were called with, because the
// system's functions may look up their own data in that argument.
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_system->xAccess(g_system, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_system->xFullPathname(g_system, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return g_system->xDlOpen(g_system, name); }
void vfsDlError(sqlite3_vfs*, int size, char* msg) { g_system->xDlError(g_system, size, msg); }
void (*vfsDlSym(sqlite3_vfs*, void* lib, const char* symbol))(void) {
    return g_system->xDlSym(g_system, lib, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* lib) { g_system->xDlClose(g_system, lib); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) {
    return g_system->xRandomness(g_system, size, out);
}
int vfsSleep(sqlite3_vfs*, int us) { return g_system->xSleep(g_system, us); }
int vfsCurrentTime(sqlite3_vfs*, double* t) { return g_system->xCurrentTime(g_system, t); }
int vfsGetLastError(sqlite3_vfs*, int size, char* msg) {
    return g_system->xGetLastError(g_system, size, msg);
}
// This method exists from VFS version 2 on, which is why vfsName turns down an older system VFS.
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_system->xCurrentTimeInt64(g_system, t);
}

// Ours, registered once (not as the default); null when the system has no
// VFS of the version ours passes on to.
const char* vfsName() {
    // name stays null if any step fails, and callers then pass null to sqlite3_open_v2, which
    // selects the default VFS.
    static std::once_flag once;
    static const char* name = nullptr;
    std::call_once(once, [] {
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        if (!system || system->iVersion < 2) return;
        g_system = system;
        g_vfs = sqlite3_vfs{};
        g_vfs.iVersion = 2;
        // SQLite allocates the file object by this size and the system's xOpen fills it in, so it
        // must be the system's size.
        g_vfs.szOsFile = system->szOsFile;
        g_vfs.mxPathname = system->mxPathname;
        g_vfs.zName = "pss";
        g_vfs.xOpen = vfsOpen;
        g_vfs.xDelete = vfsDelete;
        g_vfs.xAccess = vfsAccess;
        g_vfs.xFullPathname = vfsFullPathname;
        g_vfs.xDlOpen = vfsDlOpen;
        g_vfs.xDlError = vfsDlError;
        g_vfs.xDlSym = vfsDlSym;
        g_vfs.xDlClose = vfsDlClose;
        g_vfs.xRandomness = vfsRandomness;
        g_vfs.xSleep = vfsSleep;
        g_vfs.xCurrentTime = vfsCurrentTime;
        g_vfs.xGetLastError = vfsGetLastError;
        g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) name = g_vfs.zName;
    });
    return name;
}

}  // namespace

bool removeJournals(const std::string& dbPath) {
    bool removed = false;
    // unlink stands before the || so that it runs for each suffix; the other way round, the first
    // success would skip the rest.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        removed = ::unlink((dbPath + suffix).c_str()) == 0 || removed;
    return removed;
}

void removeDatabase(const std::string& dbPath) {
    (void)::unlink(dbPath.c_str());
    removeJournals(dbPath);
}

void prepareJournal(const std::string& dbPath) {
    // Besides testing for our VFS, the only one that picks up a prepared journal, this call makes
    // sure g_system is set.
    if (!vfsName()) return;
    // Named as SQLite names it: the database's full path and "-journal".
    std::vector<char> full(size_t(g_system->mxPathname) + 1);
    int rc = g_system->xFullPathname(g_system, dbPath.c_str(), int(full.size()), full.data());
    // Masked because SQLite can return SQLITE_OK_SYMLINK, 512, after resolving a symbolic link;
    // 512 & 0xFF is 0, which is success.
    if ((rc & 0xFF) != SQLITE_OK) return;
    struct stat st;
    // Only an existing regular file gets a prepared journal. The mask below keeps just the
    // permission bits: 0100640 & 0777 is 0640.
    if (::stat(full.data(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The database's permissions, as SQLite gives its journal.
    FileIO::preparePlaceFor(std::string(full.data()) + "-journal", st.st_mode & 0777);
}

int openHandle(const char* path, int flags, sqlite3*& db, int busyMs) {
    db = nullptr;
    sqlite3* h = nullptr;
    const char* vfs = vfsName();
    int rc = sqlite3_open_v2(path, &h, flags, vfs);
    // The pragma reads the schema: it waits for a writer as the caller's
    // statements will.
    if (rc == SQLITE_OK && busyMs > 0) sqlite3_busy_timeout(h, busyMs);
    // Without our VFS a failed folder sync would fail a commit that stands.
    if (rc == SQLITE_OK && vfs && (flags & SQLITE_OPEN_READWRITE))
        rc = exec(h, "PRAGMA synchronous = EXTRA;");
    // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must be closed
    // too; closing null does nothing.
    if (rc != SQLITE_OK) {
        sqlite3_close(h);
        return rc;
    }
    db = h;
    return SQLITE_OK;
}

// ---- Db ---------------------------------------------------------------------

int Db::openWith(const std::string& path, int flags) {
    // The old connection goes first, so a failed open leaves this Db closed and not on its former
    // file.
    close();
    sqlite3* db = nullptr;
    int rc = openHandle(path.c_str(), flags, db, 2000);
    if (rc != SQLITE_OK) return rc;
    _db = db;
    return SQLITE_OK;
}

// Without the CREATE flag a missing file is an error and no empty database appears in its place.
int Db::openExisting(const std::string& path) { return openWith(path, SQLITE_OPEN_READWRITE); }

int Db::openReadOnly(const std::string& path) { return openWith(path, SQLITE_OPEN_READONLY); }

int Db::openAsLeft(const std::string& path) {
    // Built as a URI because immutable can only be given that way. With it SQLite reads the file
    // as it stands, without locks, change detection or playing back a journal, so nothing may
    // write to the file meanwhile.
    std::string uri = "file:";
    for (char c : path) {
        // These characters have a meaning in a URI and are written as hex: a?b#c becomes
        // file:a%3fb%23c?immutable=1.
        if (c == '%' || c == '?' || c == '#') {
            static const char hex[] = "0123456789abcdef";
            uri += '%';
            uri += hex[(unsigned char)c >> 4];
            uri += hex[c & 0xF];
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    return openWith(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

int Db::openOrCreate(const std::string& path) {
    return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

int Db::createNew(const std::string& path, unsigned mode) {
    close();
    // A file that is already missing is fine; any other failure would leave the old database in
    // place, so creation stops.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return SQLITE_CANTOPEN;
    // A journal left from the old database could otherwise be played back into the new one.
    removeJournals(path);
    // Creating the file here applies the caller's mode (less the umask), and O_EXCL fails if
    // someone else made the file meanwhile. The descriptor is closed before SQLite opens the path,
    // because closing any descriptor of a file drops the process's POSIX locks on it. An empty
    // file is a valid empty database.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return SQLITE_CANTOPEN;
    ::close(fd);
    int rc = openWith(path, SQLITE_OPEN_READWRITE);
    if (rc != SQLITE_OK) unlink(path.c_str());
    return rc;
}

// A statement a Stmt still has is finalized by that Stmt, which sees the
// generation changed.
void Db::finalizeCached() {
    for (auto& e : _cache)
        if (!e.second.taken) sqlite3_finalize(e.second.st);
    _cache.clear();
    // Clearing the cache leaves the slot pointers of borrowed statements dangling; the changed
    // number keeps giveBack from touching them.
    ++_generation;
}

void Db::close() {
    finalizeCached();
    if (_db) {
        // A statement still out (made on the raw handle) keeps the connection
        // alive until it is finalized, instead of leaking it.
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
}

// The caller takes over the raw handle and must close it. Cached statements are finalized first,
// since this Db could no longer reach them through its cache.
sqlite3* Db::release() {
    finalizeCached();
    sqlite3* d = _db;
    _db = nullptr;
    return d;
}

sqlite3_stmt* Db::takeCached(const char* text, int& rc, Slot*& slot) {
    // A slot is returned only for a statement the cache holds; a null slot tells giveBack to
    // finalize.
    slot = nullptr;
    if (!_db) {
        rc = SQLITE_MISUSE;
        return nullptr;
    }
    // Found without building a key: a statement of the hot path is taken
    // and given back without an allocation.
    auto it = _cache.find(text);
    if (it != _cache.end() && !it->second.taken) {
        it->second.taken = true;
        slot = &it->second;
        rc = SQLITE_OK;
        return it->second.st;
    }
    // Reached on a miss or when the cached statement is in use. Empty text prepares to a null
    // statement with SQLITE_OK. A full cache evicts nothing; further statements simply stay
    // uncached. Slot addresses are held by Stmt objects, so the cache needs a container whose
    // elements do not move on insertion.
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(_db, text, -1, &st, nullptr);
    // Taken twice at once, the second is a statement of its own.
    if (st && it == _cache.end() && _cache.size() < MAX_CACHED)
        slot = &_cache.emplace(text, Slot{st, true}).first->second;
    return st;
}

void Db::giveBack(sqlite3_stmt* st, unsigned generation, Slot* slot) {
    // The generation is compared before the slot is used. A statement taken in generation 3 and
    // returned after close() made it 4 is finalized here.
    if (generation != _generation || !slot) {
        sqlite3_finalize(st);
        return;
    }
    // The reset ends the statement's hold on a read, and clearing the bindings keeps one user's
    // values from reaching the next.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    slot->taken = false;
}

// ---- Stmt -------------------------------------------------------------------

Stmt::Stmt(sqlite3* db, const char* text) {
    // Failure is kept in _rc and not thrown; step() reports it later.
    _rc = db && text ? sqlite3_prepare_v2(db, text, -1, &_st, nullptr) : SQLITE_MISUSE;
}

Stmt::Stmt(Db& db, const char* text) {
    if (!text) {
        _rc = SQLITE_MISUSE;
        return;
    }
    _st = db.takeCached(text, _rc, _slot);
    // The destructor goes back to this Db, so the Db object must outlive the Stmt, though it may
    // be closed in between.
    if (_st) {
        _owner = &db;
        _generation = db._generation;
    }
}

Stmt::~Stmt() {
    if (!_st) return;
    if (_owner)
        _owner->giveBack(_st, _generation, _slot);
    else
        sqlite3_finalize(_st);
}

// All binds do nothing without a statement, so calls can be chained after a failed prepare and the
// error comes out of step(). Parameter numbers start at 1.
Stmt& Stmt::bind(int i, int v) {
    if (_st) sqlite3_bind_int(_st, i, v);
    return *this;
}
// Bound as 64 bits, because 3000000000 as an int would be stored as -1294967296.
Stmt& Stmt::bind(int i, unsigned v) {
    if (_st) sqlite3_bind_int64(_st, i, sqlite3_int64(v));
    return *this;
}
Stmt& Stmt::bind(int i, int64_t v) {
    if (_st) sqlite3_bind_int64(_st, i, v);
    return *this;
}
// SQLite integers are signed: values above the int64 maximum are stored negative, 2^64-1 as -1.
// The bits survive a cast back, but comparison and ordering in SQL do not.
Stmt& Stmt::bind(int i, uint64_t v) {
    if (_st) sqlite3_bind_int64(_st, i, sqlite3_int64(v));
    return *this;
}
Stmt& Stmt::bind(int i, bool v) {
    if (_st) sqlite3_bind_int(_st, i, v ? 1 : 0);
    return *this;
}
// The length is passed, so embedded zero bytes are kept, and SQLITE_TRANSIENT has SQLite copy the
// text, so v may go away before step().
Stmt& Stmt::bind(int i, const std::string& v) {
    if (_st) sqlite3_bind_text(_st, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind(int i, const char* v) {
    if (!v) return bindNull(i);
    if (_st) sqlite3_bind_text(_st, i, v, -1, SQLITE_TRANSIENT);
    return *this;
}
// Null data stores an empty text here, unlike bind(const char*), which stores NULL.
Stmt& Stmt::bindText(int i, const char* data, int size) {
    if (_st) sqlite3_bind_text(_st, i, data ? data : "", data ? size : 0, SQLITE_TRANSIENT);
    return *this;
}
// A null pointer stores NULL whatever the size; the vector overload does not.
Stmt& Stmt::bindBlob(int i, const void* data, int size) {
    if (_st) sqlite3_bind_blob(_st, i, data, size, SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindBlob(int i, const std::vector<unsigned char>& v) {
    // An empty vector stores an empty blob, not NULL.
    if (_st) sqlite3_bind_blob(_st, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                               int(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    if (_st) sqlite3_bind_null(_st, i);
    return *this;
}

int Stmt::step() {
    // Without a statement the prepare error is returned, or SQLITE_MISUSE when the prepare
    // succeeded on text that holds no statement.
    if (!_st) return _rc == SQLITE_OK ? SQLITE_MISUSE : _rc;
    return sqlite3_step(_st);
}

// Steps through to the end and discards any rows, so SQLITE_OK means the statement completed.
int Stmt::run() {
    int rc;
    do {
        rc = step();
    } while (rc == SQLITE_ROW);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void Stmt::reset() {
    if (_st) {
        // Bindings are cleared as well, so every parameter must be bound again before the next
        // step or it is NULL.
        sqlite3_reset(_st);
        sqlite3_clear_bindings(_st);
    }
}

std::string Stmt::colText(int c) const {
    // The text is fetched before its size because fetching may convert the value, and the size
    // must be that of the converted text. NULL comes back as an empty string.
    const unsigned char* t = sqlite3_column_text(_st, c);
    int n = sqlite3_column_bytes(_st, c);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(n)) : std::string();
}

const unsigned char* Stmt::colBlob(int c, int& size) const {
    // The memory belongs to SQLite and lasts until the next step, reset or conversion of the
    // column. An empty blob gives null with size 0, just as NULL does.
    const void* p = sqlite3_column_blob(_st, c);
    size = sqlite3_column_bytes(_st, c);
    return static_cast<const unsigned char*>(p);
}

std::vector<unsigned char> Stmt::colBlobBytes(int c) const {
    int size = 0;
    const unsigned char* p = colBlob(c, size);
    if (!p || size <= 0) return {};
    return std::vector<unsigned char>(p, p + size);
}

// ---- Transaction ------------------------------------------------------------

Transaction::Transaction(sqlite3* db, bool immediate) : _db(db), _open(false) {
    // IMMEDIATE takes the write lock now, so a busy database shows at the start and not at the
    // first write. The result is kept for commit() to return if the transaction never opened.
    _rc = exec(immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
    _open = _rc == SQLITE_OK;
}

Transaction::Transaction(Db& db, bool immediate) : _db(db.get()), _conn(&db), _open(false) {
    _rc = exec(immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
    _open = _rc == SQLITE_OK;
}

Transaction::~Transaction() { rollback(); }

// With a Db the text goes through its statement cache, so repeated BEGIN and COMMIT need no new
// prepare.
int Transaction::exec(const char* text) { return _conn ? run(*_conn, text) : Sql::exec(_db, text); }

int Transaction::commit() {
    if (!_open) return _rc == SQLITE_OK ? SQLITE_MISUSE : _rc;
    int rc = exec("COMMIT;");
    // A failed commit, for instance on a busy database, leaves the transaction open: the caller
    // can try again, and otherwise the destructor rolls back.
    if (rc == SQLITE_OK) _open = false;
    return rc;
}

int Transaction::rollback() {
    if (!_open) return SQLITE_OK;
    // Cleared before the attempt, so ROLLBACK is sent once at most. It can fail when SQLite has
    // already rolled back by itself after an error.
    _open = false;
    return exec("ROLLBACK;");
}

int exec(sqlite3* db, const char* text) {
    if (!db || !text) return SQLITE_MISUSE;
    return sqlite3_exec(db, text, nullptr, nullptr, nullptr);
}

// Only the first statement in text is prepared and run; text with several needs exec().
int run(Db& db, const char* text) {
    Stmt s(db, text);
    return s.ok() ? s.run() : s.prepareResult();
}

// ---- Pool -------------------------------------------------------------------

namespace {

// Device and inode identify a file, so one replaced under the same path is told apart. Anything
// but a regular file is refused.
bool identity(const std::string& path, dev_t& dev, ino_t& ino) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

}  // namespace

Pool& Pool::instance() {
    static Pool* pool = new Pool();  // never destroyed: connections may be given back at exit
    return *pool;
}

bool Pool::Entry::current() const {
    dev_t nowDev;
    ino_t nowIno;
    return identity(path, nowDev, nowIno) && nowDev == dev && nowIno == ino;
}

// The caller must hold _lock.
void Pool::sweepLocked() {
    for (auto it = _kept.begin(); it != _kept.end();) {
        if (it->current())
            ++it;
        else
            it = _kept.erase(it);
    }
}

int Pool::take(const std::string& path, std::unique_ptr<Db>& db, bool& reused) {
    reused = false;
    db.reset();
    std::unique_ptr<Db> fresh;
    {
        std::lock_guard<std::mutex> g(_lock);
        for (auto it = _kept.begin(); it != _kept.end(); ++it) {
            if (it->path != path) continue;
            // The kept connection belongs to a file that was replaced or removed, so it is dropped
            // and a fresh one opened below. The loop can stop, as give() keeps one connection per
            // path.
            if (!it->current()) {
                _kept.erase(it);
                break;
            }
            db = std::move(it->db);
            // Noted as lent under the Db's address, with the identity that give() needs later.
            _out[db.get()] = std::make_pair(it->dev, it->ino);
            _kept.erase(it);
            reused = true;
            return SQLITE_OK;
        }
    }
    // The lock is free during the open, so a slow one does not hold up other paths. The identity
    // is read before and after to notice a file swapped in between.
    dev_t dev, dev2;
    ino_t ino, ino2;
    if (!identity(path, dev, ino)) return SQLITE_CANTOPEN;
    fresh.reset(new Db());
    int rc = fresh->openExisting(path);
    if (rc != SQLITE_OK) return rc;
    // Recorded only when the file did not change under the open.
    if (!identity(path, dev2, ino2) || dev2 != dev || ino2 != ino) dev = 0, ino = 0;
    // A pair of zeros marks an unsure identity: the connection is usable now, but give() will
    // close it and not keep it.
    std::lock_guard<std::mutex> g(_lock);
    _out[fresh.get()] = std::make_pair(dev, ino);
    db = std::move(fresh);
    return SQLITE_OK;
}

void Pool::sweep() {
    std::lock_guard<std::mutex> g(_lock);
    sweepLocked();
}

void Pool::give(const std::string& path, std::unique_ptr<Db> db) {
    if (!db) return;
    // Declared before the guard, so it is destroyed after the guard has released the lock.
    std::unique_ptr<Db> closing;  // closed outside the lock
    std::lock_guard<std::mutex> g(_lock);
    auto out = _out.find(db.get());
    // A Db that take() did not lend is not kept; it is destroyed on return.
    if (out == _out.end()) return;
    const dev_t dev = out->second.first;
    const ino_t ino = out->second.second;
    // Removed even if the connection is not kept, since a later Db may get the same address.
    // Below, autocommit off means a transaction is still open, which the next user must not
    // inherit.
    _out.erase(out);
    // Whether the path still names its file is looked at when it is taken
    // again, and by sweep.
    if (!db->isOpen() || !sqlite3_get_autocommit(db->get()) || (dev == 0 && ino == 0)) {
        return;  // db closes as it goes
    }
    // The connection given back last replaces one kept for the same path.
    for (auto it = _kept.begin(); it != _kept.end(); ++it) {
        if (it->path == path) {
            closing = std::move(it->db);
            _kept.erase(it);
            break;
        }
    }
    // New entries go to the back, so the front is the one kept longest.
    if (_kept.size() >= MAX_KEPT) _kept.erase(_kept.begin());
    _kept.push_back(Entry{path, dev, ino, std::move(db)});
}

void Pool::drop(const std::string& path) {
    // Connections that are lent out are not affected and can be kept again when given back.
    std::lock_guard<std::mutex> g(_lock);
    for (auto it = _kept.begin(); it != _kept.end();) {
        if (it->path == path)
            it = _kept.erase(it);
        else
            ++it;
    }
}

void Pool::clear() {
    std::lock_guard<std::mutex> g(_lock);
    _kept.clear();
}

size_t Pool::kept() {
    std::lock_guard<std::mutex> g(_lock);
    return _kept.size();
}

int execFree(sqlite3* db, char* text) {
    // Null is taken as a failed allocation by the SQLite formatter that built the text. Otherwise
    // the text is freed whether or not it ran, so the caller must not use it again.
    if (!text) return SQLITE_NOMEM;
    int rc = exec(db, text);
    sqlite3_free(text);
    return rc;
}

}  // namespace Sql
