#pragma once
// Internal helpers of the limit and cable records: the serial type
// identifiers, the bounded name and the opaque definition block that every
// one of them carries.
#include <cstdint>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "marshal/Record.h"

namespace Tarsel {

// Serial type identifiers (object-model subsystem 0x0093, limit classes 0x02xx).
enum LimitSerialTypeID : uint32_t {
    SERIAL_FIBER = 0x00930201,
    SERIAL_FIBER_LIMIT = 0x00930202,
    SERIAL_FIBER_LIST = 0x00930203,
    SERIAL_FIBER_LIMIT_LIST = 0x00930204,
    SERIAL_FOLDER_METADATA_LIST = 0x00930205,
    SERIAL_COPPER_LIMIT = 0x00930211,
    SERIAL_COPPER_CABLE = 0x00930212,
    SERIAL_COPPER_OUTLET_CONFIG = 0x00930213,
    SERIAL_COPPER_CABLE_LIST = 0x00930214,
    SERIAL_COPPER_OUTLET_CONFIG_LIST = 0x00930215,
};

// Longest name of a cable, limit, configuration or group, in bytes.
const uint32_t MAX_LIMIT_NAME_LENGTH = 255;
// Most entries a list record may announce.
const uint32_t MAX_LIST_COUNT = 100000;

namespace limitrec {

using Marshal::record::failed;

// A library string of at most MAX_LIMIT_NAME_LENGTH bytes; a longer one is damaged.
inline bool readName(Marshal::IObjectReader& r, std::string& name) {
    std::string s;
    if (!r.readString(s)) return false;
    if (s.size() > MAX_LIMIT_NAME_LENGTH) {
        r.setError(Marshal::STREAM_DAMAGED);
        return false;
    }
    name.swap(s);
    return true;
}

// u32 byte count, then the bytes; the count is checked against what remains.
inline void writeBytes(Marshal::IObjectWriter& w, const std::vector<uint8_t>& bytes) {
    w.writeU32(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) w.writeBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

inline bool readBytes(Marshal::IObjectReader& r, std::vector<uint8_t>& bytes) {
    uint32_t n = 0;
    if (!r.readU32(n)) return false;
    return r.readBlock(bytes, n);
}

}  // namespace limitrec
}  // namespace Tarsel
