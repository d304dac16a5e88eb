#pragma once
// Internal helpers of the result records: record framing and value order.
#include <cstdint>

#include "marshal/Marshal.h"
#include "marshal/Record.h"
#include "model/ResultSummary.h"
#include "model/ScaledInt.h"

namespace Tarsel {
namespace rec {

using Marshal::record::failed;
using Marshal::record::read;
using Marshal::record::write;

// A nested ScaledInt record.
inline Marshal::StreamOpStatus readScaled(Marshal::IObjectReader& r, ScaledInt& v) {
    ScaledInt tmp;
    Marshal::StreamOpStatus st = tmp.deserialize(r);
    if (st != Marshal::STREAM_OK) {
        r.setError(st);
        return st;
    }
    v = tmp;
    return Marshal::STREAM_OK;
}

inline Marshal::StreamOpStatus writeScaled(Marshal::IObjectWriter& w, const ScaledInt& v) {
    ScaledInt copy = v;  // serialize is not const
    return copy.serialize(w);
}

// Adds tests up into the values of a result summary.
class SummaryTally {
public:
    void add(unsigned testBit, int32_t time, unsigned verdict, const ScaledInt& length,
             bool hasHeadroom, const ScaledInt& headroom);
    // Sets every value the tests determine; name and marks stay.
    void apply(ResultSummary& summary, unsigned resultType) const;

private:
    bool _any = false;
    int32_t _time = 0;
    unsigned _testVec = 0;
    unsigned _status = 0;
    unsigned _passed = 0, _passedStar = 0, _failed = 0, _docOnly = 0;
    ScaledInt _length;
    bool _anyHeadroom = false;
    ScaledInt _headroom;
};

// -1, 0 or 1 as a is less than, the same number as, or greater than b.
int compareScaled(const ScaledInt& a, const ScaledInt& b);

}  // namespace rec
}  // namespace Tarsel
