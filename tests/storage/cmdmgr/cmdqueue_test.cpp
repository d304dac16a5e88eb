// The command queue, the command base and the event record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AbortRequest.h"
#include "CmdQueue.h"
#include "cmdmgr_helpers.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

using PSS::BossEvent;
using PSS::Cmd;
using PSS::CmdQueue;
using cmdtest::Recorder;
using cmdtest::TestCmd;
using CmdPtr = boost::shared_ptr<Cmd>;

namespace {

// The commands in this file are never run. TestCmd just needs a recorder to refer to.
Recorder rec;

CmdPtr cmd(unsigned reqID, bool abortOK = true) {
    return CmdPtr(new TestCmd(rec, reqID, abortOK));
}

// The queue's identifiers, front first; the queue is left as it was.
std::vector<unsigned> ids(CmdQueue& q) {
    std::vector<CmdPtr> taken;
    while (CmdPtr c = q.getNext()) taken.push_back(c);
    std::vector<unsigned> out;
    for (auto& c : taken) out.push_back(c->reqID);
    // Putting them back from last to first restores the order: after taking 1, 2, 3 the queue
    // receives 3, then 2, then 1. The unchecked call is needed because the queue may hold more
    // than 25.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) q.addToFront_NoCheck(*it);
    return out;
}

// Adds the highest identifier first, so that the front ends up with firstID: n = 3 pushes 3, 2, 1
// and gives 1, 2, 3. The limit is not checked, which lets a test start from 26.
void fill(CmdQueue& q, unsigned n, unsigned firstID = 1) {
    for (unsigned i = 0; i < n; ++i) q.addToFront_NoCheck(cmd(firstID + n - 1 - i));
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t tracesContaining(const std::string& text) {
    auto lines = TraceBuffer::instance().snapshot();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace

struct CapacityCase {
    unsigned before;
    bool fullBefore;
    bool added;
    size_t after;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.before << " queued"; }

class CmdQueueCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CmdQueueCapacity, AddHonoursTheLimitOf25) {
    const CapacityCase& c = GetParam();
    CmdQueue q;
    fill(q, c.before);
    TraceBuffer::instance().clear();
    EXPECT_EQ(c.fullBefore, q.full());
    // Asking full() on a full queue logs one line. The count is taken before add(), which could
    // log more.
    EXPECT_EQ(c.fullBefore ? 1u : 0u, tracesContaining("CmdQueue::full() - Queue is full"));
    CmdPtr extra = cmd(1000);
    EXPECT_EQ(c.added, q.add(extra));
    EXPECT_EQ(c.after, q.size());
    std::vector<unsigned> got = ids(q);
    // add() puts the command at the back, so the last identifier is 1000 exactly when it was
    // accepted.
    EXPECT_EQ(c.added, got.back() == 1000u);
}

// 24 is the last size that still takes a command. 26 can arise only through the unchecked front
// add, and must count as full too.
INSTANTIATE_TEST_SUITE_P(Cases, CmdQueueCapacity,
                         ::testing::Values(CapacityCase{0, false, true, 1},
                                           CapacityCase{24, false, true, 25},
                                           CapacityCase{25, true, false, 25},
                                           CapacityCase{26, true, false, 26}));

TEST(CmdQueue, AddToFrontIgnoresTheLimit) {
    CmdQueue q;
    fill(q, 25);
    ASSERT_TRUE(q.full());
    q.addToFront_NoCheck(cmd(99));
    EXPECT_EQ(26u, q.size());
    EXPECT_EQ(99u, q.peekNext()->reqID);
    EXPECT_EQ(99u, q.getNext()->reqID);
    EXPECT_EQ(1u, q.peekNext()->reqID);
}

TEST(CmdQueue, GetNextOnEmptyGivesNothing) {
    CmdQueue q;
    EXPECT_FALSE(q.getNext());
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.full());
}

TEST(CmdQueue, AbortAllKeepsTheNonAbortableInOrder) {
    CmdQueue q;
    // Commands 2, 5 and 6 are the ones not abortable. The other four are removed, one trace line
    // each.
    const bool abortable[] = {true, false, true, true, false, false, true};
    for (unsigned i = 0; i < 7; ++i) q.add(cmd(i + 1, abortable[i]));
    TraceBuffer::instance().clear();
    q.abort();
    EXPECT_EQ((std::vector<unsigned>{2, 5, 6}), ids(q));
    EXPECT_EQ(4u, tracesContaining("CmdQueue::abort() - removing cmd from queue\n"));
}

// found tells whether the identifier was in the queue, not whether anything was removed: a command
// that is not abortable gives true and stays in left.
struct AbortIdCase {
    const char* what;
    std::vector<std::pair<unsigned, bool>> queue;  // reqID, abortOK
    unsigned target;
    bool found;
    std::vector<unsigned> left;
};

void PrintTo(const AbortIdCase& c, std::ostream* os) { *os << c.what; }

class CmdQueueAbortId : public ::testing::TestWithParam<AbortIdCase> {};

TEST_P(CmdQueueAbortId, ReportsFoundNotRemoved) {
    const AbortIdCase& c = GetParam();
    CmdQueue q;
    for (auto& e : c.queue) q.add(cmd(e.first, e.second));
    EXPECT_EQ(c.found, q.abort(c.target)) << c.what;
    EXPECT_EQ(c.left, ids(q)) << c.what;
}

// The search ends at the first match. With two commands numbered 2, the first not abortable, both
// stay although the second could have been removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmdQueueAbortId,
    ::testing::Values(
        AbortIdCase{"absent", {{1, true}, {2, true}}, 9, false, {1, 2}},
        AbortIdCase{"abortable", {{1, true}, {2, true}, {3, true}}, 2, true, {1, 3}},
        AbortIdCase{"not abortable", {{1, true}, {2, false}}, 2, true, {1, 2}},
        AbortIdCase{"first match only", {{2, false}, {2, true}}, 2, true, {2, 2}},
        AbortIdCase{"first of two abortable", {{2, true}, {3, true}, {2, true}}, 2, true, {3, 2}},
        AbortIdCase{"empty", {}, 1, false, {}}));

