#include "EventFactory.h"

#include <cstring>

#include "CmdMgr.h"
#include "RequestHandler.h"
#include "trace/Trace.h"

#define EVENT_TRACE(sev, ...) PSS_TRACE(EventFactory::CHAN, (sev), EventFactory::className, __VA_ARGS__)

namespace PSS {

const char* EventFactory::className = "EventFactory";

DBusHandlerResult EventFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    EVENT_TRACE(TRACE_ENTRY, "");
    TARSEL_ASSERT_FLUSH(connection);
    TARSEL_ASSERT_FLUSH(message);

    BossEvent event(BossEvent::BLANK, 0, 0);
    unsigned code = ACCEPT_BAD_REQUEST;
    if (!create(message, event))
        EVENT_TRACE(TRACE_ERROR, "Bad Request");
    else
        code = CmdMgr::instance().addEvent(event) ? ACCEPT_QUEUED : ACCEPT_REFUSED;
    RequestHandler::sendAcceptance(connection, message, code);
    return DBUS_HANDLER_RESULT_HANDLED;
}

bool EventFactory::create(DBusMessage* message, BossEvent& event) {
    EVENT_TRACE(TRACE_ENTRY, "");
    TARSEL_ASSERT_FLUSH(message);
    // No member (not a call nor a signal) is a bad request, like an unknown one.
    const char* member = dbus_message_get_member(message);
    if (member && std::strcmp(member, "AbortRequest") == 0) return createAbortCommand(message, event);
    RequestHandler::traceUnknownMethod({className, __func__, CHAN}, message);
    return false;
}

bool EventFactory::createAbortCommand(DBusMessage* message, BossEvent& event) {
    EVENT_TRACE(TRACE_ENTRY, "");
    TARSEL_ASSERT_FLUSH(message);
    Arg::U32 reqID, target;
    if (!unpackArgs({className, __func__, CHAN}, message, reqID, target)) return false;
    EVENT_TRACE(TRACE_DETAIL, "Message Args:");
    EVENT_TRACE(TRACE_DETAIL, "\tCommand RequestID = %u", target.v);

    event.priority = 0;
    event.type = BossEvent::ABORT;
    event.data1 = target.v;
    event.data2 = reqID.v;
    return true;
}

}  // namespace PSS
