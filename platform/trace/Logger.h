#pragma once
// The error log and the assertion function.

namespace Tarsel {

class Logger {
public:
    static void log(int facility, int severity, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    // Async-signal-safe: formats %s %d %u %x %% into a stack buffer and
    // write(2)s it; takes no lock and allocates nothing.
    static void logFromSigHandler(int facility, int severity, const char* fmt, ...);
    // The error log's descriptor (standard error unless set; a descriptor set
    // here is written as it is, without a bound); writes a raw block to it.
    static void setFd(int fd);
    static int fd();
    static void writeRaw(const char* data, unsigned long size);
    // Opens (appends to) a file as the error log; false when it cannot be
    // opened. Once a write would take it past MAX_FILE_BYTES, it becomes
    // path + ".1" (replacing the one before) and a new file goes on.
    static bool openFile(const char* path);
    static constexpr unsigned long MAX_FILE_BYTES = 4ul << 20;
};

// Logs the failed expression with its source place and ends the process.
[[noreturn]] void assertFail(const char* expr, const char* file, int line);

}  // namespace Tarsel

#define TARSEL_ASSERT(expr) \
    ((expr) ? (void)0 : ::Tarsel::assertFail(#expr, __FILE__, __LINE__))

// A broken invariant: flush the trace buffer as the trace state says, then
// end the process.
#define TARSEL_ASSERT_FLUSH(expr)                                                   \
    do {                                                                            \
        if (!(expr)) {                                                              \
            ::TraceBuffer::flush(::PSS::SmTraceState::getFlushToErrlog(), true);    \
            ::Tarsel::assertFail(#expr, __FILE__, __LINE__);                        \
        }                                                                           \
    } while (0)
