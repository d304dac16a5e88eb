/*
 * Answers D-Bus method calls with an acceptance code, bounds string arrays before they are
 * unpacked, and traces calls that fail. For a call with a StrArray holder, unpackArgs runs
 * stringArraysFit first, then has libdbus fill the holders, and calls traceGetArgsFailed if that
 * fails. No state is kept between calls: the caller's CallSite supplies the class, function and
 * channel of the trace lines.
 */
#include "RequestHandler.h"

#include <cstring>

namespace PSS {

namespace {
const char* orNull(const char* s) { return s ? s : "(null)"; }
}  // namespace

std::list<std::string> Arg::StrArray::toList() const {
    std::list<std::string> out;
    // A holder that was never filled has a null v and gives an empty list.
    for (int i = 0; v && i < count; ++i) out.emplace_back(v[i] ? v[i] : "");
    return out;
}

void traceGetArgsFailed(const CallSite& site, const DBusError& error) {
    TraceBuffer::trace(site.chan, TRACE_ERROR, "%s::%s() - dbus_message_get_args() failed.",
                       site.className, site.func);
    // The text belongs to the DBusError, so this must run before the caller frees it.
    TraceBuffer::trace(site.chan, TRACE_DETAIL, "%s::%s() - %s", site.className, site.func,
                       orNull(error.message));
}

bool stringArraysFit(const CallSite& site, DBusMessage* message) {
    DBusMessageIter it;
    // False means the call has no arguments, so there is no array to measure.
    if (!dbus_message_iter_init(message, &it)) return true;
    do {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&it) != DBUS_TYPE_STRING)
            continue;
        DBusMessageIter sub;
        dbus_message_iter_recurse(&it, &sub);
        int count = 0;
        size_t bytes = 0;
        for (; dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&sub)) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&sub, &s);
            bytes += std::strlen(s) + 1;
            // Both bounds are inclusive and start afresh for each array: one string of 8388607
            // characters plus its NUL makes exactly 8388608 bytes and passes.
            if (++count > Arg::MAX_STRINGS || bytes > Arg::MAX_STRING_ARRAY_BYTES) {
                TraceBuffer::trace(site.chan, TRACE_ERROR,
                                   "%s::%s() - A string array over %d strings or %zu bytes",
                                   site.className, site.func, Arg::MAX_STRINGS,
                                   Arg::MAX_STRING_ARRAY_BYTES);
                return false;
            }
        }
    } while (dbus_message_iter_next(&it));
    return true;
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
    // The connection holds its own reference while the reply is queued; this drops only the one
    // from creation.
    dbus_message_unref(reply);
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

}  // namespace RequestHandler

}  // namespace PSS
