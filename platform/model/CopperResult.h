#pragma once
// A stored copper result: a summary and its copper test. The summary's
// values follow the test; only its name is the caller's to set.
#include "model/CopperTest.h"
#include "model/ResultSummary.h"
#include "trace/Dump.h"

namespace Tarsel {

class CopperResult : public Dump::IDumpable {
public:
    CopperResult();
    CopperResult(const CopperResult&) = delete;
    CopperResult& operator=(const CopperResult&) = delete;

    // Takes the test into the result: 0 (MERGE_OK) when merged, the result
    // then holding its own reference; otherwise the MergeFlag bits of every
    // reason against it. A result that holds a test takes another only with
    // `replace`.
    int mergeCopperTest(CopperTestPtr test, bool replace);

    // The result's test; null for an empty result.
    CopperTestPtr getCopperTest() const { return _test; }

    ResultSummary& getSummary() { return _summary; }
    const ResultSummary& getSummary() const { return _summary; }
    // The summary with its values worked out from the tests as they are now
    // (a test may have been changed through its pointer): what a writer
    // stores. Name and marks are those of getSummary().
    ResultSummary computeSummary() const;

    void clear();
    void swap(CopperResult& other);

    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    void refreshSummary() { _summary = computeSummary(); }
    ResultSummary _summary;
    CopperTestPtr _test;
};

}  // namespace Tarsel
