#include "model/ScaledInt.h"

#include <cstdlib>

namespace Tarsel {

namespace {

// Brings a value to a larger scale; false when it does not fit in 128 bits'
// comfortable range (scales beyond 30 digits are not numbers a meter gives).
bool rescale(int64_t value, int from, int to, __int128& out) {
    const long long diff = (long long)to - from;
    if (diff < 0 || diff > 30) return false;
    __int128 v = value;
    // A large value a few digits further still overflows.
    for (int i = 0; i < diff; ++i)
        if (__builtin_mul_overflow(v, 10, &v)) return false;
    out = v;
    return true;
}

}  // namespace

bool ScaledInt::isSameAs(const ScaledInt& other) const {
    int target = _scale > other._scale ? _scale : other._scale;
    __int128 a = 0, b = 0;
    if (!rescale(_value, _scale, target, a) || !rescale(other._value, other._scale, target, b)) {
        return *this == other;
    }
    return a == b;
}

std::string ScaledInt::toString() const {
    bool negative = _value < 0;
    // Magnitude as unsigned so that INT64_MIN prints too.
    uint64_t mag = negative ? uint64_t(0) - uint64_t(_value) : uint64_t(_value);
    std::string digits = std::to_string(mag);
    // A scale no meter gives (from a damaged file or a careless client) as
    // an exponent: written out it would be billions of zeros.
    if (_scale > MAX_WRITTEN_SCALE || _scale < -MAX_WRITTEN_SCALE) {
        digits += "e" + std::to_string(-(long long)_scale);
    } else if (_scale <= 0) {
        if (mag != 0) digits.append(size_t(-(long long)_scale), '0');
    } else {
        size_t scale = size_t(_scale);
        if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

Marshal::StreamOpStatus ScaledInt::serialize(Marshal::IObjectWriter& writer) {
    Marshal::Header header(CLASS_VERSION, SERIAL_TYPE_ID, 0);
    Marshal::StreamOpStatus st = header.serialize(writer);
    if (st != Marshal::STREAM_OK) return st;
    writer.writeI64(_value);
    writer.writeI32(_scale);
    return header.serializeLength(writer);
}

Marshal::StreamOpStatus ScaledInt::deserialize(Marshal::IObjectReader& reader) {
    Marshal::Header header(0, 0, 0);
    Marshal::StreamOpStatus st = header.deserialize(reader);
    if (st != Marshal::STREAM_OK) return st;
    st = header.check(CLASS_VERSION, SERIAL_TYPE_ID);
    if (st != Marshal::STREAM_OK) return st;
    int64_t value = 0;
    int32_t scale = 0;
    if (!reader.readI64(value) || !reader.readI32(scale)) return Marshal::STREAM_READ_FAILED;
    st = header.checkLength(reader, 0);
    if (st != Marshal::STREAM_OK) return st;
    _value = value;
    _scale = scale;
    return Marshal::STREAM_OK;
}

}  // namespace Tarsel
