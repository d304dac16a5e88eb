/*
 * Sends the replies and notifications of "/SettingsManager" on the bus. A reply is named by its
 * method: the table of SettingsCmdFactory gives the response member, so the method strings here
 * must match its rows exactly. Each reply starts with the request ID and the code; status() sends
 * just these, object() adds a serialized object, and replies with other fields are put together in
 * their own function. The order in which fields are appended is the order the client reads.
 * Notifications answer no request and carry neither ID nor code.
 */
#include "SettingsCmdSignal.h"

#include "SettingsCmdFactory.h"
#include "board/Board.h"
#include "sharedSignal.h"
#include "trace/Trace.h"

namespace PSS {

const char* SettingsCmdSignal::className = "SettingsCmdSignal";

namespace {

const unsigned CHAN = SettingsCmdSignal::CHAN;
const char* const CLS = SettingsCmdSignal::className;

// A function and not a global reference, so that the table is fetched when a signal is sent and
// not while globals are still being set up.
const ManagerDecl& manager() { return SettingsCmdFactory::decl(); }

// The method is the name of the request, not of the reply: "StoreDevInfo" is sent as
// "StoreDevInfoResponse". The trace shows the name that went out.
void status(DBusConnection* conn, const char* method, unsigned reqID, unsigned code) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(manager(), method);
    signal.u(reqID).code(code).send(conn);
    SettingsCmdSignal::traceSignal(signal.member());
}

// An object response; a null object sends nothing.
void object(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
            const Marshal::ISerializable* obj, const char* what) {
    TARSEL_ASSERT(conn);
    // The code is not sent either. A caller that wants to report a failure to the client has to
    // pass an object along with it.
    if (!obj) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - %s pointer is NULL", CLS, method, what);
        return;
    }
    Signal signal = Signal::response(manager(), method);
    // Kept in a variable of its own so that the serialized bytes last until the signal is sent.
    SignalPayload payload(obj, code, signal.member());
    signal.u(reqID).code(code).bytes(payload).send(conn);
    SettingsCmdSignal::traceSignal(signal.member());
}

}  // namespace

// The type stands between the code and the bytes, and the bytes go out as given, without being
// decoded or serialized here.
void SettingsCmdSignal::GetSettingsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        unsigned type, const unsigned char* bytes, unsigned size) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(manager(), "GetSettings");
    signal.u(reqID).code(code).u(type).bytes(bytes, size).send(conn);
    traceSignal(signal.member());
}

void SettingsCmdSignal::StoreSettingsResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    status(conn, "StoreSettings", reqID, code);
}

// The methods InitSharedSettings, PullSharedSettings and PutSharedSettings share one response
// member, "SharedSettingsStatusResponse". The client can tell their replies apart by the request
// ID, not by the name.
void SettingsCmdSignal::SharedSettingsStatusResp(DBusConnection* conn, const char* method,
                                                 unsigned reqID, unsigned code) {
    status(conn, method, reqID, code);
}

void SettingsCmdSignal::StoreOtdrLaunchCompResp(DBusConnection* conn, unsigned reqID,
                                                unsigned code) {
    status(conn, "StoreOtdrLaunchComp", reqID, code);
}

// The name of this function is shorter than the method on the bus; the string must keep the
// spelling of the table, with "Otdr".
void SettingsCmdSignal::GetLaunchCompResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          const FibDbus::OtdrLaunchComp* obj) {
    object(conn, "GetOtdrLaunchComp", reqID, code, obj, "OtdrLaunchComp");
}

void SettingsCmdSignal::StoreLossLengthRefResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code) {
    status(conn, "StoreLossLengthRef", reqID, code);
}

void SettingsCmdSignal::GetLossLengthRefResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                             const Tarsel::FiberLossLengthRef* obj) {
    object(conn, "GetLossLengthRef", reqID, code, obj, "FiberLossLengthRef");
}

// "PowMeter" is used in the code only; the method on the bus is spelled "PowerMeter".
void SettingsCmdSignal::StorePowMeterRefResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    status(conn, "StorePowerMeterRef", reqID, code);
}

void SettingsCmdSignal::GetPowMeterRefResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                           const Tarsel::FiberPowerMap* obj) {
    object(conn, "GetPowerMeterRef", reqID, code, obj, "FiberPowerMap");
}

