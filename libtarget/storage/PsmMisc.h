#pragma once
// The error hook of the smart-pointer library: an exception that Boost
// reports through boost::throw_exception ends the process with a trace
// flush and a log line. Boost calls it only when built with
// BOOST_NO_EXCEPTIONS; otherwise it is there for explicit callers.
#include <boost/assert/source_location.hpp>
#include <boost/config.hpp>
#include <boost/throw_exception.hpp>
#include <exception>

namespace PSS {
// Flushes the trace buffer, logs the exception's text and asserts.
[[noreturn]] void uncaughtException(std::exception const& e);
}  // namespace PSS

namespace boost {
BOOST_NORETURN void throw_exception(std::exception const& e);
BOOST_NORETURN void throw_exception(std::exception const& e, boost::source_location const& loc);
}  // namespace boost
