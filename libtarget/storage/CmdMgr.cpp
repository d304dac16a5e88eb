#include "CmdMgr.h"

#include <execinfo.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbortRequest.h"
#include "fileio/AtomicFile.h"
#include "project/MasterDB.h"
#include "sqlite/Sql.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "statistics.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

#define CMDMGR_TRACE(sev, ...) PSS_TRACE(0, (sev), CmdMgr::className, __VA_ARGS__)

namespace PSS {

const char* CmdMgr::className = "CmdMgr";

boost::scoped_ptr<CmdMgr> CmdMgr::_instance;
pthread_once_t CmdMgr::create_once = PTHREAD_ONCE_INIT;
pthread_mutex_t CmdMgr::_readyMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t CmdMgr::_runningMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
pthread_cond_t CmdMgr::_runningCV = PTHREAD_COND_INITIALIZER;
pthread_mutex_t CmdMgr::_eventMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t CmdMgr::_startCmdMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
pthread_cond_t CmdMgr::_startCmdCV = PTHREAD_COND_INITIALIZER;
bool CmdMgr::_wait = false;
pthread_cond_t CmdMgr::_eventRoomCV = PTHREAD_COND_INITIALIZER;
std::atomic<bool> CmdMgr::_wakeOnRelease{false};
bool CmdMgr::_eventsServed = false;
bool CmdMgr::_eventsStarted = false;
alignas(64) std::atomic<unsigned> CmdMgr::_readyAdded{0};
alignas(64) std::atomic<unsigned> CmdMgr::_eventsAdded{0};
alignas(64) std::atomic<unsigned> CmdMgr::_handled{0};
alignas(64) std::atomic<bool> CmdMgr::_holdUp{false};

std::atomic<bool> CmdMgr::_refuseNewRequests{true};
std::atomic<bool> CmdMgr::_shutDown{false};
std::atomic<bool> CmdMgr::_storeStatistics{false};
std::atomic<bool> CmdMgr::_autoFlush{false};
std::atomic<int> CmdMgr::_maxTraceBufferCmds{3};
std::atomic<int> CmdMgr::pipefd[2] = {{-1}, {-1}};

namespace {

void lockMutex(pthread_mutex_t* m, const char* name, const char* func) {
    TraceBuffer::trace(0, TRACE_DETAIL, "%s::%s() - Locking %s", CmdMgr::className, func, name);
    pthread_mutex_lock(m);
}

void unlockMutex(pthread_mutex_t* m, const char* name, const char* func) {
    pthread_mutex_unlock(m);
    TraceBuffer::trace(0, TRACE_DETAIL, "%s::%s() - Unlocked %s", CmdMgr::className, func, name);
}

#define LOCK(m) lockMutex(&(m), #m, __func__)
#define UNLOCK(m) unlockMutex(&(m), #m, __func__)

// Whether threads look for their work before they sleep (see watchArrivals).
std::atomic<bool> g_looking{false};

// Spins until done() or for LOOK_US at most; true when done.
template <class Done>
bool lookAWhile(Done done, unsigned us = CmdMgr::LOOK_US) {
    if (!g_looking) return done();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__("yield");
#endif
    }
}

// A thread's sleep between hand-offs: its own eventfd, and, once watched,
// the bus connection's socket (edge-triggered: one wake-up per arrival).
class Sleeper {
public:
    enum Woken { HANDOFF, ARRIVAL, TIMEOUT };

