#pragma once
// SQLite helpers shared by every database of the service: a connection and a
// statement that close themselves, a transaction that rolls back unless
// committed, a cache of prepared statements on a connection, and the one
// mapping of SQLite results to DAL codes.
#include <sqlite3.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Sql {

// DAL code of an SQLite result (primary or extended). SQLITE_OK gives 0 and
// every other value, SQLITE_ROW, SQLITE_DONE and -1 included, a failure:
// constraint 5, corrupt or not a database 7, I/O 10, cannot open 13, full 14,
// anything else (busy and locked included) 2. Feed it SQLite codes only: a DAL
// code handed in again would be read as an SQLite code.
int toDal(int sqliteRc);

// Traces an SQLite failure with the connection's message (the code's own text
// when there is no connection).
void traceError(unsigned channel, const char* cls, const char* func, sqlite3* db, int rc);

// Makes the rollback journal of the database at dbPath ahead of its next
// write transaction, for a caller with idle time before it (see
// FileIO::preparePlaceFor): connections opened here go through a VFS that
// passes everything on to the system's, except that a journal about to be
// made takes the place of the file made for it. Nothing is reported.
void prepareJournal(const std::string& dbPath);

// Removes the journals SQLite keeps beside the database at dbPath (one left
// of an earlier file of that name would be replayed into a new one at its
// first open); true when one was there, so that the caller syncs the folder
// before a new file takes the name.
bool removeJournals(const std::string& dbPath);
// Removes the database at dbPath and its journals.
void removeDatabase(const std::string& dbPath);

// Opens the database at path (sqlite3_open_v2's flags) through this layer's
// VFS; db is null on failure. A commit in the rollback-journal mode ends with
// the journal's removal, whose folder SQLite syncs only at
// synchronous=EXTRA: without it a power cut just after a commit was reported
// can bring the journal back, and the next open rolls that commit back. So a
// connection that writes is set to EXTRA, and a failure of that folder sync
// (the journal already gone, the commit in effect) does not fail the commit:
// a caller would undo around a commit that stands. With busyMs, the
// connection's busy timeout. An SQLite code.
int openHandle(const char* path, int flags, sqlite3*& db, int busyMs = 0);

