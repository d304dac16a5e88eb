/*
 * Moves project setups between the unit and a drive, where each is a single ".sql" database file:
 * commands export, import, delete and list them, and one more lists the unit's own projects. Each
 * run() carries one result code through its steps and ends in CmdShared::answer. Export and import
 * both work through a SetupStaging folder: export builds the setup there and then copies it to the
 * drive, import copies the drive's file there before opening it. Import then asks the master
 * database whether the project exists, and adds or merges it under a journal record. The two
 * commands that scan a drive folder also poll the shared abort flag.
 */
#include "SetupCmds.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "CmdShared.h"
#include "CrashPoint.h"
#include "DirEntIter.h"
#include "DriveCmds.h"
#include "RecoveryCmds.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "model/SpecialChars.h"
#include "project/Boss.h"
#include "project/Bounds.h"
#include "project/MasterDB.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;
// Room an export keeps on the drive beyond the database itself.
const uint64_t EXPORT_RESERVE_BYTES = 8192;
const char* const SETUP_EXT = ".sql";

bool aborted() { return Cmd::_abortFlag.load(); }

// The match is case-sensitive: "a.sql" passes and "a.SQL" does not. The length is tested first
// because size() - 4 would wrap around for a shorter name.
bool isSetupName(const std::string& n) {
    return n.size() >= 4 && n.compare(n.size() - 4, 4, SETUP_EXT) == 0;
}

// lstat describes a link itself rather than its target, so a link is not taken for a setup. The
// caller can go on using st, as the listing does for the file time.
bool isRealFile(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The setups folder of a drive, when it and "wrxfiles/" are folders of the
// drive itself (no link leads elsewhere); else empty.
std::string setupsFolder(const std::string& drive) {
    if (drive.empty()) return "";
    const std::string setups = StorageLayout::driveSetupsDir(drive);
    if (!ResultCmdShared::isRealFolder(StorageLayout::driveDir(drive)) ||
        !ResultCmdShared::isRealFolder(setups))
        return "";
    return setups;
}

// Export, import and delete all derive the file name here, and the listing compares entries with
// the same rmSpChar form. A change to the mapping has to reach all of them, or files already on
// drives are no longer found by name.
std::string setupFileName(const std::string& projName) {
    return Tarsel::rmSpChar(projName, true) + SETUP_EXT;
}

}  // namespace

// ---- SetupStaging ------------------------------------------------------------------

SetupStaging::SetupStaging() {
    std::string tmpl = StorageLayout::setupStagingTemplate();
    // mkdtemp writes the chosen name into its argument, so it needs a writable buffer ending in a
    // null byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure _dir stays empty. Callers test ok() before using the folder, and the destructor
    // then has nothing to remove.
    if (::mkdtemp(buf.data())) _dir = buf.data();
}

SetupStaging::~SetupStaging() {
    if (!_dir.empty()) (void)ResultFolder::rm(_dir.c_str(), false, false);
}

// Removes staging folders left behind in the temporary directory. It goes by the name prefix alone
// and cannot tell a leftover from a folder in use, so it must not run while a SetupStaging is
// alive.
void SetupStaging::sweep() {
    const std::string tmp = StorageLayout::tmpDir();
    const size_t n = strlen(StorageLayout::SETUP_STAGING_PREFIX);
    // The paths are collected first and removed afterwards, so the directory is not changed while
    // it is being iterated.
    std::list<std::string> doomed;
    for (DirEntIter d(tmp, true); !d.end(); d.advance()) {
        const std::string name = d.get();
        if (name.compare(0, n, StorageLayout::SETUP_STAGING_PREFIX) == 0)
            doomed.push_back(combine(tmp, name));
    }
    for (const std::string& dir : doomed) (void)ResultFolder::rm(dir.c_str(), false, false);
}

// ---- ExportProject --------------------------------------------------------------------

