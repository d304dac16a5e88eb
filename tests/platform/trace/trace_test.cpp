#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "trace/Trace.h"

namespace {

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
    TraceBuffer::trimToDelimiterCount(3);
    auto lines = TraceBuffer::instance().snapshot();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("========"), std::string::npos);
    EXPECT_NE(lines[1].find("line of 2"), std::string::npos);
    EXPECT_EQ(TraceBuffer::instance().delimiterCount(), 3u);
    TraceBuffer::trimToDelimiterCount(0);
    EXPECT_TRUE(TraceBuffer::instance().snapshot().empty());
}

TEST_F(TraceTest, ChannelSeverityMaskFiltersLines) {
    auto& tb = TraceBuffer::instance();
    EXPECT_FALSE(tb.setChan(32, TRACE_DETAIL, 0));
    EXPECT_FALSE(tb.setChan(-1, TRACE_DETAIL, 0));
    ASSERT_TRUE(tb.setChan(5, TRACE_DETAIL, 0));
    PSS_TRACE(5, TRACE_DETAIL, "Cls", "dropped %d", 1);
    PSS_TRACE(5, TRACE_ERROR, "Cls", "kept %d", 2);
    tb.setChan(5, TRACE_DETAIL, 1);
    auto lines = tb.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Cls::TestBody() - kept 2"), std::string::npos);
}

TEST_F(TraceTest, MaxLengthDropsOldestAndLongLinesSurvive) {
    auto& tb = TraceBuffer::instance();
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

TEST_F(TraceTest, FlushToErrlogWritesAndTrims) {
    char path[] = "/tmp/trace_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    int old = Tarsel::Logger::fd();
    Tarsel::Logger::setFd(fd);
    TraceBuffer::trace(2, TRACE_ERROR, "to the error log");
    TraceBuffer::flush(true, false);
    EXPECT_EQ(TraceBuffer::instance().snapshot().size(), 1u);
    TraceBuffer::flush(true, true);
    EXPECT_TRUE(TraceBuffer::instance().snapshot().empty());
    Tarsel::Logger::logFromSigHandler(3, 0, "sig %s %d %u", "text", -5, 7u);
    Tarsel::Logger::setFd(old);
    close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    std::string s = ss.str();
    size_t first = s.find("to the error log");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(s.find("to the error log", first + 1), std::string::npos);
    EXPECT_NE(s.find("storage[3:0]: sig text -5 7\n"), std::string::npos);
}

TEST(AssertTest, AssertEndsTheProcessNamingThePlace) {
    EXPECT_DEATH(TARSEL_ASSERT(1 == 2), "Assertion failed: 1 == 2 .*trace_test.cpp");
}

}  // namespace
