#pragma once
// Record framing shared by every serialized object of the store: a
// Marshal::Header (class version, serial type identifier, length), the
// fields, then the length patched in. Serial type identifiers are in
// docs/formats.md.
#include <cstdint>

#include "marshal/Marshal.h"
#include "marshal/Record.h"

namespace Project {

// Subsystem 0x0092 in the upper 16 bits, class number in the lower.
enum SerialTypeID : uint32_t {
    SERIAL_CORE = 0x00920001,
    SERIAL_TEST_SET = 0x00920002,
    SERIAL_TEST_SET_LIST = 0x00920003,
    SERIAL_LABEL_SET = 0x00920004,
    SERIAL_LABEL_SET_LIST = 0x00920005,
    SERIAL_PROJECT_ROW = 0x00920006,
    SERIAL_PROJECT_SUMMARY_LIST = 0x00920007,
    SERIAL_DP_PROJECT = 0x00920008,
    SERIAL_DP_DEVICE = 0x00920009,
    SERIAL_DEVICE_PROJECT_LIST = 0x0092000A,
    SERIAL_PROJECT_SETUPS_LIST = 0x0092000B,
};

namespace record {

using Marshal::record::failed;
using Marshal::record::read;
using Marshal::record::write;

// A count read from outside bytes is believable only when that many
// elements of at least minSize bytes each fit in what remains.
inline bool countFits(const Marshal::IObjectReader& r, uint32_t count, uint32_t minSize) {
    return minSize == 0 || uint64_t(count) * minSize <= r.remaining();
}

}  // namespace record
}  // namespace Project
