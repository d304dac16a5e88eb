/*
 * One armed name and its countdown, shared under a mutex, decide when a passing thread kills the
 * whole process by a signal it can't catch.
 */
#include "CrashPoint.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace PSS {

namespace {
std::mutex g_mutex;
std::string g_name;
long g_left = 0;
}  // namespace

void armCrashPoint(const std::string& point) {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t colon = point.rfind(':');
    g_name = point.substr(0, colon);
    g_left = 1;
    // "commit:3" leaves 3; a suffix that isn't a number parses as 0 and becomes 1.
    if (colon != std::string::npos) g_left = std::strtol(point.c_str() + colon + 1, nullptr, 10);
    if (g_left < 1) g_left = 1;
}

void crashPoint(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_name.empty() || g_name != name) return;
    if (--g_left == 0) {
        kill(getpid(), SIGKILL);
    }
}

}  // namespace PSS
