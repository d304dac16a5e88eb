#pragma once
// The request factory of "/StorageManager": storage status, inspection, clean-up, the tweak and
// trace control.
// Each method is one row of its declaration.
#include <dbus/dbus.h>

#include "ManagerDecl.h"

namespace PSS {

class StorageCmdFactory {
public:
    static const char* className;  // "StorageCmdFactory"
    static const unsigned CHAN = 9;

    // The handler of "/StorageManager"; every method call is answered.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command of a call, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    static const ManagerDecl& decl();
};

}  // namespace PSS
