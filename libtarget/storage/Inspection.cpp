/*
 * Checks that stored projects, label files, an external drive, settings and manifests are
 * consistent, and answers the client with one code. run() turns the DAL code of inspect() into a
 * client code and sends it. inspect() chains the checks, so a later one starts only when those
 * before it succeeded. The two tree walks report through static members, because an nftw callback
 * gets no argument of the caller's own; each walk clears its members before it starts. The
 * integrity of settings, manifests and drive files comes down to checkPFile().
 */
#include "Inspection.h"

#include <dirent.h>
#include <fnmatch.h>
#include <ftw.h>
#include <mntent.h>
#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <list>

#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "SettingsCmdShared.h"
#include "StorageCmdSignal.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "pfile/PFile.h"
#include "project/Lists.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = 19;
const char* const CLS = "Inspect";

// The walks: one descriptor, links reported as links, one file system.
const int WALK_FLAGS = FTW_PHYS | FTW_MOUNT;

// A folder to walk without a trailing "/", which would resolve a link at
// the top and walk its target.
std::string walkTop(const char* dir) {
    // "/a/b//" becomes "/a/b". The size test keeps a lone "/" from being cut down to an empty
    // path.
    std::string top = dir;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    return top;
}

// The names of the sub-folders of folder (links are not folders); 2 when it
// cannot be listed.
int getProjectDirs(const std::string& folder, std::list<std::string>& names) {
    DIR* d = ::opendir(folder.c_str());
    // The caller gets an error rather than an empty list, so an unreadable folder is not taken for
    // one without projects.
    if (!d) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to open projects directory.: %s",
                  folder.c_str());
        return DAL_ERROR;
    }
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        bool dir = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type. lstat then decides, and as it does not follow
        // links, a link to a folder stays out here just as it does with DT_DIR.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            dir = ::lstat(combine(folder, n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (dir) names.push_back(n);
    }
    ::closedir(d);
    return DAL_SUCCESS;
}

// Closes the connection when the scope ends, so the early returns of the checks need no close of
// their own. Pass it by reference: a copy would close the same connection a second time.
struct MasterHandle {
    sqlite3* db = nullptr;
    ~MasterHandle() {
        if (db) sqlite3_close_v2(db);
    }
};

// Opens the master database into h, which owns the connection from then on. The code of open()
// goes back unchanged; only a missing database is traced here, under the name of the calling
// check.
int openMaster(MasterHandle& h, const char* func) {
    int rc = Project::MasterDB::open(ResultFolder::getMasterDBPath(), h.db);
    if (rc == DAL_NO_DATABASE)
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Could not find master database.", CLS,
                           func);
    return rc;
}

// A working copy may be missing; its reference may not. func names the
// check in the traces; what is the settings' kind, in lower case.
int verifySettingsPair(const char* func, const char* what, const std::string& ref,
                       const std::string& working) {
    std::string kind = what;
    // "drovel" becomes "Drovel" for messages that start with the kind. what must not be empty. The
    // cast matters because toupper is undefined for negative char values.
    kind[0] = char(std::toupper(static_cast<unsigned char>(kind[0])));
    TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Checking %s settings files.", CLS, func,
                       what);
    if (!fileExists(ref)) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Can't find %s settings reference file:%s",
                           CLS, func, what, ref.c_str());
        return DAL_ERROR;
    }
    TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Found reference file.", CLS, func);
    int rc = Inspect::checkPFile(ref.c_str());
    if (rc != 0) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - %s settings reference file failed crc:%s",
                           CLS, func, kind.c_str(), ref.c_str());
        return rc;
    }
    // A missing working copy is only traced and the pair still passes, but one that exists must
    // read through like the reference.
    if (!fileExists(working)) {
        TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Could not find working file.", CLS,
                           func);
    } else {
        TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Found working file.", CLS, func);
        if ((rc = Inspect::checkPFile(working.c_str())) != 0) {
            TraceBuffer::trace(CHAN, TRACE_ERROR,
                               "%s::%s() - %s settings working copy failed crc:%s", CLS, func,
                               kind.c_str(), working.c_str());
            return rc;
        }
    }
    TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Verified %s settings files.", CLS, func,
                       what);
    return DAL_SUCCESS;
}

