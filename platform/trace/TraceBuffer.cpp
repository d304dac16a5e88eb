#include "trace/TraceBuffer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "trace/Logger.h"
#include "trace/TraceRecord.h"
#include "trace/SmTraceState.h"

namespace {
using TraceRecord::Head;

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
void writeAll(int fd, const std::string& s) { writeAll(fd, s.data(), s.size()); }

void appendLine(std::string& out, const Head& h, const std::string& text) {
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%lld.%06lld [%u:%u] ", static_cast<long long>(h.sec),
                     static_cast<long long>(h.usec), h.chan, h.sev);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    if (h.delimiter) out += "======== ";
    out += text;
}

size_t roundUp(size_t n) { return (n + 7) & ~size_t(7); }

// The ring's lock is held for one copy of a record: a thread that finds it
// taken spins a little rather than sleeping in the kernel and being woken
// again, and yields the CPU when the holder does not let go at once (it may
// have been preempted on the same CPU).
class SpinLock {
public:
    void lock() {
        for (unsigned spins = 0; !try_lock(); ++spins) {
            if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                sched_yield();
            }
        }
    }
    bool try_lock() {
        return !_taken.load(std::memory_order_relaxed) &&
               !_taken.exchange(true, std::memory_order_acquire);
    }
    void unlock() { _taken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> _taken{false};
};
}  // namespace

struct TraceBuffer::Impl {
    // Every line lives in one ring of bytes of a fixed size, allocated once:
    // what the buffer holds never grows with what is traced, whatever opens
    // (or never opens) a command's section. The oldest records make room.
    static const size_t RING_BYTES = 256 * 1024;

    mutable SpinLock mutex;
    std::unique_ptr<char[]> ring{new char[RING_BYTES]};
    size_t head = 0;   // offset of the oldest record
    size_t used = 0;   // bytes in use from head, wrapping
    size_t count = 0;  // records
    size_t delimiters = 0;
    unsigned maxLength = 20000;
    std::atomic<int> dumpLevel{Dump::DUMP_LEVEL_NORMAL};
    std::atomic<unsigned> settings[MAX_CHANNELS];
    std::string traceLog;

    void copyOut(size_t at, char* dst, size_t n) const {
        at %= RING_BYTES;
        size_t first = std::min(n, RING_BYTES - at);
        std::memcpy(dst, ring.get() + at, first);
        std::memcpy(dst + first, ring.get(), n - first);
    }
    void copyIn(size_t at, const char* src, size_t n) {
        at %= RING_BYTES;
        size_t first = std::min(n, RING_BYTES - at);
        std::memcpy(ring.get() + at, src, first);
        std::memcpy(ring.get(), src + first, n - first);
    }
    Head headAt(size_t at) const {
        Head h;
        copyOut(at, reinterpret_cast<char*>(&h), sizeof h);
        return h;
    }
    // Walks the records oldest first; f(offset, head).
    template <class F>
    void each(F f) const {
        size_t at = head;
        for (size_t i = 0; i < count; ++i) {
            Head h = headAt(at);
            f(at, h);
            at = (at + roundUp(h.size)) % RING_BYTES;
        }
    }
    // One record, copied whole (it may wrap around the end of the ring).
    std::string recordAt(size_t at, const Head& h) const {
        std::string rec(h.size, '\0');
        copyOut(at, &rec[0], h.size);
        return rec;
    }

