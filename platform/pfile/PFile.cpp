/*
 * Reads and writes a file made of a fixed file header followed by sections, each with its own
 * header and payload, with CRCs over both headers and the payload. FileWriter puts a header with
 * count 0 first, appends sections, and fills in the real count in close, which commits the file;
 * without a successful close the output is abandoned. FileReader checks the file header in open,
 * then hands out sections in order until the count is reached. A Section carries the payload
 * between them and may or may not own its buffer. After a damaged or cut section, or a failed
 * write, the reader or writer refuses further work until it is opened again.
 */
#include "pfile/PFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace PFile {

namespace {

// File header: magic, format, reserved, section count, CRC of the 12 bytes before it.
const unsigned char MAGIC[4] = {'P', 'F', 'I', 'L'};
const uint16_t FORMAT = 1;
const uint32_t FILE_HEADER_SIZE = 16;

// Numbers are stored low byte first whatever the machine's own order, so the put and get functions
// must stay in step.
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// With n 0 the result is the CRC's start value and p is not touched, so an empty section may pass
// null.
uint32_t crc(const unsigned char* p, uint32_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    if (n) c = crc32(c, p, n);
    return static_cast<uint32_t>(c);
}

void encodeFileHeader(unsigned char* out, uint32_t count) {
    std::memcpy(out, MAGIC, 4);
    put16(out + 4, FORMAT);
    put16(out + 6, 0);
    put32(out + 8, count);
    // Must come last, since it covers the 12 bytes written above.
    put32(out + 12, crc(out, 12));
}

// Whole reads, through EINTR and short transfers.
bool preadFull(int fd, unsigned char* p, size_t n, uint64_t off) {
    while (n) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 means the end of the file came before n bytes were read, which counts as a
        // failure here.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        off += static_cast<uint64_t>(r);
    }
    return true;
}

}  // namespace

// ---- Header ----------------------------------------------------------------

const uint32_t Header::SIZE;

Header::Header() : _type(0), _version(0), _flags(0), _attributes(0), _size(0), _crc(0) {}

// The closing CRC covers the 16 bytes before it, including the payload's CRC, so _crc must be set
// before this is called.
void Header::encode(unsigned char out[SIZE]) const {
    put16(out, _type);
    put16(out + 2, _version);
    put16(out + 4, _flags);
    put16(out + 6, _attributes);
    put32(out + 8, _size);
    put32(out + 12, _crc);
    put32(out + 16, crc(out, 16));
}

int Header::decode(const unsigned char in[SIZE]) {
    // Checked before any field is assigned, so a bad header leaves the object as it was.
    if (get32(in + 16) != crc(in, 16)) return PFILE_BAD_CRC;
    _type = get16(in);
    _version = get16(in + 2);
    _flags = get16(in + 4);
    _attributes = get16(in + 6);
    _size = get32(in + 8);
    _crc = get32(in + 12);
    return PFILE_OK;
}

// ---- Section ---------------------------------------------------------------

Section::Section() : _data(nullptr), _owned(NONE) {}

Section::~Section() { clear(); }

void Section::clear() {
    // The buffer must be deleted as the type it was allocated with, which is why _owned records
    // UCHAR or CHAR and not just a yes or no.
    if (_owned == UCHAR)
        delete[] _data;
    else if (_owned == CHAR)
        delete[] reinterpret_cast<const char*>(_data);
    _data = nullptr;
    _owned = NONE;
    _header = Header();
}

int Section::set(uint16_t type, uint16_t version, uint16_t flags, const unsigned char* data,
                 uint32_t size, bool ownsData, uint16_t attributes) {
    // The old content goes first, even when the new arguments are then refused. data must
    // therefore not be the buffer this section already owns.
    clear();
    if (!data && size) return PFILE_INVALID_ARGUMENT;
    // The payload CRC stays 0 here; FileWriter::write works it out on its own copy of the header.
    _header._type = type;
    _header._version = version;
    _header._flags = flags;
    _header._attributes = attributes;
    _header._size = size;
    _data = data;
    _owned = (ownsData && data) ? UCHAR : NONE;
    return PFILE_OK;
}

int Section::set(uint16_t type, uint16_t version, uint16_t flags, const char* data, uint32_t size,
                 bool ownsData, uint16_t attributes) {
    // Ownership is passed as false so that the other overload does not mark the buffer UCHAR; it
    // is marked CHAR below.
    int rc = set(type, version, flags, reinterpret_cast<const unsigned char*>(data), size, false,
                 attributes);
    if (rc == PFILE_OK && ownsData && data) _owned = CHAR;
    return rc;
}

