// The command manager with its real worker, event and pipe-reader threads.
// The manager is a process-wide singleton whose shut-down flag stays set, so
// every scenario runs in a process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/throw_exception.hpp>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "CmdMgr.h"
#include "DBusIO.h"
#include "PsmMisc.h"
#include "TestSupport.h"
#include "cmdmgr_helpers.h"
#include "storageif/StorageRoot.h"
#include "trace/Trace.h"

using namespace cmdtest;
using PSS::CmdMgr;
using CmdPtr = boost::shared_ptr<PSS::Cmd>;
using Queue = std::vector<std::pair<std::string, unsigned>>;
using Responses = std::vector<std::pair<unsigned, unsigned>>;

namespace {

CmdMgr& mgr() { return CmdMgr::instance(); }

// The command keeps a reference to rec and the bare gate pointer, so both must outlive it.
// Scenarios hold them as locals and join the threads before they return.
CmdPtr testCmd(Recorder& rec, unsigned reqID, bool abortOK, Gate* gate = nullptr,
               bool pollAbort = false) {
    return CmdPtr(new TestCmd(rec, reqID, abortOK, gate, pollAbort));
}

// Type 1 is an abort: data1 is the identifier to abort, data2 the abort's own identifier. Type 2
// is a shutdown and carries no data. For example post(1, 2, 50) aborts command 2 and is answered
// with the pair (50, 2). The result is false when the manager refuses the event.
bool post(unsigned type, unsigned data1, unsigned data2) {
    PSS::BossEvent event(type, data1, data2);
    return mgr().addEvent(event);
}

// Matches any line still in the buffer, so a scenario that must see a fresh message clears the
// buffer first.
bool traceHas(const std::string& text) {
    for (const auto& line : TraceBuffer::instance().snapshot())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The count is taken under the event mutex because the event thread may be changing the heap at
// the same time.
size_t eventsWaiting() {
    pthread_mutex_lock(&CmdMgr::_eventMutex);
    size_t n = mgr()._events.size();
    pthread_mutex_unlock(&CmdMgr::_eventMutex);
    return n;
}

// A new process starts out refusing requests, so the flag is cleared before the threads run and
// before the first command or abort is offered.
void startServing(Threads& threads) {
    CmdMgr::_refuseNewRequests = false;
    threads.start();
}

// Needs a worker that can come to an end: a command still held by a closed gate would make the
// join time out. The shut-down flag is read after the join, when no manager thread is left to
// change it.
void shutdownAndJoin(Threads& threads) {
    SCENARIO_CHECK(post(2, 0, 0));
    SCENARIO_CHECK(threads.join());
    SCENARIO_CHECK(CmdMgr::_shutDown);
}

// Serving, the worker held by command 1 (not abortable) until the gate opens.
void serveBehindCommandOne(Threads& threads, Recorder& rec, Gate& gate) {
    startServing(threads);
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 1, false, &gate)));
    // Once command 1 has started it has left the ready queue, so later looks at the queue show
    // just what the scenario added behind it.
    SCENARIO_CHECK(waitUntil([&] { return rec.hasStarted(1); }));
}

// An abort answer is itself a queued command. It carries the identifier of the abort request, not
// that of the command the abort named.
bool frontIsAbortAnswer(unsigned reqID) {
    Queue q = readyQueue();
    return !q.empty() && q.front() == std::make_pair(std::string("AbortCommand"), reqID);
}

// The service's connection on a bus of its own, and a client listening for
// the abort answers.
struct Bus {
    PrivateBus bus;
    // Members are initialised in the order they are declared, so the bus has to stand before the
    // connection made on it.
    DBusConnection* service;
    std::unique_ptr<AbortResponseListener> listener;
    Bus() : service(bus.connect()) {
        // The manager's answers go out over this connection, so it must be in place before a
        // scenario posts an abort.
        PSS::DBusIO::_conn = service;
        listener.reset(new AbortResponseListener(bus, service));
    }
};

// ---- scenarios

