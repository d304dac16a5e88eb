/*
 * Declares the static helpers that answer an abort request over D-Bus and trace it.
 */
#pragma once
#include <dbus/dbus.h>

namespace PSS {

class EventCmdSignal {
public:
    static const char* className;
    static void AbortRequestResp(DBusConnection* conn, unsigned reqID, unsigned targetReqID);
    static void traceSignal(char const* name);
};

}  // namespace PSS
