#include "StorageClean.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "CmdShared.h"
#include "CrashPoint.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "SettingsCmdShared.h"
#include "StorageCmdSignal.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = 19;

// The first failure of a run of removals; later ones are still tried.
class Removals {
public:
    // A file that is not there counts as removed.
    void file(const std::string& path) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) failed(path);
    }
    // Everything below path, and path itself unless keepTop.
    void tree(const std::string& path, bool keepTop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
        if (ResultFolder::rm(path.c_str(), keepTop, false) != 0) failed(path);
    }
    void code(int dal) {
        if (_dal == DAL_SUCCESS) _dal = dal;
    }
    int result() const { return _dal; }

private:
    void failed(const std::string& path) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to remove %s: errno = %d", path.c_str(),
                           errno);
        code(DAL_IO_ERROR);
    }
    int _dal = DAL_SUCCESS;
};

// Every project gone, the projects folder with them. The store is first
// moved aside in one step: a crash while it is removed leaves no projects
// folder, which start-up makes anew, never a store half removed. Start-up
// also removes what was set aside.
void removeProjects(Removals& r) {
    const std::string live = ResultFolder::getProjectsRootDir();
    const std::string aside = StorageLayout::projectsAsideDir();
    r.tree(aside, false);  // an earlier clean that could not finish
    if (::rename(live.c_str(), aside.c_str()) == 0) {
        (void)syncParentDirectory(aside);
        PSS_CRASH_POINT("projects-set-aside");
        r.tree(aside, false);
    } else if (errno != ENOENT) {
        // Nowhere to set it aside: emptied where it is.
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to set %s aside: errno = %d", live.c_str(),
                           errno);
        r.tree(live, true);
    }
}

// The journal goes first: its records would act on the new store. Then a
// new store holding "DEFAULT".
void wipeProjects(Removals& r) {
    r.tree(StorageLayout::journalDir(), true);
    (void)syncFile(StorageLayout::journalDir());
    removeProjects(r);
    if (!createProjectsStore()) r.code(DAL_ERROR);
    (void)syncFile(ResultFolder::getProjectsRootDir());
}

// A custom database and its damaged-copy marker.
void customDB(Removals& r, const std::string& path) {
    r.file(markedBadPath(path));
    r.file(path);
    (void)syncFile(StorageLayout::customDir());
}

void single(Removals& r, const std::string& path) {
    r.file(path);
    (void)syncParentDirectory(path);
}

// A file and the copy of it set aside when it was found damaged: that copy
// holds the same data.
void settingsFile(Removals& r, const std::string& path) {
    r.file(markedBadPath(path));
    single(r, path);
}

void setRef(Removals& r) {
    // The marker goes too: while it stands no new database is made.
    if (SettingsCmdShared::removeSetRefDB() != 0) r.code(DAL_IO_ERROR);
}

}  // namespace

// ---- FactoryClean ---------------------------------------------------------------

FactoryClean::FactoryClean(bool keepSetRef, unsigned reqID)
    : Cmd("FactoryClean", 46, false, reqID), _keepSetRef(keepSetRef) {}

int FactoryClean::clean(bool keepSetRef) {
    Removals r;
    for (const std::string& path : {SettingsCmdShared::getDrovelSettingsWorkingFile(),
                                    SettingsCmdShared::getSharedSettingsWorkingFile()}) {
        r.file(markedBadPath(path));
        r.file(path);
    }
    r.file(SettingsCmdShared::getLaunchCompFile());
    r.file(SettingsCmdShared::getLossLengthRefFile());
    r.file(SettingsCmdShared::getPowMeterRefFile());
    // Before the projects: a record left for the replay would act on the new store.
    r.tree(StorageLayout::journalDir(), true);
    removeProjects(r);
    r.tree(StorageLayout::customDir(), true);
    r.tree(ResultCmdShared::getLabelsDir(), true);
    r.tree(StorageLayout::unofficialDir(), true);
    if (!keepSetRef) setRef(r);
    r.file(markedBadPath(SettingsCmdShared::getRegInfoFile()));
    r.file(SettingsCmdShared::getRegInfoFile());
    ::sync();
    return r.result();
}

void FactoryClean::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int dal = clean(_keepSetRef);
    if (!createProjectsStore() && dal == DAL_SUCCESS) dal = DAL_ERROR;
    (void)syncFile(ResultFolder::getProjectsRootDir());
    (void)syncParentDirectory(ResultFolder::getProjectsRootDir());
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        StorageCmdSignal::FactoryCleanResp(c, reqID, code);
    });
}

// ---- RemoveData -----------------------------------------------------------------

RemoveData::RemoveData(int database, unsigned reqID)
    : Cmd("RemoveData", 47, false, reqID), _database(database) {}

void RemoveData::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_database", _database);
}

int RemoveData::remove() const {
    Removals r;
    switch (_database) {
    case 1: customDB(r, StorageLayout::customFiberLimitDB()); break;
    case 2: customDB(r, StorageLayout::customFiberCableDB()); break;
    case 3: settingsFile(r, SettingsCmdShared::getSharedSettingsWorkingFile()); break;
    case 4: settingsFile(r, SettingsCmdShared::getDrovelSettingsWorkingFile()); break;
    case 5:
        settingsFile(r, SettingsCmdShared::getDrovelSettingsWorkingFile());
        wipeProjects(r);
        break;
    case 6: single(r, SettingsCmdShared::getLaunchCompFile()); break;
    case 7: {
        // The files go whatever the master says; its code is the answer.
        r.code(Project::MasterDB::removeAllLabelFiles(ResultFolder::getMasterDBPath()));
        const std::string labels = ResultCmdShared::getLabelsDir();
        r.tree(labels, true);
        (void)syncFile(labels);
        break;
    }
    case 8: setRef(r); break;
    case 9: single(r, SettingsCmdShared::getLossLengthRefFile()); break;
    case 10: single(r, SettingsCmdShared::getPowMeterRefFile()); break;
    case 11: settingsFile(r, SettingsCmdShared::getRegInfoFile()); break;
    case 12: single(r, SettingsCmdShared::getMainFrameQelFile()); break;
    case 13: customDB(r, StorageLayout::customCopperSpecDB()); break;
    case 14: customDB(r, StorageLayout::customCopperCableDB()); break;
    default:
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't remove this database type: %d", _database);
        return DAL_INVALID_ARGUMENT;
    }
    return r.result();
}

void RemoveData::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int dal = remove();
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        StorageCmdSignal::RemoveDataResp(c, reqID, code);
    });
}

}  // namespace PSS
