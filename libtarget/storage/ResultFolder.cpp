/*
 * Answers where projects, results and the master database live, and deletes folder trees. The root
 * paths come from StorageLayout; the resolve overloads build on them and pass project and result
 * names through Tarsel::rmSpChar before they become path parts, while getFullProjectPath hands its
 * folder on unchanged. A new project's folder name comes from a fresh scan of the root, and rm
 * walks a tree with rm_callback working on its entries. No state is kept between calls.
 */
#include "ResultFolder.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CrashPoint.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "model/SpecialChars.h"

namespace PSS {

std::string ResultFolder::getProjectsRootDir() { return StorageLayout::projectsDir(); }

std::string ResultFolder::getMasterDBPath() { return StorageLayout::masterDBPath(); }

std::string ResultFolder::getFullProjectPath(std::string folder) {
    return StorageLayout::projectDir(folder);
}

std::string ResultFolder::getNextProjectDirName() {
    std::string root = getProjectsRootDir();
    DIR* d = ::opendir(root.c_str());
    if (!d) return "1";
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        // stat follows links, so a link to a directory counts as a project folder too. An entry
        // that is gone again since readdir fails here and is skipped.
        if (::stat((root + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(n);
    }
    ::closedir(d);
    if (names.empty()) return "1";
    std::string greatest = names.front();
    // The order is by number, not by text: with folders 2, 9 and 10 the greatest is 10 and the
    // answer 11, where a text order would pick 9 and hand out the 10 already in use.
    for (const std::string& n : names) {
        if (compareAsInt(greatest, n)) greatest = n;
    }
    long v = std::strtol(greatest.c_str(), nullptr, 10);
    // Only a name written as a negative number could take the count below 1.
    if (v < 0) v = 0;
    return std::to_string(static_cast<unsigned>(v) + 1u);
}

int ResultFolder::rm_callback(char const* path, struct stat const*, int, struct FTW* ftw) {
    // Level 0 is the top folder itself. It is left to rm, which decides by keepTop once the walk
    // is over.
    if (ftw->level == 0) return 0;
    int ret = ::remove(path);
    PSS_CRASH_POINT("tree-entry-removed");
    return ret;
}

int ResultFolder::rm(char const* path, bool keepTop, bool sync) {
    if (!path || !*path) return -1;
    // A trailing "/" would make the walk resolve a link at the top and empty
    // its target; walk the bare name instead.
    std::string top = path;
    while (top.size() > 1 && top.back() == '/') top.pop_back();

    struct stat st;
    if (::lstat(top.c_str(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
        if (keepTop) {
            errno = ENOTDIR;
            return -1;
        }
        int ret = ::unlink(top.c_str());
        if (ret == 0 && sync) (void)syncParentDirectory(top);
        return ret;
    }

    // FTW_DEPTH reports a folder after its contents, so it is empty when remove reaches it, and
    // FTW_PHYS keeps links unfollowed. The first entry that can't be removed stops the walk; what
    // went before it stays removed.
    int ret = ::nftw(top.c_str(), rm_callback, 101, FTW_DEPTH | FTW_PHYS);
    if (ret != 0) return ret;
    if (!keepTop) {
        ret = ::remove(top.c_str());
        if (ret == 0 && sync) (void)syncParentDirectory(top);
        return ret;
    }
    if (sync) (void)syncFile(top);
    return 0;
}

bool ResultFolder::compareCaseInsensitive(std::string& a, std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

void ResultFolder::resolve(char const* projName, std::string& path) {
    path = getProjectsRootDir() + Tarsel::rmSpChar(projName ? projName : "", true);
}

void ResultFolder::resolve(char const* projName, char const* resultName, std::string& path) {
    resolve(projName, path);
    path += "/" + resolveResultFileName(resultName ? resultName : "");
}

void ResultFolder::resolve(char const* projName, char const* resultName, std::string& dir,
                           std::string& file) {
    resolve(projName, dir);
    file = resolveResultFileName(resultName ? resultName : "");
}

std::string ResultFolder::resolveResultFileName(std::string resultName) {
    return Tarsel::rmSpChar(resultName, true) + ".tst";
}

bool compareAsInt(std::string a, std::string b) {
    return std::strtol(a.c_str(), nullptr, 10) < std::strtol(b.c_str(), nullptr, 10);
}

}  // namespace PSS