ExportProject::ExportProject(std::string drivePath, std::string projName, bool force,
                             unsigned reqID_)
    : Cmd("ExportProject", TYPE, false, reqID_),
      _drivePath(std::move(drivePath)),
      _projName(std::move(projName)),
      _force(force) {}

void ExportProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeBool("_force", _force);
}

bool ExportProject::validateArgs() {
    if (_drivePath.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "External drive path is empty");
        return false;
    }
    if (_projName.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project name is empty");
        return false;
    }
    return true;
}

// Checks that the drive is mounted and has room, and only then creates folders on it. Success also
// means that _destPath is set, which the later steps of run() depend on.
int ExportProject::prepCheckDrive(const std::string& projectDB) {
    struct stat st;
    if (::stat(projectDB.c_str(), &st) != 0) return DAL_IO_ERROR;
    // The size is that of the unit's project file, since the setup copy does not exist yet. A
    // project of 100000 bytes needs 100000 + 8192 = 108192 bytes free.
    const uint64_t need = uint64_t(st.st_size) + EXPORT_RESERVE_BYTES;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Size of project to export: %llu",
              static_cast<unsigned long long>(need));
    // A folder with no drive mounted on it is the unit's own.
    int rc = ResultCmdShared::requireMountedDrive(_drivePath, name);
    if (rc != DAL_SUCCESS) return rc;
    uint64_t freeBytes = 0;
    if (!ResultCmdShared::driveFreeBytes(_drivePath, freeBytes)) return DAL_DRIVE_ERROR;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Total Bytes free on dest: %llu",
              static_cast<unsigned long long>(freeBytes));
    if (freeBytes < need) return DAL_DUPLICATE;  // 17: no room on the drive
    // Folders are made only after the space check, so a drive that is too full is left as it was.
    rc = buildProjPath(_drivePath);
    ::sync();
    return rc;
}

// Creates the two folder levels one after the other. Each is checked again with isRealFolder,
// because a link of that name could already be there and lead the export off the drive.
int ExportProject::buildProjPath(const std::string& drivePath) {
    std::string root = drivePath + "/";
    if (!createRelativeDir(root, StorageLayout::DRIVE_FOLDER, 0755) ||
        !ResultCmdShared::isRealFolder(root + StorageLayout::DRIVE_FOLDER)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to create root directory! | %s:%d", __FILE__,
                  __LINE__);
        return DAL_DRIVE_ERROR;
    }
    // The next folder name is appended to root by plain concatenation in the check below, so this
    // relies on DRIVE_FOLDER ending in a slash.
    root += StorageLayout::DRIVE_FOLDER;
    if (!createRelativeDir(root, StorageLayout::DRIVE_SETUPS_FOLDER, 0755) ||
        !ResultCmdShared::isRealFolder(root + StorageLayout::DRIVE_SETUPS_FOLDER)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to create setup directory! | %s:%d", __FILE__,
                  __LINE__);
        return DAL_DRIVE_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Created setup folder.");
    // The only place where _destPath is set. The STARTED signal has gone out before this, and an
    // export that fails earlier answers without a destination.
    _destPath = combine(combine(root, StorageLayout::DRIVE_SETUPS_FOLDER), setupFileName(_projName));
    return DAL_SUCCESS;
}

