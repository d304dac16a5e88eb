/*
 * Joins a bus on a private connection, claims a name and serves one object path from a thread that
 * polls in 50 ms slices. A static handler, which needs no instance, takes two unsigned integers
 * from the message, returns a status code and, if they parsed, emits a signal carrying both back.
 * The path is registered before the thread starts; from then on that thread drives the connection
 * until the destructor stops and joins it. The stop flag and the thread id cross threads, so both
 * are atomic.
 */
#pragma once
// A bare libdbus echo of "AbortRequest": replies u 0, then sends the
// response, from its own thread. The floor of the road benchmarks.
#include <dbus/dbus.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace BenchEcho {

inline const char* const ECHO_NAME = "com.quorvalis.tarsel.echo";
// The same echo on the service's own bus glue: what the glue costs by itself.
inline const char* const GLUE_NAME = "com.quorvalis.tarsel.glueecho";
inline const char* const PATH = "/EventManager";
inline const char* const IFACE = "com.quorvalis.tarsel.storage.eventhandler";

class Echo {
public:
    static DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void*) {
        dbus_uint32_t reqID = 0, target = 0, code = 0;
        // Arguments that don't parse as two u values give code 1, and then no signal follows the
        // reply.
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &reqID, DBUS_TYPE_UINT32, &target,
                                   DBUS_TYPE_INVALID))
            code = 1;
        DBusMessage* r = dbus_message_new_method_return(m);
        dbus_message_append_args(r, DBUS_TYPE_UINT32, &code, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, nullptr);
        dbus_message_unref(r);
        if (code == 0) {
            DBusMessage* s = dbus_message_new_signal(PATH, IFACE, "AbortRequestResponse");
            dbus_message_append_args(s, DBUS_TYPE_UINT32, &reqID, DBUS_TYPE_UINT32, &target,
                                     DBUS_TYPE_INVALID);
            dbus_connection_send(c, s, nullptr);
            dbus_message_unref(s);
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    explicit Echo(const std::string& address) {
        DBusError err;
        dbus_error_init(&err);
        _conn = dbus_connection_open_private(address.c_str(), &err);
        if (!_conn || !dbus_bus_register(_conn, &err) ||
            dbus_bus_request_name(_conn, ECHO_NAME, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            throw std::runtime_error("echo: cannot join the bus");
        DBusObjectPathVTable vt;
        std::memset(&vt, 0, sizeof vt);
        vt.message_function = handle;
        dbus_connection_register_object_path(_conn, PATH, &vt, nullptr);
        _thread = std::thread([this] {
            _tid = static_cast<pid_t>(::syscall(SYS_gettid));
            while (!_stop && dbus_connection_read_write_dispatch(_conn, 50)) {
            }
        });
    }
    // Reads 0 until the new thread has stored its id.
    pid_t tid() const { return _tid; }
    ~Echo() {
        _stop = true;
        _thread.join();
        // A private connection must be closed before its last reference is dropped, and the join
        // comes first so that nothing is still dispatching on it.
        dbus_connection_close(_conn);
        dbus_connection_unref(_conn);
    }

private:
    DBusConnection* _conn = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<pid_t> _tid{0};
};

}  // namespace BenchEcho
