#pragma once
// Serialization: objects write themselves into a byte-stream builder and read
// themselves back from a byte-stream reader. Every primitive is little-endian;
// docs/formats.md gives the byte forms.
#include <cstdint>
#include <string>
#include <vector>

namespace Marshal {

enum StreamOpStatus : int {
    STREAM_OK = 0,
    STREAM_ERROR = -1,            // not read yet, or a failure with no better name
    STREAM_READ_FAILED = -3,      // ran past the end of the data, or a count larger than the data
    STREAM_DAMAGED = -4,          // bytes that cannot be what the header says (length, check value)
    STREAM_WRONG_TYPE = -5,       // a record of another serial type
    STREAM_UNKNOWN_VERSION = -6,  // a class version this reader does not know
    STREAM_NEWER_FORMAT = -7,     // a stream format newer than this reader
};

class ISerializable;

class IObjectWriter {
public:
    virtual ~IObjectWriter() = default;
    virtual void writeU8(uint8_t v) = 0;
    virtual void writeU16(uint16_t v) = 0;
    virtual void writeU32(uint32_t v) = 0;
    virtual void writeI32(int32_t v) = 0;
    virtual void writeU64(uint64_t v) = 0;
    virtual void writeI64(int64_t v) = 0;
    virtual void writeBool(bool v) = 0;
    virtual void writeDouble(double v) = 0;
    // The library string: u32 byte count, then the bytes (no NUL).
    virtual void writeString(const std::string& s) = 0;
    // A byte block: exactly count bytes, no count written.
    virtual void writeBlock(const void* data, uint32_t count) = 0;
    // Bytes written so far, and an overwrite of four bytes already written.
    virtual uint32_t position() const = 0;
    virtual void patchU32(uint32_t offset, uint32_t v) = 0;
};

class IObjectReader {
public:
    virtual ~IObjectReader() = default;
    // Each read checks what remains first; a failed read sets error() and
    // leaves the value unchanged.
    virtual bool readU8(uint8_t& v) = 0;
    virtual bool readU16(uint16_t& v) = 0;
    virtual bool readU32(uint32_t& v) = 0;
    virtual bool readI32(int32_t& v) = 0;
    virtual bool readU64(uint64_t& v) = 0;
    virtual bool readI64(int64_t& v) = 0;
    virtual bool readBool(bool& v) = 0;
    virtual bool readDouble(double& v) = 0;
    virtual bool readString(std::string& s) = 0;
    // Exactly count bytes into out (resized only once they are known to be there).
    virtual bool readBlock(std::vector<uint8_t>& out, uint32_t count) = 0;
    virtual bool skip(uint32_t count) = 0;
    virtual uint32_t position() const = 0;
    virtual uint32_t remaining() const = 0;
    // 0 while every read succeeded; otherwise the first failure's status.
    virtual int error() const = 0;
    virtual void setError(StreamOpStatus status) = 0;
};

class ISerializable {
public:
    virtual StreamOpStatus serialize(IObjectWriter& writer) = 0;
    virtual StreamOpStatus deserialize(IObjectReader& reader) = 0;
    virtual ~ISerializable() = default;
};

// Grows a buffer that it owns and frees.
class ByteStreamBuilder : public IObjectWriter {
public:
    ByteStreamBuilder();
    ~ByteStreamBuilder() override;
    ByteStreamBuilder(const ByteStreamBuilder&) = delete;
    ByteStreamBuilder& operator=(const ByteStreamBuilder&) = delete;

    void writeU8(uint8_t v) override;
    void writeU16(uint16_t v) override;
    void writeU32(uint32_t v) override;
    void writeI32(int32_t v) override;
    void writeU64(uint64_t v) override;
    void writeI64(int64_t v) override;
    void writeBool(bool v) override;
    void writeDouble(double v) override;
    void writeString(const std::string& s) override;
    void writeBlock(const void* data, uint32_t count) override;
    uint32_t position() const override;
    void patchU32(uint32_t offset, uint32_t v) override;

    // A u32 byte count (0: no object, null or writing nothing), then the
    // object's serialization. The object's own status is returned (STREAM_OK
    // for a null object).
    StreamOpStatus countedWrite(const ISerializable* obj);

