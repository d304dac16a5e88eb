/*
 * Stores, compares and dumps a result's summary, and works out its values from the tests.
 * serialize and deserialize handle one framed record and share a fixed field order. SummaryTally
 * collects tests one by one: add keeps running totals and extremes, and apply then copies them
 * into a summary. compareScaled decides which length or headroom wins.
 */
#include "model/ResultSummary.h"

#include "model/ResultRecord.h"

namespace Tarsel {

void ResultSummary::setCounts(unsigned passed, unsigned passedStar, unsigned failed,
                              unsigned docOnly) {
    _numPassed = passed;
    _numPassedStar = passedStar;
    _numFailed = failed;
    _numDocOnly = docOnly;
}

bool ResultSummary::sameTestValues(const ResultSummary& o) const {
    return _resultType == o._resultType && _time == o._time && _testVec == o._testVec &&
           _status == o._status && _numPassed == o._numPassed &&
           _numPassedStar == o._numPassedStar && _numFailed == o._numFailed &&
           _numDocOnly == o._numDocOnly && _length == o._length && _headroom == o._headroom;
}

bool ResultSummary::operator==(const ResultSummary& o) const {
    return sameTestValues(o) && _resultName == o._resultName && _rowID == o._rowID &&
           _uploaded == o._uploaded;
}

Marshal::StreamOpStatus ResultSummary::serialize(Marshal::IObjectWriter& writer) {
    // The order of these writes is the record's layout and deserialize reads in the same order, so
    // a change to one needs the same change in the other.
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        w.writeString(_resultName);
        w.writeU32(_resultType);
        w.writeI32(_time);
        w.writeU32(_testVec);
        w.writeU32(_status);
        w.writeU32(_numPassed);
        w.writeU32(_numPassedStar);
        w.writeU32(_numFailed);
        w.writeU32(_numDocOnly);
        Marshal::StreamOpStatus st = rec::writeScaled(w, _length);
        if (st == Marshal::STREAM_OK) st = rec::writeScaled(w, _headroom);
        w.writeI32(_rowID);
        w.writeBool(_uploaded);
        return st;
    });
}

Marshal::StreamOpStatus ResultSummary::deserialize(Marshal::IObjectReader& reader) {
    // Filled as a local and copied to *this on STREAM_OK, so a half-read record never reaches the
    // object.
    ResultSummary s;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&s](Marshal::IObjectReader& r) {
            int32_t rowID = -1;
            if (!(r.readString(s._resultName) && r.readU32(s._resultType) && r.readI32(s._time) &&
                  r.readU32(s._testVec) && r.readU32(s._status) && r.readU32(s._numPassed) &&
                  r.readU32(s._numPassedStar) && r.readU32(s._numFailed) &&
                  r.readU32(s._numDocOnly)))
                return rec::failed(r);
            Marshal::StreamOpStatus inner = rec::readScaled(r, s._length);
            if (inner != Marshal::STREAM_OK) return inner;
            inner = rec::readScaled(r, s._headroom);
            if (inner != Marshal::STREAM_OK) return inner;
            if (!(r.readI32(rowID) && r.readBool(s._uploaded))) return rec::failed(r);
            s._rowID = rowID;
            // The counts add up in 32 bits wherever they are summed.
            uint64_t total = uint64_t(s._numPassed) + s._numPassedStar + s._numFailed +
                             s._numDocOnly;
            // getNumTests adds in 32 bits: 4294967295 passed and 1 failed would wrap to 0 there,
            // while the 64-bit total is 4294967296 and gets rejected.
            if (total > 0xFFFFFFFFu) return Marshal::STREAM_DAMAGED;
            return Marshal::STREAM_OK;
        });
    if (st == Marshal::STREAM_OK) *this = s;
    return st;
}

void ResultSummary::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("resultName", _resultName);
    f.writeText("resultType", resultTypeName(_resultType));
    f.writeInt("time", _time);
    f.writeUnsigned("testVec", _testVec);
    f.writeText("status", verdictName(_status));
    f.writeUnsigned("numPassed", _numPassed);
    f.writeUnsigned("numPassedStar", _numPassedStar);
    f.writeUnsigned("numFailed", _numFailed);
    f.writeUnsigned("numDocOnly", _numDocOnly);
    f.writeText("length", _length.toString());
    f.writeText("headroom", _headroom.toString());
    f.writeInt("rowID", _rowID);
    f.writeBool("uploaded", _uploaded);
}

}  // namespace Tarsel

namespace Tarsel {
namespace rec {

namespace {
// How bad a verdict is; a result's status is its worst test's verdict.
int severity(unsigned verdict) {
    // Ranks verdicts explicitly, apart from their enum values. A verdict without a case ranks 0
    // and can't replace a status: INFO_ONLY then PASS gives PASS, and a later INFO_ONLY leaves it.
    switch (verdict) {
        case VERDICT_INFO_ONLY: return 1;
        case VERDICT_PASS: return 2;
        case VERDICT_PASS_STAR: return 3;
        case VERDICT_FAIL: return 4;
        default: return 0;
    }
}
}  // namespace

void SummaryTally::add(unsigned testBit, int32_t time, unsigned verdict, const ScaledInt& length,
                       bool hasHeadroom, const ScaledInt& headroom) {
    // The first test sets time and length without a comparison. Otherwise the starting 0 would
    // beat a time of -5. _any is therefore set after both lines.
    if (!_any || time > _time) _time = time;
    if (!_any || compareScaled(length, _length) > 0) _length = length;
    _any = true;
    // Shifting a 32-bit value by 32 or more is undefined, so larger bits are left out of the
    // vector; bit 3 adds 8.
    if (testBit < 32) _testVec |= 1u << testBit;
    if (severity(verdict) > severity(_status)) _status = verdict;
    switch (verdict) {
        case VERDICT_PASS: ++_passed; break;
        case VERDICT_PASS_STAR: ++_passedStar; break;
        case VERDICT_FAIL: ++_failed; break;
        case VERDICT_INFO_ONLY: ++_docOnly; break;
        default: break;
    }
    // Keeps the smallest headroom, with a flag of its own because the first test may have none: 5,
    // none, 3 ends at 3.
    if (hasHeadroom && (!_anyHeadroom || compareScaled(headroom, _headroom) < 0)) {
        _headroom = headroom;
        _anyHeadroom = true;
    }
}

// With no test added this writes time 0, an empty test vector, zero counts and default-constructed
// length and headroom.
void SummaryTally::apply(ResultSummary& summary, unsigned resultType) const {
    summary.setResultType(resultType);
    summary.setTime(_time);
    summary.setTestVec(_testVec);
    summary.setStatus(_status);
    summary.setCounts(_passed, _passedStar, _failed, _docOnly);
    summary.setLength(_length);
    summary.setHeadroom(_headroom);
}

}  // namespace rec
}  // namespace Tarsel
