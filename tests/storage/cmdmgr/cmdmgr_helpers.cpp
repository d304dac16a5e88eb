/*
 * Supplies what command manager tests are built from: scenarios that end the process with a
 * status, a record of command runs, a gate that holds a command in mid-run, a listener for abort
 * answers on a private bus, and looks into the manager's queues. TestCmd joins the first pieces:
 * its run() reports the start to the Recorder, waits at its Gate if it has one, and reports the
 * finish and whether an abort ended the wait. Recorder and Gate lock their own mutexes, so a test
 * can question them while a command runs on another thread. The queue functions take the manager's
 * mutexes instead.
 */
#include "cmdmgr_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CmdMgr.h"

namespace cmdtest {

// Ends with status 1 through _exit, so no exit handlers or static destructors run while other
// threads may still be working.
void failScenario(const char* file, int line, const char* what) {
    fprintf(stderr, "%s:%d: scenario check failed: %s\n", file, line, what);
    fflush(stderr);
    _exit(1);
}

void runScenario(const std::function<void()>& scenario) {
    scenario();
    // exit, not _exit: a sanitizer that found something turns the status
    // into a failure on the way out.
    exit(0);
}

// The condition is tested before the deadline, so it is tried at least once even with a zero
// timeout. It runs on the caller's thread with no lock held and must do its own locking.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---- Recorder

void Recorder::started(unsigned reqID, bool flag) {
    // A request ID that runs again gets a second entry. The last two fields, finished and aborted,
    // start out false.
    std::lock_guard<std::mutex> lock(_m);
    _runs.push_back({reqID, flag, false, false});
}

// Closes the oldest unfinished run of this ID, so with two runs the second finish marks the second
// entry. The finish order grows even if no start was recorded.
void Recorder::finished(unsigned reqID, bool aborted) {
    std::lock_guard<std::mutex> lock(_m);
    for (auto& r : _runs) {
        if (r.reqID == reqID && !r.finished) {
            r.finished = true;
            r.aborted = aborted;
            break;
        }
    }
    _finishOrder.push_back(reqID);
}

std::vector<unsigned> Recorder::startedIDs() const {
    std::lock_guard<std::mutex> lock(_m);
    std::vector<unsigned> out;
    for (const auto& r : _runs) out.push_back(r.reqID);
    return out;
}

std::vector<unsigned> Recorder::finishedIDs() const {
    std::lock_guard<std::mutex> lock(_m);
    return _finishOrder;
}

bool Recorder::hasStarted(unsigned reqID) const {
    std::lock_guard<std::mutex> lock(_m);
    for (const auto& r : _runs)
        if (r.reqID == reqID) return true;
    return false;
}

bool Recorder::hasFinished(unsigned reqID) const {
    std::lock_guard<std::mutex> lock(_m);
    return std::find(_finishOrder.begin(), _finishOrder.end(), reqID) != _finishOrder.end();
}

// Answers for the first run of the ID. False can also mean that it never started; hasStarted tells
// the two apart.
bool Recorder::abortFlagAtStart(unsigned reqID) const {
    std::lock_guard<std::mutex> lock(_m);
    for (const auto& r : _runs)
        if (r.reqID == reqID) return r.flagAtStart;
    return false;
}

// Also about the first run only, and false while that run is still going.
bool Recorder::endedByAbort(unsigned reqID) const {
    std::lock_guard<std::mutex> lock(_m);
    for (const auto& r : _runs)
        if (r.reqID == reqID) return r.aborted;
    return false;
}

// ---- Gate

void Gate::open() {
    // The gate never closes again: later waits return at once.
    std::lock_guard<std::mutex> lock(_m);
    _open = true;
    _cv.notify_all();
}

// True means an abort ended the wait, false that the gate was opened; if both hold, the open gate
// wins. Without pollAbort the flag is ignored and only open() ends the wait.
bool Gate::wait(bool pollAbort) {
    std::unique_lock<std::mutex> lock(_m);
    for (;;) {
        if (_open) return false;
        if (pollAbort && PSS::Cmd::_abortFlag) return true;
        // Setting the abort flag does not notify _cv, so the wait wakes every 5 ms to look at it.
        _cv.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// ---- TestCmd

TestCmd::TestCmd(Recorder& rec, unsigned reqID_, bool abortOK_, Gate* gate, bool pollAbort,
                 const char* name_, int status_)
    : PSS::Cmd(name_, TYPE, abortOK_, reqID_),
      _rec(rec),
      _gate(gate),
      _pollAbort(pollAbort),
      _status(status_) {}

void TestCmd::run() {
    _rec.started(reqID, PSS::Cmd::_abortFlag);
    bool aborted = _gate ? _gate->wait(_pollAbort) : false;
    // Set before the finish is recorded, so whoever sees the run finished finds its status in
    // place.
    status = _status;
    _rec.finished(reqID, aborted);
}

// ---- PrivateBus

DBusConnection* PrivateBus::connect() {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* conn = dbus_connection_open_private(address().c_str(), &err);
    // A connection opened by address is not yet known to the bus; registering it gives it the
    // unique name it needs there.
    if (!conn || !dbus_bus_register(conn, &err)) {
        fprintf(stderr, "bus connect: %s\n", err.message ? err.message : "?");
        failScenario(__FILE__, __LINE__, "connect to the private bus");
    }
    // Otherwise libdbus would end the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    return conn;
}

// ---- AbortResponseListener

AbortResponseListener::AbortResponseListener(PrivateBus& bus, DBusConnection* service)
    : _conn(bus.connect()), _service(service) {
    DBusError err;
    dbus_error_init(&err);
    // Given an error to fill, the call waits for the bus to answer, so the rule is in force when
    // the constructor returns and later signals are not missed.
    dbus_bus_add_match(_conn,
                       "type='signal',interface='com.quorvalis.tarsel.storage.eventhandler',"
                       "member='AbortRequestResponse',path='/EventManager'",
                       &err);
    if (dbus_error_is_set(&err)) failScenario(__FILE__, __LINE__, "add match");
    dbus_connection_flush(_conn);
}

AbortResponseListener::~AbortResponseListener() {
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(_conn);
    dbus_connection_unref(_conn);
}

// Flushes the service's connection first, as an answer may still sit in its outgoing queue. Then
// it waits for traffic and takes every message that has arrived, dropping those that are not the
// awaited signal.
void AbortResponseListener::pump(int timeoutMs) {
    if (_service) dbus_connection_flush(_service);
    dbus_connection_read_write(_conn, timeoutMs);
    while (DBusMessage* msg = dbus_connection_pop_message(_conn)) {
        if (dbus_message_is_signal(msg, "com.quorvalis.tarsel.storage.eventhandler",
                                   "AbortRequestResponse")) {
            dbus_uint32_t a = 0, b = 0;
            DBusError err;
            dbus_error_init(&err);
            if (dbus_message_get_args(msg, &err, DBUS_TYPE_UINT32, &a, DBUS_TYPE_UINT32, &b,
                                      DBUS_TYPE_INVALID))
                _got.emplace_back(a, b);
            dbus_error_free(&err);
        }
        // A popped message belongs to the caller, matching or not.
        dbus_message_unref(msg);
    }
}

// n counts all answers since the listener was made, not just new ones. After a timeout the result
// may hold fewer, so the caller checks its size.
std::vector<std::pair<unsigned, unsigned>> AbortResponseListener::waitFor(
    size_t n, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (_got.size() < n && std::chrono::steady_clock::now() < deadline) pump(20);
    return _got;
}

// ---- Threads

void Threads::start(bool withSignalReader) {
    pthread_t t;
    pthread_create(&t, nullptr, PSS::CmdMgr::getWork, nullptr);
    _threads.push_back(t);
    pthread_create(&t, nullptr, PSS::CmdMgr::handleEvents, nullptr);
    _threads.push_back(t);
    if (withSignalReader) {
        pthread_create(&t, nullptr, PSS::CmdMgr::sigEventHandlerThread, nullptr);
        _threads.push_back(t);
    }
}

// Each thread gets the full timeout, so three threads at 5 seconds may take 15. A thread that does
// not end in time is forgotten here but keeps running.
bool Threads::join(std::chrono::seconds timeout) {
    bool all = true;
    for (pthread_t t : _threads) {
        timespec deadline;
        // pthread_timedjoin_np takes an absolute time on the realtime clock, not a duration.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeout.count();
        if (pthread_timedjoin_np(t, nullptr, &deadline) != 0) all = false;
    }
    _threads.clear();
    return all;
}

// ---- queue state

std::vector<std::pair<std::string, unsigned>> readyQueue() {
    PSS::CmdMgr& mgr = PSS::CmdMgr::instance();
    std::vector<std::pair<std::string, unsigned>> out;
    // The queue is read by emptying it. Pushing each command to the front of the copy turns A, B,
    // C into C, B, A, and the second loop turns it back. The lock spans both loops, so no other
    // holder of it sees the queue half empty.
    pthread_mutex_lock(&PSS::CmdMgr::_readyMutex);
    PSS::CmdQueue copy;
    while (auto cmd = mgr._ready.getNext()) {
        out.emplace_back(cmd->name, cmd->reqID);
        copy.addToFront_NoCheck(cmd);
    }
    while (auto cmd = copy.getNext()) mgr._ready.addToFront_NoCheck(cmd);
    pthread_mutex_unlock(&PSS::CmdMgr::_readyMutex);
    return out;
}

bool runningIs(unsigned reqID) {
    PSS::CmdMgr& mgr = PSS::CmdMgr::instance();
    pthread_mutex_lock(&PSS::CmdMgr::_runningMutex);
    // Emptiness is tested first because peekNext's result is dereferenced; with nothing running
    // the answer is false.
    bool is = !mgr._running.empty() && mgr._running.peekNext()->reqID == reqID;
    pthread_mutex_unlock(&PSS::CmdMgr::_runningMutex);
    return is;
}

// Reading under _runningMutex keeps the answer from falling in the middle of a change made under
// that lock.
bool abortFlagUnderLock() {
    pthread_mutex_lock(&PSS::CmdMgr::_runningMutex);
    bool flag = PSS::Cmd::_abortFlag;
    pthread_mutex_unlock(&PSS::CmdMgr::_runningMutex);
    return flag;
}

}  // namespace cmdtest
