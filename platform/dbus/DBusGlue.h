#pragma once
// Thin glue over libdbus-1: join the bus under a well-known name, route
// object paths to handlers, run the message loop.
//
// One loop per process: dbusMainLoop runs on one thread, every handler runs
// there, and dbusExitMainLoop (from any thread, also before the loop starts)
// ends it. Messages sent from other threads leave at once: the loop is woken
// whenever libdbus has something queued to write.
#include <dbus/dbus.h>

// libdbus's own object-path message function: (connection, message, user data).
typedef DBusObjectPathMessageFunction DBusGlueHandler;

// Which bus dbusInit joins: the system bus unless told otherwise. An address
// ("unix:path=...") is used as given. Call before dbusInit.
void dbusUseBus(DBusBusType type);
void dbusUseAddress(const char* address);
// "system", "session" or an address; false when empty.
bool dbusChooseBus(const char* which);

// Connects, requests busName and registers defaultPath -> defaultHandler.
// secondHandler, when not null, gets every message for a path that has no
// handler of its own. userData goes to both handlers. exclusive: the name
// must be ours alone right now (no queueing behind another owner).
// Returns null on any failure (no bus, name taken, registration refused).
DBusConnection* dbusInit(const char* busName, const char* defaultPath,
                         DBusGlueHandler defaultHandler, DBusGlueHandler secondHandler,
                         void* userData, bool exclusive);

// Non-zero when the handler now receives the messages for path.
int dbusRegisterObjectHandler(DBusConnection* conn, const char* path, DBusGlueHandler handler);

// Dispatches until dbusExitMainLoop() is called or the connection is lost.
// Writes out everything queued before it returns.
void dbusMainLoop(DBusConnection* conn);
void dbusExitMainLoop();

// Called on the loop's thread each time the connection has something to
// read, before it is read; null for none.
void dbusOnReadable(void (*hook)());
