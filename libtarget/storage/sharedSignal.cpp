/*
 * Builds D-Bus signals from a chain of typed values and queues them on a connection. A Signal
 * records each appended value and, alongside, an upper bound on the bytes it will take. No message
 * exists until send() compares that bound with the limit and has build() replay the values, in
 * full or with strings and arrays emptied. Byte arrays and string lists are held by pointer, so
 * what they point to must stay alive and unchanged until send() returns. A SignalPayload
 * serializes its object first and may turn a success code into a failure, so it has to be
 * constructed before the code is appended.
 */
#include "sharedSignal.h"

#include <cstring>
#include <string>
#include <vector>

#include "CmdShared.h"
#include "ManagerDecl.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

// Shared with the other helpers of every command.
const unsigned CHAN = 19;
const char* const WARN_IFACE = "com.quorvalis.tarsel.warnerr";
const char* const WARN_MEMBER = "WarnErr";

// Where a null or empty byte array points: libdbus wants a real address.
const unsigned char NO_BYTES[1] = {0};

// What the bytes of a signal may come to, never less than what libdbus
// writes. The header: 16 bytes, then each field (path, interface, member,
// signature, and the sender the bus puts in, a name of at most 255 bytes)
// in at most 16 bytes besides its text, padded to 8. Each value adds its
// signature characters (at most 2) to the header, and to the body its
// bytes with the count, the NUL and the padding before it: at most 8 more
// for a number, a string, an array and each string in it, 16 for a double.
const size_t MAX_SENDER_BYTES = 255;
// Comes to 16 + 80 + 8 + 255 = 359. The Signal constructor adds the lengths of path, interface and
// member, so an event from eventSend starts at 359 + 28 + 7 = 394 bytes plus its path.
const size_t HEADER_BYTES = 16 + 5 * 16 + 8 + MAX_SENDER_BYTES;
const size_t SIGNATURE_BYTES = 2;

// The one that a strict decoder accepts: shortest forms, no surrogates,
// nothing above U+10FFFF. Each byte that is not part of such a sequence
// becomes U+FFFD.
std::string toValidUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size() + 8);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        // len stays 0 for a byte that cannot start a sequence: a stray continuation byte (0x80 to
        // 0xBF) or 0xF8 and above. min is the smallest code point that needs len bytes, which
        // exposes overlong forms.
        size_t len = 0;
        unsigned cp = 0, min = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        // Tested before the loop reads ahead, so a sequence cut off by the end of the string is
        // refused without reading past it.
        bool good = len > 0 && i + len <= n;
        // Each continuation byte adds six bits. E2 82 AC starts with cp 0x2, goes to 0x82 and then
        // to 0x20AC, which is above its min of 0x800 and is accepted.
        for (size_t k = 1; good && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and is refused here. Lead bytes F5 to F7 pass
        // the mask above but give at least 0x140000, so the upper bound stops them.
        if (good && len > 1)
            good = cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (good) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Advances by one byte whatever len was, so a valid character right after a broken
            // lead byte survives. The overlong C0 80 becomes two U+FFFD and grows from 2 bytes to
            // 6.
            ++i;
        }
    }
    // Should the bus library's rules ever be stricter than ours, plain
    // ASCII is always accepted.
    if (!dbus_validate_utf8(out.c_str(), nullptr)) {
        // Starts again from the input, dropping the repaired text. One '?' for each high byte
        // keeps the original length and leaves the ASCII characters in place.
        out = in;
        for (char& ch : out)
            if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    }
    return out;
}

}  // namespace

// The repair loop runs only when libdbus refuses the text, so the usual case costs one check and a
// copy.
std::string toValidUtf8ForBus(const std::string& text) {
    return dbus_validate_utf8(text.c_str(), nullptr) ? text : toValidUtf8(text);
}

// ---- the one signal stack -------------------------------------------------------

