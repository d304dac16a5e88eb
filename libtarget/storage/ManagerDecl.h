#pragma once
// Each manager is declared once, as data: its path, interface, class name
// and trace channel, and per method its member, its make function and its
// response member. The D-Bus signature of a method comes from the argument
// types of its make function, so it is written once. Registration on the
// bus, dispatch, the strict signature check and the senders' path,
// interface and response member all come from here.
#include <dbus/dbus.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "RequestHandler.h"

namespace PSS {

namespace Arg {
template <class A>
struct Sig;
// text: the argument's part of the signature; trace: its part of the
// trace line of a call's arguments ("u=3 s=\"name\" ay[12] "), whose values
// traced() gives: the line is formatted when it is read, not on the bus
// thread. Long strings are cut there: a line is not a copy of the request.
template <> struct Sig<U32> { static constexpr const char* text = "u", *trace = "u=%u "; };
template <> struct Sig<I32> { static constexpr const char* text = "i", *trace = "i=%d "; };
template <> struct Sig<Bool> { static constexpr const char* text = "b", *trace = "b=%s "; };
template <> struct Sig<I64> { static constexpr const char* text = "x", *trace = "x=%lld "; };
template <> struct Sig<Double> { static constexpr const char* text = "d", *trace = "d=%g "; };
template <> struct Sig<Str> { static constexpr const char* text = "s", *trace = "s=%s%.*s%s "; };
template <> struct Sig<Bytes> { static constexpr const char* text = "ay", *trace = "ay[%d] "; };
template <> struct Sig<StrArray> { static constexpr const char* text = "as", *trace = "as[%d] "; };

inline std::tuple<unsigned> traced(const U32& a) { return {unsigned(a.v)}; }
inline std::tuple<int> traced(const I32& a) { return {int(a.v)}; }
inline std::tuple<const char*> traced(const Bool& a) { return {a.v ? "true" : "false"}; }
inline std::tuple<long long> traced(const I64& a) { return {(long long)a.v}; }
inline std::tuple<double> traced(const Double& a) { return {a.v}; }
// Opening quote, the most of the text shown, the text, closing: "s=(null)"
// for none.
std::tuple<const char*, int, const char*, const char*> traced(const Str& a);
inline std::tuple<int> traced(const Bytes& a) { return {a.count}; }
inline std::tuple<int> traced(const StrArray& a) { return {a.count}; }
}  // namespace Arg

// The command T made of the arguments.
template <class T, class... P>
CmdPtr cmd(P&&... args) {
    return CmdPtr(new T(std::forward<P>(args)...));
}

class MethodDecl {
public:
    enum Flags : unsigned {
        // The shared rule (an empty byte array is a bad request) is left to
        // the make function.
        LENIENT = 1,
    };

    // make: CmdPtr(A&...) with A among the Arg types; it returns an empty
    // pointer for a bad request.
    template <class... A>
    MethodDecl(const char* member, CmdPtr (*make)(A&...), const char* response,
               unsigned flags = 0)
        : member(member),
          response(response),
          signature((std::string() + ... + Arg::Sig<A>::text)),
          flags(flags),
          _traceFormat((std::string("%s::%s() - Message Args: ") + ... + Arg::Sig<A>::trace)),
          _make(reinterpret_cast<void (*)()>(make)),
          _invoke(&invoke<A...>) {}

    // The command of a call whose signature was checked; empty for a bad
    // request (traced).
    CmdPtr create(const CallSite& site, DBusMessage* message) const {
        return _invoke(*this, site, message);
    }

    const char* member;
    const char* response;
    std::string signature;
    unsigned flags;

private:
    template <class... A>
    static CmdPtr invoke(const MethodDecl& self, const CallSite& site, DBusMessage* message) {
        std::tuple<A...> args;
        bool ok = std::apply([&](A&... a) { return unpackArgs(site, message, a...); }, args);
        if (!ok) return CmdPtr();
        if (!(self.flags & LENIENT)) {
            bool usable = std::apply([](A&... a) { return (Arg::usable(a) && ...); }, args);
            if (!usable) {
                TraceBuffer::trace(site.chan, TRACE_ERROR, "%s::%s() - Bad Args", site.className,
                                   site.func);
                return CmdPtr();
            }
        }
        std::apply([&](auto... v) { TraceBuffer::trace(site.chan, TRACE_DETAIL, v...); },
                   std::tuple_cat(std::make_tuple(self._traceFormat.c_str(), site.className,
                                                  site.func),
                                  std::apply([](A&... a) { return std::tuple_cat(Arg::traced(a)...); },
                                             args)));
        auto make = reinterpret_cast<CmdPtr (*)(A&...)>(self._make);
        return std::apply(make, args);
    }

    std::string _traceFormat;
    void (*_make)();
    CmdPtr (*_invoke)(const MethodDecl&, const CallSite&, DBusMessage*);
};

class ManagerDecl {
public:
    // A manager whose calls become events instead of queued commands hands
    // each command to submit, which answers the acceptance code.
    typedef unsigned (*Submit)(const CmdPtr& cmd);

    // The glue hands no data to a path's handler: each manager has a plain
    // function that forwards to handle().
    typedef DBusObjectPathMessageFunction Handler;

    ManagerDecl(const char* path, const char* iface, const char* className, unsigned chan,
                Handler handler, std::vector<MethodDecl> methods, Submit submit = nullptr)
        : path(path),
          iface(iface),
          className(className),
          chan(chan),
          handler(handler),
          methods(std::move(methods)),
          submit(submit) {}

    // The row of a member; null when there is none.
    const MethodDecl* find(const char* member) const;
    // The response member of a declared method (asserted).
    const char* responseOf(const char* method) const;

    // The object-path handler of this manager: method calls on the path's
    // interface (or none) are dispatched; anything else is refused.
    DBusHandlerResult handle(DBusConnection* connection, DBusMessage* message) const;
    // The command of a method call: the member's row, the exact signature,
    // the row's create function. Empty for a bad request.
    CmdPtr create(DBusMessage* message) const;

    const char* path;
    const char* iface;
    const char* className;
    unsigned chan;
    Handler handler;
    std::vector<MethodDecl> methods;
    Submit submit;
};

// The five managers, in the order they are registered.
const std::vector<const ManagerDecl*>& allManagers();

}  // namespace PSS
