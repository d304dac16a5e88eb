/*
 * Sends the response signals of "/StorageManager". The public methods fix the method name and hand
 * over to one of two helpers: status() for a bare result code, object() for a code followed by a
 * serialized object. Both helpers get the signal from the factory's declaration, append the
 * request ID and the code in that order, send it and then trace its member name. Nothing is kept
 * between calls.
 */
#include "StorageCmdSignal.h"

#include "StorageCmdFactory.h"
#include "sharedSignal.h"
#include "storageif/StorageStatus.h"
#include "trace/ChannelTable.h"
#include "trace/Trace.h"

namespace PSS {

const char* StorageCmdSignal::className = "StorageCmdSignal";

namespace {

// Set once at start-up from className, which has to stand above it in this file to be initialized
// first.
const char* const CLS = StorageCmdSignal::className;

// method is the name of the request as the factory's row has it, such as "Inspect", not
// "InspectResponse". conn must not be null.
void status(DBusConnection* conn, const char* method, unsigned reqID, unsigned code) {
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(StorageCmdFactory::decl(), method);
    signal.u(reqID).code(code).send(conn);
    StorageCmdSignal::traceSignal(signal.member());
}

void object(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
            const Marshal::ISerializable* obj) {
    // The arguments go out as request ID, code, bytes; a client reads them by position, so the
    // order is part of the interface.
    TARSEL_ASSERT(conn);
    Signal signal = Signal::response(StorageCmdFactory::decl(), method);
    SignalPayload payload(obj, code, signal.member());
    signal.u(reqID).code(code).bytes(payload).send(conn);
    StorageCmdSignal::traceSignal(signal.member());
}

}  // namespace

void StorageCmdSignal::traceSignal(const char* member) {
    // A signal without a member name is passed over, since %s needs a real string.
    if (member) PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent signal: %s", member);
}

void StorageCmdSignal::InspectResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "Inspect", reqID, code);
}

void StorageCmdSignal::TraceCfgResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "TraceCfg", reqID, code);
}

void StorageCmdSignal::SetAutoFlushResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "SetAutoFlush", reqID, code);
}

void StorageCmdSignal::FlushTraceBufferResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "FlushTraceBuffer", reqID, code);
}

void StorageCmdSignal::SetTraceChannelResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    // The D-Bus name is used here, which differs from the name of the command class, SetTraceChan.
    status(conn, "SetTraceChannel", reqID, code);
}

void StorageCmdSignal::FactoryCleanResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "FactoryClean", reqID, code);
}

void StorageCmdSignal::RemoveDataResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "RemoveData", reqID, code);
}

void StorageCmdSignal::TweakResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    status(conn, "Tweak", reqID, code);
}

void StorageCmdSignal::DumpTraceChannelsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                             ChannelTable& table) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    // The table comes by reference, so unlike the status below it cannot be absent.
    object(conn, "DumpTraceChannels", reqID, code, &table);
}

void StorageCmdSignal::GetStorageStatusResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                            StorageStatus* status) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    object(conn, "GetStorageStatus", reqID, code, status);
}

}  // namespace PSS