SignalPayload::SignalPayload(const Marshal::ISerializable* obj, unsigned& code,
                             const char* member) {
    // Leaves _data null, _size 0 and code untouched; Signal::bytes() turns that into an empty
    // array.
    if (!obj) return;
    Marshal::StreamOpStatus rc = const_cast<Marshal::ISerializable*>(obj)->serialize(_builder);
    if (rc != Marshal::STREAM_OK) {
        TraceBuffer::trace(CHAN, TRACE_ERROR,
                           "%s: unable to serialize object: rc = %d, sending no object", member,
                           static_cast<int>(rc));
        // code is the caller's own variable, so the change shows up when the caller passes it to
        // Signal::code() afterwards. A failure already in it is kept, since it tells more than the
        // serialization error.
        if (code == 0) code = CmdShared::mapDALToClientRC(DAL_ERROR);
        return;
    }
    // An empty array on the bus stands for no object or a failed one, so a successful
    // serialization has to yield bytes.
    TARSEL_ASSERT_FLUSH(_builder.size() != 0);
    TARSEL_ASSERT_FLUSH(_builder.buffer() != nullptr);
    // Only the pointer obtained from _builder is kept, so this payload must outlive the send() of
    // the Signal that takes it.
    _data = _builder.buffer();
    _size = _builder.size();
}

// A null object is not filtered out here: it goes to countedWrite, which writes a count for it.
// Failure is handled as in the other constructor, leaving no bytes at all, not even a count.
SignalPayload::SignalPayload(Counted, const Marshal::ISerializable* obj, unsigned& code,
                             const char* member) {
    Marshal::StreamOpStatus rc =
        _builder.countedWrite(const_cast<Marshal::ISerializable*>(obj));
    if (rc != Marshal::STREAM_OK) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s: unable to serialize object: rc = %d", member,
                           static_cast<int>(rc));
        if (code == 0) code = CmdShared::mapDALToClientRC(DAL_ERROR);
        return;
    }
    _data = _builder.buffer();
    _size = _builder.size();
}

// Keeps the three pointers without copying the text, so they must stay valid until send() returns.
// The size starts with the header alone, and each append adds its own share.
Signal::Signal(const char* path, const char* iface, const char* member)
    : _path(path), _iface(iface), _member(member) {
    // Enough for the longest layout built below, five values, without reallocating.
    _values.reserve(8);
    _size = HEADER_BYTES + std::strlen(path) + std::strlen(iface) + std::strlen(member);
}

Signal Signal::response(const ManagerDecl& manager, const char* method) {
    return Signal(manager.path, manager.iface, manager.responseOf(method));
}

Signal Signal::notification(const ManagerDecl& manager, const char* member) {
    return Signal(manager.path, manager.iface, member);
}

Signal& Signal::u(unsigned v) {
    _values.push_back({DBUS_TYPE_UINT32, v, 0, nullptr, 0, {}});
    _size += SIGNATURE_BYTES + 8;
    return *this;
}

// The index is taken before u() appends, so it names the value about to be added. After
// u(reqID).code(code) it is 1, and build() overwrites that position when the signal is too large.
Signal& Signal::code(unsigned v) {
    _codeIndex = static_cast<int>(_values.size());
    return u(v);
}

// Widened through int64_t so that the sign survives in the unsigned field: -1 is stored as all
// ones and build() casts it back to -1.
Signal& Signal::i(int v) {
    _values.push_back({DBUS_TYPE_INT32, static_cast<uint64_t>(static_cast<int64_t>(v)), 0,
                       nullptr, 0, {}});
    _size += SIGNATURE_BYTES + 8;
    return *this;
}

Signal& Signal::b(bool v) {
    _values.push_back({DBUS_TYPE_BOOLEAN, v ? 1u : 0u, 0, nullptr, 0, {}});
    _size += SIGNATURE_BYTES + 8;
    return *this;
}

