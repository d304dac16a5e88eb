#include "sharedSignal.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "CmdShared.h"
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

// Builds the signal, appends the arguments (libdbus varargs, ended by
// DBUS_TYPE_INVALID) in one call and hands it to the connection.
void sendSignal(DBusConnection* conn, char const* path, char const* iface, char const* member,
                int firstType, ...) {
    TARSEL_ASSERT_FLUSH(conn);
    DBusMessage* message = dbus_message_new_signal(path, iface, member);
    TARSEL_ASSERT_FLUSH(message);

    va_list ap;
    va_start(ap, firstType);
    dbus_bool_t ok = dbus_message_append_args_valist(message, firstType, ap);
    va_end(ap);
    TARSEL_ASSERT_FLUSH(ok);

    ok = dbus_connection_send(conn, message, nullptr);
    TARSEL_ASSERT_FLUSH(ok);
    dbus_message_unref(message);
}

// An object marshalled for a signal. A null object gives no bytes. A
// failed serialization is told to the client as a failure with no bytes,
// never as the command's own code.
class ObjectPayload {
public:
    ObjectPayload(Marshal::ISerializable* obj, unsigned& code, char const* member) {
        if (!obj) return;
        Marshal::StreamOpStatus rc = obj->serialize(_builder);
        if (rc != Marshal::STREAM_OK) {
            TraceBuffer::trace(CHAN, TRACE_ERROR,
                               "%s: unable to serialize object: rc = %d, sending no object",
                               member, static_cast<int>(rc));
            if (code == 0) code = CmdShared::mapDALToClientRC(DAL_ERROR);
            return;
        }
        unsigned size = _builder.size();
        const unsigned char* pbuff = _builder.buffer();
        TARSEL_ASSERT_FLUSH(size);
        TARSEL_ASSERT_FLUSH(pbuff);
        _bytes = pbuff;
        _count = static_cast<int>(size);
    }
    const unsigned char** bytes() { return &_bytes; }
    int count() const { return _count; }

private:
    Marshal::ByteStreamBuilder _builder;
    const unsigned char* _bytes = NO_BYTES;
    int _count = 0;
};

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
        bool good = len > 0 && i + len <= n;
        for (size_t k = 1; good && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (good && len > 1)
            good = cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (good) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    // Should the bus library's rules ever be stricter than ours, plain
    // ASCII is always accepted.
    if (!dbus_validate_utf8(out.c_str(), nullptr)) {
        out = in;
        for (char& ch : out)
            if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    }
    return out;
}

// Text pointers of a list for an "as" argument. Strings that are not valid
// UTF-8 (names read from a drive) would make libdbus end the process, so
// those are sent repaired.
class StringArray {
public:
    StringArray(const std::list<std::string>& list, char const* member) {
        _ptrs.reserve(list.size());
        size_t repaired = 0;
        for (const std::string& s : list)
            if (!dbus_validate_utf8(s.c_str(), nullptr)) ++repaired;
        _fixed.reserve(repaired);
        unsigned index = 0;
        for (const std::string& s : list) {
            if (dbus_validate_utf8(s.c_str(), nullptr)) {
                _ptrs.push_back(s.c_str());
            } else {
                _fixed.push_back(toValidUtf8(s));
                TraceBuffer::trace(CHAN, TRACE_WARNING,
                                   "%s: string %u of %u is not valid UTF-8, sent as \"%s\"",
                                   member, index, static_cast<unsigned>(list.size()),
                                   _fixed.back().c_str());
                _ptrs.push_back(_fixed.back().c_str());
            }
            ++index;
        }
    }
    const char*** ptrs() {
        _data = _ptrs.empty() ? nullptr : _ptrs.data();
        return &_data;
    }
    int count() const { return static_cast<int>(_ptrs.size()); }

private:
    std::vector<const char*> _ptrs;
    std::vector<std::string> _fixed;  // reserved up front: never moves
    const char** _data = nullptr;
};

}  // namespace

std::string toValidUtf8ForBus(const std::string& text) {
    return dbus_validate_utf8(text.c_str(), nullptr) ? text : toValidUtf8(text);
}

void genericSend(DBusConnection* conn, char const* path, char const* iface, char const* member) {
    sendSignal(conn, path, iface, member, DBUS_TYPE_INVALID);
}

void genericStatusSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code) {
    dbus_uint32_t r = reqID, c = code;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_INVALID);
}

void genericProcessStatusPercentSend(DBusConnection* conn, char const* path, char const* iface,
                                     char const* member, unsigned reqID, unsigned code,
                                     unsigned processCode, double fraction) {
    dbus_uint32_t r = reqID, c = code, p = processCode;
    double f = fraction;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_UINT32, &p, DBUS_TYPE_DOUBLE, &f, DBUS_TYPE_INVALID);
}