// A manifest has no second copy to fall back on, so a missing file fails just as a damaged one
// does. what only words the traces and does not choose the file; path does.
int verifyManifest(const char* func, const char* what, const std::string& path) {
    TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Checking fiber %s manifest.", CLS, func,
                       what);
    if (!fileExists(path)) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Can't find manifest file:%s", CLS, func,
                           path.c_str());
        return DAL_ERROR;
    }
    TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Found manifest file:%s", CLS, func,
                       path.c_str());
    int rc = Inspect::checkPFile(path.c_str());
    if (rc != 0) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Manifest file failed crc:%s", CLS, func,
                           path.c_str());
        return rc;
    }
    TraceBuffer::trace(CHAN, TRACE_PROGRESS, "%s::%s() - Verified fiber %s manifest file.", CLS,
                       func, what);
    return DAL_SUCCESS;
}

}  // namespace

// Shared by all instances, so two walks at the same time would mix their results. They are valid
// only between the reset at the start of a walk and the check right after it.
int Inspect::_extNumFilesFound = 0;
int Inspect::_extNumCorruptFilesFound = 0;
bool Inspect::_extCorruptResult = false;
bool Inspect::_fsFoundTmpFile = false;

Inspect::Inspect(unsigned flags, std::string extDrivePath, unsigned reqID)
    : Cmd("Inspect", 53, true, reqID), _flags(flags), _extDrivePath(std::move(extDrivePath)) {}

// The answer goes out whether the inspection passed or failed, and status keeps the same client
// code that was sent, not the DAL code.
void Inspect::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    unsigned code = CmdShared::mapDALToClientRC(inspect());
    StorageCmdSignal::InspectResp(CmdShared::connection(), reqID, code);
    status = static_cast<int>(code);
}

// At least one known flag must be set: 4 & (1 | 2) is 0 and is refused, while 2 skips the projects
// and checks the drive. The settings and manifest checks follow for either flag.
int Inspect::inspect() const {
    if (!(_flags & (PROJECTS | DRIVE))) return DAL_INVALID_ARGUMENT;
    int rc = DAL_SUCCESS;
    if (_flags & PROJECTS) {
        // Not read again here: an orphan already comes back as DAL_ERROR, which stops the chain.
        bool found = false;
        rc = findOrphanedProjects(found);
        if (rc == DAL_SUCCESS) rc = checkProjects();
    }
    if (rc == DAL_SUCCESS && (_flags & DRIVE)) rc = checkThumbDrive();
    if (rc == DAL_SUCCESS) rc = verifyDrovelSettings();
    if (rc == DAL_SUCCESS) rc = verifySharedSettings();
    if (rc == DAL_SUCCESS) rc = verifyFiberLimitManifest();
    if (rc == DAL_SUCCESS) rc = verifyFiberCableManifest();
    return rc;
}

// Looks up each sub-folder of the projects root in the master database; a folder that no project
// names is an orphan. The loop does not stop at the first one, so the trace lists them all.
int Inspect::findOrphanedProjects(bool& found) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Searching for orphaned projects.");
    found = false;
    std::list<std::string> dirs;
    int rc = getProjectDirs(ResultFolder::getProjectsRootDir(), dirs);
    if (rc != DAL_SUCCESS) return rc;
    MasterHandle master;
    rc = openMaster(master, __func__);
    if (rc != DAL_SUCCESS) return rc;
    for (const std::string& dir : dirs) {
        bool used = false;
        int sq = Project::ProjectTable::isDirNameUsed(master.db, dir, used);
        if (sq != SQLITE_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Test Failed. rc = %d", sq);
            // Later successful queries do not reset rc, so one failed lookup fails the whole check
            // even if the other folders are in use.
            rc = sqliteToDAL(sq, __FILE__, __LINE__);
        } else if (!used) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Found orphaned project directory: %s", dir.c_str());
            found = true;
        } else {
            PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Found project using dir = %s", dir.c_str());
        }
    }
    // A database error takes precedence over an orphan, since after a failed query the search is
    // incomplete.
    if (rc == DAL_SUCCESS && found) {
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Found orphaned projects.");
        return DAL_ERROR;
    }
    return rc;
}

int Inspect::checkProjects() const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Inspect all projects in master database.");
    std::list<Project::ProjectRow> rows;
    {
        // The inner scope ends the use of the master database before any project is checked; the
        // loop below works on the copied rows alone.
        MasterHandle master;
        int rc = openMaster(master, __func__);
        if (rc != DAL_SUCCESS) return rc;
        int sq = Project::ProjectTable::getRows(master.db, rows);
        if (sq != SQLITE_OK) return sqliteToDAL(sq, __FILE__, __LINE__);
    }
    for (const Project::ProjectRow& row : rows) {
        int rc = checkProject(row);
        if (rc != DAL_SUCCESS) return rc;
    }
    // These checks look at the store as a whole and run once, after every listed project has
    // passed.
    int rc = verifyFS_NoJournal();
    if (rc == DAL_SUCCESS) rc = verifyFS_NoTmpFiles();
    if (rc == DAL_SUCCESS) rc = verifyLabelFilesDB();
    return rc;
}

