// Storage utilities.
//
// The partitions are reached through links: "/microsd_userdata",
// "/microsd_shared" and "/microsd_system" each hold the absolute path of
// their partition's mount directory, and that text stands whole as a mount
// directory in "/etc/mtab". The same code runs below a scratch storage root
// (StorageLayout puts it in front of every fixed path); such a root looks like:
//
//   ROOT/microsd_userdata -> /abs/path/of/a/userdata/folder   (symlink)
//   ROOT/microsd_shared   -> /abs/path/of/a/shared/folder
//   ROOT/microsd_system   -> /abs/path/of/a/system/folder
//   ROOT/etc/mtab         one line per link target, e.g.
//                         "scratch /abs/path/of/a/userdata/folder ext4 rw 0 0"
//   ROOT/tmp/             the statistics database and result staging
//
// The links hold absolute targets and the mount table lists those targets
// unchanged, so nothing here re-roots what it reads.
#include "StorageUtils.h"

#include <dirent.h>
#include <ftw.h>
#include <mntent.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <vector>

#include "CrashPoint.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "project/Boss.h"
#include "sqlite/Sql.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = 19;

StatvfsFunction& statvfsFn() {
    static StatvfsFunction fn = ::statvfs;
    return fn;
}

// bytes plus the reserve fit in what statvfs reports as available.
bool spaceFor(const std::string& root, int64_t reserve, uint64_t bytes, const char* failText) {
    struct statvfs sv;
    if (statvfsFn()(root.c_str(), &sv) != 0) {
        perror(failText);
        return false;
    }
    // The block counts are in fragments, as GetStorageStatus counts them.
    uint64_t blocks = sv.f_bavail, bsize = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    int64_t avail = (bsize != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / bsize)
                        ? INT64_MAX
                        : static_cast<int64_t>(blocks * bsize);
    return avail >= reserve && static_cast<uint64_t>(avail - reserve) >= bytes;
}

}  // namespace

// ---- blobs ------------------------------------------------------------------

void compressBlob(const unsigned char* src, unsigned srcLen, unsigned char*& out, unsigned& outLen,
                  int level) {
    unsigned cap = static_cast<unsigned>(srcLen * 1.001 + 12.0);
    unsigned char* buf = new (std::nothrow) unsigned char[cap];
    if (!buf) return;
    uLongf destLen = cap;
    int r = compress2(buf, &destLen, src, srcLen, level);
    if (r != Z_OK) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "First compression attempt failed. compress2 returned %d",
                           r);
        delete[] buf;
        if (r != Z_BUF_ERROR) return;
        TraceBuffer::trace(CHAN, TRACE_ERROR,
                           "Destination Buffer is too small. Trying again, doubling the size");
        if (cap > UINT_MAX / 2) return;
        cap *= 2;
        buf = new (std::nothrow) unsigned char[cap];
        if (!buf) return;
        destLen = cap;
        r = compress2(buf, &destLen, src, srcLen, level);
        if (r != Z_OK) {
            TraceBuffer::trace(CHAN, TRACE_ERROR,
                               "Second compression attempt failed.  compress2 returned %d", r);
            delete[] buf;
            return;
        }
    }
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "Original Data Size:%d Compressed Data Size:%d",
                       static_cast<int>(srcLen), static_cast<int>(destLen));
    if (srcLen <= destLen) {
        TraceBuffer::trace(CHAN, TRACE_ERROR,
                           "Original size is less than or equal to compressed size.  Original:%d "
                           "Compressed:%d",
                           static_cast<int>(srcLen), static_cast<int>(destLen));
        delete[] buf;
        out = nullptr;
        outLen = 0;
        return;
    }
    out = buf;
    outLen = static_cast<unsigned>(destLen);
}

void uncompressBlob(const unsigned char* src, unsigned srcLen, unsigned size, unsigned char*& out,
                    unsigned& outLen, unsigned maxSize) {
    out = nullptr;
    outLen = 0;
    // The size comes from a database row: never allocate what a damaged
    // row claims.
    if (size > maxSize) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Original size %u is above the limit of %u", size,
                           maxSize);
        return;
    }
    if (!src && srcLen != 0) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "uncompress returned %d", Z_STREAM_ERROR);
        return;
    }
    unsigned char* buf = new (std::nothrow) unsigned char[size];
    if (!buf) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "uncompress returned %d", Z_MEM_ERROR);
        return;
    }
    uLongf destLen = size;
    int r = uncompress(buf, &destLen, src, srcLen);
    if (r != Z_OK) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "uncompress returned %d", r);
        delete[] buf;
        return;
    }
    if (destLen == 0) {  // nothing to hand over: no buffer either
        delete[] buf;
        return;
    }
    out = buf;
    outLen = static_cast<unsigned>(destLen);
}

