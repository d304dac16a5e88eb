#pragma once
// Internal helpers of the result records: record framing and value order.
#include <cstdint>

#include "marshal/Marshal.h"
#include "model/ResultSummary.h"
#include "model/ScaledInt.h"

namespace Tarsel {
namespace rec {

inline Marshal::StreamOpStatus failed(const Marshal::IObjectReader& r) {
    return r.error() != 0 ? Marshal::StreamOpStatus(r.error()) : Marshal::STREAM_READ_FAILED;
}

// Header, body(writer), length patched in.
template <class Body>
Marshal::StreamOpStatus write(Marshal::IObjectWriter& w, uint8_t version, uint32_t type, Body body) {
    Marshal::Header h(version, type, 0);
    Marshal::StreamOpStatus st = h.serialize(w);
    if (st != Marshal::STREAM_OK) return st;
    st = body(w);
    if (st != Marshal::STREAM_OK) return st;
    return h.serializeLength(w);
}

// Header checked for type and version, body(reader), and the record must end
// exactly where its length says.
template <class Body>
Marshal::StreamOpStatus read(Marshal::IObjectReader& r, uint8_t version, uint32_t type, Body body) {
    Marshal::Header h(0, 0, 0);
    Marshal::StreamOpStatus st = h.deserialize(r);
    if (st != Marshal::STREAM_OK) return st;
    st = h.check(version, type);
    if (st != Marshal::STREAM_OK) {
        r.setError(st);
        return st;
    }
    st = body(r);
    if (st != Marshal::STREAM_OK) {
        r.setError(st);
        return st;
    }
    if (r.error() != 0) return Marshal::StreamOpStatus(r.error());
    return h.checkLength(r, 0);
}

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