void refusedBeforeServing() {
    Recorder rec;
    TraceBuffer::instance().clear();
    // This is the state a process starts in, which is why startServing() is not used here.
    SCENARIO_CHECK(CmdMgr::_refuseNewRequests);
    SCENARIO_CHECK(!mgr().addCmd(testCmd(rec, 1, true)));
    SCENARIO_CHECK(!post(1, 1, 2));
    SCENARIO_CHECK(traceHas("CmdMgr::addCmd() - Refusing new cmd"));
    SCENARIO_CHECK(traceHas("CmdMgr::addEvent() - Refusing new event"));
    SCENARIO_CHECK(readyQueue().empty());
    SCENARIO_CHECK(eventsWaiting() == 0);
    // A shutdown is taken, and with nothing to wait for ends both threads.
    SCENARIO_CHECK(post(2, 0, 0));
    // The shutdown was posted before any thread existed. It waits in the heap until the event
    // thread starts, and it was accepted although the refuse flag is still set.
    Threads threads;
    threads.start();
    SCENARIO_CHECK(threads.join());
    SCENARIO_CHECK(CmdMgr::_shutDown);
    SCENARIO_CHECK(!rec.hasStarted(1));
}

void readyQueueHolds25() {
    Recorder rec;
    Gate gate;
    Threads threads;
    startServing(threads);
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 1, false, &gate)));
    // Without this wait command 1 might still be in the queue and use one of the 25 places, and
    // the last add of the loop would be refused.
    SCENARIO_CHECK(waitUntil([&] { return rec.hasStarted(1); }));
    std::vector<unsigned> expected{1};
    for (unsigned i = 0; i < 25; ++i) {
        SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 100 + i, true)));
        expected.push_back(100 + i);
    }
    TraceBuffer::instance().clear();
    // Identifiers 100 to 124 now fill the queue. The running command 1 does not count towards the
    // limit, so this is the 26th waiting command.
    SCENARIO_CHECK(!mgr().addCmd(testCmd(rec, 999, true)));
    SCENARIO_CHECK(traceHas("CmdMgr::addCmd() - Ready queue is full, refusing new cmd"));
    gate.open();
    // 26 is the running command plus the 25 queued ones. The start order must equal the order of
    // adding, and 999 must not be among them.
    SCENARIO_CHECK(waitUntil([&] { return rec.finishedIDs().size() == 26; }));
    SCENARIO_CHECK(rec.startedIDs() == expected);
    shutdownAndJoin(threads);
    SCENARIO_CHECK(!rec.hasStarted(999));
}

void holdKeepsTheWorkerBack() {
    Recorder rec;
    Threads threads;
    startServing(threads);
    // The hold is set before the command is added, otherwise the idle worker could take it at
    // once.
    mgr().holdOffRunningCmd();
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 1, true)));
    // Only a failure can show here: a worker that ignored the hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SCENARIO_CHECK(!rec.hasStarted(1));
    mgr().releaseHold();
    SCENARIO_CHECK(waitUntil([&] { return rec.hasFinished(1); }));
    shutdownAndJoin(threads);
}

void abortRemovesQueuedAbortable() {
    Bus bus;
    Recorder rec;
    Gate gate;
    Threads threads;
    serveBehindCommandOne(threads, rec, gate);
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 2, true)));
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 3, false)));
    SCENARIO_CHECK(post(1, 2, 50));
    // The queue goes from [2, 3] to [answer 50, 3]: command 2 is removed, and the answer is put in
    // front of the commands that wait.
    SCENARIO_CHECK(waitUntil([] { return frontIsAbortAnswer(50); }));
    SCENARIO_CHECK(readyQueue() == Queue{{"AbortCommand", 50}, {"TestCmd", 3}});
    // The target was found in the queue, so the running command 1 must not be told to stop.
    SCENARIO_CHECK(!abortFlagUnderLock());
    gate.open();
    SCENARIO_CHECK(bus.listener->waitFor(1) == Responses{{50, 2}});
    SCENARIO_CHECK(waitUntil([&] { return rec.hasFinished(3); }));
    shutdownAndJoin(threads);
    // Command 2 was dropped without ever starting. This is checked after the join, when nothing
    // more can start.
    SCENARIO_CHECK(rec.startedIDs() == std::vector<unsigned>{1, 3});
}

