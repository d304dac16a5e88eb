/*
 * Sends the D-Bus answer to an abort request: the signal is made from the declaration in
 * EventFactory, filled with the request's own identifier and then the target's, sent on the given
 * connection and traced by name.
 */
#include "EventCmdSignal.h"

#include "EventFactory.h"
#include "sharedSignal.h"
#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 12;
}  // namespace

const char* EventCmdSignal::className = "EventCmdSignal";

void EventCmdSignal::AbortRequestResp(DBusConnection* conn, unsigned reqID, unsigned targetReqID) {
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "");
    // The named command's identifier takes the place of the code.
    Signal signal = Signal::response(EventFactory::decl(), "AbortRequest");
    signal.u(reqID).u(targetReqID).send(conn);
    traceSignal(signal.member());
}

void EventCmdSignal::traceSignal(char const* name) {
    if (name) PSS_TRACE(CHAN, TRACE_DETAIL, className, "Sent signal: %s", name);
}

}  // namespace PSS
