#pragma once
// The response signals of "/LimitManager": each takes its path, interface
// and member from the declaration by the method's name (the four group
// listings share "GetGroupsResponse").
#include <dbus/dbus.h>

#include <list>
#include <string>

#include "marshal/Marshal.h"

namespace PSS {

class LimitCmdSignal {
public:
    static const char* className;  // "LimitCmdSignal"
    static const unsigned CHAN = 12;

    // (u reqID, u code).
    static void status(DBusConnection* conn, const char* method, unsigned reqID, unsigned code);
    // (u reqID, u code, ay object); a null object gives an empty array.
    static void object(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
                       const Marshal::ISerializable* obj);
    // (u reqID, u code, as names).
    static void names(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
                      const std::list<std::string>& names);
    // (u reqID, u code, ay data, u origSize), also with no data.
    static void GetCopperMeasDataResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                      const unsigned char* data, unsigned length,
                                      unsigned origSize);
    static void traceSignal(const char* member);
};

}  // namespace PSS