// Creates an empty project in the staging folder, merges the unit's project into it, stores it and
// copies the resulting database to _destPath. The unit's project is only the source of the merge.
int ExportProject::exportSetup(Project::Boss& unit) {
    SetupStaging staging;
    if (!staging.ok()) return DAL_IO_ERROR;
    Project::Boss setup;
    int rc = setup.create(staging.dir(), false, 0755);
    // The copy goes with the command: no connection to it is kept.
    if (rc == DAL_SUCCESS)
        rc = setup.open(staging.dir(), Project::Boss::PROJECT_DB_NAME, Project::Boss::OWN);
    if (rc == DAL_SUCCESS) {
        // Import compares this internal name with the requested one and refuses a setup where they
        // differ, so the copy has to carry the project's name.
        setup.setName(unit.getName());
        rc = setup.merge(unit);
    }
    if (rc == DAL_SUCCESS) rc = setup.storeCore();
    const std::string db = setup.getFullProjectFilePath();
    // Closed whatever rc is, and before the copy, so that no open connection still holds the
    // database file while it is read.
    setup.close();
    // The copy lands under a temporary name on the drive and replaces the
    // old setup only once whole: a failed copy keeps it.
    if (rc == DAL_SUCCESS) sweepTemporariesBeside(_destPath);
    if (rc == DAL_SUCCESS && cp(db, _destPath, true) != 0) {
        // errno is saved at once, because the trace call may overwrite it before it is mapped.
        int err = errno;
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to copy tmp file over, error code: %u | %s:%d",
                  unsigned(err), __FILE__, __LINE__);
        // A drive that fills up during the copy gives the same code as the space check in
        // prepCheckDrive, so the client sees one answer for both.
        rc = err == ENOSPC ? DAL_DUPLICATE : DAL_DRIVE_ERROR;
    }
    return rc;
}

// Opens the project, checks the drive, checks for an existing setup and exports, in that order.
// The flags for custom cables and limits are read while the project is open, as the answer is
// built after it is closed.
void ExportProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    ResultCmdSignal::ExportProjectResp(CmdShared::connection(), reqID, unsigned(status),
                                       StorageDbus::PROCESS_STARTED, 0.0, _destPath, false, false);
    bool customCables = false, customLimits = false;
    Project::Boss unit;
    int rc = validateArgs() ? int(DAL_SUCCESS) : int(DAL_INVALID_ARGUMENT);
    if (rc == DAL_SUCCESS) rc = CmdShared::openProject(unit, _projName);
    if (rc == DAL_SUCCESS && unit.core()) {
        customCables = unit.core()->containsCustomCables();
        customLimits = unit.core()->containsCustomLimits();
    }
    if (rc == DAL_SUCCESS) rc = prepCheckDrive(unit.getFullProjectFilePath());
    // Has to come after prepCheckDrive, which fills in _destPath. Without force an existing setup
    // is left untouched.
    if (rc == DAL_SUCCESS && fileExists(_destPath) && !_force) rc = DAL_ALREADY_EXISTS;
    if (rc == DAL_SUCCESS) rc = exportSetup(unit);
    unit.close();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::ExportProjectResp(c, reqID, code, StorageDbus::PROCESS_FINISHED, 1.0,
                                           _destPath, customCables, customLimits);
    });
}

// ---- ImportProject ------------------------------------------------------------------------

ImportProject::ImportProject(std::string drivePath, std::string projName, std::string nameOverride,
                             std::string fullProjPath, bool force, unsigned reqID_)
    : Cmd("ImportProject", TYPE, true, reqID_),
      _drivePath(std::move(drivePath)),
      _projName(std::move(projName)),
      _nameOverride(std::move(nameOverride)),
      _fullProjPath(std::move(fullProjPath)),
      _force(force) {}

void ImportProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("path", _drivePath);
    f.writeText("projName", _projName);
    f.writeText("nameOverride", _nameOverride);
    f.writeText("fullProjPath", _fullProjPath);
    f.writeBool("force", _force);
}

