#pragma once
// One trace line as the buffer keeps it: the format and its arguments (or a
// dumped object's fields) copied as they are, turned into text only when the
// buffer is read. Capturing costs a scan of the format and a copy of the
// strings; the printf work is done at flush, off the threads that trace.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "trace/Dump.h"

namespace TraceRecord {

// Largest record: longer lines are cut to fit.
const size_t MAX_BYTES = 8192;

enum Kind : uint8_t { PRINTF = 1, TEXT = 2, DUMP = 3 };

struct Head {
    uint32_t size;  // of the whole record, head included
    uint8_t kind;
    uint8_t delimiter;
    uint16_t reserved;
    uint32_t chan;
    uint32_t sev;
    int64_t sec;
    int64_t usec;
};

// Builds one record in `out` (MAX_BYTES long) and returns its size. The
// stamp, channel, severity and delimiter mark are the caller's to fill in.
size_t capturePrintf(char* out, const char* fmt, va_list ap);
size_t captureDump(char* out, const char* label, const Dump::IDumpable& obj,
                   Dump::DumpLevel level);

// The line of a record, without stamp and prefix.
std::string text(const char* rec);
// The same into a fixed buffer, with no allocation and no stdio (for a
// signal handler): integers, strings and characters only, floating point
// shown as "?". Returns the length written.
size_t textForSignal(const char* rec, char* out, size_t room);

}  // namespace TraceRecord
