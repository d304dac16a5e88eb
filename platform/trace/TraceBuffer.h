#pragma once
// The in-memory trace buffer: every unit traces on its own channel with a
// severity; the worker marks the start of each command with a delimiter and
// trims the buffer to the last few commands; a flush writes the buffer out.
#include <cstdarg>
#include <string>
#include <vector>

#include "trace/Dump.h"

// Severities.
enum : unsigned {
    TRACE_ERROR = 1,
    TRACE_ENTRY = 2,
    TRACE_WARNING = 4,
    TRACE_DETAIL = 8,
    TRACE_PROGRESS = 16,
};

class TraceBuffer {
public:
    static const int MAX_CHANNELS = 32;

    struct Channel {
        std::string name;
        unsigned setting;  // bit mask of the severities recorded
    };

    static TraceBuffer& instance();
    struct Impl;

    // printf-style trace line.
    static void trace(unsigned chan, unsigned sev, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    static void vtrace(unsigned chan, unsigned sev, const char* fmt, va_list ap);
    // A dumpable object with a label.
    static void trace(unsigned chan, unsigned sev, const Dump::IDumpable& obj, const char* label);
    // Opens one command's section of the buffer.
    static void traceDelimiter(unsigned chan, unsigned sev, const Dump::IDumpable& cmd,
                               const char* label);
    // Keeps the last n command sections (n <= 0 empties the buffer).
    static void trimToDelimiterCount(int n);
    // Writes the buffer to the error log (toErrlog) or to the trace log; trim
    // then drops what was written.
    static void flush(bool toErrlog, bool trim);
    // Best effort from a signal handler: skips the flush when the buffer is busy.
    static void flushFromSigHandler(bool toErrlog);

    void setObjectDumpLevel(Dump::DumpLevel level);
    Dump::DumpLevel objectDumpLevel() const;
    // Most entries kept; older ones go first. 0 keeps nothing.
    void setMaxLength(unsigned n);
    unsigned maxLength() const;
    // Switches the severities in mask `sev` on (value != 0) or off for a channel.
    bool setChan(int chan, unsigned sev, unsigned value);
    std::vector<Channel> channels() const;
    bool enabled(unsigned chan, unsigned sev) const;

    // Where a flush not bound for the error log goes: a file, or standard
    // output when empty. The error log is the logger's (Tarsel::Logger).
    void setTraceLog(const std::string& path);

    // For tests: the buffered lines, delimiters included.
    std::vector<std::string> snapshot() const;
    size_t delimiterCount() const;
    size_t lineCount() const;
    // Bytes the kept lines take, and the most they can ever take.
    size_t bytesHeld() const;
    static size_t capacityBytes();
    void clear();

private:
    TraceBuffer();
    Impl* _impl;
};

// "%s::%s() - " prefixed trace line of a class.
#define PSS_TRACE(chan, sev, cls, fmt, ...) \
    TraceBuffer::trace((chan), (sev), "%s::%s() - " fmt, (cls), __func__, ##__VA_ARGS__)
