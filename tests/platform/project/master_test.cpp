// The master database: projects, folders, operators, label files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include "ProjectFixture.h"
#include "project/Core.h"
#include "storageif/StorageCodes.h"
#include "storageif/VersionSchema.h"

namespace {

using namespace ProjectTest;
using Project::Boss;
using Project::MasterDB;

// Runs the MasterDB calls, and Boss where a project folder is needed, against a real SQLite file,
// compares the code each call returns and then reads the effect back through another call or
// straight from the tables. Calls take the path of the master rather than an open handle, so what
// one call leaves for the next lies in the file. The exception is usage held back by holdUsage,
// which waits in the process and has to be released. Tests that store entries call create first,
// since the other operations do not make the master but answer DAL_NO_DATABASE.
class MasterTest : public Scratch {};

// Gives the version on success and the negated SQLite code on failure, so a failed read shows up
// as a negative number in the comparison. The database is opened read-only so that asking for the
// version cannot create the file.
int schemaVersionOf(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    PSS::VersionRow v;
    int rc = PSS::readVersionTable(db, v);
    sqlite3_close(db);
    return rc == SQLITE_OK ? v.schemaVersion : -rc;
}

// A database that cannot be made whole (the card full) is not left behind:
// half made, it would open as a damaged one, and nothing makes a database
// where a file is.
TEST_F(MasterTest, ADatabaseThatCannotBeMadeWholeLeavesNoFile) {
    // The call for a project is given the folder, while the file that must vanish is project.sql
    // inside it, so the path to check is listed apart from the call.
    const struct {
        const char* what;
        std::string path;
        std::function<int()> create;
    } cases[] = {
        {"master", master, [&] { return MasterDB::create(master); }},
        {"project", at("5/project.sql"), [&] { Boss b; return b.create(at("5"), true, 0755); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        // A write past the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with an error that create can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Only the soft limit goes down; the hard one stays, so the old value can be put back
        // afterwards without privileges.
        small.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int rc = c.create();
        // The limit covers the whole process, so it is put back before the checks: the second
        // create has to succeed.
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(exists(c.path));
        // The same call without the limit works, which shows that the size was the cause and that
        // the failed attempt left nothing in the way.
        EXPECT_EQ(c.create(), 0);
        EXPECT_TRUE(exists(c.path));
    }
    std::string folder;
    // The master made by the second attempt has its tables but no entries, hence not found rather
    // than no database or a damaged one.
    EXPECT_EQ(MasterDB::getProjectDir(master, "DEFAULT", folder), PSS::DAL_NOT_FOUND);
}

TEST_F(MasterTest, CreatesMasterAndDefaultProjectTheWayStartUpDoes) {
    ASSERT_EQ(MasterDB::create(master), SQLITE_OK);
    std::string folder;
    Boss lookup;
    EXPECT_EQ(lookup.getProjectDirFromMaster(master, "DEFAULT", folder), PSS::DAL_NOT_FOUND);
    // The answer is a bare folder name and not a path, which is why it goes through at() below but
    // is stored in the master as it is.
    ASSERT_EQ(MasterDB::getNextAvailableProjectDir(master, folder, 100), 0);
    EXPECT_EQ(folder, "1");

    {
        Boss boss;
        ASSERT_EQ(boss.create(at(folder), true, 0755), 0);
        ASSERT_EQ(boss.openProject(at(folder)), 0);
        // The name has to be stored before the project is closed, because the reopened project is
        // asked for it further down.
        boss.setName("DEFAULT");
        ASSERT_EQ(boss.storeCore(), 0);
        // The entry comes last: if a step before it fails, the master does not list a project that
        // is only half made.
        ASSERT_EQ(MasterDB::addEmptyProject(master, "DEFAULT", folder), 0);
        boss.close();
    }

    std::string found;
    EXPECT_EQ(lookup.getProjectDirFromMaster(master, "DEFAULT", found), 0);
    EXPECT_EQ(found, "1");
    // A second Boss has to take everything from the disk, so the checks cannot be met by what the
    // first one still had in memory.
    Boss reopened;
    ASSERT_EQ(reopened.openProject(at(found)), 0);
    EXPECT_EQ(reopened.getName(), "DEFAULT");
    EXPECT_EQ(reopened.getProjectDir(), at("1"));
    EXPECT_EQ(reopened.core()->getProjectNumber(), 1u);
    // Both databases carry the shared version table.
    EXPECT_EQ(schemaVersionOf(master), MasterDB::_schemaVersion);
    EXPECT_EQ(schemaVersionOf(at("1/project.sql")), MasterDB::_schemaVersion);
    // Starting at -1 keeps a call that never writes its output from passing as a count.
    int n = -1;
    EXPECT_EQ(MasterDB::getNumProjects(master, n), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(MasterTest, EveryOperationAnswersNoDatabaseWithoutAMaster) {
    std::string folder;
    int n = 0;
    long long bytes = 0;
    bool flag = false;
    std::list<std::string> names;
    std::list<Project::LabelFileRow> files;
    Project::ProjectSummaryList projects;
    Project::Core core;
    // With a proper name, the adding calls cannot fail for an invalid argument before they reach
    // the question of the missing file.
    core.setName("P");
    Boss boss;
    // The initialisers run in order, so the index printed on a failure names the call, counted
    // from 0: call 4 is addEmptyProject.
    const int codes[] = {
        boss.getProjectDirFromMaster(master, "P", folder),
        MasterDB::getProjectDir(master, "P", folder),
        MasterDB::getNumProjects(master, n),
        MasterDB::getNextAvailableProjectDir(master, folder, 100),
        MasterDB::addEmptyProject(master, "P", "1"),
        MasterDB::addProject(master, core, "1", true),
        MasterDB::deleteProject(master, "P"),
        MasterDB::getProjectList(master, projects),
        MasterDB::labelSetChange(master, core),
        MasterDB::addOperator(master, "op"),
        MasterDB::getOperatorList(master, names),
        MasterDB::getTotalResultUsage(master, n, bytes),
        MasterDB::getLabelFileList(master, names),
        MasterDB::getLabelFileRows(master, files),
        MasterDB::labelFileExists(master, "f", flag),
        MasterDB::insertLabelFile(master, "f", 1),
        MasterDB::removeAllLabelFiles(master),
    };
    for (size_t i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i) {
        EXPECT_EQ(codes[i], PSS::DAL_NO_DATABASE) << "call " << i;
    }
    // The adding and inserting calls ran as well, so this also shows that a write does not make
    // the file.
    EXPECT_FALSE(exists(master)) << "a lookup must not create the master";
}

TEST_F(MasterTest, ForeignFilesAreRefusedAsDamaged) {
    std::string folder;
    writeFile(master, "not a database at all, just text that is long enough");
    EXPECT_EQ(MasterDB::getProjectDir(master, "P", folder), PSS::DAL_CORRUPT);
    // An SQLite file without the store's version table is no master either.
    std::string other = at("other.sql");
    sqlite3* db = nullptr;
    sqlite3_open(other.c_str(), &db);
    // SQLite writes nothing to a new file before the first change. Without this table the file
    // would be empty and not a valid database of another kind.
    sqlite3_exec(db, "CREATE TABLE t (x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(MasterDB::getProjectDir(other, "P", folder), PSS::DAL_CORRUPT);
}

TEST_F(MasterTest, FolderAllocatorSkipsFoldersOfTheMasterAndOfTheDisk) {
    ASSERT_EQ(MasterDB::create(master), 0);
    ASSERT_EQ(MasterDB::addEmptyProject(master, "A", "1"), 0);
    ASSERT_EQ(MasterDB::addEmptyProject(master, "B", "3"), 0);
    ASSERT_EQ(mkdir(at("2").c_str(), 0755), 0);  // an orphan a deletion has not removed yet
    writeFile(at("4"), "x");                      // anything of that name counts
    std::string folder;
    // Entries take 1 and 3, the disk takes 2 and 4, so 5 is the first number free in both. The
    // entries alone would give 2, the disk alone 1.
    ASSERT_EQ(MasterDB::getNextAvailableProjectDir(master, folder, 100), 0);
    EXPECT_EQ(folder, "5");
    // The folder of a listed project stays taken even when it is gone on disk.
    EXPECT_FALSE(exists(at("1")));
}

TEST_F(MasterTest, FolderAllocatorRefusesBeyondTheProjectLimit) {
    ASSERT_EQ(MasterDB::create(master), 0);
    for (int i = 1; i <= 100; ++i) {
        ASSERT_EQ(MasterDB::addEmptyProject(master, "P" + std::to_string(i), std::to_string(i)), 0);
    }
    // A known value shows that a refused call leaves the output as it was.
    std::string folder = "unchanged";
    // The number of entries and the highest folder are both 100 here, so the test does not tell
    // which of them is held against the limit.
    EXPECT_EQ(MasterDB::getNextAvailableProjectDir(master, folder, 100), PSS::DAL_LIMIT_REACHED);
    EXPECT_EQ(folder, "unchanged");
    EXPECT_EQ(MasterDB::getNextAvailableProjectDir(master, folder, 101), 0);
    EXPECT_EQ(folder, "101");
}

// The steps build on each other: A moves from folder 1 to 7, B arrives with folder 8, then A is
// deleted. Reordering them changes the counts and folders expected later.
TEST_F(MasterTest, ProjectEntries) {
    ASSERT_EQ(MasterDB::create(master), 0);
    EXPECT_EQ(MasterDB::addEmptyProject(master, "A", "1"), 0);
    // Name and folder must each be unique: this call repeats only the name, the next one only the
    // folder.
    EXPECT_EQ(MasterDB::addEmptyProject(master, "A", "2"), PSS::DAL_ALREADY_EXISTS);
    EXPECT_EQ(MasterDB::addEmptyProject(master, "B", "1"), PSS::DAL_ALREADY_EXISTS);
    // The folder becomes one part of a path, so a name that is empty, means the same or the parent
    // directory, or contains a slash is refused.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(MasterDB::addEmptyProject(master, "C", bad), PSS::DAL_INVALID_ARGUMENT) << bad;
    }
    EXPECT_EQ(MasterDB::addEmptyProject(master, "", "9"), PSS::DAL_INVALID_ARGUMENT);

    Project::Core core;
    core.setName("A");
    core.setSite("roof");
    // The last argument decides about a name already listed: false refuses it, true replaces the
    // folder and the site of the entry.
    EXPECT_EQ(MasterDB::addProject(master, core, "7", false), PSS::DAL_ALREADY_EXISTS);
    EXPECT_EQ(MasterDB::addProject(master, core, "7", true), 0);  // brought up to date
    std::string folder;
    EXPECT_EQ(MasterDB::getProjectDir(master, "A", folder), 0);
    EXPECT_EQ(folder, "7");
    core.setName("B");
    EXPECT_EQ(MasterDB::addProject(master, core, "8", true), 0);  // new entry
    EXPECT_EQ(MasterDB::labelSetChange(master, core), 0);
    // The entry is found by the name in the core. An unknown name is reported and not added, as
    // the count of 2 below confirms.
    core.setName("nobody");
    EXPECT_EQ(MasterDB::labelSetChange(master, core), PSS::DAL_NOT_FOUND);

    Project::ProjectSummaryList list;
    ASSERT_EQ(MasterDB::getProjectList(master, list), 0);
    ASSERT_EQ(list.getCount(), 2u);
    EXPECT_EQ(list.items()[0].name, "A");
    EXPECT_EQ(list.items()[0].site, "roof");
    EXPECT_EQ(list.items()[1].folder, "8");

    EXPECT_EQ(MasterDB::renameProject(master, "A", "B"), PSS::DAL_ALREADY_EXISTS);
    EXPECT_EQ(MasterDB::renameProject(master, "Z", "Y"), PSS::DAL_NOT_FOUND);
    EXPECT_EQ(MasterDB::deleteProject(master, "A"), 0);
    EXPECT_EQ(MasterDB::deleteProject(master, "A"), PSS::DAL_NOT_FOUND);

    sqlite3* db = nullptr;
    // This handle belongs to the test, which looks at the table beneath the list calls and has to
    // close it itself.
    ASSERT_EQ(MasterDB::open(master, db), 0);
    std::list<Project::ProjectRow> rows;
    EXPECT_EQ(Project::ProjectTable::getRows(db, rows), SQLITE_OK);
    EXPECT_EQ(rows.size(), 1u);
    bool used = false;
    EXPECT_EQ(Project::ProjectTable::isDirNameUsed(db, "8", used), SQLITE_OK);
    EXPECT_TRUE(used);
    // The question before left true in the variable, so false here must have been written by this
    // call. Folder 7 became free when A was deleted.
    EXPECT_EQ(Project::ProjectTable::isDirNameUsed(db, "7", used), SQLITE_OK);
    EXPECT_FALSE(used);
    sqlite3_close(db);
}

// Results and bytes of one project as the file holds them, read past the API.
std::pair<int, long long> usageInFile(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    // A connection of its own sees only what was committed to the file, so usage still waiting in
    // the process does not show.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT num_results, total_size FROM Projects WHERE name = ?;", -1, &s,
                       nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    // A pair of -1 means that no such row was found, which differs from the 0 and 0 of an entry
    // without results.
    std::pair<int, long long> out{-1, -1};
    if (sqlite3_step(s) == SQLITE_ROW) out = {sqlite3_column_int(s, 0), sqlite3_column_int64(s, 1)};
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

TEST_F(MasterTest, HeldUsageIsCountedAtOnceAndWrittenBeforeAnyChangeOfTheEntries) {
    ASSERT_EQ(MasterDB::create(master), 0);
    ASSERT_EQ(MasterDB::addEmptyProject(master, "A", "1"), 0);
    ASSERT_EQ(MasterDB::addEmptyProject(master, "B", "2"), 0);
    MasterDB::holdUsage(true);
    // Holding outlasts the test unless it is ended. The destructor ends it even when a failed
    // ASSERT returns early, so later tests do not find their updates held back.
    struct Release {
        ~Release() { MasterDB::holdUsage(false); }
    } release;
    Project::Core core;
    core.setName("A");
    Project::Core::Stats st;
    st.numResults = 3;
    st.totalResultSize = 300;
    core.setStats(st);
    ASSERT_EQ(MasterDB::updateUsage(master, core), 0);
    EXPECT_TRUE(MasterDB::usageWaiting());
    EXPECT_EQ(usageInFile(master, "A"), std::make_pair(0, 0LL)) << "held back";
    int n = 0;
    long long bytes = 0;
    // The total includes what is still waiting: 3 results and 300 bytes, although the row of A in
    // the file still holds zeros.
    ASSERT_EQ(MasterDB::getTotalResultUsage(master, n, bytes), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(bytes, 300);

    // A rename is a change of the entries: what waits is written first,
    // under the name it was counted for.
    ASSERT_EQ(MasterDB::renameProject(master, "A", "C"), 0);
    EXPECT_FALSE(MasterDB::usageWaiting());
    EXPECT_EQ(usageInFile(master, "C"), std::make_pair(3, 300LL));

    core.setName("B");
    ASSERT_EQ(MasterDB::updateUsage(master, core), 0);
    MasterDB::holdUsage(false);  // writes what waits
    EXPECT_EQ(usageInFile(master, "B"), std::make_pair(3, 300LL));
    // Only the count changes; the size stays at 300 in the same Stats, so the pair expected below
    // is 4 and 300.
    st.numResults = 4;
    core.setStats(st);
    ASSERT_EQ(MasterDB::updateUsage(master, core), 0);
    EXPECT_EQ(usageInFile(master, "B"), std::make_pair(4, 300LL)) << "not held: written at once";
    core.setName("nobody");
    EXPECT_EQ(MasterDB::updateUsage(master, core), PSS::DAL_NOT_FOUND);
}

TEST_F(MasterTest, NamesWithQuotesAreDataNotSql) {
    ASSERT_EQ(MasterDB::create(master), 0);
    // Pasted into a statement, this name would close the string and drop the table. Finding the
    // project afterwards under the very same name shows that it was stored as text.
    const std::string name = "x'); DROP TABLE Projects; --";
    ASSERT_EQ(MasterDB::addEmptyProject(master, name, "1"), 0);
    ASSERT_EQ(MasterDB::addOperator(master, name), 0);
    std::string folder;
    EXPECT_EQ(MasterDB::getProjectDir(master, name, folder), 0);
    std::list<std::string> ops;
    EXPECT_EQ(MasterDB::getOperatorList(master, ops), 0);
    EXPECT_EQ(ops, std::list<std::string>{name});
}

TEST_F(MasterTest, Operators) {
    ASSERT_EQ(MasterDB::create(master), 0);
    EXPECT_EQ(MasterDB::addOperator(master, "Bo"), 0);
    EXPECT_EQ(MasterDB::addOperator(master, "Al"), 0);
    EXPECT_EQ(MasterDB::addOperator(master, "Bo"), PSS::DAL_ALREADY_EXISTS);
    EXPECT_EQ(MasterDB::deleteOperator(master, "Cy"), PSS::DAL_NOT_FOUND);
    // An empty name is answered like any unknown one when deleting, not as an invalid argument.
    EXPECT_EQ(MasterDB::deleteOperator(master, ""), PSS::DAL_NOT_FOUND);
    std::list<std::string> names;
    EXPECT_EQ(MasterDB::getOperatorList(master, names), 0);
    // The list keeps the order of adding, Bo before Al, and is not sorted by name.
    EXPECT_EQ(names, (std::list<std::string>{"Bo", "Al"}));
    EXPECT_EQ(MasterDB::deleteOperator(master, "Bo"), 0);
    // Emptied first, so the check does not depend on whether the call replaces the list or appends
    // to it.
    names.clear();
    EXPECT_EQ(MasterDB::getOperatorList(master, names), 0);
    EXPECT_EQ(names, std::list<std::string>{"Al"});
}

TEST_F(MasterTest, LabelFilesAreBareNamesAtMostFiveHundred) {
    ASSERT_EQ(MasterDB::create(master), 0);
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_EQ(MasterDB::insertLabelFile(master, bad, 10), PSS::DAL_INVALID_ARGUMENT) << bad;
    }
    EXPECT_EQ(MasterDB::insertLabelFile(master, "a.txt", 4096), 0);
    EXPECT_EQ(MasterDB::insertLabelFile(master, "a.txt", 8192), PSS::DAL_ALREADY_EXISTS);
    // The file a.txt already takes one place, so counting from 1 adds 499 more and fills the table
    // exactly.
    for (unsigned i = 1; i < MasterDB::MAX_LABEL_FILES; ++i) {
        ASSERT_EQ(MasterDB::insertLabelFile(master, "f" + std::to_string(i), 1), 0);
    }
    EXPECT_EQ(MasterDB::insertLabelFile(master, "one-more", 1), PSS::DAL_LIMIT_REACHED);
    int count = 0;
    long long total = 0;
    ASSERT_EQ(MasterDB::getLabelFileUsage(master, count, total), 0);
    EXPECT_EQ(count, 500);
    // The refused second insert of a.txt must not have changed its size: 4096 plus 499 files of
    // one byte is 4595, not 8691.
    EXPECT_EQ(total, 4096 + 499);
    bool there = false;
    EXPECT_EQ(MasterDB::labelFileExists(master, "a.txt", there), 0);
    EXPECT_TRUE(there);
    EXPECT_EQ(MasterDB::removeLabelFile(master, "a.txt"), 0);
    EXPECT_EQ(MasterDB::removeLabelFile(master, "a.txt"), PSS::DAL_NOT_FOUND);
    EXPECT_EQ(MasterDB::labelFileExists(master, "a.txt", there), 0);
    EXPECT_FALSE(there);
    std::list<Project::LabelFileRow> rows;
    EXPECT_EQ(MasterDB::getLabelFileRows(master, rows), 0);
    ASSERT_EQ(rows.size(), 499u);
    EXPECT_EQ(rows.front().name, "f1");
    EXPECT_EQ(rows.front().size, 1u);
    EXPECT_EQ(MasterDB::removeAllLabelFiles(master), 0);
    std::list<std::string> names;
    EXPECT_EQ(MasterDB::getLabelFileList(master, names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(MasterTest, CreateReplacesALeftoverFile) {
    writeFile(master, "half-written rebuild");
    EXPECT_EQ(MasterDB::create(master), SQLITE_OK);
    // Text like this makes a lookup answer DAL_CORRUPT, so a readable count of 0 shows that create
    // made the file anew instead of opening it.
    int n = -1;
    EXPECT_EQ(MasterDB::getNumProjects(master, n), 0);
    EXPECT_EQ(n, 0);
}

}  // namespace
