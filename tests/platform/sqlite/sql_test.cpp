#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VfsWrap.h"
#include "sqlite/Sql.h"
#include "storageif/StorageCodes.h"

namespace {

// The system's VFS as the layer finds it, with a folder sync after a removal
// that fails on demand (the file is removed first, as the system's does).
sqlite3_vfs g_flaky;
sqlite3_vfs* g_real = nullptr;
bool g_failFolderSync = false;
int g_folderSyncsAsked = 0;

int flakyDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (syncDir & 1) ++g_folderSyncsAsked;
    if (!(syncDir & 1) || !g_failFolderSync) return g_real->xDelete(g_real, name, syncDir);
    int rc = g_real->xDelete(g_real, name, 0);
    return rc == SQLITE_OK ? SQLITE_IOERR_DIR_FSYNC : rc;
}

// Before anything opens a database here.
const bool g_flakyIsDefault = TestSupport::wrapDefaultVfs(g_flaky, "flaky", flakyDelete, g_real);

class SqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = root.at("t.sql");
        ASSERT_EQ(db.createNew(path, 0644), SQLITE_OK);
        ASSERT_EQ(Sql::exec(db, "CREATE TABLE T (key INTEGER PRIMARY KEY AUTOINCREMENT, "
                                "name TEXT UNIQUE, data BLOB, n INTEGER);"),
                  SQLITE_OK);
    }
    int insert(const std::string& name, const std::vector<unsigned char>& data, int64_t n) {
        Sql::Stmt s(db, "INSERT INTO T (name, data, n) VALUES (?, ?, ?);");
        return s.bind(1, name).bindBlob(2, data).bind(3, n).run();
    }
    TestSupport::ScratchRoot root;
    std::string path;
    Sql::Db db;
};

TEST_F(SqlTest, RowsRoundTripThroughCachedStatements) {
    const int64_t big = int64_t(1) << 40;
    ASSERT_EQ(insert("a", {1, 2, 0, 3}, big), SQLITE_OK);
    ASSERT_EQ(insert("b", {}, -7), SQLITE_OK);
    // The insert was prepared once and reused.
    EXPECT_EQ(db.cachedStatements(), 1u);
    EXPECT_EQ(Sql::toDal(insert("a", {}, 0)), PSS::DAL_ALREADY_EXISTS);

    std::vector<std::string> names;
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<int64_t> ns;
    Sql::Stmt s(db, "SELECT name, data, n FROM T ORDER BY key;");
    ASSERT_EQ(s.each([&] {
        names.push_back(s.colText(0));
        blobs.push_back(s.colBlobBytes(1));
        ns.push_back(s.colInt64(2));
        return true;
    }),
              SQLITE_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(blobs[0], (std::vector<unsigned char>{1, 2, 0, 3}));
    EXPECT_TRUE(blobs[1].empty());
    EXPECT_EQ(ns, (std::vector<int64_t>{big, -7}));

    // A statement taken twice at once is prepared twice; both work.
    Sql::Stmt c1(db, "SELECT COUNT(*) FROM T;");
    Sql::Stmt c2(db, "SELECT COUNT(*) FROM T;");
    ASSERT_EQ(c1.step(), SQLITE_ROW);
    ASSERT_EQ(c2.step(), SQLITE_ROW);
    EXPECT_EQ(c1.colInt(0), 2);
    EXPECT_EQ(c2.colInt(0), 2);
}

TEST_F(SqlTest, TransactionRollsBackUnlessCommitted) {
    {
        Sql::Transaction tx(db);
        ASSERT_TRUE(tx.ok());
        ASSERT_EQ(insert("gone", {}, 1), SQLITE_OK);
    }
    {
        Sql::Transaction tx(db);
        ASSERT_EQ(insert("kept", {}, 2), SQLITE_OK);
        ASSERT_EQ(tx.commit(), SQLITE_OK);
    }
    db.close();
    db.close();
    EXPECT_EQ(db.cachedStatements(), 0u);
    // A statement on a closed connection reports instead of crashing.
    Sql::Stmt none(db, "SELECT 1;");
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.step(), SQLITE_ROW);

    ASSERT_EQ(db.openReadOnly(path), SQLITE_OK);
    Sql::Stmt s(db, "SELECT name FROM T;");
    std::vector<std::string> names;
    ASSERT_EQ(s.each([&] {
        names.push_back(s.colText(0));
        return true;
    }),
              SQLITE_OK);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(Sql::toDal(Sql::execFree(db.get(), sqlite3_mprintf("DELETE FROM T WHERE name = %Q;",
                                                                  "kept"))),
              PSS::DAL_ERROR);  // read-only
}

