#include "dbus/DBusGlue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "trace/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NEED_MEMORY_RETRY_MS = 100;

std::mutex g_busMutex;  // guards the bus choice
DBusBusType g_busType = DBUS_BUS_SYSTEM;
std::string g_busAddress;

// The loop's wake-up: written by libdbus callbacks (any thread) and by
// dbusExitMainLoop, read by the loop.
int wakeFd() {
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

std::atomic<bool> g_exitRequested{false};
std::atomic<void (*)()> g_onReadable{nullptr};

// Set on the thread that runs the loop. The loop looks again at everything
// (dispatch status, watches, timeouts, the exit flag) before it polls, so a
// callback on its own thread needs no wake-up: that write would only make
// the next poll return at once and cost a read to drain it.
thread_local bool t_onLoopThread = false;

void wake() {
    if (t_onLoopThread) return;
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(wakeFd(), &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void drainWake() {
    uint64_t v;
    while (::read(wakeFd(), &v, sizeof v) > 0) {
    }
}

struct TimeoutEntry {
    DBusTimeout* timeout;
    Clock::time_point deadline;
};

// What libdbus wants watched on one connection. Callbacks arrive on any
// thread with the connection's lock held, so the loop never calls into
// libdbus while holding `mutex`.
struct ConnState {
    std::mutex mutex;
    std::vector<DBusWatch*> watches;
    std::vector<TimeoutEntry> timeouts;

    bool hasWatch(DBusWatch* w) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(watches.begin(), watches.end(), w) != watches.end();
    }
};

dbus_int32_t g_stateSlot = -1;

void freeState(void* p) { delete static_cast<ConnState*>(p); }

ConnState* stateOf(DBusConnection* conn) {
    return static_cast<ConnState*>(dbus_connection_get_data(conn, g_stateSlot));
}

dbus_bool_t addWatch(DBusWatch* w, void* data) {
    auto* st = static_cast<ConnState*>(data);
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        st->watches.push_back(w);
    }
    wake();
    return TRUE;
}

void removeWatch(DBusWatch* w, void* data) {
    auto* st = static_cast<ConnState*>(data);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->watches.erase(std::remove(st->watches.begin(), st->watches.end(), w), st->watches.end());
}

// The loop builds its poll set afresh each turn, so a toggle matters only
// when it comes from another thread while the loop sleeps (wake() is a no-op
// on the loop's own thread). A write watch is enabled by another thread
// when its send could not write everything, or when it wrote while the loop
// thread's own reply waited for the socket: the loop must then poll for
// writing, or those bytes wait for the next message to come in.
void toggleWatch(DBusWatch* w, void*) {
    if (dbus_watch_get_enabled(w)) wake();
}

Clock::time_point deadlineOf(DBusTimeout* t) {
    return Clock::now() + std::chrono::milliseconds(dbus_timeout_get_interval(t));
}

dbus_bool_t addTimeout(DBusTimeout* t, void* data) {
    auto* st = static_cast<ConnState*>(data);
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        st->timeouts.push_back({t, deadlineOf(t)});
    }
    wake();
    return TRUE;
}

void removeTimeout(DBusTimeout* t, void* data) {
    auto* st = static_cast<ConnState*>(data);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->timeouts.erase(std::remove_if(st->timeouts.begin(), st->timeouts.end(),
                                      [t](const TimeoutEntry& e) { return e.timeout == t; }),
                       st->timeouts.end());
}

void toggleTimeout(DBusTimeout* t, void* data) {
    auto* st = static_cast<ConnState*>(data);
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        for (TimeoutEntry& e : st->timeouts)
            if (e.timeout == t) e.deadline = deadlineOf(t);
    }
    wake();
}

void wakeupMain(void*) { wake(); }

void dispatchStatusChanged(DBusConnection*, DBusDispatchStatus status, void*) {
    if (status == DBUS_DISPATCH_DATA_REMAINS) wake();
}

DBusConnection* connect(DBusError* err) {
    DBusBusType type;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(g_busMutex);
        type = g_busType;
        address = g_busAddress;
    }
    if (address.empty()) return dbus_bus_get_private(type, err);

    DBusConnection* conn = dbus_connection_open_private(address.c_str(), err);
    if (!conn) return nullptr;
    if (!dbus_bus_register(conn, err)) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        return nullptr;
    }
    return conn;
}