// Without this overload a literal nullptr would fit both pointer versions equally well and not
// compile. A size other than 0 is refused by the version it calls.
int Section::set(uint16_t type, uint16_t version, uint16_t flags, std::nullptr_t, uint32_t size,
                 bool, uint16_t attributes) {
    return set(type, version, flags, static_cast<const unsigned char*>(nullptr), size, false,
               attributes);
}

// data must come from new unsigned char[], because clear deletes it that way. The header is kept
// as given, with its stored CRC.
void Section::adopt(const Header& header, unsigned char* data) {
    clear();
    _header = header;
    _data = data;
    _owned = data ? UCHAR : NONE;
}

// ---- FileReader ------------------------------------------------------------

FileReader::FileReader()
    : _fd(-1), _fileSize(0), _pos(0), _count(0), _index(0), _format(0), _failed(0) {}

FileReader::~FileReader() { close(); }

int FileReader::open(const char* path) {
    // An earlier file is closed first, so a failed open leaves the reader closed.
    close();
    if (!path || !*path) return PFILE_INVALID_ARGUMENT;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PFILE_ERROR;
    struct stat st;
    // The size bounds below rely on st_size, which gives a content length for regular files.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PFILE_ERROR;
    }
    int rc = PFILE_OK;
    unsigned char h[FILE_HEADER_SIZE];
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < FILE_HEADER_SIZE) {
        rc = PFILE_TRUNCATED;
    } else if (!preadFull(fd, h, sizeof h, 0)) {
        rc = PFILE_ERROR;
    } else if (std::memcmp(h, MAGIC, 4) != 0) {
        // The order of these checks decides the answer: a file without the magic is damaged, and a
        // newer format is reported as such before its CRC is looked at.
        rc = PFILE_DAMAGED;
    } else if (get16(h + 4) > FORMAT) {
        rc = PFILE_NEWER_FORMAT;
    } else if (get16(h + 4) == 0) {
        rc = PFILE_DAMAGED;
    } else if (get32(h + 12) != crc(h, 12)) {
        rc = PFILE_BAD_CRC;
    }
    if (rc != PFILE_OK) {
        ::close(fd);
        return rc;
    }
    // The reader's state is set only now, when no check can fail any more.
    _fd = fd;
    _fileSize = size;
    _pos = FILE_HEADER_SIZE;
    _format = get16(h + 4);
    _count = get32(h + 8);
    _index = 0;
    _failed = 0;
    return PFILE_OK;
}

// Checks the next section's header without moving _pos, so peek can be repeated and read starts
// from the same place. header is written only on success.
int FileReader::nextHeader(Header& header) {
    if (_fd < 0) return PFILE_ERROR;
    // A failure recorded by read is returned again on each later call until close or open resets
    // it.
    if (_failed) return _failed;
    uint64_t left = _fileSize - _pos;
    if (_index == _count) return left == 0 ? PFILE_END : PFILE_DAMAGED;  // bytes after the last section
    if (left < Header::SIZE) return PFILE_TRUNCATED;  // includes a file cut at a section boundary
    unsigned char h[Header::SIZE];
    if (!preadFull(_fd, h, sizeof h, _pos)) return PFILE_TRUNCATED;
    Header read;
    int rc = read.decode(h);
    if (rc != PFILE_OK) return rc;
    // left is at least Header::SIZE here, so the subtraction cannot wrap. It also keeps a false
    // size from causing an allocation larger than the file.
    if (read.getSize() > left - Header::SIZE) return PFILE_TRUNCATED;
    header = read;
    return PFILE_OK;
}

int FileReader::peek(Header& header) { return nextHeader(header); }

int FileReader::read(Section& section, bool check) {
    Header h;
    int rc = nextHeader(h);
    if (rc != PFILE_OK) {
        // The end of the file is not a failure, and a reader that is not open has nothing to
        // record. peek does not record errors; the read that follows meets them again.
        if (rc != PFILE_END && _fd >= 0) _failed = rc;
        return rc;
    }
    unsigned char* buf = nullptr;
    if (h.getSize()) {
        buf = new (std::nothrow) unsigned char[h.getSize()];
        // Not recorded in _failed, and _pos has not moved, so the same section can be tried again.
        if (!buf) return PFILE_ERROR;
        if (!preadFull(_fd, buf, h.getSize(), _pos + Header::SIZE)) {
            delete[] buf;
            return _failed = PFILE_TRUNCATED;  // the file shrank under us
        }
    }
    // With check false only the payload goes unchecked; the header's CRC was tested in nextHeader.
    // An empty section has to carry the CRC of no bytes, which is 0.
    if (check && crc(buf, h.getSize()) != h.getCrc()) {
        delete[] buf;
        return _failed = PFILE_BAD_CRC;
    }
    _pos += Header::SIZE + h.getSize();
    ++_index;
    // The section gives up its earlier content only here, so a failed read leaves it untouched,
    // and it now owns buf.
    section.adopt(h, buf);
    return PFILE_OK;
}

