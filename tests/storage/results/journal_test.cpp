// The command journal in-process: the record's bytes, writing and removing
// the journal file, turning records back into commands, and what the replay
// does with files it cannot run.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

#include "CmdMgr.h"
#include "JournalBytes.h"
#include "ResultCmdShared.h"
#include "ResultCmds.h"
#include "ResultStoreCmds.h"
#include "marshal/Marshal.h"
#include "model/ResultFile.h"
#include "pfile/PFile.h"
#include "results_helpers.h"
#include "storageif/StorageCodes.h"

using PSS::DeleteProjectRecovery;
using PSS::ResultCmdShared;
using namespace ResultsTest;

namespace {

using JournalBytes::Bytes;

Bytes serialized(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return Bytes(b.buffer(), b.buffer() + b.size());
}

Bytes readSection(const std::string& path, PFile::Section& s) {
    PFile::FileReader r;
    EXPECT_EQ(r.open(path), 0);
    EXPECT_EQ(r.read(s, true), 0);
    return Bytes(s.getData(), s.getData() + s.getSize());
}

std::unique_ptr<PSS::Cmd> create(const Bytes& b, const std::string& path = "/j") {
    return std::unique_ptr<PSS::Cmd>(ResultCmdShared::create(b.data(), unsigned(b.size()), path));
}

class Journal : public Scratch {};

// While set, syncing a folder fails (as on a card that drops out): a write
// has renamed its file into place but cannot make the rename durable.
std::atomic<bool> g_folderSyncFails{false};

}  // namespace