// Creates an empty project under _projName and merges the setup into it. If a step after the
// creation fails, the new project is taken away again and the first error is returned.
int ImportProject::addAsNewProject(Project::Boss& setup) {
    PSS_TRACE(CHAN, TRACE_DETAIL, name,
              "Did not find any existing projects with this name, Adding new project");
    // The record is journaled before anything is created, so an interruption at any later step
    // leaves a trace of which project was being added.
    ImportProjectRecovery record(_projName, true, reqID);
    if (ResultCmdShared::journalCmd(record) != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to journal command.");
        return DAL_ERROR;
    }
    PSS_CRASH_POINT("import-project-journaled");
    Project::Boss target;
    std::string folder;
    Project::Core* core = nullptr;
    int rc = ResultCmdShared::addProjectHelper(_projName, target, folder, &core);
    // The helper hands back a core that this method owns and does not need, as the project is
    // reopened below. Deleting it is also fine when it is still null after a failure.
    delete core;
    // Remembers whether the project was created, since rc is overwritten by the later steps and
    // the undo below applies only to a project that exists.
    const bool added = rc == DAL_SUCCESS;
    if (!added) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to create new project! RC: %i | %s:%d", rc,
                  __FILE__, __LINE__);
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Successfully added project on unit");
        PSS_CRASH_POINT("import-project-added");
        rc = CmdShared::openProject(target, _projName);
    }
    if (rc == DAL_SUCCESS) rc = target.merge(setup);
    if (rc == DAL_SUCCESS) {
        PSS_CRASH_POINT("import-project-merged");
        rc = target.storeCore();
    }
    // Syncing a file does not by itself make a new directory entry durable. The parent directory
    // is synced too, so that the new folder survives a loss of power before success is reported.
    if (rc == DAL_SUCCESS &&
        syncParentDirectory(ResultFolder::getFullProjectPath(folder)) != 0)
        rc = DAL_IO_ERROR;
    if (rc == DAL_SUCCESS && target.core())
        rc = Project::MasterDB::labelSetChange(ResultFolder::getMasterDBPath(), *target.core());
    // The project must be closed before the undo below removes its files.
    target.close();
    bool keep = false;
    // If addProjectHelper itself failed there is nothing for this method to undo, and the record
    // is not run.
    if (rc != DAL_SUCCESS && added) {
        // A half-made project goes again, as its recovery would take it.
        record.run();
        // The journal stays only when the undo failed and the record asks to be kept. In every
        // other case it is removed, including after a successful import. The status of the undo
        // does not replace rc.
        keep = record.status != 0 && record.keptAfterFailure();
    }
    if (keep)
        ResultCmdShared::keepJournal();
    else
        ResultCmdShared::removeJournal();
    return rc;
}

// Merges the setup into the project already on the unit, and only when force is given. Unlike a
// new project, a failed merge is not undone here by running the record.
int ImportProject::mergeIntoProject(Project::Boss& setup, const std::string& folder) {
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project already exists on unit.");
    if (!_force) return DAL_ALREADY_EXISTS;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Forcing the overwrite of the existing project");
    // The folder name comes from the master database and becomes part of a path. A name that is
    // more than a bare one could lead outside the projects folder, so it is refused.
    if (!Project::isBareName(folder)) return DAL_CORRUPT;
    // Built with false where addAsNewProject passes true: the project was there before this
    // import.
    ImportProjectRecovery record(_projName, false, reqID);
    if (ResultCmdShared::journalCmd(record) != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to journal command.");
        return DAL_ERROR;
    }
    Project::Boss target;
    int rc = target.openProject(ResultFolder::getFullProjectPath(folder));
    if (rc == DAL_SUCCESS) rc = target.merge(setup);
    if (rc == DAL_SUCCESS) rc = target.storeCore();
    if (rc == DAL_SUCCESS && target.core()) {
        rc = Project::MasterDB::labelSetChange(ResultFolder::getMasterDBPath(), *target.core());
        // Listeners hear of the merged project before the import's answer,
        // also when the master refused its summary: the merge is stored.
        ResultCmdSignal::ProjectChangedSignal(CmdShared::connection(), target.core());
    }
    target.close();
    // Removed on success and on failure alike, as there is no newly created project left to take
    // away.
    ResultCmdShared::removeJournal();
    return rc;
}

