#pragma once
// Crash points for the kill tests: in a build with STORAGE_CRASH_POINTS the
// daemon can be told (--crash-at NAME[:N]) to SIGKILL itself the N-th time
// (default first) a named point is passed. Other builds compile them away.
#include <string>

namespace PSS {

void armCrashPoint(const std::string& point);  // "name" or "name:N"
void crashPoint(const char* name);

}  // namespace PSS

#ifdef STORAGE_CRASH_POINTS
#define PSS_CRASH_POINT(name) ::PSS::crashPoint(name)
#else
#define PSS_CRASH_POINT(name) ((void)(name))
#endif
