// Test sets and label sets: their bytes, their labels, and how a project
// keeps them.
#include <memory>

#include "ProjectFixture.h"
#include "storageif/StorageCodes.h"

namespace {

using namespace ProjectTest;
using Project::Boss;
using Project::LabelSet;
using Project::TestSet;

// These tests take test sets and label sets through three layers: their serialized bytes, the
// arithmetic of label names, and a project kept on disk by a Boss. The byte tests serialize an
// object, rebuild it through the static create of its base class and compare the two, then feed
// create damaged bytes. The project tests make a project in the scratch folder, change it through
// Boss calls and mostly close and reopen it, so that the values checked come from the file and not
// from memory. Where a test needs a damaged project, it closes the Boss first and edits the SQLite
// file directly.
class SetsTest : public Scratch {};

// The bytes are copied out because the builder owns its buffer and goes away on return. A failed
// serialize is reported but does not stop the test, so the caller then works on whatever was
// written.
std::vector<unsigned char> bytesOf(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return std::vector<unsigned char>(b.buffer(), b.buffer() + b.size());
}

// The ID is left unset, since addTestSet gives it. The custom limit flag matters beyond the byte
// tests: it is what makes containsCustomLimits true once the set is in a project.
Project::OtdrTestSet otdr(const std::string& name, uint32_t mask = 0x3) {
    Project::OtdrTestSet t;
    t.setName(name);
    t.setModuleID(17);
    t.setWavelengthMask(mask);
    t.setPulseWidthNs(100);
    t.setUsesCustomLimit(true);
    return t;
}

TEST(TestSetBytes, EachKindComesBackAsItsClass) {
    Project::OtdrTestSet o = otdr("long haul");
    Project::CopperTestSet c;
    c.setLimitName("Cat6A");
    c.setCableName("mine");
    c.setUsesCustomCable(true);
    Project::LossLengthTestSet l;
    l.setWavelengthMask(0x5);
    l.setReferenceMethod(2);
    TestSet* sets[] = {&o, &c, &l};
    for (TestSet* in : sets) {
        std::vector<unsigned char> bytes = bytesOf(*in);
        // The status starts as an error, so the STREAM_OK expected below must have been written by
        // create. The tests of bad bytes start from STREAM_OK for the same reason.
        Marshal::StreamOpStatus st = Marshal::STREAM_ERROR;
        std::unique_ptr<TestSet> out(TestSet::create(bytes.data(), unsigned(bytes.size()), st));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(st, Marshal::STREAM_OK);
        EXPECT_EQ(out->getType(), in->getType());
        // typeid on the dereferenced pointers compares the classes of the objects themselves, so a
        // plain TestSet that merely carries the right kind number would fail here.
        EXPECT_EQ(typeid(*out), typeid(*in));
        // Serializing the copy again and comparing bytes covers every field that is written,
        // without a getter check for each one.
        EXPECT_EQ(bytesOf(*out), bytes);
    }
}

TEST(TestSetBytes, AnUnknownKindDecodesButIsOnlyAPlainSet) {
    // Kind 3 belongs to none of the three derived classes used above. Decoding keeps the number
    // and gives a base object, so code that needs the fields of a kind has to check the class, not
    // just test for null. A project refuses to add such a set.
    TestSet unknown(3);
    unknown.setModuleID(9);
    std::vector<unsigned char> bytes = bytesOf(unknown);
    Marshal::StreamOpStatus st = Marshal::STREAM_ERROR;
    std::unique_ptr<TestSet> out(TestSet::create(bytes.data(), unsigned(bytes.size()), st));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getType(), 3);
    EXPECT_EQ(dynamic_cast<Project::OtdrTestSet*>(out.get()), nullptr);
}

