/*
 * Builds and sends the D-Bus replies to limit and cable requests. Each sender asserts the
 * connection, makes a response signal from the factory's declaration and the method's name,
 * appends the arguments with request id and code first, then sends and traces it. Nothing is kept
 * between calls.
 */
#include "LimitCmdSignal.h"

#include "LimitCmdFactory.h"
#include "sharedSignal.h"
#include "trace/Logger.h"
#include "trace/TraceBuffer.h"

namespace PSS {

const char* LimitCmdSignal::className = "LimitCmdSignal";

void LimitCmdSignal::status(DBusConnection* conn, const char* method, unsigned reqID,
                            unsigned code) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(LimitCmdFactory::decl(), method);
    signal.u(reqID).code(code).send(conn);
    traceSignal(signal.member());
}

void LimitCmdSignal::object(DBusConnection* conn, const char* method, unsigned reqID,
                            unsigned code, const Marshal::ISerializable* obj) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(LimitCmdFactory::decl(), method);
    // The payload takes the member name as well as the object, so the signal has to be made first.
    SignalPayload payload(obj, code, signal.member());
    signal.u(reqID).code(code).bytes(payload).send(conn);
    traceSignal(signal.member());
}

void LimitCmdSignal::names(DBusConnection* conn, const char* method, unsigned reqID,
                           unsigned code, const std::list<std::string>& names) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(LimitCmdFactory::decl(), method);
    signal.u(reqID).code(code).strings(names).send(conn);
    traceSignal(signal.member());
}

void LimitCmdSignal::GetCopperMeasDataResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                           const unsigned char* data, unsigned length,
                                           unsigned origSize) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(LimitCmdFactory::decl(), "GetCopperMeasData");
    // With length 0 the pointer becomes null whatever the caller passed, and origSize still
    // follows the array, so the arguments keep their number and order.
    signal.u(reqID).code(code).bytes(length ? data : nullptr, length).u(origSize).send(conn);
    traceSignal(signal.member());
}

void LimitCmdSignal::traceSignal(const char* member) {
    // A signal without a member name is not traced, as a null must not reach %s.
    if (member)
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::%s() - Sent signal: %s", className, __func__,
                           member);
}

}  // namespace PSS
