#pragma once
// The D-Bus glue joined in the test process, with its loop on a thread of
// its own: for tests that run parts of the service in-process.
#include <dbus/dbus.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "dbus/DBusGlue.h"

namespace TestSupport {

class GlueLoop {
public:
    // dbusInit(name, path, handler, second, data, true) on the bus at address
    // (the shared private bus by default). Throws when it gives no connection.
    GlueLoop(const std::string& name, const std::string& path, DBusGlueHandler handler,
             DBusGlueHandler second = nullptr, void* data = nullptr,
             const std::string& address = "");
    // Ends the loop if it still runs, then closes the connection.
    ~GlueLoop();
    GlueLoop(const GlueLoop&) = delete;
    GlueLoop& operator=(const GlueLoop&) = delete;

    DBusConnection* conn() const { return _conn; }
    void start();
    // True once the loop has returned (within guard); the thread is joined.
    bool join(Millis guard);
    std::thread::id threadId() const { return _id; }

private:
    DBusConnection* _conn = nullptr;
    std::thread _thread;
    std::thread::id _id;
    std::promise<void> _done;
    std::future<void> _doneFuture;
    std::atomic<bool> _ended{false};
};

}  // namespace TestSupport