void logFailure(const char* what, const DBusError& err) {
    Tarsel::Logger::log(0, 0, "dbus: %s: %s (%s)", what, err.message ? err.message : "",
                        err.name ? err.name : "");
}

void giveUp(DBusConnection* conn) {
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
}

short pollEvents(unsigned flags) {
    short ev = 0;
    if (flags & DBUS_WATCH_READABLE) ev |= POLLIN;
    if (flags & DBUS_WATCH_WRITABLE) ev |= POLLOUT;
    return ev;
}

unsigned watchFlags(short revents) {
    unsigned f = 0;
    if (revents & POLLIN) f |= DBUS_WATCH_READABLE;
    if (revents & POLLOUT) f |= DBUS_WATCH_WRITABLE;
    if (revents & (POLLERR | POLLNVAL)) f |= DBUS_WATCH_ERROR;
    if (revents & POLLHUP) f |= DBUS_WATCH_HANGUP;
    return f;
}

}  // namespace

void dbusUseBus(DBusBusType type) {
    std::lock_guard<std::mutex> lock(g_busMutex);
    g_busType = type;
    g_busAddress.clear();
}

void dbusUseAddress(const char* address) {
    std::lock_guard<std::mutex> lock(g_busMutex);
    g_busAddress = address ? address : "";
}

bool dbusChooseBus(const char* which) {
    if (!which || !*which) return false;
    if (std::strcmp(which, "system") == 0)
        dbusUseBus(DBUS_BUS_SYSTEM);
    else if (std::strcmp(which, "session") == 0)
        dbusUseBus(DBUS_BUS_SESSION);
    else
        dbusUseAddress(which);
    return true;
}

DBusConnection* dbusInit(const char* busName, const char* defaultPath,
                         DBusGlueHandler defaultHandler, DBusGlueHandler secondHandler,
                         void* userData, bool exclusive) {
    // The connection is used by the loop thread and by senders on others.
    if (!dbus_threads_init_default()) return nullptr;
    if (!busName || !defaultPath || !defaultHandler || wakeFd() < 0) return nullptr;
    if (!dbus_connection_allocate_data_slot(&g_stateSlot)) return nullptr;

    DBusError err;
    dbus_error_init(&err);
    DBusConnection* conn = connect(&err);
    if (!conn) {
        logFailure("cannot connect to the bus", err);
        dbus_error_free(&err);
        return nullptr;
    }
    // A lost bus ends the loop, not the process.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);

    // Handlers first, so that nothing addressed to the name goes unrouted.
    if (!dbusRegisterObjectHandler(conn, defaultPath, defaultHandler)) {
        Tarsel::Logger::log(0, 0, "dbus: cannot register %s", defaultPath);
        giveUp(conn);
        return nullptr;
    }
    if (secondHandler) {
        DBusObjectPathVTable vt;
        std::memset(&vt, 0, sizeof vt);
        vt.message_function = secondHandler;
        if (!dbus_connection_register_fallback(conn, "/", &vt, userData)) {
            giveUp(conn);
            return nullptr;
        }
    }

    auto* st = new ConnState;
    if (!dbus_connection_set_data(conn, g_stateSlot, st, freeState)) {
        delete st;
        giveUp(conn);
        return nullptr;
    }
    if (!dbus_connection_set_watch_functions(conn, addWatch, removeWatch, toggleWatch, st,
                                             nullptr) ||
        !dbus_connection_set_timeout_functions(conn, addTimeout, removeTimeout, toggleTimeout,
                                               st, nullptr)) {
        giveUp(conn);
        return nullptr;
    }
    dbus_connection_set_wakeup_main_function(conn, wakeupMain, nullptr, nullptr);
    dbus_connection_set_dispatch_status_function(conn, dispatchStatusChanged, nullptr, nullptr);

    unsigned flags = exclusive ? DBUS_NAME_FLAG_DO_NOT_QUEUE : 0;
    int rc = dbus_bus_request_name(conn, busName, flags, &err);
    bool owned = rc == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ||
                 rc == DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER ||
                 (!exclusive && rc == DBUS_REQUEST_NAME_REPLY_IN_QUEUE);
    if (!owned) {
        if (dbus_error_is_set(&err))
            logFailure(busName, err);
        else
            Tarsel::Logger::log(0, 0, "dbus: the name %s is not ours (reply %d)", busName, rc);
        dbus_error_free(&err);
        giveUp(conn);
        return nullptr;
    }
    return conn;
}

