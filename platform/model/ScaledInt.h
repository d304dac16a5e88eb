#pragma once
// A fixed-point value: value x 10^-scale. Lengths and headroom of results are
// kept this way so that the digits a meter reported survive unchanged.
#include <cstdint>
#include <string>

#include "marshal/Marshal.h"

namespace Tarsel {

class ScaledInt : public Marshal::ISerializable {
public:
    // Serial type identifier of the record (object-model subsystem 0x0093).
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930001;
    static constexpr uint8_t CLASS_VERSION = 1;
    // toString writes a scale beyond this (either sign) as an exponent.
    static constexpr int MAX_WRITTEN_SCALE = 64;

    ScaledInt() = default;
    ScaledInt(int64_t value, int scale) : _value(value), _scale(scale) {}

    int64_t getValue() const { return _value; }
    int getScale() const { return _scale; }
    void set(int64_t value, int scale) {
        _value = value;
        _scale = scale;
    }

    // Same number, whatever the scale: 1.50 (150, 2) is the same as 1.5 (15, 1).
    bool isSameAs(const ScaledInt& other) const;
    // Decimal text with `scale` digits after the point ("-1.50"); a negative
    // scale appends zeros.
    std::string toString() const;

    // Field-for-field equality (150, 2) != (15, 1).
    bool operator==(const ScaledInt& o) const { return _value == o._value && _scale == o._scale; }
    bool operator!=(const ScaledInt& o) const { return !(*this == o); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;

private:
    int64_t _value = 0;
    int _scale = 0;
};

}  // namespace Tarsel
