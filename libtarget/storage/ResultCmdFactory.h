#pragma once
// The request factory of "/ResultManager": projects, operators, test sets,
// label sets, stored tests and results, external-drive transfers.
// Each method is one row of methods(): member, signature, create function.
#include <dbus/dbus.h>

#include "RequestHandler.h"

namespace PSS {

class ResultCmdFactory {
public:
    static const char* className;  // "ResultCmdFactory"
    static const unsigned CHAN = 4;

    // The handler of "/ResultManager"; every message is handled.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command for the message's member, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    // The manager's methods, one row per member.
    static const MethodTable& methods();
};

}  // namespace PSS