void abortFlagsTheRunningCommand() {
    Bus bus;
    Recorder rec;
    Gate gate;  // never opened: only the abort ends command 1
    Threads threads;
    startServing(threads);
    // Command 1 is marked not abortable but polls the flag. The mark protects a command in the
    // queue, while a running one is still flagged.
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 1, false, &gate, true)));
    SCENARIO_CHECK(waitUntil([&] { return rec.hasStarted(1); }));
    // Command 2 is queued before the abort so that it starts straight after command 1 ends, which
    // is when a flag left raised would show.
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 2, true)));
    SCENARIO_CHECK(post(1, 1, 60));
    // There is one worker, so command 2 finishing also means that command 1 has ended, and with
    // its gate closed only the flag can have ended it.
    SCENARIO_CHECK(waitUntil([&] { return rec.hasFinished(2); }));
    SCENARIO_CHECK(rec.endedByAbort(1));
    // The flag belongs to the command that was aborted and must be down again before the next one
    // starts.
    SCENARIO_CHECK(!rec.abortFlagAtStart(2));
    SCENARIO_CHECK(bus.listener->waitFor(1) == Responses{{60, 1}});
    shutdownAndJoin(threads);
}

void abortLeavesNonAbortableQueued() {
    Bus bus;
    Recorder rec;
    Gate gate;
    Threads threads;
    startServing(threads);
    // The running command and a queued one share identifier 5.
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 5, true, &gate, true)));
    SCENARIO_CHECK(waitUntil([&] { return rec.hasStarted(5); }));
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 5, false)));
    // The queue is searched before the running command. The queued 5 is found there and kept
    // because it is not abortable, and the search goes no further, so the running 5 is not flagged
    // even though it polls.
    SCENARIO_CHECK(post(1, 5, 61));
    SCENARIO_CHECK(waitUntil([] { return frontIsAbortAnswer(61); }));
    SCENARIO_CHECK(readyQueue() == Queue{{"AbortCommand", 61}, {"TestCmd", 5}});
    // An abort naming nothing is answered all the same.
    SCENARIO_CHECK(post(1, 777, 62));
    SCENARIO_CHECK(waitUntil([] { return frontIsAbortAnswer(62); }));
    SCENARIO_CHECK(!abortFlagUnderLock());
    gate.open();
    // Each answer goes to the front of the queue, so the later abort 62 is answered before 61.
    SCENARIO_CHECK(bus.listener->waitFor(2) == Responses{{62, 777}, {61, 5}});
    SCENARIO_CHECK(waitUntil([&] { return rec.finishedIDs().size() == 2; }));
    SCENARIO_CHECK(!rec.endedByAbort(5));
    shutdownAndJoin(threads);
}

void abortNeverDropsAnAbortAnswer() {
    Bus bus;
    Recorder rec;
    Gate gate;
    Threads threads;
    serveBehindCommandOne(threads, rec, gate);
    SCENARIO_CHECK(post(1, 99, 70));
    // Both aborts have the same priority, so the heap alone would not fix their order. Waiting
    // until the first is handled makes sure its answer is in the queue when the second one names
    // it.
    SCENARIO_CHECK(waitUntil([] { return frontIsAbortAnswer(70); }));
    // This one names the pending answer of the first.
    SCENARIO_CHECK(post(1, 70, 71));
    SCENARIO_CHECK(waitUntil([] { return frontIsAbortAnswer(71); }));
    // Abort 71 targets identifier 70, which is the pending answer. That answer stays, and the new
    // one goes in front of it.
    SCENARIO_CHECK(readyQueue() == Queue{{"AbortCommand", 71}, {"AbortCommand", 70}});
    gate.open();
    SCENARIO_CHECK(bus.listener->waitFor(2) == Responses{{71, 70}, {70, 99}});
    shutdownAndJoin(threads);
}