// Stands in for the C library's, for this test program only.
extern "C" int fsync(int fd) {
    struct stat st;
    if (g_folderSyncFails && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

TEST_F(Journal, TheRecordIsTheDocumentedLayoutAndReadsBack) {
    DeleteProjectRecovery record("a/../b", "/x/projects/3", 77);
    EXPECT_EQ(serialized(record), JournalBytes::deleteProjectRecord(77, "a/../b", "/x/projects/3"));
    // The example of docs/formats.md.
    DeleteProjectRecovery example("P", "/d", 7);
    const Bytes exampleBytes = {0x4D, 0x52, 0x45, 0x43, 1, 1, 0, 0, 0x2A, 0, 0x91, 0, 0x32, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0,
                                0, 0, 'P', 0, 3, 0, 0, 0, '/', 'd', 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(serialized(example), exampleBytes);

    DeleteProjectRecovery back;
    Bytes b = JournalBytes::deleteProjectRecord(5, "P", "/d", "/old/journal");
    Marshal::ByteStreamReader r(b.data(), unsigned(b.size()));
    ASSERT_EQ(back.deserialize(r), Marshal::STREAM_OK);
    EXPECT_EQ(back.reqID, 5u);
    EXPECT_EQ(back._projName, "P");
    EXPECT_EQ(back._dirPath, "/d");
    EXPECT_EQ(back.getJournalPath(), "/old/journal");
    EXPECT_FALSE(back.abortOK);
    EXPECT_EQ(back.type, 42u);
}

TEST_F(Journal, AJournalIsOneSectionUntilItIsRemoved) {
    DeleteProjectRecovery record("P", projects("4"), 9);
    ASSERT_EQ(ResultCmdShared::journalCmd(record), 0);
    EXPECT_EQ(listDir(user("journal")), std::vector<std::string>{"cmd-journal"});

    PFile::Section s;
    Bytes payload = readSection(journal(), s);
    EXPECT_EQ(s.getType(), 100);
    EXPECT_EQ(s.getVersion(), 0);
    EXPECT_EQ(s.getFlags(), 0);
    EXPECT_EQ(payload, serialized(record));

    // Read back, the command carries the file it came from.
    auto cmd = create(payload, journal());
    auto* back = dynamic_cast<DeleteProjectRecovery*>(cmd.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->_projName, "P");
    EXPECT_EQ(back->_dirPath, projects("4"));
    EXPECT_EQ(back->getJournalPath(), journal());
    EXPECT_EQ(back->reqID, 9u);

    ResultCmdShared::removeJournal();
    EXPECT_TRUE(listDir(user("journal")).empty());
    ResultCmdShared::removeJournal();  // nothing there: no harm
}

TEST_F(Journal, AWriteThatCannotCompleteLeavesNoFile) {
    ASSERT_EQ(rmdir(user("journal").c_str()), 0);
    DeleteProjectRecovery record("P", projects("4"), 9);
    EXPECT_EQ(ResultCmdShared::journalCmd(record), -1);
    std::string path;
    EXPECT_EQ(ResultCmdShared::journalCmd(record, path), -1);
    EXPECT_FALSE(TestSupport::exists(journal()));
    EXPECT_FALSE(TestSupport::exists(user("journal")));
}

// The command that failed to journal changes nothing: a record left in
// place would be replayed at the next start against a store it never
// touched.
TEST_F(Journal, AWriteWhoseFolderCannotBeSyncedLeavesNoRecord) {
    DeleteProjectRecovery record("P", projects("4"), 9);
    g_folderSyncFails = true;
    const int rc = ResultCmdShared::journalCmd(record);
    g_folderSyncFails = false;
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(listDir(user("journal")).empty());
}

// The same for a result file that a store or a rename writes: the failure
// answered leaves no new file, and the rename's source stays.
TEST_F(Journal, AResultFileWhoseFolderCannotBeSyncedIsNotLeft) {
    const std::string dir = projects("1");
    const std::string source = dir + "/S_0.tst";
    Tarsel::FiberResult result;
    result.getSummary().setResultName("S");
    uint32_t size = 0;
    ASSERT_EQ(Tarsel::FiberResultWriter().writeResult(source, size, result, true), 0);
    PSS::StoreFiberTest store("DEFAULT", "Z", nullptr, 0, false, false, false, false, 1);
    PSS::RenameResult rename("DEFAULT", "S", "R", false, 2);
    const struct {
        const char* what;
        std::string path;
        std::function<int(const std::string&)> write;
    } cases[] = {
        {"store", dir + "/Z_0.tst",
         [&](const std::string& p) { return store.writeFiberResultFile(p.c_str(), size, &result); }},
        {"rename", dir + "/R_0.tst",
         [&](const std::string& p) { return rename.renameFiberResultInFile(source, p, "R", size); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_folderSyncFails = true;
        const int rc = c.write(c.path);
        g_folderSyncFails = false;
        EXPECT_EQ(rc, PSS::DAL_IO_ERROR);
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"S_0.tst", "project.sql"}));
    }
}

TEST_F(Journal, TheSecondFormTakesTheFirstFreeName) {
    DeleteProjectRecovery record("P", projects("4"), 9);
    std::string path;
    ASSERT_EQ(ResultCmdShared::journalCmd(record, path), 0);
    EXPECT_EQ(path, journal("cmd-journal"));
    ASSERT_EQ(ResultCmdShared::journalCmd(record, path), 0);
    EXPECT_EQ(path, journal("cmd-journal(1)"));
    for (int i = 2; i <= 10; ++i) writeFile(journal("cmd-journal(" + std::to_string(i) + ")"), "");
    EXPECT_EQ(ResultCmdShared::journalCmd(record, path), -1);
    EXPECT_EQ(listDir(user("journal")).size(), 11u);
}

TEST_F(Journal, CreateRefusesWhatItCannotRun) {
    using JournalBytes::record;
    Bytes good = JournalBytes::deleteProjectRecord(1, "P", "/d");
    Bytes fields(good.begin() + 28, good.end());
    Bytes hugeCount;
    JournalBytes::u32(hugeCount, 1);
    JournalBytes::u32(hugeCount, 0xFFFFFFF0u);  // a name longer than the record
    Bytes trailing = fields;
    trailing.push_back(0);
    Bytes lengthTooShort = good;
    lengthTooShort[12] = 30;

    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"27 bytes", Bytes(good.begin(), good.begin() + 27)},
        {"not a record", Bytes(40, 0xAB)},
        {"another subsystem", record(1, 0x0092002A, fields)},
        {"unknown class 41", record(1, 0x00910029, fields)},
        {"a move record holding a deletion's fields", record(1, 0x00910040, fields)},
        {"another class version", record(2, JournalBytes::DELETE_PROJECT_RECOVERY, fields)},
        {"a count beyond the record", record(1, JournalBytes::DELETE_PROJECT_RECOVERY, hugeCount)},
        {"bytes after the fields", record(1, JournalBytes::DELETE_PROJECT_RECOVERY, trailing)},
        {"a length that cuts the fields", lengthTooShort},
        {"cut short", Bytes(good.begin(), good.end() - 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(create(c.bytes), nullptr) << c.what;
    EXPECT_EQ(ResultCmdShared::create(nullptr, 100, "/j"), nullptr);
    EXPECT_NE(create(good), nullptr);
}

TEST_F(Journal, TheListTakesEveryNameHoldingTheStemButNoneSetAside) {
    for (const char* n : {"cmd-journal", "cmd-journal(3)", "old-cmd-journal.bak", "cmd-journa",
                          ".cmd-journal.bad", "journal", "cmd-jour"})
        writeFile(journal(n), "");
    std::list<std::string> paths;
    ResultCmdShared::getJournalList(paths);
    paths.sort();
    EXPECT_EQ(paths, (std::list<std::string>{journal("cmd-journa"), journal("cmd-journal"),
                                             journal("cmd-journal(3)"),
                                             journal("old-cmd-journal.bak")}));
}

// Files this build cannot read (not a sectioned file, a kind it does not
// know, a count beyond the record, another class version) are set aside, so
// that no start reads them again; a record that only could not be queued
// stays for the next start.
TEST_F(Journal, ReplaySetsAsideWhatItCannotRead) {
    using JournalBytes::writeJournalFile;
    Bytes good = JournalBytes::deleteProjectRecord(1, "P", projects("7"));
    Bytes fields(good.begin() + 28, good.end());
    Bytes cut;
    JournalBytes::u32(cut, 1);
    JournalBytes::u32(cut, 5000);

    writeFile(journal("cmd-journal"), "no sectioned file");
    ASSERT_TRUE(writeJournalFile(journal("cmd-journal(1)"), JournalBytes::record(1, 0x00910029, fields)));
    ASSERT_TRUE(writeJournalFile(journal("cmd-journal(2)"),
                                 JournalBytes::record(1, JournalBytes::DELETE_PROJECT_RECOVERY, cut)));
    ASSERT_TRUE(writeJournalFile(journal("cmd-journal(3)"), good));
    ASSERT_TRUE(writeJournalFile(journal("cmd-journal(4)"),
                                 JournalBytes::record(2, JournalBytes::DELETE_PROJECT_RECOVERY, fields)));
    writeFile(journal("other"), "");

    // While requests are refused the good record cannot be queued: it stays.
    PSS::CmdMgr::_refuseNewRequests = true;
    EXPECT_EQ(ResultCmdShared::replayJournalCmd(journal("cmd-journal(3)")), -1);
    ResultCmdShared::replayJournalEntries();
    const std::vector<std::string> expected = {".cmd-journal(1).bad", ".cmd-journal(2).bad",
                                               ".cmd-journal(4).bad", ".cmd-journal.bad",
                                               "cmd-journal(3)", "other"};
    EXPECT_EQ(listDir(user("journal")), expected);
    // What was set aside is not read again.
    ResultCmdShared::replayJournalEntries();
    EXPECT_EQ(listDir(user("journal")), expected);
}
