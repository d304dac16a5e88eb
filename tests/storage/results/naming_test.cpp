// Result file names: versions, free variants of a name, reading a result
// file back, and the order of rows by result name.
#include <gtest/gtest.h>

#include "ResultCmdShared.h"
#include "model/CopperResult.h"
#include "model/FiberResult.h"
#include "project/ResultRow.h"
#include "results_helpers.h"
#include "storageif/StorageCodes.h"

using PSS::ResultCmdShared;
using namespace ResultsTest;

TEST(ResultNaming, NextFileNameCountsTheVersionDigit) {
    // The version is the single character before the extension of the previous name: a digit
    // counts up by one and 9 wraps to 0, while anything else, or nothing, starts at 0. No
    // underscore is needed, so A1.tst ends in 1 and gives A1_2.tst. The stem always comes from the
    // result name, so x.y_5.tst passes on only its 5 and gives A1_6.tst.
    const struct {
        const char* result;
        const char* previous;
        const char* next;
    } cases[] = {
        {"A1", "", "A1_0.tst"},        {"A1", "A1_3.tst", "A1_4.tst"},
        {"A1", "A1_9.tst", "A1_0.tst"}, {"A1", "A1.tst", "A1_2.tst"},
        {"A1", "Ab.tst", "A1_0.tst"},   {"A1", "A1_3", "A1_4.tst"},
        {"A1", "x.y_5.tst", "A1_6.tst"}, {"A1", ".tst", "A1_0.tst"},
        // The name becomes one file name in the project's folder.
        {"../x/y", "", "%2E.%2Fx%2Fy_0.tst"}, {".hidden", "", "%2Ehidden_0.tst"},
    };
    for (const auto& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(ResultCmdShared::getNextFilename(c.result, c.previous, out), 0);
        EXPECT_EQ(out, c.next) << c.result << " after " << c.previous;
    }
    // An empty result name is refused, and the output keeps its old value.
    std::string out = "unchanged";
    EXPECT_EQ(ResultCmdShared::getNextFilename("", "A1_3.tst", out), -1);
    EXPECT_EQ(out, "unchanged");
}

TEST(ResultNaming, BaseExtensionAndIndex) {
    // The split is at the last dot and the extension keeps that dot, but a lone trailing dot is
    // dropped: "abc." gives "abc" and no extension.
    const struct {
        const char* name;
        const char* base;
        const char* ext;
    } split[] = {{"a.b.tst", "a.b", ".tst"}, {"abc", "abc", ""}, {"abc.", "abc", ""}, {".tst", "", ".tst"}};
    for (const auto& c : split) {
        std::string base, ext;
        ResultCmdShared::separateFileExtension(c.name, base, ext);
        EXPECT_EQ(base, c.base) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
    }
    // The index is written even when the character is no digit: 'x' - '0' is 120 - 48 = 72, with
    // false returned. With no character before the extension, the -99 set beforehand stays.
    const struct {
        const char* name;
        bool found;
        int index;
    } index[] = {{"A1_7.tst", true, 7}, {"A1_x.tst", false, 'x' - '0'}, {".tst", false, -99}};
    for (const auto& c : index) {
        int i = -99;
        EXPECT_EQ(ResultCmdShared::getIndexFromFilename(c.name, i), c.found) << c.name;
        EXPECT_EQ(i, c.index) << c.name;
    }
}

class FreeNames : public Scratch {};

TEST_F(FreeNames, TheNameOrTheFirstFreeNumberedVariant) {
    std::string dir = user("labels"), out;
    ASSERT_EQ(ResultCmdShared::nextAvailableFileName(dir, "r.tst", out), 0);
    EXPECT_EQ(out, "r.tst");
    writeFile(dir + "/r.tst", "");
    writeFile(dir + "/r(1).tst", "");
    // The folder may be given with or without a trailing slash.
    ASSERT_EQ(ResultCmdShared::nextAvailableFileName(dir + "/", "r.tst", out), 0);
    EXPECT_EQ(out, "r(2).tst");
    // With r.tst and (1) to (10) all taken, the search gives up instead of trying (11).
    for (int i = 2; i <= 10; ++i) writeFile(dir + "/r(" + std::to_string(i) + ").tst", "");
    out = "unchanged";
    EXPECT_EQ(ResultCmdShared::nextAvailableFileName(dir, "r.tst", out), -1);
    EXPECT_EQ(out, "unchanged");
}

TEST_F(FreeNames, ResultFilesThatCannotBeReadGiveNoObject) {
    // The pointers start non-null and are never dereferenced, so the null checks after the first
    // calls prove that a failed read clears them.
    Tarsel::FiberResult* fiber = reinterpret_cast<Tarsel::FiberResult*>(1);
    Tarsel::CopperResult* copper = reinterpret_cast<Tarsel::CopperResult*>(1);
    std::string missing = projects("1/none_0.tst"), junk = projects("1/junk_0.tst");
    EXPECT_EQ(ResultCmdShared::getFiberResult(missing.c_str(), fiber), PSS::DAL_NOT_FOUND);
    EXPECT_EQ(fiber, nullptr);
    EXPECT_EQ(ResultCmdShared::getCopperResult(missing.c_str(), copper), PSS::DAL_NOT_FOUND);
    EXPECT_EQ(copper, nullptr);
    writeFile(junk, std::string(64, 'j'));
    EXPECT_EQ(ResultCmdShared::getFiberResult(junk.c_str(), fiber), PSS::DAL_CORRUPT);
    EXPECT_EQ(fiber, nullptr);
    EXPECT_EQ(ResultCmdShared::getCopperResult(junk.c_str(), copper), PSS::DAL_CORRUPT);
    EXPECT_EQ(copper, nullptr);
}

TEST(ResultNaming, RowsOrderByResultNameBytes) {
    auto row = [](const std::string& name) {
        return Project::ResultRow(-1, 0, Project::ResultRow::RESULT_FIBER, 0, name, 0, 0, 0, 0, 0,
                                  false, 0, 0, name + "_0.tst", Tarsel::ScaledInt(0, 0),
                                  Tarsel::ScaledInt(0, 0), false);
    };
    EXPECT_TRUE(PSS::cmpResultRowName(row("AB"), row("ABC")));
    EXPECT_TRUE(PSS::cmpResultRowName(row("ABC"), row("ABD")));
    EXPECT_FALSE(PSS::cmpResultRowName(row("B"), row("ABC")));
    // Equal names must compare false both ways, as a sort needs a strict order.
    EXPECT_FALSE(PSS::cmpResultRowName(row("A"), row("A")));
    // The first byte 0xC3 is 195 unsigned, after 'Z' at 90; as a signed char it would be -61 and
    // sort before it.
    EXPECT_TRUE(PSS::cmpResultRowName(row("Z"), row("\xC3\xA9")));  // bytes, not signed chars
}