    Sleeper()
        : _event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), _poll(epoll_create1(EPOLL_CLOEXEC)) {
        // Before main: nothing to report to yet, and nothing works without it.
        if (_event < 0 || _poll < 0 || !add(_event, EPOLLIN)) abort();
    }
    bool watch(int fd) { return add(fd, EPOLLIN | EPOLLET); }
    // Caller holds m and found nothing to do; m is held again on return.
    Woken sleep(pthread_mutex_t* m, int timeoutMs) {
        _asleep = true;
        pthread_mutex_unlock(m);
        epoll_event got[2];
        int n;
        do {
            n = epoll_wait(_poll, got, 2, timeoutMs);
        } while (n < 0 && errno == EINTR);
        // Awake: whatever changes from now on is seen under the mutex.
        _asleep = false;
        Woken woken = n == 0 ? TIMEOUT : ARRIVAL;
        for (int i = 0; i < n; ++i) {
            if (got[i].data.fd != _event) continue;
            uint64_t count;
            (void)!::read(_event, &count, sizeof count);
            woken = HANDOFF;
        }
        pthread_mutex_lock(m);
        return woken;
    }
    // Caller holds the sleeper's mutex and found nothing to do: what came
    // in while the thread was awake would only end its next sleep at once.
    void forget() {
        epoll_event got[2];
        const int n = epoll_wait(_poll, got, 2, 0);
        for (int i = 0; i < n; ++i) {
            if (got[i].data.fd != _event) continue;
            uint64_t count;
            (void)!::read(_event, &count, sizeof count);
        }
    }
    // After a change made under the sleeper's mutex: a system call only
    // when the thread sleeps.
    void wake() {
        if (!_asleep) return;
        const uint64_t one = 1;
        (void)!::write(_event, &one, sizeof one);
    }

private:
    bool add(int fd, uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        return epoll_ctl(_poll, EPOLL_CTL_ADD, fd, &e) == 0;
    }
    const int _event;
    const int _poll;
    std::atomic<bool> _asleep{false};
};

// Made as the library loads: their descriptors come before any the
// service opens, and never at some first sleep.
Sleeper g_workerSleep;
Sleeper g_eventSleep;

Sleeper& workerSleep() { return g_workerSleep; }
Sleeper& eventSleep() { return g_eventSleep; }

void verifyRunningQueueEmpty() {
    TARSEL_ASSERT_FLUSH(CmdMgr::instance()._running.empty());
}

