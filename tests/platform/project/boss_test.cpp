// One project: opening and closing, the core, result rows and batches.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "ProjectFixture.h"
#include "storageif/StorageCodes.h"

namespace {

using namespace ProjectTest;
using Project::Boss;
using Project::MasterDB;
using Project::ResultRow;

class BossTest : public Scratch {};

// Goes through a Boss that was never opened, one whose open failed and one closed in the middle of
// a batch. In each state close may be called twice and core() is null afterwards.
TEST_F(BossTest, CloseIsSafeInEveryState) {
    {
        Boss never;  // destroyed without open or close
    }
    Boss fresh;
    fresh.close();
    fresh.close();
    EXPECT_EQ(fresh.core(), nullptr);

    Boss failed;
    EXPECT_EQ(failed.openProject(at("missing")), PSS::DAL_NO_DATABASE);
    EXPECT_EQ(failed.core(), nullptr);
    EXPECT_EQ(failed.getProjectDir(), at("missing"));  // callers trace it
    failed.close();
    failed.close();

    Boss open;
    makeProject(open, "P", "1");
    ASSERT_EQ(open.startTransaction(), 0);
    // The row is added but never committed, so the count after reopening must be 0.
    ASSERT_EQ(open.addResultRow_NoTransaction(row("r1")), 0);
    open.close();  // rolls the open batch back
    open.close();
    EXPECT_EQ(open.core(), nullptr);
    EXPECT_EQ(open.storeCore(), PSS::DAL_NO_DATABASE);
    // Starting at -1 shows that the 0 expected after the reopening comes from the call and not
    // from the initial value.
    int n = -1;
    EXPECT_EQ(open.getNumResults(n), PSS::DAL_NO_DATABASE);

    Boss again;
    ASSERT_EQ(again.openProject(at("1")), 0);
    ASSERT_EQ(again.getNumResults(n), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(BossTest, OpenRefusesWhatIsNoProject) {
    Boss boss;
    ASSERT_EQ(mkdir(at("empty").c_str(), 0755), 0);
    EXPECT_EQ(boss.openProject(at("empty")), PSS::DAL_NO_DATABASE);
    // The folder now holds a file of the expected name that is not an SQLite database, so the code
    // changes from a missing database to a corrupt one.
    writeFile(at("empty/project.sql"), "garbage garbage garbage garbage garbage garbage");
    EXPECT_EQ(boss.openProject(at("empty")), PSS::DAL_CORRUPT);
    // A database name that leads out of the project folder is refused as an argument, although it
    // is given as a relative path.
    EXPECT_EQ(boss.open(at("empty"), "../master.sql"), PSS::DAL_INVALID_ARGUMENT);
    EXPECT_EQ(boss.core(), nullptr);
}

TEST_F(BossTest, NamedDatabaseFilesAndTrailingSlashes) {
    Boss boss;
    // The slash at the end of the folder is dropped, so the paths built from it have a single
    // separator: "setup/" with "Roof.sql" gives "setup/Roof.sql".
    ASSERT_EQ(boss.create(at("setup/"), "Roof.sql", true, 0644), 0);
    ASSERT_EQ(boss.open(at("setup/"), "Roof.sql"), 0);
    EXPECT_EQ(boss.getProjectDir(), at("setup"));
    EXPECT_EQ(boss.getFullProjectFilePath(), at("setup/Roof.sql"));
    EXPECT_EQ(boss.core()->getProjectNumber(), 0u);
    struct stat st;
    ASSERT_EQ(stat(at("setup/Roof.sql").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions that create was
    // given.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(BossTest, CoreSettersSurviveReopenOnlyAfterStoreCore) {
    Boss boss;
    makeProject(boss, "P", "1");
    boss.setOpName("Ann");
    boss.setSite("Basement");
    boss.setEndNames("Panel A", "Panel B");
    EXPECT_EQ(boss.setActiveEnd(2), 0);
    EXPECT_EQ(boss.setNextLabel(""), 0);
    EXPECT_EQ(boss.setNextLabel("X-7"), 0);
    // The refused values must not disturb the 2 set before them, which is checked after the
    // reopening.
    for (int bad : {0, 3, -1}) EXPECT_EQ(boss.setActiveEnd(bad), PSS::DAL_INVALID_ARGUMENT);
    // The project has no test sets or label sets, so the index 5 names nothing. The code differs
    // from that of an active end out of range.
    EXPECT_EQ(boss.setActiveTestSet(5), PSS::DAL_NOT_FOUND);
    EXPECT_EQ(boss.setActiveLabelSet(5), PSS::DAL_NOT_FOUND);
    // The count is taken before the store because storeCore raises it.
    uint32_t before = boss.core()->getChangeCount();
    ASSERT_EQ(boss.storeCore(), 0);
    EXPECT_GT(boss.core()->getChangeCount(), before);
    // This setter runs after storeCore, so its value exists in memory alone and is lost at close.
    // The reopened project must still say "Ann".
    boss.setOpName("not stored");
    boss.close();

    ASSERT_EQ(boss.openProject(at("1")), 0);
    const Project::Core& c = *boss.core();
    EXPECT_EQ(c.getName(), "P");
    EXPECT_EQ(c.getOperator(), "Ann");
    EXPECT_EQ(c.getSite(), "Basement");
    EXPECT_EQ(c.getEnd1Name(), "Panel A");
    EXPECT_EQ(c.getEnd2Name(), "Panel B");
    EXPECT_EQ(c.getActiveEnd(), 2);
    EXPECT_EQ(c.getNextLabel(), "X-7");
    // A copy is independent of the Boss.
    Project::Core copy(*boss.core());
    boss.close();
    EXPECT_EQ(copy.getOperator(), "Ann");
}

TEST_F(BossTest, AddResultRowReplacesTheRowOfTheSameName) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.addResultRow(row("A1"), false, master), 0);
    ResultRow first;
    ASSERT_EQ(boss.getResultRow("A1", first), 0);
    // The row came in with the key -1; reading it back gives the key the database chose.
    ASSERT_TRUE(Project::isStoredKey(first.getID()));

    ResultRow next = row("A1", 2000, 3, 1, 8192);
    // A replacement may bring a new file name. The row is matched by its result name, so it keeps
    // its key while the other fields are taken from the new row.
    next.setFileName("A1_1.tst");
    ASSERT_EQ(boss.addResultRow(next, false, master), 0);
    ResultRow now;
    ASSERT_EQ(boss.getResultRow("A1", now), 0);
    EXPECT_EQ(now.getID(), first.getID());
    EXPECT_EQ(now.getFileName(), "A1_1.tst");
    // next still carries the key -1 from row(), so it gets the stored key before the comparison of
    // all fields.
    next.setID(first.getID());
    EXPECT_EQ(now, next);  // every field as given, the scaled values included

    int n = 0;
    ASSERT_EQ(boss.getNumResults(n), 0);
    EXPECT_EQ(n, 1);
    // The counters drop the old row before they take the new one: 3 passed and 8192 bytes, not 1 +
    // 3 = 4 and 4096 + 8192 = 12288.
    EXPECT_EQ(boss.core()->getNumPassed(), 3u);
    EXPECT_EQ(boss.core()->getTotalResultSize(), 8192u);
    // The master's summary follows.
    long long bytes = 0;
    ASSERT_EQ(MasterDB::getTotalResultUsage(master, n, bytes), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bytes, 8192);
}

TEST_F(BossTest, MissingRowIsAnInvalidKeyWithSuccess) {
    Boss boss;
    makeProject(boss, "P", "1");
    ResultRow r = row("stale");
    // The row holds an old key on purpose. A missing name is no error, so callers must look at the
    // key, and the call has to replace 42 for that to work.
    r.setID(42);
    EXPECT_EQ(boss.getResultRow("nothing", r), 0);
    EXPECT_FALSE(Project::isStoredKey(r.getID()));
    // Set to the opposite of the expected answer, so a call that left it alone would fail the
    // test.
    bool exists = true;
    EXPECT_EQ(boss.resultExists("nothing", exists), 0);
    EXPECT_FALSE(exists);
}

TEST_F(BossTest, KeysAreNeverReused) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.addResultRow(row("A"), false, master), 0);
    ResultRow a;
    ASSERT_EQ(boss.getResultRow("A", a), 0);
    // A plain SQLite integer key could be given out again once the highest row is gone. Removing
    // the one row and reopening makes that case happen, and shows that the last key is not
    // remembered in memory alone.
    ASSERT_EQ(boss.removeResults({a}, master), 0);
    boss.close();
    ASSERT_EQ(boss.openProject(at("1")), 0);
    ASSERT_EQ(boss.addResultRow(row("B"), false, master), 0);
    ResultRow b;
    ASSERT_EQ(boss.getResultRow("B", b), 0);
    EXPECT_GT(b.getID(), a.getID());
    // A journal holding A's key finds nothing now.
    std::list<ResultRow> found;
    ASSERT_EQ(boss.getResultRows(std::list<int>{a.getID()}, found), 0);
    EXPECT_TRUE(found.empty());
}

// Rolling back must restore both the database and the core kept in memory. The test checks the
// core first and the reopened project afterwards.
TEST_F(BossTest, BatchRollbackLeavesNothing) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.addResultRow(row("keep", 500), false, master), 0);
    Project::Core before(*boss.core());

    ASSERT_EQ(boss.startTransaction(), 0);
    // Batches do not nest. The refused start leaves the running batch as it was, and the adds
    // below still belong to it.
    EXPECT_EQ(boss.startTransaction(), PSS::DAL_ERROR);
    ASSERT_EQ(boss.addResultRow_NoTransaction(row("n1", 100)), 0);
    ASSERT_EQ(boss.addResultRow_NoTransaction(row("n2", 9000)), 0);
    // Adding without a transaction does not replace a row of the same name, unlike addResultRow.
    // The refusal, code 3, does not end the batch.
    EXPECT_EQ(boss.addResultRow_NoTransaction(row("keep")), 3);  // the name is taken
    ASSERT_EQ(boss.updateActiveCursor(), 0);
    ASSERT_EQ(boss.updateTimestamps(), 0);
    // Within the batch the core already follows the new rows: the earliest of 500, 100 and 9000 is
    // 100.
    EXPECT_EQ(boss.core()->getFirstTimestamp(), 100);
    ASSERT_EQ(boss.storeCore(), 0);
    EXPECT_EQ(boss.core()->getNumResults(), 3u);
    ASSERT_EQ(boss.rollbackTransaction(), 0);

    // These values are read without reopening, so the rollback itself has to bring the core in
    // memory back to one row and the time 500.
    EXPECT_EQ(boss.core()->getNumResults(), 1u);
    EXPECT_EQ(boss.core()->getFirstTimestamp(), 500);
    EXPECT_EQ(boss.core()->getChangeCount(), before.getChangeCount());
    boss.close();
    ASSERT_EQ(boss.openProject(at("1")), 0);
    std::list<ResultRow> rows;
    ASSERT_EQ(boss.getResultRows(false, rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().getName(), "keep");
}

