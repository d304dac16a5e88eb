/*
 * Checks how CmdShared translates status codes, which codes count as errors, and when it flushes
 * the trace buffer to the error log. The flush test drives three pieces of process-wide state: the
 * trace buffer, the errlog switch and the logger's descriptor. It sets all of them before each
 * call or loop that depends on them, and at the end turns the switch off and puts the old
 * descriptor back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "CmdShared.h"
#include "scratch_helpers.h"
#include "trace/Trace.h"

using PSS::CmdShared;

TEST(CmdShared, MapsDALToClientCodes) {
    // The index is the DAL code and the value the client code. The mapping is not one to one: 1
    // and 2 both give 5, and 8 and 9 both give 7.
    const unsigned table[] = {0, 5, 5, 3, 2, 3, 6, 4, 7, 7, 9, 12, 11, 1, 13, 8, 16, 17, 10, 14, 18};
    for (int dal = 0; dal <= 20; ++dal) EXPECT_EQ(CmdShared::mapDALToClientRC(dal), table[dal]) << dal;
    // Codes outside 0 to 20 fall back to 5, the two extremes of int included.
    for (int dal : {21, 22, 100, -1, -2, 0x7FFFFFFF, static_cast<int>(0x80000000u)})
        EXPECT_EQ(CmdShared::mapDALToClientRC(dal), 5u) << dal;

    // Emptied first, so that a matching last line can only come from the call below.
    TraceBuffer::instance().clear();
    CmdShared::mapDALToClientRC(13);
    auto lines = TraceBuffer::instance().snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Mapping DAL_NO_DATABASE to RC_NO_DATABASE"), std::string::npos);
}

TEST(CmdShared, ReaderStatusAndErrors) {
    struct Case {
        int status, dal;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {2, 9}, {3, 7}, {4, 10}, {5, 2}, {-1, 2}};
    for (const Case& c : cases) EXPECT_EQ(CmdShared::mapResultReaderStatusToDAL(c.status), c.dal);
    for (int code = -1; code <= 20; ++code)
        EXPECT_EQ(CmdShared::checkError(code),
                  code == 1 || code == 4 || code == 5 || code == 9 || code == 10)
            << code;
}

TEST(CmdShared, FlushOnError) {
    std::string log = "/tmp/pss-cmdshared-errlog-" + std::to_string(::getpid());
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Kept for the end, so that later tests log to the same place as before.
    int oldFd = Tarsel::Logger::fd();
    Tarsel::Logger::setFd(fd);

    struct Case {
        bool errlog;
        int code;
        bool force, flushed;
    };
    // Code 3 is not an error for checkError and flushes only when forced, while 9 flushes
    // unforced. With errlog off, not even force writes anything.
    const Case cases[] = {
        {true, 3, false, false}, {true, 3, true, true},   {true, 9, false, true},
        {true, 0, false, false}, {false, 9, false, false}, {false, 9, true, false},
    };
    for (const Case& c : cases) {
        PSS::SmTraceState::setFlushToErrlog(c.errlog);
        TraceBuffer::instance().clear();
        TraceBuffer::trace(19, TRACE_ERROR, "marker %d", c.code);
        ::ftruncate(fd, 0);
        ::lseek(fd, 0, SEEK_SET);
        CmdShared::flushOnError(c.code, c.force);
        bool written = UtilsTest::readFile(log).find("marker") != std::string::npos;
        EXPECT_EQ(written, c.flushed) << c.errlog << " " << c.code << " " << c.force;
        // A flush also empties the buffer; when nothing is flushed, the marker line stays in it.
        EXPECT_EQ(TraceBuffer::instance().snapshot().empty(), c.flushed);
    }
    PSS::SmTraceState::setFlushToErrlog(false);
    Tarsel::Logger::setFd(oldFd);
    ::close(fd);
    ::unlink(log.c_str());
}
