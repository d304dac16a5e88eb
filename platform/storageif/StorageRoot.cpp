/*
 * Keeps one process-wide root string and puts it in front of absolute paths by plain
 * concatenation.
 */
#include "storageif/StorageRoot.h"

namespace PSS {

namespace {
std::string& rootRef() {
    static std::string root;
    return root;
}
}  // namespace

void setStorageRoot(const std::string& root) {
    // "/scratch/" becomes "/scratch" and "/" becomes empty, so rooted("/tmp") never gains a double
    // slash from the root.
    std::string r = root;
    while (!r.empty() && r.back() == '/') r.pop_back();
    rootRef() = r;
}

const std::string& storageRoot() { return rootRef(); }

std::string rooted(const char* absPath) { return rootRef() + (absPath ? absPath : ""); }
std::string rooted(const std::string& absPath) { return rootRef() + absPath; }

}  // namespace PSS
