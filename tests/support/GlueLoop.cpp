/*
 * Joins the glue on the calling thread, runs its main loop on a second one and reports the loop's
 * return through a promise, which lets join wait with a time limit that std::thread::join does not
 * have.
 */
#include "GlueLoop.h"

#include <stdexcept>

namespace TestSupport {

GlueLoop::GlueLoop(const std::string& name, const std::string& path, DBusGlueHandler handler,
                   DBusGlueHandler second, void* data, const std::string& address) {
    dbusUseAddress(address.empty() ? sharedBus().address().c_str() : address.c_str());
    _conn = dbusInit(name.c_str(), path.c_str(), handler, second, data, true);
    if (!_conn) throw std::runtime_error("dbusInit gave no connection for " + name);
    _doneFuture = _done.get_future();
}

void GlueLoop::start() {
    _thread = std::thread([this] {
        dbusMainLoop(_conn);
        _ended = true;
        _done.set_value();
    });
    _id = _thread.get_id();
}

bool GlueLoop::join(Millis guard) {
    if (!_thread.joinable()) return _ended;
    // A timeout leaves the thread joinable, so join may be called again and the destructor can
    // still end the loop.
    if (_doneFuture.wait_for(guard) != std::future_status::ready) return false;
    _thread.join();
    return true;
}

GlueLoop::~GlueLoop() {
    if (_thread.joinable()) {
        if (!_ended) dbusExitMainLoop();
        _thread.join();
    }
    if (_conn) {
        dbus_connection_close(_conn);
        dbus_connection_unref(_conn);
    }
}

}  // namespace TestSupport
