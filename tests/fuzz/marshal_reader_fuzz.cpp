// Drives the byte-stream reader and the record header over arbitrary bytes.
// The first byte picks how many of the following bytes are operations; the
// rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "marshal/Marshal.h"

namespace {

// A record of the shape the journal uses, read the way the service reads it.
struct Record : Marshal::ISerializable {
    uint32_t id = 0;
    std::string name;
    std::vector<int32_t> keys;
    // The header goes first, but its length is known only once the fields are written, so
    // serializeLength() has to be the last step.
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& w) override {
        Marshal::Header h(1, 0x910006, 0);
        h.serialize(w);
        w.writeU32(id);
        Marshal::writeCountedString(w, name);
        w.writeU32(static_cast<uint32_t>(keys.size()));
        for (int32_t k : keys) w.writeI32(k);
        return h.serializeLength(w);
    }
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& r) override {
        Marshal::Header h(0, 0, 0);
        Marshal::StreamOpStatus s = h.deserialize(r);
        if (s != Marshal::STREAM_OK) return s;
        // Must name the same two numbers as serialize(), or no record written here would read
        // back. The fields are not touched when they differ.
        if ((s = h.check(1, 0x910006)) != Marshal::STREAM_OK) return s;
        uint32_t n = 0;
        // The chain stops at the first read that fails, and the reader's error then says why. The
        // 4 is the size of one key in bytes; the count has to pass here before reserve() turns it
        // into memory.
        if (!r.readU32(id) || !Marshal::readCountedString(r, name) || !Marshal::readCount(r, n, 4))
            return static_cast<Marshal::StreamOpStatus>(r.error());
        // A record that is read into twice must hold just the keys of the second read.
        keys.clear();
        keys.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            int32_t k;
            if (!r.readI32(k)) return static_cast<Marshal::StreamOpStatus>(r.error());
            keys.push_back(k);
        }
        return h.checkLength(r, 0);
    }
};

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t nops = data[0] % 32;
    // Keeps the operations inside the input and len from wrapping. With 10 bytes and a first byte
    // of 44, 44 % 32 asks for 12 operations; 9 are left, so all 9 are operations and the stream is
    // empty.
    if (nops > size - 1) nops = size - 1;
    const uint8_t* ops = data + 1;
    const uint8_t* stream = ops + nops;
    unsigned len = static_cast<unsigned>(size - 1 - nops);

    Marshal::ByteStreamReader r(stream, len);
    for (size_t i = 0; i < nops; ++i) {
        int before = r.error();
        // The low four bits pick the operation, and some cases use the high four as a parameter:
        // 0x38 is case 8 with an element size of 3.
        switch (ops[i] % 16) {
            case 0: { uint8_t v; r.readU8(v); break; }
            case 1: { uint16_t v; r.readU16(v); break; }
            case 2: { uint32_t v; r.readU32(v); break; }
            case 3: { int64_t v; r.readI64(v); break; }
            case 4: { bool v; r.readBool(v); break; }
            case 5: { double v; r.readDouble(v); break; }
            case 6: { std::string s; r.readString(s); break; }
            case 7: { std::string s; Marshal::readCountedString(r, s); break; }
            case 8: { uint32_t n; Marshal::readCount(r, n, ops[i] >> 4); break; }
            case 9: {
                uint32_t n = 0;
                // The length comes from the stream itself, so it can be far more than what
                // remains; readBlock() has to cope with that.
                if (r.readU32(n)) { std::vector<uint8_t> b; r.readBlock(b, n); }
                break;
            }
            case 10: { uint16_t n = 0; if (r.readU16(n)) r.skip(n); break; }
            case 11: {
                Marshal::Header h(0, 0, 0);
                if (h.deserialize(r) == Marshal::STREAM_OK) {
                    // The result is dropped on purpose of reach: the skip and the length check
                    // below also run for headers whose numbers do not match.
                    h.check(ops[i] >> 4, 0x910000 + (ops[i] >> 4));
                    r.skip(h.getLength() - Marshal::Header::SIZE);
                    h.checkLength(r, 0);
                }
                break;
            }
            case 12: { Record rec; rec.deserialize(r); break; }
            case 13: { Record rec; bool present; Marshal::countedRead(r, rec, present); break; }
            default: { uint64_t v; r.readU64(v); break; }
        }
        // Holds after failed operations too: a read that fails may not lose count of the bytes or
        // move past the end.
        require(r.position() + r.remaining() == len);
        require(before == 0 || r.error() == before);  // the first failure sticks
    }

    // A record read from the whole stream must write back to the same bytes.
    Marshal::ByteStreamReader whole(stream, len);
    // Starts from a new reader, so nothing the operations did to the first one, its error
    // included, has a part in this.
    Record rec;
    if (rec.deserialize(whole) == Marshal::STREAM_OK && whole.error() == 0) {
        Marshal::ByteStreamBuilder b;
        rec.serialize(b);
        // An upper bound and not an equality, as the stream may go on after the record.
        require(b.size() <= len);
        Marshal::ByteStreamReader again(b.buffer(), b.size());
        Record back;
        require(back.deserialize(again) == Marshal::STREAM_OK);
        require(back.id == rec.id && back.name == rec.name && back.keys == rec.keys);
    }
    return 0;
}
