/*
 * Gives both boost::throw_exception overloads one way out, uncaughtException, where the trace
 * buffer is flushed first so that earlier records are out before the assert.
 */
#include "PsmMisc.h"

#include "trace/Trace.h"

namespace PSS {

void uncaughtException(std::exception const& e) {
    TraceBuffer::flush(false, true);
    Tarsel::Logger::log(0, 0, "Uncaught C++ Exception:  %s", e.what());
    Tarsel::assertFail("!\"Uncaught C++ Exception\"", __FILE__, __LINE__);
}

}  // namespace PSS

namespace boost {

void throw_exception(std::exception const& e) { PSS::uncaughtException(e); }

void throw_exception(std::exception const& e, boost::source_location const&) {
    PSS::uncaughtException(e);
}

}  // namespace boost
