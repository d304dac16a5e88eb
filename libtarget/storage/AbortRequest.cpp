/*
 * Answers an accepted abort from the worker thread, and counts the answers still alive so that
 * CmdMgr::addEvent can limit them.
 */
#include "AbortRequest.h"

#include "CmdShared.h"
#include "EventCmdSignal.h"
#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 14;
}

const char* const AbortRequest::NAME = "AbortCommand";
std::atomic<unsigned> AbortRequest::_waiting{0};

AbortRequest::AbortRequest(unsigned targetReqID, unsigned reqID_)
    : Cmd(NAME, TYPE, true, reqID_), _targetReqID(targetReqID) {
    // Every accepted abort gets its one response, shutdown or not.
    keepQueued = true;
    // run() only sends a signal, so the worker can skip its sweep of the kept connections
    // afterwards.
    replacesDatabases = false;
    _waiting.fetch_add(1, std::memory_order_relaxed);
}

AbortRequest::~AbortRequest() { _waiting.fetch_sub(1, std::memory_order_relaxed); }

void AbortRequest::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    EventCmdSignal::AbortRequestResp(CmdShared::connection(), reqID, _targetReqID);
}

}  // namespace PSS
