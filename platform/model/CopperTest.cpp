/*
 * Compares, marshals and prints a single copper test. Writing and reading go through the shared
 * record helpers, which get the class version and type id, plus a lambda that handles the fields.
 * The two lambdas must name the same fields in the same order, since nothing in them labels a
 * field. Reading fills a temporary test first, so the object changes only after the whole record
 * was accepted.
 */
#include "model/CopperTest.h"

#include "model/ResultRecord.h"

namespace Tarsel {

// The headroom value counts even when the flag is off; clearHeadroom() resets it, so two cleared
// tests do not differ by an old margin.
bool CopperTest::operator==(const CopperTest& o) const {
    return _type == o._type && _time == o._time && _verdict == o._verdict &&
           _limitName == o._limitName && _cableName == o._cableName && _length == o._length &&
           _hasHeadroom == o._hasHeadroom && _headroom == o._headroom &&
           _wiremapFaults == o._wiremapFaults;
}

Marshal::StreamOpStatus CopperTest::serialize(Marshal::IObjectWriter& writer) {
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        w.writeU32(_type);
        w.writeI32(_time);
        w.writeU32(_verdict);
        w.writeString(_limitName);
        w.writeString(_cableName);
        Marshal::StreamOpStatus st = rec::writeScaled(w, _length);
        // The flag and the headroom are both written whether or not there is a margin, which keeps
        // the field sequence the same for each test.
        w.writeBool(_hasHeadroom);
        if (st == Marshal::STREAM_OK) st = rec::writeScaled(w, _headroom);
        w.writeU32(_wiremapFaults);
        return st;
    });
}

Marshal::StreamOpStatus CopperTest::deserialize(Marshal::IObjectReader& reader) {
    CopperTest t;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&t](Marshal::IObjectReader& r) {
            if (!(r.readU32(t._type) && r.readI32(t._time) && r.readU32(t._verdict) &&
                  r.readString(t._limitName) && r.readString(t._cableName)))
                return rec::failed(r);
            Marshal::StreamOpStatus inner = rec::readScaled(r, t._length);
            if (inner != Marshal::STREAM_OK) return inner;
            if (!r.readBool(t._hasHeadroom)) return rec::failed(r);
            inner = rec::readScaled(r, t._headroom);
            if (inner != Marshal::STREAM_OK) return inner;
            if (!r.readU32(t._wiremapFaults)) return rec::failed(r);
            return Marshal::STREAM_OK;
        });
    // Replaces all fields at once; a failure in the last one, the wiremap faults, still leaves the
    // old test whole.
    if (st == Marshal::STREAM_OK) *this = t;
    return st;
}

void CopperTest::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeUnsigned("type", _type);
    f.writeInt("time", _time);
    f.writeText("verdict", verdictName(_verdict));
    f.writeText("limitName", _limitName);
    f.writeText("cableName", _cableName);
    f.writeText("length", _length.toString());
    if (_hasHeadroom) f.writeText("headroom", _headroom.toString());
    f.writeUnsigned("wiremapFaults", _wiremapFaults);
}

}  // namespace Tarsel
