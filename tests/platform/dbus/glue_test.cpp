// The D-Bus glue on a private bus: joining, routing by path, the loop and
// its wake-ups.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "BusClient.h"
#include "GlueLoop.h"
#include "TestSupport.h"
#include "dbus/DBusGlue.h"

using namespace TestSupport;

namespace {

// Written by handlerA on the thread that dispatches and read by the test's own thread, hence
// atomic.
std::atomic<std::thread::id> g_handlerThread;

// The connection takes its own reference when it queues the reply, so the one made here is dropped
// straight after.
void replyCode(DBusConnection* c, DBusMessage* m, dbus_uint32_t code) {
    DBusMessage* r = dbus_message_new_method_return(m);
    dbus_message_append_args(r, DBUS_TYPE_UINT32, &code, DBUS_TYPE_INVALID);
    dbus_connection_send(c, r, nullptr);
    dbus_message_unref(r);
}

// Each handler answers with a code of its own, 1 here and 2 in handlerB, so the caller can tell
// from the reply which one ran.
DBusHandlerResult handlerA(DBusConnection* c, DBusMessage* m, void*) {
    g_handlerThread = std::this_thread::get_id();
    replyCode(c, m, 1);
    return DBUS_HANDLER_RESULT_HANDLED;
}
DBusHandlerResult handlerB(DBusConnection* c, DBusMessage* m, void*) {
    replyCode(c, m, 2);
    return DBUS_HANDLER_RESULT_HANDLED;
}
// Answers with the number its user data points to, or 3 without any, which shows whether the
// pointer given at set-up reaches the handler.
DBusHandlerResult handlerOther(DBusConnection* c, DBusMessage* m, void* data) {
    replyCode(c, m, data ? *static_cast<dbus_uint32_t*>(data) : 3);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// The id goes first in the signal; the tests hand the same number to waitSignal to find it again.
void sendSignal(DBusConnection* c, dbus_uint32_t id) {
    DBusMessage* s = dbus_message_new_signal("/A", "test.glue", "Ping");
    dbus_message_append_args(s, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
    dbus_connection_send(c, s, nullptr);
    dbus_message_unref(s);
}

}  // namespace

TEST(DBusGlue, RoutesEachPathToItsHandlerOnTheLoopThread) {
    GlueLoop loop("test.glue.route", "/A", handlerA);
    ASSERT_TRUE(dbusRegisterObjectHandler(loop.conn(), "/B", handlerB));
    loop.start();

    BusClient client(sharedBus().address(), {});
    EXPECT_EQ(client.call("/A", "Anything", Args(), "", "test.glue.route").code, 1);
    // Reading this after the call is enough: the handler stores its thread before it sends the
    // reply the client waited for.
    EXPECT_EQ(g_handlerThread.load(), loop.threadId());
    EXPECT_EQ(client.call("/B", "Anything", Args(), "", "test.glue.route").code, 2);
    // No handler and no second handler: libdbus answers with an error.
    Reply r = client.call("/C", "Anything", Args(), "", "test.glue.route");
    // An error that was received, as opposed to no answer at all: a call to an unknown path must
    // not leave the caller waiting.
    EXPECT_TRUE(r.received);
    EXPECT_TRUE(r.isError);
}

namespace {
std::atomic<int> g_readable{0};
std::atomic<std::thread::id> g_hookThread;
// Stays at -1 until a message is handled, so a handler that never ran cannot pass for one that saw
// the hook.
std::atomic<int> g_readableWhenHandled{-1};

void onReadable() {
    g_hookThread = std::this_thread::get_id();
    ++g_readable;
}
DBusHandlerResult countingHandler(DBusConnection* c, DBusMessage* m, void*) {
    // Keeps the count as it stands while the message is handled; reading it after the reply would
    // not show which of the two came first.
    g_readableWhenHandled = g_readable.load();
    replyCode(c, m, 1);
    return DBUS_HANDLER_RESULT_HANDLED;
}
}  // namespace

TEST(DBusGlue, TheReadableHookRunsOnTheLoopThreadBeforeTheMessageIsRead) {
    GlueLoop loop("test.glue.hook", "/A", countingHandler);
    dbusOnReadable(onReadable);
    loop.start();
    BusClient client(sharedBus().address(), {});
    // The hook may already have run for earlier traffic, so the test asks for a count above this
    // one, not for a fixed number.
    const int before = g_readable.load();
    EXPECT_EQ(client.call("/A", "X", Args(), "", "test.glue.hook").code, 1);
    EXPECT_GT(g_readableWhenHandled.load(), before);
    EXPECT_EQ(g_hookThread.load(), loop.threadId());
    // The hook is set without naming a connection, so it is taken out again before other tests run
    // their loops.
    dbusOnReadable(nullptr);
}

TEST(DBusGlue, SecondHandlerGetsThePathsWithoutAHandler) {
    // Declared before the loop, which holds its address, and so destroyed after it.
    dbus_uint32_t code = 7;
    GlueLoop loop("test.glue.second", "/A", handlerA, handlerOther, &code);
    loop.start();
    BusClient client(sharedBus().address(), {});
    EXPECT_EQ(client.call("/A", "X", Args(), "", "test.glue.second").code, 1);
    EXPECT_EQ(client.call("/Elsewhere/deeper", "X", Args(), "", "test.glue.second").code, 7);
}

TEST(DBusGlue, RefusesATakenPathAndBadArguments) {
    GlueLoop loop("test.glue.refuse", "/A", handlerA);
    EXPECT_EQ(dbusRegisterObjectHandler(loop.conn(), "/A", handlerB), 0);
    EXPECT_EQ(dbusRegisterObjectHandler(loop.conn(), "/B", nullptr), 0);
    EXPECT_EQ(dbusRegisterObjectHandler(nullptr, "/B", handlerB), 0);
    // The same path that was refused with a null handler is still free: a refused registration
    // leaves nothing behind.
    EXPECT_NE(dbusRegisterObjectHandler(loop.conn(), "/B", handlerB), 0);
}

TEST(DBusGlue, ANameOwnedByAnotherGivesNoConnection) {
    BusClient owner(sharedBus().address(), {});
    DBusError err;
    dbus_error_init(&err);
    // The client becomes the primary owner first. Without this the dbusInit below could get the
    // name and the test would prove nothing.
    ASSERT_EQ(dbus_bus_request_name(owner.connection(), "test.glue.taken",
                                    DBUS_NAME_FLAG_DO_NOT_QUEUE, &err),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    // dbusInit takes no address, so the bus has to be chosen before it is called.
    dbusUseAddress(sharedBus().address().c_str());
    EXPECT_EQ(dbusInit("test.glue.taken", "/A", handlerA, nullptr, nullptr, true), nullptr);
}

TEST(DBusGlue, NoBusGivesNoConnection) {
    dbusUseAddress("unix:path=/nonexistent/bus");
    EXPECT_EQ(dbusInit("test.glue.nobus", "/A", handlerA, nullptr, nullptr, true), nullptr);
}

TEST(DBusGlue, SignalsFromAnotherThreadLeaveWhileTheLoopIsIdle) {
    GlueLoop loop("test.glue.wake", "/A", handlerA);
    loop.start();
    BusClient client(sharedBus().address(), {"test.glue.wake"});
    // Each one must arrive with no other traffic to carry it out.
    for (dbus_uint32_t id = 1; id <= 20; ++id) {
        // Sent from the test's thread while the loop sleeps. Waiting for each signal before
        // sending the next keeps one wake-up from carrying out several.
        sendSignal(loop.conn(), id);
        Message m;
        ASSERT_TRUE(client.waitSignal(id, m, "Ping")) << "signal " << id << " stayed queued";
    }
}

TEST(DBusGlue, ASignalTooLargeForOneWriteStillLeavesWhileTheLoopIsIdle) {
    GlueLoop loop("test.glue.large", "/A", handlerA);
    loop.start();
    BusClient client(sharedBus().address(), {"test.glue.large"});
    // More than the socket takes at once: the rest waits for the loop.
    std::vector<unsigned char> big(8 * 1024 * 1024, 0x5A);
    // libdbus wants the address of a pointer to the elements, not the elements themselves, hence
    // this separate variable.
    const unsigned char* p = big.data();
    dbus_uint32_t id = 77;
    DBusMessage* s = dbus_message_new_signal("/A", "test.glue", "Big");
    dbus_message_append_args(s, DBUS_TYPE_UINT32, &id, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &p,
                             static_cast<int>(big.size()), DBUS_TYPE_INVALID);
    dbus_connection_send(loop.conn(), s, nullptr);
    dbus_message_unref(s);
    Message m;
    ASSERT_TRUE(client.waitSignal(id, m, "Big"));
    // The length shows that the rest was written too, not just the part the first write took.
    EXPECT_EQ(m.bytes(1).size(), big.size());
}

TEST(DBusGlue, ExitEndsTheLoopAfterWritingWhatIsQueued) {
    GlueLoop loop("test.glue.exit", "/A", handlerA);
    loop.start();
    BusClient client(sharedBus().address(), {"test.glue.exit"});
    // Queues ids 100 to 149 and asks for the exit with no wait between. Signals of one sender keep
    // their order, so it is enough to look for 149, the last.
    for (dbus_uint32_t id = 100; id < 150; ++id) sendSignal(loop.conn(), id);
    dbusExitMainLoop();
    ASSERT_TRUE(loop.join(kGuard));
    Message m;
    EXPECT_TRUE(client.waitSignal(149, m, "Ping"));
}

TEST(DBusGlue, ExitBeforeTheLoopStartsEndsItAtOnce) {
    GlueLoop loop("test.glue.early", "/A", handlerA);
    // The request comes before there is a loop to end, so it has to be remembered until start; a
    // loop that forgot it would run into the guard time of join.
    dbusExitMainLoop();
    loop.start();
    EXPECT_TRUE(loop.join(kGuard));
}

TEST(DBusGlue, ALostBusEndsTheLoop) {
    // A bus of its own, since it gets killed: the shared one must live on for the other tests.
    auto bus = std::make_unique<PrivateBus>();
    GlueLoop loop("test.glue.lost", "/A", handlerA, nullptr, nullptr, bus->address());
    loop.start();
    // SIGKILL leaves the bus no chance to say goodbye, so the loop learns of it only from the
    // broken connection.
    kill(bus->pid(), SIGKILL);
    EXPECT_TRUE(loop.join(kGuard));
}

namespace {
// libdbus short of memory for one dispatch of a connection: it keeps what it
// has read and says so.
std::atomic<DBusConnection*> g_shortOfMemory{nullptr};
}  // namespace

// Defined in the test program, this is found ahead of the function of the same name in libdbus;
// RTLD_NEXT then gives the real one, to which all but the one chosen dispatch is passed on.
extern "C" DBusDispatchStatus dbus_connection_dispatch(DBusConnection* c) {
    using Real = DBusDispatchStatus (*)(DBusConnection*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "dbus_connection_dispatch"));
    if (g_shortOfMemory.load() == c) {
        // Once a call is in (what came before, the bus's own signals, passes).
        DBusMessage* next = dbus_connection_borrow_message(c);
        const bool call = next && dbus_message_get_type(next) == DBUS_MESSAGE_TYPE_METHOD_CALL;
        // A borrowed message has to go back before the connection is dispatched; the call stays at
        // the head of the queue for the later attempt.
        if (next) dbus_connection_return_message(c, next);
        DBusConnection* expected = c;
        // The exchange clears the mark as it matches, so the shortage is reported once and the
        // next dispatch goes through to libdbus.
        if (call && g_shortOfMemory.compare_exchange_strong(expected, nullptr))
            return DBUS_DISPATCH_NEED_MEMORY;
    }
    return real(c);
}

TEST(DBusGlue, ACallLibdbusCouldNotDispatchForWantOfMemoryIsDispatchedLater) {
    GlueLoop loop("test.glue.memory", "/A", handlerA);
    // Set before the loop starts, so that no call can be dispatched before the shortage is in
    // place.
    g_shortOfMemory = loop.conn();
    loop.start();
    BusClient client(sharedBus().address(), {});
    // Nothing else comes in to wake the loop.
    Reply r = client.call("/A", "X", Args(), "", "test.glue.memory", kGuard);
    // Null means the shortage was really played out; otherwise a good reply would say nothing
    // about dispatching again.
    EXPECT_EQ(g_shortOfMemory.load(), nullptr) << "the loop never dispatched";
    EXPECT_TRUE(r.received);
    EXPECT_EQ(r.code, 1);
}
