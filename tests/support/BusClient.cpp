/*
 * Builds D-Bus messages from argument lists, sends them over a private connection and turns what
 * arrives into plain Message records kept in an inbox. Args writes typed values into an outgoing
 * message, and decode does the reverse for incoming ones. Messages reach the inbox only through
 * pump, which the waiting methods call between scans; each scan starts at the oldest entry, so an
 * answer that came in earlier is still found. Replies are matched by serial, and signals of a
 * request by their first argument. Nothing reads in the background, so messages are recorded only
 * while some method pumps.
 */
#include "BusClient.h"

#include <stdexcept>

namespace TestSupport {

namespace {

std::vector<Value> decode(DBusMessage* m) {
    std::vector<Value> out;
    DBusMessageIter it;
    // False here means a message without arguments, which decodes to an empty list.
    if (!dbus_message_iter_init(m, &it)) return out;
    do {
        Value v;
        int t = dbus_message_iter_get_arg_type(&it);
        v.type = static_cast<char>(t);
        switch (t) {
        // libdbus writes exactly as many bytes as the wire type has, so each case reads into a
        // variable of that size and then widens it. Reading straight into the 64-bit field would
        // fill only part of it.
        case DBUS_TYPE_BYTE: {
            unsigned char b;
            dbus_message_iter_get_basic(&it, &b);
            v.u = b;
            break;
        }
        // A D-Bus boolean takes 32 bits on the wire, so it shares the UINT32 path and arrives as 0
        // or 1.
        case DBUS_TYPE_BOOLEAN:
        case DBUS_TYPE_UINT32: {
            dbus_uint32_t x;
            dbus_message_iter_get_basic(&it, &x);
            v.u = x;
            break;
        }
        case DBUS_TYPE_UINT64: {
            dbus_uint64_t x;
            dbus_message_iter_get_basic(&it, &x);
            v.u = x;
            break;
        }
        case DBUS_TYPE_INT32: {
            dbus_int32_t x;
            dbus_message_iter_get_basic(&it, &x);
            v.i = x;
            break;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t x;
            dbus_message_iter_get_basic(&it, &x);
            v.i = x;
            break;
        }
        case DBUS_TYPE_DOUBLE:
            dbus_message_iter_get_basic(&it, &v.d);
            break;
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH: {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&it, &s);
            // The pointer leads into the message's own memory, which pump releases after decoding,
            // so the text is copied.
            v.s = s ? s : "";
            break;
        }
        case DBUS_TYPE_ARRAY: {
            DBusMessageIter sub;
            // The element type comes from the array's signature, so it is known even when the
            // array is empty.
            v.elemType = static_cast<char>(dbus_message_iter_get_element_type(&it));
            dbus_message_iter_recurse(&it, &sub);
            if (v.elemType == DBUS_TYPE_BYTE) {
                const unsigned char* p = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&sub, &p, &n);
                // An empty array may come back with a null pointer, so nothing is assigned then.
                if (p && n > 0) v.bytes.assign(p, p + n);
            } else if (v.elemType == DBUS_TYPE_STRING) {
                // At the end of the array the type becomes invalid, which stops the loop, at once
                // if there are no elements.
                while (dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_STRING) {
                    const char* s = nullptr;
                    dbus_message_iter_get_basic(&sub, &s);
                    v.strings.emplace_back(s ? s : "");
                    dbus_message_iter_next(&sub);
                }
            }
            break;
        }
        // Other types are still pushed with just their type set, so the indexes of the arguments
        // after them stay right.
        default: break;
        }
        out.push_back(std::move(v));
    } while (dbus_message_iter_next(&it));
    return out;
}

const char* orEmpty(const char* s) { return s ? s : ""; }

const Value& at(const std::vector<Value>& args, size_t i) {
    // Throws on a short message instead of reading past the end. The type is not compared: asking
    // u() for an INT32 argument gives 0, because decode stored the number in i.
    if (i >= args.size()) throw std::out_of_range("message argument index");
    return args[i];
}

}  // namespace

// ---- Args -------------------------------------------------------------------