TEST(CmdQueue, RemoveGoesByIdentity) {
    CmdQueue q;
    // Both carry identifier 7 but are different objects, so removing the twin must not touch a.
    CmdPtr a = cmd(7), twin = cmd(7);
    q.add(cmd(1));
    q.add(a);
    EXPECT_FALSE(q.remove(twin));
    EXPECT_EQ(2u, q.size());
    EXPECT_TRUE(q.remove(a));
    EXPECT_EQ((std::vector<unsigned>{1}), ids(q));
    EXPECT_FALSE(q.remove(a));
}

// A pending abort answer survives both kinds of abort, and an abort naming
// its identifier goes on to the commands behind it.
TEST(CmdQueue, AbortAnswerIsNeverDroppedNorNamed) {
    CmdQueue q;
    // Targets command 3 and has 50 as its own identifier, the same as the ordinary command added
    // behind it.
    CmdPtr answer(new PSS::AbortRequest(3, 50));
    // The answer counts as abortable, so it is not this flag that keeps it in the queue.
    EXPECT_TRUE(answer->abortOK);
    q.add(answer);
    q.add(cmd(50, true));
    // Passes over the answer and removes the command behind it. The second call finds the answer
    // alone and returns false.
    EXPECT_TRUE(q.abort(50));
    EXPECT_EQ((std::vector<unsigned>{50}), ids(q));
    EXPECT_EQ(answer.get(), q.peekNext().get());
    EXPECT_FALSE(q.abort(50));
    q.abort();
    EXPECT_EQ(answer.get(), q.peekNext().get());
    EXPECT_EQ(1u, q.size());
}

TEST(CmdQueue, DropsItsCommandsWhenDestroyed) {
    CmdPtr c = cmd(1);
    {
        CmdQueue q;
        q.add(c);
        // One reference is c, the other the queue's. The second must be gone once the queue is
        // destroyed.
        EXPECT_EQ(2, c.use_count());
    }
    EXPECT_EQ(1, c.use_count());
}

TEST(Cmd, NewCommandDumpsItsStatusTwice) {
    TestCmd c(rec, 12, false, nullptr, false, "Sample");
    EXPECT_EQ(0, c.status);
    std::string text = Dump::toString(c);
    for (const char* field : {"\"name\"", "\"type\"", "\"abortOK\"", "\"reqID\""})
        EXPECT_NE(std::string::npos, text.find(field)) << text;
    // The status is written twice under the same key, first as a number and then as its text.
    std::string both = std::string("\"status\": 0, \"status\": \"") +
                       StorageDbus::cmdRcToString(0) + "\"";
    EXPECT_NE(std::string::npos, text.find(both)) << text;
}

TEST(Cmd, AbortRequestIsCommand71) {
    PSS::AbortRequest a(3, 50);
    EXPECT_STREQ("AbortCommand", a.name);
    EXPECT_EQ(71u, a.type);
    EXPECT_TRUE(a.abortOK);
    EXPECT_EQ(50u, a.reqID);
    EXPECT_EQ(3u, a._targetReqID);
    EXPECT_EQ(0, a.status);
}

TEST(BossEvent, ShutdownOutranksEveryAbort) {
    // Arguments are type, data1 and data2. The priority follows from the type: 1 for a shutdown, 0
    // for the others.
    BossEvent shutdown(2, 0, 0), abortA(1, 5, 6), abortB(1, 7, 8), blank(0, 0, 0);
    EXPECT_EQ(1u, shutdown.priority);
    EXPECT_EQ(0u, abortA.priority);
    EXPECT_EQ(0u, blank.priority);
    EXPECT_TRUE(shutdown > abortA);
    EXPECT_TRUE(abortA < shutdown);
    // Only the priority is compared. Two aborts with different data are neither less nor greater
    // than each other.
    EXPECT_FALSE(abortA < abortB);
    EXPECT_FALSE(abortA > abortB);
    EXPECT_FALSE(abortB < abortA);

    // push_heap keeps the greatest element at the front, so the shutdown gets there although two
    // aborts went in before it.
    std::vector<BossEvent> heap;
    for (const BossEvent& e : {abortA, abortB, shutdown, blank}) {
        heap.push_back(e);
        std::push_heap(heap.begin(), heap.end());
    }
    EXPECT_EQ(2u, heap.front().type);
}

TEST(BossEvent, DumpNestsTheFields) {
    std::string text = Dump::toString(BossEvent(1, 5, 6));
    size_t cls = text.find("\"ClassName\"");
    // Searching from the class name finds the brace that opens the nested object, not the outer
    // one.
    size_t open = text.find('{', cls);
    ASSERT_NE(std::string::npos, cls) << text;
    ASSERT_NE(std::string::npos, open) << text;
    for (const char* field : {"\"priority\"", "\"type\"", "\"data1\"", "\"data2\""})
        EXPECT_GT(text.find(field), open) << text;
}
