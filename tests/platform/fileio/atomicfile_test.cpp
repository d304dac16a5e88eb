// Replacing files through a temporary, and the sweep of the temporaries a
// killed writer leaves.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fileio/AtomicFile.h"

using FileIO::AtomicFile;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestSupport::makeTempDir("atomicfile-test");
    }
    void TearDown() override { TestSupport::removeTree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> entries() const { return TestSupport::listDir(dir); }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void spit(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    std::string dir;
};

}  // namespace

TEST(TemporaryName, OnlyTheHelpersOwnNamesCount) {
    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        {".pss-a1B2c3.tmp", true},   {".pss-000000.tmp", true},  {".pss-a1B2c.tmp", false},
        {".pss-a1B2c34.tmp", false}, {".pss-a1-2c3.tmp", false}, {"pss-a1B2c3.tmp", false},
        {".pss-a1B2c3.tst", false},  {"x.pss-a1B2c3.tmp", false}, {".pss-a1B2c3.tmpx", false},
        {"cmd-journal", false},      {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FileIO::isTemporaryName(c.name), c.temporary) << c.name;
}

TEST_F(AtomicFileTest, CommitReplacesTheTargetAndLeavesNoTemporary) {
    for (bool sync : {true, false}) {
        spit(path("target"), "old");
        AtomicFile f;
        ASSERT_EQ(f.open(path("target"), 0640), 0);
        std::string tmpName = f.temporaryPath().substr(dir.size() + 1);
        EXPECT_TRUE(FileIO::isTemporaryName(tmpName)) << tmpName;
        ASSERT_TRUE(f.write("new ", 4));
        ASSERT_TRUE(f.write("text", 4));
        ASSERT_TRUE(f.writeAt("N", 1, 0));
        // Until the commit the target holds the old content.
        EXPECT_EQ(slurp(path("target")), "old");
        EXPECT_EQ(f.commit(sync), AtomicFile::REPLACED);
        EXPECT_EQ(slurp(path("target")), "New text");
        EXPECT_EQ(entries(), std::vector<std::string>{"target"});
        struct stat st;
        ASSERT_EQ(stat(path("target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);
    }
}

TEST_F(AtomicFileTest, WhatIsNotCommittedLeavesTheTargetAsItWas) {
    spit(path("target"), "old");
    {
        AtomicFile f;
        ASSERT_EQ(f.open(path("target")), 0);
        ASSERT_TRUE(f.write("new", 3));
    }  // destroyed
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
    {
        AtomicFile f;
        ASSERT_EQ(f.open(path("target")), 0);
        ASSERT_TRUE(f.write("new", 3));
        f.abandon();
        EXPECT_EQ(f.commit(true), AtomicFile::FAILED);
        // A write to a closed descriptor fails; the commit after it too.
        ASSERT_EQ(f.open(path("target")), 0);
        ::close(f.fd());
        EXPECT_FALSE(f.write("x", 1));
        EXPECT_EQ(f.commit(true), AtomicFile::FAILED);
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(slurp(path("target")), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});

    // Targets that cannot be replaced: nothing is made.
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    struct Bad {
        std::string target;
        int err;
    };
    const Bad bad[] = {{"", EINVAL}, {path("x/"), EINVAL}, {path("folder"), EISDIR},
                       {path("missing/file"), ENOENT}};
    for (const Bad& b : bad) {
        AtomicFile f;
        EXPECT_EQ(f.open(b.target), -1) << b.target;
        EXPECT_EQ(errno, b.err) << b.target;
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "target"}));
}

TEST_F(AtomicFileTest, TheSweepTakesOnlyTemporaryFiles) {
    std::string made;
    int fd = FileIO::createTemporary(dir, made);
    ASSERT_GE(fd, 0);
    ::close(fd);
    spit(path(".pss-zzzzzz.tmp"), "left by a kill");
    spit(path("keep.tst"), "a result");
    spit(path(".pss-short.tmp"), "not ours");
    ASSERT_EQ(mkdir(path(".pss-folder.tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path(".pss-dirdir.tmp").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("keep.tst").c_str(), path(".pss-linkln.tmp").c_str()), 0);

    EXPECT_EQ(FileIO::sweepTemporaries(dir), 2u);
    EXPECT_EQ(entries(), (std::vector<std::string>{".pss-dirdir.tmp", ".pss-folder.tmp",
                                                   ".pss-linkln.tmp", ".pss-short.tmp",
                                                   "keep.tst"}));
    EXPECT_EQ(slurp(path("keep.tst")), "a result");
    EXPECT_EQ(FileIO::sweepTemporaries(path("missing")), 0u);
}