// Finds the source file, copies it into staging, checks its name and then adds or merges it. A
// full path wins over the drive path and project name when both are given.
int ImportProject::importSetup(Project::Boss& setup) {
    std::string source;
    struct stat st;
    if (!_fullProjPath.empty()) {
        source = _fullProjPath;
        // A full path may be a link, which stat follows. A file looked up on the drive goes
        // through lstat instead, so a link there is refused as not regular.
        if (::stat(source.c_str(), &st) != 0) return DAL_NOT_FOUND;
        if (!S_ISREG(st.st_mode)) return DAL_INVALID_ARGUMENT;
    } else {
        // An empty drive path would read the unit's own "/wrxfiles/".
        if (_drivePath.empty()) return DAL_INVALID_ARGUMENT;
        const std::string setups = setupsFolder(_drivePath);
        if (setups.empty()) return DAL_NOT_FOUND;
        source = combine(setups, setupFileName(_projName));
        if (::lstat(source.c_str(), &st) != 0) return DAL_NOT_FOUND;
        if (!S_ISREG(st.st_mode)) return DAL_INVALID_ARGUMENT;
    }
    // Copied whole to "/tmp" (memory on the unit) before it is looked at.
    if (uint64_t(st.st_size) > Project::Bounds::MAX_PROJECT_DB_BYTES) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "%s is larger than any project: %lld bytes",
                  source.c_str(), static_cast<long long>(st.st_size));
        return DAL_CORRUPT;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found external project to import!");
    // Lives until this method returns, so the copied database is still in place while
    // addAsNewProject or mergeIntoProject reads from setup.
    SetupStaging staging;
    if (!staging.ok()) return DAL_IO_ERROR;
    const std::string copy = combine(staging.dir(), Project::Boss::PROJECT_DB_NAME);
    if (cp(source, copy, false) != 0) {
        int err = errno;
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to copy tmp file over, error code: %u | %s:%d",
                  unsigned(err), __FILE__, __LINE__);
        // The copy is written to the staging folder, so ENOSPC here means that the unit's
        // temporary space is full, not the drive. That is why it gets another code than the
        // remaining errors.
        return err == ENOSPC ? DAL_NOT_READY : DAL_DRIVE_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Copied project over to /tmp");
    int rc = setup.open(staging.dir(), Project::Boss::PROJECT_DB_NAME,
                        Project::Boss::OWN_READ_ONLY);
    if (rc != DAL_SUCCESS) return rc;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Successfully opened project in /tmp");
    const std::string internal = setup.getName();
    // With a full path the requested name does not matter: the setup's own name is adopted, and
    // the comparison below then holds by itself.
    if (!_fullProjPath.empty()) _projName = internal;
    // For a drive import the names must be equal in full. Asking for "A" and finding a database
    // that calls itself "B" gives DAL_CORRUPT.
    if (_projName != internal) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Given project contains a name different from filename, corrupt! | %s:%d",
                  __FILE__, __LINE__);
        return DAL_CORRUPT;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project contains same internal name as filename suggests");
    // Applied only after the name check, which has to see the original name. From here on
    // _projName is the name the project gets on the unit, and the master is searched for it.
    if (!_nameOverride.empty()) {
        setup.setName(_nameOverride);
        _projName = _nameOverride;
    }
    // The name may come from the setup's own database.
    if (!Project::Bounds::fileNameFits(_projName) || !Project::Bounds::isBusText(_projName))
        return DAL_INVALID_ARGUMENT;
    std::string folder;
    Project::Boss lookup;
    // The result picks the path: DAL_NOT_FOUND adds a new project, success merges into the folder
    // found, and any other code ends the import before anything on the unit is changed.
    rc = lookup.getProjectDirFromMaster(ResultFolder::getMasterDBPath(), _projName, folder);
    if (rc == DAL_NOT_FOUND) return addAsNewProject(setup);
    if (rc != DAL_SUCCESS) return rc;
    return mergeIntoProject(setup, folder);
}

void ImportProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    ResultCmdSignal::ImportProjectResp(CmdShared::connection(), reqID, unsigned(status),
                                       StorageDbus::PROCESS_STARTED, 0.0);
    int rc;
    {
        // The inner scope closes and destroys the setup before the client is answered.
        Project::Boss setup;
        rc = importSetup(setup);
        setup.close();
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::ImportProjectResp(c, reqID, code, StorageDbus::PROCESS_FINISHED, 1.0);
    });
}

// ---- DeleteExternalProject ------------------------------------------------------------------

DeleteExternalProject::DeleteExternalProject(std::string drivePath, std::string projName,
                                             unsigned reqID_)
    : Cmd("DeleteExternalProject", TYPE, true, reqID_),
      _drivePath(std::move(drivePath)),
      _projName(std::move(projName)) {}

void DeleteExternalProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("path", _drivePath);
    f.writeText("name", _projName);
}

// Opens the setups one by one until one holds the wanted internal name, which finds files whose
// name does not follow from the project's. The first match wins and path is set only then.
int DeleteExternalProject::findByInternalName(const std::string& setups, std::string& path) {
    unsigned n = 0;
    // This first pass only counts the entries, so that the second can report progress as a
    // fraction.
    for (DirEntIter e(setups, false); !e.end(); e.advance()) ++n;
    // Gives roughly ten progress signals and never a step of zero. With 37 entries the step is 3,
    // and the first signal reports 3/37, about 0.08. With 9 or fewer the step of 10 is not reached
    // and no progress is sent.
    const unsigned step = n <= 9 ? 10 : n / 10;
    unsigned i = 0;
    for (DirEntIter e(setups, false); !e.end(); e.advance()) {
        if (aborted()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
            return DAL_ABORTED;
        }
        ++i;
        // Every entry counts here, also those skipped below as no setup, to match the count of the
        // first pass.
        if (i % step == 0)
            ResultCmdSignal::DeleteExternalProjectResp(CmdShared::connection(), reqID, 0,
                                                       StorageDbus::PROCESS_IN_PROGRESS,
                                                       double(float(i) / float(n)));
        const std::string entry = e.get();
        struct stat st;
        if (!isSetupName(entry) || !isRealFile(combine(setups, entry), st)) continue;
        Project::Boss boss;
        // A file that cannot be opened is passed over, so one damaged setup does not prevent the
        // wanted one from being found.
        if (boss.open(setups, entry, Project::Boss::OWN_READ_ONLY) != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_WARNING, name,
                      "Unable to open project file: %s in specified path, skipping...",
                      combine(setups, entry).c_str());
            continue;
        }
        const bool match = boss.getName() == _projName;
        // Closed before returning, so the file is no longer open when the caller deletes it.
        boss.close();
        if (match) {
            path = combine(setups, entry);
            return DAL_SUCCESS;
        }
    }
    return DAL_NOT_FOUND;
}

void DeleteExternalProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    ResultCmdSignal::DeleteExternalProjectResp(CmdShared::connection(), reqID, unsigned(status),
                                               StorageDbus::PROCESS_STARTED, 0.0);
    int rc = DAL_SUCCESS;
    std::string setups, path;
    if (_drivePath.empty()) {
        rc = DAL_INVALID_ARGUMENT;
    } else if ((rc = ResultCmdShared::requireMountedDrive(_drivePath, name)) == DAL_SUCCESS) {
        // Only a mounted drive's setups are deleted, never the unit's own files.
        setups = setupsFolder(_drivePath);
        if (setups.empty()) rc = DAL_NOT_FOUND;
    }
    if (rc == DAL_SUCCESS) {
        // The name an export would have given is tried first, which costs a single lstat. Only
        // when no such entry exists are the setups opened and compared.
        const std::string expected = combine(setups, setupFileName(_projName));
        struct stat st;
        if (::lstat(expected.c_str(), &st) == 0)
            path = expected;
        else
            rc = findByInternalName(setups, path);
    }
    // The flag is read only while nothing is deleted: once the file is gone
    // the answer says so.
    if (rc == DAL_SUCCESS && aborted()) rc = DAL_ABORTED;
    if (rc == DAL_SUCCESS) {
        if (deleteFile(path, true) == 0) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Successfully deleted file: %s", path.c_str());
        } else {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to delete file! : %s | %s:%d", path.c_str(),
                      __FILE__, __LINE__);
            rc = DAL_DRIVE_ERROR;
        }
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteExternalProjectResp(c, reqID, code, StorageDbus::PROCESS_FINISHED,
                                                   1.0);
    });
}

