// Merge rules of fiber and copper results, and the summary they keep.
#include <gtest/gtest.h>

#include <memory>

#include "model/FiberResultMetadata.h"
#include "results_helpers.h"

using namespace Tarsel;
using namespace ModelTest;

// Exercises how a test enters a result and what that does to the summary. A merge answers with
// flags that can be combined; MERGE_OK means the test was taken in and the summary brought up to
// date, any other value means the result is unchanged. Fiber results hold one test of each kind
// and take ownership of the raw pointer on success, while a copper result holds a single test that
// it shares with the caller through CopperTestPtr.
TEST(FiberMerge, RulesAndFlags) {
    struct Case {
        const char* what;
        // A plain number and not the enumeration, so that rows can hold a kind such as 9 that does
        // not exist.
        unsigned type;
        unsigned verdict;
        bool warning;
        bool ignoreWarnings;
        bool replace;
        // The expected value is compared whole, so a row with two reasons for refusal has to list
        // both. Replace lifts just the refusal of a kind already held; an unknown kind or a
        // missing verdict is still refused.
        int flags;
        unsigned testsAfter;  // the result starts with one OTDR test (pass)
    } cases[] = {
        {"a new kind", FIBER_TEST_LOSS_LENGTH, VERDICT_PASS, false, false, false, MERGE_OK, 2},
        {"a kind held, no replace", FIBER_TEST_OTDR, VERDICT_FAIL, false, false, false,
         MERGE_TEST_EXISTS, 1},
        {"a kind held, replace", FIBER_TEST_OTDR, VERDICT_FAIL, false, false, true, MERGE_OK, 1},
        {"warnings not ignored", FIBER_TEST_POWER_METER, VERDICT_PASS, true, false, false,
         MERGE_HAS_WARNINGS, 1},
        {"warnings ignored", FIBER_TEST_POWER_METER, VERDICT_PASS, true, true, false, MERGE_OK, 2},
        {"held and warnings", FIBER_TEST_OTDR, VERDICT_PASS, true, false, false,
         MERGE_TEST_EXISTS | MERGE_HAS_WARNINGS, 1},
        {"unknown kind", 9, VERDICT_PASS, false, false, true, MERGE_INVALID_TEST, 1},
        {"no verdict", FIBER_TEST_INSPECTION, VERDICT_NONE, false, false, true, MERGE_INVALID_TEST,
         1},
    };
    for (const Case& c : cases) {
        FiberResult result;
        fillFiber(result, {FIBER_TEST_OTDR});
        FiberTest* held = result.getTest(FIBER_TEST_OTDR);
        std::unique_ptr<FiberTest> t(new FiberTest(fiberTest(FIBER_TEST_OTDR, VERDICT_PASS)));
        t->setType(c.type);
        t->setVerdict(c.verdict);
        if (c.warning) t->addWarning(42);
        // The unique_ptr keeps the test during the call, because a refused test still belongs to
        // the caller and has to be freed here.
        FiberTest* raw = t.get();
        int flags = result.mergeTest(raw, c.ignoreWarnings, c.replace);
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(result.getNumTests(), c.testsAfter) << c.what;
        if (flags == MERGE_OK) {
            t.release();  // the result owns it now
            // Compares addresses: the result keeps the very object it was given, not a copy.
            EXPECT_EQ(result.getTest(static_cast<FiberTestType>(c.type)), raw) << c.what;
        } else {
            // The old pointer is used in this branch only. After a successful replace the object
            // behind it may be gone.
            EXPECT_EQ(result.getTest(FIBER_TEST_OTDR), held) << c.what;  // untouched
            EXPECT_EQ(held->getVerdict(), VERDICT_PASS) << c.what;
        }
    }
}