// Closes one end of the signal pipe once: whoever takes the number out of
// pipefd closes it, and nobody uses it after.
void closePipeEnd(int end) {
    int fd = CmdMgr::pipefd[end].exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace

CmdMgr::CmdMgr() = default;

void CmdMgr::init() { _instance.reset(new CmdMgr); }

CmdMgr& CmdMgr::instance() {
    pthread_once(&create_once, init);
    return *_instance;
}

int CmdMgr::initPipe() {
    int fds[2];
    int rc = ::pipe(fds);
    if (rc == 0) {
        pipefd[0] = fds[0];
        pipefd[1] = fds[1];
    }
    return rc;
}

void CmdMgr::registerSignalHandlers() {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    // The first backtrace() loads libgcc, which allocates: never let that
    // happen inside the handler.
    void* frame[1];
    backtrace(frame, 1);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = sig_usr;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;

    TARSEL_ASSERT_FLUSH(!sigaction(SIGTERM, &action, 0));
    CMDMGR_TRACE(TRACE_DETAIL, "Registered signal handler for SIGTERM");
    TARSEL_ASSERT_FLUSH(!sigaction(SIGSEGV, &action, 0));
    CMDMGR_TRACE(TRACE_DETAIL, "Registered signal handler for SIGSEGV");
    TARSEL_ASSERT_FLUSH(!sigaction(SIGABRT, &action, 0));
    CMDMGR_TRACE(TRACE_DETAIL, "Registered signal handler for SIGABRT");
    TARSEL_ASSERT_FLUSH(!sigaction(SIGINT, &action, 0));
    CMDMGR_TRACE(TRACE_DETAIL, "Registered signal handler for SIGINT");
}

void CmdMgr::initialize() {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    createFileSystem();
    if (_storeStatistics) {
        std::string path = StorageLayout::statisticsDB();
        if (!fileExists(path)) {
            CMDMGR_TRACE(TRACE_DETAIL, "Creating statistics database: %s", path.c_str());
            StatDB::create(path.c_str());
        }
    }
}

void CmdMgr::holdOffRunningCmd() {
    pthread_mutex_lock(&_startCmdMutex);
    _wait = true;
    _holdUp = true;
    pthread_mutex_unlock(&_startCmdMutex);
}

void CmdMgr::watchArrivals(int busFd) {
    cpu_set_t cpus;
    if (busFd < 0 || sched_getaffinity(0, sizeof cpus, &cpus) != 0 ||
        CPU_COUNT(&cpus) < LOOK_MIN_CPUS)
        return;
    // Both or neither: a thread that sleeps through arrivals is woken late.
    if (workerSleep().watch(busFd) && eventSleep().watch(busFd)) g_looking = true;
}

void CmdMgr::arrivalSeen() {
    if (!g_looking) return;
    // No system call for a thread already awake; one already woken by the
    // socket but not yet running is not woken twice.
    eventSleep().wake();
    workerSleep().wake();
}

void CmdMgr::requestHandled() { ++_handled; }

void CmdMgr::releaseHold() {
    pthread_mutex_lock(&_startCmdMutex);
    _wait = false;
    _holdUp = false;
    pthread_mutex_unlock(&_startCmdMutex);
    // Woken after the unlock: a woken worker then finds the mutex free
    // instead of blocking on it at once. A worker asleep for work gets the
    // one wake-up of the command queued under this hold.
    pthread_cond_broadcast(&_startCmdCV);
    if (_wakeOnRelease.exchange(false)) workerSleep().wake();
}

bool CmdMgr::holdRaised() {
    pthread_mutex_lock(&_startCmdMutex);
    bool held = _wait;
    pthread_mutex_unlock(&_startCmdMutex);
    return held;
}

bool CmdMgr::addCmd(boost::shared_ptr<Cmd> cmd) {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    TARSEL_ASSERT_FLUSH(cmd.get() != 0);
    if (_refuseNewRequests) {
        CMDMGR_TRACE(TRACE_WARNING, "Refusing new cmd");
        return false;
    }
    bool queued = false;
    bool wake = false;
    LOCK(_readyMutex);
    // The shutdown handler sets the refusal under this mutex: looking again
    // here keeps a command from slipping in after the worker has quit.
    if (_refuseNewRequests) {
        CMDMGR_TRACE(TRACE_WARNING, "Refusing new cmd");
    } else {
        bool wasEmpty = _ready.empty();
        if (_ready.full()) {
            CMDMGR_TRACE(TRACE_WARNING, "Ready queue is full, refusing new cmd");
        } else {
            _ready.add(cmd);
            ++_readyAdded;
            TraceBuffer::traceDelimiter(0, TRACE_DETAIL, *cmd, "CmdMgr::addCmd");
            wake = wasEmpty;
            queued = true;
        }
    }
    UNLOCK(_readyMutex);
    if (wake) {
        // Under the hold the worker would wake only to wait for the hold:
        // releaseHold wakes it once instead. Looked at again after the
        // note, in case the hold went meanwhile (a caller off the bus thread).
        if (holdRaised()) {
            _wakeOnRelease = true;
            if (holdRaised() || !_wakeOnRelease.exchange(false)) wake = false;
        }
        if (wake) workerSleep().wake();
    }
    return queued;
}

namespace {

// A condition variable's deadline (its clock is the real-time one).
timespec deadlineIn(unsigned ms) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

// A burst of events can outrun the event thread when the bus thread gets
// the CPU first; the heap's limit is for events the thread cannot take, so
// while it serves, wait for the room it makes. Caller holds _eventMutex;
// true when there is room.
bool CmdMgr::waitForEventRoom() {
    if (_events.size() < MAX_EVENTS) return true;
    if (!_eventsServed) return false;
    const timespec deadline = deadlineIn(EVENT_ROOM_GUARD_MS);
    while (_events.size() >= MAX_EVENTS && _eventsServed && !_refuseNewRequests) {
        if (pthread_cond_timedwait(&_eventRoomCV, &_eventMutex, &deadline) == ETIMEDOUT) break;
    }
    return _events.size() < MAX_EVENTS && !_refuseNewRequests;
}

void CmdMgr::waitUntilEventsServed() {
    pthread_mutex_lock(&_eventMutex);
    // Started, not served: a shutdown may already have ended it.
    while (!_eventsStarted) pthread_cond_wait(&_eventRoomCV, &_eventMutex);
    pthread_mutex_unlock(&_eventMutex);
}

bool CmdMgr::addEvent(BossEvent& event, bool holdAnswer) {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    const bool shutdown = event.type == BossEvent::SHUTDOWN;
    if (_refuseNewRequests && !shutdown) {
        CMDMGR_TRACE(TRACE_WARNING, "Refusing new event");
        return false;
    }
    bool accepted = false;
    bool wake = false;
    LOCK(_eventMutex);
    // As in addCmd: the shutdown handler sets the refusal under this mutex,
    // and an abort taken after it would never be answered.
    if (_refuseNewRequests && !shutdown) {
        CMDMGR_TRACE(TRACE_WARNING, "Refusing new event");
    } else if (!shutdown && !waitForEventRoom()) {
        // A shutdown passes the limit: a signal must never be lost.
        if (_refuseNewRequests)
            CMDMGR_TRACE(TRACE_WARNING, "Refusing new event");
        else
            CMDMGR_TRACE(TRACE_WARNING, "Event priority queue is full, refusing new event");
    } else if (!shutdown && _events.size() + AbortRequest::waiting() >= MAX_WAITING_ABORTS) {
        // Under _eventMutex, which the event thread holds from an event's
        // answer until the event leaves the heap: nothing counts twice.
        CMDMGR_TRACE(TRACE_WARNING, "%u abort answers wait, refusing new event", MAX_WAITING_ABORTS);
    } else {
        bool wasEmpty = _events.empty();
        // Up before the event thread can see the event: its answer must not
        // run before the request is answered.
        if (holdAnswer) holdOffRunningCmd();
        _events.push_back(event);
        std::push_heap(_events.begin(), _events.end());
        ++_eventsAdded;
        BossEvent copy(event);
        TraceBuffer::trace(0, TRACE_DETAIL, copy, "CmdMgr::addEvent");
        wake = wasEmpty;
        accepted = true;
    }
    UNLOCK(_eventMutex);
    if (wake) eventSleep().wake();
    return accepted;
}

void* CmdMgr::getWork(void*) {
    CmdMgr& mgr = instance();
    bool justWorked = false;
    // Whichever way the worker leaves: nothing of the store is left waiting.
    const auto leave = [] {
        Project::MasterDB::writeUsage();
        FileIO::dropPreparedTemporaries();
    };
    for (;;) {
        if (_shutDown) {
            CMDMGR_TRACE(TRACE_ENTRY, "_shutDown is true, quitting...");
            leave();
            return nullptr;
        }

        auto idleSince = std::chrono::steady_clock::now();
        LOCK(_readyMutex);
        // The flag is looked at under the mutex under which the event thread
        // broadcasts its end, so that wake-up cannot be missed.
        while (mgr._ready.empty() && !_shutDown) {
            // The master's usage changes wait for a quiet moment: counted
            // from the last command, whatever else wakes the worker.
            const bool usage = Project::MasterDB::usageWaiting();
            int timeoutMs = -1;
            if (usage) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - idleSince);
                timeoutMs = int(std::max<long long>(0, USAGE_QUIET_MS - idle.count()));
            }
            const unsigned seen = _readyAdded;
            if (justWorked && g_looking) {
                // A client's next request often follows its last answer:
                // awake, the worker takes it without a wake-up.
                justWorked = false;
                UNLOCK(_readyMutex);
                lookAWhile([seen] { return _readyAdded != seen || _shutDown; }, IDLE_LOOK_US);
                LOCK(_readyMutex);
                if (!mgr._ready.empty() || _shutDown) continue;
                workerSleep().forget();
            }
            Sleeper::Woken woken = workerSleep().sleep(&_readyMutex, timeoutMs);
            if (woken != Sleeper::TIMEOUT && mgr._ready.empty()) {
                // A request: its command, if it makes one, is queued soon.
                UNLOCK(_readyMutex);
                lookAWhile([seen] { return _readyAdded != seen || _shutDown; });
                LOCK(_readyMutex);
            } else if (woken == Sleeper::TIMEOUT && usage && mgr._ready.empty()) {
                UNLOCK(_readyMutex);
                // Tried again once the worker has been idle as long again
                // as a retry takes (no spinning on a card that stays full).
                if (Project::MasterDB::writeUsage() != DAL_SUCCESS)
                    idleSince = std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(USAGE_RETRY_MS - USAGE_QUIET_MS);
                LOCK(_readyMutex);
            }
        }
        if (mgr._ready.empty()) {
            UNLOCK(_readyMutex);
            CMDMGR_TRACE(TRACE_DETAIL, "Ready queue is empty and _shutDown is set, so quitting.");
            leave();
            return nullptr;
        }
        CMDMGR_TRACE(TRACE_DETAIL, "Woke up for work. Ready queue is locked");
        UNLOCK(_readyMutex);

        // The hold: the request handler answers its caller first.
        // Let go just after the reply is handed over: worth a look first.
        lookAWhile([] { return !_holdUp; });
        LOCK(_startCmdMutex);
        while (_wait) pthread_cond_wait(&_startCmdCV, &_startCmdMutex);
        UNLOCK(_startCmdMutex);

        LOCK(_readyMutex);
        // A request queued since the wait may still be answering its caller
        // (the hold goes up before its command is queued, so it shows here):
        // its command may be the next, once a shutdown dropped those before it.
        if (_holdUp) {
            UNLOCK(_readyMutex);
            continue;
        }
        boost::shared_ptr<Cmd> cmd = mgr._ready.getNext();
        if (cmd) {
            LOCK(_runningMutex);
            mgr._running.add(cmd);
            UNLOCK(_runningMutex);
        }
        UNLOCK(_readyMutex);

        bool timed = false;
        bool sweep = false;
        timeval start{}, stop{};
        unsigned type = 0;
        std::string name;
        int status = 0;
        if (cmd) {
            justWorked = true;
            if (!cmd->storesResults) FileIO::dropPreparedTemporaries();
            timed = _storeStatistics;
            if (timed) gettimeofday(&start, nullptr);
            CMDMGR_TRACE(TRACE_DETAIL, "About to start command");
            cmd->run();
            CMDMGR_TRACE(TRACE_DETAIL, "Just finished command");
            sweep = cmd->replacesDatabases;
            if (timed) {
                gettimeofday(&stop, nullptr);
                type = cmd->type;
                name = cmd->name ? cmd->name : "";
                status = cmd->status;
            }
            LOCK(_runningMutex);
            mgr._running.remove(cmd);
            cmd.reset();
        } else {
            LOCK(_runningMutex);
        }

        if (timed)
            StatDB::addCmdLogEntry(StorageLayout::statisticsDB().c_str(), static_cast<int>(type), name,
                                   status, start, stop);
        Cmd::_abortFlag = false;
        CMDMGR_TRACE(TRACE_DETAIL, "Verifying running queue is empty");
        verifyRunningQueueEmpty();
        CMDMGR_TRACE(TRACE_DETAIL, "Signaling that running queue is empty");
        UNLOCK(_runningMutex);
        pthread_cond_broadcast(&_runningCV);

        if (sweep) Sql::Pool::instance().sweep();
        // Under a steady stream of commands they are written now and then.
        std::chrono::steady_clock::time_point since;
        if (Project::MasterDB::usageWaiting(&since) &&
            std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(USAGE_MAX_AGE_MS))
            Project::MasterDB::writeUsage();

        if (_autoFlush) TraceBuffer::flush(false, true);
        TraceBuffer::trimToDelimiterCount(_maxTraceBufferCmds);
    }
}