TEST_F(BossTest, BatchCommitKeepsRowsCountersAndTimestamps) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.startTransaction(), 0);
    ASSERT_EQ(boss.addResultRow_NoTransaction(row("a", 300, 2, 1, 100)), 0);
    ASSERT_EQ(boss.addResultRow_NoTransaction(row("b", 200, 1, 0, 50)), 0);
    ResultRow a;
    // Reads inside a batch see its uncommitted rows. This one also fetches the stored key, which
    // the update needs to find the row.
    ASSERT_EQ(boss.getResultRow("a", a), 0);
    a.setUploaded(true);
    a.setFileName("a_1.tst");
    ASSERT_EQ(boss.updateResultRow_NoTransaction(a), 0);
    ResultRow ghost = row("ghost");
    // An update goes by key, and no row has the key 999.
    ghost.setID(999);
    EXPECT_EQ(boss.updateResultRow_NoTransaction(ghost), PSS::DAL_NOT_FOUND);
    ResultRow clash = a;
    // clash has the key of "a" and the name of "b". Names are unique within a project, so the
    // update is refused with the same code as an add of a taken name.
    clash.setName("b");
    EXPECT_EQ(boss.updateResultRow_NoTransaction(clash), 3);
    ASSERT_EQ(boss.updateTimestamps(), 0);
    // storeCore comes before the commit so that counters and times are stored in the same
    // transaction as the rows.
    ASSERT_EQ(boss.storeCore(), 0);
    ASSERT_EQ(boss.commitTransaction(), 0);
    // The first commit ended the batch, so there is none left to commit.
    EXPECT_EQ(boss.commitTransaction(), PSS::DAL_ERROR);
    boss.close();

    ASSERT_EQ(boss.openProject(at("1")), 0);
    const Project::Core& c = *boss.core();
    EXPECT_EQ(c.getNumResults(), 2u);
    // The sums over both rows are 2 + 1 = 3 passed, 1 + 0 = 1 failed and 100 + 50 = 150 bytes.
    EXPECT_EQ(c.getNumPassed(), 3u);
    EXPECT_EQ(c.getNumFailed(), 1u);
    EXPECT_EQ(c.getNumUploaded(), 1u);
    EXPECT_EQ(c.getTotalResultSize(), 150u);
    EXPECT_EQ(c.getFirstTimestamp(), 200);
    EXPECT_EQ(c.getLastTimestamp(), 300);
    long first = 0, last = 0;
    // This asks the database for the times, and the answer must agree with what the core has
    // stored.
    ASSERT_EQ(boss.getTimestampsFromDB(first, last), 0);
    EXPECT_EQ(first, 200);
    EXPECT_EQ(last, 300);
    ResultRow stored;
    ASSERT_EQ(boss.getResultRow("a", stored), 0);
    EXPECT_EQ(stored.getFileName(), "a_1.tst");
}

