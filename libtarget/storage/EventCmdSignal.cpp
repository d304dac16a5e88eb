#include "EventCmdSignal.h"

#include "sharedSignal.h"
#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 12;
const char* const PATH = "/EventManager";
const char* const IFACE = "com.quorvalis.tarsel.storage.eventhandler";
}  // namespace

const char* EventCmdSignal::className = "EventCmdSignal";

void EventCmdSignal::AbortRequestResp(DBusConnection* conn, unsigned reqID, unsigned targetReqID) {
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "");
    // The named command's identifier takes the place of the code.
    genericStatusSend(conn, PATH, IFACE, "AbortRequestResponse", reqID, targetReqID);
    traceSignal("AbortRequestResponse");
}

void EventCmdSignal::traceSignal(char const* name) {
    if (name) PSS_TRACE(CHAN, TRACE_DETAIL, className, "Sent signal: %s", name);
}

}  // namespace PSS