TEST(FiberMerge, NullAndOwnTestsAreRefused) {
    FiberResult result;
    fillFiber(result, {FIBER_TEST_OTDR});
    // Both permissive arguments are true, so nothing but the missing test can cause the refusal.
    EXPECT_EQ(result.mergeTest(nullptr, true, true), MERGE_NO_TEST);
    // Merging the test it already owns must not free it.
    EXPECT_EQ(result.mergeTest(result.getTest(FIBER_TEST_OTDR), true, true), MERGE_TEST_EXISTS);
    EXPECT_EQ(result.getNumTests(), 1u);
    // Reads through the pointer after the refused merge, which needs the test to be still alive.
    EXPECT_EQ(result.getTest(FIBER_TEST_OTDR)->getVerdict(), VERDICT_PASS);
}

TEST(FiberMerge, SummaryFollowsTheTests) {
    FiberResult result;
    result.getSummary().setResultName("Panel A-01");
    // The times are 100, 300, 200 and 50 in merge order, so the summary's 300 is the latest and
    // not simply the last one merged.
    FiberTest otdr = fiberTest(FIBER_TEST_OTDR, VERDICT_PASS, 100);
    otdr.setLength(ScaledInt(10000, 1));  // 1000.0 m
    FiberTest loss = fiberTest(FIBER_TEST_LOSS_LENGTH, VERDICT_PASS_STAR, 300);
    loss.setLength(ScaledInt(1200, 0));  // longest, at another scale
    FiberTest power = fiberTest(FIBER_TEST_POWER_METER, VERDICT_FAIL, 200);
    power.setHeadroom(ScaledInt(-5, 1));  // smallest headroom
    // 1199.5 m against 1200 m for the loss test. The raw number 11995 is the larger one, so
    // lengths have to be compared by value, with their scales.
    power.setLength(ScaledInt(11995, 1));
    FiberTest inspection = fiberTest(FIBER_TEST_INSPECTION, VERDICT_INFO_ONLY, 50);
    inspection.setLength(ScaledInt());
    for (const FiberTest* t : {&otdr, &loss, &power, &inspection})
        ASSERT_EQ(result.mergeTest(new FiberTest(*t), false, false), MERGE_OK);

    // A reference, so the checks after the replacement below see the updated summary without
    // fetching it again.
    const ResultSummary& s = result.getSummary();
    EXPECT_EQ(s.getResultName(), "Panel A-01");
    EXPECT_EQ(s.getResultType(), RESULT_TYPE_FIBER);
    EXPECT_EQ(s.getTime(), 300);
    // Each kind sets the bit of its own number: 0x02 + 0x04 + 0x08 + 0x10 = 0x1E for kinds 1 to 4.
    EXPECT_EQ(s.getTestVec(), 0x1Eu);
    EXPECT_EQ(s.getStatus(), unsigned(VERDICT_FAIL));
    EXPECT_EQ(s.getNumPassed(), 1u);
    EXPECT_EQ(s.getNumPassedStar(), 1u);
    EXPECT_EQ(s.getNumFailed(), 1u);
    EXPECT_EQ(s.getNumDocOnlyTests(), 1u);
    EXPECT_EQ(s.getNumTests(), 4u);
    EXPECT_EQ(s.getLength(), ScaledInt(1200, 0));
    EXPECT_EQ(s.getHeadroom(), ScaledInt(-5, 1));

    // Replacing the failed test brings the status to the worst that is left.
    FiberTest fixed = fiberTest(FIBER_TEST_POWER_METER, VERDICT_PASS, 400);
    ASSERT_EQ(result.mergeTest(new FiberTest(fixed), false, true), MERGE_OK);
    EXPECT_EQ(s.getStatus(), unsigned(VERDICT_PASS_STAR));
    EXPECT_EQ(s.getNumFailed(), 0u);
    EXPECT_EQ(s.getTime(), 400);
    // The headroom of -0.5 went with the replaced test, so the smallest one left is 2.13. The
    // summary has to be worked out from the tests held now, since a running minimum would keep the
    // old value.
    EXPECT_EQ(s.getHeadroom(), ScaledInt(213, 2));

    // Metadata mirrors it, replacing what the object held.
    FiberResultMetadata md;
    // An entry from before the call. If getMetadata added to the list instead of replacing it,
    // there would be five entries.
    FiberResultMetadata::TestInfo stale;
    md.addTest(stale);
    result.getMetadata(&md);
    EXPECT_EQ(md.getSummary(), s);
    ASSERT_EQ(md.getTests().size(), 4u);
    EXPECT_EQ(md.getTests()[0].type, unsigned(FIBER_TEST_OTDR));  // kind order
    // The power meter test was merged last but stands third, and its time is that of the
    // replacement.
    EXPECT_EQ(md.getTests()[2].time, 400);
}

