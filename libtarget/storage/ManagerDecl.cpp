#include "ManagerDecl.h"

#include <cstring>

#include "CmdMgr.h"
#include "EventFactory.h"
#include "LimitCmdFactory.h"
#include "ResultCmdFactory.h"
#include "SettingsCmdFactory.h"
#include "StorageCmdFactory.h"
#include "trace/Trace.h"

namespace PSS {

namespace Arg {

const int SHOWN = 64;

std::tuple<const char*, int, const char*, const char*> traced(const Str& a) {
    if (!a.v) return {"", SHOWN, "(null)", ""};
    return {"\"", SHOWN, a.v, strnlen(a.v, SHOWN + 1) > size_t(SHOWN) ? "...\"" : "\""};
}

}  // namespace Arg

const MethodDecl* ManagerDecl::find(const char* member) const {
    if (!member) return nullptr;
    for (const MethodDecl& m : methods)
        if (std::strcmp(m.member, member) == 0) return &m;
    return nullptr;
}

const char* ManagerDecl::responseOf(const char* method) const {
    const MethodDecl* m = find(method);
    TARSEL_ASSERT_FLUSH(m);
    return m->response;
}

CmdPtr ManagerDecl::create(DBusMessage* message) const {
    const CallSite site{className, "create", chan};
    TARSEL_ASSERT_FLUSH(message);
    // The path and the member name the method: a call naming another
    // interface, or none, is taken as it (clients of the older interface
    // names among them).
    const MethodDecl* m = find(dbus_message_get_member(message));
    if (!m) {
        RequestHandler::traceUnknownMethod(site, message);
        return CmdPtr();
    }
    // Unpacking alone lets extra trailing arguments through: a call must
    // carry exactly the method's signature.
    const char* sig = dbus_message_get_signature(message);
    if (m->signature != (sig ? sig : "")) {
        TraceBuffer::trace(chan, TRACE_ERROR, "%s::%s() - Wrong signature %s for %s (%s)",
                           className, site.func, sig ? sig : "", m->member, m->signature.c_str());
        return CmdPtr();
    }
    return m->create({className, m->member, chan}, message);
}

DBusHandlerResult ManagerDecl::handle(DBusConnection* connection, DBusMessage* message) const {
    TraceBuffer::trace(chan, TRACE_ENTRY, "%s::handler() - ", className);
    TARSEL_ASSERT_FLUSH(connection);
    TARSEL_ASSERT_FLUSH(message);
    // Only method calls are requests: a signal named like a method is not.
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
        TraceBuffer::trace(chan, TRACE_WARNING, "%s::handler() - message type %d ignored",
                           className, dbus_message_get_type(message));
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    CmdMgr& mgr = CmdMgr::instance();
    unsigned code = ACCEPT_BAD_REQUEST;
    bool held = false;
    CmdPtr cmd = create(message);
    if (!cmd) {
        TraceBuffer::trace(chan, TRACE_WARNING, "%s::handler() - Bad Request", className);
    } else if (submit) {
        // The event's answer is a command the event thread queues: the hold
        // goes up with the event (CmdMgr::addEvent), not while it waits.
        code = submit(cmd);
        held = true;
    } else {
        mgr.holdOffRunningCmd();
        held = true;
        code = mgr.addCmd(cmd) ? ACCEPT_QUEUED : ACCEPT_REFUSED;
    }
    // Handed to the connection before the hold goes: the worker cannot
    // start this command, so the reply leaves before its response signal.
    RequestHandler::sendAcceptance(connection, message, code);
    if (held) mgr.releaseHold();
    mgr.requestHandled();
    return DBUS_HANDLER_RESULT_HANDLED;
}

const std::vector<const ManagerDecl*>& allManagers() {
    static const std::vector<const ManagerDecl*> all = {
        &StorageCmdFactory::decl(), &ResultCmdFactory::decl(), &LimitCmdFactory::decl(),
        &SettingsCmdFactory::decl(), &EventFactory::decl(),
    };
    return all;
}

}  // namespace PSS