TEST(TestSetBytes, UndecodableBytesGiveNullAndAStatus) {
    Project::OtdrTestSet o = otdr("x");
    std::vector<unsigned char> good = bytesOf(o);
    // Every cut of a good record fails cleanly.
    for (size_t n = 0; n < good.size(); ++n) {
        // Each cut runs from 0 bytes up to one byte short of the full record. The status is fresh
        // in every round, so an error from an earlier cut cannot hide a missing one.
        Marshal::StreamOpStatus st = Marshal::STREAM_OK;
        std::unique_ptr<TestSet> out(TestSet::create(good.data(), unsigned(n), st));
        EXPECT_EQ(out, nullptr) << n;
        EXPECT_NE(st, Marshal::STREAM_OK) << n;
    }
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> trailing = good;
    trailing.push_back(0);
    std::vector<unsigned char> wrongType = good;
    wrongType[8] ^= 0x40;  // serial type identifier
    std::vector<unsigned char> hugeName = good;
    // The name's count follows header (28), kind, id and module (12).
    hugeName[40] = hugeName[41] = hugeName[42] = hugeName[43] = 0xFF;
    std::vector<unsigned char> longer = good;
    longer[12] += 1;  // record length beyond the data
    Case cases[] = {{"trailing byte", trailing},
                    {"other serial type", wrongType},
                    {"string count beyond the data", hugeName},
                    {"length beyond the data", longer}};
    for (const Case& c : cases) {
        Marshal::StreamOpStatus st = Marshal::STREAM_OK;
        std::unique_ptr<TestSet> out(TestSet::create(c.bytes.data(), unsigned(c.bytes.size()), st));
        EXPECT_EQ(out, nullptr) << c.what;
        EXPECT_NE(st, Marshal::STREAM_OK) << c.what;
    }
    Marshal::StreamOpStatus st = Marshal::STREAM_OK;
    // The length of 10 makes the null pointer the only sign that there is nothing to read.
    EXPECT_EQ(TestSet::create(nullptr, 10, st), nullptr);
    EXPECT_NE(st, Marshal::STREAM_OK);
}

TEST_F(SetsTest, TestSetsAreAddedModifiedAndRemovedDurably) {
    Boss boss;
    makeProject(boss, "P", "1");
    Project::OtdrTestSet o = otdr("A");
    // The set stays the caller's: it is a local object that is changed and passed again below, so
    // the project must not delete it.
    TestSet* set = &o;
    int id = -1;
    ASSERT_EQ(boss.addTestSet(set, id), 0);
    EXPECT_GT(id, 0);
    // The new ID comes back twice, in the out argument and in the object. modifyTestSet below
    // depends on the second, as it gets no ID of its own.
    EXPECT_EQ(o.getID(), id);
    ASSERT_EQ(boss.setActiveTestSet(id), 0);
    // The active choice is stored before the project closes, and the test expects it back after
    // reopening.
    ASSERT_EQ(boss.storeCore(), 0);
    EXPECT_TRUE(boss.core()->containsCustomLimits());
    // The project holds just the OTDR set with its custom limit, so nothing in it uses a custom
    // cable.
    EXPECT_FALSE(boss.core()->containsCustomCables());

    o.setWavelengthMask(0x7);
    ASSERT_EQ(boss.modifyTestSet(set), 0);
    Project::OtdrTestSet ghost = otdr("ghost");
    // The project has a single set, so id + 100 matches nothing. A modification never adds a set
    // that is not there.
    ghost.setID(id + 100);
    TestSet* g = &ghost;
    EXPECT_EQ(boss.modifyTestSet(g), PSS::DAL_NOT_FOUND);
    TestSet unknown(3);
    TestSet* u = &unknown;
    int uid = -1;
    EXPECT_EQ(boss.addTestSet(u, uid), PSS::DAL_INVALID_ARGUMENT);
    // A refused add leaves the caller's ID as it was.
    EXPECT_EQ(uid, -1);
    boss.close();

    ASSERT_EQ(boss.openProject(at("1")), 0);
    ASSERT_EQ(boss.core()->getTestSetList().getCount(), 1u);
    auto* stored = dynamic_cast<Project::OtdrTestSet*>(boss.core()->getTestSetList().find(id));
    ASSERT_NE(stored, nullptr);
    // The mask was 0x3 when the set was added, so 0x7 shows that the modification reached the file
    // too.
    EXPECT_EQ(stored->getWavelengthMask(), 0x7u);
    EXPECT_EQ(boss.core()->getActiveTestSet(), id);

    EXPECT_EQ(boss.removeTestSet(id + 1), PSS::DAL_NOT_FOUND);
    ASSERT_EQ(boss.removeTestSet(id), 0);
    // Removing the active set also clears the choice, so the project does not point at a set it no
    // longer has.
    EXPECT_EQ(boss.core()->getActiveTestSet(), -1);
    boss.close();
    ASSERT_EQ(boss.openProject(at("1")), 0);
    EXPECT_EQ(boss.core()->getTestSetList().getCount(), 0u);
    // The next set gets a new ID.
    Project::CopperTestSet c;
    TestSet* cs = &c;
    int id2 = -1;
    ASSERT_EQ(boss.addTestSet(cs, id2), 0);
    // The list is empty and freshly read from the file here, yet the old ID is not used again. If
    // the first set had ID 1, this one gets at least 2, so a stale reference cannot land on a
    // different set.
    EXPECT_GT(id2, id);
}