// ---- free space -----------------------------------------------------------------

bool isSpaceAvailable(uint64_t bytes) {
    return spaceFor(StorageLayout::userRoot(), USER_RESERVE_BYTES, bytes, "isSpaceAvailable(): statvfs failed");
}

bool isSharedSpaceAvailable(unsigned bytes) {
    return spaceFor(StorageLayout::sharedRoot(), SHARED_RESERVE_BYTES, bytes,
                    "isSharedSpaceAvailable(): statvfs failed");
}

int64_t getFreeBytes(const char* path) {
    struct statfs sf;
    if (!path || ::statfs(path, &sf) != 0) return -1;
    return static_cast<int64_t>(sf.f_bsize) * static_cast<int64_t>(sf.f_bfree);
}

uint32_t getFileSize(struct stat& st) {
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_blocks) * 512u);
}

void setStatvfsFunction(StatvfsFunction fn) { statvfsFn() = fn ? fn : ::statvfs; }

int statvfsOf(const char* path, struct statvfs* sv) { return statvfsFn()(path, sv); }

// ---- the card -----------------------------------------------------------------

bool checkMountForMicrosd() {
    FILE* mt = setmntent(StorageLayout::mountTable().c_str(), "r");
    if (!mt) {
        perror("setmntent");
        return false;
    }
    std::vector<std::string> mountDirs;
    struct mntent ent;
    char buf[4096];
    while (getmntent_r(mt, &ent, buf, sizeof buf)) mountDirs.emplace_back(ent.mnt_dir);
    endmntent(mt);

    for (const std::string& link : StorageLayout::partitionLinks()) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n < 0 || n >= static_cast<ssize_t>(sizeof target - 1)) return false;
        target[n] = '\0';
        bool mounted = false;
        for (const std::string& d : mountDirs) {
            if (d == target) {
                mounted = true;
                break;
            }
        }
        if (!mounted) return false;
    }
    return true;
}

bool waitForMicrosd() {
    for (int i = 0; i < 100; ++i) {
        if (checkMountForMicrosd()) return true;
        struct timespec ts = {0, 100 * 1000 * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    }
    return false;
}

// ---- damaged files --------------------------------------------------------------

std::string markedBadPath(const std::string& path) {
    std::string folder, name;
    split(path, folder, name);
    return folder + "." + name + ".bad";
}

void markBad(const std::string& path) {
    std::string to = markedBadPath(path);
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "Moving %s to %s", path.c_str(), to.c_str());
    int ret = ::rename(path.c_str(), to.c_str());
    if (ret == 0) {
        // Kept across a power loss, so the damaged file is not met again under its name.
        (void)syncParentDirectory(to);
    } else if (errno != ENOENT) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "ret = %d, errno = %d", ret, errno);
    }
}

void markBad(const char* path) {
    if (path) markBad(std::string(path));
}

bool isMarkedBad(const std::string& path) { return fileExists(markedBadPath(path)); }

void deleteBadFile(const std::string& path) { (void)::unlink(markedBadPath(path).c_str()); }

// ---- files and folders ------------------------------------------------------------

int deleteFile(const std::string& path, bool sync) {
    int ret = ::unlink(path.c_str());
    if (ret != 0 || !sync) return ret;
    return syncParentDirectory(path);
}

int deleteFile(const char* path, bool sync) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return deleteFile(std::string(path), sync);
}

bool countDirFiles(const std::string& dir, unsigned& count) {
    if (!fileExists(dir)) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Directory doesn't exist: %s", dir.c_str());
        return false;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to open directory on dir path!");
        return false;
    }
    unsigned n = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_type == DT_REG) ++n;
    }
    ::closedir(d);
    count = n;
    return true;
}