TEST_F(BossTest, RowListsByFlagNamesAndKeys) {
    Boss boss;
    makeProject(boss, "P", "1");
    // The rows go in as c, a, b. The unsorted list keeps that order, so the front is "c" and the
    // back is "b" in the checks below.
    ASSERT_EQ(boss.addResultRows({row("c"), row("a"), row("b")}, master), 0);
    std::list<ResultRow> all;
    ASSERT_EQ(boss.getResultRows(false, all), 0);
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(boss.markUploadedResults({unsigned(all.front().getID())}, master), 0);
    EXPECT_EQ(boss.core()->getNumUploaded(), 1u);

    std::list<ResultRow> pending;
    // With true the list leaves out uploaded rows, and "c" has just been marked.
    ASSERT_EQ(boss.getResultRows(true, pending), 0);
    EXPECT_EQ(pending.size(), 2u);
    std::list<ResultRow> named;
    // An unknown name is skipped without an error, so callers must not expect one row for each
    // name they ask for.
    ASSERT_EQ(boss.getResultRows(std::list<std::string>{"b", "zz", "c"}, named), 0);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named.front().getName(), "b");  // the order asked
    EXPECT_EQ(named.back().getName(), "c");
    std::list<ResultRow> keyed;
    // A key that matches no row, such as -1, is skipped in the same way.
    ASSERT_EQ(boss.getResultRows(std::list<int>{all.back().getID(), -1}, keyed), 0);
    ASSERT_EQ(keyed.size(), 1u);
    EXPECT_EQ(keyed.front().getName(), "b");

    std::list<ResultRow> page;
    // The last two numbers are the page size and the rows to skip. Names in descending order are
    // c, b, a, so a page of 2 from the start holds c and b.
    ASSERT_EQ(boss.getResultRowsPage(Boss::SORT_NAME, true, nullptr, 2, 0, page), 0);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page.front().getName(), "c");
    page.clear();
    // The filter works before the skipping: without the uploaded "c" the ascending names are a and
    // b, and skipping one leaves "b". A page size of 0 sets no limit.
    ASSERT_EQ(boss.getResultRowsPage(Boss::SORT_NAME, false,
                                     [](const ResultRow& r) { return !r.isUploaded(); }, 0, 1,
                                     page),
              0);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page.front().getName(), "b");
}

