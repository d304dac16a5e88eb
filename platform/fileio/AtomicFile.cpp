/*
 * Replaces files in one step: the data goes into a temporary file in the target's folder, and a
 * rename then puts it over the target. An AtomicFile is used as open, then write or writeAt, then
 * commit; abandon or the destructor drops what was not committed. Empty files can be made ahead
 * and wait in g_spares, shared between threads under g_sparesMutex, and createTemporary tries such
 * a spare before it makes a new file. sweepTemporaries clears leftovers by their name pattern.
 */
#include "fileio/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace FileIO {

namespace {

// createFresh builds names from these parts and isTemporaryName tests for them, so the sweep
// depends on both agreeing: 5 + 6 + 4 gives 15 characters.
const char PREFIX[] = ".pss-";
const char SUFFIX[] = ".tmp";
const size_t PREFIX_LEN = sizeof PREFIX - 1;
const size_t SUFFIX_LEN = sizeof SUFFIX - 1;
const size_t UNIQUE_LEN = 6;
const char ALNUM[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const unsigned ALNUM_COUNT = sizeof ALNUM - 1;

// Puts errno back at the end of the scope, so that a close or unlink during cleanup does not hide
// the error the caller should see.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Six characters nobody can guess ahead; a counter keeps them apart within
// the process when the system has no random bytes to give.
std::string uniquePart() {
    static std::atomic<unsigned> serial{0};
    unsigned char bytes[UNIQUE_LEN];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        unsigned v = serial++ * 2654435761u ^ static_cast<unsigned>(::getpid());
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 1103515245u + 12345u;
        }
    }
    std::string s(UNIQUE_LEN, 'a');
    // Maps a byte to one of 62 characters by remainder: 200 % 62 is 14, an 'o'.
    for (size_t i = 0; i < UNIQUE_LEN; ++i) s[i] = ALNUM[bytes[i] % ALNUM_COUNT];
    return s;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    ErrnoKeeper keep;
    ::close(fd);
    // EINVAL: a file system without folder sync; nothing more can be done.
    return (rc == 0 || keep.saved == EINVAL) ? 0 : -1;
}

// Goes on after a short write from where it stopped and retries when a signal interrupts. A return
// of 0 becomes EIO, since looping on it might not end. offset counts only with at set; plain
// writes use the descriptor's own position.
bool writeWhole(int fd, const void* data, size_t size, off_t offset, bool at) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size) {
        ssize_t r = at ? ::pwrite(fd, p, size, offset) : ::write(fd, p, size);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            errno = EIO;
            return false;
        }
        p += r;
        size -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

// A file made ahead: for the next createTemporary in folder with mode, or,
// with a target, for takePreparedFile(target).
struct Spare {
    std::string folder;
    std::string path;
    mode_t mode;
    std::string target;
};

// Oldest first; one per folder and mode, one per target.
std::mutex g_sparesMutex;
std::deque<Spare> g_spares;

// Takes the kept file that match() picks out of the list.
template <class Match>
bool takeOut(Match match, Spare& out) {
    std::lock_guard<std::mutex> lock(g_sparesMutex);
    auto it = std::find_if(g_spares.begin(), g_spares.end(), match);
    if (it == g_spares.end()) return false;
    out = *it;
    g_spares.erase(it);
    return true;
}

// Still the empty regular file of ours, with one name, that was made.
bool asMade(const struct stat& st) {
    // A second hard link would let another name see what is written, so the link count must be 1.
    return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The kept temporary of folder, opened, when it is still as made and of the
// mode asked for; -1 otherwise, and it is forgotten (one of another mode,
// unused, is removed).
int takeSpare(const std::string& folder, mode_t mode, std::string& path) {
    Spare spare;
    if (!takeOut([&](const Spare& s) { return s.target.empty() && s.folder == folder; }, spare))
        return -1;
    int fd = ::open(spare.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool made = ::fstat(fd, &st) == 0 && asMade(st);
    // Compares the modes as requested, not st_mode, which the umask may have cut down.
    if (made && spare.mode == mode) {
        path = spare.path;
        return fd;
    }
    ::close(fd);
    // Removed only when still as made; otherwise the name may now belong to something else and is
    // left alone.
    if (made) ::unlink(spare.path.c_str());
    return -1;
}

int createFresh(const std::string& folder, std::string& path, mode_t mode) {
    int err = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string p = join(folder, PREFIX + uniquePart() + SUFFIX);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            path = p;
            return fd;
        }
        if ((err = errno) != EEXIST) break;
    }
    errno = err;
    return -1;
}

}  // namespace

bool isTemporaryName(const std::string& name) {
    if (name.size() != PREFIX_LEN + UNIQUE_LEN + SUFFIX_LEN) return false;
    if (name.compare(0, PREFIX_LEN, PREFIX) != 0) return false;
    if (name.compare(PREFIX_LEN + UNIQUE_LEN, SUFFIX_LEN, SUFFIX) != 0) return false;
    for (size_t i = PREFIX_LEN; i < PREFIX_LEN + UNIQUE_LEN; ++i)
        if (!isAlnum(name[i])) return false;
    return true;
}

// Returns a write-only descriptor that the caller closes, with path set, or -1. Folders are
// matched as strings, so a spare kept for /data is not found for /data/.
int createTemporary(const std::string& folder, std::string& path, mode_t mode) {
    int fd = takeSpare(folder, mode, path);
    return fd >= 0 ? fd : createFresh(folder, path, mode);
}

