#pragma once
// The request factory of "/EventManager": "AbortRequest" becomes an abort
// event for the event thread, not a queued command, so it takes no hold.
#include <dbus/dbus.h>

#include "ManagerDecl.h"

namespace PSS {

class EventFactory {
public:
    static const char* className;  // "EventFactory"
    static const unsigned CHAN = 9;

    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    static const ManagerDecl& decl();
    // Hands an abort to the event thread: 0 queued, 2 refused.
    static unsigned submitEvent(const CmdPtr& cmd);
};

}  // namespace PSS