TEST_F(SetsTest, ADamagedTestSetBlobMakesTheProjectDamaged) {
    Boss boss;
    makeProject(boss, "P", "1");
    Project::OtdrTestSet o = otdr("A");
    TestSet* set = &o;
    int id = -1;
    ASSERT_EQ(boss.addTestSet(set, id), 0);
    // The project is closed before a second connection edits its file, so no open Boss holds the
    // database or an older copy of the row.
    boss.close();
    sqlite3* db = nullptr;
    sqlite3_open(at("1/project.sql").c_str(), &db);
    // SQLite's substr counts from 1, so this keeps the first 30 bytes: the 28-byte header and 2
    // bytes of the kind. The blob is still there but its record is cut short.
    sqlite3_exec(db, "UPDATE TestSets SET data = substr(data, 1, 30);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(boss.openProject(at("1")), PSS::DAL_CORRUPT);
    // A single unreadable set fails the whole open, and no half-loaded core is left behind.
    EXPECT_EQ(boss.core(), nullptr);
}

TEST(LabelSequences, StartAndEndMakeASequenceOrNot) {
    struct Case {
        const char* start;
        const char* end;
        int code;
        unsigned size;
        const char* last;
    };
    // The size is the distance between the two numbers plus one, in either direction: 7 to 12
    // gives 6 labels, and P-005 down to P-001 gives 5. Zero padding is a minimum width, so A01 may
    // grow to A100, but A001 cannot end at A10, which is narrower than its start. X and Y have no
    // number to count, and A1 and B5 differ before the number. The limit is 5000 labels.
    const Case cases[] = {
        {"A1", "A5", 0, 5, "A5"},
        {"P-005", "P-001", 0, 5, "P-001"},
        {"7", "12", 0, 6, "12"},
        {"A01", "A100", 0, 100, "A100"},
        {"A001", "A10", PSS::DAL_INVALID_ARGUMENT, 0, ""},
        {"X", "Y", PSS::DAL_INVALID_ARGUMENT, 0, ""},
        {"A1", "B5", PSS::DAL_INVALID_ARGUMENT, 0, ""},
        {"", "A5", PSS::DAL_INVALID_ARGUMENT, 0, ""},
        {"1", "5000", 0, 5000, "5000"},
        {"1", "5001", PSS::DAL_LIMIT_REACHED, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Project::SequentialLabelSet::validate(c.start, c.end), c.code) << c.start;
        // The constructor takes a bad pair without complaint and gives a set of size 0. Only
        // validate tells why, so callers have to ask it for the code.
        Project::SequentialLabelSet s(c.start, c.end);
        EXPECT_EQ(s.size(), c.size) << c.start;
        // For an empty set c.size - 1 would wrap round to the largest unsigned value, so the label
        // checks are skipped.
        if (c.size) {
            EXPECT_EQ(s.labelAt(c.size - 1), c.last);
            EXPECT_EQ(s.labelAt(0), c.start);
            // indexOf gives a signed result because -1 means not in the set. The cast keeps the
            // comparison signed as well.
            EXPECT_EQ(s.indexOf(c.last), (long long)c.size - 1);
        }
    }
    Project::SequentialLabelSet s("A08", "A11");
    // The width of two digits comes from A08, so the number after 09 is written as 10 without a
    // further zero.
    EXPECT_EQ(s.next("A09"), "A10");
    EXPECT_EQ(s.next("A11"), "");
    EXPECT_EQ(s.indexOf("A9"), -1);  // not written the way the set writes it
}

TEST(LabelSequences, AutoIncrementCountsUpAndWrapsAtTheMaximumLength) {
    // Counting stops where the label would pass 3 characters. A98 and A99 fit and A100 has 4, so
    // the set goes back to its start and labels(10) yields just two labels.
    Project::AutoIncrementLabelSet ai("A98", 3);
    EXPECT_EQ(ai.next("A98"), "A99");
    EXPECT_EQ(ai.next("A99"), "A98");  // A100 is too long
    EXPECT_EQ(ai.labels(10), (std::vector<std::string>{"A98", "A99"}));
    // A start without a number is itself the first label, and counting then begins at 1. Cable10
    // has exactly 7 characters, so the maximum length itself is still allowed.
    Project::AutoIncrementLabelSet word("Cable", 7);
    EXPECT_EQ(word.next("Cable"), "Cable1");
    EXPECT_EQ(word.next("Cable9"), "Cable10");
    EXPECT_TRUE(word.contains("Cable42"));
    // Cable042 has 8 characters and a leading zero that counting up from Cable never writes.
    EXPECT_FALSE(word.contains("Cable042"));
    EXPECT_FALSE(word.contains("Cabl"));
    EXPECT_EQ(Project::AutoIncrementLabelSet::validate("", 5), PSS::DAL_INVALID_ARGUMENT);
    // ABCD has 4 characters, so the start alone breaks a maximum length of 3. In the next check A1
    // would fit easily, so it is the 61 that is refused.
    EXPECT_EQ(Project::AutoIncrementLabelSet::validate("ABCD", 3), PSS::DAL_INVALID_ARGUMENT);
    EXPECT_EQ(Project::AutoIncrementLabelSet::validate("A1", 61), PSS::DAL_INVALID_ARGUMENT);
}

TEST(LabelSetBytes, RoundTripAndTheKindFollowsTheClass) {
    Project::SequentialLabelSet seq("A1", "A9");
    seq.setResultType(2);
    seq.setTestTypeVec(0x3);
    Project::AutoIncrementLabelSet ai("B1", 10);
    // The set is given a count of 12 but no labels, so the size compared below comes from the
    // count and can survive without the label list.
    Project::RandomLabelSet rnd("walls", "walls.txt", 12);
    LabelSet* sets[] = {&seq, &ai, &rnd};
    for (LabelSet* in : sets) {
        std::vector<unsigned char> bytes = bytesOf(*in);
        Marshal::StreamOpStatus st = Marshal::STREAM_ERROR;
        std::unique_ptr<LabelSet> out(LabelSet::create(bytes.data(), unsigned(bytes.size()), st));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(typeid(*out), typeid(*in));
        EXPECT_TRUE(out->sameDefinition(*in));
        EXPECT_EQ(out->size(), in->size());
    }
    std::vector<unsigned char> bytes = bytesOf(seq);
    for (size_t n = 0; n < bytes.size(); ++n) {
        Marshal::StreamOpStatus st = Marshal::STREAM_OK;
        std::unique_ptr<LabelSet> out(LabelSet::create(bytes.data(), unsigned(n), st));
        EXPECT_EQ(out, nullptr);
        EXPECT_NE(st, Marshal::STREAM_OK);
    }
}

TEST_F(SetsTest, StoringUnderTheActiveSetAdvancesTheNextLabel) {
    Boss boss;
    makeProject(boss, "P", "1");
    Project::OtdrTestSet o = otdr("A");
    TestSet* ts = &o;
    int tsid = -1;
    ASSERT_EQ(boss.addTestSet(ts, tsid), 0);
    ASSERT_EQ(boss.setActiveTestSet(tsid), 0);
    // A test set alone is not enough. The answer turns true below, once a label set is active as
    // well.
    EXPECT_FALSE(boss.haveActiveConfiguration());

    LabelSet* set = nullptr;
    EXPECT_EQ(boss.createSeqLabelSet("X", "Y", 2, 1, set), PSS::DAL_INVALID_ARGUMENT);
    // Creating only builds the object. It gets its ID and becomes part of the project in
    // addSeqLabelSet, and only then can it be made active.
    ASSERT_EQ(boss.createSeqLabelSet("R01", "R04", 2, 0x3, set), 0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(boss.addSeqLabelSet(set, master), 0);
    int lsid = set->getID();
    EXPECT_GT(lsid, 0);
    ASSERT_EQ(boss.setActiveLabelSet(lsid), 0);
    ASSERT_EQ(boss.storeCore(), 0);
    EXPECT_TRUE(boss.haveActiveConfiguration());
    EXPECT_EQ(boss.core()->getNextLabel(), "R01");
    // Four labels, two test types each: eight planned tests.
    EXPECT_EQ(boss.core()->getNumTests(), 8u);
    EXPECT_TRUE(boss.core()->displayPercentComplete());

    int found = -1;
    // The call returns 0 whether or not a set matches. The answer is in found, where 0 means that
    // no set applies, so callers must check both.
    ASSERT_EQ(boss.determineResultRowLSID("R02", 2, found), 0);
    EXPECT_EQ(found, lsid);
    ASSERT_EQ(boss.determineResultRowLSID("R02", 1, found), 0);
    EXPECT_EQ(found, 0);  // the set labels fiber results only
    ASSERT_EQ(boss.searchLabelSetsforMatch("Q9", 2, found), 0);
    EXPECT_EQ(found, 0);

    Project::ResultRow r = row("R02");
    r.setLabelSetID(lsid);
    // R02 is stored out of turn, before R01. The next label follows the one just stored, so it
    // becomes R03 and not the free R01.
    ASSERT_EQ(boss.addResultRow(r, true, master), 0);
    EXPECT_EQ(boss.core()->getNextLabel(), "R03");
    Project::ResultRow r1 = row("R01");
    r1.setLabelSetID(lsid);
    ASSERT_EQ(boss.addResultRow(r1, true, master), 0);
    EXPECT_EQ(boss.core()->getNextLabel(), "R03");  // R02 is taken already

    std::list<std::string> labels;
    int next = -1;
    ASSERT_EQ(boss.getNextLabels(lsid, tsid, 1, 5000, labels, next), 0);
    // R01 and R02 have been stored by now, which leaves the last two labels of the set.
    EXPECT_EQ(labels, (std::list<std::string>{"R03", "R04"}));
    EXPECT_EQ(next, 2);
    labels.clear();
    // The value 3 is refused even though the set itself was created with 0x3, while 1 was accepted
    // above.
    EXPECT_EQ(boss.getNextLabels(lsid, tsid, 3, 5000, labels, next), PSS::DAL_INVALID_ARGUMENT);
    EXPECT_EQ(boss.getNextLabels(lsid, tsid + 9, 1, 5000, labels, next), PSS::DAL_NOT_FOUND);
    ASSERT_EQ(boss.getAllLabels(lsid, labels), 0);
    EXPECT_EQ(labels.size(), 4u);
    int type = 0;
    ASSERT_EQ(boss.getLabelSetType(lsid, type), 0);
    EXPECT_EQ(type, LabelSet::TYPE_SEQUENTIAL);

    // Removing the set leaves its results outside any set.
    ASSERT_EQ(boss.removeLabelSet(lsid, master), 0);
    EXPECT_EQ(boss.core()->getActiveLabelSet(), -1);
    Project::ResultRow after;
    ASSERT_EQ(boss.getResultRow("R02", after), 0);
    EXPECT_EQ(after.getLabelSetID(), 0);
    EXPECT_FALSE(boss.core()->displayPercentComplete());
    unsigned manual = 0;
    ASSERT_EQ(boss.getNumManualTests(manual), 0);
    EXPECT_EQ(manual, 2u);
    // The eight planned tests went away with the set. What is left to count are the two stored
    // results, which are now manual ones.
    EXPECT_EQ(boss.core()->getNumTests(), 2u);
}

TEST_F(SetsTest, RandomSetsKeepTheirLabelsInTheProject) {
    Boss boss;
    makeProject(boss, "P", "1");
    LabelSet* set = nullptr;
    ASSERT_EQ(boss.createRandomLabelSet("walls", "walls.txt", 3, 1, 0x1, set), 0);
    EXPECT_EQ(boss.addRandomLabelSet(set, {"W1", "", "W3"}, master), PSS::DAL_INVALID_ARGUMENT);
    // The set refused on the line before is passed again, so a failed add leaves it usable. The
    // labels are deliberately unsorted, which lets the order check below catch a sorted read.
    ASSERT_EQ(boss.addRandomLabelSet(set, {"W9", "W1", "W5"}, master), 0);
    int id = set->getID();
    int rows = 0;
    ASSERT_EQ(boss.getNumRandomLabelRows(id, rows), 0);
    EXPECT_EQ(rows, 3);
    // The form without an ID counts the rows of the whole project. Both forms give 3 here because
    // there is only one random set.
    ASSERT_EQ(boss.getNumRandomLabelRows(rows), 0);
    EXPECT_EQ(rows, 3);
    std::list<std::string> labels;
    ASSERT_EQ(boss.getAllLabels(id, labels), 0);
    EXPECT_EQ(labels, (std::list<std::string>{"W9", "W1", "W5"}));  // file order
    int found = 0;
    ASSERT_EQ(boss.searchLabelSetsforMatch("W5", 1, found), 0);
    EXPECT_EQ(found, id);

    // A modification renames the set; its file and labels stay.
    Project::RandomLabelSet* renamed = new Project::RandomLabelSet("other", "ignored.txt", 99);
    renamed->setID(id);
    ASSERT_EQ(boss.modRandomLabelSet(renamed, master), 0);
    // The set is looked up again after the change instead of using the earlier pointer, which may
    // no longer be the object in the list.
    const LabelSet* now = boss.core()->getLabelSetList().find(id);
    EXPECT_EQ(now->getName(), "other");
    EXPECT_EQ(now->size(), 3u);
    // A modification of another kind, or of a set the project lacks, is refused.
    Project::SequentialLabelSet* wrongKind = new Project::SequentialLabelSet("A1", "A2");
    // This ID does exist, but it belongs to a random set, so the answer is an invalid argument.
    // The set after it has the right form and an unknown ID, so it is not found.
    wrongKind->setID(id);
    EXPECT_EQ(boss.modSeqLabelSet(wrongKind, master), PSS::DAL_INVALID_ARGUMENT);
    Project::AutoIncrementLabelSet* missing = new Project::AutoIncrementLabelSet("A1", 4);
    missing->setID(id + 50);
    EXPECT_EQ(boss.modAILabelSet(missing), PSS::DAL_NOT_FOUND);
    boss.close();
    ASSERT_EQ(boss.openProject(at("1")), 0);
    ASSERT_EQ(boss.core()->getLabelSetList().getCount(), 1u);
    EXPECT_EQ(boss.core()->getLabelSetList().get(0)->size(), 3u);
}

TEST_F(SetsTest, MergeCopiesTheSetupOnceAndNotTheResults) {
    Boss source;
    makeProject(source, "Src", "1");
    Project::OtdrTestSet o = otdr("long haul");
    TestSet* ts = &o;
    int tsid = -1;
    ASSERT_EQ(source.addTestSet(ts, tsid), 0);
    LabelSet* seq = nullptr;
    ASSERT_EQ(source.createSeqLabelSet("A1", "A3", 2, 1, seq), 0);
    ASSERT_EQ(source.addSeqLabelSet(seq, master), 0);
    LabelSet* rnd = nullptr;
    ASSERT_EQ(source.createRandomLabelSet("r", "r.txt", 2, 2, 1, rnd), 0);
    ASSERT_EQ(source.addRandomLabelSet(rnd, {"Z1", "Z2"}, master), 0);
    ASSERT_EQ(source.setActiveTestSet(tsid), 0);
    // The active set is a random one, not the first in the list. Merging has to carry the choice
    // over to the clone's own copy, which is checked by name below because IDs may differ between
    // projects.
    ASSERT_EQ(source.setActiveLabelSet(rnd->getID()), 0);
    source.setOpName("Ann");
    source.setEndNames("near", "far");
    ASSERT_EQ(source.storeCore(), 0);
    // The source holds one result, so the count of 0 in the clone shows that results stay behind.
    ASSERT_EQ(source.addResultRow(row("A1"), false, master), 0);

    Boss clone;
    makeProject(clone, "Clone", "2");
    ASSERT_EQ(clone.merge(source), 0);
    ASSERT_EQ(clone.merge(source), 0);  // a second import adds nothing
    EXPECT_EQ(clone.merge(clone), PSS::DAL_INVALID_ARGUMENT);
    clone.close();
    ASSERT_EQ(clone.openProject(at("2")), 0);
    // The reference is taken after reopening, since it is only good for the core that is open now.
    const Project::Core& c = *clone.core();
    EXPECT_EQ(c.getName(), "Clone");
    EXPECT_EQ(c.getOperator(), "Ann");
    EXPECT_EQ(c.getEnd2Name(), "far");
    EXPECT_EQ(c.getTestSetList().getCount(), 1u);
    ASSERT_EQ(c.getLabelSetList().getCount(), 2u);
    EXPECT_EQ(c.getNumResults(), 0u);
    const LabelSet* active = c.getLabelSetList().find(c.getActiveLabelSet());
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->getName(), "r");
    EXPECT_NE(c.getTestSetList().find(c.getActiveTestSet()), nullptr);
    int rows = 0;
    ASSERT_EQ(clone.getNumRandomLabelRows(rows), 0);
    EXPECT_EQ(rows, 2);
    // Each label set covers one test type: 3 labels of the sequence plus 2 random ones make 5
    // planned tests.
    EXPECT_EQ(c.getNumTests(), 5u);
}

TEST_F(SetsTest, MergeRefusesASetupWhoseSetsMakeNoSense) {
    Boss setup;
    ASSERT_EQ(setup.create(at("drive"), "Roof.sql", true, 0644), 0);
    ASSERT_EQ(setup.open(at("drive"), "Roof.sql"), 0);
    LabelSet* seq = nullptr;
    ASSERT_EQ(setup.createSeqLabelSet("A1", "A3", 2, 1, seq), 0);
    ASSERT_EQ(setup.addSeqLabelSet(seq, ""), 0);
    setup.close();
    sqlite3* db = nullptr;
    sqlite3_open(at("drive/Roof.sql").c_str(), &db);
    // The set now runs from A1 to B9, whose parts before the number differ, so it is no sequence.
    // The row can still be read, and the open below succeeds; it is the merge that detects it.
    sqlite3_exec(db, "UPDATE LabelSets SET end_label = 'B9';", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    ASSERT_EQ(setup.open(at("drive"), "Roof.sql"), 0);
    Boss unit;
    makeProject(unit, "Roof", "1");
    EXPECT_EQ(unit.merge(setup), PSS::DAL_CORRUPT);
    // A refused merge adds nothing in memory, and the check after reopening shows that nothing was
    // written either.
    EXPECT_EQ(unit.core()->getLabelSetList().getCount(), 0u);
    unit.close();
    ASSERT_EQ(unit.openProject(at("1")), 0);
    EXPECT_EQ(unit.core()->getLabelSetList().getCount(), 0u);
}

}  // namespace
