/*
 * Builds a fiber test from raw bytes, and compares, marshals and prints one.
 * createFromSerializedObject() wraps the bytes in a reader, lets deserialize() fill a new test and
 * then makes its own checks on the reader. The field order in serialize() and deserialize() must
 * match, with the warning codes last as a count and its values. deserialize() works on a
 * temporary, so an existing test survives a failed read.
 */
#include "model/FiberTest.h"

#include <memory>

#include "model/ResultRecord.h"

namespace Tarsel {

// The caller owns the returned test and gets null whenever status is not STREAM_OK. Null or empty
// input reports STREAM_READ_FAILED without creating a reader.
FiberTest* FiberTest::createFromSerializedObject(Marshal::StreamOpStatus& status,
                                                 const unsigned char* bytes, unsigned size) {
    if (!bytes || size == 0) {
        status = Marshal::STREAM_READ_FAILED;
        return nullptr;
    }
    Marshal::ByteStreamReader reader(bytes, size);
    std::unique_ptr<FiberTest> test(new FiberTest());
    status = test->deserialize(reader);
    // An error the reader has noted overrides a good status from deserialize(), and is passed on
    // as the status.
    if (status == Marshal::STREAM_OK && reader.error() != 0)
        status = static_cast<Marshal::StreamOpStatus>(reader.error());
    // The bytes are one test; anything after it is not ours to ignore.
    if (status == Marshal::STREAM_OK && reader.remaining() != 0) status = Marshal::STREAM_DAMAGED;
    // release() gives up ownership only on success; otherwise the unique_ptr frees the partly
    // checked test on return.
    return status == Marshal::STREAM_OK ? test.release() : nullptr;
}

// Warnings compare as a sequence, so the same codes in another order make two tests unequal.
bool FiberTest::operator==(const FiberTest& o) const {
    return _type == o._type && _time == o._time && _verdict == o._verdict &&
           _limitName == o._limitName && _wavelength == o._wavelength && _length == o._length &&
           _loss == o._loss && _hasHeadroom == o._hasHeadroom && _headroom == o._headroom &&
           _warnings == o._warnings;
}

Marshal::StreamOpStatus FiberTest::serialize(Marshal::IObjectWriter& writer) {
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        w.writeU32(_type);
        w.writeI32(_time);
        w.writeU32(_verdict);
        w.writeString(_limitName);
        w.writeU32(_wavelength);
        Marshal::StreamOpStatus st = rec::writeScaled(w, _length);
        // After a scaled value fails, later scaled values are skipped so that the first failure is
        // the one returned. The plain fields are still written, and the status alone tells that
        // the record is not usable.
        if (st == Marshal::STREAM_OK) st = rec::writeScaled(w, _loss);
        w.writeBool(_hasHeadroom);
        if (st == Marshal::STREAM_OK) st = rec::writeScaled(w, _headroom);
        w.writeU32(static_cast<uint32_t>(_warnings.size()));
        for (uint32_t code : _warnings) w.writeU32(code);
        return st;
    });
}

Marshal::StreamOpStatus FiberTest::deserialize(Marshal::IObjectReader& reader) {
    FiberTest t;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&t](Marshal::IObjectReader& r) {
            if (!(r.readU32(t._type) && r.readI32(t._time) && r.readU32(t._verdict) &&
                  r.readString(t._limitName) && r.readU32(t._wavelength)))
                return rec::failed(r);
            Marshal::StreamOpStatus inner = rec::readScaled(r, t._length);
            // Loss is read only if length succeeded; the check below then covers both.
            if (inner == Marshal::STREAM_OK) inner = rec::readScaled(r, t._loss);
            if (inner != Marshal::STREAM_OK) return inner;
            if (!r.readBool(t._hasHeadroom)) return rec::failed(r);
            inner = rec::readScaled(r, t._headroom);
            if (inner != Marshal::STREAM_OK) return inner;
            uint32_t n = 0;
            // Each warning code is a 32-bit value, hence 4 bytes as the least size per element.
            if (!Marshal::readCount(r, n, 4)) return rec::failed(r);
            t._warnings.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t code = 0;
                if (!r.readU32(code)) return rec::failed(r);
                t._warnings.push_back(code);
            }
            return Marshal::STREAM_OK;
        });
    // Assigns the whole temporary, so the old warnings are replaced and not added to.
    if (st == Marshal::STREAM_OK) *this = t;
    return st;
}

void FiberTest::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("type", fiberTestTypeName(_type));
    f.writeInt("time", _time);
    f.writeText("verdict", verdictName(_verdict));
    f.writeText("limitName", _limitName);
    f.writeUnsigned("wavelength", _wavelength);
    f.writeText("length", _length.toString());
    f.writeText("loss", _loss.toString());
    if (_hasHeadroom) f.writeText("headroom", _headroom.toString());
    // Only the number of warnings is printed, not their codes; headroom appears only when the test
    // has one.
    f.writeUnsigned("numWarnings", _warnings.size());
}

}  // namespace Tarsel
