/*
 * Declares one static sender for each response, called by the commands at the end of their work.
 * The callers supply the connection, the ID of the request being answered and a client result
 * code, not a DAL code.
 */
#pragma once
// The response signals of "/StorageManager".
#include <dbus/dbus.h>

// Declared outside PSS, where the type lives; inside the namespace this would name a different
// class.
class ChannelTable;

namespace PSS {

class StorageStatus;

class StorageCmdSignal {
public:
    static const char* className;  // "StorageCmdSignal"
    // Differs from the factory's 9 and the commands' 19, so responses can be traced separately.
    static const unsigned CHAN = 12;

    static void traceSignal(const char* member);

    static void InspectResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void TraceCfgResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void SetAutoFlushResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void FlushTraceBufferResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void SetTraceChannelResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void FactoryCleanResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void RemoveDataResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void TweakResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void DumpTraceChannelsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                      ChannelTable& table);
    // A null status goes out as an empty byte array.
    static void GetStorageStatusResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                     StorageStatus* status);
};

}  // namespace PSS
