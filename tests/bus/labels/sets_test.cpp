// Label sets over the bus: adding each kind, the labels each gives, the
// active set and the next label as the project database keeps them, and
// the checks that refuse a request before the project is touched.
#include <fcntl.h>
#include <unistd.h>

#include "../results/ResultsKit.h"
#include "project/LabelSet.h"
#include "project/TestSet.h"

using namespace ResultsKit;

namespace {

const char* const DEF = "DEFAULT";
// Result types for the add requests. The refusal table sends 3, the next value up, and expects
// BAD_ARGS.
const uint32_t COPPER = 1, FIBER = 2;

// Argument 3 is the string array of a GetLabelList reply ("uuuas"); argument 2 before it is the
// index of the next label.
std::vector<std::string> labelsOf(const Answer& a) { return a.response.strings(3); }

// Counts upwards, so from > to gives an empty list; a descending set has to be spelled out by its
// test. seq("A", 1, 5, 2) gives A01 to A05.
std::vector<std::string> seq(const std::string& prefix, int from, int to, int digits) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) {
        std::string n = std::to_string(i);
        // The clamp to 0 keeps a number with more digits than asked for whole. Without it the
        // negative count would turn into a huge size_t.
        out.push_back(prefix + std::string(size_t(std::max(0, digits - int(n.size()))), '0') + n);
    }
    return out;
}