Args& Args::u(uint32_t v) {
    Value x;
    x.type = DBUS_TYPE_UINT32;
    x.u = v;
    _values.push_back(x);
    // Returning the object lets calls be chained, as in Args().u(reqID).u(0); the order of the
    // calls is the order on the wire.
    return *this;
}
Args& Args::i(int32_t v) {
    Value x;
    x.type = DBUS_TYPE_INT32;
    x.i = v;
    _values.push_back(x);
    return *this;
}
Args& Args::b(bool v) {
    Value x;
    x.type = DBUS_TYPE_BOOLEAN;
    x.u = v ? 1 : 0;
    _values.push_back(x);
    return *this;
}
Args& Args::x(int64_t v) {
    Value x;
    x.type = DBUS_TYPE_INT64;
    x.i = v;
    _values.push_back(x);
    return *this;
}
Args& Args::d(double v) {
    Value x;
    x.type = DBUS_TYPE_DOUBLE;
    x.d = v;
    _values.push_back(x);
    return *this;
}
Args& Args::s(const std::string& v) {
    Value x;
    x.type = DBUS_TYPE_STRING;
    x.s = v;
    _values.push_back(x);
    return *this;
}
Args& Args::ay(const std::vector<uint8_t>& v) {
    Value x;
    x.type = DBUS_TYPE_ARRAY;
    x.elemType = DBUS_TYPE_BYTE;
    x.bytes = v;
    _values.push_back(x);
    return *this;
}
Args& Args::as(const std::vector<std::string>& v) {
    Value x;
    x.type = DBUS_TYPE_ARRAY;
    x.elemType = DBUS_TYPE_STRING;
    x.strings = v;
    _values.push_back(x);
    return *this;
}

Args& Args::then(const Args& more) {
    _values.insert(_values.end(), more._values.begin(), more._values.end());
    return *this;
}

Args& Args::value(const Value& v) {
    // Takes a decoded value as it is, so an argument of a received message can be put into a new
    // one.
    _values.push_back(v);
    return *this;
}

void Args::appendTo(DBusMessage* m) const {
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    for (const Value& v : _values) {
        switch (v.type) {
        case DBUS_TYPE_UINT32:
        case DBUS_TYPE_BOOLEAN: {
            // libdbus reads exactly four bytes through the pointer, so the 64-bit field is
            // narrowed into a variable of the right size first.
            dbus_uint32_t x = static_cast<dbus_uint32_t>(v.u);
            dbus_message_iter_append_basic(&it, v.type, &x);
            break;
        }
        case DBUS_TYPE_INT32: {
            dbus_int32_t x = static_cast<dbus_int32_t>(v.i);
            dbus_message_iter_append_basic(&it, v.type, &x);
            break;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t x = v.i;
            dbus_message_iter_append_basic(&it, v.type, &x);
            break;
        }
        case DBUS_TYPE_DOUBLE: dbus_message_iter_append_basic(&it, v.type, &v.d); break;
        case DBUS_TYPE_STRING: {
            // For strings libdbus expects the address of a char pointer, not the pointer itself,
            // hence the local variable.
            const char* s = v.s.c_str();
            dbus_message_iter_append_basic(&it, v.type, &s);
            break;
        }
        case DBUS_TYPE_ARRAY: {
            DBusMessageIter sub;
            // The container needs its element signature as a terminated string, such as "y" or
            // "s".
            const char sig[2] = {v.elemType, 0};
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, sig, &sub);
            if (v.elemType == DBUS_TYPE_BYTE) {
                const unsigned char* p = v.bytes.data();
                dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &p,
                                                     static_cast<int>(v.bytes.size()));
            } else {
                for (const std::string& s : v.strings) {
                    const char* c = s.c_str();
                    dbus_message_iter_append_basic(&sub, DBUS_TYPE_STRING, &c);
                }
            }
            // The array has to be closed before the next argument can be appended to the outer
            // iterator.
            dbus_message_iter_close_container(&it, &sub);
            break;
        }
        // Another type can only have come in through value(); it is passed over and adds no
        // argument.
        default: break;
        }
    }
}

// ---- Message ----------------------------------------------------------------

