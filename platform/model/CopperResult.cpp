/*
 * Holds one shared copper test and a summary derived from it. Construction, a successful merge and
 * clearing all end in refreshSummary(), which stores what computeSummary() returns. A test edited
 * through its shared pointer leaves the stored summary as it was until the next refresh.
 */
#include "model/CopperResult.h"

#include <utility>

#include "model/ResultRecord.h"

namespace Tarsel {

CopperResult::CopperResult() { refreshSummary(); }

int CopperResult::mergeCopperTest(CopperTestPtr test, bool replace) {
    if (!test) return MERGE_NO_TEST;
    int flags = MERGE_OK;
    if (!test->isValid()) flags |= MERGE_INVALID_TEST;
    // Reasons add up: an invalid test offered without replace to a result that holds one returns
    // MERGE_INVALID_TEST | MERGE_TEST_EXISTS, and nothing changes.
    if (_test && !replace) flags |= MERGE_TEST_EXISTS;
    if (flags != MERGE_OK) return flags;
    _test = test;
    refreshSummary();
    return MERGE_OK;
}

void CopperResult::clear() {
    _test.reset();
    // A fresh summary has to come before the refresh, because computeSummary() starts from the
    // stored one and would carry the old name over.
    _summary = ResultSummary();
    refreshSummary();
}

void CopperResult::swap(CopperResult& other) {
    std::swap(_summary, other._summary);
    _test.swap(other._test);
}

ResultSummary CopperResult::computeSummary() const {
    ResultSummary summary = _summary;
    rec::SummaryTally tally;
    if (_test)
        tally.add(_test->getType(), _test->getTime(), _test->getVerdict(), _test->getLength(),
                  _test->hasHeadroom(), _test->getHeadroom());
    tally.apply(summary, RESULT_TYPE_COPPER);
    return summary;
}

void CopperResult::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.openLevel("summary");
    _summary.dump(f, flags);
    f.closeLevel();
    if (_test) {
        f.openLevel("test");
        _test->dump(f, flags);
        f.closeLevel();
    }
}

}  // namespace Tarsel
