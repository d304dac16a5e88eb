#include "ResultCmdShared.h"
#include "SetupCmds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <regex.h>
#include <unistd.h>

#include <boost/shared_ptr.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "CmdMgr.h"
#include "CmdShared.h"
#include "CrashPoint.h"
#include "RecoveryCmds.h"
#include "ResultCmds.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "fileio/AtomicFile.h"
#include "marshal/Marshal.h"
#include "model/ResultFile.h"
#include "model/SpecialChars.h"
#include "pfile/PFile.h"
#include "project/Boss.h"
#include "project/Lists.h"
#include "project/MasterDB.h"
#include "project/ResultRow.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

const char* ResultCmdShared::className = "ResultCmdShared";

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;
const char* const CLS = ResultCmdShared::className;
const uint16_t JOURNAL_SECTION = 100;

// The record marshalled into one journal file at path. -1 when the file
// was not written whole.
int writeJournal(Marshal::ISerializable& record, const std::string& path, bool sync) {
    Marshal::ByteStreamBuilder builder;
    if (record.serialize(builder) != Marshal::STREAM_OK || builder.size() == 0) return -1;
    PFile::FileWriter writer(traceDebug, traceDebug, traceDebug);
    PFile::Section section;
    int rc = section.set(JOURNAL_SECTION, 0, 0, builder.buffer(), builder.size(), false, 0);
    if (rc == 0) rc = writer.open(path);
    if (rc == 0) rc = writer.write(section);
    PSS_CRASH_POINT("journal-written");
    // The file only appears when the close succeeds.
    int closed = writer.close(sync);
    return (rc != 0 || closed != 0) ? -1 : 0;
}

// Why a journal record yields no command. Whatever this build cannot read
// it will never read: such a file is set aside, so that it is not read again
// at every start (a later build can still find it under its marked name).
enum class Refusal {
    NONE,
    UNREADABLE,
};

struct RecoveryClass {
    uint16_t classID;
    JournalRecord* (*make)();  // null: known, but not replayed by this build
};

// "<stem>_<digit>.tst", the names the stores give result files.
bool versionStem(const std::string& fileName, std::string& stem) {
    const size_t n = fileName.size();
    if (n < 7 || fileName.compare(n - 4, 4, ".tst") != 0) return false;
    if (fileName[n - 6] != '_' || fileName[n - 5] < '0' || fileName[n - 5] > '9') return false;
    stem = fileName.substr(0, n - 6);
    return true;
}

bool notOlder(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

typedef std::map<std::string, const Project::ResultRow*> RowsByStem;

// Another version of a result whose row names a newer one, holding that
// result: the file a replacing store had not yet unlinked when it was cut
// off after its commit. A rebuild would drop it for the row's file too.
bool replacedVersion(const std::string& dir, const std::string& file, const RowsByStem& byStem) {
    std::string stem, newer;
    if (!versionStem(file, stem)) return false;
    const auto it = byStem.find(stem);
    if (it == byStem.end()) return false;
    const Project::ResultRow& row = *it->second;
    if (ResultCmdShared::determineNewerResult(dir, file, row.getFileName(), newer) != 0 ||
        newer != row.getFileName())
        return false;
    Tarsel::ResultSummary summary;
    return Tarsel::readResultSummary(summary, combine(dir, file), false) ==
                   Tarsel::RESULT_READ_OK &&
           summary.getResultName() == row.getName();
}

JournalRecord* makeDeleteProjectRecovery() { return new DeleteProjectRecovery(); }

// The record classes in the order they are tested.
const RecoveryClass RECOVERY_CLASSES[] = {
    {DeleteProjectRecovery::TYPE, makeDeleteProjectRecovery},
    {MoveResultsRecovery::TYPE, [] { return (JournalRecord*)new MoveResultsRecovery(); }},
    {DeleteResultsRecovery::TYPE, [] { return (JournalRecord*)new DeleteResultsRecovery(); }},
    {ImportProjectRecovery::TYPE, [] { return (JournalRecord*)new ImportProjectRecovery(); }},
    {ImportResultsRecovery::TYPE, [] { return (JournalRecord*)new ImportResultsRecovery(); }},
};

Cmd* createRecord(const unsigned char* buffer, unsigned size, const std::string& path,
                  Refusal& why) {
    const char* fn = "create";
    why = Refusal::UNREADABLE;
    if (!buffer) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Null buffer input.", CLS, fn);
        return nullptr;
    }
    if (size < Marshal::Header::SIZE) {
        TraceBuffer::trace(CHAN, TRACE_ERROR,
                           "%s::%s() - Invalid buffer size. buffsize: %i HeaderSize: %i", CLS, fn,
                           static_cast<int>(size), static_cast<int>(Marshal::Header::SIZE));
        return nullptr;
    }
    Marshal::ByteStreamReader headerReader(buffer, size);
    Marshal::Header header(0, 0, 0);
    header.deserialize(headerReader);
    if (headerReader.error()) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Serialization error!", CLS, fn);
        return nullptr;
    }
    Marshal::SerialTypeID id(header.getSerialTypeID());
    if (id.subsystem() != JournalRecord::SUBSYSTEM) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Different subsystem ID found!", CLS, fn);
        return nullptr;
    }
    const RecoveryClass* cls = nullptr;
    for (const RecoveryClass& c : RECOVERY_CLASSES)
        if (c.classID == id.classID()) cls = &c;
    if (!cls) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unknown class id: %d", CLS, fn,
                           static_cast<int>(id.classID()));
        return nullptr;
    }
    if (!cls->make) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - No recovery for class id: %d", CLS, fn,
                           static_cast<int>(id.classID()));
        return nullptr;
    }
    std::unique_ptr<JournalRecord> record(cls->make());
    Marshal::ByteStreamReader reader(buffer, size);
    Marshal::StreamOpStatus st = record->deserialize(reader);
    if (st != Marshal::STREAM_OK || reader.error()) {
        if (id.classID() == 98)
            TraceBuffer::trace(CHAN, TRACE_ERROR,
                               "%s::%s() - Error deserializing import project recovery journal cmd",
                               CLS, fn);
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unable to read record of class %d: %d",
                           CLS, fn, static_cast<int>(id.classID()),
                           st != Marshal::STREAM_OK ? static_cast<int>(st) : reader.error());
        return nullptr;
    }
    record->setJournalPath(path);
    why = Refusal::NONE;
    return record.release();
}

