#pragma once
// The command manager: ready and running queues, the event heap, the worker,
// event and signal-pipe threads, the hold, abort and shutdown.
#include <pthread.h>

#include <atomic>
#include <boost/scoped_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "Cmd.h"
#include "CmdQueue.h"

namespace PSS {

class CmdMgr {
public:
    static const char* className;

    static CmdMgr& instance();

    // Start-up, on the daemon's thread.
    static int initPipe();
    static void registerSignalHandlers();
    void initialize();

    // Request handlers, on the bus thread.
    void holdOffRunningCmd();
    void releaseHold();
    bool addCmd(boost::shared_ptr<Cmd> cmd);
    // With holdAnswer, the hold goes up as the event is queued (the bus
    // thread lets it go once the request is answered).
    bool addEvent(BossEvent& event, bool holdAnswer = false);
    // The bus connection's socket: the worker and the event thread wake as
    // a request comes in, beside the bus thread, and look for their work a
    // short while (LOOK_US) before they sleep again, instead of each being
    // woken after the thread before it; after their work they look for the
    // next for IDLE_LOOK_US (a client's next request, sent as its answer
    // came in), so that it finds them awake. Only with LOOK_MIN_CPUS or more:
    // with fewer, the two looking threads take the CPUs that the bus thread,
    // the bus daemon and the clients need, and the acceptance reply comes
    // later (twice as late at p99 on four CPUs while another client
    // stores). Before the threads start.
    void watchArrivals(int busFd);
    // The bus thread sees a request to read: a thread whose wake by the
    // socket came too late (the kernel finds the socket read and puts it
    // back to sleep) gets a wake of its own, to look as above.
    static void arrivalSeen();
    // Returns once the event thread has started serving: only from then on
    // does a full event heap wait for the room it makes, so no request is
    // read before (a burst read at once would be refused past the heap's
    // size).
    static void waitUntilEventsServed();
    // The bus thread has handled a request (whatever it makes is queued).
    void requestHandled();

    // Thread functions; the argument is ignored, the result is null.
    static void* getWork(void*);
    static void* handleEvents(void*);
    static void* sigEventHandlerThread(void*);
    static void* addShutDownEventAsync(void*);

    static constexpr unsigned MAX_EVENTS = 10;
    // Abort answers go to the front of the ready queue past its limit, so
    // that every accepted abort is answered; behind a long command they
    // wait. Past this many (waiting events and answers), aborts are refused.
    static constexpr unsigned MAX_WAITING_ABORTS = 1000;

    std::vector<BossEvent> _events;
    CmdQueue _ready;
    CmdQueue _running;

    static boost::scoped_ptr<CmdMgr> _instance;
    static pthread_once_t create_once;
    static pthread_mutex_t _readyMutex;
    static pthread_mutex_t _runningMutex;
    static pthread_cond_t _runningCV;
    static pthread_mutex_t _eventMutex;
    static pthread_mutex_t _startCmdMutex;
    static pthread_cond_t _startCmdCV;
    static bool _wait;  // guarded by _startCmdMutex
    // Broadcast when a full event heap gets room again.
    static pthread_cond_t _eventRoomCV;

    static std::atomic<bool> _refuseNewRequests;
    static std::atomic<bool> _shutDown;
    static std::atomic<bool> _storeStatistics;
    static std::atomic<bool> _autoFlush;
    static std::atomic<int> _maxTraceBufferCmds;
    // The signal pipe: read end, write end; -1 while not open. Atomic because
    // the signal handler takes the write end out before it closes it.
    static std::atomic<int> pipefd[2];

    // While the event thread serves, a full heap makes addEvent wait (up to
    // EVENT_ROOM_GUARD_MS) for the room it is about to make.
    static constexpr unsigned EVENT_ROOM_GUARD_MS = 2000;
    // The master's usage changes are written once the worker has been idle
    // this long, or after a command once the oldest has waited this long.
    static constexpr unsigned USAGE_QUIET_MS = 100;
    static constexpr unsigned USAGE_MAX_AGE_MS = 1000;
    // After a write of them that failed, the next is tried this much later.
    static constexpr unsigned USAGE_RETRY_MS = 1000;
    static constexpr unsigned LOOK_US = 200;
    static constexpr unsigned IDLE_LOOK_US = 600;
    static constexpr int LOOK_MIN_CPUS = 8;

private:
    CmdMgr();
    static void init();
    void handleAbort(BossEvent* pEvent);
    void handleShutdown(BossEvent* pEvent);
    bool queueAbortAnswer(unsigned targetReqID, unsigned reqID);
    void answerPendingAborts();
    static void sig_usr(int sig);
    static bool holdRaised();
    bool waitForEventRoom();

    // The worker's wake-up for a command queued under the hold, given when
    // the hold goes: the worker could not start it before.
    static std::atomic<bool> _wakeOnRelease;
    static bool _eventsServed;   // guarded by _eventMutex
    static bool _eventsStarted;  // likewise; never false again once true

    // What a thread woken by an arrival looks at without the mutexes:
    // counts of what was put in the ready queue and the event heap, of the
    // requests handled, and the hold.
    // Each on a cache line of its own: a looking thread reads it over and
    // over while other threads write next to it.
    alignas(64) static std::atomic<unsigned> _readyAdded;
    alignas(64) static std::atomic<unsigned> _eventsAdded;
    alignas(64) static std::atomic<unsigned> _handled;
    alignas(64) static std::atomic<bool> _holdUp;
};

}  // namespace PSS