void* CmdMgr::handleEvents(void*) {
    CmdMgr& mgr = instance();
    pthread_mutex_lock(&_eventMutex);
    _eventsServed = true;
    _eventsStarted = true;
    pthread_mutex_unlock(&_eventMutex);
    pthread_cond_broadcast(&_eventRoomCV);
    while (!_shutDown) {
        LOCK(_eventMutex);
        bool justWorked = true;
        while (mgr._events.empty()) {
            const unsigned seen = _eventsAdded;
            if (justWorked && g_looking) {
                // As the worker does after a command.
                justWorked = false;
                UNLOCK(_eventMutex);
                lookAWhile([seen] { return _eventsAdded != seen || _shutDown; }, IDLE_LOOK_US);
                LOCK(_eventMutex);
                if (!mgr._events.empty()) break;
                eventSleep().forget();
            }
            eventSleep().sleep(&_eventMutex, -1);
            if (mgr._events.empty()) {
                // An event, if the request is one, comes before the request
                // being handled now is done.
                const unsigned handled = _handled;
                UNLOCK(_eventMutex);
                lookAWhile([seen, handled] { return _eventsAdded != seen || _handled != handled; });
                LOCK(_eventMutex);
            }
        }
        BossEvent event = mgr._events.front();
        switch (event.type) {
        case BossEvent::ABORT: mgr.handleAbort(&event); break;
        case BossEvent::SHUTDOWN: mgr.handleShutdown(&event); break;
        default: CMDMGR_TRACE(TRACE_ERROR, "Unknown Event"); break;
        }
        const bool wasFull = mgr._events.size() >= MAX_EVENTS;
        std::pop_heap(mgr._events.begin(), mgr._events.end());
        mgr._events.pop_back();
        UNLOCK(_eventMutex);
        if (wasFull) pthread_cond_broadcast(&_eventRoomCV);
    }
    // Whoever waits for room now waits for nothing.
    pthread_mutex_lock(&_eventMutex);
    _eventsServed = false;
    pthread_mutex_unlock(&_eventMutex);
    pthread_cond_broadcast(&_eventRoomCV);
    CMDMGR_TRACE(TRACE_ENTRY, "_shutDown is true, quitting...");
    LOCK(_readyMutex);
    workerSleep().wake();
    UNLOCK(_readyMutex);
    if (_autoFlush) TraceBuffer::flush(false, true);
    return nullptr;
}