// What becomes of a journal file whose section cannot be read.
bool damagedFile(int pfileCode) {
    return pfileCode == PFile::PFILE_END || pfileCode == PFile::PFILE_TRUNCATED ||
           pfileCode == PFile::PFILE_BAD_CRC || pfileCode == PFile::PFILE_DAMAGED ||
           pfileCode == PFile::PFILE_NEWER_FORMAT;
}

// A journal file that markBad set aside: "." + name + ".bad".
bool isSetAside(const char* name) {
    size_t n = std::strlen(name);
    return n > 5 && name[0] == '.' && std::strcmp(name + n - 4, ".bad") == 0;
}

// rmSpChar of the name, "_", digit, ".tst".
std::string resultFileName(const std::string& resultName, int index) {
    return Tarsel::rmSpChar(resultName, true) + "_" + std::to_string(index) + ".tst";
}

template <class Result, class Reader>
int readResultFile(const char* fn, const char* readerName, const char* path, Result*& result) {
    result = nullptr;
    if (!path || !fileExists(path)) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::%s() - Result file %s not found.", CLS, fn,
                           path ? path : "(null)");
        return DAL_NOT_FOUND;
    }
    result = new Result();
    Reader reader;
    int st = reader.readResult(result, path);
    if (st == Tarsel::RESULT_READ_OK) return DAL_SUCCESS;
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::%s() - %s.readResult(%s) failed.  RC = %d", CLS,
                       fn, readerName, path, st);
    int dal;
    switch (st) {
        case Tarsel::RESULT_READ_UNKNOWN_VERSION:
            TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::%s() - Unknown Version.", CLS, fn);
            dal = DAL_UNKNOWN_VERSION;
            break;
        case Tarsel::RESULT_READ_DAMAGED:
        case Tarsel::RESULT_READ_TRUNCATED:
            TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::%s() - File corrupt.", CLS, fn);
            dal = DAL_CORRUPT;
            break;
        default:
            TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unknown case returned from %s: %d",
                               CLS, fn, readerName, st);
            dal = DAL_ERROR;
            break;
    }
    delete result;
    result = nullptr;
    return dal;
}

}  // namespace

void traceDebug(const char* format, ...) {
    char buf[500];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s", buf);
}

bool cmpResultRowName(const Project::ResultRow& a, const Project::ResultRow& b) {
    // std::string compares as unsigned bytes, the shorter of two first.
    return a.getName().compare(b.getName()) < 0;
}

// ---- projects -------------------------------------------------------------------

