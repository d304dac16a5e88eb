#pragma once
// The handler of "/EventManager": "AbortRequest" becomes an abort event for
// the event thread, not a queued command, so it takes no hold.
#include <dbus/dbus.h>

#include "Cmd.h"

namespace PSS {

class EventFactory {
public:
    static const char* className;  // "EventFactory"
    static const unsigned CHAN = 9;

    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // True when the message named a known method and its arguments filled event.
    static bool create(DBusMessage* message, BossEvent& event);
    // "AbortRequest" (u request identifier, u identifier of the command to abort).
    static bool createAbortCommand(DBusMessage* message, BossEvent& event);
};

}  // namespace PSS