void waitingAbortAnswersAreBounded() {
    Bus bus;
    Recorder rec;
    Gate gate;
    Threads threads;
    serveBehindCommandOne(threads, rec, gate);
    // Behind a long command, a flood of aborts stops at the bound.
    const unsigned bound = CmdMgr::MAX_WAITING_ABORTS;
    unsigned taken = 0;
    for (unsigned i = 0; i < bound + 20; ++i) {
        // Only this thread adds events: with room in the heap now, a refusal
        // can only be the bound's.
        SCENARIO_CHECK(waitUntil([] { return eventsWaiting() < CmdMgr::MAX_EVENTS; }));
        // Each accepted post adds one. The worker is held by command 1, so no answer is sent and
        // no place is freed during the loop: the first MAX_WAITING_ABORTS posts are taken and the
        // last 20 refused.
        taken += post(1, 999, 1000 + i);
    }
    SCENARIO_CHECK(taken == bound);
    SCENARIO_CHECK(traceHas("abort answers wait, refusing new event"));
    gate.open();
    SCENARIO_CHECK(bus.listener->waitFor(bound).size() == bound);
    // Once answered, aborts are taken again.
    SCENARIO_CHECK(waitUntil([] { return readyQueue().empty(); }));
    SCENARIO_CHECK(post(1, 999, 9000));
    // The listener returns everything received since it was made, so the new answer brings the
    // total to bound + 1.
    SCENARIO_CHECK(bus.listener->waitFor(bound + 1).size() == bound + 1);
    shutdownAndJoin(threads);
}

void shutdownDrainsTheQueues() {
    Bus bus;
    Recorder rec;
    Gate gate;
    Threads threads;
    serveBehindCommandOne(threads, rec, gate);
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 2, true)));
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 3, false)));
    SCENARIO_CHECK(mgr().addCmd(testCmd(rec, 4, true)));
    SCENARIO_CHECK(post(1, 42, 80));
    SCENARIO_CHECK(waitUntil([] { return frontIsAbortAnswer(80); }));

    SCENARIO_CHECK(post(2, 0, 0));
    // Abortable commands go; the pending abort answer stays.
    SCENARIO_CHECK(waitUntil([] { return readyQueue().size() == 2; }));
    SCENARIO_CHECK(readyQueue() == Queue{{"AbortCommand", 80}, {"TestCmd", 3}});
    SCENARIO_CHECK(CmdMgr::_refuseNewRequests);
    // The flag is raised for the running command 1. Its gate was made without polling, so it stays
    // where it is and the state can be looked at.
    SCENARIO_CHECK(abortFlagUnderLock());
    // The final flag has to wait for the work that is left: command 1 is still running, and the
    // answer and command 3 are still queued.
    SCENARIO_CHECK(!CmdMgr::_shutDown);
    SCENARIO_CHECK(!mgr().addCmd(testCmd(rec, 9, true)));
    SCENARIO_CHECK(!post(1, 3, 81));

    gate.open();
    // The shutdown has already been posted, so the threads are joined directly and not through
    // shutdownAndJoin().
    SCENARIO_CHECK(threads.join());
    SCENARIO_CHECK(CmdMgr::_shutDown);
    SCENARIO_CHECK(rec.finishedIDs() == std::vector<unsigned>{1, 3});
    // Command 3 is not abortable and has to run normally, so the flag raised for command 1 must be
    // lowered before it starts.
    SCENARIO_CHECK(!rec.abortFlagAtStart(3));
    SCENARIO_CHECK(bus.listener->waitFor(1) == Responses{{80, 42}});
}

void shutdownPassesAFullEventHeap() {
    Bus bus;
    // Only the flag is cleared, and no thread is started yet: with nobody taking events out, the
    // heap fills to a known size.
    CmdMgr::_refuseNewRequests = false;
    Responses expected;
    for (unsigned i = 0; i < 10; ++i) {
        SCENARIO_CHECK(post(1, 200 + i, 300 + i));
        expected.emplace_back(300 + i, 200 + i);
    }
    TraceBuffer::instance().clear();
    // Ten aborts are waiting, so the eleventh is refused. The shutdown posted next is taken in
    // spite of the full heap.
    SCENARIO_CHECK(!post(1, 210, 310));
    SCENARIO_CHECK(traceHas("Event priority queue is full, refusing new event"));
    SCENARIO_CHECK(post(2, 0, 0));

    Threads threads;
    threads.start();
    SCENARIO_CHECK(threads.join());
    SCENARIO_CHECK(CmdMgr::_shutDown);
    // The event thread came and went at once: waiting for it to serve does
    // not hang (the bus thread would never start).
    static std::atomic<bool> waited{false};
    // The thread is detached so that a hang ends in the timeout below, where a join would block
    // for good.
    std::thread([] {
        CmdMgr::waitUntilEventsServed();
        waited = true;
    }).detach();
    SCENARIO_CHECK(waitUntil([] { return waited.load(); }, std::chrono::seconds(5)));
    // The ten aborts that waited behind the shutdown are each answered once.
    Responses got = bus.listener->waitFor(10);
    // Events of equal priority leave the heap in no fixed order. Sorting puts the pairs in order
    // of abort identifier, 300 to 309, which is how expected was built.
    std::sort(got.begin(), got.end());
    SCENARIO_CHECK(got == expected);
}

