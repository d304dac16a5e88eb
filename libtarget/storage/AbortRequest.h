#pragma once
// The answer to an accepted "AbortRequest": put at the front of the ready
// queue by the event thread, it sends "AbortRequestResponse".
#include "Cmd.h"

namespace PSS {

class AbortRequest : public Cmd {
public:
    static const char* const NAME;  // "AbortCommand"
    static const unsigned TYPE = 71;

    AbortRequest(unsigned targetReqID, unsigned reqID);
    void run() override;

    unsigned _targetReqID;
};

}  // namespace PSS
