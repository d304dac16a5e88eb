/*
 * Turns an AbortRequest message into an event for CmdMgr: handler gives the message to the shared
 * declaration, whose make function builds a command that submitEvent then reduces to a BossEvent.
 */
#include "EventFactory.h"

#include "AbortRequest.h"
#include "CmdMgr.h"
#include "trace/Trace.h"

namespace PSS {

const char* EventFactory::className = "EventFactory";

// Built on the first call and shared afterwards. The message carries the request identifier first,
// while the command takes the target first.
const ManagerDecl& EventFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d(
        "/EventManager", "com.quorvalis.tarsel.storage.eventhandler", className, CHAN, handler,
        {
            // (u request identifier, u identifier of the command to abort)
            {"AbortRequest",
             +[](U32& id, U32& target) { return cmd<AbortRequest>(target.v, id.v); },
             "AbortRequestResponse"},
        },
        submitEvent);
    return d;
}

DBusHandlerResult EventFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

unsigned EventFactory::submitEvent(const CmdPtr& cmd) {
    const AbortRequest* abort = dynamic_cast<const AbortRequest*>(cmd.get());
    // The declaration makes no other command type, so a failed cast is a programming error.
    TARSEL_ASSERT_FLUSH(abort);
    BossEvent event(BossEvent::ABORT, abort->_targetReqID, abort->reqID);
    event.priority = 0;
    return CmdMgr::instance().addEvent(event, true) ? ACCEPT_QUEUED : ACCEPT_REFUSED;
}

}  // namespace PSS
