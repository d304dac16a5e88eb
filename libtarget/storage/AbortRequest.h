#pragma once
// The answer to an accepted "AbortRequest": put at the front of the ready
// queue by the event thread, it sends "AbortRequestResponse".
#include <atomic>

#include "Cmd.h"

namespace PSS {

class AbortRequest : public Cmd {
public:
    static const char* const NAME;  // "AbortCommand"
    static const unsigned TYPE = 71;

    AbortRequest(unsigned targetReqID, unsigned reqID);
    ~AbortRequest() override;
    void run() override;
    // The answers made and not yet dropped (run or not).
    static unsigned waiting() { return _waiting.load(std::memory_order_relaxed); }

    unsigned _targetReqID;

private:
    static std::atomic<unsigned> _waiting;
};

}  // namespace PSS
