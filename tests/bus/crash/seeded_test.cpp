// Journal records and the store states an interrupted import leaves, seeded
// on the card before the daemon starts; and records that cannot be read,
// which are set aside without keeping the daemon from serving.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../results/ResultsKit.h"
#include "RecoveryCmds.h"
#include "ResultCmdShared.h"

using namespace ResultsKit;

namespace {

const char* const DEF = "DEFAULT";
using Names = std::vector<std::string>;
using NamesPtr = PSS::ImportResultsRecovery::Names;

NamesPtr names(const Names& n) { return NamesPtr(new Names(n)); }

void writeJournal(const std::string& path, Marshal::ISerializable& record) {
    writePFile(path, 100, bytesOf(record));
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

class Seeded : public DaemonTest {
protected:
    // Stops the daemon, lets the test seed the card, starts it again and
    // waits until the replayed commands ran.
    void restartWith(const std::function<void()>& seed) {
        stop();
        seed();
        start();
        const Answer a = listOnceServed();
        ASSERT_EQ(a.code, OK) << "accepted " << a.accepted;
    }
    // The replay queues up to a full queue of records ahead of any request,
    // which is refused (2) until the worker has made room.
    Answer listOnceServed() {
        const auto deadline = std::chrono::steady_clock::now() + TestSupport::kGuard;
        Answer a = listResults(c(), DEF);
        while (a.accepted == 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            a = listResults(c(), DEF);
        }
        return a;
    }
    std::string path(const std::string& proj, const std::string& file) {
        return store.dir(proj) + "/" + file;
    }
};

}  // namespace

// The import's rows were committed: its new files stay, the files of the
// results it replaced go.
TEST_F(Seeded, ACommittedImportKeepsItsNewFiles) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH)).code, OK);
    copyFile(path(DEF, "A_0.tst"), root.at("A_0.copy"));
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    restartWith([&] {
        copyFile(root.at("A_0.copy"), path(DEF, "A_0.tst"));
        PSS::ImportResultsRecovery rec(DEF, false, 7, names({"A_1.tst"}), names({"A_0.tst"}));
        writeJournal(store.journalPath(), rec);
    });
    EXPECT_EQ(store.row(DEF, "A").getFileName(), "A_1.tst");
    EXPECT_EQ(store.files(DEF), Names{"A_1.tst"});
    expectConsistent(store, DEF);
}

// The rows never reached the project: the new files go, nothing else, and
// nothing outside the project's folder.
TEST_F(Seeded, AnUncommittedImportLosesItsNewFilesOnly) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    const std::string outside = root.userdata() + "projects/x.tst";
    restartWith([&] {
        copyFile(path(DEF, "A_0.tst"), path(DEF, "A_1.tst"));
        copyFile(path(DEF, "A_0.tst"), path(DEF, "B_0.tst"));
        std::ofstream(outside) << "not ours";
        PSS::ImportResultsRecovery rec(DEF, false, 7, names({"A_1.tst", "B_0.tst", "../x.tst"}),
                                       names({"A_0.tst"}));
        writeJournal(store.journalPath(), rec);
    });
    EXPECT_EQ(store.files(DEF), Names{"A_0.tst"});
    EXPECT_TRUE(exists(outside));
    expectConsistent(store, DEF);
}

TEST_F(Seeded, AnImportThatCreatedItsProjectTakesItAway) {
    ASSERT_EQ(addProject(c(), "IMP").code, OK);
    ASSERT_EQ(storeFiber(c(), "IMP", "A", fiberBytes()).code, OK);
    const std::string dir = store.dir("IMP");
    restartWith([&] {
        PSS::ImportResultsRecovery rec("IMP", true, 7, names({"A_0.tst"}), names({}));
        writeJournal(store.journalPath(), rec);
    });
    EXPECT_EQ(store.dir("IMP"), "");
    EXPECT_FALSE(exists(dir));
    EXPECT_TRUE(store.journal().empty());
}

TEST_F(Seeded, AProjectImportIsUndoneOrItsMasterEntryRefreshed) {
    ASSERT_EQ(addProject(c(), "IMP").code, OK);
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    ASSERT_EQ(storeFiber(c(), DEF, "B", fiberBytes()).code, OK);
    const std::string dir = store.dir("IMP");
    restartWith([&] {
        // The merge stopped before the master's entry followed the project.
        Project::Core stale = store.core(DEF);
        Project::Core::Stats st = stale.getStats();
        st.numResults = 7;
        stale.setStats(st);
        ASSERT_EQ(Project::MasterDB::labelSetChange(store.master(), stale), 0);
        ASSERT_EQ(store.unitCount(), 7);
        PSS::ImportProjectRecovery merged(DEF, false, 7), added("IMP", true, 8);
        writeJournal(store.journalPath(), merged);
        writeJournal(store.journalDir() + "cmd-journal(1)", added);
    });
    EXPECT_EQ(store.unitCount(), 2);
    EXPECT_EQ(store.dir("IMP"), "");
    EXPECT_FALSE(exists(dir));
    EXPECT_EQ(store.names(DEF), (Names{"A", "B"}));
    expectConsistent(store, DEF);
}