int ResultCmdShared::addProjectHelper(std::string name, Project::Boss& boss, std::string& folder,
                                      Project::Core** core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Message Args: name = %s", name.c_str());
    // Refused before anything is made on the card.
    if (!Project::Bounds::fileNameFits(name)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Project name is empty or too long.");
        return DAL_INVALID_ARGUMENT;
    }
    const std::string master = ResultFolder::getMasterDBPath();

    std::string existing;
    int rc = boss.getProjectDirFromMaster(master, name, existing);
    if (rc == DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Project Already Exists.");
        return DAL_ALREADY_EXISTS;
    }
    // Only "not listed" says the name is free; a master that cannot be
    // read says nothing of the kind.
    if (rc != DAL_NOT_FOUND) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to look the name up. ret = %d", rc);
        return rc;
    }
    int n = 0;
    rc = Project::MasterDB::getNumProjects(master, n);
    if (rc != DAL_SUCCESS) return rc;
    if (n >= static_cast<int>(MAX_PROJECTS)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Max projects already reached.");
        return DAL_LIMIT_REACHED;
    }
    if (!isSpaceAvailable(0)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "User storage is full");
        return DAL_NO_SPACE;
    }
    rc = Project::MasterDB::getNextAvailableProjectDir(master, folder, MAX_PROJECTS);
    if (rc != DAL_SUCCESS) return rc;

    // The allocator hands out only folders that do not exist: anything at
    // the path now is not ours to remove.
    const std::string path = ResultFolder::getFullProjectPath(folder);
    if (fileExists(path)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Folder taken: %s", path.c_str());
        return DAL_IO_ERROR;
    }
    rc = makeProjectFolder(path);
    if (rc != DAL_SUCCESS) return rc;
    rc = boss.create(path, false, 0755);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to create db. ret = %d", rc);
        (void)ResultFolder::rm(path.c_str(), false, true);
        return rc;
    }
    rc = boss.openProject(path);
    if (rc == DAL_SUCCESS) {
        boss.setName(name);
        rc = boss.storeCore();
    }
    if (rc == DAL_SUCCESS && syncFile(path) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to sync dir:%s", path.c_str());
        rc = DAL_FAILURE;
    }
    PSS_CRASH_POINT("add-project-made");
    bool listed = false;
    if (rc == DAL_SUCCESS) {
        rc = Project::MasterDB::addEmptyProject(master, name, folder);
        listed = rc == DAL_SUCCESS;
    }
    if (listed) {
        PSS_CRASH_POINT("add-project-listed");
        finishProjectFolder(path);
    }
    if (rc == DAL_SUCCESS) {
        if (!boss.core()) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "core is null.");
            rc = DAL_FAILURE;
        } else if (core) {
            *core = new Project::Core(*boss.core());
        }
    }
    boss.close();
    // A folder that the master does not list is ours alone: take it away
    // again rather than leave an orphan that no one will ever remove.
    if (!listed) ResultFolder::rm(path.c_str(), false, true);
    return rc;
}

namespace {

std::string markIn(const std::string& folderPath) {
    return combine(folderPath, StorageLayout::UNLISTED_MARK);
}

}  // namespace

int ResultCmdShared::makeProjectFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to make %s: errno = %d", path.c_str(), errno);
        return DAL_IO_ERROR;
    }
    const std::string mark = markIn(path);
    int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    // The mark is on the card before anything else enters the folder, and
    // the folder before the master can list it.
    if (ok) ok = syncFile(path) == 0 && syncParentDirectory(path) == 0;
    if (!ok) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to mark %s: errno = %d", path.c_str(), errno);
        (void)ResultFolder::rm(path.c_str(), false, true);
        return DAL_IO_ERROR;
    }
    return DAL_SUCCESS;
}

void ResultCmdShared::finishProjectFolder(const std::string& path) {
    // A mark that stays in a listed folder goes at the next start.
    if (::unlink(markIn(path).c_str()) == 0) (void)syncFile(path);
}