TEST(FiberMerge, InfoOnlyResultAndEmptyResult) {
    FiberResult empty;
    EXPECT_EQ(empty.getSummary().getStatus(), unsigned(VERDICT_NONE));
    EXPECT_EQ(empty.getSummary().getNumTests(), 0u);
    EXPECT_EQ(empty.getSummary().getResultType(), RESULT_TYPE_FIBER);

    // Documentation-only tests have a counter of their own and give the result their status when
    // nothing else is there.
    FiberResult docs;
    ASSERT_EQ(docs.mergeTest(new FiberTest(fiberTest(FIBER_TEST_INSPECTION, VERDICT_INFO_ONLY)),
                             false, false),
              MERGE_OK);
    EXPECT_EQ(docs.getSummary().getStatus(), unsigned(VERDICT_INFO_ONLY));
    EXPECT_EQ(docs.getSummary().getNumDocOnlyTests(), 1u);
    EXPECT_EQ(docs.getSummary().getHeadroom(), ScaledInt());  // no test had one
}

TEST(CopperMerge, RulesAndFlags) {
    CopperResult result;
    EXPECT_EQ(result.mergeCopperTest(CopperTestPtr(), true), MERGE_NO_TEST);

    CopperTestPtr first(new CopperTest(copperTest(VERDICT_PASS, 10)));
    ASSERT_EQ(result.mergeCopperTest(first, false), MERGE_OK);
    EXPECT_EQ(result.getCopperTest(), first);
    EXPECT_EQ(result.getSummary().getResultType(), RESULT_TYPE_COPPER);
    EXPECT_EQ(result.getSummary().getNumPassed(), 1u);
    EXPECT_EQ(result.getSummary().getTime(), 10);

    // Refused first and merged later with replace, which shows that a refusal leaves the caller's
    // test usable.
    CopperTestPtr second(new CopperTest(copperTest(VERDICT_FAIL, 20)));
    EXPECT_EQ(result.mergeCopperTest(second, false), MERGE_TEST_EXISTS);
    EXPECT_EQ(result.getCopperTest(), first);

    CopperTestPtr invalid(new CopperTest(copperTest(VERDICT_FAIL)));
    invalid->setType(7);
    // Both reasons are reported together, so the check does not stop at the first one.
    EXPECT_EQ(result.mergeCopperTest(invalid, false), MERGE_TEST_EXISTS | MERGE_INVALID_TEST);

    ASSERT_EQ(result.mergeCopperTest(second, true), MERGE_OK);
    EXPECT_EQ(result.getCopperTest(), second);
    EXPECT_EQ(result.getSummary().getStatus(), unsigned(VERDICT_FAIL));
    // The counters describe the test now held. The earlier pass is not carried over.
    EXPECT_EQ(result.getSummary().getNumPassed(), 0u);
    EXPECT_EQ(result.getSummary().getNumFailed(), 1u);
    EXPECT_EQ(result.getSummary().getTestVec(), 1u << COPPER_TEST_AUTOTEST);
    EXPECT_EQ(result.getSummary().getLength(), ScaledInt(873, 1));
}

TEST(CopperMerge, ComputedSummarySeesChangesThroughThePointer) {
    CopperResult result;
    CopperTestPtr t(new CopperTest(copperTest(VERDICT_PASS)));
    ASSERT_EQ(result.mergeCopperTest(t, false), MERGE_OK);
    // This change does not go through a merge, so computeSummary has to look at the test at the
    // time of the call.
    t->setVerdict(VERDICT_FAIL);  // the caller still holds the test
    EXPECT_EQ(result.computeSummary().getStatus(), unsigned(VERDICT_FAIL));
    EXPECT_EQ(result.computeSummary().getNumFailed(), 1u);
}
