/*
 * Exercises the storage helpers: opening versioned SQLite databases, turning SQLite and stream
 * statuses into DAL codes, running small queries, checking blobs, copying and syncing files, and
 * splitting or validating values. Tests that touch the disk share a fixture with a scratch tree,
 * and the database ones first build a file with makeVersionedDB, then open it through
 * openVersionedDB. Many tests walk a table of cases and stream the case's input into the failure
 * message. Failure tests also compare what surrounds the call, such as open descriptor counts,
 * directory listings and old file contents.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <functional>

#include "StorageIF.h"
#include "marshal/Marshal.h"
#include "sqlite/Sql.h"
#include "scratch_helpers.h"
#include "storageif/StorageCodes.h"
#include "storageif/VersionSchema.h"

using namespace UtilsTest;

namespace {

// A database with a version table of the given schema version.
void makeVersionedDB(const std::string& path, int schemaVersion, bool custom = false) {
    sqlite3* db = nullptr;
    // A fatal ASSERT_ only returns from this helper, so a calling test carries on and fails at its
    // own checks.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    // One transaction holds both tables, so the version table and t reach the file together.
    ASSERT_EQ(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), SQLITE_OK);
    // The values 4, 5 and 6 are markers: the matching-version test reads 4 back as version1 and 6
    // as version3.
    ASSERT_EQ(PSS::VersionTable::create(db, custom, schemaVersion, 4, 5, 6), SQLITE_OK);
    // An INTEGER PRIMARY KEY left out of an INSERT is numbered by SQLite, so rows of a fresh table
    // get keys 1, 2, 3 in insertion order. QueryHelpers relies on that.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (key INTEGER PRIMARY KEY, v INTEGER);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

class StorageIFTest : public ::testing::Test {
protected:
    ScratchRoot scratch;
    // Initialised from scratch, so it has to stay declared after it.
    std::string dbPath = scratch.path("tmp/x.sql");
};

}  // namespace

TEST_F(StorageIFTest, OpenVersionedDBRefusesWhatIsNotOurDatabase) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> setup;
        int dal;
    };
    const Case cases[] = {
        {"missing file", [](const std::string&) {}, PSS::DAL_NO_DATABASE},
        {"garbage bytes",
         [](const std::string& p) { writeFile(p, std::string(4096, 'x') + "not a database"); },
         PSS::DAL_CORRUPT},
        {"empty file", [](const std::string& p) { writeFile(p, ""); }, PSS::DAL_CORRUPT},
        {"database without a version table",
         [](const std::string& p) {
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE t (a);", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         PSS::DAL_CORRUPT},
        {"damaged header",
         [](const std::string& p) {
             makeVersionedDB(p, 1);
             std::string bytes = readFile(p);
             // The SQLite header is 100 bytes long and starts with a 16-byte magic string.
             // Starting at 16 keeps the magic, so the file still looks like a database while the
             // other 84 header bytes are ruined.
             for (size_t i = 16; i < 100; ++i) bytes[i] = '\xff';
             writeFile(p, bytes);
         },
         PSS::DAL_CORRUPT},
        {"newer schema", [](const std::string& p) { makeVersionedDB(p, 2); },
         PSS::DAL_NEWER_VERSION},
        {"older schema", [](const std::string& p) { makeVersionedDB(p, 0); },
         PSS::DAL_UNKNOWN_VERSION},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, PSS::DAL_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so whatever the previous one left, a file or a folder, has to
        // go first.
        removeTree(dbPath);
        c.setup(dbPath);
        // Taken after the setup: for the missing file it is false and must still be false after
        // the open, which shows that the open did not create a database.
        bool existed = PSS::fileExists(dbPath);
        int fds = openFdCount();
        // A non-null start value proves that the failing open itself resets the pointer; the bogus
        // address is never dereferenced here.
        sqlite3* db = reinterpret_cast<sqlite3*>(0x1);
        // Schema 1 is asked for, so the file made with 2 counts as newer and the one made with 0
        // as unknown.
        EXPECT_EQ(PSS::openVersionedDB(dbPath, db, 1, false), c.dal);
        EXPECT_EQ(db, nullptr);
        EXPECT_EQ(openFdCount(), fds) << "a handle was left open";
        EXPECT_EQ(PSS::fileExists(dbPath), existed) << "the open made a file";
    }
}

TEST_F(StorageIFTest, OpenVersionedDBOpensTheMatchingVersion) {
    makeVersionedDB(dbPath, 1, true);
    // The same file is opened twice, and only the writable pass may add a row.
    for (bool readOnly : {false, true}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(PSS::openVersionedDB(dbPath.c_str(), db, 1, readOnly), 0);
        ASSERT_NE(db, nullptr);
        PSS::VersionRow row;
        EXPECT_EQ(PSS::readVersionTable(db, row), SQLITE_OK);
        EXPECT_EQ(row.custom, 1);
        EXPECT_EQ(row.version1, 4);
        EXPECT_EQ(row.version3, 6);
        int rc = sqlite3_exec(db, "INSERT INTO t (v) VALUES (1);", nullptr, nullptr, nullptr);
        // The insert must succeed exactly when the handle is writable; a read-only open that
        // accepted it would fail here.
        EXPECT_EQ(rc == SQLITE_OK, !readOnly);
        sqlite3_close(db);
    }
}

TEST(SqliteToDAL, EveryFailureStaysAFailure) {
    struct Case {
        int code;
        int dal;
    };
    // Extended SQLite codes carry the primary code in their low byte: SQLITE_IOERR_FSYNC is 1034,
    // and 1034 & 0xff is 10, SQLITE_IOERR. SQLITE_OK_LOAD_PERMANENTLY is 256, whose low byte is 0,
    // so masking before the comparison with SQLITE_OK would report it as success.
    const Case cases[] = {
        {SQLITE_OK, 0},
        {SQLITE_ERROR, PSS::DAL_ERROR},
        {SQLITE_CORRUPT, PSS::DAL_CORRUPT},
        {SQLITE_CORRUPT_VTAB, PSS::DAL_CORRUPT},
        {SQLITE_NOTADB, PSS::DAL_CORRUPT},
        {SQLITE_CANTOPEN, PSS::DAL_NO_DATABASE},
        {SQLITE_CANTOPEN_ISDIR, PSS::DAL_NO_DATABASE},
        {SQLITE_FULL, PSS::DAL_NO_SPACE},
        {SQLITE_IOERR, PSS::DAL_IO_ERROR},
        {SQLITE_IOERR_FSYNC, PSS::DAL_IO_ERROR},
        {SQLITE_BUSY, PSS::DAL_ERROR},
        {SQLITE_LOCKED, PSS::DAL_ERROR},
        {SQLITE_SCHEMA, PSS::DAL_ERROR},
        {SQLITE_CONSTRAINT, PSS::DAL_ALREADY_EXISTS},
        {SQLITE_CONSTRAINT_UNIQUE, PSS::DAL_ALREADY_EXISTS},
        {SQLITE_NOMEM, PSS::DAL_ERROR},
        {SQLITE_ROW, PSS::DAL_ERROR},
        {SQLITE_DONE, PSS::DAL_ERROR},
        {SQLITE_OK_LOAD_PERMANENTLY, PSS::DAL_ERROR},
        {-1, PSS::DAL_ERROR},
        {-1000, PSS::DAL_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PSS::sqliteToDAL(c.code, __FILE__, __LINE__), c.dal) << c.code;
        // The project store maps with the same table.
        EXPECT_EQ(Sql::toDal(c.code), c.dal) << c.code;
    }
    // The sweep takes in negative numbers, the primary codes and extended ones such as 1034; 0 is
    // skipped because it alone may map to 0.
    for (int code = -300; code < 5000; ++code) {
        if (code == 0) continue;
        int dal = PSS::sqliteToDAL(code, __FILE__, __LINE__);
        ASSERT_NE(dal, 0) << code;
        // A second mapping of a DAL code keeps it a failure and never turns
        // something else into "damaged" (which sets files aside).
        int again = PSS::sqliteToDAL(dal, __FILE__, __LINE__);
        ASSERT_NE(again, 0) << code;
        // Where the first mapping already gave DAL_CORRUPT, getting it again is no change, so
        // those codes are exempt.
        if (dal != PSS::DAL_CORRUPT) {
            ASSERT_NE(again, PSS::DAL_CORRUPT) << code;
        }
    }
}

TEST_F(StorageIFTest, QueryHelpers) {
    makeVersionedDB(dbPath, 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(PSS::openVersionedDB(dbPath, db, 1, false), 0);
    // Leaves t with keys 1 and 2 holding v = 7 and key 3 holding v = 8. The second table has a
    // quote in its name to test escaping.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO t (v) VALUES (7); INSERT INTO t (v) VALUES (7); "
                           "INSERT INTO t (v) VALUES (8); CREATE TABLE 'it''s' (key INTEGER "
                           "PRIMARY KEY, v); INSERT INTO 'it''s' (v) VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    int count = -5;
    EXPECT_EQ(PSS::genericGetCount(db, sqlite3_mprintf("SELECT COUNT(1) FROM '%q' WHERE v = %i", "t", 7),
                                   count, true),
              SQLITE_OK);
    EXPECT_EQ(count, 2);
    // With no row the helper reports SQLITE_DONE and must leave count alone, which the odd start
    // value -5 makes visible.
    count = -5;
    EXPECT_EQ(PSS::genericGetCount(db, sqlite3_mprintf("SELECT v FROM t WHERE v = 99"), count, true),
              SQLITE_DONE);
    EXPECT_EQ(count, -5);
    EXPECT_EQ(PSS::genericGetCount(db, sqlite3_mprintf("SELECT COUNT(1) FROM nowhere"), count, true),
              SQLITE_ERROR);
    // sqlite3_mprintf returns null when memory runs out, so a null statement has to come back as
    // SQLITE_NOMEM.
    EXPECT_EQ(PSS::genericGetCount(db, nullptr, count, true), SQLITE_NOMEM);

    struct KeyCase {
        const char* sql;
        int rc;
        int key;
    };
    // No match is a success with key -1, while two matches are an error: v = 7 is found under keys
    // 1 and 2, so the call returns -1.
    const KeyCase keys[] = {
        {"SELECT key FROM t WHERE v = 8", SQLITE_OK, 3},
        {"SELECT key FROM t WHERE v = 99", SQLITE_OK, -1},
        {"SELECT key FROM t WHERE v = 7", -1, -1},
        {"SELECT key FROM nowhere", SQLITE_ERROR, -1},
    };
    for (const KeyCase& k : keys) {
        // Starting from 42 shows that key is overwritten in every case, failures included.
        int key = 42;
        EXPECT_EQ(PSS::getKeyUnique(db, sqlite3_mprintf("%s", k.sql), 0, key, true), k.rc) << k.sql;
        EXPECT_EQ(key, k.key) << k.sql;
    }
    int key = 42;
    // The query that gave key 3 above with 0 as the third argument must fail when that argument is
    // 3.
    EXPECT_EQ(PSS::getKeyUnique(db, sqlite3_mprintf("SELECT key FROM t WHERE v = 8"), 3, key, true), -1);

    EXPECT_EQ(PSS::deleteRowByKey(db, "t", 3), SQLITE_OK);
    EXPECT_EQ(PSS::genericGetCount(db, sqlite3_mprintf("SELECT COUNT(1) FROM t"), count, true), 0);
    EXPECT_EQ(count, 2);
    // An unescaped quote in the table name would break the statement's syntax, and the row would
    // stay.
    EXPECT_EQ(PSS::deleteRowByKey(db, "it's", 1), SQLITE_OK);
    EXPECT_EQ(PSS::genericGetCount(db, sqlite3_mprintf("SELECT COUNT(1) FROM 'it''s'"), count, true), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(PSS::deleteRowByKey(db, "nowhere", 1), SQLITE_OK);
    sqlite3_close(db);

    EXPECT_TRUE(PSS::isValidKey(1));
    EXPECT_FALSE(PSS::isValidKey(-1));
    EXPECT_FALSE(PSS::isValidKey(0));
}

TEST(VerifyBlob, ComparesTheCrc) {
    const unsigned char data[] = "some stored object";
    // sizeof counts the terminating NUL, so the checksum covers 19 bytes. Passing one byte less
    // below must therefore fail, even though the visible text is the same.
    unsigned crc = static_cast<unsigned>(crc32(0L, data, sizeof data));
    EXPECT_EQ(PSS::verifyBlob(data, sizeof data, crc), 0);
    EXPECT_EQ(PSS::verifyBlob(data, sizeof data, crc ^ 1u), PSS::DAL_CORRUPT);
    EXPECT_EQ(PSS::verifyBlob(data, sizeof data - 1, crc), PSS::DAL_CORRUPT);
    EXPECT_EQ(PSS::verifyBlob(nullptr, 10, crc), PSS::DAL_CORRUPT);
    // The CRC-32 of no bytes is 0, so a null pointer with length 0 matches, whereas null with
    // length 10 above is corrupt.
    EXPECT_EQ(PSS::verifyBlob(nullptr, 0, 0), 0);
}

TEST(MapStreamStatus, Table) {
    struct Case {
        int status;
        int dal;
    };
    // The bare numbers -99 and 5 check that other statuses become an error and never 0.
    const Case cases[] = {
        {Marshal::STREAM_OK, 0},
        {Marshal::STREAM_DAMAGED, PSS::DAL_CORRUPT},
        {Marshal::STREAM_READ_FAILED, PSS::DAL_CORRUPT},
        {Marshal::STREAM_WRONG_TYPE, PSS::DAL_ERROR},
        {Marshal::STREAM_ERROR, PSS::DAL_ERROR},
        {Marshal::STREAM_UNKNOWN_VERSION, PSS::DAL_UNKNOWN_VERSION},
        {Marshal::STREAM_NEWER_FORMAT, PSS::DAL_NEWER_VERSION},
        {-99, PSS::DAL_ERROR},
        {5, PSS::DAL_ERROR},
    };
    for (const Case& c : cases) EXPECT_EQ(PSS::mapStreamStatus(c.status), c.dal) << c.status;
}

TEST_F(StorageIFTest, CopyReplacesTheDestinationWhole) {
    std::string dir = scratch.path("tmp");
    std::string src = dir + "/src.tst", dst = dir + "/dst.tst";
    std::string content(200000, '\0');
    // 7 is odd, so the low byte of i * 7 runs through all 256 values, NUL included, before
    // repeating. A copy that stopped at a NUL or shifted a block would show.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    writeFile(src, content);
    ::chmod(src.c_str(), 0640);
    for (bool sync : {false, true}) {
        // Each pass starts with a shorter file in place, so both sync settings have to replace
        // existing content.
        writeFile(dst, "old");
        ASSERT_EQ(PSS::cp(src, dst, sync), 0);
        EXPECT_EQ(readFile(dst), content);
        struct stat st;
        ASSERT_EQ(::stat(dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // The exact listing proves that no temporary file stays behind.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"dst.tst", "src.tst"}));
}

TEST_F(StorageIFTest, FailedCopyLeavesTheOldDestination) {
    std::string dir = scratch.path("tmp");
    std::string src = dir + "/src.tst", dst = dir + "/dst.tst";
    writeFile(src, std::string(300000, 'a'));
    writeFile(dst, "old");

    struct Case {
        const char* what;
        std::string from, to;
        int err;
    };
    const Case cases[] = {
        {"missing source", dir + "/none", dst, ENOENT},
        {"source is a folder", dir, dst, EISDIR},
        {"destination folder missing", src, dir + "/no/dst.tst", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds = openFdCount();
        // Cleared so that the value checked below comes from this call and not from an earlier
        // one.
        errno = 0;
        EXPECT_EQ(PSS::cp(c.from, c.to, true), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(openFdCount(), fds);
    }

    // A write that fails part way (file size limit standing in for a full card).
    struct rlimit old;
    // The limit holds for the whole process, so it is saved here and restored before any result is
    // checked. Exceeding it raises SIGXFSZ, which kills the process by default; with the signal
    // ignored, the write fails with EFBIG instead.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process may raise that again. The
    // 300000-byte source passes 65536 bytes part way through the copy.
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    int rc = PSS::cp(src, dst, true);
    // Saved at once, since the calls that restore the limit and the signal may change errno.
    int err = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EFBIG);

    EXPECT_EQ(readFile(dst), "old");
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"dst.tst", "src.tst"}));
}

TEST_F(StorageIFTest, RenameSyncAndSync) {
    std::string a = scratch.path("tmp/a"), b = scratch.partition("shared") + "/b";
    writeFile(a, "payload");
    EXPECT_EQ(PSS::rename_sync(a, b), 0);
    EXPECT_FALSE(PSS::fileExists(a));
    EXPECT_EQ(readFile(b), "payload");
    // The source is gone after the first rename, so the second must fail without touching the file
    // already at b.
    EXPECT_EQ(PSS::rename_sync(a, b), -1);
    EXPECT_EQ(readFile(b), "payload");
    EXPECT_EQ(PSS::syncFile(b), 0);
    // Directories are accepted too; syncing one is what makes a rename or a new entry inside it
    // durable.
    EXPECT_EQ(PSS::syncFile(scratch.path("tmp")), 0);
    EXPECT_EQ(PSS::syncParentDirectory(b), 0);
    EXPECT_EQ(PSS::syncFile(scratch.path("none")), -1);
    EXPECT_EQ(PSS::syncParentDirectory(scratch.path("none/x")), -1);
}

TEST_F(StorageIFTest, FileExists) {
    ::symlink("/nonexistent/target", scratch.path("tmp/dangling").c_str());
    writeFile(scratch.path("tmp/f"), "");
    EXPECT_TRUE(PSS::fileExists(scratch.path("tmp/f")));
    EXPECT_TRUE(PSS::fileExists(scratch.path("tmp").c_str()));
    // The link itself counts, not its target: a check that followed it would say false here.
    EXPECT_TRUE(PSS::fileExists(scratch.path("tmp/dangling")));
    EXPECT_FALSE(PSS::fileExists(scratch.path("tmp/none")));
    EXPECT_FALSE(PSS::fileExists(static_cast<const char*>(nullptr)));
}

TEST(PathHelpers, CombineAndSplit) {
    struct C {
        const char *folder, *name, *path;
    };
    // Exactly one slash joins two non-empty parts, however many of them bring one: "/a/" and "/b"
    // give "/a/b". An empty part adds nothing.
    const C combines[] = {
        {"/microsd_userdata/", "journal/", "/microsd_userdata/journal/"},
        {"/a", "b", "/a/b"},
        {"/a/", "/b", "/a/b"},
        {"/a", "/b", "/a/b"},
        {"", "b", "b"},
        {"/a/", "", "/a/"},
    };
    for (const C& c : combines) EXPECT_EQ(PSS::combine(c.folder, c.name), c.path);

    struct S {
        const char *path, *folder, *name;
    };
    // The folder keeps its trailing slash, and a slash at the end of the path is ignored, so
    // ".../projects/3/" still yields the name "3". A bare name gets the folder "./".
    const S splits[] = {
        {"/a/b/limits.sql", "/a/b/", "limits.sql"},
        {"/microsd_userdata/projects/3", "/microsd_userdata/projects/", "3"},
        {"/microsd_userdata/projects/3/", "/microsd_userdata/projects/", "3"},
        {"limits.sql", "./", "limits.sql"},
        {"/limits.sql", "/", "limits.sql"},
        {"/", "/", ""},
    };
    for (const S& s : splits) {
        std::string folder, name;
        PSS::split(s.path, folder, name);
        EXPECT_EQ(folder, s.folder) << s.path;
        EXPECT_EQ(name, s.name) << s.path;
    }
}

TEST(Validators, Ranges) {
    // Runs past both ends of each range, so a bound that is off by one fails.
    for (int v = -2; v <= 40; ++v) {
        EXPECT_EQ(PSS::isValidFiberMode(v), v >= 1 && v <= 3) << v;
        EXPECT_EQ(PSS::isValidFiberLimitType(v), v == 1 || v == 2) << v;
        EXPECT_EQ(PSS::isValidCopperMediaType(v), v == 1 || v == 2) << v;
        EXPECT_EQ(PSS::isValidResultType(v, false), v == 1 || v == 2) << v;
        // The flag set to true admits 0 in addition to 1 and 2.
        EXPECT_EQ(PSS::isValidResultType(v, true), v >= 0 && v <= 2) << v;
    }
    EXPECT_TRUE(PSS::isValidRegionCode(0));
    EXPECT_TRUE(PSS::isValidRegionCode(31));
    EXPECT_FALSE(PSS::isValidRegionCode(32));
    // This is what -1 becomes as an unsigned value, so a negative code passed by mistake is
    // refused too.
    EXPECT_FALSE(PSS::isValidRegionCode(0xFFFFFFFFu));
}