void ResultCmdShared::resyncLabelFileSizes() {
    const std::string master = ResultFolder::getMasterDBPath();
    std::list<Project::LabelFileRow> rows;
    if (Project::MasterDB::getLabelFileRows(master, rows) != DAL_SUCCESS) return;
    for (const Project::LabelFileRow& r : rows) {
        struct stat st;
        if (::stat(combine(getLabelsDir(), r.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const unsigned size = getFileSize(st);
        if (size == r.size) continue;
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Label file %s takes %u bytes, its entry said %u",
                  r.name.c_str(), size, unsigned(r.size));
        (void)Project::MasterDB::setLabelFileSize(master, r.name, int(size));
    }
}

void ResultCmdShared::removeUnfinishedProjects() {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    // Without the master's list no folder is known to be unlisted.
    Project::ProjectSummaryList projects;
    if (Project::MasterDB::getProjectList(ResultFolder::getMasterDBPath(), projects) != 0) return;
    std::set<std::string> listed;
    for (const Project::ProjectRow& p : projects.items()) listed.insert(p.folder);
    const std::string root = StorageLayout::projectsDir();
    DIR* d = ::opendir(root.c_str());
    if (!d) return;
    std::list<std::string> dirs;
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        struct stat st;
        if (n != "." && n != ".." && ::lstat(combine(root, n).c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode))
            dirs.push_back(n);
    }
    ::closedir(d);
    bool emptied = false;
    for (const std::string& n : dirs) {
        const std::string path = combine(root, n);
        const std::string mark = markIn(path);
        struct stat st;
        const bool marked = ::lstat(mark.c_str(), &st) == 0;
        if (listed.count(n)) {
            if (marked && ::unlink(mark.c_str()) == 0) (void)syncFile(path);
        } else if (marked) {
            PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Removing %s: its project was never listed",
                      path.c_str());
            (void)ResultFolder::rm(path.c_str(), false, true);
        } else if (::rmdir(path.c_str()) == 0) {
            // Empty: cut off between its mkdir and its mark.
            PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Removed the empty folder %s", path.c_str());
            emptied = true;
        }
    }
    if (emptied) (void)syncFile(root);
}

// ---- result file names --------------------------------------------------------

void ResultCmdShared::separateFileExtension(std::string name, std::string& base,
                                            std::string& extension) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        base = name;
        extension.clear();
        return;
    }
    base = name.substr(0, dot);
    extension = dot + 1 < name.size() ? name.substr(dot) : std::string();
}

bool ResultCmdShared::getIndexFromFilename(std::string fileName, int& index) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", fileName.c_str());
    std::string base, ext;
    separateFileExtension(fileName, base, ext);
    if (base.empty()) return false;
    index = static_cast<unsigned char>(base.back()) - '0';
    return index >= 0 && index <= 9;
}

int ResultCmdShared::getNextFilename(const std::string& resultName,
                                     const std::string& prevFileName, std::string& newFileName) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    if (resultName.empty()) return -1;
    int index = 0;
    if (!prevFileName.empty()) {
        std::string base, ext;
        separateFileExtension(prevFileName, base, ext);
        if (!base.empty()) {
            char c = base.back();
            index = (c >= '0' && c <= '8') ? c - '0' + 1 : 0;
        }
    }
    newFileName = resultFileName(resultName, index);
    return 0;
}

int ResultCmdShared::nextAvailableFileName(std::string dirPath, std::string fileName,
                                           std::string& freeName) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    dirPath += "/";
    int ret = -1;
    if (!fileExists(dirPath + fileName)) {
        freeName = fileName;
        ret = 0;
    } else {
        std::string base, ext;
        separateFileExtension(fileName, base, ext);
        for (int i = 1; i <= 10; ++i) {
            std::string candidate = base + "(" + std::to_string(i) + ")" + ext;
            if (!fileExists(dirPath + candidate)) {
                freeName = candidate;
                ret = 0;
                break;
            }
        }
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "dirPath:%s fName:%s fOut:%s ret:%d", dirPath.c_str(),
              fileName.c_str(), freeName.c_str(), ret);
    return ret;
}

int ResultCmdShared::getFiberResult(const char* path, Tarsel::FiberResult*& result) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    return readResultFile<Tarsel::FiberResult, Tarsel::FiberResultReader>(
        __func__, "fibResReader", path, result);
}

int ResultCmdShared::getCopperResult(const char* path, Tarsel::CopperResult*& result) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    return readResultFile<Tarsel::CopperResult, Tarsel::CopperResultReader>(__func__, "resReader",
                                                                            path, result);
}

// ---- the command journal ------------------------------------------------------

