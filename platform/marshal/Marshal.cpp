/*
 * Encodes values into one growing memory buffer and decodes them from borrowed bytes, checking
 * bounds before each read. Writes end in append, and the fixed-size number reads in take. The
 * reader keeps its first error and refuses further reads after it, so callers can chain reads and
 * test once. A length is known only after its content is written, so records and counted objects
 * write a zero first and patch it later. A Header therefore needs serialize, the fields, then
 * serializeLength; reading goes deserialize, check, the fields, then checkLength.
 */
#include "marshal/Marshal.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "trace/Logger.h"

namespace Marshal {

// The values stand in the class, but a static const member still needs one definition for uses
// that bind a reference to it or take its address.
const uint32_t Header::SIZE;
const uint32_t Header::MAGIC;
const uint8_t Header::FORMAT;

namespace {
// Marks a Header that has neither been written nor read. Zero would not do, since a record at the
// front of a stream starts at position 0.
const uint32_t NO_START = 0xFFFFFFFFu;
}

// ---- ByteStreamBuilder -----------------------------------------------------

ByteStreamBuilder::ByteStreamBuilder() : _buf(nullptr), _size(0), _cap(0) {}

ByteStreamBuilder::~ByteStreamBuilder() { std::free(_buf); }

// Makes room by doubling, then copies. The bytes at p must not lie in this buffer, because realloc
// may move it before the copy.
void ByteStreamBuilder::append(const void* p, uint32_t n) {
    if (!n) return;
    // A stream is addressed with 32-bit positions; going past that is a bug.
    TARSEL_ASSERT(n <= std::numeric_limits<uint32_t>::max() - _size);
    uint32_t need = _size + n;
    if (need > _cap) {
        // Held in 64 bits so that doubling cannot wrap: from 0x80000000 the next step is
        // 0x100000000, which is then cut to the 32-bit maximum. A first write of 300 bytes goes
        // from 256 to 512.
        uint64_t cap = _cap ? _cap : 256;
        while (cap < need) cap *= 2;
        if (cap > std::numeric_limits<uint32_t>::max()) cap = std::numeric_limits<uint32_t>::max();
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(_buf, cap));
        TARSEL_ASSERT(grown != nullptr);
        _buf = grown;
        _cap = static_cast<uint32_t>(cap);
    }
    std::memcpy(_buf + _size, p, n);
    _size = need;
}

void ByteStreamBuilder::writeU8(uint8_t v) { append(&v, 1); }

void ByteStreamBuilder::writeU16(uint16_t v) {
    // Shifts give the same bytes on any host: 0x1234 becomes 34 12.
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    append(b, 2);
}

void ByteStreamBuilder::writeU32(uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    append(b, 4);
}

void ByteStreamBuilder::writeI32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }

void ByteStreamBuilder::writeU64(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    append(b, 8);
}

void ByteStreamBuilder::writeI64(int64_t v) { writeU64(static_cast<uint64_t>(v)); }

void ByteStreamBuilder::writeBool(bool v) { writeU8(v ? 1 : 0); }

void ByteStreamBuilder::writeDouble(double v) {
    uint64_t bits;
    static_assert(sizeof bits == sizeof v, "double is not 64 bits");
    // Copies the bit pattern rather than converting the value, so fractions, infinities and NaNs
    // keep their bits.
    std::memcpy(&bits, &v, sizeof bits);
    writeU64(bits);
}

void ByteStreamBuilder::writeString(const std::string& s) {
    TARSEL_ASSERT(s.size() <= std::numeric_limits<uint32_t>::max());
    writeU32(static_cast<uint32_t>(s.size()));
    append(s.data(), static_cast<uint32_t>(s.size()));
}

void ByteStreamBuilder::writeBlock(const void* data, uint32_t count) {
    TARSEL_ASSERT(data != nullptr || count == 0);
    append(data, count);
}

uint32_t ByteStreamBuilder::position() const { return _size; }

