// The summary-list filter: what validate refuses and what matches lets through.
#include <gtest/gtest.h>

#include <functional>

#include "model/ResultSummary.h"
#include "storageif/ResultFilter.h"

using PSS::ResultFilter;

// Covers the two halves of the filter. The setters store whatever they get, validate then decides
// whether the combination is usable, and matches tests one result against the criteria that were
// set. A result has to meet all of them at once, and a criterion that was not set excludes
// nothing.
TEST(ResultFilter, DefaultLetsEverythingThrough) {
    ResultFilter f;
    EXPECT_TRUE(f.validate());
    // Extreme values on purpose: an empty name, a time before 1970 and status 0. Status 0 passes
    // when no mask is set, although a mask of just bit 0 is refused below.
    EXPECT_TRUE(f.matches(1, true, "", -5, 0));
    EXPECT_TRUE(f.matches(2, false, "anything", 1700000000, 3));
}

TEST(ResultFilter, ValidateCases) {
    // Each row makes one change to a fresh filter, so the verdict of validate can be traced to
    // that change. Limits are tested on both sides: the range 100 to 100 is valid, 101 to 100 is
    // not.
    struct Case {
        const char* what;
        std::function<void(ResultFilter&)> set;
        bool valid;
    } cases[] = {
        {"copper only", [](ResultFilter& f) { f.setResultType(1); }, true},
        {"fiber only", [](ResultFilter& f) { f.setResultType(2); }, true},
        {"unknown result type", [](ResultFilter& f) { f.setResultType(3); }, false},
        {"uploaded only", [](ResultFilter& f) { f.setUploaded(ResultFilter::UPLOADED_ONLY); }, true},
        {"unknown uploaded choice", [](ResultFilter& f) { f.setUploaded(3); }, false},
        {"one-second range", [](ResultFilter& f) { f.setDateRange(100, 100); }, true},
        {"range ending before it starts", [](ResultFilter& f) { f.setDateRange(101, 100); }, false},
        {"every verdict", [](ResultFilter& f) { f.setStatusMask(ResultFilter::STATUS_MASK_ALL); },
         true},
        {"the no-tests bit", [](ResultFilter& f) { f.setStatusMask(1); }, false},
        {"a bit beyond the verdicts", [](ResultFilter& f) { f.setStatusMask(1u << 5); }, false},
        {"longest name fragment",
         [](ResultFilter& f) { f.setNameContains(std::string(ResultFilter::MAX_NAME_FRAGMENT, 'a')); },
         true},
        {"name fragment too long",
         [](ResultFilter& f) {
             // One character past the limit; the row before uses exactly the limit and is valid.
             f.setNameContains(std::string(ResultFilter::MAX_NAME_FRAGMENT + 1, 'a'));
         },
         false},
        {"NUL in the name fragment",
         [](ResultFilter& f) { f.setNameContains(std::string("a\0b", 3)); }, false},
    };
    for (const Case& c : cases) {
        ResultFilter f;
        c.set(f);
        EXPECT_EQ(f.validate(), c.valid) << c.what;
    }
}

TEST(ResultFilter, MatchesEachCriterion) {
    ResultFilter f;
    f.setResultType(Tarsel::RESULT_TYPE_FIBER);
    f.setUploaded(ResultFilter::UPLOADED_NOT);
    f.setNameContains("A-0");
    f.setDateRange(1000, 2000);
    // Verdict numbers serve as bit positions: fail is 3 and pass with star is 2, so the mask is 8
    // + 4 = 12. A passed result has status 1, whose bit is not in it.
    f.setStatusMask((1u << Tarsel::VERDICT_FAIL) | (1u << Tarsel::VERDICT_PASS_STAR));
    ASSERT_TRUE(f.validate());

    // The first row meets every criterion, and each refused row differs from it in one column,
    // which is therefore the reason for the refusal. The name row shows that upper and lower case
    // are told apart.
    struct Case {
        const char* what;
        unsigned type;
        bool uploaded;
        const char* name;
        int64_t date;
        unsigned status;
        bool passes;
    } cases[] = {
        {"all criteria met", 2, false, "Panel A-01", 1500, 3, true},
        {"range start included", 2, false, "A-0", 1000, 2, true},
        {"range end included", 2, false, "A-0", 2000, 2, true},
        {"copper", 1, false, "Panel A-01", 1500, 3, false},
        {"uploaded", 2, true, "Panel A-01", 1500, 3, false},
        {"name without the fragment", 2, false, "Panel a-01", 1500, 3, false},
        {"too early", 2, false, "Panel A-01", 999, 3, false},
        {"too late", 2, false, "Panel A-01", 2001, 3, false},
        {"passed", 2, false, "Panel A-01", 1500, 1, false},
        // 32 + a verdict in the mask: a shift by it wraps onto that verdict's bit.
        {"a status beyond the mask's bits", 2, false, "Panel A-01", 1500, 32 + 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.matches(c.type, c.uploaded, c.name, c.date, c.status), c.passes) << c.what;

    // The summary form has to agree with the five-argument form, so these values repeat the first
    // row of the table. The summary's time is what the date range is compared with.
    Tarsel::ResultSummary s;
    s.setResultType(Tarsel::RESULT_TYPE_FIBER);
    s.setResultName("Panel A-01");
    s.setTime(1500);
    s.setStatus(Tarsel::VERDICT_FAIL);
    EXPECT_TRUE(f.matches(s));
    s.setUploaded(true);
    EXPECT_FALSE(f.matches(s));
}

TEST(ResultFilter, SortFieldsAndOrders) {
    // Valid values run without gaps from 0 to the last enumerator. Adding a sort field or order
    // after the ones named here means changing the expected bound.
    for (unsigned v = 0; v < 8; ++v) {
        EXPECT_EQ(PSS::isValidSortField(v), v <= PSS::SORT_BY_SIZE) << v;
        EXPECT_EQ(PSS::isValidSortOrder(v), v <= PSS::SORT_DESCENDING) << v;
    }
}