int ResultCmdShared::journalCmd(Marshal::ISerializable& record) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const std::string path = getJournalPath();
    // A record there was never ended (its keeping or its replay failed):
    // written over, what it guards would never be finished.
    if (!keepJournal(path)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Journal %s holds a record: command refused",
                  path.c_str());
        return -1;
    }
    int rc = writeJournal(record, path, true) != 0 ? -1 : syncParentDirectory(path);
    if (rc == 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Created journal %s", path.c_str());
        return 0;
    }
    // A failed folder sync comes after the rename: the whole record may be
    // in place. The caller changes nothing, so the next start must not
    // replay it.
    PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to write journal %s", path.c_str());
    removeJournal();
    return rc;
}

int ResultCmdShared::journalCmd(Marshal::ISerializable& record, std::string& path) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    path = StorageLayout::journalDir();
    std::string name;
    int found = nextAvailableFileName(path, StorageLayout::journalName(), name);
    path += name;
    if (found != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Couldn't find available name for journal.");
        return -1;
    }
    if (writeJournal(record, path, true) != 0 || syncParentDirectory(path) != 0) return -1;
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Created journal %s", path.c_str());
    return 0;
}

void ResultCmdShared::removeJournal() {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const std::string path = getJournalPath();
    (void)::unlink(path.c_str());
    (void)syncParentDirectory(path);
}

void ResultCmdShared::getJournalList(std::list<std::string>& paths) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    regex_t re;
    if (regcomp(&re, StorageLayout::journalNamePattern(), 0) != 0) return;
    const std::string dir = StorageLayout::journalDir();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            if (regexec(&re, e->d_name, 0, nullptr, 0) != 0) continue;
            // Its marked name still holds "cmd-journa": never read it again.
            if (isSetAside(e->d_name)) continue;
            paths.push_back(dir + e->d_name);
        }
        ::closedir(d);
    }
    regfree(&re);
}

void ResultCmdShared::replayJournalEntries() {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    std::list<std::string> paths;
    getJournalList(paths);
    for (const std::string& path : paths) {
        if (replayJournalCmd(path) != 0)
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to replay journal cmd: %s", path.c_str());
    }
}

int ResultCmdShared::replayJournalCmd(std::string path) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", path.c_str());
    PFile::FileReader reader;
    PFile::Section section;
    int rc = reader.open(path);
    if (rc == 0) rc = reader.read(section, true);
    if (rc != 0) {
        reader.close();
        // A cut or damaged file will be just as unreadable next time.
        if (damagedFile(rc)) markBad(path);
        return rc;
    }
    Refusal why = Refusal::NONE;
    Cmd* cmd = createRecord(section.getData(), section.getSize(), path, why);
    if (!cmd) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null pointer to newly created command.");
        if (why == Refusal::UNREADABLE) markBad(path);
    } else if (!CmdMgr::instance().addCmd(boost::shared_ptr<Cmd>(cmd))) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to queue command.");
        rc = -1;
    }
    reader.close();
    return rc;
}

