#pragma once
#include <atomic>

namespace PSS {

// Whether flushes of the service go to the error log. Off until a client
// turns it on.
class SmTraceState {
public:
    static bool getFlushToErrlog();
    static void setFlushToErrlog(bool on);

private:
    static std::atomic<bool> _flushToErrlog;
};

}  // namespace PSS
