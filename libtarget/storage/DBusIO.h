#pragma once
// The service's one bus connection: joins the bus, registers the five
// object paths, runs the bus loop.
#include <dbus/dbus.h>
#include <pthread.h>

#include <boost/scoped_ptr.hpp>

namespace PSS {

class DBusIO {
public:
    static const char* className;
    static const char* const BUS_NAME;  // "com.quorvalis.tarsel.storagemanager"

    static DBusIO& instance();
    static void* getOnTheBus(void*);
    static void* watchTheBus(void*);
    static void getOffTheBus();
    static DBusConnection* getConnection();

    static boost::scoped_ptr<DBusIO> _instance;
    static pthread_once_t _create_once;
    static DBusConnection* _conn;

private:
    DBusIO();
    static void init();
};

}  // namespace PSS