TEST_F(BossTest, AddResultRowsIsAllOrNothing) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.addResultRow(row("x"), false, master), 0);
    ResultRow fromElsewhere = row("y");
    fromElsewhere.setID(77);  // another project's key: not used here
    // "y" alone would be accepted, but "x" is already stored, so the whole list is refused and the
    // count stays at 1.
    EXPECT_EQ(boss.addResultRows({fromElsewhere, row("x")}, master), 3);
    int n = 0;
    ASSERT_EQ(boss.getNumResults(n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(boss.addResultRows({fromElsewhere}, master), 0);
    ResultRow y;
    ASSERT_EQ(boss.getResultRow("y", y), 0);
    // The row gets a key of this project in place of the 77 it came with.
    EXPECT_NE(y.getID(), 77);
}

TEST_F(BossTest, RemoveRenameAndSplitDuplicates) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.addResultRows({row("a"), row("b"), row("c")}, master), 0);
    // A rename never replaces another result: a taken target name and an unknown source name have
    // separate codes, and neither call changes a row.
    EXPECT_EQ(boss.renameResult("a", "b", "b_0.tst", 1, master), PSS::DAL_ALREADY_EXISTS);
    EXPECT_EQ(boss.renameResult("zz", "q", "q_0.tst", 1, master), PSS::DAL_NOT_FOUND);
    ASSERT_EQ(boss.renameResult("a", "A", "A_0.tst", 12288, master), 0);
    ResultRow renamed;
    ASSERT_EQ(boss.getResultRow("A", renamed), 0);
    EXPECT_EQ(renamed.getFileName(), "A_0.tst");
    EXPECT_EQ(renamed.getSize(), 12288u);

    std::list<ResultRow> incoming{row("A"), row("new"), row("c")}, dups, mine;
    // "A" and "c" are stored already and are taken out of incoming, which keeps "new". dups and
    // mine receive two rows each for the two shared names.
    ASSERT_EQ(boss.splitOutDuplicates(incoming, dups, mine), 0);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming.front().getName(), "new");
    EXPECT_EQ(dups.size(), 2u);
    EXPECT_EQ(mine.size(), 2u);

    // A row without a key is removed by its name.
    ASSERT_EQ(boss.removeResults({row("b"), renamed}, master), 0);
    int n = 0;
    ASSERT_EQ(boss.getNumResults(n), 0);
    // Of A, b and c, the removal leaves "c", and the counter in the core must agree with the count
    // from the database.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(boss.core()->getNumResults(), 1u);
}

