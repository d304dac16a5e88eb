#include "RequestHandler.h"

#include <cstring>

#include "CmdMgr.h"

namespace PSS {

namespace {
const char* orNull(const char* s) { return s ? s : "(null)"; }
}  // namespace

std::list<std::string> Arg::StrArray::toList() const {
    std::list<std::string> out;
    for (int i = 0; v && i < count; ++i) out.emplace_back(v[i] ? v[i] : "");
    return out;
}

void traceGetArgsFailed(const CallSite& site, const DBusError& error) {
    TraceBuffer::trace(site.chan, TRACE_ERROR, "%s::%s() - dbus_message_get_args() failed.",
                       site.className, site.func);
    TraceBuffer::trace(site.chan, TRACE_DETAIL, "%s::%s() - %s", site.className, site.func,
                       orNull(error.message));
}

namespace RequestHandler {

void sendAcceptance(DBusConnection* connection, DBusMessage* message, unsigned code) {
    DBusMessage* reply = dbus_message_new_method_return(message);
    TARSEL_ASSERT_FLUSH(reply);
    dbus_uint32_t value = code;
    dbus_bool_t ok = dbus_message_append_args(reply, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    TARSEL_ASSERT_FLUSH(ok);
    ok = dbus_connection_send(connection, reply, nullptr);
    TARSEL_ASSERT_FLUSH(ok);
    dbus_message_unref(reply);
}

DBusHandlerResult accept(const CallSite& site, DBusConnection* connection, DBusMessage* message,
                         CmdPtr (*create)(DBusMessage*)) {
    TraceBuffer::trace(site.chan, TRACE_ENTRY, "%s::%s() - ", site.className, site.func);
    TARSEL_ASSERT_FLUSH(connection);
    TARSEL_ASSERT_FLUSH(message);

    CmdMgr& mgr = CmdMgr::instance();
    unsigned code = ACCEPT_BAD_REQUEST;
    CmdPtr cmd = create(message);
    if (!cmd) {
        TraceBuffer::trace(site.chan, TRACE_WARNING, "%s::%s() - Bad Request", site.className,
                           site.func);
    } else {
        mgr.holdOffRunningCmd();
        code = mgr.addCmd(cmd) ? ACCEPT_QUEUED : ACCEPT_REFUSED;
    }
    // Handed to the connection before the hold goes: the worker cannot
    // start this command, so the reply leaves before its response signal.
    sendAcceptance(connection, message, code);
    mgr.releaseHold();
    return DBUS_HANDLER_RESULT_HANDLED;
}

void traceUnknownMethod(const CallSite& site, DBusMessage* message) {
    const char* cls = site.className;
    const char* fn = site.func;
    const unsigned ch = site.chan;
    TraceBuffer::trace(ch, TRACE_WARNING, "%s::%s() - unknown method", cls, fn);
    TraceBuffer::trace(ch, TRACE_WARNING, "%s::%s() -   member = %s", cls, fn,
                       orNull(dbus_message_get_member(message)));
    TraceBuffer::trace(ch, TRACE_WARNING, "%s::%s() -   path = %s", cls, fn,
                       orNull(dbus_message_get_path(message)));
    TraceBuffer::trace(ch, TRACE_WARNING, "%s::%s() -   interface = %s", cls, fn,
                       orNull(dbus_message_get_interface(message)));
    TraceBuffer::trace(ch, TRACE_WARNING, "%s::%s() -   message type = %d", cls, fn,
                       dbus_message_get_type(message));
}

const MethodEntry* find(const CallSite& site, DBusMessage* message, const MethodTable& table) {
    TARSEL_ASSERT_FLUSH(message);
    // Only method calls and signals carry a member; anything else on the
    // path is a bad request like an unknown member.
    const char* member = dbus_message_get_member(message);
    if (member) {
        for (const MethodEntry& m : table)
            if (std::strcmp(m.member, member) == 0) return &m;
    }
    traceUnknownMethod(site, message);
    return nullptr;
}

CmdPtr dispatch(const CallSite& site, DBusMessage* message, const MethodTable& table) {
    TraceBuffer::trace(site.chan, TRACE_ENTRY, "%s::%s() - ", site.className, site.func);
    const MethodEntry* m = find(site, message, table);
    if (!m) return CmdPtr();
    // Unpacking alone lets extra trailing arguments through: a call must
    // carry exactly the method's signature.
    const char* sig = dbus_message_get_signature(message);
    if (m->signature && std::strcmp(sig ? sig : "", m->signature) != 0) {
        TraceBuffer::trace(site.chan, TRACE_ERROR, "%s::%s() - Wrong signature %s for %s (%s)",
                           site.className, site.func, sig ? sig : "", m->member, m->signature);
        return CmdPtr();
    }
    return m->create(message);
}

}  // namespace RequestHandler

}  // namespace PSS
