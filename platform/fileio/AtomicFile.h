#pragma once
// Replacing a file so that its path always holds a whole file, the old one or
// the new one: the new content goes into a temporary file in the target's
// folder, which is synced, renamed over the target, and the folder synced.
// A temporary that is not committed is removed; one that a killed process
// left is recognised by its name (isTemporaryName) and swept at start-up.
//
// Temporary names are "." + "pss-" + six letters or digits + ".tmp": short,
// so that a long target name cannot push them past the name limit, hidden,
// and never holding the target's name, so nothing that looks for files by
// name (result files, journal records) takes a half-written one.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace FileIO {

bool isTemporaryName(const std::string& name);

// A new empty file under a fresh temporary name in folder, made exclusively
// (nothing already there, a link included, is ever followed). The open
// descriptor, path set to the file; -1 with errno.
int createTemporary(const std::string& folder, std::string& path, mode_t mode = 0600);

// Makes the next createTemporary in folder (with the same mode) ahead of it,
// for a caller with idle time before its next new file there: a new file's
// inode can cost more than its writes and syncs (ext4 without a journal looks
// past every inode freed in the last minutes before it hands one out). A
// kept file that is no longer an empty file of ours under its name is never
// used. Nothing is reported: the next file is then made as usual. Left behind
// by a kill, these are swept at start-up as any other temporary.
void prepareTemporary(const std::string& folder, mode_t mode = 0600);
// The same for a file that something else makes under its own name (as
// SQLite its rollback journal): an empty temporary of mode beside path, which
// takePreparedFile(path) renames to path while nothing is there.
void preparePlaceFor(const std::string& path, mode_t mode);
// true when path now names the empty file made for it; otherwise nothing at
// path changed (there is no such file, or something is there already).
bool takePreparedFile(const std::string& path);
// At most this many are kept (one per folder and mode, one per path), the
// oldest going first.
constexpr unsigned SPARES = 8;
// Removes the files made ahead.
void dropPreparedTemporaries();

// Removes the regular files directly in folder whose names are temporary
// names and that belong to this process's user; syncs the folder when it
// removed any. Returns how many it removed. Only for a time when no writer
// of this process is open (start-up).
unsigned sweepTemporaries(const std::string& folder);

class AtomicFile {
public:
    enum Result : int {
        REPLACED = 0,
        FAILED = -1,             // the target is as it was; errno says why
        FOLDER_NOT_SYNCED = -2,  // in place, but the folder sync failed (errno)
    };

    AtomicFile() = default;
    ~AtomicFile();  // not committed: the temporary goes, the target stays
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts new content for target (mode as for open(2)). 0, or -1 with
    // errno: EINVAL for an empty target or one ending in "/", EISDIR for a
    // folder, or why the folder takes no new file. An open file is abandoned
    // first.
    int open(const std::string& target, mode_t mode = 0666);
    bool isOpen() const { return _fd >= 0; }
    int fd() const { return _fd; }
    const std::string& target() const { return _target; }
    const std::string& temporaryPath() const { return _tmp; }

    // The whole buffer at the end (or at offset), through short writes and
    // EINTR. false with errno; the file can then no longer be committed.
    bool write(const void* data, size_t size);
    bool writeAt(const void* data, size_t size, off_t offset);

    // Puts the new content in place of the target. With sync the file is
    // synced before the rename and the folder after it; a folder that cannot
    // be synced because its file system has no such thing counts as synced.
    // FAILED after a failed write, or when a step fails (the temporary is
    // removed). A file that is not open gives FAILED with EBADF.
    int commit(bool sync);
    // Drops the new content: the temporary goes, the target stays.
    void abandon();

private:
    int _fd = -1;
    int _writeError = 0;  // errno of the first failed write
    std::string _target;
    std::string _tmp;
};

}  // namespace FileIO