// The undo of an import that made its project fails at the start (the
// master will not forget the project). Kept, the record would take the
// project at a later start with whatever was stored in it by then: it ends
// instead, the project stays to the user and the import's copies, which no
// row names, go with it.
TEST_F(Seeded, AFailedUndoOfAMadeProjectEndsItsRecord) {
    for (const char* p : {"IMP1", "IMP2"}) {
        ASSERT_EQ(addProject(c(), p).code, OK);
        ASSERT_EQ(storeFiber(c(), p, "A", fiberBytes()).code, OK);
    }
    restartWith([&] {
        copyFile(path("IMP1", "A_0.tst"), path("IMP1", "B_0.tst"));
        for (const char* p : {"IMP1", "IMP2"}) masterKeeps(store, p, true);
        PSS::ImportResultsRecovery results("IMP1", true, 7, names({"B_0.tst"}), names({}));
        PSS::ImportProjectRecovery project("IMP2", true, 8);
        writeJournal(store.journalPath(), results);
        writeJournal(store.journalDir() + "cmd-journal(1)", project);
    });
    EXPECT_TRUE(store.journal().empty());
    EXPECT_EQ(store.files("IMP1"), Names{"A_0.tst"});
    for (const char* p : {"IMP1", "IMP2"})
        ASSERT_EQ(storeFiber(c(), p, "C", fiberBytes()).code, OK);
    restartWith([&] {
        for (const char* p : {"IMP1", "IMP2"}) masterKeeps(store, p, false);
    });
    for (const char* p : {"IMP1", "IMP2"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(store.names(p), (Names{"A", "C"}));
        expectConsistent(store, p);
    }
}

// ---- records kept for a later start ----

namespace {

// Records that fail their recovery at the start (their project's database
// is away) stay under their names; the one in the journal's own name must
// move aside before the next journaling command writes there.
class SeededKept : public Seeded, public ::testing::WithParamInterface<int> {};

}  // namespace

// A kept record is never written over: the ten first names taken, it goes
// beyond them; every name taken, it stays where it is and journaling
// commands are refused while it is there.
TEST_P(SeededKept, AKeptRecordIsNeverWrittenOver) {
    const int taken = GetParam();
    const bool roomLeft = taken < PSS::ResultCmdShared::MAX_KEPT_JOURNALS;
    ASSERT_EQ(addProject(c(), "S").code, OK);
    for (const char* n : {"A", "B"}) ASSERT_EQ(storeFiber(c(), "S", n, fiberBytes()).code, OK);
    ASSERT_EQ(storeFiber(c(), DEF, "X", fiberBytes()).code, OK);
    const std::string db = path("S", "project.sql");
    const std::string dir = store.journalDir();
    std::string kept;
    restartWith([&] {
        std::list<Project::ResultRow> a{store.row("S", "A")}, b{store.row("S", "B")};
        PSS::DeleteResultsRecovery filler("S", a, 1);
        for (int i = 1; i <= taken; ++i)
            writeJournal(dir + "cmd-journal(" + std::to_string(i) + ")", filler);
        PSS::DeleteResultsRecovery last("S", b, 2);
        writeJournal(store.journalPath(), last);
        kept = readFile(store.journalPath());
        ASSERT_EQ(::rename(db.c_str(), (db + ".away").c_str()), 0);
    });
    EXPECT_EQ(removeResults(c(), DEF, {"X"}).code == OK, roomLeft);
    EXPECT_EQ(store.names(DEF), roomLeft ? Names{} : Names{"X"});
    const std::string where =
        roomLeft ? dir + "cmd-journal(" + std::to_string(taken + 1) + ")" : store.journalPath();
    EXPECT_EQ(readFile(where), kept) << where;
    if (!roomLeft) return;

    // Every record replays once the database is back.
    stop();
    ASSERT_EQ(::rename((db + ".away").c_str(), db.c_str()), 0);
    start();
    ASSERT_EQ(listOnceServed().code, OK);
    EXPECT_TRUE(store.names("S").empty());
    EXPECT_TRUE(store.journal().empty());
    expectConsistent(store, "S");
}

INSTANTIATE_TEST_SUITE_P(Taken, SeededKept,
                         ::testing::Values(10, PSS::ResultCmdShared::MAX_KEPT_JOURNALS));

// ---- records that cannot be read ----

namespace {

void u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void counted(Bytes& b, const std::string& s) {
    u32(b, uint32_t(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
// The record header (docs/formats.md) in front of the fields.
Bytes record(uint8_t version, uint32_t serialType, const Bytes& fields) {
    Bytes b = {'M', 'R', 'E', 'C', 1, version, 0, 0};
    u32(b, serialType);
    u32(b, uint32_t(28 + fields.size()));
    b.insert(b.end(), 12, 0);
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}
Bytes deleteResultsFields(uint32_t count, const std::vector<int32_t>& keys) {
    Bytes f;
    u32(f, 1);
    counted(f, DEF);
    counted(f, "");
    u32(f, count);
    for (int32_t k : keys) u32(f, uint32_t(k));
    return f;
}

}  // namespace

TEST_F(Seeded, UnreadableRecordsAreSetAsideAndTheRestIsReplayed) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    ASSERT_EQ(storeFiber(c(), DEF, "B", fiberBytes()).code, OK);
    const int keyA = store.row(DEF, "A").getID();
    const int keyB = store.row(DEF, "B").getID();
    Bytes good = record(1, 0x00910006, deleteResultsFields(1, {keyA}));

    Bytes importFields;
    u32(importFields, 1);
    u32(importFields, 0);  // journal path
    u32(importFields, 3);
    importFields.insert(importFields.end(), {'D', 'E', 'F'});
    importFields.push_back(0);        // not added
    u32(importFields, 0x7FFFFFFF);    // new files: far more than the record holds
    Bytes version2 = record(1, 0x00910006, deleteResultsFields(1, {keyB}));
    version2[5] = 2;

    struct Bad {
        const char* name;
        Bytes payload;
    };
    const std::vector<Bad> damaged = {
        {"cmd-journal(1)", Bytes(good.begin(), good.begin() + 27)},
        {"cmd-journal(3)", record(1, 0x00910006, deleteResultsFields(0xFFFFFFFF, {}))},
        {"cmd-journal(4)", record(0, 0x0091005A, importFields)},
        {"cmd-journal(5)", Bytes(good.begin(), good.end() - 2)},
    };
    // Not ours to run (another subsystem, a class with no recovery, a class
    // version this build does not know): never run.
    const std::vector<Bad> foreign = {
        {"cmd-journal(2)", version2},
        {"cmd-journal(6)", record(1, 0x00920006, deleteResultsFields(1, {keyB}))},
        {"cmd-journal(7)", record(1, 0x00910029, deleteResultsFields(1, {keyB}))},
    };
    const std::string dir = store.journalDir();
    restartWith([&] {
        for (const Bad& b : damaged) writePFile(dir + b.name, 100, b.payload);
        for (const Bad& b : foreign) writePFile(dir + b.name, 100, b.payload);
        // A section whose bytes no longer match their check, a file cut short
        // and bytes that are no sectioned file at all.
        writePFile(dir + "cmd-journal(8)", 100, good);
        {
            std::fstream f(dir + "cmd-journal(8)", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(-3, std::ios::end);
            f.put('\x5A');
        }
        writePFile(dir + "cmd-journal(9)", 100, good);
        ASSERT_EQ(truncate((dir + "cmd-journal(9)").c_str(), 30), 0);
        std::ofstream(dir + "cmd-journal(10)") << "no journal";
        writePFile(dir + "cmd-journal", 100, good);
    });
    // The good record ran; the daemon serves.
    EXPECT_EQ(store.names(DEF), Names{"B"});
    for (const Bad& b : damaged) {
        EXPECT_FALSE(exists(dir + b.name)) << b.name;
        EXPECT_TRUE(exists(dir + "." + b.name + ".bad")) << b.name;
    }
    for (const char* n : {"cmd-journal(8)", "cmd-journal(9)", "cmd-journal(10)"})
        EXPECT_TRUE(exists(dir + "." + n + ".bad")) << n;
    EXPECT_FALSE(exists(dir + "cmd-journal"));

    // Set aside once: the next start reads none of them again.
    stop();
    start();
    ASSERT_EQ(listResults(c(), DEF).code, OK);
    EXPECT_EQ(store.names(DEF), Names{"B"});
}

// A record set aside as unreadable is never run again: it keeps no file for
// a recovery, and the start after the one that set it aside removes what an
// interrupted store left (a result file no row names, a temporary copy).
TEST_F(Seeded, ASetAsideRecordDoesNotKeepStrayFiles) {
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes()).code, OK);
    const std::string stray = path(DEF, "A_1.tst");
    restartWith([&] {
        std::ofstream(store.journalPath()) << "no journal";
        copyFile(path(DEF, "A_0.tst"), stray);
    });
    EXPECT_TRUE(exists(store.journalDir() + ".cmd-journal.bad"));
    stop();
    start();
    ASSERT_EQ(listResults(c(), DEF).code, OK);
    EXPECT_FALSE(exists(stray));
    EXPECT_EQ(store.files(DEF), Names{"A_0.tst"});
    EXPECT_EQ(store.journal(), Names{".cmd-journal.bad"});
}