// A connection given back is handed out again only while its path names the
// file it was opened on: a file renamed over the path, or removed, gets a new
// connection (or none), and one left inside a transaction is not kept.
TEST_F(SqlTest, PoolHandsOutAKeptConnectionOnlyForTheSameFile) {
    ASSERT_EQ(insert("first", {}, 1), SQLITE_OK);
    db.close();
    Sql::Pool& pool = Sql::Pool::instance();
    pool.clear();
    auto name = [](Sql::Db& d) {
        Sql::Stmt s(d, "SELECT name FROM T ORDER BY key;");
        return s.step() == SQLITE_ROW ? s.colText(0) : std::string();
    };

    std::unique_ptr<Sql::Db> a;
    bool reused = true;
    ASSERT_EQ(pool.take(path, a, reused), SQLITE_OK);
    EXPECT_FALSE(reused);
    EXPECT_EQ(name(*a), "first");
    sqlite3* handle = a->get();
    pool.give(path, std::move(a));
    ASSERT_EQ(pool.take(path, a, reused), SQLITE_OK);
    EXPECT_TRUE(reused);
    EXPECT_EQ(a->get(), handle);
    EXPECT_EQ(a->cachedStatements(), 1u);  // its statements came along

    // Replaced by another file under the same name.
    const std::string other = root.at("other.sql");
    {
        Sql::Db o;
        ASSERT_EQ(o.createNew(other, 0644), SQLITE_OK);
        ASSERT_EQ(Sql::exec(o, "CREATE TABLE T (key INTEGER PRIMARY KEY, name TEXT);"
                               "INSERT INTO T (name) VALUES ('second');"),
                  SQLITE_OK);
    }
    pool.give(path, std::move(a));
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(pool.take(path, a, reused), SQLITE_OK);
    EXPECT_FALSE(reused);
    EXPECT_EQ(name(*a), "second");

    // Left in a transaction: closed, not kept.
    ASSERT_EQ(Sql::run(*a, "BEGIN IMMEDIATE;"), SQLITE_OK);
    pool.give(path, std::move(a));
    EXPECT_EQ(pool.kept(), 0u);

    // Kept, then the file goes: nothing to hand out.
    ASSERT_EQ(pool.take(path, a, reused), SQLITE_OK);
    pool.give(path, std::move(a));
    EXPECT_EQ(pool.kept(), 1u);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(pool.take(path, a, reused), SQLITE_CANTOPEN);
    EXPECT_FALSE(a);
    EXPECT_EQ(pool.kept(), 0u);

    // A sweep closes what a removed file kept open, and only that.
    const std::string first = root.at("first.sql"), second = root.at("second.sql");
    for (const std::string& p : {first, second}) {
        Sql::Db d;
        ASSERT_EQ(d.createNew(p, 0644), SQLITE_OK);
    }
    for (const std::string& p : {first, second}) {
        ASSERT_EQ(pool.take(p, a, reused), SQLITE_OK);
        pool.give(p, std::move(a));
    }
    EXPECT_EQ(pool.kept(), 2u);
    ASSERT_EQ(unlink(first.c_str()), 0);
    pool.sweep();
    EXPECT_EQ(pool.kept(), 1u);
    ASSERT_EQ(pool.take(second, a, reused), SQLITE_OK);
    EXPECT_TRUE(reused);
    pool.give(second, std::move(a));
    pool.clear();
}

}  // namespace

using TestSupport::temporariesIn;

// The next write transaction makes its journal out of the file made ahead;
// reads leave it, and a journal already there is never replaced.
TEST_F(SqlTest, AJournalMadeAheadIsTakenByTheNextWrite) {
    const std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(temporariesIn(dir).empty());
    Sql::prepareJournal(path);
    ASSERT_EQ(temporariesIn(dir).size(), 1u);
    Sql::Stmt count(db, "SELECT COUNT(*) FROM T;");
    ASSERT_EQ(count.step(), SQLITE_ROW);
    count.reset();
    EXPECT_EQ(temporariesIn(dir).size(), 1u) << "a read makes no journal";
    ASSERT_EQ(insert("a", {}, 1), SQLITE_OK);
    EXPECT_TRUE(temporariesIn(dir).empty());
    EXPECT_FALSE(TestSupport::exists(path + "-journal"));

    Sql::prepareJournal(path);
    ASSERT_EQ(temporariesIn(dir).size(), 1u);
    TestSupport::writeFile(path + "-journal", "");
    ASSERT_EQ(insert("b", {}, 2), SQLITE_OK);
    EXPECT_TRUE(temporariesIn(dir).empty());
    ASSERT_EQ(count.step(), SQLITE_ROW);
    EXPECT_EQ(count.colInt(0), 2);
}

// A commit ends by removing its journal and syncing the folder; when only
// that sync fails the commit stands, and is answered as done: a caller told
// otherwise would undo around rows that are there.
TEST_F(SqlTest, ACommitWhoseFolderSyncFailsAfterItsJournalWentIsDone) {
    ASSERT_TRUE(g_flakyIsDefault);
    g_folderSyncsAsked = 0;
    ASSERT_EQ(insert("a", {}, 1), SQLITE_OK);
    EXPECT_GE(g_folderSyncsAsked, 1) << "the journal's removal is not made durable";
    g_failFolderSync = true;
    const int rc = insert("b", {}, 2);
    g_failFolderSync = false;
    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_FALSE(TestSupport::exists(path + "-journal"));
    Sql::Db other;
    ASSERT_EQ(other.openReadOnly(path), SQLITE_OK);
    Sql::Stmt count(other, "SELECT COUNT(*) FROM T;");
    ASSERT_EQ(count.step(), SQLITE_ROW);
    EXPECT_EQ(count.colInt(0), 2);
}