// The value goes in the separate field f, as n holds integers only. The 16 bytes cover 8 for the
// number and up to 7 of alignment padding.
Signal& Signal::d(double v) {
    _values.push_back({DBUS_TYPE_DOUBLE, 0, v, nullptr, 0, {}});
    _size += SIGNATURE_BYTES + 16;
    return *this;
}

// The text is repaired and copied at once, so v may be a temporary, unlike the data given to
// strings() and bytes().
Signal& Signal::s(const std::string& v) {
    Value value{DBUS_TYPE_STRING, 0, 0, nullptr, 0, toValidUtf8ForBus(v)};
    if (value.text.size() != v.size() || value.text != v)
        TraceBuffer::trace(CHAN, TRACE_WARNING, "%s: string is not valid UTF-8, sent as \"%s\"",
                           _member, value.text.c_str());
    // Counts the repaired text, which may be longer than v, and must come before the move below
    // empties value.
    _size += SIGNATURE_BYTES + value.text.size() + 8;
    _values.push_back(std::move(value));
    return *this;
}

// Stores the pointer and measures the strings now; build() reads them again later. The type is a
// private tag, the element character shifted above the array character, so it cannot collide with
// the one-character codes of the basic types. A list of "ab" and "c" adds 10 + 10 + 9 = 29 bytes.
Signal& Signal::strings(const std::list<std::string>* list) {
    _values.push_back({'s' << 8 | DBUS_TYPE_ARRAY, 0, 0, list, 0, {}});
    _size += SIGNATURE_BYTES + 8;
    if (list) {
        // A string that is not valid UTF-8 goes out repaired, up to three
        // times as long.
        for (const std::string& t : *list) {
            // dbus_validate_utf8 stops at the first NUL, so the length comparison is what catches
            // a NUL inside the string. build() applies the same test, which keeps this estimate in
            // step with what is sent.
            bool valid =
                dbus_validate_utf8(t.c_str(), nullptr) && std::strlen(t.c_str()) == t.size();
            _size += (valid ? t.size() : toValidUtf8(t).size()) + 8;
        }
    }
    return *this;
}

// The bytes are not copied until build(). A null pointer forces the count to 0 whatever the caller
// passed, so NO_BYTES is never read beyond its end.
Signal& Signal::bytes(const unsigned char* data, unsigned count) {
    if (!data) count = 0;
    _values.push_back({'y' << 8 | DBUS_TYPE_ARRAY, 0, 0, data ? data : NO_BYTES, count, {}});
    _size += SIGNATURE_BYTES + size_t(count) + 8;
    return *this;
}