// Puts the file straight into the label folder instead of importing it, so the master gets no
// entry for it; AddRandomLabelSet reads it all the same. O_TRUNC lets a test write the same name
// again with shorter content and leave no tail of the old one.
void writeLabelFile(const ScratchRoot& root, const std::string& name, const std::string& bytes) {
    int fd = ::open(root.at("microsd_userdata/labels/" + name).c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// The request helpers return the whole reply without judging it, so that a test can also use them
// where it expects a refusal. added() is the one that insists on OK.
class LabelSets : public DaemonTest {
protected:
    Answer addSeq(const std::string& start, const std::string& end, uint32_t type = FIBER,
                  uint32_t vec = 1, const std::string& proj = DEF) {
        return ask(c(), "AddSeqLabelSet", Args().s(proj).s(start).s(end).u(type).u(vec));
    }
    Answer addAI(const std::string& start, uint32_t maxLength, const std::string& proj = DEF) {
        return ask(c(), "AddAILabelSet", Args().s(proj).s(start).u(maxLength));
    }
    // The reply has the file status at argument 2, which moves the new ID to 3: pass 3 as idArg to
    // added().
    Answer addRandom(const std::string& name, const std::string& file, uint32_t type = COPPER,
                     uint32_t vec = 1) {
        return ask(c(), "AddRandomLabelSet", Args().s(DEF).s(name).s(file).u(type).u(vec));
    }
    // Test set -1 with cable end 0 asks for the full list, whatever the next label is. With a real
    // test set the cable end may not be 0, and the list then starts at the next label.
    Answer allLabels(int set) {
        return ask(c(), "GetLabelList", Args().s(DEF).i(set).i(-1).i(0));
    }
    // idArg is 2 for sequential and auto-increment sets and 3 for random ones. EXPECT does not end
    // the test, so after a failed add the returned ID is that of the refusal.
    int added(const Answer& a, size_t idArg = 2) {
        EXPECT_EQ(a.code, OK);
        return a.response.i(idArg);
    }
};

// The project as the daemon left it in its database.
struct Kept {
    int active;
    std::string next;
    unsigned sets;
    // Lets a refused request show up even if it left the other three fields as they were but was
    // still counted as a change.
    uint32_t changes;
};
// Reads through the store and not over the bus, so it also works between stop() and start().
Kept kept(const Store& store) {
    Project::Core core = store.core(DEF);
    return {core.getActiveLabelSet(), core.getNextLabel(),
            unsigned(core.getLabelSetList().getCount()), core.getChangeCount()};
}

}  // namespace

// The sets are added first and listed afterwards, so each list also shows that the sets added
// later did not disturb it.
TEST_F(LabelSets, EachKindGivesItsLabels) {
    Answer s = addSeq("A01", "A05");
    int seqID = added(s);
    EXPECT_EQ(s.response.signature, "uuiay");
    EXPECT_FALSE(s.response.bytes(3).empty());
    int down = added(addSeq("B10", "B08", COPPER));
    // "Cable" has 5 characters and the limit is 6, which leaves room for one digit: the bare start
    // label, then Cable1 to Cable9, ten in total.
    int ai = added(addAI("Cable", 6));
    writeLabelFile(root, "random.txt", "  North 1\r\nSouth\n\n\r\nEast \t\n");
    // A tab is not a blank: the third line makes the file illegal.
    Answer bad = addRandom("R", "random.txt");
    EXPECT_EQ(bad.code, CORRUPT);
    EXPECT_EQ(bad.response.u(2), 4u);
    // The same file with the tab gone. Blanks at the ends are dropped but the one inside "North 1"
    // stays, and the run of line ends after "South" gives no empty label, so three labels remain.
    writeLabelFile(root, "random.txt", "  North 1\r\nSouth\n\n\r\nEast  \n");
    Answer r = addRandom("R", "random.txt");
    EXPECT_EQ(r.response.signature, "uuuiay");
    EXPECT_EQ(r.response.u(2), 1u) << "file status";
    int rnd = added(r, 3);

    struct Case {
        int set;
        std::vector<std::string> labels;
    } cases[] = {
        {seqID, seq("A", 1, 5, 2)},
        {down, {"B10", "B09", "B08"}},
        {ai, {"Cable", "Cable1", "Cable2", "Cable3", "Cable4", "Cable5", "Cable6", "Cable7",
              "Cable8", "Cable9"}},
        {rnd, {"North 1", "South", "East"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.set);
        Answer l = allLabels(k.set);
        EXPECT_EQ(l.code, OK);
        EXPECT_EQ(l.response.signature, "uuuas");
        EXPECT_EQ(l.response.u(2), 0u);
        EXPECT_EQ(labelsOf(l), k.labels);
    }
    // Four, not five: the random set refused for its tab left nothing in the project.
    EXPECT_EQ(kept(store).sets, 4u);
    EXPECT_EQ(listDir(root.at("microsd_userdata/labels")), std::vector<std::string>{"random.txt"});
}

TEST_F(LabelSets, TheActiveSetAndTheNextLabelAreKeptAcrossARestart) {
    int a = added(addSeq("A01", "A05"));
    int b = added(addSeq("C1", "C3", COPPER));
    Answer act = ask(c(), "SetActiveLabelSet", Args().s(DEF).i(b));
    ASSERT_EQ(act.code, OK);
    EXPECT_EQ(kept(store).active, b);
    EXPECT_EQ(kept(store).next, "C1") << "a new active set starts at its first label";
    // SetNextLabel names a project but no set, so the set meant must be the active one before
    // "A03" is sent.
    act = ask(c(), "SetActiveLabelSet", Args().s(DEF).i(a));
    ASSERT_EQ(act.code, OK);
    Answer next = ask(c(), "SetNextLabel", Args().s(DEF).s("A03"));
    ASSERT_EQ(next.code, OK);

    // The labels still to do for a test set and a cable end begin there.
    Project::CopperTestSet ts;
    ts.setModuleID(0x0201);
    Answer t = ask(c(), "AddTestSet", Args().s(DEF).ay(ts.toBytes()));
    ASSERT_EQ(t.code, OK);
    Answer todo = ask(c(), "GetLabelList", Args().s(DEF).i(a).i(t.response.i(2)).i(1));
    EXPECT_EQ(todo.code, OK);
    // The index counts from 0 in the whole set: A01 is 0, A02 is 1, A03 is 2. The labels returned
    // start there, so three of the five come back.
    EXPECT_EQ(todo.response.u(2), 2u) << "index of the next label";
    EXPECT_EQ(labelsOf(todo), seq("A", 3, 5, 2));

    stop();
    // No daemon runs at this point, so these values can have come from nowhere but the database.
    EXPECT_EQ(kept(store).active, a);
    EXPECT_EQ(kept(store).next, "A03");
    start();
    std::unique_ptr<Project::Core> core;
    {
        // The daemon started again is asked as well, to show that it loads what the database
        // holds. The response is awaited under the ID sent with the request.
        uint32_t id = nextID();
        ASSERT_EQ(c().accept(PATH, "GetProject", Args().s(DEF).u(id)), 0);
        Message m;
        ASSERT_TRUE(c().waitSignal(id, m, "GetProjectResponse"));
        core.reset(new Project::Core());
        ASSERT_TRUE(decode(m.bytes(2), *core));
    }
    EXPECT_EQ(core->getActiveLabelSet(), a);
    EXPECT_EQ(core->getNextLabel(), "A03");

    // Replacing the active set's range moves the next label into it.
    Project::SequentialLabelSet changed("A10", "A12");
    // The ID selects the set to be replaced; a set with ID 0 is refused. Result type and tests are
    // given again because the whole set is sent, not just the new range.
    changed.setID(a);
    changed.setResultType(FIBER);
    changed.setTestTypeVec(1);
    EXPECT_EQ(ask(c(), "ModifyLabelSet", Args().s(DEF).ay(bytesOf(changed))).code, OK);
    EXPECT_EQ(labelsOf(allLabels(a)), seq("A", 10, 12, 2));
    // A03 lies outside A10 to A12, so the next label falls to the first of the new range.
    EXPECT_EQ(kept(store).next, "A10");

    // The set deleted is the active one, and set b is the one that remains.
    Answer del = ask(c(), "DeleteLabelSet", Args().s(DEF).i(a));
    EXPECT_EQ(del.code, OK);
    EXPECT_FALSE(del.response.bytes(2).empty());
    EXPECT_EQ(kept(store).sets, 1u);
    EXPECT_EQ(allLabels(a).code, NOT_FOUND);
}

// Every refused request answers with its code and leaves the project alone.
TEST_F(LabelSets, RefusedRequestsChangeNothing) {
    int id = added(addSeq("A1", "A3"));
    ASSERT_EQ(ask(c(), "SetActiveLabelSet", Args().s(DEF).i(id)).code, OK);
    // Taken after the set was made active, so there is an active set and a next label, A1, for a
    // faulty refusal to disturb.
    const Kept before = kept(store);
    Project::SequentialLabelSet zero("A1", "A2");
    zero.setID(0);
    Project::AutoIncrementLabelSet longName("X", 5);
    // A valid ID leaves the 256-character name as the reason for the refusal.
    longName.setID(id);
    longName.setName(std::string(256, 'n'));
    // One more than the 60 bytes a label may have.
    const std::string label61(61, 'L');

    // Rows sit just past a limit where there is one: A1 to A5001 is 5001 labels, one over 5000.
    // The two largest AI lengths would be negative as a signed int (0xFFFFFFFF is -1) and so pass
    // a plain "not above 60" test. Rows that say "reaches the store" pass or skip the first
    // argument checks and get the store's answer, such as NOT_FOUND for set -2, while -1 and 0 are
    // stopped earlier with BAD_ARGS.
    struct Case {
        const char* what;
        const char* member;
        Args args;
        uint32_t code;
    } cases[] = {
        {"seq: no project", "AddSeqLabelSet", Args().s("").s("A1").s("A2").u(FIBER).u(1), BAD_ARGS},
        {"seq: no start", "AddSeqLabelSet", Args().s(DEF).s("").s("A2").u(FIBER).u(1), BAD_ARGS},
        {"seq: no end", "AddSeqLabelSet", Args().s(DEF).s("A1").s("").u(FIBER).u(1), BAD_ARGS},
        {"seq: result type", "AddSeqLabelSet", Args().s(DEF).s("A1").s("A2").u(3).u(1), BAD_ARGS},
        {"seq: no tests", "AddSeqLabelSet", Args().s(DEF).s("A1").s("A2").u(FIBER).u(0), BAD_ARGS},
        {"seq: too many", "AddSeqLabelSet", Args().s(DEF).s("A1").s("A5001").u(FIBER).u(1), LIMIT},
        {"seq: unknown project", "AddSeqLabelSet", Args().s("None").s("A1").s("A2").u(1).u(1),
         NOT_FOUND},
        {"ai: no project", "AddAILabelSet", Args().s("").s("X").u(5), BAD_ARGS},
        {"ai: start reaches the store", "AddAILabelSet", Args().s(DEF).s("").u(5), BAD_ARGS},
        {"ai: longer than a label", "AddAILabelSet", Args().s(DEF).s("X").u(61), BAD_ARGS},
        {"ai: above INT_MAX", "AddAILabelSet", Args().s(DEF).s("X").u(0x80000005u), BAD_ARGS},
        {"ai: largest", "AddAILabelSet", Args().s(DEF).s("X").u(0xFFFFFFFFu), BAD_ARGS},
        {"random: no file", "AddRandomLabelSet", Args().s(DEF).s("R").s("").u(1).u(1), BAD_ARGS},
        {"random: path", "AddRandomLabelSet", Args().s(DEF).s("R").s("../x").u(1).u(1), BAD_ARGS},
        {"random: dot dot", "AddRandomLabelSet", Args().s(DEF).s("R").s("..").u(1).u(1), BAD_ARGS},
        {"random: long set name", "AddRandomLabelSet",
         Args().s(DEF).s(std::string(256, 'n')).s("f").u(1).u(1), BAD_ARGS},
        {"random: missing file", "AddRandomLabelSet", Args().s(DEF).s("R").s("nope").u(1).u(1),
         NOT_FOUND},
        {"active: -1", "SetActiveLabelSet", Args().s(DEF).i(-1), BAD_ARGS},
        {"active: 0", "SetActiveLabelSet", Args().s(DEF).i(0), BAD_ARGS},
        {"active: -2 reaches the store", "SetActiveLabelSet", Args().s(DEF).i(-2), NOT_FOUND},
        {"active: no project", "SetActiveLabelSet", Args().s("").i(id), BAD_ARGS},
        {"next: no project", "SetNextLabel", Args().s("").s("A2"), BAD_ARGS},
        {"next: too long", "SetNextLabel", Args().s(DEF).s(label61), BAD_ARGS},
        {"delete: -1", "DeleteLabelSet", Args().s(DEF).i(-1), BAD_ARGS},
        {"delete: 0", "DeleteLabelSet", Args().s(DEF).i(0), BAD_ARGS},
        {"delete: -2 reaches the store", "DeleteLabelSet", Args().s(DEF).i(-2), NOT_FOUND},
        {"modify: not a set", "ModifyLabelSet", Args().s(DEF).ay({1, 2, 3}), BAD_ARGS},
        {"modify: ID 0", "ModifyLabelSet", Args().s(DEF).ay(bytesOf(zero)), BAD_ARGS},
        {"modify: long name", "ModifyLabelSet", Args().s(DEF).ay(bytesOf(longName)), BAD_ARGS},
        {"list: set -1", "GetLabelList", Args().s(DEF).i(-1).i(-1).i(1), BAD_ARGS},
        {"list: set 0 reaches the store", "GetLabelList", Args().s(DEF).i(0).i(-1).i(1),
         NOT_FOUND},
        {"list: cable end 0", "GetLabelList", Args().s(DEF).i(id).i(3).i(0), BAD_ARGS},
        {"list: cable end 3", "GetLabelList", Args().s(DEF).i(id).i(3).i(3), BAD_ARGS},
        {"list: no project", "GetLabelList", Args().s("").i(id).i(-1).i(1), BAD_ARGS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Answer a = ask(c(), k.member, k.args);
        // The call itself is accepted; the refusal arrives in the response.
        EXPECT_EQ(a.accepted, 0);
        EXPECT_EQ(a.code, k.code);
        if (std::string(k.member).compare(0, 3, "Add") == 0) {
            // Counted from the end because the add replies differ in length: index 2 of 4
            // arguments in "uuiay", 3 of 5 in "uuuiay".
            EXPECT_EQ(a.response.i(a.response.args.size() - 2), -1) << "no new ID";
        }
        // Read again after each row, so a change is reported under the row that caused it.
        const Kept now = kept(store);
        EXPECT_EQ(now.sets, before.sets);
        EXPECT_EQ(now.active, before.active);
        EXPECT_EQ(now.next, before.next);
        EXPECT_EQ(now.changes, before.changes);
    }
    // An empty next label is one the store takes.
    EXPECT_EQ(ask(c(), "SetNextLabel", Args().s(DEF).s("")).code, OK);
    EXPECT_EQ(kept(store).next, "");
}

TEST_F(LabelSets, FiveThousandLabelsComeBackInOneReply) {
    std::string file;
    std::vector<std::string> want;
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(i);
        // Padded to 60 bytes, the longest label, with the number at the end to keep each one
        // distinct. With CR and LF a line is 62 bytes, and 5000 of them make 310000, the largest
        // file size that is still read.
        want.push_back(std::string(60 - n.size(), 'x') + n);
        file += want.back() + "\r\n";
    }
    writeLabelFile(root, "big.txt", file);
    int id = added(addRandom("Big", "big.txt"), 3);
    Answer all = allLabels(id);
    EXPECT_EQ(all.code, OK);
    EXPECT_EQ(labelsOf(all), want);
    // The largest sequence allowed; one label more gives LIMIT.
    int s = added(addSeq("S0001", "S5000"));
    EXPECT_EQ(labelsOf(allLabels(s)).size(), 5000u);
}

// With its next label emptied, an auto-increment set begins at its start
// label again, as the other kinds begin at their first free one.
TEST_F(LabelSets, AnEmptiedNextLabelBeginsAtTheStartLabel) {
    int ai = added(addAI("A1", 3));
    Project::CopperTestSet ts;
    ts.setModuleID(0x0201);
    Answer t = ask(c(), "AddTestSet", Args().s(DEF).ay(ts.toBytes()));
    ASSERT_EQ(t.code, OK);
    ASSERT_EQ(ask(c(), "SetActiveTestSet", Args().s(DEF).i(t.response.i(2))).code, OK);
    ASSERT_EQ(ask(c(), "SetActiveLabelSet", Args().s(DEF).i(ai)).code, OK);
    // Must follow SetActiveLabelSet, which sets the next label to the set's first one. In the
    // other order A1 would already be there and the last check would prove nothing.
    ASSERT_EQ(ask(c(), "SetNextLabel", Args().s(DEF).s("")).code, OK);
    // Storing a result is what moves the next label on; here it starts from an empty one.
    ASSERT_EQ(storeFiber(c(), DEF, "Manual", fiberBytes(), false, false, false, 1).code, OK);
    EXPECT_EQ(kept(store).next, "A1");
}