int Inspect::verifyFS_NoJournal() const {
    // The path is only for the trace. The verdict rests on the list of records fetched below.
    const std::string path = getJournalPath();
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Checking for journal: %s", path.c_str());
    // Any record the replay would still run, not only the first name.
    std::list<std::string> records;
    ResultCmdShared::getJournalList(records);
    if (!records.empty()) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Found journal file.");
        return DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "No journal found.");
    return DAL_SUCCESS;
}

int Inspect::verifyFS_NoTmpFiles_callback(char const* path, struct stat const* st, int type,
                                          struct FTW*) {
    // With flags 0, "*" in fnmatch also matches "/", so the full path can be tested: "/p/a/x.tmp"
    // matches. FTW_F covers anything that is not a folder or link, hence the extra test for a
    // regular file.
    if (type == FTW_F && S_ISREG(st->st_mode) && ::fnmatch("*.tmp", path, 0) == 0) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s() - Found %s\n", "verifyFS_NoTmpFiles_callback",
                           path);
        _fsFoundTmpFile = true;
    }
    // Zero keeps the walk going, so further files are traced too. Any other value would end nftw
    // and come back as its result.
    return 0;
}

// A projects root that does not exist makes nftw return -1 and fails the check, unlike the folder
// on the drive in verifyFS_ResultFiles().
int Inspect::verifyFS_NoTmpFiles() const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying no .tmp files exist.");
    _fsFoundTmpFile = false;
    const std::string top = walkTop(ResultFolder::getProjectsRootDir().c_str());
    int rc = ::nftw(top.c_str(), verifyFS_NoTmpFiles_callback, 1, WALK_FLAGS);
    if (rc != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "ftw returned %d", rc);
        return DAL_ERROR;
    }
    if (_fsFoundTmpFile) return DAL_ERROR;
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verified no .tmp files exist.");
    return DAL_SUCCESS;
}

// Goes from the rows to the files and stops at the first mismatch. A file in the labels folder
// that has no row is not noticed here.
int Inspect::verifyLabelFilesDB() const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying LabelFiles table against files.");
    std::list<Project::LabelFileRow> rows;
    int rc = Project::MasterDB::getLabelFileRows(ResultFolder::getMasterDBPath(), rows);
    if (rc != DAL_SUCCESS) return rc;
    const std::string dir = ResultCmdShared::getLabelsDir();
    int count = 0;
    long long total = 0;
    for (const Project::LabelFileRow& row : rows) {
        const std::string path = combine(dir, row.name);
        struct stat st;
        if (!Project::isBareName(row.name) || ::stat(path.c_str(), &st) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "stat(%s) failed. errno = %d", path.c_str(), errno);
            rc = DAL_ERROR;
            break;
        }
        // ImportLabelFile stores the result of the same getFileSize() in the row. Both places must
        // keep using one measure, or sound files would fail here.
        if (getFileSize(st) != row.size) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "file size = %d in row, actual file size = %d",
                      int(row.size), int(getFileSize(st)));
            rc = DAL_ERROR;
            break;
        }
        ++count;
        total += getFileSize(st);
    }
    if (rc == DAL_SUCCESS) PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "All %d rows match label files.", count);
    // Traced after a failure as well. With three rows and the second one missing, count is 1 and
    // total covers the first file only.
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "numFiles:%d totalLabelFileSize:%lld", count, total);
    if (rc == DAL_SUCCESS) PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verified LabelFiles table against files.");
    return rc;
}

int Inspect::thumbDriveExists(char const* mntPath) const {
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "checking for external drive:%s", mntPath);
    FILE* table = ::setmntent(StorageLayout::mountTable().c_str(), "r");
    if (!table) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to read the mount table: errno = %d", errno);
        return -1;
    }
    int found = 0;
    struct mntent entry;
    // getmntent_r puts the strings of entry into this buffer, so it must live as long as entry is
    // used, and the next call overwrites them.
    char buf[4096];
    while (!found && ::getmntent_r(table, &entry, buf, sizeof buf)) {
        // An exact comparison: "/mnt/x/" would not match a table entry "/mnt/x".
        if (std::string(entry.mnt_dir) == mntPath) found = 1;
    }
    ::endmntent(table);
    return found;
}

