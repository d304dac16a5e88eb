/*
 * Builds the surroundings of a daemon under test: a scratch folder tree with its own mount table,
 * a bus process and the daemon itself as a child. A test makes the ScratchRoot first and hands it
 * to Daemon with a bus address; the daemon's logs land inside that root, so the root has to
 * outlive it. Both kinds of child start through spawn. Changes to the mounts only rewrite the
 * table from the lists kept in ScratchRoot and mount nothing. The other helpers inspect folders,
 * descriptors and memory, or limit free space with a real tmpfs.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BusClient.h"
#include "fileio/AtomicFile.h"

namespace TestSupport {

namespace {

std::string tempBase() {
    const char* t = getenv("TMPDIR");
    return (t && *t) ? t : "/tmp";
}

void mkdirs(const std::string& path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "/";
    // cur grows one part at a time: "/a//b" makes "/a/" and then "/a/b/", as the empty part
    // between the slashes is skipped. EEXIST is accepted because upper folders may be there
    // already.
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += part + "/";
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("mkdir " + cur + ": " + strerror(errno));
    }
}

int removeOne(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

std::vector<std::string>* g_tree = nullptr;
size_t g_prefix = 0;
int collectOne(const char* p, const struct stat*, int, struct FTW* ftw) {
    if (ftw->level > 0) g_tree->push_back(std::string(p).substr(g_prefix));
    return 0;
}

// The mount table's escapes for a mount directory.
std::string mtabEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            // A raw blank would end the field for a reader of the table. A space becomes \040 and
            // a backslash \134; the five bytes hold the backslash, three octal digits and the
            // closing zero.
            char buf[5];
            snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// fork + exec with the child bound to our life: a crashed test leaves no
// daemon behind.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, int stderrFd,
            int keepFd = -1) {
    // Built before the fork, since the child of a threaded process should not allocate memory. The
    // pointers borrow argv's strings, and execv needs the null pointer at the end.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
        if (stderrFd >= 0) dup2(stderrFd, STDERR_FILENO);
        // Leave nothing of ours open in the child except keepFd.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd) close(fd);
        // execv returns only on failure. _exit then skips the exit handlers and buffered output
        // inherited from the parent, and 127 arrives there as an ordinary exit status.
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int decodeStatus(int status) {
    // Exit code 3 stays 3, while a death by SIGKILL (9) becomes 128 + 9 = 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string makeTempDir(const char* stem) {
    std::string tmpl = tempBase() + "/" + stem + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // closing zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    return buf.data();
}

void removeTree(const std::string& path) {
    // FTW_DEPTH visits the contents before their folder, which could not be removed while full.
    // FTW_PHYS takes links as links, so those in a ScratchRoot are deleted and not walked through.
    if (!path.empty()) nftw(path.c_str(), removeOne, 64, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporariesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : listDir(dir))
        if (FileIO::isTemporaryName(n)) out.push_back(n);
    return out;
}

std::vector<std::string> openBelow(pid_t pid, const std::string& dir) {
    std::vector<std::string> held;
    char real[PATH_MAX];
    // The links in /proc name resolved paths, so dir must be resolved as well. The slash added to
    // it keeps "/tmp/ab/f" from counting as below "/tmp/a".
    if (!realpath(dir.c_str(), real)) throw std::runtime_error("no folder " + dir);
    const std::string prefix = std::string(real) + "/";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string& fd : listDir(fds)) {
        char target[PATH_MAX];
        // readlink adds no closing zero, so n bounds the string. A descriptor closed since the
        // listing gives -1 and is passed over.
        const ssize_t n = readlink((fds + fd).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, size_t(n)).compare(0, prefix.size(), prefix) == 0)
            held.emplace_back(target, size_t(n));
    }
    std::sort(held.begin(), held.end());
    return held;
}

std::vector<std::string> listTree(const std::string& dir) {
    // nftw takes no context: one walk at a time.
    static std::mutex walking;
    std::lock_guard<std::mutex> lock(walking);
    std::vector<std::string> tree;
    g_tree = &tree;
    g_prefix = dir.size();
    nftw(dir.c_str(), collectOne, 16, FTW_PHYS);
    g_tree = nullptr;
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone still exists; isDir follows
    // links instead.
    return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

std::vector<uint8_t> marshalled(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    if (obj.serialize(b) != Marshal::STREAM_OK) return {};
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

bool unmarshal(const std::vector<uint8_t>& bytes, Marshal::ISerializable& obj) {
    Marshal::ByteStreamReader r(bytes.data(), unsigned(bytes.size()));
    return obj.deserialize(r) == Marshal::STREAM_OK && r.remaining() == 0;
}

// ---- ScratchRoot ------------------------------------------------------------

ScratchRoot::ScratchRoot() {
    _path = makeTempDir("pss-root");
    static const char* const parts[][2] = {
        {"microsd_userdata", "mnt/userdata"},
        {"microsd_shared", "mnt/shared"},
        {"microsd_system", "mnt/system"},
    };
    for (const auto& p : parts) {
        std::string real = at(p[1]);
        mkdirs(real);
        // An absolute target: it is what readlink hands the mount check.
        if (symlink(real.c_str(), at(p[0]).c_str()) != 0)
            throw std::runtime_error("symlink: " + std::string(strerror(errno)));
        _mounts.push_back(real);
    }
    mkdirs(at("etc"));
    mkdirs(at("tmp"));
    mkdirs(at("home/storage"));
    writeMtab();
}

ScratchRoot::~ScratchRoot() { removeTree(_path); }

std::string ScratchRoot::at(const std::string& rel) const {
    if (!rel.empty() && rel[0] == '/') return _path + rel;
    return _path + "/" + rel;
}

void ScratchRoot::addMount(const std::string& dir) {
    mkdirs(dir);
    _mounts.push_back(dir);
    writeMtab();
}

void ScratchRoot::addPseudoMount(const std::string& dir) {
    mkdirs(dir);
    _pseudoMounts.push_back(dir);
    writeMtab();
}

void ScratchRoot::unmountPartitions() {
    // The check is a prefix match: a drive added below ROOT/mnt/ goes as well, while one elsewhere
    // stays. Pseudo mounts have a list of their own and remain in the table.
    std::vector<std::string> keep;
    for (const std::string& m : _mounts)
        if (m.rfind(at("mnt/"), 0) != 0) keep.push_back(m);
    _mounts = keep;
    writeMtab();
}

void ScratchRoot::removeMount(const std::string& dir) {
    _mounts.erase(std::remove(_mounts.begin(), _mounts.end(), dir), _mounts.end());
    writeMtab();
}

void ScratchRoot::setMounts(const std::vector<std::string>& dirs) {
    // Unlike addMount, this creates no folders; pseudo mounts stay listed too.
    _mounts = dirs;
    writeMtab();
}

// Replaced whole, so that a daemon reading it meanwhile sees the old or the new table.
void ScratchRoot::writeMtab() const {
    {
        // The inner scope closes and flushes the stream before the rename below. Device names
        // follow the position in _mounts: index 0 gives /dev/sda1, 25 gives /dev/sdz1 and 26 gives
        // /dev/sda2, so removing a mount renames the devices after it.
        std::ofstream out(at("etc/mtab.new"), std::ios::trunc);
        out << "proc /proc proc rw 0 0\n";
        // Partitions and drives as block devices, as the unit lists them.
        for (size_t i = 0; i < _mounts.size(); ++i)
            out << "/dev/sd" << char('a' + i % 26) << (1 + i / 26) << " " << mtabEscape(_mounts[i])
                << " vfat rw 0 0\n";
        for (const std::string& m : _pseudoMounts) out << "tmpfs " << mtabEscape(m) << " tmpfs rw 0 0\n";
    }
    if (rename(at("etc/mtab.new").c_str(), at("etc/mtab").c_str()) != 0)
        throw std::runtime_error("rename mtab: " + std::string(strerror(errno)));
}

// ---- PrivateBus -------------------------------------------------------------

PrivateBus::PrivateBus(const std::string& configFile) {
    _dir = makeTempDir("pss-bus");
    // mkdtemp makes the folder for its owner only, which would shut other users out from the
    // socket.
    chmod(_dir.c_str(), 0755);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {
        "/usr/bin/dbus-daemon",
        "--config-file=" + configFile,
        "--address=unix:path=" + _dir + "/bus",
        "--nofork",
        "--nopidfile",
        "--nosyslog",
        "--print-address=" + std::to_string(fds[1]),
    };
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    _pid = spawn(argv, devnull, devnull, fds[1]);
    close(devnull);
    // The parent's copy of the write end must be closed before the read. Otherwise a daemon that
    // dies early would never cause an end of file, and the loop would hang.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // The pipe ended without an address. The destructor does not run when the constructor throws,
    // so the process and the folder are cleared up here.
    if (line.empty()) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        removeTree(_dir);
        throw std::runtime_error("dbus-daemon did not start");
    }
    _address = line;
}

PrivateBus::~PrivateBus() {
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }
    removeTree(_dir);
}

PrivateBus& sharedBus() {
    // Made by the first caller and destroyed at program exit. If the constructor throws, the next
    // call tries again.
    static PrivateBus bus;
    return bus;
}

// ---- Daemon -----------------------------------------------------------------

const char* const Daemon::BUS_NAME = "com.quorvalis.tarsel.storagemanager";

Daemon::Daemon(const std::string& busAddress, const ScratchRoot& root,
               const std::vector<std::string>& extraArgs)
    : _busAddress(busAddress) {
    _logPath = root.at("storaged.log");
    _outPath = root.at("storaged.out");
    std::vector<std::string> argv = {STORAGED_PATH, "--root", root.path(), "--bus", busAddress,
                                     "--error-log", _logPath};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // One descriptor serves both output streams, so they share a file offset and do not overwrite
    // each other.
    int out = open(_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A program that cannot be executed does not throw here; it shows up later as exit status 127.
    _pid = spawn(argv, out, out);
    if (out >= 0) close(out);
}

Daemon::~Daemon() {
    if (running()) {
        kill(_pid, SIGKILL);
        waitExit(kGuard);
    }
}

bool Daemon::running() {
    // Once a status is stored the child has been reaped, and its pid may belong to another
    // process, so waitpid must not be asked again.
    if (_pid <= 0 || _status >= 0) return false;
    int st;
    pid_t r = waitpid(_pid, &st, WNOHANG);
    if (r == _pid) {
        _status = decodeStatus(st);
        return false;
    }
    return r == 0;
}

bool Daemon::waitReady(Millis guard) {
    BusClient probe(_busAddress, {});
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return false;
        if (probe.nameHasOwner(BUS_NAME)) return true;
        std::this_thread::sleep_for(Millis(5));
    }
    return false;
}

// running comes first because it reaps a finished child; the signal then cannot reach a pid that
// was given out anew.
bool Daemon::signal(int sig) { return running() && kill(_pid, sig) == 0; }

int Daemon::waitExit(Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The child is checked before the clock, so even a timeout of 0 picks up an exit that has
        // already happened.
        if (!running()) return _status;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(Millis(2));
    }
}

int Daemon::stop(int sig, Millis timeout) {
    signal(sig);
    return waitExit(timeout);
}

std::string Daemon::log() const {
    return "--- error log ---\n" + readFile(_logPath) + "--- output ---\n" + readFile(_outPath);
}

bool privateMounts() {
    // Evaluated once, and a failure is remembered too. Making the mounts private after the unshare
    // keeps later ones from spreading back to the namespace the program came from.
    static const bool made = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                             mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

TmpfsMount::TmpfsMount(const std::string& dir, unsigned long sizeBytes) : _dir(dir) {
    const std::string options = "size=" + std::to_string(sizeBytes);
    _ok = privateMounts() && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (_ok) umount2(_dir.c_str(), MNT_DETACH);
}

bool fillUpTo(const std::string& dir, unsigned long leaveBytes) {
    const std::string path = dir + "/.filler";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char block[4096] = {};
    off_t size = 0;
    for (;;) {
        ssize_t w = write(fd, block, sizeof block);
        if (w <= 0) break;
        size += w;
    }
    // The file system is full now: give back what the caller wants free.
    off_t keep = size > off_t(leaveBytes) ? size - off_t(leaveBytes) : 0;
    // With 1048576 bytes written and 65536 to leave, keep is 983040; a leaveBytes above the
    // written size empties the file. A write error other than ENOSPC gives false.
    bool ok = errno == ENOSPC && ftruncate(fd, keep) == 0;
    close(fd);
    return ok;
}

long peakKiB(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    // substr(6) cuts off the label "VmHWM:"; stol then skips the blanks and stops before the unit.
    // The process must still be running, as an ended one has no such line.
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

}  // namespace TestSupport