int FileReader::close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    _fileSize = _pos = 0;
    _count = _index = 0;
    _format = 0;
    _failed = 0;
    return PFILE_OK;
}

// ---- FileWriter ------------------------------------------------------------

FileWriter::FileWriter() : FileWriter(nullptr, nullptr, nullptr) {}

FileWriter::FileWriter(LogFunc info, LogFunc warning, LogFunc error)
    : _info(info), _warning(warning), _error(error), _failed(false), _count(0) {}

// A file that was not closed is dropped, not committed, so callers must call close to keep their
// work.
FileWriter::~FileWriter() { abandon(); }

void FileWriter::log(LogFunc f, const char* what, int err) {
    if (!f) return;
    if (err)
        f("PFile::FileWriter %s %s: %s", what, _path.c_str(), std::strerror(err));
    else
        f("PFile::FileWriter %s %s", what, _path.c_str());
}

void FileWriter::abandon() {
    _file.abandon();
    _failed = false;
    _count = 0;
}

int FileWriter::open(const char* path) {
    // Opening again drops an unfinished file without committing it.
    abandon();
    _path = path ? path : "";
    // A path ending in "/" names a folder, not a file.
    if (_path.empty() || _path.back() == '/') {
        log(_error, "cannot open", EINVAL);
        return PFILE_INVALID_ARGUMENT;
    }
    if (_file.open(_path) != 0) {
        log(_error, errno == EISDIR ? "cannot replace" : "cannot open", errno);
        return PFILE_ERROR;
    }
    unsigned char h[FILE_HEADER_SIZE];
    // Holds the header's place with a count of 0; close writes over it once the number of sections
    // is known.
    encodeFileHeader(h, 0);
    if (!_file.write(h, sizeof h)) {
        // errno is read before abandon, whose own calls could change it.
        log(_error, "cannot write", errno);
        abandon();
        return PFILE_ERROR;
    }
    return PFILE_OK;
}

int FileWriter::write(const Section& section) {
    if (!_file.isOpen() || _failed) return PFILE_ERROR;
    // Works on a copy because the section is const and its header need not hold the right CRC.
    Header h = section.getHeader();
    h._crc = crc(section.getData(), section.getSize());
    unsigned char buf[Header::SIZE];
    h.encode(buf);
    if (!_file.write(buf, sizeof buf) ||
        (section.getSize() && !_file.write(section.getData(), section.getSize()))) {
        log(_error, "cannot write", errno);
        // Part of a section may already be in the file, and anything appended after it could not
        // be read back, so later writes are refused and close abandons the file.
        _failed = true;
        return PFILE_ERROR;
    }
    ++_count;
    return PFILE_OK;
}

int FileWriter::close(bool sync) {
    // Closing a writer that is not open counts as success, so a second close does no harm, but it
    // also gives PFILE_OK after an open that failed.
    if (!_file.isOpen()) return PFILE_OK;
    if (_failed) {
        log(_warning, "abandoned after a failed write to", 0);
        abandon();
        return PFILE_ERROR;
    }
    unsigned char h[FILE_HEADER_SIZE];
    encodeFileHeader(h, _count);
    // Has to come before the commit, or the file would still say it has no sections.
    if (!_file.writeAt(h, sizeof h, 0)) {
        log(_error, "cannot finish", errno);
        abandon();
        return PFILE_ERROR;
    }
    const int rc = _file.commit(sync);
    _count = 0;
    if (rc == FileIO::AtomicFile::FAILED) {
        log(_error, "cannot replace", errno);
        return PFILE_ERROR;
    }
    // Has its own return value, so a caller can tell it from a commit that failed outright.
    if (rc == FileIO::AtomicFile::FOLDER_NOT_SYNCED) {
        log(_error, "cannot sync the folder of", errno);
        return PFILE_NOT_SYNCED;
    }
    log(_info, "wrote", 0);
    return PFILE_OK;
}

}  // namespace PFile
