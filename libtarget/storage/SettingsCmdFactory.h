#pragma once
// The request factory of "/SettingsManager": settings files, reference values, copper set
// references, device and QEL information.
// Each method is one row of its declaration.
#include <dbus/dbus.h>

#include "ManagerDecl.h"

namespace PSS {

class SettingsCmdFactory {
public:
    static const char* className;  // "SettingsCmdFactory"
    static const unsigned CHAN = 13;

    // The handler of "/SettingsManager"; every method call is answered.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command of a call, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    static const ManagerDecl& decl();
};

}  // namespace PSS