TEST_F(BossTest, ProjectHoldsAtMostFiveThousandResults) {
    Boss boss;
    makeProject(boss, "P", "1");
    std::list<ResultRow> rows;
    for (unsigned i = 0; i < Boss::MAX_RESULTS; ++i) rows.push_back(row("r" + std::to_string(i)));
    // Filling the project in one call also shows that a list of exactly the maximum size is
    // accepted.
    ASSERT_EQ(boss.addResultRows(rows, master), 0);
    EXPECT_EQ(boss.addResultRow(row("one-more"), false, master), PSS::DAL_LIMIT_REACHED);
    EXPECT_EQ(boss.addResultRow(row("r7", 99), false, master), 0);  // a replacement is no new row
    // The limit holds for lists as well as for single rows, and the refused row leaves the count
    // at the maximum.
    EXPECT_EQ(boss.addResultRows({row("one-more")}, master), PSS::DAL_LIMIT_REACHED);
    EXPECT_EQ(boss.core()->getNumResults(), Boss::MAX_RESULTS);
}

TEST_F(BossTest, ChangeProjectNameKeepsTheFolder) {
    Boss other;
    makeProject(other, "Other", "2");
    other.close();
    Boss boss;
    makeProject(boss, "P", "1");
    // The name is looked up in the master, which knows the other project although it is closed.
    // The refusal leaves the old name in place.
    EXPECT_EQ(boss.changeProjectName("Other", master), PSS::DAL_ALREADY_EXISTS);
    EXPECT_EQ(boss.getName(), "P");
    ASSERT_EQ(boss.changeProjectName("Q", master), 0);
    boss.close();
    std::string folder;
    // The old name must be gone from the master, and the new one must still lead to folder "1".
    EXPECT_EQ(MasterDB::getProjectDir(master, "P", folder), PSS::DAL_NOT_FOUND);
    ASSERT_EQ(MasterDB::getProjectDir(master, "Q", folder), 0);
    EXPECT_EQ(folder, "1");
    ASSERT_EQ(boss.openProject(at(folder)), 0);
    EXPECT_EQ(boss.getName(), "Q");
}

