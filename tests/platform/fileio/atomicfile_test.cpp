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
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fileio/AtomicFile.h"

using FileIO::AtomicFile;

namespace {

// Each test works in a folder of its own, so it can compare the full listing and notice any file
// left over.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestSupport::makeTempDir("atomicfile-test");
    }
    void TearDown() override { TestSupport::removeTree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> entries() const { return TestSupport::listDir(dir); }
    // A file that cannot be opened reads as empty text, so a comparison with real content fails
    // for a missing file too.
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file when this returns.
    static void spit(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    std::string dir;
};

}  // namespace

// A name counts when it is ".pss-", exactly six letters or digits, and ".tmp", with nothing before
// or after. Most of the refused names break one part of that: five characters, seven, a dash among
// them, another ending.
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
        // Cuts off the folder and the slash. The temporary lies beside its target, where a rename
        // can replace the target in one step.
        std::string tmpName = f.temporaryPath().substr(dir.size() + 1);
        EXPECT_TRUE(FileIO::isTemporaryName(tmpName)) << tmpName;
        ASSERT_TRUE(f.write("new ", 4));
        ASSERT_TRUE(f.write("text", 4));
        // Writes one byte at offset 0 over what is there: "new text" becomes "New text", and the
        // length stays the same.
        ASSERT_TRUE(f.writeAt("N", 1, 0));
        // Until the commit the target holds the old content.
        EXPECT_EQ(slurp(path("target")), "old");
        EXPECT_EQ(f.commit(sync), AtomicFile::REPLACED);
        EXPECT_EQ(slurp(path("target")), "New text");
        EXPECT_EQ(entries(), std::vector<std::string>{"target"});
        struct stat st;
        ASSERT_EQ(stat(path("target").c_str(), &st), 0);
        // The umask may take bits away from 0640, so only bits beyond it count as wrong: 0600
        // passes, 0644 does not.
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
    // Going out of scope without a commit removes the temporary.
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
    {
        AtomicFile f;
        ASSERT_EQ(f.open(path("target")), 0);
        ASSERT_TRUE(f.write("new", 3));
        f.abandon();
        // After abandon there is nothing to put in place, so a commit reports failure and does not
        // touch the target.
        EXPECT_EQ(f.commit(true), AtomicFile::FAILED);
        // A write to a closed descriptor fails; the commit after it too.
        ASSERT_EQ(f.open(path("target")), 0);
        ::close(f.fd());
        // The descriptor was closed behind the object's back. The failed write is remembered: the
        // commit refuses to replace the target with an incomplete file and reports the error as
        // EBADF.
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
    // No name at all, a name ending in a slash, an existing folder, and a file in a folder that is
    // missing. Each is refused at open, before anything is written, with an errno that tells them
    // apart.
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
    // Closed but not removed, this file looks just like one a killed writer left, and the sweep
    // takes it.
    int fd = FileIO::createTemporary(dir, made);
    ASSERT_GE(fd, 0);
    ::close(fd);
    spit(path(".pss-zzzzzz.tmp"), "left by a kill");
    spit(path("keep.tst"), "a result");
    spit(path(".pss-short.tmp"), "not ours");
    // The names of both folders and of the link below fit the pattern with six letters, so it is
    // their kind that spares them, not their name.
    ASSERT_EQ(mkdir(path(".pss-folder.tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path(".pss-dirdir.tmp").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("keep.tst").c_str(), path(".pss-linkln.tmp").c_str()), 0);

    // The two are the file made above and ".pss-zzzzzz.tmp". The link is neither removed nor
    // followed, so its target keeps its content.
    EXPECT_EQ(FileIO::sweepTemporaries(dir), 2u);
    EXPECT_EQ(entries(), (std::vector<std::string>{".pss-dirdir.tmp", ".pss-folder.tmp",
                                                   ".pss-linkln.tmp", ".pss-short.tmp",
                                                   "keep.tst"}));
    EXPECT_EQ(slurp(path("keep.tst")), "a result");
    EXPECT_EQ(FileIO::sweepTemporaries(path("missing")), 0u);
}

namespace {

// Uses lstat, so a symbolic link gives its own inode and not that of its target; 0 means nothing
// is there.
ino_t inodeOf(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

using TestSupport::temporariesIn;

}  // namespace

TEST_F(AtomicFileTest, AFileBegunAheadIsTheNextOneMadeInItsFolder) {
    // Given with a slash at the end here and without one below: both must count as the same
    // folder, or a second file would be made.
    FileIO::prepareTemporary(dir + "/", 0666);
    const std::vector<std::string> ahead = temporariesIn(dir);
    ASSERT_EQ(ahead.size(), 1u);
    const ino_t inode = inodeOf(path(ahead[0]));
    FileIO::prepareTemporary(dir, 0666);
    EXPECT_EQ(temporariesIn(dir), ahead) << "one kept per folder";

    AtomicFile f;
    ASSERT_EQ(f.open(path("r.tst")), 0);
    EXPECT_EQ(f.temporaryPath(), path(ahead[0]));
    ASSERT_TRUE(f.write("x", 1));
    ASSERT_EQ(f.commit(true), AtomicFile::REPLACED);
    EXPECT_EQ(entries(), std::vector<std::string>{"r.tst"});
    // The same inode under the new name shows that the prepared file itself was written and
    // renamed, not copied or made again.
    EXPECT_EQ(inodeOf(path("r.tst")), inode);
    EXPECT_EQ(slurp(path("r.tst")), "x");

    // Taken once: the next file is made anew, as is one of another mode.
    std::string made;
    int fd = FileIO::createTemporary(dir, made, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_NE(made, path(ahead[0]));
    ::unlink(made.c_str());
    // A kept file of mode 0600 must not serve a request for 0666. It is removed as well, so the
    // one temporary counted below is the file just made.
    FileIO::prepareTemporary(dir, 0600);
    fd = FileIO::createTemporary(dir, made, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(temporariesIn(dir).size(), 1u) << "the one of another mode goes";
    ::unlink(made.c_str());
}

// Anything done to a kept file since it was made, by whoever, keeps it out
// of use: the next file is a new one and what is there stays as it is.
TEST_F(AtomicFileTest, AKeptFileThatIsNoLongerAsMadeIsNeverUsed) {
    // The change is made to the kept file behind the library's back; stays tells whether something
    // must still be at its path afterwards.
    struct Case {
        const char* what;
        std::function<void(const std::string& kept)> change;
        bool stays;
    };
    const std::string other = path("other");
    const Case cases[] = {
        {"removed", [](const std::string& k) { ::unlink(k.c_str()); }, false},
        {"written", [](const std::string& k) { spit(k, "somebody's"); }, true},
        {"linked elsewhere",
         [&](const std::string& k) { ::link(k.c_str(), (k + ".link").c_str()); }, true},
        {"replaced by a link",
         [&](const std::string& k) {
             ::unlink(k.c_str());
             ::symlink(other.c_str(), k.c_str());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(other, "keep me");
        FileIO::prepareTemporary(dir);
        const std::vector<std::string> ahead = temporariesIn(dir);
        ASSERT_EQ(ahead.size(), 1u);
        const std::string kept = path(ahead[0]);
        c.change(kept);
        std::string made;
        int fd = FileIO::createTemporary(dir, made);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // A new name shows that the changed file was passed over, even where its name still
        // exists.
        EXPECT_NE(made, kept);
        EXPECT_EQ(TestSupport::exists(kept) || inodeOf(kept) != 0, c.stays);
        // In the last case the kept name links to this file; writing through it would have
        // destroyed the text.
        EXPECT_EQ(slurp(other), "keep me");
        // The kept file, its link and the new one may all be left over; without a fresh folder the
        // next case would count more than one temporary.
        TestSupport::removeTree(dir);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
}

TEST_F(AtomicFileTest, FilesBegunAheadAreBoundedAndGoWhenDropped) {
    std::vector<std::string> folders;
    // Runs up to and including SPARES, which makes one file more than may be kept, so the one in
    // folder 0 has to go.
    for (unsigned i = 0; i <= FileIO::SPARES; ++i) {
        folders.push_back(path("f" + std::to_string(i)));
        ASSERT_EQ(::mkdir(folders.back().c_str(), 0755), 0);
        FileIO::prepareTemporary(folders.back());
    }
    EXPECT_TRUE(temporariesIn(folders[0]).empty()) << "the oldest goes first";
    for (unsigned i = 1; i < folders.size(); ++i) EXPECT_EQ(temporariesIn(folders[i]).size(), 1u);
    // Removes the files from the disk as well as from the list, so none is left for a later sweep.
    FileIO::dropPreparedTemporaries();
    for (const std::string& f : folders) EXPECT_TRUE(temporariesIn(f).empty()) << f;
}

// A file made ahead for a target takes its place only where nothing is: a
// journal found there is one to replay.
TEST_F(AtomicFileTest, AFileMadeAheadForATargetNeverReplacesOneThere) {
    const std::string target = path("t.sql-journal");
    // The prepared file waits under a temporary name in the same folder; the target's own name
    // stays free until it is taken.
    FileIO::preparePlaceFor(target, 0644);
    ASSERT_EQ(temporariesIn(dir).size(), 1u);
    spit(target, "to replay");
    // A refusal uses up the prepared file too: it is gone from the folder afterwards, and another
    // has to be prepared for the next attempt.
    EXPECT_FALSE(FileIO::takePreparedFile(target));
    EXPECT_EQ(slurp(target), "to replay");
    EXPECT_TRUE(temporariesIn(dir).empty());

    ASSERT_EQ(::unlink(target.c_str()), 0);
    FileIO::preparePlaceFor(target, 0644);
    // With the name free, the same steps succeed, and the temporary turns into the target instead
    // of being left beside it.
    EXPECT_TRUE(FileIO::takePreparedFile(target));
    EXPECT_TRUE(TestSupport::exists(target));
    EXPECT_TRUE(temporariesIn(dir).empty());
}
