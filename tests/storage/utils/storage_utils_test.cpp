/*
 * Exercises the storage helpers: free-space limits, blob compression, marking files as bad, the
 * mount check and the creation of folders. Several tests judge a call by the lines it leaves in
 * the shared trace buffer as well as by its result, so the buffer is emptied before a check that a
 * line is absent. The space test swaps statvfs for a fake to reach the limits to the byte. The
 * mount tests make their own scratch roots, because each case damages the one it uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "StorageIF.h"
#include "StorageUtils.h"
#include "scratch_helpers.h"
#include "storageif/StorageRoot.h"
#include "trace/Trace.h"

using namespace UtilsTest;

namespace {

// Looks for part of a line in the whole buffer, so a hit may come from any call since the last
// clear.
bool traced(const char* text) {
    for (const std::string& l : TraceBuffer::instance().snapshot())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The fixed seed gives the same bytes on each run, and bytes without a pattern are what zlib
// cannot shrink.
std::vector<unsigned char> randomBytes(size_t n) {
    std::mt19937 gen(1234);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

class UtilsTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        // The buffer outlives a test, and lines left by an earlier one could satisfy traced().
        TraceBuffer::instance().clear();
        TraceBuffer::instance().setMaxLength(20000);
    }
    ScratchRoot scratch;
};

// The free figure the fake statvfs reports, and the path it was asked about.
struct FakeFs {
    // Static, because call has no object that could carry these values. They also keep their
    // values from one case to the next.
    static uint64_t blocks;
    static unsigned long bsize, frsize;
    static bool fail;
    static std::string asked;
    static int call(const char* path, struct statvfs* sv) {
        asked = path;
        if (fail) return -1;
        // Fields not filled in below read as 0. Code that took f_bfree in place of f_bavail would
        // therefore see a full disk and fail the cases that expect space.
        std::memset(sv, 0, sizeof *sv);
        sv->f_bavail = blocks;
        sv->f_bsize = bsize;
        sv->f_frsize = frsize;
        return 0;
    }
};
uint64_t FakeFs::blocks = 0;
unsigned long FakeFs::bsize = 1;
// With 0, no fragment size is given, and the cases that leave it so expect f_bsize to be the unit.
unsigned long FakeFs::frsize = 0;
bool FakeFs::fail = false;
std::string FakeFs::asked;

class SpaceTest : public UtilsTestBase {
protected:
    void SetUp() override {
        UtilsTestBase::SetUp();
        FakeFs::fail = false;
        PSS::setStatvfsFunction(FakeFs::call);
    }
    // The hook is process-wide; left in place, it would feed invented figures to later tests.
    void TearDown() override { PSS::setStatvfsFunction(nullptr); }
};

}  // namespace

TEST_F(SpaceTest, ReservesExactlyAtTheBoundary) {
    struct Case {
        bool shared;
        uint64_t blocks;
        unsigned long bsize;
        unsigned bytes;
        bool ok;
        unsigned long frsize = 0;  // the unit of the counts, when given
    };
    // The user partition has to keep 30 MiB (31457280 bytes) beyond the request, and the shared
    // one 102400 bytes; an exact fit passes. 7681 blocks of 4096 leave 4096 bytes above the 30
    // MiB, so a request of 4096 fits and 4097 does not. With 4096-byte fragments, 7680 is again
    // exactly 30 MiB; counted in f_bsize it would be 16 times as much, and the request for 1 byte
    // would wrongly pass.
    const Case cases[] = {
        {false, 31457280, 1, 0, true},
        {false, 31457279, 1, 0, false},
        {false, 31457280, 1, 1, false},
        {false, 7680, 4096, 0, true},  // 30 MiB in 4 KiB blocks
        {false, 7681, 4096, 4096, true},
        {false, 7681, 4096, 4097, false},
        {false, 0, 4096, 0, false},
        {false, 100, 4096, 0xFFFFFFFFu, false},  // a request beyond what there is never wraps
        {false, ~0ull, 4096, 0xFFFFFFFFu, true},
        {false, 7680, 65536, 0, true, 4096},  // counted in fragments, not in f_bsize
        {false, 7680, 65536, 1, false, 4096},
        {true, 102400, 1, 0, true},
        {true, 102399, 1, 0, false},
        {true, 25, 4096, 0, true},
        {true, 26, 4096, 4096, true},
        {true, 26, 4096, 4097, false},
    };
    for (const Case& c : cases) {
        FakeFs::blocks = c.blocks;
        FakeFs::bsize = c.bsize;
        FakeFs::frsize = c.frsize;
        bool ok = c.shared ? PSS::isSharedSpaceAvailable(c.bytes) : PSS::isSpaceAvailable(c.bytes);
        EXPECT_EQ(ok, c.ok) << c.shared << " " << c.blocks << "x" << c.bsize << " + " << c.bytes;
        // Confirms that each check asks about its own partition.
        EXPECT_EQ(FakeFs::asked, scratch.root() + (c.shared ? "/microsd_shared/" : "/microsd_userdata/"));
    }
    // The fake returns before it fills the struct, so the caller has to act on the -1 and report
    // no space.
    FakeFs::fail = true;
    FakeFs::blocks = ~0ull;
    EXPECT_FALSE(PSS::isSpaceAvailable(0));
    EXPECT_FALSE(PSS::isSharedSpaceAvailable(0));
}

TEST_F(UtilsTestBase, FreeBytesAndFileSize) {
    EXPECT_GT(PSS::getFreeBytes(scratch.root().c_str()), 0);
    EXPECT_EQ(PSS::getFreeBytes(scratch.path("none").c_str()), -1);
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_size = 10;
    st.st_blocks = 8;
    // The size is the space occupied, in units of 512 bytes, and not st_size: 8 blocks give 4096
    // for a file of 10 bytes. The result keeps 32 bits, which is why 4 GiB + 512 comes back as 512
    // below.
    EXPECT_EQ(PSS::getFileSize(st), 4096u);
    st.st_blocks = (1ll << 23) + 1;  // 4 GiB + 512 wraps
    EXPECT_EQ(PSS::getFileSize(st), 512u);
}

TEST_F(UtilsTestBase, CompressRoundTrip) {
    std::vector<unsigned char> src(4096);
    // A pattern that repeats every 13 bytes, so the data is sure to shrink.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i % 13);
    unsigned char* out = nullptr;
    unsigned outLen = 0;
    PSS::compressBlob(src.data(), src.size(), out, outLen, 9);
    ASSERT_NE(out, nullptr);
    ASSERT_GT(outLen, 0u);
    ASSERT_LT(outLen, src.size());

    unsigned char* back = nullptr;
    unsigned backLen = 0;
    PSS::uncompressBlob(out, outLen, src.size(), back, backLen);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(backLen, src.size());
    EXPECT_EQ(std::memcmp(back, src.data(), src.size()), 0);
    // The buffers from both functions belong to the caller and are released with delete[].
    delete[] back;

    // A capacity smaller than the data's real size fails.
    back = reinterpret_cast<unsigned char*>(1);
    // Starting from values other than null and 0 shows that the failing call resets both outputs
    // itself.
    backLen = 7;
    PSS::uncompressBlob(out, outLen, src.size() - 1, back, backLen);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(backLen, 0u);
    // In zlib, -5 is Z_BUF_ERROR: the output did not fit the buffer.
    EXPECT_TRUE(traced("uncompress returned -5"));

    // Bytes that are no zlib stream.
    PSS::uncompressBlob(src.data(), 100, 4096, back, backLen);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(backLen, 0u);
    delete[] out;
}

TEST_F(UtilsTestBase, CompressGivesNothingWhenTheDataDoesNotShrink) {
    // For 0 and 1 bytes, zlib's header and checksum alone are larger than the data; the longer
    // inputs are random and do not shrink. This is an ordinary outcome and not a failure: the
    // outputs become null and 0, and the trace gives the reason without the failure line.
    for (size_t len : {0, 1, 1000, 4096}) {
        TraceBuffer::instance().clear();
        std::vector<unsigned char> src = randomBytes(len);
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        unsigned outLen = 99;
        PSS::compressBlob(src.data(), len, out, outLen, 9);
        EXPECT_EQ(out, nullptr) << len;
        EXPECT_EQ(outLen, 0u) << len;
        EXPECT_FALSE(traced("compression attempt failed")) << len;
        EXPECT_TRUE(traced("Original size is less than or equal to compressed size")) << len;
    }
}

TEST_F(UtilsTestBase, FailedCompressionLeavesTheOutputs) {
    std::vector<unsigned char> src(100, 'a');
    unsigned char sentinel = 0;
    unsigned char* out = &sentinel;
    unsigned outLen = 77;
    // zlib accepts levels up to 9, so this call fails. Unlike data that does not shrink, a failure
    // leaves both outputs untouched, so a caller has to initialise them to be able to tell.
    PSS::compressBlob(src.data(), src.size(), out, outLen, 42);  // no such level
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(outLen, 77u);
}

TEST_F(UtilsTestBase, UncompressRefusesAnOversizedOriginal) {
    std::vector<unsigned char> src(4096, 'z');
    unsigned char* packed = nullptr;
    unsigned packedLen = 0;
    PSS::compressBlob(src.data(), src.size(), packed, packedLen, 9);
    ASSERT_NE(packed, nullptr);

    struct Case {
        unsigned size, max;
        bool ok;
    };
    // The limit is inclusive: a stated size of 4096 passes under a ceiling of 4096, while 4097 is
    // refused even though the data itself would fit. A damaged length such as 0xFFFFFFFF thus ends
    // in null and 0.
    const Case cases[] = {
        {4096, PSS::MAX_UNCOMPRESSED_SIZE, true},
        {PSS::MAX_UNCOMPRESSED_SIZE + 1, PSS::MAX_UNCOMPRESSED_SIZE, false},
        {0xFFFFFFFFu, PSS::MAX_UNCOMPRESSED_SIZE, false},
        {4096, 4096, true},
        {4097, 4096, false},
    };
    for (const Case& c : cases) {
        unsigned char* out = nullptr;
        unsigned outLen = 0;
        PSS::uncompressBlob(packed, packedLen, c.size, out, outLen, c.max);
        EXPECT_EQ(out != nullptr, c.ok) << c.size;
        EXPECT_EQ(outLen, c.ok ? 4096u : 0u) << c.size;
        delete[] out;
    }
    // The default ceiling applies to callers that pass none.
    unsigned char* out = nullptr;
    unsigned outLen = 0;
    PSS::uncompressBlob(packed, packedLen, 0xFFFFFFF0u, out, outLen);
    EXPECT_EQ(out, nullptr);
    delete[] packed;
}

TEST_F(UtilsTestBase, MarkBadRenamesInTheSameFolder) {
    struct Case {
        const char *path, *marked;
    };
    // The last part of the path gets a dot in front and ".bad" behind, and the folder stays the
    // same, because a rename cannot cross file systems. A bare name is placed in "./", and a
    // trailing slash is dropped first, so "custom/" becomes ".custom.bad" beside the folder.
    const Case names[] = {
        {"/a/b/limits.sql", "/a/b/.limits.sql.bad"},
        {"limits.sql", "./.limits.sql.bad"},
        {"/microsd_userdata/custom/", "/microsd_userdata/.custom.bad"},
    };
    for (const Case& c : names) EXPECT_EQ(PSS::markedBadPath(c.path), c.marked);

    std::string dir = scratch.partition("userdata") + "/custom";
    ::mkdir(dir.c_str(), 0755);
    std::string file = dir + "/limits.sql";
    writeFile(file, "damaged");
    EXPECT_FALSE(PSS::isMarkedBad(file));
    PSS::markBad(file);
    EXPECT_FALSE(PSS::fileExists(file));
    EXPECT_EQ(readFile(dir + "/.limits.sql.bad"), "damaged");
    EXPECT_TRUE(PSS::isMarkedBad(file));
    EXPECT_TRUE(traced("Moving "));

    TraceBuffer::instance().clear();
    PSS::markBad(file.c_str());  // missing now: passes silently
    EXPECT_TRUE(traced("Moving "));
    EXPECT_FALSE(traced("errno"));
    EXPECT_TRUE(PSS::isMarkedBad(file));

    // Takes the original name, as isMarkedBad does, and removes the renamed file that markBad
    // left.
    PSS::deleteBadFile(file);
    EXPECT_FALSE(PSS::isMarkedBad(file));
    EXPECT_TRUE(listDir(dir).empty());
}

TEST(MountCheck, AgainstTheMountTable) {
    {
        // A fresh root passes as it stands, which makes it the baseline for the cases below. The
        // inner block ends its life, and so clears the storage root, before the next one is set.
        ScratchRoot s;
        EXPECT_TRUE(PSS::checkMountForMicrosd());
        EXPECT_TRUE(PSS::waitForMicrosd());
    }
    struct Case {
        const char* what;
        std::function<void(ScratchRoot&)> change;
    };
    // Each row breaks one thing in a working setup. All three partitions must be links, and the
    // mount table must list the folder behind each one. The paths are compared as text, so a
    // single trailing slash is enough to miss.
    const Case cases[] = {
        {"one partition not mounted",
         [](ScratchRoot& s) { s.writeMtab({s.partition("userdata"), s.partition("shared")}); }},
        {"mount dir differs by a trailing slash",
         [](ScratchRoot& s) {
             s.writeMtab({s.partition("userdata") + "/", s.partition("shared"), s.partition("system")});
         }},
        {"no mount table", [](ScratchRoot& s) { ::unlink(s.path("etc/mtab").c_str()); }},
        {"link missing", [](ScratchRoot& s) { ::unlink(s.path("microsd_shared").c_str()); }},
        {"a folder in place of the link",
         [](ScratchRoot& s) {
             ::unlink(s.path("microsd_system").c_str());
             ::mkdir(s.path("microsd_system").c_str(), 0755);
         }},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the damage of one from carrying over to the next.
        ScratchRoot s;
        c.change(s);
        EXPECT_FALSE(PSS::checkMountForMicrosd()) << c.what;
    }
}

TEST(MountCheck, WaitSeesPartitionsThatComeLate) {
    ScratchRoot s;
    ::unlink(s.path("microsd_userdata").c_str());
    // Restores the missing link while the main thread is already waiting for it.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ::symlink(s.partition("userdata").c_str(), s.path("microsd_userdata").c_str());
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(PSS::waitForMicrosd());
    // Joined before s goes out of scope, as the thread uses it by reference; destroying a thread
    // that was not joined would also end the program.
    later.join();
    // The bound is below the 250 ms sleep because t0 is taken after the thread was started, when
    // part of the sleep may have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

TEST_F(UtilsTestBase, DeleteAndCountFiles) {
    std::string dir = scratch.path("tmp/d");
    ::mkdir(dir.c_str(), 0755);
    writeFile(dir + "/a.tst", "1");
    writeFile(dir + "/b.tst", "2");
    ::mkdir((dir + "/sub").c_str(), 0755);
    ::symlink((dir + "/a.tst").c_str(), (dir + "/link").c_str());
    unsigned count = 99;
    ASSERT_TRUE(PSS::countDirFiles(dir, count));
    // The folder has four entries, but the subfolder and the link do not count.
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(PSS::deleteFile(dir + "/a.tst", true), 0);
    EXPECT_EQ(PSS::deleteFile((dir + "/b.tst").c_str(), false), 0);
    // The file is already gone, and deleting it again reports -1.
    EXPECT_EQ(PSS::deleteFile(dir + "/a.tst", true), -1);
    ASSERT_TRUE(PSS::countDirFiles(dir, count));
    EXPECT_EQ(count, 0u);

    count = 99;
    EXPECT_FALSE(PSS::countDirFiles(scratch.path("none"), count));
    EXPECT_TRUE(traced("Directory doesn't exist: "));
    // A missing folder leaves count as it was, so a caller must look at the return value first.
    EXPECT_EQ(count, 99u);
}

TEST_F(UtilsTestBase, CreateRelativeDir) {
    std::string base = scratch.path("tmp/");
    EXPECT_TRUE(PSS::createRelativeDir(base, "new", 0700));
    struct stat st;
    ASSERT_EQ(::stat((base + "new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 0700 has no group or other bits, so a usual umask such as 022 takes nothing away from it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(traced("mkdir("));

    TraceBuffer::instance().clear();
    EXPECT_TRUE(PSS::createRelativeDir(base, "new", 0700));
    EXPECT_FALSE(traced("mkdir("));  // exists: no mkdir at all

    // Only the last part of the path is created; missing parents make the call fail.
    EXPECT_FALSE(PSS::createRelativeDir(base, "no/such/parent", 0755));
    EXPECT_TRUE(traced("Unable to create "));

    // Without a base, the folder goes below the user partition.
    EXPECT_TRUE(PSS::createRelativeDir("labels/", 0755));
    EXPECT_TRUE(PSS::fileExists(scratch.partition("userdata") + "/labels"));
}

TEST_F(UtilsTestBase, CreateFileSystemLaysOutTheUserPartition) {
    // The umask is taken off the mode given to mkdir, so it is fixed here to make the check for
    // 0755 below independent of the caller's shell.
    mode_t old = ::umask(022);
    ASSERT_TRUE(PSS::createFileSystem());
    ::umask(old);
    std::string user = scratch.partition("userdata");
    EXPECT_EQ(listDir(user), (std::vector<std::string>{"custom", "journal", "labels", "projects",
                                                       "settings", "unofficial"}));
    for (const std::string& d : listDir(user)) {
        struct stat st;
        ASSERT_EQ(::stat((user + "/" + d).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << d;
    }
    EXPECT_EQ(PSS::getJournalPath(), scratch.root() + "/microsd_userdata/journal/cmd-journal");

    // The master database and the project "DEFAULT" come with the projects folder.
    EXPECT_EQ(listDir(user + "/projects"), (std::vector<std::string>{"1", "master.sql"}));
    EXPECT_EQ(listDir(user + "/projects/1"), std::vector<std::string>{"project.sql"});

    // A second start leaves an existing projects folder as it is.
    writeFile(user + "/projects/keep", "x");
    // Taken after "keep" was added, so the comparison would show a folder that was emptied as well
    // as one that gained another project.
    std::vector<std::string> before = listDir(user + "/projects");
    ASSERT_TRUE(PSS::createFileSystem());
    EXPECT_EQ(listDir(user + "/projects"), before);

    // A user partition that cannot be written fails the layout.
    removeTree(user);
    // The partition link now points to nothing, so no folder can be made below it.
    EXPECT_FALSE(PSS::createFileSystem());
}
