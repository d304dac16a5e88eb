#pragma once
// The request factory of "/StorageManager": storage status, inspection,
// clean-up, the tweak and trace control.
// Each method is one row of methods(): member, signature, create function.
#include <dbus/dbus.h>

#include "RequestHandler.h"

namespace PSS {

class StorageCmdFactory {
public:
    static const char* className;  // "StorageCmdFactory"
    static const unsigned CHAN = 9;

    // The handler of "/StorageManager"; every message is handled.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command for the message's member, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    // The manager's methods, one row per member.
    static const MethodTable& methods();
};

}  // namespace PSS
