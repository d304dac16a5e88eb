#pragma once
// A stored fiber result: a summary and at most one test of each fiber test
// kind. The summary's values follow the tests; only its name is the
// caller's to set.
#include <memory>
#include <vector>

#include "model/FiberResultMetadata.h"
#include "model/FiberTest.h"
#include "model/ResultSummary.h"
#include "trace/Dump.h"

namespace Tarsel {

class FiberResult : public Dump::IDumpable {
public:
    FiberResult();
    ~FiberResult() override;
    FiberResult(const FiberResult&) = delete;
    FiberResult& operator=(const FiberResult&) = delete;

    // Takes the test into the result: 0 (MERGE_OK) when merged, and the
    // result then owns the test; otherwise the MergeFlag bits of every
    // reason against it, and the test stays the caller's. A test of a kind
    // the result holds replaces that one only with `replace`; a test with
    // warnings is taken only with `ignoreWarnings`.
    int mergeTest(FiberTest* test, bool ignoreWarnings, bool replace);

    // The result's test of that kind, owned by the result, or null.
    FiberTest* getTest(FiberTestType type) const;
    unsigned getNumTests() const { return static_cast<unsigned>(_tests.size()); }
    // The tests in kind order; index < getNumTests().
    FiberTest* getTestAt(unsigned index) const;

    ResultSummary& getSummary() { return _summary; }
    const ResultSummary& getSummary() const { return _summary; }
    // The summary with its values worked out from the tests as they are now
    // (a test may have been changed through its pointer): what a writer
    // stores. Name and marks are those of getSummary().
    ResultSummary computeSummary() const;

    // Fills md from the result (replacing what it held).
    void getMetadata(FiberResultMetadata* md) const;

    // No tests, an empty name.
    void clear();
    // Exchanges the whole content with another result.
    void swap(FiberResult& other);

    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    void refreshSummary() { _summary = computeSummary(); }
    ResultSummary _summary;
    std::vector<std::unique_ptr<FiberTest>> _tests;  // kind order, one per kind
};

}  // namespace Tarsel