uint32_t Message::reqID() const {
    // Signals without a leading UINT32 all report ~0u, so that number is no use as a real request
    // identifier: a wait for it would match any of them.
    if (args.empty() || args[0].type != DBUS_TYPE_UINT32) return ~0u;
    return static_cast<uint32_t>(args[0].u);
}
// A UINT64 argument keeps only its low 32 bits here.
uint32_t Message::u(size_t index) const { return static_cast<uint32_t>(at(args, index).u); }
int32_t Message::i(size_t index) const { return static_cast<int32_t>(at(args, index).i); }
double Message::d(size_t index) const { return at(args, index).d; }
const std::string& Message::s(size_t index) const { return at(args, index).s; }
const std::vector<uint8_t>& Message::bytes(size_t index) const { return at(args, index).bytes; }
const std::vector<std::string>& Message::strings(size_t index) const {
    return at(args, index).strings;
}

// ---- BusClient --------------------------------------------------------------

const char* const BusClient::SERVICE = "com.quorvalis.tarsel.storagemanager";

BusClient::BusClient(const std::string& address, const std::vector<std::string>& senders) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection is not shared within the process, so each client has its own bus name
    // and must close the connection itself. It also has to register with the bus before it can do
    // anything else there.
    _conn = dbus_connection_open_private(address.c_str(), &err);
    if (!_conn || !dbus_bus_register(_conn, &err)) {
        std::string msg = std::string("bus client: ") + orEmpty(err.message);
        dbus_error_free(&err);
        // The destructor does not run when a constructor throws, so a connection that opened but
        // could not register is released here.
        if (_conn) {
            dbus_connection_close(_conn);
            dbus_connection_unref(_conn);
        }
        throw std::runtime_error(msg);
    }
    // With this flag on, libdbus ends the process when the bus goes away, which would take the
    // whole test run with it.
    dbus_connection_set_exit_on_disconnect(_conn, FALSE);
    for (const std::string& s : senders) {
        std::string rule = "type='signal',sender='" + s + "'";
        // Passing an error makes the call wait for the bus's answer, so the match is in force once
        // this returns and later signals are not missed.
        dbus_bus_add_match(_conn, rule.c_str(), &err);
        if (dbus_error_is_set(&err)) {
            std::string msg = std::string("bus client: match: ") + orEmpty(err.message);
            dbus_error_free(&err);
            throw std::runtime_error(msg);
        }
    }
}

BusClient::~BusClient() {
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(_conn);
    dbus_connection_unref(_conn);
}

const char* BusClient::uniqueName() const { return dbus_bus_get_unique_name(_conn); }

void BusClient::pump(Millis wait) {
    int ms = static_cast<int>(wait.count());
    bool first = true;
    for (;;) {
        DBusMessage* m = dbus_connection_pop_message(_conn);
        if (!m) {
            // Blocks at most once, and only if no message was queued at the start. A negative wait
            // would mean forever to libdbus, so it is raised to 0. A false result means the
            // connection is gone.
            if (!first || !dbus_connection_read_write(_conn, ms < 0 ? 0 : ms)) return;
            first = false;
            m = dbus_connection_pop_message(_conn);
            // The wait can end without a complete message, so pump may return early; callers loop
            // until their own deadline.
            if (!m) return;
        }
        first = false;
        Message msg;
        msg.seq = ++_seq;
        msg.type = dbus_message_get_type(m);
        // The getters return null for absent fields, such as the member of a reply, and a
        // std::string cannot be built from null.
        msg.path = orEmpty(dbus_message_get_path(m));
        msg.iface = orEmpty(dbus_message_get_interface(m));
        msg.member = orEmpty(dbus_message_get_member(m));
        msg.sender = orEmpty(dbus_message_get_sender(m));
        msg.signature = orEmpty(dbus_message_get_signature(m));
        msg.errorName = orEmpty(dbus_message_get_error_name(m));
        msg.replySerial = dbus_message_get_reply_serial(m);
        msg.args = decode(m);
        if (_measure) {
            char* wire = nullptr;
            int len = 0;
            // Marshalling allocates a copy of the whole message, so it is done only when measuring
            // is switched on, and the copy is released with dbus_free.
            if (dbus_message_marshal(m, &wire, &len)) {
                msg.wireBytes = size_t(len);
                dbus_free(wire);
            }
        }
        dbus_message_unref(m);
        _inbox.push_back(std::move(msg));
        // Take whatever else is already in.
        dbus_connection_read_write(_conn, 0);
    }
}