void idleWorkerEndsOnShutdown() {
    // The shutdown may arrive before, while or after the worker goes to sleep. Many short rounds
    // give each timing a chance, and a missed wake-up shows as a failed join.
    for (int round = 0; round < 200; ++round) {
        // Both flags stay set after a shutdown, so each round has to put them back before it
        // starts new threads.
        CmdMgr::_shutDown = false;
        CmdMgr::_refuseNewRequests = false;
        Threads threads;
        threads.start();
        // Odd rounds ask for the shutdown through the asynchronous entry, even rounds through an
        // ordinary event.
        if (round % 2)
            CmdMgr::addShutDownEventAsync(nullptr);
        else
            SCENARIO_CHECK(post(2, 0, 0));
        SCENARIO_CHECK(threads.join());
        SCENARIO_CHECK(CmdMgr::_shutDown);
    }
}

void sigtermShutsDownOnce() {
    SCENARIO_CHECK(CmdMgr::initPipe() == 0);
    CmdMgr::registerSignalHandlers();
    CmdMgr::_refuseNewRequests = false;
    // The numbers are saved now because both fields read -1 once the shutdown is complete.
    const int readEnd = CmdMgr::pipefd[0];
    const int writeEnd = CmdMgr::pipefd[1];
    Threads threads;
    // The extra reader thread is needed here: it is what turns the signal's byte in the pipe into
    // a shutdown event.
    threads.start(true);
    raise(SIGTERM);
    SCENARIO_CHECK(threads.join());
    SCENARIO_CHECK(CmdMgr::_shutDown);
    SCENARIO_CHECK(CmdMgr::pipefd[0] == -1);
    SCENARIO_CHECK(CmdMgr::pipefd[1] == -1);

    // Files opened now take the pipe's old numbers; later signals must not
    // write into them.
    char pathA[] = "/tmp/cmdmgr-reuse-XXXXXX";
    char pathB[] = "/tmp/cmdmgr-reuse-XXXXXX";
    int a = mkstemp(pathA);
    int b = mkstemp(pathB);
    SCENARIO_CHECK(a >= 0 && b >= 0);
    // The system hands out the lowest free descriptors, so the two files get the numbers the pipe
    // had. This proves that both ends were really closed. Minimum and maximum are compared because
    // it does not matter which file got which number.
    SCENARIO_CHECK(std::min(a, b) == std::min(readEnd, writeEnd));
    SCENARIO_CHECK(std::max(a, b) == std::max(readEnd, writeEnd));
    raise(SIGTERM);
    raise(SIGINT);
    struct stat st;
    // A handler still using an old number would have left a byte in one of the files, so both must
    // be empty.
    SCENARIO_CHECK(fstat(a, &st) == 0 && st.st_size == 0);
    SCENARIO_CHECK(fstat(b, &st) == 0 && st.st_size == 0);
    close(a);
    close(b);
    unlink(pathA);
    unlink(pathB);
}

// One input for the pipe reader: the bytes it finds, whether the write end is closed after them,
// and whether a shutdown event must result.
struct PipeCase {
    const char* what;
    std::string bytes;
    bool closeWriteEnd;
    bool shutdownPosted;
};

// Found by the test framework through argument lookup, so it has to stay in the same namespace as
// PipeCase.
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.what; }

