#pragma once
// What the kernel tells about a process: resident memory, thread switches,
// and system calls counted by strace when it is installed.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace BenchProc {

// A "Name: value" field of a /proc status file; -1 when missing.
inline long statusField(const std::string& statusPath, const std::string& name) {
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

inline long rssKiB(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

inline std::vector<std::string> taskDirs(const std::string& procDir) {
    std::vector<std::string> out;
    DIR* d = opendir((procDir + "/task").c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(procDir + "/task/" + e->d_name);
    closedir(d);
    return out;
}

// Voluntary and forced switches of one thread's status file.
inline long switchesOf(const std::string& taskDir) {
    return statusField(taskDir + "/status", "voluntary_ctxt_switches") +
           statusField(taskDir + "/status", "nonvoluntary_ctxt_switches");
}

// Every thread of a process.
inline long switches(pid_t pid) {
    long n = 0;
    for (const std::string& t : taskDirs("/proc/" + std::to_string(pid))) n += switchesOf(t);
    return n;
}

// One thread of this process.
inline long threadSwitches(pid_t tid) {
    return switchesOf("/proc/self/task/" + std::to_string(tid));
}

inline bool haveStrace() { return ::access("/usr/bin/strace", X_OK) == 0; }

// System calls made by `pid` (all its threads with `threads`, else that one
// thread) while work() runs, counted by strace -c; -1 without strace.
template <class F>
long syscallsDuring(pid_t pid, bool threads, F work) {
    if (!haveStrace()) return -1;
    char out[] = "/tmp/bench_strace_XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) return -1;
    ::close(fd);
    pid_t tracer = fork();
    if (tracer == 0) {
        std::string p = std::to_string(pid);
        if (threads)
            execl("/usr/bin/strace", "strace", "-c", "-q", "-f", "-p", p.c_str(), "-o", out, nullptr);
        else
            execl("/usr/bin/strace", "strace", "-c", "-q", "-p", p.c_str(), "-o", out, nullptr);
        _exit(127);
    }
    // Attached once every thread names its tracer.
    const std::string dir = threads ? "/proc/" + std::to_string(pid) : "/proc/self/task/" + std::to_string(pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool all = true;
        std::vector<std::string> tasks = threads ? taskDirs(dir) : std::vector<std::string>{dir};
        for (const std::string& t : tasks)
            if (statusField(t + "/status", "TracerPid") <= 0) all = false;
        if (all || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    work();
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    std::ifstream in(out);
    std::string line;
    long calls = -1;
    const bool show = std::getenv("BENCH_SHOW_STRACE") != nullptr;
    while (std::getline(in, line)) {
        if (show) fprintf(stderr, "%s\n", line.c_str());
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (!w.empty() && w.back() == "total" && w.size() >= 4) calls = std::atol(w[3].c_str());
    }
    ::unlink(out);
    return calls;
}

}  // namespace BenchProc
