/*
 * Exercises project folder naming, removal of folder trees, name ordering and name resolution
 * against real files below a scratch root. The fixture sets the storage root before a test and
 * clears it afterwards, and ResultFolder finds the projects folder through that root. The ordering
 * test touches no files and does without the fixture. Where links are involved, the removal tests
 * check what must stay as well as what must go.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ResultFolder.h"
#include "StorageIF.h"
#include "scratch_helpers.h"

using namespace UtilsTest;
using PSS::ResultFolder;

namespace {

class ResultFolderTest : public ::testing::Test {
protected:
    ScratchRoot scratch;
    // Must come after scratch, as members are built in the order they are declared. Only the path
    // is made here; a test that needs the folder creates it.
    std::string projects = scratch.partition("userdata") + "/projects/";

    // Puts one file at the top and one two folders down, so a removal has to descend before it can
    // delete the folders. The mkdir results are ignored, which lets a test call this again on a
    // top folder that still exists.
    void makeTree(const std::string& top) {
        ::mkdir(top.c_str(), 0755);
        ::mkdir((top + "/a").c_str(), 0755);
        ::mkdir((top + "/a/b").c_str(), 0755);
        writeFile(top + "/a/b/deep.tst", "d");
        writeFile(top + "/f.tst", "f");
    }
};

}  // namespace

TEST_F(ResultFolderTest, Paths) {
    // The library goes in through the partition link, while the fixture's projects path names the
    // folder behind that link. Both reach the same files.
    std::string root = scratch.root() + "/microsd_userdata/projects/";
    EXPECT_EQ(ResultFolder::getProjectsRootDir(), root);
    EXPECT_EQ(ResultFolder::getMasterDBPath(), root + "master.sql");
    EXPECT_EQ(ResultFolder::getFullProjectPath("3"), root + "3");
}

TEST_F(ResultFolderTest, NextProjectDirName) {
    struct Case {
        const char* what;
        std::vector<std::string> dirs, files;
        const char* next;
    };
    // The next name is one above the highest number among the folders, and at least 1. Names count
    // as numbers: 10 beats 2 and gives 11, where text order would end at 2 and give 3. "abc"
    // counts as 0 and "5b" as 5.
    const Case cases[] = {
        {"empty root", {}, {}, "1"},
        {"numeric order", {"1", "2", "10"}, {}, "11"},
        {"a name that is not a number", {"3", "abc"}, {}, "4"},
        {"only names that are not numbers", {"abc", "x1"}, {}, "1"},
        {"files are ignored", {"2"}, {"7", "master.sql"}, "3"},
        {"leading digits count", {"5b", "4"}, {}, "6"},
        {"a negative name", {"-5"}, {}, "1"},
    };
    EXPECT_EQ(ResultFolder::getNextProjectDirName(), "1");  // no projects root at all
    for (const Case& c : cases) {
        // Folders left from the case before would raise the number.
        removeTree(projects);
        ::mkdir(projects.c_str(), 0755);
        for (const auto& d : c.dirs) ::mkdir((projects + d).c_str(), 0755);
        for (const auto& f : c.files) writeFile(projects + f, "");
        EXPECT_EQ(ResultFolder::getNextProjectDirName(), c.next) << c.what;
    }
    // A link to a folder counts as a folder (stat follows it).
    removeTree(projects);
    ::mkdir(projects.c_str(), 0755);
    ::mkdir((projects + "4").c_str(), 0755);
    ::symlink((projects + "4").c_str(), (projects + "8").c_str());
    // The link counts under its own name, 8, and not under the 4 it points to.
    EXPECT_EQ(ResultFolder::getNextProjectDirName(), "9");
}

TEST_F(ResultFolderTest, RmEmptiesOrRemovesATree) {
    std::string top = scratch.path("tmp/tree");
    makeTree(top);
    // With true, false the contents go and the folder stays. With false, true, further down, the
    // folder goes as well, even when the path ends in a slash.
    EXPECT_EQ(ResultFolder::rm(top.c_str(), true, false), 0);
    EXPECT_TRUE(PSS::fileExists(top));
    EXPECT_TRUE(listDir(top).empty());

    makeTree(top);
    EXPECT_EQ(ResultFolder::rm((top + "/").c_str(), false, true), 0);
    EXPECT_FALSE(PSS::fileExists(top));

    // The folder is already gone, so this is the missing-path case; a null path gives the same -1.
    EXPECT_EQ(ResultFolder::rm(top.c_str(), false, false), -1);
    EXPECT_EQ(ResultFolder::rm(nullptr, false, false), -1);
}

TEST_F(ResultFolderTest, RmNeverFollowsALink) {
    std::string target = scratch.path("tmp/target");
    makeTree(target);
    std::string top = scratch.path("tmp/top");
    ::mkdir(top.c_str(), 0755);
    ::symlink(target.c_str(), (top + "/inner").c_str());
    ::symlink((target + "/f.tst").c_str(), (top + "/file-link").c_str());
    ::symlink(target.c_str(), scratch.path("tmp/toplink").c_str());

    // A link inside the tree goes, the folder it points to stays whole.
    EXPECT_EQ(ResultFolder::rm(top.c_str(), false, true), 0);
    EXPECT_FALSE(PSS::fileExists(top));

    // A link as the top: removed as a link, with or without a trailing "/".
    for (const char* suffix : {"", "/"}) {
        std::string link = scratch.path("tmp/toplink") + suffix;
        // Emptying the folder behind the link would delete the target's files, so the call is
        // refused and the link stays. The slash matters because the system resolves "toplink/" to
        // the target folder and no longer sees a link.
        EXPECT_EQ(ResultFolder::rm(link.c_str(), true, false), -1) << suffix;
        EXPECT_TRUE(PSS::fileExists(scratch.path("tmp/toplink")));
    }
    EXPECT_EQ(ResultFolder::rm((scratch.path("tmp/toplink") + "/").c_str(), false, true), 0);
    EXPECT_FALSE(PSS::fileExists(scratch.path("tmp/toplink")));

    // Following any of the three links would have cost the target at least one of these files.
    EXPECT_EQ(readFile(target + "/a/b/deep.tst"), "d");
    EXPECT_EQ(readFile(target + "/f.tst"), "f");
}

TEST(ResultFolderOrder, CompareCaseInsensitiveAndAsInt) {
    struct Case {
        std::string a, b;
        bool less;
    };
    // Names that differ only in case are not less in either direction, as a sort requires of equal
    // items. The last row needs unsigned bytes: \xe9 is 233 and sorts after "z" at 122, but as a
    // signed char it would be -23 and sort before it.
    std::vector<Case> cases = {
        {"abc", "ABD", true}, {"ABD", "abc", false}, {"ABC", "abc", false}, {"abc", "ABC", false},
        {"ab", "abc", true},  {"abc", "ab", false},  {"", "a", true},       {"a", "", false},
        {"", "", false},      {"a_", "A[", false},   {"\xe9", "z", false},
    };
    for (Case& c : cases)
        EXPECT_EQ(ResultFolder::compareCaseInsensitive(c.a, c.b), c.less) << c.a << " < " << c.b;

    EXPECT_TRUE(PSS::compareAsInt("2", "10"));
    EXPECT_FALSE(PSS::compareAsInt("10", "2"));
    // Text without leading digits counts as 0, so "abc" is below "1" but not below "0".
    EXPECT_TRUE(PSS::compareAsInt("abc", "1"));
    EXPECT_FALSE(PSS::compareAsInt("abc", "0"));
}

TEST_F(ResultFolderTest, ResolveByName) {
    std::string path, dir, file;
    ResultFolder::resolve("Site A", path);
    EXPECT_EQ(path, ResultFolder::getProjectsRootDir() + "Site A");
    ResultFolder::resolve("Site A", "Cable 1", path);
    EXPECT_EQ(path, ResultFolder::getProjectsRootDir() + "Site A/Cable 1.tst");
    ResultFolder::resolve("../up", "a/b", dir, file);
    // A slash in a name would lead out of the projects folder or into a subfolder, so none may be
    // left. The search starts behind the root, which has slashes of its own.
    EXPECT_EQ(dir.find('/', ResultFolder::getProjectsRootDir().size()), std::string::npos);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 4), ".tst");
    EXPECT_EQ(ResultFolder::resolveResultFileName("Cable 1"), "Cable 1.tst");
}
