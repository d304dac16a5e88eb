#pragma once
// The fiber test set's reference values: per wavelength (nm) one value, as
// the meter reports it. The power meter reference and the loss/length
// reference share the form and differ in their serial type, so that one is
// never read as the other.
#include <cstdint>
#include <cstring>
#include <vector>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace Tarsel {

// Most wavelengths one reference holds.
const uint32_t MAX_REF_WAVELENGTHS = 64;

class WavelengthValues : public Marshal::ISerializable, public Dump::IDumpable {
public:
    struct Entry {
        uint32_t wavelength = 0;
        double value = 0;
        // The same bits: a stored NaN equals itself.
        bool operator==(const Entry& o) const {
            return wavelength == o.wavelength && std::memcmp(&value, &o.value, sizeof value) == 0;
        }
    };

    explicit WavelengthValues(uint32_t serialTypeID) : _type(serialTypeID) {}
    ~WavelengthValues() override = default;

    std::vector<Entry> entries;
    bool operator==(const WavelengthValues& o) const {
        return _type == o._type && entries == o.entries;
    }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // At most MAX_REF_WAVELENGTHS entries; on failure nothing changes.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

    static constexpr uint8_t CLASS_VERSION = 1;

private:
    uint32_t _type;
};

class FiberPowerMap : public WavelengthValues {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930307;
    FiberPowerMap() : WavelengthValues(SERIAL_TYPE_ID) {}
};

class FiberLossLengthRef : public WavelengthValues {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930308;
    FiberLossLengthRef() : WavelengthValues(SERIAL_TYPE_ID) {}
};

}  // namespace Tarsel