void ByteStreamBuilder::patchU32(uint32_t offset, uint32_t v) {
    // Testing offset first keeps the subtraction from wrapping. All four bytes must already be
    // written; a patch never extends the stream.
    TARSEL_ASSERT(offset <= _size && _size - offset >= 4);
    for (int i = 0; i < 4; ++i) _buf[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The count leaves out its own four bytes: with the count at 10 and the stream ending at 54, 40 is
// patched in. When serialize fails, the count still covers what it wrote, and the caller learns of
// the failure only from the status.
StreamOpStatus ByteStreamBuilder::countedWrite(const ISerializable* obj) {
    uint32_t at = position();
    writeU32(0);
    if (!obj) return STREAM_OK;
    // serialize does not change the object; the interface just is not const.
    StreamOpStatus status = const_cast<ISerializable*>(obj)->serialize(*this);
    patchU32(at, position() - at - 4);
    return status;
}

// The pointer holds only until the next write, which may move the buffer.
const unsigned char* ByteStreamBuilder::buffer() const { return _size ? _buf : nullptr; }

unsigned ByteStreamBuilder::size() const { return _size; }

// ---- ByteStreamReader ------------------------------------------------------

ByteStreamReader::ByteStreamReader(const unsigned char* data, unsigned size)
    : _data(data), _size(data ? size : 0), _pos(0), _error(STREAM_OK) {}

bool ByteStreamReader::take(void* out, uint32_t n) {
    if (_error) return false;
    // _pos never exceeds _size, so the subtraction cannot wrap, whereas _pos + n could for a large
    // n.
    if (n > _size - _pos) {
        setError(STREAM_READ_FAILED);
        return false;
    }
    if (n) std::memcpy(out, _data + _pos, n);
    _pos += n;
    return true;
}

bool ByteStreamReader::readU8(uint8_t& v) { return take(&v, 1); }

bool ByteStreamReader::readU16(uint16_t& v) {
    unsigned char b[2];
    if (!take(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ByteStreamReader::readU32(uint32_t& v) {
    unsigned char b[4];
    if (!take(b, 4)) return false;
    v = 0;
    // Goes from the last byte to the first, so the first ends up lowest: 01 02 00 00 gives 0x201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
    return true;
}

bool ByteStreamReader::readI32(int32_t& v) {
    uint32_t u;
    if (!readU32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool ByteStreamReader::readU64(uint64_t& v) {
    unsigned char b[8];
    if (!take(b, 8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
}

bool ByteStreamReader::readI64(int64_t& v) {
    uint64_t u;
    if (!readU64(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
}

bool ByteStreamReader::readBool(bool& v) {
    if (_error) return false;
    if (_pos == _size) {
        setError(STREAM_READ_FAILED);
        return false;
    }
    // Looks at the byte without consuming it, so a bad value leaves the position on the offending
    // byte.
    uint8_t b = _data[_pos];
    if (b > 1) {  // only 0 and 1 are ever written
        setError(STREAM_DAMAGED);
        return false;
    }
    ++_pos;
    v = b == 1;
    return true;
}

bool ByteStreamReader::readDouble(double& v) {
    uint64_t bits;
    if (!readU64(bits)) return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

bool ByteStreamReader::readString(std::string& s) {
    uint32_t start = _pos;
    uint32_t n;
    if (!readU32(n)) return false;
    if (n > _size - _pos) {
        // Goes back before the count, so a string that is cut short consumes nothing, like a
        // failed number read.
        _pos = start;
        setError(STREAM_READ_FAILED);
        return false;
    }
    s.assign(reinterpret_cast<const char*>(_data + _pos), n);
    _pos += n;
    return true;
}

bool ByteStreamReader::readBlock(std::vector<uint8_t>& out, uint32_t count) {
    if (_error) return false;
    if (count > _size - _pos) {
        setError(STREAM_READ_FAILED);
        return false;
    }
    out.assign(_data + _pos, _data + _pos + count);
    _pos += count;
    return true;
}

bool ByteStreamReader::skip(uint32_t count) {
    if (_error) return false;
    if (count > _size - _pos) {
        setError(STREAM_READ_FAILED);
        return false;
    }
    _pos += count;
    return true;
}

uint32_t ByteStreamReader::position() const { return _pos; }

uint32_t ByteStreamReader::remaining() const { return _size - _pos; }

int ByteStreamReader::error() const { return _error; }

void ByteStreamReader::setError(StreamOpStatus status) {
    // Later errors are often consequences of the first, so the first one stays.
    if (_error == STREAM_OK) _error = status;
}

// ---- Header ----------------------------------------------------------------

Header::Header(uint8_t classVersion, uint32_t serialTypeID, uint32_t length)
    : _classVersion(classVersion), _serialTypeID(serialTypeID), _length(length), _start(NO_START) {}

StreamOpStatus Header::serialize(IObjectWriter& writer) {
    _start = writer.position();
    writer.writeU32(MAGIC);
    writer.writeU8(FORMAT);
    writer.writeU8(_classVersion);
    writer.writeU16(0);
    writer.writeU32(_serialTypeID);
    writer.writeU32(0);  // length, filled in by serializeLength
    writer.writeU32(0);
    writer.writeU32(0);
    writer.writeU32(0);
    return STREAM_OK;
}

StreamOpStatus Header::serializeLength(IObjectWriter& writer) {
    // The position test comes before the subtraction, which would wrap for a writer that stands
    // before _start. Fewer than SIZE bytes means the header itself is not complete there.
    if (_start == NO_START || writer.position() < _start ||
        writer.position() - _start < SIZE)
        return STREAM_ERROR;
    _length = writer.position() - _start;
    // The length sits 12 bytes in, after magic (4), format (1), class version (1), flags (2) and
    // type (4).
    writer.patchU32(_start + 12, _length);
    return STREAM_OK;
}

StreamOpStatus Header::deserialize(IObjectReader& reader) {
    // Taken before the first read, because the record's length counts from the header's first
    // byte.
    _start = reader.position();
    uint32_t magic = 0, stid = 0, length = 0, reserved = 0;
    uint8_t format = 0, classVersion = 0;
    uint16_t flags = 0;
    if (!(reader.readU32(magic) && reader.readU8(format) && reader.readU8(classVersion) &&
          reader.readU16(flags) && reader.readU32(stid) && reader.readU32(length) &&
          reader.readU32(reserved) && reader.readU32(reserved) && reader.readU32(reserved)))
        return reader.error() ? static_cast<StreamOpStatus>(reader.error()) : STREAM_READ_FAILED;
    // Magic is judged first, so foreign bytes are not reported as a newer format. The length
    // includes the 28 bytes just read: a length of 40 needs 12 more remaining. Flags and reserved
    // words are read but not judged.
    StreamOpStatus status = STREAM_OK;
    if (magic != MAGIC || format == 0)
        status = STREAM_DAMAGED;
    else if (format > FORMAT)
        status = STREAM_NEWER_FORMAT;
    else if (length < SIZE || length - SIZE > reader.remaining())
        status = STREAM_DAMAGED;
    if (status != STREAM_OK) {
        reader.setError(status);
        return status;
    }
    // Set only after all checks, so a rejected header leaves the version, type and length as they
    // were.
    _classVersion = classVersion;
    _serialTypeID = stid;
    _length = length;
    return STREAM_OK;
}

StreamOpStatus Header::check(uint8_t classVersion, uint32_t serialTypeID) const {
    if (_serialTypeID != serialTypeID) return STREAM_WRONG_TYPE;
    if (_classVersion != classVersion) return STREAM_UNKNOWN_VERSION;
    return STREAM_OK;
}

StreamOpStatus Header::checkLength(IObjectReader& reader, uint32_t extra) const {
    if (_start == NO_START) return STREAM_ERROR;
    // Summed in 64 bits so a large extra cannot wrap. A record of length 40 begun at 10 must end
    // at 50 when extra is 0.
    uint64_t expected = static_cast<uint64_t>(_length) + extra;
    if (reader.position() < _start || reader.position() - _start != expected) {
        reader.setError(STREAM_DAMAGED);
        return STREAM_DAMAGED;
    }
    return STREAM_OK;
}

// ---- Helpers ---------------------------------------------------------------

void writeCountedString(IObjectWriter& writer, const std::string& s) {
    // Strictly less, since the added NUL would otherwise wrap the count to 0.
    TARSEL_ASSERT(s.size() < std::numeric_limits<uint32_t>::max());
    uint32_t n = static_cast<uint32_t>(s.size()) + 1;
    writer.writeU32(n);
    writer.writeBlock(s.c_str(), n);
}

bool readCountedString(IObjectReader& reader, std::string& s) {
    uint32_t n;
    if (!reader.readU32(n)) return false;
    if (n == 0) {
        reader.setError(STREAM_DAMAGED);
        return false;
    }
    std::vector<uint8_t> block;
    if (!reader.readBlock(block, n)) return false;
    // Text holding a NUL comes back shortened: "a", NUL, "b" is written with count 4 and reads as
    // "a", though the whole block is consumed.
    const void* nul = std::memchr(block.data(), 0, block.size());
    if (!nul) {
        reader.setError(STREAM_DAMAGED);
        return false;
    }
    s.assign(reinterpret_cast<const char*>(block.data()),
             static_cast<const uint8_t*>(nul) - block.data());
    return true;
}

bool readCount(IObjectReader& reader, uint32_t& count, uint32_t bytesPerItem) {
    uint32_t n;
    if (!reader.readU32(n)) return false;
    // The product needs 64 bits: 0x20000000 items of 8 bytes would wrap to 0 in 32 and pass.
    if (static_cast<uint64_t>(n) * bytesPerItem > reader.remaining()) {
        reader.setError(STREAM_READ_FAILED);
        return false;
    }
    count = n;
    return true;
}

StreamOpStatus countedRead(IObjectReader& reader, ISerializable& obj, bool& present) {
    uint32_t n;
    if (!reader.readU32(n)) return static_cast<StreamOpStatus>(reader.error());
    if (n > reader.remaining()) {
        reader.setError(STREAM_READ_FAILED);
        return STREAM_READ_FAILED;
    }
    // Set before obj is read, so true says that an object was announced, not that it was read
    // successfully.
    present = n != 0;
    if (!n) return STREAM_OK;
    uint32_t start = reader.position();
    StreamOpStatus status = obj.deserialize(reader);
    if (status != STREAM_OK) {
        reader.setError(status);
        return status;
    }
    // Catches an object that returns STREAM_OK although one of its reads failed.
    if (reader.error()) return static_cast<StreamOpStatus>(reader.error());
    if (reader.position() - start != n) {
        reader.setError(STREAM_DAMAGED);
        return STREAM_DAMAGED;
    }
    return STREAM_OK;
}

}  // namespace Marshal
