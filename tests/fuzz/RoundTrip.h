#pragma once
// What the record fuzz targets share: a failed requirement ends the run, and
// a record that reads must write back to one that reads the same again.
#include <cstdint>
#include <cstdlib>

#include "marshal/Marshal.h"

namespace FuzzKit {

inline void require(bool ok) {
    if (!ok) std::abort();
}

// Reads T; on success it must survive a round trip unchanged.
template <class T>
void roundTrip(const uint8_t* data, unsigned size) {
    Marshal::ByteStreamReader r(data, size);
    T obj;
    if (obj.deserialize(r) != Marshal::STREAM_OK) return;
    require(r.error() == 0);
    Marshal::ByteStreamBuilder b;
    require(obj.serialize(b) == Marshal::STREAM_OK);
    require(b.size() <= r.position());
    Marshal::ByteStreamReader again(b.buffer(), b.size());
    T back;
    require(back.deserialize(again) == Marshal::STREAM_OK);
    require(back == obj);
}

}  // namespace FuzzKit
