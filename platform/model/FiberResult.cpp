/*
 * Owns a set of fiber tests, sorted by kind with one per kind, and keeps a summary that is worked
 * out from them. mergeTest() is the way in: it collects objections, then places the test and
 * refreshes the summary. Lookups hand out plain pointers that the result still owns, so replacing
 * or clearing tests ends their use. computeSummary() reads the tests afresh, while getMetadata()
 * copies the stored summary.
 */
#include "model/FiberResult.h"

#include <algorithm>

#include "model/ResultRecord.h"
#include "trace/Logger.h"

namespace Tarsel {

FiberResult::FiberResult() { refreshSummary(); }

FiberResult::~FiberResult() = default;

int FiberResult::mergeTest(FiberTest* test, bool ignoreWarnings, bool replace) {
    if (!test) return MERGE_NO_TEST;
    int flags = MERGE_OK;
    if (!test->isValid()) flags |= MERGE_INVALID_TEST;
    if (!test->getWarnings().empty() && !ignoreWarnings) flags |= MERGE_HAS_WARNINGS;
    FiberTest* held = getTest(test->getType());
    if (held == test) return flags | MERGE_TEST_EXISTS;  // already ours: taking it twice would free it twice
    if (held && !replace) flags |= MERGE_TEST_EXISTS;
    // Up to here nothing has changed and no ownership has moved, so the caller still has to free a
    // refused test.
    if (flags != MERGE_OK) return flags;

    // Finds the first test whose kind is not below the new one, which is either the one to replace
    // or the place to insert. With kinds 1 and 3 held, a test of kind 2 goes in before 3; a kind
    // above all others goes at the end.
    auto at = std::find_if(_tests.begin(), _tests.end(), [test](const std::unique_ptr<FiberTest>& t) {
        return t->getType() >= test->getType();
    });
    if (at != _tests.end() && (*at)->getType() == test->getType())
        at->reset(test);  // the replaced test goes
    else
        _tests.emplace(at, test);
    // Has to follow the change to the list, because the summary is tallied from the tests held at
    // that moment.
    refreshSummary();
    return MERGE_OK;
}

FiberTest* FiberResult::getTest(FiberTestType type) const {
    for (const std::unique_ptr<FiberTest>& t : _tests)
        if (t->getType() == type) return t.get();
    return nullptr;
}

FiberTest* FiberResult::getTestAt(unsigned index) const {
    TARSEL_ASSERT(index < _tests.size());
    return _tests[index].get();
}

void FiberResult::getMetadata(FiberResultMetadata* md) const {
    TARSEL_ASSERT(md != nullptr);
    md->clear();
    md->setSummary(_summary);
    for (const std::unique_ptr<FiberTest>& t : _tests) {
        FiberResultMetadata::TestInfo info;
        info.type = t->getType();
        info.time = t->getTime();
        info.verdict = t->getVerdict();
        info.limitName = t->getLimitName();
        info.wavelength = t->getWavelength();
        info.numWarnings = static_cast<uint32_t>(t->getWarnings().size());
        md->addTest(info);
    }
}

void FiberResult::clear() {
    _tests.clear();
    _summary = ResultSummary();
    refreshSummary();
}

void FiberResult::swap(FiberResult& other) {
    // Summary and tests move together so that each summary still matches its tests. Pointers to
    // tests stay good, but the other result now owns them.
    std::swap(_summary, other._summary);
    _tests.swap(other._tests);
}

ResultSummary FiberResult::computeSummary() const {
    // Starting from the stored summary keeps what the tally does not work out, such as the name.
    // With no tests the empty tally is still applied with the fiber type.
    ResultSummary summary = _summary;
    rec::SummaryTally tally;
    for (const std::unique_ptr<FiberTest>& t : _tests)
        tally.add(t->getType(), t->getTime(), t->getVerdict(), t->getLength(), t->hasHeadroom(),
                  t->getHeadroom());
    tally.apply(summary, RESULT_TYPE_FIBER);
    return summary;
}

void FiberResult::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.openLevel("summary");
    _summary.dump(f, flags);
    f.closeLevel();
    for (const std::unique_ptr<FiberTest>& t : _tests) {
        f.openLevel("test");
        t->dump(f, flags);
        f.closeLevel();
    }
}

}  // namespace Tarsel