void ResultCmdShared::removeStrayResultFiles() {
    // A temporary file is nobody's data (nothing is ever read from one): the
    // copies a kill leaves in the middle of a write go wherever they are.
    for (const std::string& dir : StorageLayout::writableDirs()) FileIO::sweepTemporaries(dir);
    SetupStaging::sweep();
    const std::string projectsDir = StorageLayout::projectsDir();
    removeRebuildTemporaries(projectsDir);
    if (DIR* d = opendir(projectsDir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            const std::string dir = combine(projectsDir, e->d_name);
            struct stat st;
            if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                FileIO::sweepTemporaries(dir);
                removeRebuildTemporaries(dir);
            }
        }
        closedir(d);
    }

    // A recovery still to run may need a file that no row names yet (a move
    // cut short), and so does a record kept because its recovery failed:
    // while any record is live, result files stay. Records set aside as
    // unreadable are never run again and keep nothing.
    std::list<std::string> live;
    getJournalList(live);
    if (!live.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "%u journal record(s) pending, stray files kept",
                  static_cast<unsigned>(live.size()));
        return;
    }
    // Of the result files no row names, only what a store or a replacement
    // cut off can have left goes: the others may be results a rebuild left
    // out (unreadable here, past the bounds) or whose rows a damage lost,
    // which a later rebuild can still bring back.
    Project::ProjectSummaryList projects;
    if (Project::MasterDB::getProjectList(ResultFolder::getMasterDBPath(), projects) != 0) return;
    for (const Project::ProjectRow& p : projects.items()) {
        if (!Project::isBareName(p.folder)) continue;
        const std::string dir = ResultFolder::getFullProjectPath(p.folder);
        // The time of the project's last write, taken before anything opens
        // it at start-up (an open rolls a cut-off commit back, writing it).
        const std::string dbPath = combine(dir, Project::Boss::PROJECT_DB_NAME);
        struct stat db;
        if (stat(dbPath.c_str(), &db) != 0) continue;
        // A journal left beside it is a commit cut off, maybe with its pages
        // written already: what it wrote is read before the open undoes it.
        std::list<std::pair<int64_t, std::string>> asLeft;
        struct stat journal;
        if (stat((dbPath + "-journal").c_str(), &journal) == 0 && journal.st_size > 0)
            (void)Project::Boss::getResultFilesAsLeft(dir, asLeft);
        std::list<Project::ResultRow> rows;
        int64_t lastKey = 0;
        {
            Project::Boss boss;
            // A project that does not open is the truth no longer: leave it
            // as it is for a rebuild.
            if (boss.openProject(dir) != DAL_SUCCESS || boss.getResultRows(false, rows) != 0)
                continue;
            if (!asLeft.empty() && boss.getLastResultKey(lastKey) != DAL_SUCCESS) asLeft.clear();
        }
        std::map<int64_t, const Project::ResultRow*> byKey;
        for (const Project::ResultRow& r : rows) byKey[r.getID()] = &r;
        // Keys are never given twice: a row keyed past every key the project
        // ever committed was the cut-off commit's own, as is its file (a
        // store's). A row of an older key is the commit's only as the next
        // file a merge gave a row that names its previous file, still there;
        // anything else (a page read stale, a commit whose journal's removal
        // was lost) stays for a rebuild.
        std::set<std::string> cut;
        for (const auto& r : asLeft) {
            if (r.first > lastKey) {
                cut.insert(r.second);
                continue;
            }
            const auto it = byKey.find(r.first);
            std::string next;
            if (it != byKey.end() &&
                getNextFilename(it->second->getName(), it->second->getFileName(), next) == 0 &&
                next == r.second && fileExists(combine(dir, it->second->getFileName())))
                cut.insert(r.second);
        }
        std::set<std::string> named;
        RowsByStem byStem;
        for (const Project::ResultRow& r : rows) {
            named.insert(r.getFileName());
            std::string stem;
            if (versionStem(r.getFileName(), stem)) byStem[stem] = &r;
        }
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        bool removed = false;
        while (struct dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (!isResultFileName(n) || named.count(n)) continue;
            const std::string path = combine(dir, n);
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // A store cut off before its commit wrote its file after the
            // project's last one: that file is not older than the database
            // (equal within the clock's grain). An older one was there when
            // the database was last written, and is no such leftover.
            // A file this service cannot read is no store's own, whatever
            // its time (another unit's clock, a newer format a rebuild left
            // out): only a result that reads goes by its time.
            Project::ResultRow unused;
            int status = 0;
            const bool byTime = notOlder(st.st_mtim, db.st_mtim) && rowOfFile(dir, n, unused, status);
            if (!byTime && !replacedVersion(dir, n, byStem) && !cut.count(n)) {
                PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Keeping %s: no row names it", path.c_str());
                continue;
            }
            PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Removing stray file %s", path.c_str());
            if (unlink(path.c_str()) == 0) removed = true;
        }
        closedir(d);
        if (removed) syncFile(dir);
    }
}

namespace {

// Calls fn(path, record) for each journal file whose record reads.
template <class Fn>
void forEachRecord(Fn fn) {
    std::list<std::string> paths;
    ResultCmdShared::getJournalList(paths);
    for (const std::string& path : paths) {
        PFile::FileReader reader;
        PFile::Section section;
        if (reader.open(path) != 0 || reader.read(section, true) != 0) continue;
        Refusal why = Refusal::NONE;
        std::unique_ptr<Cmd> cmd(createRecord(section.getData(), section.getSize(), path, why));
        reader.close();
        if (cmd) fn(path, *cmd);
    }
}

}  // namespace

namespace {

// The project names a record holds (none for a project deletion's).
std::vector<std::string*> projectNames(Cmd& cmd) {
    if (auto* r = dynamic_cast<DeleteResultsRecovery*>(&cmd)) return {&r->_projName};
    if (auto* r = dynamic_cast<MoveResultsRecovery*>(&cmd)) return {&r->_srcProj, &r->_destProj};
    if (auto* r = dynamic_cast<ImportProjectRecovery*>(&cmd)) return {&r->_projName};
    if (auto* r = dynamic_cast<ImportResultsRecovery*>(&cmd)) return {&r->_projName};
    return {};
}

bool names(const std::vector<std::string*>& names, const std::string& projName) {
    for (const std::string* n : names)
        if (*n == projName) return true;
    return false;
}

void endRecord(const std::string& path, const char* why) {
    PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Kept journal %s ends: %s", path.c_str(), why);
    (void)::unlink(path.c_str());
    (void)syncParentDirectory(path);
}

}  // namespace