// ---- GetProjectSetupsList ------------------------------------------------------------------

GetProjectSetupsList::GetProjectSetupsList(std::string drivePath, unsigned reqID_)
    : Cmd("GetProjectSetupsList", TYPE, true, reqID_), _drivePath(std::move(drivePath)) {}

void GetProjectSetupsList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("path", _drivePath);
}

namespace {
// An object that cannot be serialized counts as one byte over the whole budget, so fitReply drops
// it instead of letting it spoil the reply.
size_t serializedSize(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    return obj.serialize(b) == Marshal::STREAM_OK ? b.size() : DRIVE_REPLY_BUDGET + 1;
}
}  // namespace

// Trims the reply, giving half the budget to the setups and half to the mismatched names. Returns
// true when nothing was cut. It must run after the list is sorted, because it cuts from the end.
bool GetProjectSetupsList::fitReply() {
    Project::ProjectSetupsList empty;
    // Starts with what the list costs when it is empty.
    size_t bytes = serializedSize(empty);
    bool cut = false;
    std::list<Project::DPProject>& items = _list.items();
    for (auto it = items.begin(); it != items.end();) {
        size_t more = serializedSize(*it);
        // After the first cut everything behind it goes too, so the reply is an unbroken head of
        // the sorted list. With room for 100 bytes, a base of 10 and items of 60, 50 and 5, only
        // the first stays: the second would reach 120, and the third is dropped although it would
        // fit.
        if (cut || bytes + more > DRIVE_REPLY_BUDGET / 2) {
            cut = true;
            it = items.erase(it);
        } else {
            bytes += more;
            ++it;
        }
    }
    if (keepWithinBytes(_mismatched, DRIVE_REPLY_BUDGET / 2)) cut = true;
    return !cut;
}