// Caller holds _readyMutex, and wakes the worker when this returns true
// (the ready queue was empty).
bool CmdMgr::queueAbortAnswer(unsigned targetReqID, unsigned reqID) {
    bool wasEmpty = _ready.empty();
    _ready.addToFront_NoCheck(boost::shared_ptr<Cmd>(new AbortRequest(targetReqID, reqID)));
    ++_readyAdded;
    return wasEmpty;
}

void CmdMgr::handleAbort(BossEvent* pEvent) {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    TARSEL_ASSERT_FLUSH(pEvent);
    const unsigned target = pEvent->data1;
    const unsigned requester = pEvent->data2;

    LOCK(_readyMutex);
    bool found = _ready.abort(target);
    bool wake = queueAbortAnswer(target, requester);
    // The running command is looked at before the worker is woken, with the
    // ready queue still held (ready before running, as everywhere): the
    // worker, once awake, then finds both mutexes free.
    if (!found) {
        CMDMGR_TRACE(TRACE_DETAIL, "Didn't find cmd in ready queue");
        LOCK(_runningMutex);
        if (_running.empty()) {
            CMDMGR_TRACE(TRACE_DETAIL, "Running queue is empty");
        } else if (_running.peekNext()->reqID == target) {
            Cmd::_abortFlag = true;
            CMDMGR_TRACE(TRACE_DETAIL, "Found cmd %d in running queue, setting abort flag", target);
        } else {
            CMDMGR_TRACE(TRACE_DETAIL, "Couldn't find cmd %d, must have already finished", target);
        }
        UNLOCK(_runningMutex);
    }
    UNLOCK(_readyMutex);
    if (wake) workerSleep().wake();
}