TEST_F(BossTest, ARowChangeThatTheMasterRefusesIsUndone) {
    Boss boss;
    makeProject(boss, "P", "1");
    // With its entry deleted, the master has no place for the project's new usage. The add must
    // then fail as a whole and not leave a row that the master does not count.
    ASSERT_EQ(MasterDB::deleteProject(master, "P"), 0);
    EXPECT_EQ(boss.addResultRow(row("r"), false, master), PSS::DAL_NOT_FOUND);
    int n = -1;
    ASSERT_EQ(boss.getNumResults(n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(boss.core()->getNumResults(), 0u);
}

}  // namespace

// Keeps the expected rows in a map next to the project and compares the stored counters with a
// full count after every store. The stores are chosen so that adding up new rows alone would go
// wrong: most of them replace a row or move the first or last time.
TEST_F(BossTest, CountersFollowEveryStoreAsAFullCountWould) {
    Boss boss;
    makeProject(boss, "P", "1");
    std::map<std::string, ResultRow> model;
    auto expectCounters = [&](const Project::Core& c, const std::string& step) {
        unsigned passed = 0, failed = 0, uploaded = 0;
        uint64_t size = 0;
        // The extreme start values give way to the first row. The model has at least one row
        // whenever this runs, so they never reach the comparison.
        int64_t first = INT64_MAX, last = INT64_MIN;
        for (const auto& m : model) {
            passed += m.second.getNumPassed();
            failed += m.second.getNumFailed();
            uploaded += m.second.isUploaded();
            size += m.second.getSize();
            first = std::min(first, m.second.getDate());
            last = std::max(last, m.second.getDate());
        }
        EXPECT_EQ(c.getNumResults(), model.size()) << step;
        EXPECT_EQ(c.getNumPassed(), passed) << step;
        EXPECT_EQ(c.getNumFailed(), failed) << step;
        // The number of tests can be compared with passed plus failed because row() leaves the
        // other counts at 0.
        EXPECT_EQ(c.getNumTests(), passed + failed) << step;
        EXPECT_EQ(c.getNumUploaded(), uploaded) << step;
        EXPECT_EQ(c.getTotalResultSize(), size) << step;
        EXPECT_EQ(c.getFirstTimestamp(), first) << step;
        EXPECT_EQ(c.getLastTimestamp(), last) << step;
    };
    struct Step {
        const char* name;
        int64_t date;
        unsigned passed, failed, size;
        bool uploaded;
    };
    const Step steps[] = {
        {"a", 500, 2, 0, 100, false},   // the first row sets both times
        {"b", 300, 1, 1, 50, true},     // a new first time
        {"c", 900, 0, 3, 70, false},    // a new last time
        {"a", 100, 4, 0, 10, false},    // a row between the times, moved before them
        {"b", 600, 1, 0, 20, false},    // the row on the first time, moved inside
        {"c", 950, 2, 2, 30, true},     // the row on the last time
        {"d", 950, 0, 0, 0, false},     // the same last time twice
    };
    // After the fifth step the rows are a (100), b (600) and c (900), which gives 4 + 1 + 0 = 5
    // passed, 3 failed, 10 + 20 + 70 = 100 bytes and the times 100 and 900.
    for (const Step& s : steps) {
        ResultRow r = row(s.name, s.date, s.passed, s.failed, s.size);
        r.setUploaded(s.uploaded);
        ASSERT_EQ(boss.addResultRow(r, false, master), 0) << s.name;
        // Assigning by name replaces an earlier row, just as addResultRow does in the project.
        model[s.name] = r;
        expectCounters(*boss.core(), std::string("after ") + s.name);
    }
    boss.close();
    // Reading the project again shows that the counters were stored along with the rows and were
    // not just right in memory.
    ASSERT_EQ(boss.openProject(at("1")), 0);
    expectCounters(*boss.core(), "as stored");
    boss.close();

    // Counters that do not match the rows (a file from elsewhere) are
    // counted again at the next store, a new row or a replaced one, not
    // carried on.
    auto spoil = [&] {
        // Changes the counters through a separate connection while the Boss is closed, so the next
        // open reads the wrong values.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(at("1/project.sql").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE Core SET num_results = 40, num_passed = num_passed + 5;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    // "e" is a new row and "b" replaces one. The counters are spoiled before each, since the first
    // store has already put them right again.
    for (const char* name : {"e", "b"}) {
        spoil();
        ASSERT_EQ(boss.openProject(at("1")), 0);
        ResultRow r = row(name, 700);
        ASSERT_EQ(boss.addResultRow(r, false, master), 0);
        model[name] = r;
        expectCounters(*boss.core(), std::string("after stale counters, storing ") + name);
        boss.close();
    }
}

namespace {

using namespace ProjectTest;
using Project::Boss;
using Project::MasterDB;

// Whether another connection gets the file's exclusive lock at once: no
// reader holds its shared lock.
bool unlocked(const std::string& path) {
    // No busy timeout is set on this connection, so a held lock makes BEGIN EXCLUSIVE fail at once
    // instead of waiting. The ROLLBACK gives the lock back; after a failed BEGIN it has nothing to
    // undo and its result is ignored.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

class HeldReads : public Scratch {};

// Tries each way of ending a hold on its own Boss. The lock must be there after the reads and gone
// after the ending action.
TEST_F(HeldReads, ShareTheOpensTransactionUntilTheFirstWriteOrTheEnd) {
    {
        // The block destroys this Boss before the cases start, so its connection cannot affect the
        // lock checks.
        Boss maker;
        makeProject(maker, "P", "1");
    }
    const std::string file = at("1/project.sql");
    struct Case {
        const char* what;
        std::function<int(Boss&)> end;  // ends the hold; 0 when it went well
    };
    const std::vector<Case> cases = {
        {"a write", [](Boss& b) { return b.addResultRow(row("R1"), false, ""); }},
        {"a batch", [](Boss& b) {
             int rc = b.startTransaction();
             return rc ? rc : b.commitTransaction();
         }},
        {"endReads", [](Boss& b) { b.endReads(); return 0; }},
        {"close", [](Boss& b) { b.close(); return 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Boss boss;
        // The hold is asked for before the open, because the reads are to share the transaction
        // that the open begins.
        boss.holdReads(true);
        ASSERT_EQ(boss.openProject(at("1")), 0);
        Project::ResultRow r;
        int n = -1;
        // "R1" is missing in the first case and stored by its write for the later ones. The call
        // gives 0 both ways, so the cases do not depend on it.
        EXPECT_EQ(boss.getResultRow("R1", r), 0);
        EXPECT_EQ(boss.getNumResults(n), 0);
        EXPECT_FALSE(unlocked(file)) << "the reads hold no lock";
        EXPECT_EQ(k.end(boss), 0);
        // The Boss is still alive here, so the lock was released by the action under test and not
        // by the destructor.
        EXPECT_TRUE(unlocked(file));
    }
    // Without the hold an open leaves the file unlocked at once.
    Boss plain;
    ASSERT_EQ(plain.openProject(at("1")), 0);
    EXPECT_TRUE(unlocked(file));
}

TEST_F(HeldReads, TheFoldersLookCanSumTheUnitsUsage) {
    Boss boss;
    makeProject(boss, "P", "1");
    ASSERT_EQ(boss.addResultRow(row("R1", 1000, 1, 0, 8192), false, master), 0);
    // Usage may be held back in memory, so it is written to the master before the sums are read.
    ASSERT_EQ(MasterDB::writeUsage(), 0);
    std::string folder;
    int n = -1, total = -1;
    long long bytes = -1, totalBytes = -1;
    // With the two extra pointers, the lookup of the folder also returns the totals over the
    // master's projects. They must equal those of the separate call, here 1 result.
    ASSERT_EQ(MasterDB::getProjectDir(master, "P", folder, &n, &bytes), 0);
    ASSERT_EQ(MasterDB::getTotalResultUsage(master, total, totalBytes), 0);
    EXPECT_EQ(folder, "1");
    EXPECT_EQ(n, total);
    EXPECT_EQ(bytes, totalBytes);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(MasterDB::getProjectDir(master, "nope", folder, &n, &bytes), PSS::DAL_NOT_FOUND);
}

// Another process reading the project: its shared lock keeps a commit out.
struct Reader {
    // BEGIN alone takes no lock in SQLite; the SELECT takes the shared lock and the open
    // transaction keeps it. A constructor cannot use the ASSERT macros, which return from the
    // function, so failures are recorded with EXPECT.
    explicit Reader(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM Results;", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
    }
    // Ending the transaction frees the shared lock, so the life of a Reader is exactly the time in
    // which commits are kept out.
    ~Reader() {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    sqlite3* db = nullptr;
};

class UsageAfterUndo : public Scratch {
protected:
    void TearDown() override {
        // The setting is static and outlives the test. Resetting it here also works when an
        // assertion has ended the test body early.
        MasterDB::holdUsage(false);
        Scratch::TearDown();
    }
};

// A change undone after it gave the master its usage, held back or written
// at once: the master ends with the project's committed state.
TEST_F(UsageAfterUndo, TheMasterKeepsTheCommittedUsage) {
    // Each undo starts from a project with one committed row and must leave it that way, whatever
    // the master was told in between.
    struct Case {
        const char* what;
        std::function<void(Boss&, const std::string& master, const std::string& file)> undo;
    };
    const std::vector<Case> cases = {
        {"a commit refused by a reader",
         [](Boss& b, const std::string& m, const std::string& f) {
             // The reader lives until the end of the lambda, so the lock is gone again before the
             // project is reopened.
             Reader reader(f);
             EXPECT_EQ(b.addResultRow(row("B1"), false, m), PSS::DAL_ERROR);
         }},
        {"a batch rolled back",
         [](Boss& b, const std::string& m, const std::string&) {
             std::list<ResultRow> rows;
             ASSERT_EQ(b.getResultRows(false, rows), 0);
             ASSERT_EQ(b.startTransaction(), 0);
             // Removing every row would leave the master with a usage of 0, which the rollback has
             // to take back.
             ASSERT_EQ(b.removeResults(rows, m), 0);
             ASSERT_EQ(b.rollbackTransaction(), 0);
         }},
        {"a batch commit refused by a reader",
         [](Boss& b, const std::string& m, const std::string& f) {
             ASSERT_EQ(b.startTransaction(), 0);
             ASSERT_EQ(b.addResultRow(row("B1"), false, m), 0);
             Reader reader(f);
             EXPECT_EQ(b.commitTransaction(), PSS::DAL_ERROR);
             // The refused commit leaves the batch open, so it still has to be rolled back. That
             // works while the reader holds its lock.
             ASSERT_EQ(b.rollbackTransaction(), 0);
         }},
        {"a batch left open at close",
         [](Boss& b, const std::string& m, const std::string&) {
             ASSERT_EQ(b.startTransaction(), 0);
             ASSERT_EQ(b.addResultRow(row("B1"), false, m), 0);
             // Closing rolls the batch back. The loop closes the Boss once more, which is allowed.
             b.close();
         }},
    };
    int folder = 0;
    for (bool held : {true, false}) {
        MasterDB::holdUsage(held);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (held ? ", held" : ", not held"));
            // The number goes on rising through both rounds, so the eight runs use projects P1 to
            // P8 in separate folders of one master.
            const std::string name = "P" + std::to_string(++folder);
            const std::string dir = std::to_string(folder);
            Boss boss;
            makeProject(boss, name, dir);
            // This committed row of 8192 bytes is the state that both the project and the master
            // must show after the undo.
            ASSERT_EQ(boss.addResultRow(row("A1", 1000, 1, 0, 8192), false, master), 0);
            k.undo(boss, master, at(dir + "/project.sql"));
            boss.close();
            // In the held round the master may not have the usage yet, so it is written before the
            // list is read.
            ASSERT_EQ(MasterDB::writeUsage(), 0);

            ASSERT_EQ(boss.openProject(at(dir)), 0);
            ASSERT_EQ(boss.core()->getNumResults(), 1u);
            Project::ProjectSummaryList list;
            ASSERT_EQ(MasterDB::getProjectList(master, list), 0);
            // The list also holds the projects of the earlier runs, so the row is found by name.
            auto it = std::find_if(list.items().begin(), list.items().end(),
                                   [&](const Project::ProjectRow& r) { return r.name == name; });
            ASSERT_NE(it, list.items().end());
            // The expected values come from the reopened core, so the master is compared with what
            // the project has really stored: 1 result, 8192 bytes and 1 passed.
            EXPECT_EQ(it->numResults, boss.core()->getNumResults());
            EXPECT_EQ(it->totalResultSize, boss.core()->getTotalResultSize());
            EXPECT_EQ(it->numPassed, boss.core()->getNumPassed());
        }
    }
}

}  // namespace