namespace {

// Makes the file of a new entry unless one with the same key is kept.
void keepAhead(const std::string& folder, mode_t mode, const std::string& target) {
    // The key is the folder for a plain spare and the target for the rest. The mode is not part of
    // it; takeSpare deals with a mismatch.
    auto sameKey = [&](const Spare& s) {
        return target.empty() ? s.target.empty() && s.folder == folder : s.target == target;
    };
    {
        std::lock_guard<std::mutex> lock(g_sparesMutex);
        if (std::any_of(g_spares.begin(), g_spares.end(), sameKey)) return;
    }
    std::string path, evicted;
    int fd = createFresh(folder, path, mode);
    if (fd < 0) return;
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(g_sparesMutex);
        if (std::any_of(g_spares.begin(), g_spares.end(), sameKey)) {
            // Made meanwhile by another thread: one is enough.
            evicted = path;
        } else {
            if (g_spares.size() >= SPARES) {
                evicted = g_spares.front().path;
                g_spares.pop_front();
            }
            g_spares.push_back(Spare{folder, path, mode, target});
        }
    }
    // This is either the surplus new file or the oldest spare, pushed out by the limit. It is
    // unlinked after the lock is released, so other threads do not wait for the disk.
    if (!evicted.empty()) ::unlink(evicted.c_str());
}

}  // namespace

void prepareTemporary(const std::string& given, mode_t mode) {
    ErrnoKeeper keep;
    // Named as AtomicFile::open names a target's folder.
    std::string folder = given;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    keepAhead(folder, mode, std::string());
}

void preparePlaceFor(const std::string& path, mode_t mode) {
    ErrnoKeeper keep;
    if (path.empty() || path.back() == '/') return;
    keepAhead(folderOf(path), mode, path);
}

bool takePreparedFile(const std::string& path) {
    ErrnoKeeper keep;
    Spare spare;
    if (!takeOut([&](const Spare& s) { return s.target == path; }, spare)) return false;
    struct stat st;
    if (::lstat(spare.path.c_str(), &st) != 0 || !asMade(st)) return false;
    // Never over anything already there (a journal there is one to replay).
    if (::renameat2(AT_FDCWD, spare.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    ::unlink(spare.path.c_str());
    return false;
}

void dropPreparedTemporaries() {
    ErrnoKeeper keep;
    std::unique_lock<std::mutex> lock(g_sparesMutex);
    // Run before most commands, which find nothing prepared: no allocation then.
    if (g_spares.empty()) return;
    std::deque<Spare> spares;
    spares.swap(g_spares);
    lock.unlock();
    for (const Spare& s : spares) ::unlink(s.path.c_str());
}

// Goes by name, type and owner only, so it would also delete temporaries still being written and
// spares still kept; run it when none are in use in the folder. Returns the number removed, 0 also
// when the folder cannot be opened.
unsigned sweepTemporaries(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    unsigned removed = 0;
    const uid_t me = ::geteuid();
    while (struct dirent* e = ::readdir(d)) {
        if (!isTemporaryName(e->d_name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    if (removed) (void)syncFolder(folder);
    return removed;
}

AtomicFile::~AtomicFile() { abandon(); }

int AtomicFile::open(const std::string& target, mode_t mode) {
    abandon();
    if (target.empty() || target.back() == '/') {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // rename would refuse a directory only at commit, after all the writing; this reports it
    // early. A target that does not exist yet passes.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    std::string tmp;
    int fd = createTemporary(folderOf(target), tmp, mode);
    if (fd < 0) return -1;
    _fd = fd;
    _writeError = 0;
    _target = target;
    _tmp = tmp;
    return 0;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (_writeError) {
        errno = _writeError;
        return false;
    }
    // The first error sticks: later writes fail with it and commit refuses, so a file with a gap
    // does not replace the target.
    if (!writeWhole(_fd, data, size, 0, false)) _writeError = errno;
    return _writeError == 0;
}

bool AtomicFile::writeAt(const void* data, size_t size, off_t offset) {
    if (_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (_writeError) {
        errno = _writeError;
        return false;
    }
    if (!writeWhole(_fd, data, size, offset, true)) _writeError = errno;
    return _writeError == 0;
}

// With sync, the data is flushed before the rename, or a crash could leave the target's name on
// incomplete content. FAILED leaves the old target in place; FOLDER_NOT_SYNCED means the new one
// is already there but a crash may still undo the rename.
int AtomicFile::commit(bool sync) {
    if (_fd < 0) {
        errno = EBADF;
        return FAILED;
    }
    if (_writeError) {
        // Copied first because abandon resets _writeError.
        const int err = _writeError;
        abandon();
        errno = err;
        return FAILED;
    }
    int fd = _fd;
    // Given up before the close, so that abandon cannot close the same number again after another
    // thread may have been given it.
    _fd = -1;
    bool ok = !sync || ::fsync(fd) == 0;
    if (ok) {
        ok = ::close(fd) == 0;
    } else {
        ErrnoKeeper keep;
        ::close(fd);
    }
    if (ok) ok = ::rename(_tmp.c_str(), _target.c_str()) == 0;
    if (!ok) {
        ErrnoKeeper keep;
        abandon();
        return FAILED;
    }
    _tmp.clear();
    // The rename is only durable once the folder is.
    if (sync && syncFolder(folderOf(_target)) != 0) return FOLDER_NOT_SYNCED;
    return REPLACED;
}

// Leaves nothing to do for a second call, which is why open, a failed commit and the destructor
// can all run it. The target is not touched.
void AtomicFile::abandon() {
    ErrnoKeeper keep;
    if (_fd >= 0) ::close(_fd);
    if (!_tmp.empty()) ::unlink(_tmp.c_str());
    _fd = -1;
    _writeError = 0;
    _tmp.clear();
}

}  // namespace FileIO
