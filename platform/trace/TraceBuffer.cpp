#include "trace/TraceBuffer.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "trace/Logger.h"
#include "trace/SmTraceState.h"

namespace {
// One buffered line. Slots are reused, so in steady state a trace line
// allocates nothing; the stamp is formatted only when the buffer is written.
struct Entry {
    long sec = 0;
    long usec = 0;
    unsigned chan = 0;
    unsigned sev = 0;
    bool delimiter = false;
    std::string text;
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

void appendLine(std::string& out, const Entry& e) {
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%ld.%06ld [%u:%u] ", e.sec, e.usec, e.chan, e.sev);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    if (e.delimiter) out += "======== ";
    out += e.text;
}
}  // namespace

struct TraceBuffer::Impl {
    mutable std::mutex mutex;
    // A ring: `count` entries starting at `head`.
    std::vector<Entry> ring;
    size_t head = 0;
    size_t count = 0;
    size_t delimiters = 0;
    unsigned maxLength = 20000;
    Dump::DumpLevel dumpLevel = Dump::DUMP_LEVEL_NORMAL;
    std::atomic<unsigned> settings[MAX_CHANNELS];
    std::string traceLog;

    Entry& at(size_t i) { return ring[(head + i) % ring.size()]; }
    const Entry& at(size_t i) const { return ring[(head + i) % ring.size()]; }

    // The slot for a new entry at the back, dropping the oldest when full.
    Entry* pushSlot(bool delimiter) {
        if (maxLength == 0) return nullptr;
        if (count == maxLength) popFront();
        if (count == ring.size()) {
            std::rotate(ring.begin(), ring.begin() + static_cast<long>(head), ring.end());
            head = 0;
            ring.emplace_back();
        }
        Entry& e = at(count);
        ++count;
        e.delimiter = delimiter;
        if (delimiter) ++delimiters;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        e.sec = static_cast<long>(tv.tv_sec);
        e.usec = static_cast<long>(tv.tv_usec);
        return &e;
    }
    void popFront() {
        if (at(0).delimiter) --delimiters;
        head = (head + 1) % ring.size();
        --count;
        if (count == 0) head = 0;
    }
    void clear() {
        head = 0;
        count = 0;
        delimiters = 0;
    }
    // Shrinks the ring to at most n entries, keeping the newest.
    void limit(size_t n) {
        while (count > n) popFront();
        if (ring.size() > n) {
            std::vector<Entry> kept;
            kept.reserve(count);
            for (size_t i = 0; i < count; ++i) kept.push_back(std::move(at(i)));
            ring.swap(kept);
            head = 0;
        }
    }
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            appendLine(out, at(i));
            out += '\n';
        }
        return out;
    }
    void add(unsigned chan, unsigned sev, bool delimiter, const char* text, size_t len) {
        Entry* e = pushSlot(delimiter);
        if (!e) return;
        e->chan = chan;
        e->sev = sev;
        e->text.assign(text, len);
    }
};

TraceBuffer::TraceBuffer() : _impl(new Impl) {
    for (auto& s : _impl->settings) s.store(0xFFFFFFFFu & ~TRACE_PROGRESS);
}

TraceBuffer& TraceBuffer::instance() {
    // Never destroyed: threads may still trace while the process exits.
    static TraceBuffer* buffer = new TraceBuffer;
    return *buffer;
}

bool TraceBuffer::enabled(unsigned chan, unsigned sev) const {
    if (chan >= MAX_CHANNELS) return false;
    return (_impl->settings[chan].load(std::memory_order_relaxed) & sev) != 0;
}

void TraceBuffer::vtrace(unsigned chan, unsigned sev, const char* fmt, va_list ap) {
    TraceBuffer& tb = instance();
    if (!fmt || !tb.enabled(chan, sev)) return;
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        std::lock_guard<std::mutex> lock(tb._impl->mutex);
        tb._impl->add(chan, sev, false, fmt, strlen(fmt));
    } else if (static_cast<size_t>(n) < sizeof small) {
        std::lock_guard<std::mutex> lock(tb._impl->mutex);
        tb._impl->add(chan, sev, false, small, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap);
        std::lock_guard<std::mutex> lock(tb._impl->mutex);
        tb._impl->add(chan, sev, false, big.data(), static_cast<size_t>(n));
    }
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
    std::string line = std::string(label ? label : "") + " " +
                       Dump::toString(obj, tb.objectDumpLevel());
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    tb._impl->add(chan, sev, false, line.data(), line.size());
}

void TraceBuffer::traceDelimiter(unsigned chan, unsigned sev, const Dump::IDumpable& cmd,
                                 const char* label) {
    TraceBuffer& tb = instance();
    // A delimiter is kept whatever the channel says: trimming counts them.
    std::string line = std::string(label ? label : "") + " " +
                       Dump::toString(cmd, tb.objectDumpLevel());
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    tb._impl->add(chan, sev, true, line.data(), line.size());
}

void TraceBuffer::trimToDelimiterCount(int n) {
    TraceBuffer& tb = instance();
    std::lock_guard<std::mutex> lock(tb._impl->mutex);
    Impl& im = *tb._impl;
    if (n <= 0) {
        im.clear();
        return;
    }
    while (im.delimiters > static_cast<size_t>(n)) im.popFront();
    // Drop what precedes the first section kept.
    while (im.count > 0 && !im.at(0).delimiter && im.delimiters == static_cast<size_t>(n))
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
        if (trim) tb._impl->clear();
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
    // The interrupted thread may hold the lock: never wait for it. Only
    // write(2) from here: no formatting, no allocation.
    if (!tb._impl->mutex.try_lock()) return;
    int fd = toErrlog ? Tarsel::Logger::fd() : STDOUT_FILENO;
    for (size_t i = 0; i < tb._impl->count; ++i) {
        writeAll(fd, tb._impl->at(i).text);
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
    _impl->limit(n);
}
unsigned TraceBuffer::maxLength() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->maxLength;
}
bool TraceBuffer::setChan(int chan, unsigned sev, unsigned value) {
    if (chan < 0 || chan >= MAX_CHANNELS) return false;
    if (value)
        _impl->settings[chan].fetch_or(sev);
    else
        _impl->settings[chan].fetch_and(~sev);
    return true;
}
std::vector<TraceBuffer::Channel> TraceBuffer::channels() const {
    std::vector<Channel> out;
    for (int i = 0; i < MAX_CHANNELS; ++i)
        out.push_back({"channel" + std::to_string(i), _impl->settings[i].load()});
    return out;
}
void TraceBuffer::setTraceLog(const std::string& path) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->traceLog = path;
}
std::vector<std::string> TraceBuffer::snapshot() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    std::vector<std::string> out;
    for (size_t i = 0; i < _impl->count; ++i) {
        std::string line;
        appendLine(line, _impl->at(i));
        out.push_back(std::move(line));
    }
    return out;
}
size_t TraceBuffer::delimiterCount() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->delimiters;
}
void TraceBuffer::clear() {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->clear();
}

namespace PSS {
std::atomic<bool> SmTraceState::_flushToErrlog{false};
bool SmTraceState::getFlushToErrlog() { return _flushToErrlog.load(); }
void SmTraceState::setFlushToErrlog(bool on) { _flushToErrlog.store(on); }
}  // namespace PSS
