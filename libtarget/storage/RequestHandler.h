#pragma once
// What every request factory shares: the acceptance reply, the argument
// holders and the unpacking of a call's arguments (the dispatch itself comes
// from each manager's declaration, ManagerDecl.h).
#include <dbus/dbus.h>

#include <boost/shared_ptr.hpp>
#include <list>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Cmd.h"
#include "project/Bounds.h"
#include "trace/Trace.h"

namespace PSS {

typedef boost::shared_ptr<Cmd> CmdPtr;
// The acceptance codes of a method return.
enum AcceptCode : unsigned { ACCEPT_QUEUED = 0, ACCEPT_BAD_REQUEST = 1, ACCEPT_REFUSED = 2 };

// Who traces: the class name, the function and the channel of a trace line.
struct CallSite {
    const char* className;
    const char* func;
    unsigned chan;
};

namespace RequestHandler {

// The method return holding one UINT32 code, sent without a flush.
void sendAcceptance(DBusConnection* connection, DBusMessage* message, unsigned code);

void traceUnknownMethod(const CallSite& site, DBusMessage* message);

}  // namespace RequestHandler

// Argument holders for unpackArgs, one per D-Bus type. Strings and byte
// arrays point into the message: copy them before the handler returns.
namespace Arg {
struct U32 {
    dbus_uint32_t v = 0;
};
struct I32 {
    dbus_int32_t v = 0;
};
struct Bool {
    dbus_bool_t v = 0;
    bool get() const { return v != 0; }
};
struct I64 {
    dbus_int64_t v = 0;
};
struct Double {
    double v = 0.0;
};
struct Str {
    const char* v = nullptr;
};
struct Bytes {
    const unsigned char* data = nullptr;
    int count = 0;
};
// No request names more than the unit can hold. A string array over these
// bounds is refused before any of it is copied: libdbus would copy it whole,
// and the command once more.
constexpr int MAX_STRINGS = int(Project::Bounds::MAX_UNIT_RESULTS);
constexpr size_t MAX_STRING_ARRAY_BYTES = size_t(8) << 20;  // the strings' bytes, NULs too
// Twice the largest object any request stores (a fiber or copper test): a
// queued command holds its copy until it runs, so the ready queue holds no
// more than 25 of these.
constexpr size_t MAX_BYTE_ARRAY_BYTES = size_t(8) << 20;

// Owns what libdbus allocated.
struct StrArray {
    char** v = nullptr;
    int count = 0;
    StrArray() = default;
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;
    ~StrArray() { dbus_free_string_array(v); }
    std::list<std::string> toList() const;
};

inline auto vaArgs(U32& a) { return std::make_tuple(int(DBUS_TYPE_UINT32), &a.v); }
inline auto vaArgs(I32& a) { return std::make_tuple(int(DBUS_TYPE_INT32), &a.v); }
inline auto vaArgs(Bool& a) { return std::make_tuple(int(DBUS_TYPE_BOOLEAN), &a.v); }
inline auto vaArgs(I64& a) { return std::make_tuple(int(DBUS_TYPE_INT64), &a.v); }
inline auto vaArgs(Double& a) { return std::make_tuple(int(DBUS_TYPE_DOUBLE), &a.v); }
inline auto vaArgs(Str& a) { return std::make_tuple(int(DBUS_TYPE_STRING), &a.v); }
inline auto vaArgs(Bytes& a) {
    return std::make_tuple(int(DBUS_TYPE_ARRAY), int(DBUS_TYPE_BYTE), &a.data, &a.count);
}
inline auto vaArgs(StrArray& a) {
    return std::make_tuple(int(DBUS_TYPE_ARRAY), int(DBUS_TYPE_STRING), &a.v, &a.count);
}

// What a request cannot do without: a string, a string array, a non-empty
// byte array within its bound.
inline bool usable(const U32&) { return true; }
inline bool usable(const I32&) { return true; }
inline bool usable(const Bool&) { return true; }
inline bool usable(const I64&) { return true; }
inline bool usable(const Double&) { return true; }
inline bool usable(const Str& a) { return a.v != nullptr; }
inline bool usable(const Bytes& a) {
    return a.data != nullptr && a.count > 0 && size_t(a.count) <= MAX_BYTE_ARRAY_BYTES;
}
inline bool usable(const StrArray& a) { return a.v != nullptr || a.count == 0; }
}  // namespace Arg

void traceGetArgsFailed(const CallSite& site, const DBusError& error);
// False (traced) when a string array among the call's arguments is over
// Arg::MAX_STRINGS or Arg::MAX_STRING_ARRAY_BYTES; looked at in the message,
// up to the first string over them.
bool stringArraysFit(const CallSite& site, DBusMessage* message);

// Unpacks every argument of a call in one dbus_message_get_args call, in
// the order given. False (traced) when an argument is missing or of
// another type.
template <class... A>
bool unpackArgs(const CallSite& site, DBusMessage* message, A&... args) {
    TARSEL_ASSERT_FLUSH(message);
    if constexpr ((std::is_same_v<A, Arg::StrArray> || ...)) {
        if (!stringArraysFit(site, message)) return false;
    }
    DBusError error;
    dbus_error_init(&error);
    auto va = std::tuple_cat(Arg::vaArgs(args)...);
    dbus_bool_t ok = std::apply(
        [&](auto... x) {
            return dbus_message_get_args(message, &error, x..., int(DBUS_TYPE_INVALID));
        },
        va);
    if (!ok) traceGetArgsFailed(site, error);
    dbus_error_free(&error);
    return ok;
}

// unpackArgs, then the rule every manager shares: a null string or array,
// or an empty or oversized byte array, makes no command ("Bad Args").
template <class... A>
bool unpackRequest(const CallSite& site, DBusMessage* message, A&... args) {
    if (!unpackArgs(site, message, args...)) return false;
    bool good = (Arg::usable(args) && ...);
    if (!good)
        TraceBuffer::trace(site.chan, TRACE_ERROR, "%s::%s() - Bad Args", site.className,
                           site.func);
    return good;
}

}  // namespace PSS
