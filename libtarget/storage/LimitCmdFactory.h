#pragma once
// The request factory of "/LimitManager": fiber and copper cables, limits, outlet configurations
// and measurement data.
// Each method is one row of its declaration.
#include <dbus/dbus.h>

#include "ManagerDecl.h"

namespace PSS {

class LimitCmdFactory {
public:
    static const char* className;  // "LimitCmdFactory"
    static const unsigned CHAN = 9;

    // The handler of "/LimitManager"; every method call is answered.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command of a call, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    static const ManagerDecl& decl();
};

}  // namespace PSS
