// What the commands on an external drive share: the folder walker, whether
// the drive is mounted, its free space and the check of a device folder name.
#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "DirEntIter.h"
#include "ResultCmdShared.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {
// Traces from this code carry the shared class name, so the walker and the drive checks log under
// one heading.
const char* const CLS = ResultCmdShared::className;
}  // namespace

// ---- DirEntIter -------------------------------------------------------------------

DirEntIter::DirEntIter(std::string const& path, bool dirsOnly)
    : _dir(::opendir(path.c_str())), _dirsOnly(dirsOnly), _entry(nullptr) {
    // The walker stands on its first match as soon as it is built. A folder that could not be
    // opened leaves _entry null, just like one without a match.
    advance();
}

DirEntIter::~DirEntIter() {
    if (_dir) ::closedir(_dir);
}

void DirEntIter::advance() {
    if (!_dir) return;
    while ((_entry = ::readdir(_dir)) != nullptr) {
        // d_type describes the entry itself, so a symbolic link to a folder is DT_LNK: it is
        // listed with the files and left out when only folders are asked for.
        bool isDir = _entry->d_type == DT_DIR;
        if (!_dirsOnly) {
            if (!isDir) return;
            continue;
        }
        if (isDir && strcmp(_entry->d_name, ".") != 0 && strcmp(_entry->d_name, "..") != 0) return;
    }
}

// ---- the drive ----------------------------------------------------------------------

int ResultCmdShared::externalDriveExists(char const* mntPath, bool& exists) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    if (!mntPath) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "mntPath is null");
        return DAL_INVALID_ARGUMENT;
    }
    std::string path = mntPath;
    std::string::size_type sep = path.find_last_of("/\\");
    // Drops one trailing separator, because the mount table names folders without it:
    // "/media/usb/" is looked up as "/media/usb". The test against 0 keeps "/" whole.
    if (sep != std::string::npos && sep != 0 && sep + 1 == path.size()) path.erase(sep);
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "checking for external drive:%s", path.c_str());

    exists = false;
    FILE* table = ::setmntent(StorageLayout::mountTable().c_str(), "r");
    if (!table) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "setmntent failed");
        return DAL_ERROR;
    }
    struct mntent entry;
    char buf[4096];
    while (::getmntent_r(table, &entry, buf, sizeof buf)) {
        // The whole mount folder must match, so a plain folder below a mounted drive does not
        // count as a drive.
        if (strcmp(entry.mnt_dir, path.c_str()) == 0) {
            exists = true;
            break;
        }
    }
    ::endmntent(table);
    return DAL_SUCCESS;
}

int ResultCmdShared::requireMountedDrive(const std::string& path, const char* cmdName) {
    bool mounted = false;
    int rc = externalDriveExists(path.c_str(), mounted);
    if (rc != DAL_SUCCESS) return rc;
    if (!mounted) {
        PSS_TRACE(CHAN, TRACE_ERROR, cmdName, "No external drive mounted at %s", path.c_str());
        return DAL_DRIVE_ERROR;
    }
    // A mount-table entry may still be the unit's own: a partition's mount
    // folder, or a folder holding the partitions ("/").
    if (StorageLayout::isOwnFolder(path, true)) {
        PSS_TRACE(CHAN, TRACE_ERROR, cmdName, "Refused drive path in a folder of the service: %s",
                  path.c_str());
        return DAL_DRIVE_ERROR;
    }
    return DAL_SUCCESS;
}

// The name must be a single path component. A NUL inside it would end the name early once it is
// used as a C string, so the folder opened would not be the one checked.
bool ResultCmdShared::isDeviceFolderName(const std::string& name) {
    // An empty name would make the projects folder itself the device folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// lstat follows a symbolic link when the path ends in a slash, so trailing slashes go first; a
// link to a folder is then seen as a link and gives false. The path "/" keeps its slash.
bool ResultCmdShared::isRealFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks every component after base, one level at a time, so that a link in the middle is noticed
// too. For base "/mnt/usb" and path "/mnt/usb/P/Q" it tests P, then Q inside P. The base itself is
// not tested, and a path equal to it gives true.
bool ResultCmdShared::isRealFolderBelow(const std::string& base, const std::string& path) {
    if (path.compare(0, base.size(), base) != 0) return false;
    std::string at = base;
    const std::string rel = path.substr(base.size());
    for (size_t pos = 0; pos < rel.size();) {
        size_t next = rel.find('/', pos);
        if (next == std::string::npos) next = rel.size();
        if (next > pos) {
            at = combine(at, rel.substr(pos, next - pos));
            if (!isRealFolder(at)) return false;
        }
        pos = next + 1;
    }
    return true;
}

bool ResultCmdShared::driveFreeBytes(const std::string& path, uint64_t& bytes) {
    struct statfs st;
    if (::statfs(path.c_str(), &st) != 0) return false;
    // Both factors are widened before the product: 2,000,000 blocks of 4096 bytes are
    // 8,192,000,000 bytes, more than 32 bits hold. On failure above, bytes keeps its old value.
    bytes = uint64_t(st.f_bsize > 0 ? st.f_bsize : 0) * uint64_t(st.f_bfree);
    return true;
}

}  // namespace PSS
