#pragma once
// Generic response-signal builders: each builds one signal in a fixed
// argument layout and sends it on the given connection (queued on it, not
// flushed). Strings that are not valid UTF-8 go out with U+FFFD in place of
// each bad byte; an object that fails to serialize goes out as an empty byte
// array with a failure code.
#include <dbus/dbus.h>

#include <list>
#include <string>

#include "marshal/Marshal.h"

namespace PSS {

// text itself when it is valid UTF-8 for the bus, else a copy with U+FFFD
// in place of every byte that is not part of a valid sequence.
std::string toValidUtf8ForBus(const std::string& text);

void genericSend(DBusConnection* conn, char const* path, char const* iface, char const* member);
void genericStatusSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code);
void genericProcessStatusPercentSend(DBusConnection* conn, char const* path, char const* iface,
                                     char const* member, unsigned reqID, unsigned code,
                                     unsigned processCode, double fraction);
void genericBlobSend(DBusConnection* conn, char const* path, char const* iface,
                     char const* member, unsigned reqID, unsigned code, unsigned char* bytes,
                     unsigned count);
void genericStringListSend(DBusConnection* conn, char const* path, char const* iface,
                           char const* member, unsigned reqID, unsigned code,
                           std::list<std::string>& list);
void genericStringList_1UINTSend(DBusConnection* conn, char const* path, char const* iface,
                                 char const* member, unsigned reqID, unsigned code,
                                 unsigned value, std::list<std::string>& list);
void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code,
                       Marshal::ISerializable* obj);
void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code,
                       Marshal::ISerializable const* obj);
void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code, unsigned value,
                       Marshal::ISerializable* obj);
void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code, unsigned value,
                       Marshal::ISerializable const* obj);
void genericAddObjectSend(DBusConnection* conn, char const* path, char const* iface,
                          char const* member, unsigned reqID, unsigned code, int value,
                          Marshal::ISerializable* obj);
void genericAddObjectSend(DBusConnection* conn, char const* path, char const* iface,
                          char const* member, unsigned reqID, unsigned code, int value,
                          Marshal::ISerializable const* obj);
void genericAddOjectDetailedStatusSend(DBusConnection* conn, char const* path, char const* iface,
                                       char const* member, unsigned reqID, unsigned code,
                                       unsigned value, int value2, Marshal::ISerializable* obj);
void genericAddOjectDetailedStatusSend(DBusConnection* conn, char const* path, char const* iface,
                                       char const* member, unsigned reqID, unsigned code,
                                       unsigned value, int value2,
                                       Marshal::ISerializable const* obj);
void eventSend(DBusConnection* conn, char const* path, unsigned code);

}  // namespace PSS