class Db {
public:
    Db() = default;
    ~Db() { close(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Opens an existing file read-write (never creates one). SQLite code.
    int openExisting(const std::string& path);
    // Opens an existing file read-only. SQLite code.
    int openReadOnly(const std::string& path);
    // Opens an existing file read-only exactly as it lies: a rollback journal
    // beside it is neither played nor touched, and nothing is locked. For
    // reading what a cut-off transaction wrote; SQLite code.
    int openAsLeft(const std::string& path);
    // Opens read-write, creating the file when there is none. SQLite code.
    int openOrCreate(const std::string& path);
    // Creates a new file (any file there is removed first). SQLite code.
    int createNew(const std::string& path, unsigned mode);
    // Safe at any time, also twice or after a failed open. Finalizes the
    // cached statements.
    void close();
    sqlite3* get() const { return _db; }
    bool isOpen() const { return _db != nullptr; }
    // Takes over a handle opened elsewhere (closed by this object).
    void adopt(sqlite3* db) {
        close();
        _db = db;
    }
    // Gives the handle up; the cached statements are finalized first.
    sqlite3* release();

    // Statements prepared on this connection and kept for reuse (see Stmt),
    // at most MAX_CACHED of them (texts made with values in them would
    // otherwise pile up).
    static const size_t MAX_CACHED = 64;
    size_t cachedStatements() const { return _cache.size(); }

private:
    friend class Stmt;
    int openWith(const std::string& path, int flags);
    // A cached statement stays in its slot while a Stmt has it.
    struct Slot {
        sqlite3_stmt* st;
        bool taken;
    };
    sqlite3_stmt* takeCached(const char* text, int& rc, Slot*& slot);
    void giveBack(sqlite3_stmt* st, unsigned generation, Slot* slot);
    void finalizeCached();

    sqlite3* _db = nullptr;
    unsigned _generation = 0;  // counts closes, so a late statement is not cached into a new file
    std::map<std::string, Slot, std::less<>> _cache;
};

// One statement. Made on a raw handle it is prepared and finalized here; made
// on a Db it comes from the connection's cache and goes back to it, reset and
// unbound, when this object ends.
class Stmt {
public:
    Stmt(sqlite3* db, const char* text);
    Stmt(Db& db, const char* text);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    int prepareResult() const { return _rc; }
    bool ok() const { return _rc == SQLITE_OK; }
    sqlite3_stmt* get() const { return _st; }

    // Binding positions start at 1.
    Stmt& bind(int i, int v);
    Stmt& bind(int i, unsigned v);
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, uint64_t v);
    Stmt& bind(int i, bool v);
    Stmt& bind(int i, const std::string& v);
    Stmt& bind(int i, const char* v);  // null binds NULL
    Stmt& bindText(int i, const char* data, int size);
    Stmt& bindBlob(int i, const void* data, int size);
    Stmt& bindBlob(int i, const std::vector<unsigned char>& v);
    Stmt& bindNull(int i);

    // SQLITE_ROW, SQLITE_DONE or an error.
    int step();
    // Steps to the end of a statement that returns no rows: SQLITE_OK or an error.
    int run();
    // Calls onRow() for each row until it returns false or the rows end:
    // SQLITE_OK (also when stopped early) or an error. onRow reads the
    // columns of this statement.
    template <typename F>
    int each(F onRow) {
        for (;;) {
            int rc = step();
            if (rc == SQLITE_DONE) return SQLITE_OK;
            if (rc != SQLITE_ROW) return rc;
            if (!onRow()) return SQLITE_OK;
        }
    }
    void reset();

    int colInt(int c) const { return sqlite3_column_int(_st, c); }
    int64_t colInt64(int c) const { return sqlite3_column_int64(_st, c); }
    unsigned colUnsigned(int c) const { return unsigned(sqlite3_column_int64(_st, c)); }
    bool colBool(int c) const { return sqlite3_column_int(_st, c) != 0; }
    bool colIsNull(int c) const { return sqlite3_column_type(_st, c) == SQLITE_NULL; }
    std::string colText(int c) const;
    const unsigned char* colBlob(int c, int& size) const;
    std::vector<unsigned char> colBlobBytes(int c) const;

private:
    sqlite3_stmt* _st = nullptr;
    int _rc;
    Db* _owner = nullptr;  // set when the statement came from a connection
    Db::Slot* _slot = nullptr;  // set when it is the connection's cached one
    unsigned _generation = 0;
};

// BEGIN IMMEDIATE ... COMMIT (or a deferred BEGIN); the destructor rolls back
// an uncommitted one.
class Transaction {
public:
    explicit Transaction(sqlite3* db, bool immediate = true);
    // On a Db the three statements come from its cache.
    explicit Transaction(Db& db, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    int beginResult() const { return _rc; }
    bool ok() const { return _rc == SQLITE_OK; }
    int commit();
    // Rolls back now; SQLite code (SQLITE_OK when nothing was open).
    int rollback();
    // Leaves the open transaction to the caller, who ends it.
    void keep() { _open = false; }

private:
    int exec(const char* text);

    sqlite3* _db;
    Db* _conn = nullptr;
    int _rc;
    bool _open;
};

// Connections kept open between uses, at most one per file: opening a
// database and preparing its statements costs more than the work of a short
// command. A kept connection is handed out again only while its path still
// names the file it was opened on (same device and inode); one whose file was
// replaced or removed is closed at the next take of its path or by sweep.
class Pool {
public:
    static Pool& instance();
    static const size_t MAX_KEPT = 4;

    // An open read-write connection to the existing file at path: the kept
    // one when it is still that file's (reused true), else a new one. The
    // path must name a regular file. SQLite code.
    int take(const std::string& path, std::unique_ptr<Db>& db, bool& reused);
    // Keeps the connection for the next take of path. One inside a
    // transaction, or opened on a file the path no longer names, is closed.
    void give(const std::string& path, std::unique_ptr<Db> db);
    // Closes the kept connection of path: before this process replaces or
    // removes the file.
    void drop(const std::string& path);
    // Closes every kept connection whose file was replaced or removed, so
    // that a removed file's space comes free: after each command.
    void sweep();
    void clear();
    size_t kept();

private:
    struct Entry {
        std::string path;
        dev_t dev;
        ino_t ino;
        std::unique_ptr<Db> db;
        // The path still names the file the connection was opened on.
        bool current() const;
    };
    void sweepLocked();
    std::mutex _lock;
    std::vector<Entry> _kept;  // oldest first
    // The file identity recorded when each handed-out connection was opened.
    std::map<const Db*, std::pair<dev_t, ino_t>> _out;
};

// Runs one statement that returns no rows through the connection's cache
// (BEGIN, COMMIT, a single UPDATE). SQLite code.
int run(Db& db, const char* text);

// Runs statements that return no rows. SQLite code.
int exec(sqlite3* db, const char* text);
inline int exec(Db& db, const char* text) { return exec(db.get(), text); }
// Runs the text of sqlite3_mprintf and frees it (null text: SQLITE_NOMEM).
int execFree(sqlite3* db, char* text);

}  // namespace Sql
