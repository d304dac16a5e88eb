#pragma once
// A bare libdbus peer that answers one call as the service answers a
// listing: acceptance u 0, then a response signal (u reqID, u 0, ay bytes)
// with the bytes its work marshals, from a thread and a connection of its
// own. The floor of the listing benchmarks.
#include <dbus/dbus.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "marshal/Marshal.h"

namespace BenchLister {

class Lister {
public:
    using Work = std::function<void(Marshal::ByteStreamBuilder&)>;

    // Owns name on the bus and answers calls on path; the signal goes out
    // on iface as response.
    Lister(const std::string& address, const char* name, const char* path, const char* iface,
           const char* response, Work work)
        : _path(path), _iface(iface), _response(response), _work(std::move(work)) {
        DBusError err;
        dbus_error_init(&err);
        _conn = dbus_connection_open_private(address.c_str(), &err);
        if (!_conn || !dbus_bus_register(_conn, &err) ||
            dbus_bus_request_name(_conn, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            throw std::runtime_error("floor: cannot join the bus");
        DBusObjectPathVTable vt;
        std::memset(&vt, 0, sizeof vt);
        vt.message_function = handle;
        dbus_connection_register_object_path(_conn, path, &vt, this);
        _thread = std::thread([this] {
            while (!_stop && dbus_connection_read_write_dispatch(_conn, 50)) {
            }
        });
    }
    ~Lister() {
        _stop = true;
        _thread.join();
        dbus_connection_close(_conn);
        dbus_connection_unref(_conn);
    }
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;

private:
    static DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void* self) {
        const Lister& me = *static_cast<Lister*>(self);
        dbus_uint32_t reqID = 0, code = 0;
        DBusMessageIter it;
        if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
            code = 1;
        else
            dbus_message_iter_get_basic(&it, &reqID);
        DBusMessage* r = dbus_message_new_method_return(m);
        dbus_message_append_args(r, DBUS_TYPE_UINT32, &code, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, nullptr);
        dbus_message_unref(r);
        if (code != 0) return DBUS_HANDLER_RESULT_HANDLED;
        Marshal::ByteStreamBuilder b;
        me._work(b);
        DBusMessage* s = dbus_message_new_signal(me._path, me._iface, me._response);
        const unsigned char* data = b.buffer();
        int size = int(b.size());
        dbus_message_append_args(s, DBUS_TYPE_UINT32, &reqID, DBUS_TYPE_UINT32, &code,
                                 DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &data, size, DBUS_TYPE_INVALID);
        dbus_connection_send(c, s, nullptr);
        dbus_message_unref(s);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    const char* _path;
    const char* _iface;
    const char* _response;
    Work _work;
    DBusConnection* _conn = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

}  // namespace BenchLister