void genericBlobSend(DBusConnection* conn, char const* path, char const* iface,
                     char const* member, unsigned reqID, unsigned code, unsigned char* bytes,
                     unsigned count) {
    dbus_uint32_t r = reqID, c = code;
    const unsigned char* b = bytes ? bytes : NO_BYTES;
    int n = bytes ? static_cast<int>(count) : 0;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &b, n, DBUS_TYPE_INVALID);
}

void genericStringListSend(DBusConnection* conn, char const* path, char const* iface,
                           char const* member, unsigned reqID, unsigned code,
                           std::list<std::string>& list) {
    dbus_uint32_t r = reqID, c = code;
    StringArray names(list, member);
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, names.ptrs(), names.count(), DBUS_TYPE_INVALID);
}

void genericStringList_1UINTSend(DBusConnection* conn, char const* path, char const* iface,
                                 char const* member, unsigned reqID, unsigned code,
                                 unsigned value, std::list<std::string>& list) {
    dbus_uint32_t r = reqID, c = code, v = value;
    StringArray names(list, member);
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_UINT32, &v, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, names.ptrs(),
               names.count(), DBUS_TYPE_INVALID);
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code,
                       Marshal::ISerializable* obj) {
    ObjectPayload payload(obj, code, member);
    dbus_uint32_t r = reqID, c = code;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, payload.bytes(), payload.count(),
               DBUS_TYPE_INVALID);
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code,
                       Marshal::ISerializable const* obj) {
    genericObjectSend(conn, path, iface, member, reqID, code,
                      const_cast<Marshal::ISerializable*>(obj));
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code, unsigned value,
                       Marshal::ISerializable* obj) {
    ObjectPayload payload(obj, code, member);
    dbus_uint32_t r = reqID, c = code, v = value;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_UINT32, &v, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, payload.bytes(),
               payload.count(), DBUS_TYPE_INVALID);
}

void genericObjectSend(DBusConnection* conn, char const* path, char const* iface,
                       char const* member, unsigned reqID, unsigned code, unsigned value,
                       Marshal::ISerializable const* obj) {
    genericObjectSend(conn, path, iface, member, reqID, code, value,
                      const_cast<Marshal::ISerializable*>(obj));
}

void genericAddObjectSend(DBusConnection* conn, char const* path, char const* iface,
                          char const* member, unsigned reqID, unsigned code, int value,
                          Marshal::ISerializable* obj) {
    ObjectPayload payload(obj, code, member);
    dbus_uint32_t r = reqID, c = code;
    dbus_int32_t v = value;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_INT32, &v, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, payload.bytes(),
               payload.count(), DBUS_TYPE_INVALID);
}

void genericAddObjectSend(DBusConnection* conn, char const* path, char const* iface,
                          char const* member, unsigned reqID, unsigned code, int value,
                          Marshal::ISerializable const* obj) {
    genericAddObjectSend(conn, path, iface, member, reqID, code, value,
                         const_cast<Marshal::ISerializable*>(obj));
}

void genericAddOjectDetailedStatusSend(DBusConnection* conn, char const* path, char const* iface,
                                       char const* member, unsigned reqID, unsigned code,
                                       unsigned value, int value2, Marshal::ISerializable* obj) {
    ObjectPayload payload(obj, code, member);
    dbus_uint32_t r = reqID, c = code, v = value;
    dbus_int32_t v2 = value2;
    sendSignal(conn, path, iface, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
               DBUS_TYPE_UINT32, &v, DBUS_TYPE_INT32, &v2, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE,
               payload.bytes(), payload.count(), DBUS_TYPE_INVALID);
}

void genericAddOjectDetailedStatusSend(DBusConnection* conn, char const* path, char const* iface,
                                       char const* member, unsigned reqID, unsigned code,
                                       unsigned value, int value2,
                                       Marshal::ISerializable const* obj) {
    genericAddOjectDetailedStatusSend(conn, path, iface, member, reqID, code, value, value2,
                                      const_cast<Marshal::ISerializable*>(obj));
}

void eventSend(DBusConnection* conn, char const* path, unsigned code) {
    dbus_uint32_t c = code, one = 1;
    const char* empty = "";
    sendSignal(conn, path, WARN_IFACE, WARN_MEMBER, DBUS_TYPE_UINT32, &c, DBUS_TYPE_STRING,
               &empty, DBUS_TYPE_UINT32, &one, DBUS_TYPE_INVALID);
}

}  // namespace PSS
