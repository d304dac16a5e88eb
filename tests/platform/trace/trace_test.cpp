/*
 * Drives the trace ring, the dump text, the error log file and the assertion macro, and checks the
 * text that comes out of them. Most tests trace some lines and then read them back with
 * snapshot(), or catch what is flushed in a scratch file that takes the error log's place for a
 * while. The ring and the logger's descriptor belong to the whole process, so the fixture empties
 * the ring before its tests, and code that redirects the log puts the former descriptor back
 * before closing its own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "trace/Trace.h"

namespace {

// The quote inside the text exercises escaping, and the inner level the nesting of braces. The
// content is fixed, so dumping a second Obj gives the text expected from a traced one.
struct Obj : Dump::IDumpable {
    void dump(Dump::IFormatter& f, Dump::DumpFlags&) const override {
        f.writeText("name", "x\"y");
        f.writeUnsigned("type", 7);
        f.openLevel("inner");
        f.writeBool("ok", true);
        f.closeLevel();
    }
};

class TraceTest : public ::testing::Test {
protected:
    // The ring outlives a test: lines left in it, or the limit of 2 that one test sets, would
    // spoil the counts of the next.
    void SetUp() override {
        TraceBuffer::instance().clear();
        TraceBuffer::instance().setMaxLength(20000);
    }
};

TEST_F(TraceTest, DumpIsJsonLikeText) {
    EXPECT_EQ(Dump::toString(Obj()), "{\"name\": \"x\\\"y\", \"type\": 7, \"inner\": {\"ok\": true}}");
}

TEST_F(TraceTest, TrimKeepsLastSections) {
    Obj o;
    TraceBuffer::trace(0, TRACE_DETAIL, "before any command");
    for (int i = 0; i < 5; ++i) {
        TraceBuffer::traceDelimiter(0, TRACE_DETAIL, o, "cmd");
        TraceBuffer::trace(0, TRACE_DETAIL, "line of %d", i);
    }
    // Eleven lines are held: one before any delimiter, then five pairs. Keeping three delimiters
    // cuts everything ahead of the third from last, which leaves the pairs for i = 2, 3 and 4, six
    // lines.
    TraceBuffer::trimToDelimiterCount(3);
    auto lines = TraceBuffer::instance().snapshot();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("========"), std::string::npos);
    EXPECT_NE(lines[1].find("line of 2"), std::string::npos);
    EXPECT_EQ(TraceBuffer::instance().delimiterCount(), 3u);
    // Zero also drops the lines that follow the last delimiter, so nothing is left.
    TraceBuffer::trimToDelimiterCount(0);
    EXPECT_TRUE(TraceBuffer::instance().snapshot().empty());
}

TEST_F(TraceTest, ChannelSeverityMaskFiltersLines) {
    auto& tb = TraceBuffer::instance();
    EXPECT_FALSE(tb.setChan(32, TRACE_DETAIL, 0));
    EXPECT_FALSE(tb.setChan(-1, TRACE_DETAIL, 0));
    // Only the detail severity is switched off; errors on the same channel must still pass.
    ASSERT_TRUE(tb.setChan(5, TRACE_DETAIL, 0));
    PSS_TRACE(5, TRACE_DETAIL, "Cls", "dropped %d", 1);
    PSS_TRACE(5, TRACE_ERROR, "Cls", "kept %d", 2);
    // Put back for later tests, since SetUp makes no setChan call.
    tb.setChan(5, TRACE_DETAIL, 1);
    auto lines = tb.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    // TestBody is the method gtest generates for a TEST_F: the macro adds the calling function's
    // name to the class text it is given.
    EXPECT_NE(lines[0].find("Cls::TestBody() - kept 2"), std::string::npos);
}

TEST_F(TraceTest, MaxLengthDropsOldestAndLongLinesSurvive) {
    auto& tb = TraceBuffer::instance();
    // With room for two lines, the third pushes out "one". The long line must come back uncut and
    // count as a single line.
    tb.setMaxLength(2);
    std::string big(2000, 'a');
    TraceBuffer::trace(1, TRACE_DETAIL, "one");
    TraceBuffer::trace(1, TRACE_DETAIL, "two");
    TraceBuffer::trace(1, TRACE_DETAIL, "%s", big.c_str());
    auto lines = tb.snapshot();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("two"), std::string::npos);
    EXPECT_NE(lines[1].find(big), std::string::npos);
}

// What f writes to the error log.
template <class F>
std::string errlogOf(F f) {
    // f runs with the logger pointed at a scratch file. The old descriptor goes back before the
    // scratch one is closed, so the logger is not left with a closed descriptor. If the file
    // cannot be made, f is not run and the result is empty.
    char path[] = "/tmp/trace_test_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    int old = Tarsel::Logger::fd();
    Tarsel::Logger::setFd(fd);
    f();
    Tarsel::Logger::setFd(old);
    close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    return ss.str();
}

TEST_F(TraceTest, FlushToErrlogWritesAndTrims) {
    std::string s = errlogOf([] {
        TraceBuffer::trace(2, TRACE_ERROR, "to the error log");
        TraceBuffer::flush(true, false);
        EXPECT_EQ(TraceBuffer::instance().snapshot().size(), 1u);
        TraceBuffer::flush(true, true);
        EXPECT_TRUE(TraceBuffer::instance().snapshot().empty());
        Tarsel::Logger::logFromSigHandler(3, 0, "sig %s %d %u", "text", -5, 7u);
    });
    // The line is expected twice: the first flush writes it and keeps it in the ring, the second
    // writes it again and empties the ring.
    size_t first = s.find("to the error log");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(s.find("to the error log", first + 1), std::string::npos);
    EXPECT_NE(s.find("storage[3:0]: sig text -5 7\n"), std::string::npos);
}

// However often a client has the trace flushed to it, an error log file
// keeps to its bound: the current file and the one before, newest kept,
// also past a rotation that could not make its new file.
TEST(LoggerTest, AnErrorLogFileKeepsToTwoFilesOfItsBound) {
    char dir[] = "/tmp/errlog_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/error.log";
    const unsigned long max = Tarsel::Logger::MAX_FILE_BYTES;
    const int old = Tarsel::Logger::fd();
    ASSERT_TRUE(Tarsel::Logger::openFile(path.c_str()));
    const std::string block(64 * 1024 - 1, 'x');
    // Stops when one more block of 65535 bytes would pass the bound, so the next write has to
    // rotate.
    for (unsigned long n = 0; n + block.size() <= max; n += block.size())
        Tarsel::Logger::writeRaw(block.data(), block.size());
    {
        // The rotation due now finds no descriptor for its new file.
        struct rlimit was;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
        // open gives the lowest free number. With that number as the soft limit, no new descriptor
        // can be had, while those already open go on working.
        const int lowest = open("/dev/null", O_RDONLY);
        ASSERT_GE(lowest, 0);
        close(lowest);
        struct rlimit none = was;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        Tarsel::Logger::writeRaw(block.data(), block.size());
        // Lifted before the later rotations and the reading below, which need descriptors again.
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    }
    // Three more bounds' worth cannot fit in two files, so older text has to be dropped.
    for (unsigned long n = 0; n < 3 * max; n += block.size())
        Tarsel::Logger::writeRaw(block.data(), block.size());
    Tarsel::Logger::log(1, 2, "the last line");
    const int fd = Tarsel::Logger::fd();
    Tarsel::Logger::setFd(old);
    close(fd);

    struct stat now, before;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    ASSERT_EQ(stat((path + ".1").c_str(), &before), 0);
    EXPECT_LE(static_cast<unsigned long>(now.st_size), max);
    EXPECT_LE(static_cast<unsigned long>(before.st_size), max);
    // Together the files hold more than one bound, so the rotation kept the earlier file's content
    // instead of starting from nothing.
    EXPECT_GT(static_cast<unsigned long>(now.st_size + before.st_size), max);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("storage[1:2]: the last line\n"), std::string::npos);
    unlink(path.c_str());
    // rmdir removes only an empty folder, so both files go first.
    unlink((path + ".1").c_str());
    rmdir(dir);
}

// Lines are kept as format and arguments and written out later: what comes
// out must be what printf gives at the moment of the trace.
std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The reference text, from the C library itself. It is cut at 511 characters, so compared lines
// must stay shorter.
std::string printed(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

int g_anything = 0;

// Returns what follows the first "] ", the end of the line's prefix; brackets in the message
// itself stay. An empty ring gives an empty string.
std::string lastLine() {
    auto lines = TraceBuffer::instance().snapshot();
    if (lines.empty()) return "";
    std::string l = lines.back();
    return l.substr(l.find("] ") + 2);
}

// The arguments are evaluated twice, once for printf and once for the trace, so they must have no
// side effects.
#define EXPECT_SAME_AS_PRINTF(...)                                   \
    do {                                                             \
        std::string want = printed(__VA_ARGS__);                     \
        TraceBuffer::trace(3, TRACE_DETAIL, __VA_ARGS__);            \
        EXPECT_EQ(lastLine(), want);                                 \
    } while (0)

TEST_F(TraceTest, LinesReadLaterAreWhatPrintfGaveAtTheTrace) {
    EXPECT_SAME_AS_PRINTF("%s::%s() - Locking %s", "CmdMgr", "getWork", "_readyMutex");
    EXPECT_SAME_AS_PRINTF("%d %i %u %x %X %o %#x %#o %+d % d", -7, 8, 9u, 255u, 255u, 8u, 10u, 8u, 3, 4);
    // Narrow conversions must cut the argument as printf does: 300 under %hhd is 44, and 70000
    // under %hd is 4464.
    EXPECT_SAME_AS_PRINTF("%hhd %hhu %hd %hu %ld %lu %lld %llu %zu %zd %jd %td", 300, 300, 70000,
                          70000, -1L, ~0UL, -1LL, ~0ULL, size_t(5), ssize_t(-5), intmax_t(-9),
                          ptrdiff_t(-3));
    // A precision sets the least number of digits, apart from the width: %8.3d gives 042 behind
    // five spaces, and %.0d of 0 gives nothing.
    EXPECT_SAME_AS_PRINTF("[%5d|%-5d|%05d|%.3d|%8.3d|%-8.3x|%.0d]", 42, 42, 42, 42, 42, 42, 0);
    // Widths and precisions come from the arguments here. A negative width of -6 means
    // left-aligned in 6, and a negative precision counts as none given.
    EXPECT_SAME_AS_PRINTF("[%*d|%-*d|%*d|%.*s|%.*d]", 6, 1, 6, 2, -6, 3, 2, "abcdef", -1, 5);
    EXPECT_SAME_AS_PRINTF("[%10s|%-10s|%.2s|%s|%c|%5c|%%|100%%]", "ab", "cd", "efgh", "", 'z', 'y');
    EXPECT_SAME_AS_PRINTF("%p %p", static_cast<void*>(nullptr), static_cast<void*>(&g_anything));
    // A long double has to be fetched by its own type, and %.17g would show a double kept with
    // less precision.
    EXPECT_SAME_AS_PRINTF("%g %.17g %f %e %Lf", 0.5, 1.0 / 3, -2.25, 1e300, 1.5L);
    // %m is the error of the moment, not of the flush.
    errno = ENOENT;
    std::string want = printed("open: %m");
    TraceBuffer::trace(3, TRACE_DETAIL, "open: %m");
    errno = 0;
    EXPECT_EQ(lastLine(), want);
    // The strings are copied: the caller's may be gone by the flush.
    {
        std::string temp = "short-lived " + std::to_string(12345);
        TraceBuffer::trace(3, TRACE_DETAIL, "name %s end", temp.c_str());
        // The length is the same, so the characters are overwritten where they lie; a line holding
        // only the pointer would lose its text.
        temp.assign(temp.size(), 'X');
    }
    EXPECT_EQ(lastLine(), "name short-lived 12345 end");
    // What the line keeper does not take apart is written at once, as before.
    EXPECT_SAME_AS_PRINTF("%2$s %1$s", "world", "hello");
    // Objects come out as their dump at the moment of the trace.
    TraceBuffer::trace(3, TRACE_DETAIL, Obj(), "label");
    EXPECT_EQ(lastLine(), "label " + Dump::toString(Obj(), Dump::DUMP_LEVEL_NORMAL));
}

TEST_F(TraceTest, TheRingNeverGrowsWhateverIsTraced) {
    auto& tb = TraceBuffer::instance();
    Obj o;
    std::string big(3000, 'b');
    // No command delimiter at all, as on a service that answers only aborts.
    for (int i = 0; i < 50000; ++i) {
        // Every hundredth line carries 3000 characters, so short and long entries displace each
        // other.
        TraceBuffer::trace(0, TRACE_DETAIL, "%s::%s() - line %d %s", "Cls", "fn", i,
                           i % 100 == 0 ? big.c_str() : "");
        if (i % 1000 == 0) TraceBuffer::trace(0, TRACE_DETAIL, o, "CmdMgr::addEvent");
        ASSERT_LE(tb.bytesHeld(), TraceBuffer::capacityBytes());
    }
    EXPECT_LT(tb.lineCount(), 50000u);
    // Making room must not empty the ring: a good run of recent lines has to survive.
    EXPECT_GT(tb.lineCount(), 1000u);
    EXPECT_NE(lastLine().find("line 49999"), std::string::npos);
    // The delimiters that are kept are still counted right.
    for (int i = 0; i < 20; ++i) {
        // Twenty sections of 2001 lines exceed the 20000 that SetUp allows, so the earliest
        // delimiters fall out and must leave the count too.
        TraceBuffer::traceDelimiter(0, TRACE_DETAIL, o, "cmd");
        for (int j = 0; j < 2000; ++j) TraceBuffer::trace(0, TRACE_DETAIL, "work %d", j);
    }
    size_t kept = tb.delimiterCount();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 20u);
    TraceBuffer::trimToDelimiterCount(1);
    EXPECT_EQ(tb.delimiterCount(), 1u);
    EXPECT_NE(tb.snapshot().front().find("======== cmd"), std::string::npos);
}

TEST_F(TraceTest, SignalHandlerFlushWritesTheLinesWithoutFormattingLibraries) {
    std::string s = errlogOf([] {
        TraceBuffer::trace(2, TRACE_ERROR, "%s::%s() - n=%d u=%u x=%04x [%-4s] %ld", "C", "f", -12,
                           7u, 0xabu, "ab", 123456789L);
        TraceBuffer::trace(2, TRACE_ERROR, Obj(), "an object");
        TraceBuffer::flushFromSigHandler(true);
    });
    // This path writes the message without a prefix, and for an object only its label, not its
    // dump. Padding still works: 0xab under %04x is 00ab.
    EXPECT_EQ(s, "C::f() - n=-12 u=7 x=00ab [ab  ] 123456789\nan object\n");
}

TEST(AssertTest, AssertEndsTheProcessNamingThePlace) {
    // EXPECT_DEATH runs the statement in a child process and matches the pattern against its
    // stderr, so the test itself goes on.
    EXPECT_DEATH(TARSEL_ASSERT(1 == 2), "Assertion failed: 1 == 2 .*trace_test.cpp");
}

}  // namespace