uint32_t BusClient::send(const std::string& path, const std::string& member, const Args& args,
                        const std::string& iface, const std::string& dest) {
    // An empty interface is passed as null, which leaves the field out of the call altogether.
    DBusMessage* m = dbus_message_new_method_call(dest.c_str(), path.c_str(),
                                                  iface.empty() ? nullptr : iface.c_str(),
                                                  member.c_str());
    if (!m) return 0;
    args.appendTo(m);
    dbus_uint32_t serial = 0;
    bool sent = dbus_connection_send(_conn, m, &serial);
    // The connection keeps its own reference to a queued message, so ours can be dropped whether
    // or not the send worked.
    dbus_message_unref(m);
    // Valid serials are never 0, which leaves 0 free to mean failure; waitReply returns at once
    // for it.
    return sent ? serial : 0;
}

bool BusClient::emitSignal(const std::string& path, const std::string& iface,
                           const std::string& member, const Args& args, const std::string& dest) {
    DBusMessage* m = dbus_message_new_signal(path.c_str(), iface.c_str(), member.c_str());
    if (!m) return false;
    // A destination makes the signal go to that one peer instead of being broadcast by match
    // rules.
    dbus_message_set_destination(m, dest.c_str());
    args.appendTo(m);
    bool sent = dbus_connection_send(_conn, m, nullptr);
    dbus_message_unref(m);
    return sent;
}

Reply BusClient::waitReply(uint32_t serial, Millis guard) {
    Reply r;
    if (serial == 0) return r;
    auto deadline = std::chrono::steady_clock::now() + guard;
    // Kept across pumps so each message is looked at once. An index stays valid when the inbox
    // grows and moves its elements, which an iterator would not.
    size_t scanned = 0;
    for (;;) {
        for (; scanned < _inbox.size(); ++scanned) {
            const Message& x = _inbox[scanned];
            if ((x.type == DBUS_MESSAGE_TYPE_METHOD_RETURN || x.type == DBUS_MESSAGE_TYPE_ERROR) &&
                x.replySerial == serial) {
                r.received = true;
                r.isError = x.type == DBUS_MESSAGE_TYPE_ERROR;
                r.errorName = x.errorName;
                r.signature = x.signature;
                r.seq = x.seq;
                // The signature check guarantees that args[0] exists and is a UINT32. Any other
                // reply, and any error, leaves code at -1.
                if (!r.isError && x.signature == "u") r.code = static_cast<int>(x.args[0].u);
                return r;
            }
        }
        auto now = std::chrono::steady_clock::now();
        // Tested after the scan, so even a guard of 0 finds a reply that is already in the inbox.
        if (now >= deadline) return r;
        pump(std::chrono::duration_cast<Millis>(deadline - now));
    }
}

Reply BusClient::call(const std::string& path, const std::string& member, const Args& args,
                      const std::string& iface, const std::string& dest, Millis guard) {
    return waitReply(send(path, member, args, iface, dest), guard);
}

int BusClient::accept(const std::string& path, const std::string& member, const Args& args,
                      const std::string& iface) {
    return call(path, member, args, iface).code;
}

bool BusClient::waitSignal(uint32_t reqID, Message& out, const std::string& member,
                           Millis guard) {
    // The signal found stays in the inbox, so a second wait with the same identifier and member
    // returns the same one again unless the inbox was cleared.
    return waitFor(
        [&](const Message& m) {
            return m.reqID() == reqID && (member.empty() || m.member == member);
        },
        out, guard);
}

std::vector<Message> BusClient::signalsFor(uint32_t reqID) const {
    std::vector<Message> out;
    for (const Message& m : _inbox)
        if (m.type == DBUS_MESSAGE_TYPE_SIGNAL && m.reqID() == reqID) out.push_back(m);
    return out;
}

bool BusClient::barrier(uint32_t reqID) {
    // The bus keeps the order of messages from one sender to one receiver, so once the response is
    // read, the signals sent to this client before it are in the inbox as well. A refused call
    // gives false without waiting for a response.
    if (accept("/EventManager", "AbortRequest", Args().u(reqID).u(0)) != 0) return false;
    Message m;
    return waitSignal(reqID, m, "AbortRequestResponse");
}

bool BusClient::nameHasOwner(const std::string& name) {
    DBusError err;
    dbus_error_init(&err);
    bool has = dbus_bus_name_has_owner(_conn, name.c_str(), &err);
    // A failed query counts as no owner; freeing an error that was never set is allowed.
    dbus_error_free(&err);
    return has;
}

}  // namespace TestSupport