int dbusRegisterObjectHandler(DBusConnection* conn, const char* path, DBusGlueHandler handler) {
    if (!conn || !path || !handler) return 0;
    DBusObjectPathVTable vt;
    std::memset(&vt, 0, sizeof vt);
    vt.message_function = handler;
    DBusError err;
    dbus_error_init(&err);
    dbus_bool_t ok = dbus_connection_try_register_object_path(conn, path, &vt, nullptr, &err);
    if (!ok) {
        logFailure(path, err);
        dbus_error_free(&err);
    }
    return ok ? 1 : 0;
}

void dbusOnReadable(void (*hook)()) { g_onReadable = hook; }

void dbusExitMainLoop() {
    g_exitRequested = true;
    wake();
}

void dbusMainLoop(DBusConnection* conn) {
    ConnState* st = conn ? stateOf(conn) : nullptr;
    if (!st) return;

    struct Ready {
        DBusWatch* watch;
        unsigned flags;
    };
    std::vector<pollfd> fds;
    std::vector<DBusWatch*> polled;
    std::vector<Ready> ready;
    std::vector<DBusTimeout*> due;

    t_onLoopThread = true;
    for (;;) {
        // What was read is dispatched before the loop ends: its callers get
        // their answer (a refusal, once the service stops) instead of none.
        DBusDispatchStatus dispatched;
        do {
            dispatched = dbus_connection_dispatch(conn);
        } while (dispatched == DBUS_DISPATCH_DATA_REMAINS);
        if (!dbus_connection_get_is_connected(conn)) break;
        if (g_exitRequested.exchange(false)) break;

        fds.clear();
        polled.clear();
        fds.push_back({wakeFd(), POLLIN, 0});
        // Short of memory, what was read waits in libdbus with nothing on
        // the socket to wake the loop: look again soon.
        int timeoutMs = dispatched == DBUS_DISPATCH_NEED_MEMORY ? NEED_MEMORY_RETRY_MS : -1;
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            for (DBusWatch* w : st->watches) {
                if (!dbus_watch_get_enabled(w)) continue;
                fds.push_back({dbus_watch_get_unix_fd(w), pollEvents(dbus_watch_get_flags(w)), 0});
                polled.push_back(w);
            }
            const Clock::time_point now = Clock::now();
            for (const TimeoutEntry& e : st->timeouts) {
                if (!dbus_timeout_get_enabled(e.timeout)) continue;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(e.deadline - now);
                int ms = static_cast<int>(std::max<long long>(0, left.count()));
                if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
            }
        }

        int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents) drainWake();

        ready.clear();
        bool readable = false;
        for (size_t i = 1; n > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            ready.push_back({polled[i - 1], watchFlags(fds[i].revents)});
            readable = readable || (fds[i].revents & POLLIN);
        }
        if (readable) {
            if (void (*hook)() = g_onReadable.load(std::memory_order_relaxed)) hook();
        }
        for (const Ready& r : ready)
            if (st->hasWatch(r.watch)) dbus_watch_handle(r.watch, r.flags);

        due.clear();
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            const Clock::time_point now = Clock::now();
            for (TimeoutEntry& e : st->timeouts) {
                if (dbus_timeout_get_enabled(e.timeout) && e.deadline <= now) {
                    due.push_back(e.timeout);
                    e.deadline = deadlineOf(e.timeout);
                }
            }
        }
        for (DBusTimeout* t : due) {
            bool live;
            {
                std::lock_guard<std::mutex> lock(st->mutex);
                live = std::any_of(st->timeouts.begin(), st->timeouts.end(),
                                   [t](const TimeoutEntry& e) { return e.timeout == t; });
            }
            if (live) dbus_timeout_handle(t);
        }
    }
    t_onLoopThread = false;
    if (dbus_connection_get_is_connected(conn)) dbus_connection_flush(conn);
}