// The mount table is asked about the drive path itself, while the walk runs on the folder
// driveDir() makes from it. No mounted drive counts as a pass, but an empty path is an argument
// error.
int Inspect::checkThumbDrive() const {
    if (_extDrivePath.empty()) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "_extDrivePath is empty.");
        return DAL_INVALID_ARGUMENT;
    }
    int mounted = thumbDriveExists(_extDrivePath.c_str());
    // Without the table nothing can be said about the drive: not a pass.
    if (mounted < 0) return DAL_ERROR;
    if (mounted == 0) {
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "No thumb drive found.");
        return DAL_SUCCESS;
    }
    return verifyFS_ResultFiles(StorageLayout::driveDir(_extDrivePath).c_str());
}

int Inspect::verifyFS_ResultFiles_callback(char const* path, struct stat const* st, int type,
                                           struct FTW*) {
    // The match is case-sensitive, so "a.TST" is not counted. A corrupt file does not end the
    // walk, which lets the closing trace give a figure such as 2 out of 10.
    if (type == FTW_F && S_ISREG(st->st_mode) && ::fnmatch("*.tst", path, 0) == 0) {
        ++_extNumFilesFound;
        if (checkPFile(path) != 0) {
            _extCorruptResult = true;
            ++_extNumCorruptFilesFound;
        }
    }
    return 0;
}

int Inspect::verifyFS_ResultFiles(char const* rootDir) const {
    TARSEL_ASSERT_FLUSH(rootDir);
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Checking integrity of all result files:%s", rootDir);
    _extNumCorruptFilesFound = 0;
    _extCorruptResult = false;
    _extNumFilesFound = 0;
    const std::string top = walkTop(rootDir);
    struct stat st;
    // The look beforehand separates a folder that is absent, which passes with 0 files, from a
    // walk that fails.
    if (::lstat(top.c_str(), &st) == 0) {
        int rc = ::nftw(top.c_str(), verifyFS_ResultFiles_callback, 1, WALK_FLAGS);
        if (rc != 0) PSS_TRACE(CHAN, TRACE_ERROR, CLS, "ftw returned %d", rc);
        // A walk that broke off fails even without a corrupt file, because part of the tree was
        // not read.
        if (rc != 0 || _extCorruptResult) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "%d out of %d files are corrupt.",
                      _extNumCorruptFilesFound, _extNumFilesFound);
            return DAL_ERROR;
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // Only a folder that is not there passes; one that cannot be looked at does not.
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to look at %s: errno = %d", top.c_str(), errno);
        return DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Found %d files.", _extNumFilesFound);
    return DAL_SUCCESS;
}

// Reads the file section by section without keeping anything. Sound means that the reader reaches
// PFILE_END; any other code that ends the loop is a failure.
int Inspect::checkPFile(char const* path) {
    TARSEL_ASSERT_FLUSH(path);
    if (!fileExists(path)) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s() - Could not find %s.", "checkPFile", path);
        return DAL_ERROR;
    }
    PFile::FileReader reader;
    int rc = reader.open(path);
    if (rc == 0) {
        PFile::Section section;
        while ((rc = reader.read(section, true)) == 0) {
        }
    }
    reader.close();
    // A failed open skips the loop and arrives here with its own code, so it is reported by the
    // same trace.
    if (rc != PFile::PFILE_END) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s() - %s failed crc check.", "checkPFile", path);
        return DAL_ERROR;
    }
    return DAL_SUCCESS;
}

// __func__ is passed down so that the traces name this check and not the shared helper.
int Inspect::verifyDrovelSettings() const {
    return verifySettingsPair(__func__, "drovel", SettingsCmdShared::getDrovelSettingsRefFile(),
                              SettingsCmdShared::getDrovelSettingsWorkingFile());
}

int Inspect::verifySharedSettings() const {
    return verifySettingsPair(__func__, "shared", SettingsCmdShared::getSharedSettingsRefFile(),
                              SettingsCmdShared::getSharedSettingsWorkingFile());
}

int Inspect::verifyFiberLimitManifest() const {
    return verifyManifest(__func__, "limit", StorageLayout::limitManifest(false));
}

int Inspect::verifyFiberCableManifest() const {
    return verifyManifest(__func__, "cable", StorageLayout::cableManifest(false));
}

}  // namespace PSS
