#include "trace/TraceBuffer.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "trace/Logger.h"
#include "trace/SmTraceState.h"

namespace {
struct Entry {
    std::string text;
    bool delimiter;
};

void writeAll(int fd, const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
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

std::string stamp(unsigned chan, unsigned sev) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char buf[64];
    snprintf(buf, sizeof buf, "%ld.%06ld [%u:%u] ", static_cast<long>(tv.tv_sec),
             static_cast<long>(tv.tv_usec), chan, sev);
    return buf;
}
}  // namespace

struct TraceBuffer::Impl {
    mutable std::mutex mutex;
    std::deque<Entry> entries;
    size_t delimiters = 0;
    unsigned maxLength = 20000;
    Dump::DumpLevel dumpLevel = Dump::DUMP_LEVEL_NORMAL;
    unsigned settings[MAX_CHANNELS];
    std::string traceLog;

    void push(Entry e) {
        if (maxLength == 0) return;
        if (e.delimiter) ++delimiters;
        entries.push_back(std::move(e));
        while (entries.size() > maxLength) popFront();
    }
    void popFront() {
        if (entries.front().delimiter) --delimiters;
        entries.pop_front();
    }
    std::string text() const {
        std::string out;
        for (const auto& e : entries) {
            out += e.text;
            out += '\n';
        }
        return out;
    }
};

TraceBuffer::TraceBuffer() : _impl(new Impl) {
    for (unsigned& s : _impl->settings) s = 0xFFFFFFFFu & ~TRACE_PROGRESS;
}

TraceBuffer& TraceBuffer::instance() {
    // Never destroyed: threads may still trace while the process exits.
    static TraceBuffer* buffer = new TraceBuffer;
    return *buffer;
}

bool TraceBuffer::enabled(unsigned chan, unsigned sev) const {
    if (chan >= MAX_CHANNELS) return false;
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return (_impl->settings[chan] & sev) != 0;
}

void TraceBuffer::vtrace(unsigned chan, unsigned sev, const char* fmt, va_list ap) {
    TraceBuffer& tb = instance();
    if (!fmt || !tb.enabled(chan, sev)) return;
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string line = stamp(chan, sev);
    if (n < 0) {
        line += fmt;
    } else if (static_cast<size_t>(n) < sizeof small) {
        line.append(small, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap);
        big.resize(static_cast<size_t>(n));
        line += big;
    }
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    tb._impl->push({std::move(line), false});
}

void TraceBuffer::trace(unsigned chan, unsigned sev, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vtrace(chan, sev, fmt, ap);
    va_end(ap);
}

void TraceBuffer::trace(unsigned chan, unsigned sev, const Dump::IDumpable& obj,
                        const char* label) {
    TraceBuffer& tb = instance();
    if (!tb.enabled(chan, sev)) return;
    std::string line = stamp(chan, sev) + (label ? label : "") + " " +
                       Dump::toString(obj, tb.objectDumpLevel());
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    tb._impl->push({std::move(line), false});
}

void TraceBuffer::traceDelimiter(unsigned chan, unsigned sev, const Dump::IDumpable& cmd,
                                 const char* label) {
    TraceBuffer& tb = instance();
    // A delimiter is kept whatever the channel says: trimming counts them.
    std::string line = stamp(chan, sev) + "======== " + (label ? label : "") + " " +
                       Dump::toString(cmd, tb.objectDumpLevel());
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    tb._impl->push({std::move(line), true});
}

void TraceBuffer::trimToDelimiterCount(int n) {
    TraceBuffer& tb = instance();
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    Impl& im = *tb._impl;
    if (n <= 0) {
        im.entries.clear();
        im.delimiters = 0;
        return;
    }
    while (im.delimiters > static_cast<size_t>(n)) im.popFront();
    // Drop what precedes the first section kept.
    while (!im.entries.empty() && !im.entries.front().delimiter && im.delimiters > 0 &&
           im.delimiters == static_cast<size_t>(n))
        im.popFront();
}

void TraceBuffer::flush(bool toErrlog, bool trim) {
    TraceBuffer& tb = instance();
    std::string out;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(tb._impl->mutex);
        out = tb._impl->text();
        path = tb._impl->traceLog;
        if (trim) {
            tb._impl->entries.clear();
            tb._impl->delimiters = 0;
        }
    }
    if (out.empty()) return;
    if (toErrlog) {
        Tarsel::Logger::writeRaw(out.data(), out.size());
    } else if (path.empty()) {
        writeAll(STDOUT_FILENO, out);
    } else {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            writeAll(fd, out);
            ::close(fd);
        }
    }
}

void TraceBuffer::flushFromSigHandler(bool toErrlog) {
    TraceBuffer& tb = instance();
    // The interrupted thread may hold the lock: never wait for it.
    if (!tb._impl->mutex.try_lock()) return;
    for (const auto& e : tb._impl->entries) {
        int fd = toErrlog ? Tarsel::Logger::fd() : STDOUT_FILENO;
        writeAll(fd, e.text);
        writeAll(fd, "\n");
    }
    tb._impl->mutex.unlock();
}

void TraceBuffer::setObjectDumpLevel(Dump::DumpLevel level) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->dumpLevel = level;
}
Dump::DumpLevel TraceBuffer::objectDumpLevel() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->dumpLevel;
}
void TraceBuffer::setMaxLength(unsigned n) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->maxLength = n;
    while (_impl->entries.size() > n) _impl->popFront();
}
unsigned TraceBuffer::maxLength() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->maxLength;
}
bool TraceBuffer::setChan(int chan, unsigned sev, unsigned value) {
    if (chan < 0 || chan >= MAX_CHANNELS) return false;
    std::lock_guard<std::mutex> lock(_impl->mutex);
    if (value)
        _impl->settings[chan] |= sev;
    else
        _impl->settings[chan] &= ~sev;
    return true;
}
std::vector<TraceBuffer::Channel> TraceBuffer::channels() const {
    std::vector<Channel> out;
    std::lock_guard<std::mutex> lock(_impl->mutex);
    for (int i = 0; i < MAX_CHANNELS; ++i)
        out.push_back({"channel" + std::to_string(i), _impl->settings[i]});
    return out;
}
void TraceBuffer::setTraceLog(const std::string& path) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->traceLog = path;
}
std::vector<std::string> TraceBuffer::snapshot() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    std::vector<std::string> out;
    for (const auto& e : _impl->entries) out.push_back(e.text);
    return out;
}
size_t TraceBuffer::delimiterCount() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->delimiters;
}
void TraceBuffer::clear() {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->entries.clear();
    _impl->delimiters = 0;
}

namespace PSS {
std::atomic<bool> SmTraceState::_flushToErrlog{false};
bool SmTraceState::getFlushToErrlog() { return _flushToErrlog.load(); }
void SmTraceState::setFlushToErrlog(bool on) { _flushToErrlog.store(on); }
}  // namespace PSS
