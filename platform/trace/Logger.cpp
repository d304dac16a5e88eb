#include "trace/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace Tarsel {

namespace {
std::atomic<int> g_fd{STDERR_FILENO};

// An error log file keeps to itself and one older file ("FILE.1") of about
// MAX_FILE_BYTES each: clients may have the trace flushed to it as often as
// they like, and it shares its partition with the store.
std::mutex g_fileMutex;
std::string g_path;  // guarded by g_fileMutex
std::atomic<bool> g_haveFile{false};
std::atomic<unsigned long long> g_written{0};

void counted(size_t n) {
    if (g_haveFile.load(std::memory_order_relaxed)) g_written.fetch_add(n, std::memory_order_relaxed);
}

// Before a write from a thread, never from a signal handler; true when the
// write may go on. The new file takes the old one's descriptor number, so a
// write of another thread in between lands in one file or the other, never
// in a descriptor reused for something else. When no new file can be made,
// the old one keeps its name and its bound (the write is dropped), and the
// next write tries again.
bool makeRoomFor(size_t n) {
    if (!g_haveFile.load(std::memory_order_relaxed) ||
        g_written.load(std::memory_order_relaxed) + n <= Logger::MAX_FILE_BYTES)
        return true;
    std::lock_guard<std::mutex> lock(g_fileMutex);
    if (!g_haveFile || g_written + n <= Logger::MAX_FILE_BYTES) return true;
    const std::string older = g_path + ".1";
    if (::rename(g_path.c_str(), older.c_str()) != 0) return false;
    int f = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (f < 0) {
        (void)::rename(older.c_str(), g_path.c_str());
        return false;
    }
    (void)::dup3(f, g_fd.load(), O_CLOEXEC);
    ::close(f);
    g_written = 0;
    return true;
}

void writeAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Signal-safe number formatting.
size_t putUnsigned(char* out, size_t room, unsigned long long v, unsigned base) {
    char tmp[24];
    size_t n = 0;
    do {
        unsigned d = static_cast<unsigned>(v % base);
        tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v && n < sizeof tmp);
    size_t w = 0;
    while (n && w < room) out[w++] = tmp[--n];
    return w;
}

// A write from a thread, within the file's bound.
void writeBounded(const char* p, size_t n) {
    if (!makeRoomFor(n)) return;
    writeAll(g_fd.load(), p, n);
    counted(n);
}
}  // namespace

void Logger::setFd(int fd) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    g_haveFile = false;
    g_fd.store(fd);
}
int Logger::fd() { return g_fd.load(); }

void Logger::writeRaw(const char* data, unsigned long size) { writeBounded(data, size); }

bool Logger::openFile(const char* path) {
    int f = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (f < 0) return false;
    struct stat st;
    std::lock_guard<std::mutex> lock(g_fileMutex);
    g_path = path;
    g_written = ::fstat(f, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    g_haveFile = true;
    int old = g_fd.exchange(f);
    if (old > STDERR_FILENO) ::close(old);
    return true;
}

void Logger::log(int facility, int severity, const char* fmt, ...) {
    char buf[1024];
    int head = snprintf(buf, sizeof buf, "storage[%d:%d]: ", facility, severity);
    if (head < 0) head = 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + head, sizeof buf - static_cast<size_t>(head) - 1, fmt, ap);
    va_end(ap);
    size_t len = static_cast<size_t>(head) + (n < 0 ? 0 : static_cast<size_t>(n));
    if (len > sizeof buf - 2) len = sizeof buf - 2;
    buf[len++] = '\n';
    writeBounded(buf, len);
}

void Logger::logFromSigHandler(int facility, int severity, const char* fmt, ...) {
    char buf[512];
    const size_t room = sizeof buf - 1;
    size_t w = 0;
    const char* head = "storage[";
    while (*head && w < room) buf[w++] = *head++;
    w += putUnsigned(buf + w, room - w, static_cast<unsigned>(facility), 10);
    if (w < room) buf[w++] = ':';
    w += putUnsigned(buf + w, room - w, static_cast<unsigned>(severity), 10);
    const char* mid = "]: ";
    while (*mid && w < room) buf[w++] = *mid++;

    va_list ap;
    va_start(ap, fmt);
    for (const char* p = fmt; p && *p && w < room; ++p) {
        if (*p != '%') {
            buf[w++] = *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            while (*s && w < room) buf[w++] = *s++;
            break;
        }
        case 'd': {
            int v = va_arg(ap, int);
            unsigned long long u = static_cast<unsigned long long>(v);
            if (v < 0) {
                buf[w++] = '-';
                u = static_cast<unsigned long long>(-(long long)v);
            }
            w += putUnsigned(buf + w, room - w, u, 10);
            break;
        }
        case 'u': w += putUnsigned(buf + w, room - w, va_arg(ap, unsigned), 10); break;
        case 'x': w += putUnsigned(buf + w, room - w, va_arg(ap, unsigned), 16); break;
        case '%': buf[w++] = '%'; break;
        case '\0': --p; break;
        default: buf[w++] = '%'; if (w < room) buf[w++] = *p; break;
        }
    }
    va_end(ap);
    buf[w++] = '\n';
    writeAll(fd(), buf, w);
    counted(w);
}

void assertFail(const char* expr, const char* file, int line) {
    Logger::log(0, 0, "Assertion failed: %s (%s:%d)", expr ? expr : "?", file ? file : "?", line);
    // abort() so that the SIGABRT handler logs a backtrace.
    std::abort();
}

}  // namespace Tarsel