    void popFront() {
        Head h = headAt(head);
        if (h.delimiter) --delimiters;
        head = (head + roundUp(h.size)) % RING_BYTES;
        used -= roundUp(h.size);
        if (--count == 0) head = used = 0;
    }
    void clear() { head = used = count = delimiters = 0; }
    // Keeps at most n records, the newest.
    void limit(size_t n) {
        while (count > n) popFront();
    }
    void add(char* rec, size_t size, unsigned chan, unsigned sev, bool delimiter) {
        if (maxLength == 0) return;
        const size_t need = roundUp(size);
        while (count > 0 && (count >= maxLength || used + need > RING_BYTES)) popFront();
        Head h;
        std::memcpy(&h, rec, sizeof h);
        h.chan = chan;
        h.sev = sev;
        h.delimiter = delimiter ? 1 : 0;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        h.sec = tv.tv_sec;
        h.usec = tv.tv_usec;
        std::memcpy(rec, &h, sizeof h);
        copyIn(head + used, rec, size);
        used += need;
        ++count;
        if (delimiter) ++delimiters;
    }
    // A record is built on the tracing thread's stack, outside the lock;
    // only the copy into the ring is made under it.
    void store(char* rec, size_t size, unsigned chan, unsigned sev, bool delimiter) {
        std::lock_guard<SpinLock> lock(mutex);
        add(rec, size, chan, sev, delimiter);
    }
    std::string text() const {
        std::string out;
        each([&](size_t at, const Head& h) {
            appendLine(out, h, TraceRecord::text(recordAt(at, h).data()));
            out += '\n';
        });
        return out;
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
    alignas(8) char rec[TraceRecord::MAX_BYTES];
    size_t size = TraceRecord::capturePrintf(rec, fmt, ap);
    tb._impl->store(rec, size, chan, sev, false);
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
    alignas(8) char rec[TraceRecord::MAX_BYTES];
    size_t size = TraceRecord::captureDump(rec, label, obj, tb.objectDumpLevel());
    tb._impl->store(rec, size, chan, sev, false);
}

void TraceBuffer::traceDelimiter(unsigned chan, unsigned sev, const Dump::IDumpable& cmd,
                                 const char* label) {
    TraceBuffer& tb = instance();
    // A delimiter is kept whatever the channel says: trimming counts them.
    alignas(8) char rec[TraceRecord::MAX_BYTES];
    size_t size = TraceRecord::captureDump(rec, label, cmd, tb.objectDumpLevel());
    tb._impl->store(rec, size, chan, sev, true);
}

void TraceBuffer::trimToDelimiterCount(int n) {
    TraceBuffer& tb = instance();
    std::lock_guard<SpinLock> lock(tb._impl->mutex);
    Impl& im = *tb._impl;
    if (n <= 0) {
        im.clear();
        return;
    }
    while (im.delimiters > static_cast<size_t>(n)) im.popFront();
    // Drop what precedes the first section kept.
    while (im.count > 0 && !im.headAt(im.head).delimiter && im.delimiters == static_cast<size_t>(n))
        im.popFront();
}

void TraceBuffer::flush(bool toErrlog, bool trim) {
    TraceBuffer& tb = instance();
    // The records are copied out under the lock in one piece and turned into
    // text after it, so that tracing threads never wait for the formatting.
    std::string raw;
    size_t count;
    std::string path;
    {
        std::lock_guard<SpinLock> lock(tb._impl->mutex);
        Impl& im = *tb._impl;
        raw.resize(im.used);
        if (im.used) im.copyOut(im.head, &raw[0], im.used);
        count = im.count;
        path = im.traceLog;
        if (trim) im.clear();
    }
    if (count == 0) return;
    std::string out;
    for (size_t at = 0, i = 0; i < count && at + sizeof(Head) <= raw.size(); ++i) {
        Head h;
        std::memcpy(&h, raw.data() + at, sizeof h);
        appendLine(out, h, TraceRecord::text(raw.data() + at));
        out += '\n';
        at += roundUp(h.size);
    }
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
    Impl& im = *tb._impl;
    // The interrupted thread may hold the lock: never wait for it. Only
    // write(2) from here: no stdio, no allocation.
    if (!im.mutex.try_lock()) return;
    int fd = toErrlog ? Tarsel::Logger::fd() : STDOUT_FILENO;
    static char rec[TraceRecord::MAX_BYTES];
    static char line[TraceRecord::MAX_BYTES + 1];
    im.each([&](size_t at, const Head& h) {
        im.copyOut(at, rec, h.size);
        size_t n = TraceRecord::textForSignal(rec, line, sizeof line - 1);
        line[n++] = '\n';
        writeAll(fd, line, n);
    });
    im.mutex.unlock();
}

void TraceBuffer::setObjectDumpLevel(Dump::DumpLevel level) { _impl->dumpLevel = level; }
Dump::DumpLevel TraceBuffer::objectDumpLevel() const {
    return static_cast<Dump::DumpLevel>(_impl->dumpLevel.load(std::memory_order_relaxed));
}
void TraceBuffer::setMaxLength(unsigned n) {
    std::lock_guard<SpinLock> lock(_impl->mutex);
    _impl->maxLength = n;
    _impl->limit(n);
}
unsigned TraceBuffer::maxLength() const {
    std::lock_guard<SpinLock> lock(_impl->mutex);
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
    std::lock_guard<SpinLock> lock(_impl->mutex);
    _impl->traceLog = path;
}
std::vector<std::string> TraceBuffer::snapshot() const {
    std::lock_guard<SpinLock> lock(_impl->mutex);
    std::vector<std::string> out;
    _impl->each([&](size_t at, const Head& h) {
        std::string line;
        appendLine(line, h, TraceRecord::text(_impl->recordAt(at, h).data()));
        out.push_back(std::move(line));
    });
    return out;
}
size_t TraceBuffer::delimiterCount() const {
    std::lock_guard<SpinLock> lock(_impl->mutex);
    return _impl->delimiters;
}
size_t TraceBuffer::lineCount() const {
    std::lock_guard<SpinLock> lock(_impl->mutex);
    return _impl->count;
}
size_t TraceBuffer::bytesHeld() const {
    std::lock_guard<SpinLock> lock(_impl->mutex);
    return _impl->used;
}
size_t TraceBuffer::capacityBytes() { return Impl::RING_BYTES; }
void TraceBuffer::clear() {
    std::lock_guard<SpinLock> lock(_impl->mutex);
    _impl->clear();
}

namespace PSS {
std::atomic<bool> SmTraceState::_flushToErrlog{false};
bool SmTraceState::getFlushToErrlog() { return _flushToErrlog.load(); }
void SmTraceState::setFlushToErrlog(bool on) { _flushToErrlog.store(on); }
}  // namespace PSS