    const unsigned char* buffer() const;  // null while nothing was written
    unsigned size() const;

private:
    void append(const void* p, uint32_t n);
    unsigned char* _buf;
    uint32_t _size;
    uint32_t _cap;
};

// Reads over bytes that it does not own.
class ByteStreamReader : public IObjectReader {
public:
    ByteStreamReader(const unsigned char* data, unsigned size);

    bool readU8(uint8_t& v) override;
    bool readU16(uint16_t& v) override;
    bool readU32(uint32_t& v) override;
    bool readI32(int32_t& v) override;
    bool readU64(uint64_t& v) override;
    bool readI64(int64_t& v) override;
    bool readBool(bool& v) override;
    bool readDouble(double& v) override;
    bool readString(std::string& s) override;
    bool readBlock(std::vector<uint8_t>& out, uint32_t count) override;
    bool skip(uint32_t count) override;
    uint32_t position() const override;
    uint32_t remaining() const override;
    int error() const override;
    void setError(StreamOpStatus status) override;

private:
    bool take(void* out, uint32_t n);
    const unsigned char* _data;
    uint32_t _size;
    uint32_t _pos;
    int _error;
};

// Splits a serial type identifier: subsystem in the upper 16 bits, class in the lower.
class SerialTypeID {
public:
    explicit SerialTypeID(uint32_t value) : _value(value) {}
    uint16_t subsystem() const { return static_cast<uint16_t>(_value >> 16); }
    uint16_t classID() const { return static_cast<uint16_t>(_value & 0xFFFF); }
    uint32_t value() const { return _value; }

private:
    uint32_t _value;
};

// The 28-byte record header in front of every serialized object: class
// version, serial type identifier and the record's length (header included),
// which serializeLength fills in once the fields are written.
class Header : public ISerializable {
public:
    static const uint32_t SIZE = 28;
    static const uint32_t MAGIC = 0x4345524D;  // "MREC" as bytes
    static const uint8_t FORMAT = 1;           // the stream format this library writes and reads

    Header(uint8_t classVersion, uint32_t serialTypeID, uint32_t length);

    StreamOpStatus serialize(IObjectWriter& writer) override;
    StreamOpStatus deserialize(IObjectReader& reader) override;
    // Back-patches the length: bytes written since this header's serialize.
    StreamOpStatus serializeLength(IObjectWriter& writer);
    // STREAM_OK when the read header has this serial type and this class
    // version; otherwise why not.
    StreamOpStatus check(uint8_t classVersion, uint32_t serialTypeID) const;
    // STREAM_OK when the reader consumed exactly the record's length (plus
    // `extra` bytes the caller knows of) since the header began.
    StreamOpStatus checkLength(IObjectReader& reader, uint32_t extra) const;

    uint8_t getClassVersion() const { return _classVersion; }
    uint32_t getSerialTypeID() const { return _serialTypeID; }
    uint32_t getLength() const { return _length; }

private:
    uint8_t _classVersion;
    uint32_t _serialTypeID;
    uint32_t _length;
    uint32_t _start;  // stream position where the header began
};

// Helpers over any writer and reader.

// The counted string: a u32 holding the text's length plus 1, then the text
// and one NUL as one block.
void writeCountedString(IObjectWriter& writer, const std::string& s);
// Reads a counted string; the value is the text before the first NUL. A count
// of 0 or a block without a NUL is STREAM_DAMAGED; a count beyond the data
// STREAM_READ_FAILED. Both set the reader's error.
bool readCountedString(IObjectReader& reader, std::string& s);
// Reads a u32 count of items that take at least bytesPerItem bytes each; a
// count that cannot fit in what remains fails with STREAM_READ_FAILED, so a
// caller can reserve that many items safely.
bool readCount(IObjectReader& reader, uint32_t& count, uint32_t bytesPerItem);
// Reads what countedWrite wrote into obj: present is false for the "no
// object" form. The object must consume exactly the count (else
// STREAM_DAMAGED).
StreamOpStatus countedRead(IObjectReader& reader, ISerializable& obj, bool& present);

}  // namespace Marshal
