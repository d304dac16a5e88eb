#pragma once
// Journal files built byte by byte from docs/formats.md, independent of the
// service's own record classes: what a crash leaves for the next start.
#include <cstdint>
#include <string>
#include <vector>

#include "pfile/PFile.h"

namespace JournalBytes {

using Bytes = std::vector<uint8_t>;

inline void u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Length + 1, then the text and its NUL.
inline void countedString(Bytes& b, const std::string& s) {
    u32(b, static_cast<uint32_t>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// The 28-byte record header in front of the fields.
inline Bytes record(uint8_t classVersion, uint32_t serialTypeID, const Bytes& fields) {
    Bytes b = {'M', 'R', 'E', 'C', 1, classVersion, 0, 0};
    u32(b, serialTypeID);
    u32(b, static_cast<uint32_t>(28 + fields.size()));
    b.insert(b.end(), 12, 0);
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}

const uint32_t DELETE_PROJECT_RECOVERY = 0x0091002A;

inline Bytes deleteProjectRecord(uint32_t reqID, const std::string& projName,
                                 const std::string& dirPath, const std::string& journal = "") {
    Bytes f;
    u32(f, reqID);
    countedString(f, projName);
    countedString(f, dirPath);
    countedString(f, journal);
    return record(1, DELETE_PROJECT_RECOVERY, f);
}

// A journal file: one section of type 100, version 0, flags 0.
inline bool writeJournalFile(const std::string& path, const Bytes& payload) {
    PFile::FileWriter w;
    PFile::Section s;
    if (s.set(100, 0, 0, payload.data(), static_cast<uint32_t>(payload.size()), false, 0) != 0)
        return false;
    return w.open(path) == 0 && w.write(s) == 0 && w.close(true) == 0;
}

}  // namespace JournalBytes