// Runs the reader thread alone. With no event thread to take it away, a posted shutdown stays in
// the heap and can be counted.
void pipeReader(const PipeCase& c) {
    SCENARIO_CHECK(CmdMgr::initPipe() == 0);
    if (!c.bytes.empty())
        SCENARIO_CHECK(write(CmdMgr::pipefd[1], c.bytes.data(), c.bytes.size()) ==
                       static_cast<ssize_t>(c.bytes.size()));
    // With no writer left, the reader sees end of file. The exchange leaves -1 behind, so the
    // closed number cannot be used again through this field.
    if (c.closeWriteEnd) close(CmdMgr::pipefd[1].exchange(-1));
    pthread_t reader;
    pthread_create(&reader, nullptr, CmdMgr::sigEventHandlerThread, nullptr);
    // Returns only when the reader ends by itself. An empty pipe with its write end open would
    // block it here.
    pthread_join(reader, nullptr);
    SCENARIO_CHECK(CmdMgr::pipefd[0] == -1);
    // The refuse flag is still set in this process, and a shutdown is accepted all the same.
    SCENARIO_CHECK(eventsWaiting() == (c.shutdownPosted ? 1u : 0u));
}

// Called without runScenario(), since the signal handler itself must end the process, with status
// 128 plus the signal number: 139 for SIGSEGV (11), 134 for SIGABRT (6).
void crashBySignal(int sig) {
    SCENARIO_CHECK(CmdMgr::initPipe() == 0);
    CmdMgr::registerSignalHandlers();
    PSS::SmTraceState::setFlushToErrlog(true);
    // The test expects this marker after the backtrace in the error output, so it has to be traced
    // before the signal is raised.
    TraceBuffer::trace(0, TRACE_ERROR, "marker-before-crash");
    raise(sig);
}

void brokenInvariant() {
    CmdMgr::registerSignalHandlers();
    // The flag is false in a new process, so the assertion fails. The handlers registered above
    // then see the SIGABRT.
    TARSEL_ASSERT(CmdMgr::_shutDown);
}

void statisticsRowPerCommand() {
    const std::string root = TestSupport::makeTempDir("cmdmgr-root");
    for (const char* d : {"/tmp", "/microsd_userdata", "/microsd_shared", "/microsd_system"})
        std::filesystem::create_directories(root + d);
    PSS::setStorageRoot(root);
    // Set before initialize(), after which the database file must exist under the root's /tmp.
    CmdMgr::_storeStatistics = true;
    mgr().initialize();
    const std::string db = root + "/tmp/storage_stat.sql";
    SCENARIO_CHECK(std::filesystem::exists(db));

    Recorder rec;
    Threads threads;
    startServing(threads);
    // The quote in the name would end an SQL string literal early if it were put into the
    // statement unescaped. Status 3 differs from the default 0, so the stored value must come from
    // the command.
    SCENARIO_CHECK(mgr().addCmd(CmdPtr(new TestCmd(rec, 7, true, nullptr, false, "Stat'Cmd", 3))));
    SCENARIO_CHECK(waitUntil([&] { return rec.hasFinished(7); }));
    // hasFinished() turns true inside run(), before the worker is done with the command. Only the
    // join guarantees that the row has been written.
    shutdownAndJoin(threads);

    sqlite3* h = nullptr;
    // Read-only without the create flag, so a missing database is an error and not a new empty
    // file.
    SCENARIO_CHECK(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    SCENARIO_CHECK(sqlite3_prepare_v2(h, "SELECT cmd_id, name, status FROM CmdLog", -1, &st,
                                      nullptr) == SQLITE_OK);
    SCENARIO_CHECK(sqlite3_step(st) == SQLITE_ROW);
    SCENARIO_CHECK(sqlite3_column_int(st, 0) == static_cast<int>(TestCmd::TYPE));
    SCENARIO_CHECK(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) ==
                   "Stat'Cmd");
    SCENARIO_CHECK(sqlite3_column_int(st, 2) == 3);
    // A second step without a row shows that exactly one was written for the one command.
    SCENARIO_CHECK(sqlite3_step(st) == SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(h);
    TestSupport::removeTree(root);
}

}  // namespace

