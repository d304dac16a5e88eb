#pragma once
// Shared fixtures: a scratch storage root, a private dbus-daemon, the storage
// daemon as a child process on it.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "marshal/Marshal.h"

namespace TestSupport {

using Millis = std::chrono::milliseconds;

// Guards for waits that should end at once; only reached when something is
// broken.
const Millis kGuard{10000};

// A fresh empty folder under $TMPDIR (or /tmp) named stem-XXXXXX; throws
// when it cannot be made.
std::string makeTempDir(const char* stem);
// Removes path and everything below it, never following a link.
void removeTree(const std::string& path);

// A fresh empty folder, removed with everything in it when destroyed.
class TempDir {
public:
    explicit TempDir(const char* stem = "pss-test") : _path(makeTempDir(stem)) {}
    ~TempDir() { removeTree(_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }
    std::string at(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// A fresh folder laid out like the instrument (and like scripts/run lays it
// out): ROOT/microsd_userdata,
// ROOT/microsd_shared and ROOT/microsd_system are links to real folders
// under ROOT/mnt/, and ROOT/etc/mtab lists those folders as mounts, so the
// mount check runs its real code. ROOT/tmp and ROOT/home/storage exist too.
// Removed with everything in it when destroyed.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::string& path() const { return _path; }
    // path() + "/" + rel, for rel with or without a leading "/".
    std::string at(const std::string& rel) const;
    // The partition folders as the service names them ("/microsd_userdata/").
    std::string userdata() const { return at("microsd_userdata/"); }
    std::string shared() const { return at("microsd_shared/"); }
    std::string system() const { return at("microsd_system/"); }

    // Lists dir as one more mount point (a test drive); creates it.
    void addMount(const std::string& dir);
    // Lists dir as a mount of no device (a tmpfs, as "/run" is); creates it.
    void addPseudoMount(const std::string& dir);
    // Rewrites the mount table without the partitions' entries.
    void unmountPartitions();
    // Rewrites the mount table without dir's entry (a drive pulled out).
    void removeMount(const std::string& dir);
    // Rewrites the mount table with exactly these mount points.
    void setMounts(const std::vector<std::string>& dirs);

private:
    void writeMtab() const;
    std::string _path;
    std::vector<std::string> _mounts;
    std::vector<std::string> _pseudoMounts;
};

// A dbus-daemon of its own, from tests/bus.conf (or configFile), listening
// on a socket in a fresh folder that every user may reach. Stopped when
// destroyed.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& configFile = TEST_BUS_CONF);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return _address; }
    pid_t pid() const { return _pid; }

private:
    std::string _dir;
    std::string _address;
    pid_t _pid = -1;
};

// One bus for the whole test program (started on first use).
PrivateBus& sharedBus();

// storaged as a child process: --root ROOT --bus ADDRESS --error-log
// ROOT/storaged.log, then extraArgs. Killed (SIGKILL) when destroyed if
// still running.
class Daemon {
public:
    static const char* const BUS_NAME;  // the service's well-known name

    Daemon(const std::string& busAddress, const ScratchRoot& root,
           const std::vector<std::string>& extraArgs = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    pid_t pid() const { return _pid; }
    // Until the service owns its name on the bus; false when it exited or
    // the guard ran out.
    bool waitReady(Millis guard = kGuard);
    bool running();
    bool signal(int sig);
    // The exit status (0-255) once it exits; 128+N when killed by signal N;
    // -1 when it is still running after timeout.
    int waitExit(Millis timeout = kGuard);
    // signal, then waitExit.
    int stop(int sig = 15, Millis timeout = kGuard);
    // The error log and what it wrote to standard output and error.
    std::string log() const;

private:
    std::string _busAddress;
    std::string _logPath;
    std::string _outPath;
    pid_t _pid = -1;
    int _status = -1;
};

// A private mount namespace for this test program (the daemons it starts
// inherit it), made once; false when not root or not allowed here, so the
// caller skips.
bool privateMounts();

// A tmpfs of sizeBytes mounted on dir (an existing folder) for the life of
// this object; ok() false when the mount failed.
class TmpfsMount {
public:
    TmpfsMount(const std::string& dir, unsigned long sizeBytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return _ok; }

private:
    std::string _dir;
    bool _ok;
};

// Fills the file system of dir with one file there until only about
// leaveBytes stay free; false when it could not.
bool fillUpTo(const std::string& dir, unsigned long leaveBytes);

// Reads a whole file; empty when missing.
std::string readFile(const std::string& path);
// Writes content as the whole file.
void writeFile(const std::string& path, const std::string& content);
// Names in a folder, "." and ".." left out, sorted; empty when missing.
std::vector<std::string> listDir(const std::string& dir);
// The service's temporary files directly in dir, sorted.
std::vector<std::string> temporariesIn(const std::string& dir);
// Every path below dir (files and folders) relative to it, sorted.
std::vector<std::string> listTree(const std::string& dir);
bool isDir(const std::string& path);
// The peak resident memory of a process (VmHWM), in KiB.
long peakKiB(pid_t pid);
bool exists(const std::string& path);
// The files below dir (links resolved) that process pid holds open, one entry
// per descriptor, sorted. Throws when dir does not resolve.
std::vector<std::string> openBelow(pid_t pid, const std::string& dir);
// Makes the folder and every missing one above it.
void makeDirs(const std::string& path);

// An object's bytes as the service marshals it (empty when it fails).
std::vector<uint8_t> marshalled(Marshal::ISerializable& obj);
// True when the bytes read into obj exactly, nothing left over.
bool unmarshal(const std::vector<uint8_t>& bytes, Marshal::ISerializable& obj);

}  // namespace TestSupport
