#pragma once
// Generic response-signal builders: each builds one signal in a fixed
// argument layout and sends it on the given connection (queued on it, not
// flushed). Strings that are not valid UTF-8 go out with U+FFFD in place of
// each bad byte; an object that fails to serialize goes out as an empty byte
// array with a failure code.
#include <dbus/dbus.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "marshal/Marshal.h"

namespace PSS {

class ManagerDecl;

// The largest signal the service hands to the bus: the bus drops a peer
// that sends more than its message limit (32 MiB by default), so a larger
// reply goes out with a failure code and its arrays empty.
const size_t MAX_SIGNAL_BYTES = 32u * 1024 * 1024 - 64u * 1024;

// An object marshalled for a signal. A null object gives no bytes; one that
// fails to serialize gives no bytes and turns a success code into a failure
// (never the command's own success). Build it before the code goes into the
// signal.
class SignalPayload {
public:
    SignalPayload(const Marshal::ISerializable* obj, unsigned& code, const char* member);
    // What countedWrite makes of the object: a count, then its bytes (a null
    // object is the count 0 alone).
    struct Counted {};
    SignalPayload(Counted, const Marshal::ISerializable* obj, unsigned& code, const char* member);
    const unsigned char* data() const { return _data; }
    unsigned size() const { return _size; }

private:
    Marshal::ByteStreamBuilder _builder;
    const unsigned char* _data = nullptr;
    unsigned _size = 0;
};

// One signal, its arguments appended in order, handed to the connection by
// send() (queued, not flushed). Strings that are not valid UTF-8 go out with
// U+FFFD in place of each bad byte, and the repair is traced. A signal larger
// than MAX_SIGNAL_BYTES goes out with the code given to code() replaced by a
// failure and every string and array empty, so the service stays on the bus.
class Signal {
public:
    Signal(const char* path, const char* iface, const char* member);
    // The response of a declared method: its manager's path and interface,
    // the member of its row.
    static Signal response(const ManagerDecl& manager, const char* method);
    // A notification on a manager's path and interface.
    static Signal notification(const ManagerDecl& manager, const char* member);

    Signal& u(unsigned v);
    Signal& i(int v);
    Signal& b(bool v);
    Signal& d(double v);
    // The status code of a response: replaced when the signal is too large.
    Signal& code(unsigned v);
    Signal& s(const std::string& v);
    Signal& strings(const std::list<std::string>* list);  // null: an empty array
    Signal& strings(const std::list<std::string>& list) { return strings(&list); }
    Signal& bytes(const unsigned char* data, unsigned count);  // null: an empty array
    Signal& bytes(const SignalPayload& p) { return bytes(p.data(), p.size()); }
    void send(DBusConnection* conn);

    const char* member() const { return _member; }
    // The most bytes the signal can take on the bus as it stands (checked
    // against MAX_SIGNAL_BYTES when sent).
    size_t maxWireBytes() const { return _size; }

private:
    struct Value {
        int type;
        uint64_t n;
        double f;
        const void* data;  // bytes, or the list of strings
        unsigned count;
        std::string text;
    };
    DBusMessage* build(bool truncated) const;

    const char* _path;
    const char* _iface;
    const char* _member;
    std::vector<Value> _values;
    size_t _size = 0;
    int _codeIndex = -1;
};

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