class CmdMgrScenario : public ::testing::Test {
protected:
    // Each scenario's process starts afresh from the test binary, so no
    // thread of another scenario is around when it forks.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The scenario runs in a child process. A failed SCENARIO_CHECK ends it with status 1, and the
// empty pattern accepts any error output.
#define EXPECT_SCENARIO(fn) EXPECT_EXIT(runScenario(fn), ::testing::ExitedWithCode(0), "")

TEST_F(CmdMgrScenario, RefusesUntilServingButTakesAShutdown) {
    EXPECT_SCENARIO(refusedBeforeServing);
}
TEST_F(CmdMgrScenario, TakesTwentyFiveAndRefusesTheNext) { EXPECT_SCENARIO(readyQueueHolds25); }
TEST_F(CmdMgrScenario, HoldKeepsTheWorkerBack) { EXPECT_SCENARIO(holdKeepsTheWorkerBack); }
TEST_F(CmdMgrScenario, AbortRemovesAQueuedAbortableCommand) {
    EXPECT_SCENARIO(abortRemovesQueuedAbortable);
}
TEST_F(CmdMgrScenario, AbortFlagsTheRunningCommandUntilItEnds) {
    EXPECT_SCENARIO(abortFlagsTheRunningCommand);
}
TEST_F(CmdMgrScenario, AbortLeavesANonAbortableCommandQueued) {
    EXPECT_SCENARIO(abortLeavesNonAbortableQueued);
}
TEST_F(CmdMgrScenario, AbortNeverDropsAnotherAbortsAnswer) {
    EXPECT_SCENARIO(abortNeverDropsAnAbortAnswer);
}
TEST_F(CmdMgrScenario, WaitingAbortAnswersAreBounded) {
    EXPECT_SCENARIO(waitingAbortAnswersAreBounded);
}
TEST_F(CmdMgrScenario, ShutdownDrainsTheQueuesAndEndsTheThreads) {
    EXPECT_SCENARIO(shutdownDrainsTheQueues);
}
TEST_F(CmdMgrScenario, ShutdownPassesAFullEventHeap) {
    EXPECT_SCENARIO(shutdownPassesAFullEventHeap);
}
TEST_F(CmdMgrScenario, IdleWorkerEndsOnShutdown) { EXPECT_SCENARIO(idleWorkerEndsOnShutdown); }
TEST_F(CmdMgrScenario, SigtermShutsDownAndLaterSignalsWriteNowhere) {
    EXPECT_SCENARIO(sigtermShutsDownOnce);
}
TEST_F(CmdMgrScenario, WorkerWritesAStatisticsRow) { EXPECT_SCENARIO(statisticsRowPerCommand); }

class PipeReader : public CmdMgrScenario, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipeReader, TurnsByteOneIntoAShutdown) {
    const PipeCase& c = GetParam();
    EXPECT_EXIT(runScenario([&] { pipeReader(c); }), ::testing::ExitedWithCode(0), "") << c.what;
}

// Byte 1 posts a shutdown, byte 2 ends the reader without one, and an unknown byte such as 7 is
// skipped so that the next one still counts.
INSTANTIATE_TEST_SUITE_P(Bytes, PipeReader,
                         ::testing::Values(PipeCase{"shutdown", "\x01", false, true},
                                           PipeCase{"unknown then shutdown", "\x07\x01", false, true},
                                           PipeCase{"stop", "\x02", false, false},
                                           PipeCase{"unknown then stop", "\x07\x02", false, false},
                                           PipeCase{"end of file", "", true, false}));

class CrashSignal : public CmdMgrScenario, public ::testing::WithParamInterface<int> {};

TEST_P(CrashSignal, LogsABacktraceAndExitsNonZero) {
    const int sig = GetParam();
    EXPECT_EXIT(crashBySignal(sig), ::testing::ExitedWithCode(128 + sig),
                "Received signal:" + std::to_string(sig) +
                    ", backtrace:.*\\[0x.*marker-before-crash");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignal, ::testing::Values(SIGSEGV, SIGABRT));

TEST_F(CmdMgrScenario, BrokenInvariantEndsThroughSigabrt) {
    EXPECT_EXIT(brokenInvariant(), ::testing::ExitedWithCode(128 + SIGABRT),
                "Assertion failed: CmdMgr::_shutDown.*Received signal:6");
}

TEST_F(CmdMgrScenario, BoostErrorHookLogsAndAsserts) {
    std::runtime_error err("boom");
    // Passed as the base class. what() is virtual, so the text "boom" still reaches the log.
    const std::exception& e = err;
    EXPECT_DEATH(boost::throw_exception(e),
                 "Uncaught C\\+\\+ Exception:  boom.*!\"Uncaught C\\+\\+ Exception\"");
}