// Returns a message whose one reference belongs to the caller. A truncated message keeps every
// argument with its type and order, so its signature is the same and receivers can still decode
// it; numbers other than the code, such as the request ID, go out unchanged.
DBusMessage* Signal::build(bool truncated) const {
    DBusMessage* message = dbus_message_new_signal(_path, _iface, _member);
    TARSEL_ASSERT_FLUSH(message);
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    bool ok = true;
    for (size_t k = 0; ok && k < _values.size(); ++k) {
        const Value& v = _values[k];
        switch (v.type) {
            case DBUS_TYPE_UINT32: {
                dbus_uint32_t x = static_cast<dbus_uint32_t>(v.n);
                // Replaces the code even if it was already a failure. Without a call to code(),
                // _codeIndex is -1 and matches no position, so no number changes.
                if (truncated && static_cast<int>(k) == _codeIndex)
                    x = CmdShared::mapDALToClientRC(DAL_ERROR);
                ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &x);
                break;
            }
            case DBUS_TYPE_INT32: {
                dbus_int32_t x = static_cast<dbus_int32_t>(static_cast<int64_t>(v.n));
                ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &x);
                break;
            }
            case DBUS_TYPE_BOOLEAN: {
                // libdbus reads a boolean through the address of a 32-bit dbus_bool_t, so a C++
                // bool cannot be passed directly.
                dbus_bool_t x = v.n != 0;
                ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &x);
                break;
            }
            case DBUS_TYPE_DOUBLE:
                ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_DOUBLE, &v.f);
                break;
            case DBUS_TYPE_STRING: {
                const char* text = truncated ? "" : v.text.c_str();
                ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text);
                break;
            }
            case 'y' << 8 | DBUS_TYPE_ARRAY: {
                DBusMessageIter sub;
                const unsigned char* data = static_cast<const unsigned char*>(v.data);
                int n = truncated ? 0 : static_cast<int>(v.count);
                // The container takes the element signature "y", not "ay". The append wants the
                // address of a pointer to the bytes, and && skips the remaining calls once one
                // fails.
                ok = dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "y", &sub) &&
                     dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &data, n) &&
                     dbus_message_iter_close_container(&it, &sub);
                break;
            }
            case 's' << 8 | DBUS_TYPE_ARRAY: {
                DBusMessageIter sub;
                ok = dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &sub);
                const std::list<std::string>* list =
                    static_cast<const std::list<std::string>*>(v.data);
                if (list && !truncated) {
                    unsigned index = 0;
                    for (const std::string& t : *list) {
                        // Also covers a container that failed to open, in which case sub must not
                        // be used.
                        if (!ok) break;
                        const char* p = t.c_str();
                        // Declared outside the if so that p still points to live text at the
                        // append below.
                        std::string fixed;
                        // Names read from a drive may not be valid UTF-8;
                        // libdbus would end the process on them.
                        if (!dbus_validate_utf8(p, nullptr) || std::strlen(p) != t.size()) {
                            fixed = toValidUtf8(t);
                            TraceBuffer::trace(CHAN, TRACE_WARNING,
                                               "%s: string %u of %u is not valid UTF-8, sent as "
                                               "\"%s\"",
                                               _member, index, unsigned(list->size()),
                                               fixed.c_str());
                            p = fixed.c_str();
                        }
                        ok = dbus_message_iter_append_basic(&sub, DBUS_TYPE_STRING, &p);
                        ++index;
                    }
                }
                ok = ok && dbus_message_iter_close_container(&it, &sub);
                break;
            }
            default:
                ok = false;
        }
    }
    TARSEL_ASSERT_FLUSH(ok);
    return message;
}

// A size equal to MAX_SIGNAL_BYTES still goes out whole. The values are not consumed, so another
// call would build and queue a second message.
void Signal::send(DBusConnection* conn) {
    TARSEL_ASSERT_FLUSH(conn);
    bool truncated = _size > MAX_SIGNAL_BYTES;
    if (truncated)
        TraceBuffer::trace(CHAN, TRACE_ERROR,
                           "%s: %zu bytes are over the bus's message limit, sent as a failure",
                           _member, _size);
    DBusMessage* message = build(truncated);
    // Success means the message was queued, not delivered. The connection takes its own reference,
    // so the one from build() is released below.
    dbus_bool_t ok = dbus_connection_send(conn, message, nullptr);
    TARSEL_ASSERT_FLUSH(ok);
    dbus_message_unref(message);
}

// ---- the generic builders, on that stack ------------------------------------------

void genericSend(DBusConnection* conn, char const* path, char const* iface, char const* member) {
    Signal(path, iface, member).send(conn);
}

// The usual opening of a response: request ID first, then the code, recorded through code() so
// that it can be replaced. Signature "uu".
void genericStatusSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code) {
    Signal(path, iface, member).u(reqID).code(code).send(conn);
}

void genericProcessStatusPercentSend(DBusConnection* conn, char const* path, char const* iface,
                                     char const* member, unsigned reqID, unsigned code,
                                     unsigned processCode, double fraction) {
    Signal(path, iface, member).u(reqID).code(code).u(processCode).d(fraction).send(conn);
}

// Signature "uuay". The bytes are only read and are copied into the message before the call
// returns, so the caller keeps ownership and may free them afterwards.
void genericBlobSend(DBusConnection* conn, char const* path, char const* iface,
                     char const* member, unsigned reqID, unsigned code, unsigned char* bytes,
                     unsigned count) {
    Signal(path, iface, member).u(reqID).code(code).bytes(bytes, count).send(conn);
}