// Lists the setups whose file name agrees with their internal name and collects the names of the
// others. A result code other than success can still come with a filled list.
void GetProjectSetupsList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_SUCCESS;
    bool mismatch = false;
    // No drive path: nothing of the unit's own root is listed.
    const std::string setups = setupsFolder(_drivePath);
    if (_drivePath.empty()) rc = DAL_INVALID_ARGUMENT;
    // When the drive has no usable setups folder the loop does not run and rc stays successful, so
    // the client gets an empty list and not an error.
    for (DirEntIter e(setups, false); rc == DAL_SUCCESS && !setups.empty() && !e.end();
         e.advance()) {
        // Leaves only the loop; the flag is tested again below, where it becomes DAL_ABORTED.
        if (aborted()) break;
        const std::string entry = e.get();
        struct stat st;
        if (!isSetupName(entry) || !isRealFile(combine(setups, entry), st)) continue;
        Project::Boss boss;
        if (boss.open(setups, entry, Project::Boss::OWN_READ_ONLY) != DAL_SUCCESS ||
            !boss.core()) {
            boss.close();
            continue;
        }
        const Project::Core& core = *boss.core();
        const std::string internal = boss.getName();
        // Compares the name without its extension with the form export would have used. A file
        // renamed by hand therefore lands in _mismatched and not in the list.
        if (entry.substr(0, entry.size() - 4) == Tarsel::rmSpChar(internal, true)) {
            // The result count is given as 0 for a setup, and the time is the file's own, filled
            // in by isRealFile.
            _list.add(Project::DPProject(internal, 0, long(st.st_mtime),
                                         int(core.getTestSetList().getCount()),
                                         int(core.getLabelSetList().getCount())));
        } else {
            PSS_TRACE(CHAN, TRACE_ERROR, name,
                      "Found filename that does not match the internal project name: %s | %s:%d",
                      entry.c_str(), __FILE__, __LINE__);
            _mismatched.push_back(entry);
            mismatch = true;
        }
        boss.close();
    }
    // Set after the loop, because a code other than success inside it would end the scan at the
    // first mismatch.
    if (rc == DAL_SUCCESS && mismatch) rc = DAL_CORRUPT;
    // The swapped operands sort in descending order of DPProject.
    _list.items().sort(
        [](const Project::DPProject& a, const Project::DPProject& b) { return b < a; });
    uint64_t freeBytes = 0;
    // The free space is not used; the call shows whether the drive still responds. Its failure, or
    // else an abort, replaces a DAL_CORRUPT set above.
    if (rc != DAL_INVALID_ARGUMENT) {
        if (!ResultCmdShared::driveFreeBytes(_drivePath, freeBytes))
            rc = DAL_DRIVE_ERROR;
        else if (aborted())
            rc = DAL_ABORTED;
    }
    // fitReply stands first so that the trimming happens whatever rc is. With the operands
    // swapped, a reply carrying an error would go out untrimmed.
    if (!fitReply() && rc == DAL_SUCCESS) rc = DAL_LIMIT_REACHED;
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetProjectSetupsListResp(c, reqID, code, _list, _mismatched);
    });
}

// ---- GetExportProjectList -------------------------------------------------------------------

GetExportProjectList::GetExportProjectList(unsigned reqID_)
    : Cmd("GetExportProjectList", TYPE, true, reqID_) {}

void GetExportProjectList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("Project List:", "");
    _list.dump(f, flags);
}

// Reads all project rows from the master and then opens each project for its counts. The first
// project that fails ends the loop and gives the command its code, and those listed before it stay
// in the list.
void GetExportProjectList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    sqlite3* db = nullptr;
    int rc = openVersionedDB(ResultFolder::getMasterDBPath(), db, Project::MasterDB::_schemaVersion,
                             false);
    std::list<Project::ProjectRow> rows;
    if (rc == DAL_SUCCESS) {
        int sq = Project::ProjectTable::getRows(db, rows);
        if (sq != SQLITE_OK) {
            rc = sqliteToDAL(sq, __FILE__, __LINE__);
            // Drops rows read before the error, so a partial result is not used.
            rows.clear();
        }
    }
    for (auto it = rows.begin(); rc == DAL_SUCCESS && it != rows.end(); ++it) {
        Project::Boss boss;
        // The folder comes from the database and is used in a path, so only a bare name is
        // accepted, as in mergeIntoProject.
        rc = Project::isBareName(it->folder)
                 ? boss.openProject(ResultFolder::getFullProjectPath(it->folder))
                 : int(DAL_CORRUPT);
        if (rc == DAL_SUCCESS && !boss.core()) rc = DAL_FAILURE;
        if (rc == DAL_SUCCESS) {
            const Project::Core& core = *boss.core();
            // Here the result count is the project's real one and the time is 0, the reverse of
            // what the drive listing passes.
            _list.add(Project::DPProject(it->name, int(core.getNumResults()), 0,
                                         int(core.getTestSetList().getCount()),
                                         int(core.getLabelSetList().getCount())));
        }
        boss.close();
    }
    // sqlite3_close does nothing for a null handle, so this line also serves the case where no
    // database was opened.
    sqlite3_close(db);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetExportProjectListResp(c, reqID, code, _list);
    });
}

}  // namespace PSS