bool createRelativeDir(const std::string& base, const std::string& rel, unsigned mode) {
    std::string path = base + rel;
    if (fileExists(path)) return true;
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "mkdir(%s", path.c_str());
    int ret = ::mkdir(path.c_str(), static_cast<mode_t>(mode));
    // The files later synced inside it are lost with it if its entry is.
    if (ret == 0) (void)syncParentDirectory(path);
    if (ret == 0 || errno == EEXIST) return true;
    TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to create %s. ret = %d", path.c_str(), ret);
    return false;
}

bool createRelativeDir(const std::string& rel, unsigned mode) {
    return createRelativeDir(StorageLayout::userRoot(), rel, mode);
}

std::string getJournalPath() { return StorageLayout::journalPath(); }

// ---- start-up layout ----------------------------------------------------------------

namespace {

// A folder tree left by an interrupted clean; gone or not, start-up goes on.
void removeLeftover(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "Removing %s", path.c_str());
    if (ResultFolder::rm(path.c_str(), false, true) != 0)
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to remove %s: errno = %d", path.c_str(),
                           errno);
}

}  // namespace

bool createFileSystem() {
    for (const std::string& rel : StorageLayout::userFolders()) {
        if (rel == StorageLayout::PROJECTS_FOLDER) {
            removeLeftover(StorageLayout::projectsAsideDir());
            removeLeftover(StorageLayout::projectsBuildDir());
            // An existing projects folder is left exactly as it is.
            if (!fileExists(StorageLayout::projectsDir()) && !createProjectsStore()) return false;
        } else if (!createRelativeDir(rel, 0755)) {
            return false;
        }
    }
    // The shared settings' folder: its absence is no reason to stop, the
    // shared settings commands then answer their own codes.
    if (!createRelativeDir(StorageLayout::sharedSettingsDir(), "", 0755))
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to create %s",
                           StorageLayout::sharedSettingsDir().c_str());
    return true;
}

namespace {

// The projects folder dir with its master database and the project
// "DEFAULT", each made where missing. A step that fails leaves what the
// steps before it made.
bool fillProjectsFolder(const std::string& dir) {
    bool ok = createRelativeDir(dir, "", 0755);
    const std::string master = combine(dir, StorageLayout::MASTER_DB_NAME);
    if (ok && !fileExists(master)) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "About to create project master");
        ok = Project::MasterDB::create(master) == 0;
        PSS_CRASH_POINT("projects-master-made");
    }
    std::string folder;
    if (ok) {
        int rc = Project::MasterDB::getProjectDir(master, "DEFAULT", folder);
        if (rc == DAL_SUCCESS) return true;
        ok = rc == DAL_NOT_FOUND;
    }
    if (ok) {
        // Marked until the master lists it, as every new project: a kill in
        // between leaves a folder that the next start removes.
        ok = ResultCmdShared::addDefaultProject(dir, master, folder) == DAL_SUCCESS;
        if (ok) {
            PSS_CRASH_POINT("default-project-listed");
            ResultCmdShared::finishProjectFolder(combine(dir, folder));
        }
    }
    if (!ok) TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to initialize projects directory");
    return ok;
}

int syncEntry(const char* path, const struct stat*, int, struct FTW*) {
    return syncFile(path) == 0 ? 0 : -1;
}

}  // namespace

bool createProjectsFolder() { return fillProjectsFolder(StorageLayout::projectsDir()); }

bool createProjectsStore() {
    const std::string live = StorageLayout::projectsDir();
    if (fileExists(live)) return createProjectsFolder();
    const std::string build = StorageLayout::projectsBuildDir();
    removeLeftover(build);
    // Every entry flushed before the one rename that makes it the store.
    bool ok = fillProjectsFolder(build) && ::nftw(build.c_str(), syncEntry, 8, FTW_PHYS) == 0;
    PSS_CRASH_POINT("projects-store-built");
    if (ok && ::rename(build.c_str(), live.c_str()) != 0) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to move %s into place: errno = %d",
                           build.c_str(), errno);
        ok = false;
    }
    if (!ok) removeLeftover(build);
    // The connections kept from the build name paths that are gone: closed
    // now, not at the end of the first command.
    Sql::Pool::instance().sweep();
    if (!ok) return false;
    (void)syncParentDirectory(live);
    return true;
}

}  // namespace PSS