void ResultCmdShared::settleKeptJournals(const std::string& projName) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", projName.c_str());
    // The journal's own name holds the running deletion's record (left
    // alone below) or a record that could not move aside: settled too.
    forEachRecord([&](const std::string& path, Cmd& cmd) {
        if (names(projectNames(cmd), projName)) endRecord(path, "its project is gone");
    });
}

int ResultCmdShared::copyKeptJournals(const std::string& projName, const std::string& newName,
                                      std::list<std::string>& originals,
                                      std::list<std::string>& copies) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s -> %s", projName.c_str(), newName.c_str());
    int rc = 0;
    forEachRecord([&](const std::string& path, Cmd& cmd) {
        if (rc != 0) return;
        std::vector<std::string*> held = projectNames(cmd);
        if (names(held, newName)) return endRecord(path, "an earlier project had the new name");
        if (!names(held, projName)) return;
        const std::string copy = freeKeptJournalPath();
        for (std::string* n : held)
            if (*n == projName) *n = newName;
        auto& record = static_cast<JournalRecord&>(cmd);
        record.setJournalPath("");  // written empty, as every record is
        if (copy.empty() || writeJournal(record, copy, true) != 0 ||
            syncParentDirectory(copy) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to copy kept journal %s", path.c_str());
            if (!copy.empty()) (void)::unlink(copy.c_str());
            rc = -1;
            return;
        }
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Kept journal %s copied to %s for %s", path.c_str(),
                  copy.c_str(), newName.c_str());
        originals.push_back(path);
        copies.push_back(copy);
    });
    if (rc != 0) {
        removeJournals(copies);
        originals.clear();
        copies.clear();
    }
    return rc;
}

void ResultCmdShared::removeJournals(const std::list<std::string>& paths) {
    for (const std::string& p : paths) (void)::unlink(p.c_str());
    if (!paths.empty()) (void)syncParentDirectory(paths.front());
}

namespace {

// BEGUN: a recorded source row whose file has left the source's folder: the
// move stopped halfway, and ended so it would leave a row without its file
// or a file without its row. UNKNOWN: the source's rows do not read.
enum class MoveState { NOT_BEGUN, BEGUN, UNKNOWN };

MoveState moveState(const MoveResultsRecovery& move) {
    Project::Boss source;
    std::list<Project::ResultRow> rows;
    if (CmdShared::openProject(source, move._srcProj) != DAL_SUCCESS ||
        source.getResultRows(move._keys, rows) != DAL_SUCCESS)
        return MoveState::UNKNOWN;
    for (const Project::ResultRow& r : rows)
        if (!fileExists(combine(source.getProjectDir(), r.getFileName()))) return MoveState::BEGUN;
    return MoveState::NOT_BEGUN;
}

// fn for each kept move out of projName into another project (out), or
// into it from another, while rc stays 0.
void forEachKeptMove(const std::string& projName, bool out, const int& rc,
                     const std::function<void(const std::string&, MoveResultsRecovery*)>& fn) {
    forEachRecord([&](const std::string& path, Cmd& cmd) {
        auto* move = dynamic_cast<MoveResultsRecovery*>(&cmd);
        if (rc != DAL_SUCCESS || !move || move->_srcProj == move->_destProj ||
            (out ? move->_srcProj : move->_destProj) != projName)
            return;
        fn(path, move);
    });
}

}  // namespace

void ResultCmdShared::finishKeptMoves(const std::string& projName) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", projName.c_str());
    forEachRecord([&](const std::string& path, Cmd& cmd) {
        auto* move = dynamic_cast<MoveResultsRecovery*>(&cmd);
        // One not begun leaves both projects whole as it ends.
        if (!move || !names(projectNames(cmd), projName) ||
            moveState(*move) != MoveState::BEGUN)
            return;
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Finishing kept move %s", path.c_str());
        // As at a start: done, the record goes; else it stays, to end with
        // the project.
        move->run();
    });
}

