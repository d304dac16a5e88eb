#pragma once
// The request factory of "/SettingsManager": settings files, reference
// values, copper set references, device and QEL information.
// Each method is one row of methods(): member, signature, create function.
#include <dbus/dbus.h>

#include "RequestHandler.h"

namespace PSS {

class SettingsCmdFactory {
public:
    static const char* className;  // "SettingsCmdFactory"
    static const unsigned CHAN = 13;

    // The handler of "/SettingsManager"; every message is handled.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command for the message's member, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    // The manager's methods, one row per member.
    static const MethodTable& methods();
};

}  // namespace PSS