// Abort events still waiting behind a shutdown were accepted; the event
// thread ends with the shutdown, so answer them now. Their targets are dealt
// with by the shutdown itself. Caller holds _eventMutex and _readyMutex.
void CmdMgr::answerPendingAborts() {
    bool answered = false;
    for (auto it = _events.begin(); it != _events.end();) {
        if (it->type == BossEvent::ABORT) {
            CMDMGR_TRACE(TRACE_DETAIL, "Answering pending abort of cmd %d", it->data1);
            if (queueAbortAnswer(it->data1, it->data2)) workerSleep().wake();
            it = _events.erase(it);
            answered = true;
        } else {
            ++it;
        }
    }
    if (answered) std::make_heap(_events.begin(), _events.end());
}

void CmdMgr::handleShutdown(BossEvent* pEvent) {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    TARSEL_ASSERT_FLUSH(pEvent);

    LOCK(_readyMutex);
    _refuseNewRequests = true;
    CMDMGR_TRACE(TRACE_DETAIL, "All new requests will be refused");
    _ready.abort();
    CMDMGR_TRACE(TRACE_DETAIL, "Removed all abortable cmds from ready queue");
    answerPendingAborts();

    LOCK(_runningMutex);
    if (!_running.empty()) {
        Cmd::_abortFlag = true;
        CMDMGR_TRACE(TRACE_DETAIL, "Set abort flag to stop running cmd");
    }
    // _runningMutex is held from each look until the wait, so the worker's
    // broadcast after a pass cannot be missed.
    while (!_ready.empty() || !_running.empty()) {
        UNLOCK(_readyMutex);
        pthread_cond_wait(&_runningCV, &_runningMutex);
        UNLOCK(_runningMutex);
        LOCK(_readyMutex);
        LOCK(_runningMutex);
    }
    UNLOCK(_readyMutex);
    CMDMGR_TRACE(TRACE_DETAIL, "All queues are empty");
    UNLOCK(_runningMutex);
    _shutDown = true;
    CMDMGR_TRACE(TRACE_ENTRY, "Shutdown flag set");
}