void genericStringListSend(DBusConnection* conn, char const* path, char const* iface,
                           char const* member, unsigned reqID, unsigned code,
                           std::list<std::string>& list) {
    Signal(path, iface, member).u(reqID).code(code).strings(list).send(conn);
}

// The extra number goes between the code and the list: "uuuas", against "uuas" for
// genericStringListSend.
void genericStringList_1UINTSend(DBusConnection* conn, char const* path, char const* iface,
                                 char const* member, unsigned reqID, unsigned code,
                                 unsigned value, std::list<std::string>& list) {
    Signal(path, iface, member).u(reqID).code(code).u(value).strings(list).send(conn);
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code,
                       Marshal::ISerializable const* obj) {
    // Has to stay a separate statement ahead of the chain: it may change code, and its bytes must
    // live until send() has finished.
    SignalPayload payload(obj, code, member);
    Signal(path, iface, member).u(reqID).code(code).bytes(payload).send(conn);
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code,
                       Marshal::ISerializable* obj) {
    // The cast selects the const overload; without it this function would call itself without end.
    // The other non-const overloads below rely on the same cast.
    genericObjectSend(conn, path, iface, member, reqID, code,
                      static_cast<Marshal::ISerializable const*>(obj));
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code, unsigned value,
                       Marshal::ISerializable const* obj) {
    SignalPayload payload(obj, code, member);
    Signal(path, iface, member).u(reqID).code(code).u(value).bytes(payload).send(conn);
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code, unsigned value,
                       Marshal::ISerializable* obj) {
    genericObjectSend(conn, path, iface, member, reqID, code, value,
                      static_cast<Marshal::ISerializable const*>(obj));
}

// Differs from the genericObjectSend with a value in sending that value signed: "uuiay" instead of
// "uuuay". Swapping the two would change the signature receivers see.
void genericAddObjectSend(DBusConnection* conn, char const* path, char const* iface,
                          char const* member, unsigned reqID, unsigned code, int value,
                          Marshal::ISerializable const* obj) {
    SignalPayload payload(obj, code, member);
    Signal(path, iface, member).u(reqID).code(code).i(value).bytes(payload).send(conn);
}

void genericAddObjectSend(DBusConnection* conn, char const* path, char const* iface,
                          char const* member, unsigned reqID, unsigned code, int value,
                          Marshal::ISerializable* obj) {
    genericAddObjectSend(conn, path, iface, member, reqID, code, value,
                         static_cast<Marshal::ISerializable const*>(obj));
}

// Signature "uuuiay": the unsigned value comes before the signed one, and the object is last.
void genericAddOjectDetailedStatusSend(DBusConnection* conn, char const* path, char const* iface,
                                       char const* member, unsigned reqID, unsigned code,
                                       unsigned value, int value2,
                                       Marshal::ISerializable const* obj) {
    SignalPayload payload(obj, code, member);
    Signal(path, iface, member).u(reqID).code(code).u(value).i(value2).bytes(payload).send(conn);
}

void genericAddOjectDetailedStatusSend(DBusConnection* conn, char const* path, char const* iface,
                                       char const* member, unsigned reqID, unsigned code,
                                       unsigned value, int value2, Marshal::ISerializable* obj) {
    genericAddOjectDetailedStatusSend(conn, path, iface, member, reqID, code, value, value2,
                                      static_cast<Marshal::ISerializable const*>(obj));
}

// Signature "usu", with no request ID: the code comes first, and the string and last number are
// fixed. The code is appended with u(), so it is not marked as a response code to be replaced.
void eventSend(DBusConnection* conn, char const* path, unsigned code) {
    Signal(path, WARN_IFACE, WARN_MEMBER).u(code).s("").u(1).send(conn);
}

}  // namespace PSS
