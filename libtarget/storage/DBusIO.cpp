/*
 * Puts the storage service on D-Bus and runs its message loop. getOnTheBus makes the connection
 * with the first manager's path and handler, adds the remaining managers and hooks up CmdMgr to
 * learn of arriving messages; watchTheBus then loops on that connection until getOffTheBus ends
 * it. The connection is a static that stays null until getOnTheBus has set it, so that call has to
 * come first.
 */
#include "DBusIO.h"

#include "CmdMgr.h"
#include "ManagerDecl.h"
#include "dbus/DBusGlue.h"
#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 9;
}

const char* DBusIO::className = "DBusIO";
const char* const DBusIO::BUS_NAME = "com.quorvalis.tarsel.storagemanager";

boost::scoped_ptr<DBusIO> DBusIO::_instance;
pthread_once_t DBusIO::_create_once = PTHREAD_ONCE_INIT;
DBusConnection* DBusIO::_conn = nullptr;

DBusIO::DBusIO() = default;

void DBusIO::init() { _instance.reset(new DBusIO); }

// pthread_once holds back callers that arrive together until init has finished, so each gets a
// complete object.
DBusIO& DBusIO::instance() {
    pthread_once(&_create_once, init);
    return *_instance;
}

void* DBusIO::getOnTheBus(void*) {
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "");
    const std::vector<const ManagerDecl*>& managers = allManagers();
    // The first manager comes with the name; the others follow.
    _conn = dbusInit(BUS_NAME, managers.front()->path, managers.front()->handler, nullptr, nullptr,
                     true);
    TARSEL_ASSERT(_conn);
    for (size_t i = 1; i < managers.size(); ++i) {
        int ret = dbusRegisterObjectHandler(_conn, managers[i]->path, managers[i]->handler);
        TARSEL_ASSERT(ret);
        PSS_TRACE(CHAN, TRACE_DETAIL, className, "Registered %s", managers[i]->path);
    }
    // Without a descriptor no watch is set, but the readable hook is installed either way.
    int fd = -1;
    if (dbus_connection_get_unix_fd(_conn, &fd)) CmdMgr::instance().watchArrivals(fd);
    dbusOnReadable(&CmdMgr::arrivalSeen);
    return nullptr;
}

void* DBusIO::watchTheBus(void*) {
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "");
    dbusMainLoop(_conn);
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "bus loop ended");
    return nullptr;
}

void DBusIO::getOffTheBus() {
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "");
    dbusExitMainLoop();
}

DBusConnection* DBusIO::getConnection() { return _conn; }

}  // namespace PSS
