#pragma once
// Record framing shared by every serialized object: a Header (class version,
// serial type identifier, length), the fields, then the length patched in.
#include <cstdint>
#include <type_traits>

#include "marshal/Marshal.h"

namespace Marshal {
namespace record {

// The status of a read that failed without saying why.
inline StreamOpStatus failed(const IObjectReader& r) {
    return r.error() != 0 ? StreamOpStatus(r.error()) : STREAM_READ_FAILED;
}

// Header, body(writer), length patched in.
template <class Body>
StreamOpStatus write(IObjectWriter& w, uint8_t version, uint32_t type, Body body) {
    Header h(version, type, 0);
    StreamOpStatus st = h.serialize(w);
    if (st != STREAM_OK) return st;
    st = body(w);
    if (st != STREAM_OK) return st;
    return h.serializeLength(w);
}

// Header checked for type and version, then body(reader) or
// body(reader, header) reads the fields, and the record must end exactly
// where its length says. A failure is left in the reader too.
template <class Body>
StreamOpStatus read(IObjectReader& r, uint8_t version, uint32_t type, Body body) {
    Header h(0, 0, 0);
    StreamOpStatus st = h.deserialize(r);
    if (st != STREAM_OK) return st;
    st = h.check(version, type);
    if (st == STREAM_OK) {
        if constexpr (std::is_invocable_v<Body, IObjectReader&, const Header&>)
            st = body(r, h);
        else
            st = body(r);
    }
    if (st != STREAM_OK) {
        r.setError(st);
        return st;
    }
    if (r.error() != 0) return StreamOpStatus(r.error());
    return h.checkLength(r, 0);
}

}  // namespace record
}  // namespace Marshal
