#pragma once
// A bus client for the tests: sends a method call and returns its acceptance
// code, and collects the signals that arrive, in arrival order, so that a
// test can wait for the signals of one request identifier.
#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace TestSupport {

// One argument of a message, decoded.
struct Value {
    char type = 0;      // DBUS_TYPE_* ('u', 'i', 's', 'a', ...)
    char elemType = 0;  // for arrays: 'y' or 's'
    uint64_t u = 0;     // u, y, b, t
    int64_t i = 0;      // i, x, n
    double d = 0;
    std::string s;
    std::vector<uint8_t> bytes;
    std::vector<std::string> strings;
};

// Arguments of a call, in order.
class Args {
public:
    Args& u(uint32_t v);
    Args& i(int32_t v);
    Args& b(bool v);
    Args& x(int64_t v);
    Args& d(double v);
    Args& s(const std::string& v);
    Args& ay(const std::vector<uint8_t>& v);
    Args& as(const std::vector<std::string>& v);
    // Appends every argument of another list.
    Args& then(const Args& more);
    Args& value(const Value& v);
    void appendTo(DBusMessage* m) const;
    const std::vector<Value>& values() const { return _values; }

private:
    std::vector<Value> _values;
};

// A message the client received.
struct Message {
    uint64_t seq = 0;  // arrival order on this client
    int type = 0;      // DBUS_MESSAGE_TYPE_*
    std::string path, iface, member, sender, signature, errorName;
    uint32_t replySerial = 0;
    std::vector<Value> args;
    size_t wireBytes = 0;  // its bytes as the bus delivered them, when measured

    // The first argument when it is a UINT32 (the request identifier of a
    // response), else ~0u.
    uint32_t reqID() const;
    uint32_t u(size_t index) const;
    int32_t i(size_t index) const;
    double d(size_t index) const;
    const std::string& s(size_t index) const;
    const std::vector<uint8_t>& bytes(size_t index) const;
    const std::vector<std::string>& strings(size_t index) const;
};

struct Reply {
    bool received = false;  // false: no answer before the guard
    bool isError = false;
    std::string errorName;
    std::string signature;
    int code = -1;          // the UINT32 of a "u" reply, else -1
    uint64_t seq = 0;
};

class BusClient {
public:
    static const char* const SERVICE;  // "com.quorvalis.tarsel.storagemanager"

    // Connects to the bus and listens to the signals of `senders` (by default
    // the service's name).
    explicit BusClient(const std::string& address,
                       const std::vector<std::string>& senders = {SERVICE});
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    DBusConnection* connection() const { return _conn; }
    const char* uniqueName() const;

    // A method call to dest, answered within the guard.
    Reply call(const std::string& path, const std::string& member, const Args& args = Args(),
               const std::string& iface = "", const std::string& dest = SERVICE,
               Millis guard = kGuard);
    // The call alone: its serial (0 when it could not be sent), for
    // waitReply later.
    uint32_t send(const std::string& path, const std::string& member, const Args& args = Args(),
                  const std::string& iface = "", const std::string& dest = SERVICE);
    Reply waitReply(uint32_t serial, Millis guard = kGuard);
    // A signal addressed to dest alone.
    bool emitSignal(const std::string& path, const std::string& iface, const std::string& member,
                    const Args& args = Args(), const std::string& dest = SERVICE);
    // call(...).code: the acceptance code, -1 for no reply or an error reply.
    int accept(const std::string& path, const std::string& member, const Args& args = Args(),
               const std::string& iface = "");

    // The first signal whose first argument is reqID (and whose member is
    // `member`, unless empty) that arrived or arrives within the guard.
    // False when none did.
    bool waitSignal(uint32_t reqID, Message& out, const std::string& member = "",
                    Millis guard = kGuard);
    // Every signal received so far with that request identifier.
    std::vector<Message> signalsFor(uint32_t reqID) const;
    // Until a signal for which match() is true arrives; false after the guard.
    template <class F>
    bool waitFor(F match, Message& out, Millis guard = kGuard);

    // Sends an "AbortRequest" (reqID, 0) and waits for its response: what
    // the service sent before it has been read by then.
    bool barrier(uint32_t reqID);

    // Reads what has arrived, waiting up to `wait` for the first message.
    void pump(Millis wait);
    bool nameHasOwner(const std::string& name);
    const std::vector<Message>& received() const { return _inbox; }
    // Forgets what was received (long runs).
    void clearReceived() { _inbox.clear(); }
    // Whether each message's wire size is taken (a copy of every message).
    void measureWireBytes(bool on) { _measure = on; }

private:
    DBusConnection* _conn = nullptr;
    std::vector<Message> _inbox;
    uint64_t _seq = 0;
    bool _measure = false;
};

template <class F>
bool BusClient::waitFor(F match, Message& out, Millis guard) {
    auto deadline = std::chrono::steady_clock::now() + guard;
    size_t scanned = 0;
    for (;;) {
        for (; scanned < _inbox.size(); ++scanned) {
            if (_inbox[scanned].type == DBUS_MESSAGE_TYPE_SIGNAL && match(_inbox[scanned])) {
                out = _inbox[scanned];
                return true;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        pump(std::chrono::duration_cast<Millis>(deadline - now));
    }
}

}  // namespace TestSupport