// Only async-signal-safe calls here.
void CmdMgr::sig_usr(int sig) {
    const int savedErrno = errno;
    switch (sig) {
    case SIGTERM:
    case SIGINT: {
        // Taken out before the close: a later signal finds -1 and writes
        // nowhere, even once the number belongs to another file.
        int fd = pipefd[1].exchange(-1);
        if (fd >= 0) {
            const char byte = 1;
            while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(fd);
        }
        break;
    }
    case SIGSEGV:
    case SIGABRT: {
        void* frames[20];
        int n = backtrace(frames, 20);
        Tarsel::Logger::logFromSigHandler(3, 0, "Received signal:%d, backtrace:", sig);
        backtrace_symbols_fd(frames, n, Tarsel::Logger::fd());
        if (SmTraceState::getFlushToErrlog()) TraceBuffer::flushFromSigHandler(true);
        closePipeEnd(1);
        // A crash must not look like a clean exit.
        _exit(128 + sig);
    }
    default:
        Tarsel::Logger::logFromSigHandler(3, 0, "Received unknown signal:%d", sig);
        break;
    }
    errno = savedErrno;
}

void* CmdMgr::sigEventHandlerThread(void*) {
    CMDMGR_TRACE(TRACE_ENTRY, "");
    char buf = 0;
    for (;;) {
        ssize_t n = ::read(pipefd[0], &buf, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            CMDMGR_TRACE(TRACE_DETAIL, "read failed. errno = %d", errno);
            break;
        }
        if (n == 0) break;
        if (buf == 1) {
            BossEvent event(BossEvent::SHUTDOWN, 0, 0);
            instance().addEvent(event);
            break;
        }
        if (buf == 2) break;
        CMDMGR_TRACE(TRACE_WARNING, "Unknown signal: %d", buf);
    }
    closePipeEnd(0);
    return nullptr;
}

void* CmdMgr::addShutDownEventAsync(void*) {
    BossEvent event(BossEvent::SHUTDOWN, 0, 0);
    instance().addEvent(event);
    return nullptr;
}

}  // namespace PSS