int ResultCmdShared::adoptKeptMovedFiles(const std::string& projName, const std::string& dir) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", projName.c_str());
    // Without a master no destination can be named (a rebuild from a
    // folder the client gives): nothing to adopt, the rebuild goes on.
    if (!fileExists(ResultFolder::getMasterDBPath())) return DAL_SUCCESS;
    int rc = DAL_SUCCESS;
    forEachKeptMove(projName, true, rc, [&](const std::string& path, MoveResultsRecovery* move) {
        if (moveState(*move) == MoveState::NOT_BEGUN) return;
        Project::Boss dest;
        int open = CmdShared::openProject(dest, move->_destProj);
        if (open == DAL_NOT_FOUND) return;  // gone, and its files with it
        if (open != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Kept move %s: destination does not open (%d)",
                      path.c_str(), open);
            rc = open;
            return;
        }
        std::list<Project::ResultRow> rows, adopted;
        rc = dest.getResultRows(false, rows);
        std::set<std::string> named;
        for (const Project::ResultRow& r : rows) named.insert(r.getFileName());
        std::list<std::string> files;
        getResultList(dest.getProjectDir().c_str(), files);
        files.sort();
        for (auto f = files.begin(); rc == DAL_SUCCESS && f != files.end(); ++f) {
            Project::ResultRow row;
            int status = 0;
            bool held = false;
            if (!isResultFileName(*f) || named.count(*f) || fileExists(combine(dir, *f)) ||
                !rowOfFile(dest.getProjectDir(), *f, row, status))
                continue;
            rc = dest.resultExists(row.getName(), held);
            for (const Project::ResultRow& a : adopted)
                if (a.getName() == row.getName()) held = true;
            int lsid = 0;
            if (rc == DAL_SUCCESS && !held)
                rc = dest.searchLabelSetsforMatch(row.getName(), row.getResultType(), lsid);
            if (rc != DAL_SUCCESS || held) continue;
            row.setLabelSetID(lsid);
            adopted.push_back(row);
        }
        if (rc == DAL_SUCCESS && !adopted.empty()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Kept move %s: %d files named in %s", path.c_str(),
                      int(adopted.size()), move->_destProj.c_str());
            rc = dest.addResultRows(adopted, ResultFolder::getMasterDBPath());
        }
    });
    return rc;
}

int ResultCmdShared::returnKeptMovedFiles(const std::string& projName, const std::string& dir) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", projName.c_str());
    int rc = DAL_SUCCESS;
    forEachKeptMove(projName, false, rc, [&](const std::string& path, MoveResultsRecovery* move) {
        Project::Boss source;
        std::list<Project::ResultRow> rows;
        int open = CmdShared::openProject(source, move->_srcProj);
        if (open == DAL_NOT_FOUND) return;  // gone, and its rows with it
        if (open == DAL_SUCCESS) open = source.getResultRows(move->_keys, rows);
        if (open != DAL_SUCCESS) {
            // Which files are the source's is not known: none may go.
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Kept move %s: source does not read (%d)",
                      path.c_str(), open);
            rc = open;
            return;
        }
        const std::string from = source.getProjectDir();
        bool back = false;
        for (const Project::ResultRow& r : rows) {
            const std::string& f = r.getFileName();
            const std::string home = combine(from, f), taken = combine(dir, f);
            if (!isResultFileName(f) || fileExists(home) || !fileExists(taken)) continue;
            if (::rename(taken.c_str(), home.c_str()) != 0) {
                PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to move %s back. errno = %d",
                          taken.c_str(), errno);
                rc = DAL_IO_ERROR;
                break;
            }
            back = true;
        }
        if (back && (syncFile(from) != 0 || syncFile(dir) != 0) && rc == DAL_SUCCESS)
            rc = DAL_IO_ERROR;
    });
    return rc;
}

int ResultCmdShared::highestKeptKey(const std::string& projName) {
    int highest = 0;
    forEachRecord([&](const std::string&, Cmd& cmd) {
        const std::list<int>* keys = nullptr;
        if (auto* r = dynamic_cast<DeleteResultsRecovery*>(&cmd)) {
            if (r->_projName == projName) keys = &r->_keys;
        } else if (auto* r = dynamic_cast<MoveResultsRecovery*>(&cmd)) {
            if (r->_srcProj == projName) keys = &r->_keys;
        }
        if (keys)
            for (int k : *keys) highest = std::max(highest, k);
    });
    return highest;
}

Cmd* ResultCmdShared::create(const unsigned char* buffer, unsigned size, const std::string& path) {
    Refusal why;
    return createRecord(buffer, size, path, why);
}

}  // namespace PSS
