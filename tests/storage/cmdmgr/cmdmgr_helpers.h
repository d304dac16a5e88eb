#pragma once
// Test parts for the command manager: a command that blocks until released,
// a private bus with a listener for "AbortRequestResponse", and the scenario
// runner (each scenario in a process of its own, since the manager is a
// process-wide singleton whose shut-down flag stays set).
#include <dbus/dbus.h>
#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Cmd.h"
#include "TestSupport.h"

namespace cmdtest {

// Inside a scenario process: report and end with status 1.
#define SCENARIO_CHECK(...)                                                             \
    do {                                                                                \
        if (!(__VA_ARGS__)) ::cmdtest::failScenario(__FILE__, __LINE__, #__VA_ARGS__);  \
    } while (0)

[[noreturn]] void failScenario(const char* file, int line, const char* what);

// Runs the scenario and ends the process with status 0 when it returns
// (unless a sanitizer has a report).
[[noreturn]] void runScenario(const std::function<void()>& scenario);

// Polls pred until it holds; false after the timeout (a failure guard only).
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// What the test commands did, in order.
class Recorder {
public:
    void started(unsigned reqID, bool abortFlagAtStart);
    void finished(unsigned reqID, bool endedByAbort);
    std::vector<unsigned> startedIDs() const;
    std::vector<unsigned> finishedIDs() const;
    bool hasStarted(unsigned reqID) const;
    bool hasFinished(unsigned reqID) const;
    bool abortFlagAtStart(unsigned reqID) const;
    bool endedByAbort(unsigned reqID) const;

private:
    struct Run {
        unsigned reqID;
        bool flagAtStart;
        bool finished;
        bool aborted;
    };
    mutable std::mutex _m;
    std::vector<Run> _runs;
    std::vector<unsigned> _finishOrder;
};

// Holds a command's run until opened.
class Gate {
public:
    void open();
    // Returns true when it ended because the abort flag was raised (only
    // when pollAbort is set), false when opened.
    bool wait(bool pollAbort);

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _open = false;
};

class TestCmd : public PSS::Cmd {
public:
    static const unsigned TYPE = 4242;
    // gate null: the run ends at once. pollAbort: the run also ends when the
    // abort flag is raised, as the drive commands do.
    TestCmd(Recorder& rec, unsigned reqID, bool abortOK, Gate* gate = nullptr,
            bool pollAbort = false, const char* name = "TestCmd", int status = 0);
    void run() override;

private:
    Recorder& _rec;
    Gate* _gate;
    bool _pollAbort;
    int _status;
};

// A dbus-daemon of its own, stopped with the object.
class PrivateBus : public TestSupport::PrivateBus {
public:
    // A private connection registered on the bus; the caller owns it.
    DBusConnection* connect();
};

// Collects "AbortRequestResponse" signals (abort reqID, target reqID).
class AbortResponseListener {
public:
    // service: the connection the service sends on, flushed while waiting.
    AbortResponseListener(PrivateBus& bus, DBusConnection* service);
    ~AbortResponseListener();
    // Waits until n responses have come in (or the timeout); returns them all.
    std::vector<std::pair<unsigned, unsigned>> waitFor(
        size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void pump(int timeoutMs);
    DBusConnection* _conn;
    DBusConnection* _service;
    std::vector<std::pair<unsigned, unsigned>> _got;
};

// The worker and event threads of the manager.
class Threads {
public:
    void start(bool withSignalReader = false);
    // Joins each thread started; false when one did not end in time.
    bool join(std::chrono::seconds timeout = std::chrono::seconds(30));

private:
    std::vector<pthread_t> _threads;
};

// Ready-queue state, read under the manager's ready mutex.
std::vector<std::pair<std::string, unsigned>> readyQueue();  // (name, reqID), front first
bool runningIs(unsigned reqID);
bool abortFlagUnderLock();

}  // namespace cmdtest
