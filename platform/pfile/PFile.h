#pragma once
// Sectioned files: a file header, then numbered sections, each a section
// header and a payload with a CRC of its own. docs/formats.md gives the bytes.
//
// Every operation that reports a result returns an int, 0 for success. A
// reader's read returns PFILE_END (-2) exactly when no section is left.
// A writer builds the file as a FileIO::AtomicFile and puts it in place of
// the old one only when it is closed after every write succeeded, so the path
// always holds a whole file: the old one or the new one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fileio/AtomicFile.h"

namespace PFile {

enum Status : int {
    PFILE_OK = 0,
    PFILE_ERROR = -1,          // not open, or the system refused an open, read, write or sync
    PFILE_END = -2,            // no section left
    PFILE_TRUNCATED = -3,      // the file ends inside a header or a payload, or before its last section
    PFILE_BAD_CRC = -4,        // a header or a payload whose CRC does not match
    PFILE_DAMAGED = -5,        // not a sectioned file, or values that cannot be right
    PFILE_NEWER_FORMAT = -6,   // a file format newer than this library
    PFILE_INVALID_ARGUMENT = -7,
    PFILE_NOT_SYNCED = -8,     // close: the new file is in place (the old one gone), its folder not synced
};

// printf-style log callback; the writer logs its failures through it.
typedef void (*LogFunc)(const char* format, ...);

// A section's header, as peek gives it.
class Header {
public:
    static const uint32_t SIZE = 20;  // bytes on disk

    Header();

    uint16_t getType() const { return _type; }
    uint16_t getVersion() const { return _version; }
    uint16_t getFlags() const { return _flags; }
    uint16_t getAttributes() const { return _attributes; }
    uint32_t getSize() const { return _size; }  // payload bytes
    uint32_t getCrc() const { return _crc; }    // zlib crc32 of the payload, as read

    // The 20 bytes of this header (its own CRC included).
    void encode(unsigned char out[SIZE]) const;
    // PFILE_OK, or PFILE_BAD_CRC when the header's own CRC does not match.
    int decode(const unsigned char in[SIZE]);

private:
    friend class Section;
    friend class FileWriter;
    uint16_t _type;
    uint16_t _version;
    uint16_t _flags;
    uint16_t _attributes;
    uint32_t _size;
    uint32_t _crc;
};

// One section: type, version, flags, attributes and a payload. The payload
// either belongs to the section (a read, or set with ownsData true: freed with
// delete[] when the section is destroyed or set again) or to the caller, who
// keeps it alive until the section is written.
class Section {
public:
    Section();
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // 0, or PFILE_INVALID_ARGUMENT for a null data with a non-zero size (the
    // section is then empty). `attributes` is kept with the section for its
    // reader; it does not change how the section is stored. The CRC is taken
    // when the section is written.
    int set(uint16_t type, uint16_t version, uint16_t flags, const unsigned char* data,
            uint32_t size, bool ownsData, uint16_t attributes);
    // The same for a char buffer (allocated with new char[] when owned).
    int set(uint16_t type, uint16_t version, uint16_t flags, const char* data, uint32_t size,
            bool ownsData, uint16_t attributes);
    // An empty payload.
    int set(uint16_t type, uint16_t version, uint16_t flags, std::nullptr_t, uint32_t size,
            bool ownsData, uint16_t attributes);
    // Drops the payload (freeing it when owned) and zeroes the fields.
    void clear();

    uint16_t getType() const { return _header._type; }
    uint16_t getVersion() const { return _header._version; }
    uint16_t getFlags() const { return _header._flags; }
    uint16_t getAttributes() const { return _header._attributes; }
    const unsigned char* getData() const { return _data; }  // null for an empty payload
    uint32_t getSize() const { return _header._size; }
    const Header& getHeader() const { return _header; }

private:
    friend class FileReader;
    enum Kind { NONE, UCHAR, CHAR };
    // Takes a buffer allocated with new unsigned char[] (size bytes).
    void adopt(const Header& header, unsigned char* data);
    Header _header;
    const unsigned char* _data;
    Kind _owned;  // how to free _data; NONE when the caller owns it
};

class FileReader {
public:
    FileReader();
    ~FileReader();  // closes
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // 0; PFILE_ERROR when the file cannot be opened for reading (or is not a
    // regular file); PFILE_TRUNCATED, PFILE_BAD_CRC, PFILE_DAMAGED or
    // PFILE_NEWER_FORMAT when its file header is not a sound one of this
    // library. A reader that is open already is closed first.
    int open(const char* path);
    int open(const std::string& path) { return open(path.c_str()); }
    // The next section's header, without consuming it: 0, PFILE_END, or why not.
    int peek(Header& header);
    // Reads the next section into `section` (whose earlier payload is released
    // then) and, with check true, compares its payload with its CRC. 0;
    // PFILE_END when no section is left; otherwise the section is damaged or
    // unreadable and `section` is unchanged. After a failure every further
    // read gives the same code.
    int read(Section& section, bool check);
    // Safe at any time, also twice and after a failed open.
    int close();

    bool isOpen() const { return _fd >= 0; }
    uint16_t getFormatVersion() const { return _format; }
    uint32_t getSectionCount() const { return _count; }  // as the file header says

private:
    int nextHeader(Header& header);
    int _fd;
    uint64_t _fileSize;
    uint64_t _pos;
    uint32_t _count;
    uint32_t _index;
    uint16_t _format;
    int _failed;
};

class FileWriter {
public:
    FileWriter();
    // Log callbacks for information, warnings and errors (any may be null).
    FileWriter(LogFunc info, LogFunc warning, LogFunc error);
    ~FileWriter();  // an open writer is abandoned: the old file stays
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Starts a new file for path (which it replaces at close); PFILE_ERROR
    // when the folder does not take a new file. An open writer is abandoned
    // first.
    int open(const char* path);
    int open(const std::string& path) { return open(path.c_str()); }
    // Appends the section: 0, or PFILE_ERROR (not open, or the write failed;
    // then close puts nothing in place).
    int write(const Section& section);
    // Puts the new file in place of the old one. With sync true the file and
    // its folder are synced, so the new content is on the medium when it
    // returns 0. After a failed open or write it removes the temporary file,
    // leaves the old file as it was and returns PFILE_ERROR; PFILE_NOT_SYNCED
    // when only the folder sync after the rename failed. A writer that is
    // not open returns 0 and changes nothing (so a second close is harmless).
    int close(bool sync);

    bool isOpen() const { return _file.isOpen(); }

private:
    void log(LogFunc f, const char* what, int err);
    void abandon();
    LogFunc _info;
    LogFunc _warning;
    LogFunc _error;
    bool _failed;
    uint32_t _count;
    std::string _path;
    FileIO::AtomicFile _file;
};

}  // namespace PFile
