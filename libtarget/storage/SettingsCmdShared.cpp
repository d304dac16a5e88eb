/*
 * Tells where the settings files are, makes missing ones where that is possible, and decides
 * whether a client's path may be used. Nothing is remembered between calls: paths are asked from
 * StorageLayout and the disk is looked at each time. A working file is restored from its
 * reference, and the two databases are created anew. The set-reference database can also be marked
 * as bad, which keeps ensureSetRefDBExists() from making a new one until removeSetRefDB() clears
 * the mark.
 */
#include "SettingsCmdShared.h"

#include <mntent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "SettingsDB.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "board/Board.h"
#include "trace/Trace.h"

namespace PSS {

const char* SettingsCmdShared::className = "SettingsCmdShared";

namespace {

const char* const CLS = SettingsCmdShared::className;

}  // namespace

std::string SettingsCmdShared::getSharedSettingsWorkingFile() {
    return StorageLayout::sharedSettingsFile();
}
std::string SettingsCmdShared::getSharedSettingsRefFile() {
    return StorageLayout::sharedSettingsRefFile();
}
// What is called Drovel settings here are the product settings of StorageLayout.
std::string SettingsCmdShared::getDrovelSettingsWorkingFile() {
    return StorageLayout::productSettingsFile();
}
std::string SettingsCmdShared::getDrovelSettingsRefFile() {
    return StorageLayout::productSettingsRefFile();
}
std::string SettingsCmdShared::getPowMeterRefFile() { return StorageLayout::powerMeterRefFile(); }
std::string SettingsCmdShared::getLossLengthRefFile() { return StorageLayout::lossLengthRefFile(); }
std::string SettingsCmdShared::getLaunchCompFile() { return StorageLayout::launchCompFile(); }
std::string SettingsCmdShared::getRegInfoFile() { return StorageLayout::regInfoDB(); }
std::string SettingsCmdShared::getSetRefFile() { return StorageLayout::setRefDB(); }
std::string SettingsCmdShared::getMainFrameQelFile() {
    return StorageLayout::mainFrameQelFile(ArmUtils::getMainBoardHardwareConfig() != 0);
}

int SettingsCmdShared::ensureFilesExist(std::string& ref, std::string& working) {
    TraceBuffer::trace(CHAN, TRACE_ENTRY, "%s::%s() - %s, %s", CLS, __func__, ref.c_str(),
                       working.c_str());
    bool haveRef = fileExists(ref), haveWorking = fileExists(working);
    if (haveRef && haveWorking) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Both reference and working files exist.");
        return 0;
    }
    // A working file alone is not enough, and the reference is not rebuilt from it: copying goes
    // only from reference to working file.
    if (haveWorking) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Missing reference file!");
        return -1;
    }
    if (haveRef) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Missing working file");
        return cp(ref, working, true);
    }
    PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Missing both working and reference files");
    return -1;
}

int SettingsCmdShared::ensureRegInfoDBExists() {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const std::string path = getRegInfoFile();
    // Only the presence of the file is checked, not whether it can be opened as a database.
    if (fileExists(path)) return 0;
    return sqliteToDAL(RegInfoDB::createDB(path.c_str(), true, 0, 0, 0), __FILE__, __LINE__);
}

int SettingsCmdShared::ensureSetRefDBExists() {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const std::string path = getSetRefFile();
    if (fileExists(path)) return 0;
    // The mark counts only when the database file itself is missing. The 0 returned here therefore
    // does not promise a file, and callers must cope with its absence.
    if (isMarkedBad(path)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "A damaged set-reference database is set aside");
        return 0;
    }
    return sqliteToDAL(SetRefDB::createDB(path.c_str(), true, 0, 0, 0), __FILE__, __LINE__);
}

int SettingsCmdShared::removeSetRefDB() {
    const std::string path = getSetRefFile();
    int rc = 0;
    // The mark first, both removals synced with the folder: a mark back
    // after a power loss would keep a new database from being made.
    const bool marked = isMarkedBad(path);
    // The outcome is not read here; the check at the end asks again whether the mark is still
    // there.
    deleteBadFile(path);
    if (fileExists(path)) {
        // A failure is noted without returning, so that the mark is still checked below.
        if (deleteFile(path, true) != 0) rc = -1;
    } else if (marked) {
        (void)syncParentDirectory(path);
    }
    if (isMarkedBad(path)) rc = -1;
    return rc;
}

bool SettingsCmdShared::isExternalDriveFile(const std::string& path, bool mustExist) {
    // A std::string can hold a zero byte, but the system calls stop at it and would see a shorter
    // path than the one checked here.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::string folder, name;
    split(path, folder, name);
    if (name.empty() || name == "." || name == ".." || path.back() == '/') return false;
    // Goes from slash to slash and looks at the part between. For "/media/usb/../a" the slashes
    // are at 0, 6, 10 and 13; the parts "media" and "usb" pass, and ".." from 11 to 12 refuses the
    // path.
    for (size_t at = 0; at != std::string::npos;) {
        size_t next = path.find('/', at + 1);
        std::string part = path.substr(at + 1, next == std::string::npos ? std::string::npos
                                                                          : next - at - 1);
        if (part == "." || part == "..") return false;
        at = next;
    }
    // Only the folder is resolved, since the file need not exist yet. The checks below use this
    // result, because the text of the path may differ from where it leads.
    const std::string dir = resolvedPath(folder);
    if (dir.empty()) return false;

    // Nothing of the service's own, whatever mount it sits on.
    if (StorageLayout::isOwnFolder(dir, false)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Refused path in a folder of the service: %s",
                  path.c_str());
        return false;
    }

    // The deepest mount holding the folder must be an external one: a drive,
    // never a file system of no device (tmpfs, proc, sysfs: "/run" and the
    // like are mounts too).
    FILE* table = ::setmntent(StorageLayout::mountTable().c_str(), "r");
    // Without the mount table nothing shows that the folder is on an external drive, so the path
    // is refused.
    if (!table) return false;
    std::string best;
    bool device = false;
    struct mntent entry;
    // The strings of an entry lie in this buffer and the next entry overwrites them, so what is
    // needed later is taken out within the loop.
    char buf[4096];
    while (::getmntent_r(table, &entry, buf, sizeof buf)) {
        std::string m = resolvedPath(entry.mnt_dir);
        // The longest matching mount wins. For "/media/usb/data", a mount at "/media" (6
        // characters) gives way to one at "/media/usb" (10), whatever their order in the table.
        if (!m.empty() && isWithin(dir, m) && m.size() > best.size()) {
            best = m;
            // Set together with best, so that it describes the chosen mount and not the last one
            // read.
            device = std::strncmp(entry.mnt_fsname, "/dev/", 5) == 0;
        }
    }
    ::endmntent(table);
    if (best.empty() || best == "/" || !device) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Refused path on no external drive: %s", path.c_str());
        return false;
    }

    struct stat st;
    const std::string file = combine(dir, name);
    // lstat does not follow a symbolic link in the last part, so a link on the drive is no regular
    // file and is refused.
    if (::lstat(file.c_str(), &st) != 0) return !mustExist;
    return S_ISREG(st.st_mode);
}

}  // namespace PSS