void SettingsCmdSignal::StoreCopperSetRefResp(DBusConnection* conn, unsigned reqID,
                                              unsigned code) {
    status(conn, "StoreCopperSetRef", reqID, code);
}

// size is the length of the bytes passed in, while origSize is only a number sent along. It
// follows the bytes, just as it follows the blob in the StoreCopperSetRef request.
void SettingsCmdSignal::GetCopperSetRefResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                            const unsigned char* bytes, unsigned size,
                                            unsigned origSize) {
    TARSEL_ASSERT_FLUSH(conn);
    Signal signal = Signal::response(manager(), "GetCopperSetRef");
    signal.u(reqID).code(code).bytes(bytes, size).u(origSize).send(conn);
    traceSignal(signal.member());
}

void SettingsCmdSignal::StoreDevInfoResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    status(conn, "StoreDevInfo", reqID, code);
}

void SettingsCmdSignal::StoreQelInfoResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    status(conn, "StoreQelInfo", reqID, code);
}

void SettingsCmdSignal::StoreMainFrameQelInfoResp(DBusConnection* conn, unsigned reqID,
                                                  unsigned code) {
    status(conn, "StoreMainFrameQelInfo", reqID, code);
}

// There is no object to serialize here, so object() does not fit; the bytes are appended directly,
// as for GetSettings but without a type.
void SettingsCmdSignal::GetMainFrameQelInfoResp(DBusConnection* conn, unsigned reqID,
                                                unsigned code, const unsigned char* bytes,
                                                unsigned size) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(manager(), "GetMainFrameQelInfo");
    signal.u(reqID).code(code).bytes(bytes, size).send(conn);
    traceSignal(signal.member());
}

// A null list sends no reply at all, so "nothing found" has to be passed as an empty list.
void SettingsCmdSignal::GetQelInfoResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                       const Tarsel::QelInfoList* list) {
    object(conn, "GetQelInfo", reqID, code, list, "QelInfoList");
}

void SettingsCmdSignal::GetDevInfoResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                       const Tarsel::DevInfoList* list) {
    object(conn, "GetDevInfo", reqID, code, list, "DevInfoList");
}

void SettingsCmdSignal::RemoveRegInfoResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    status(conn, "RemoveRegInfo", reqID, code);
}

// Serializes the settings itself, because object() would add a request ID and a code that a
// notification does not have.
void SettingsCmdSignal::SharedSettingsChangedSignal(DBusConnection* conn,
                                                    Tarsel::InstrumentSettings* settings) {
    TARSEL_ASSERT(conn);
    if (!settings) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Shared Settings pointer is NULL");
        return;
    }
    Marshal::ByteStreamBuilder b;
    Marshal::StreamOpStatus st = settings->serialize(b);
    // The signal has no field to report a failed serialization, so a good status, a size above 0
    // and a buffer are all required before it is built.
    TARSEL_ASSERT_FLUSH(st == Marshal::STREAM_OK);
    TARSEL_ASSERT_FLUSH(b.size() != 0);
    TARSEL_ASSERT_FLUSH(b.buffer() != nullptr);
    Signal signal = Signal::notification(manager(), "SharedSettingsChangedSignal");
    // The builder has to stay alive up to here, since the bytes are read from its buffer.
    signal.bytes(b.buffer(), b.size()).send(conn);
    traceSignal(signal.member());
}

// Carries no data: a listener learns only that something changed. The member on the bus does not
// end in "Signal", unlike that of SharedSettingsChangedSignal().
void SettingsCmdSignal::ModifiedQelInfoCacheSignal(DBusConnection* conn) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::notification(manager(), "ModifiedQelInfoCache");
    signal.send(conn);
    traceSignal(signal.member());
}

void SettingsCmdSignal::ModifiedMainframeQelInfoSignal(DBusConnection* conn) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::notification(manager(), "ModifiedMainframeQelInfo");
    signal.send(conn);
    traceSignal(signal.member());
}

// Events go through eventSend() with the manager's path and not through a Signal. There is no
// member name to trace, so the code is traced instead.
void SettingsCmdSignal::sendEvent(DBusConnection* conn, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    eventSend(conn, manager().path, code);
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent event: %d", int(code));
}

// To be called after sending; it sends nothing itself. A null name is skipped because "%s" must
// not be given a null pointer.
void SettingsCmdSignal::traceSignal(const char* member) {
    if (member) PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent signal: %s", member);
}

}  // namespace PSS
