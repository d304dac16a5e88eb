#include "scratch_helpers.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "storageif/StorageRoot.h"

namespace UtilsTest {

namespace {
int removeEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
}  // namespace

void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ScratchRoot::ScratchRoot() {
    char tmpl[] = "/tmp/pss-utils-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    _root = tmpl;
    for (const char* d : {"parts", "parts/userdata", "parts/shared", "parts/system", "etc", "tmp"})
        ::mkdir(path(d).c_str(), 0755);
    ::symlink(partition("userdata").c_str(), path("microsd_userdata").c_str());
    ::symlink(partition("shared").c_str(), path("microsd_shared").c_str());
    ::symlink(partition("system").c_str(), path("microsd_system").c_str());
    writeMtab({partition("userdata"), partition("shared"), partition("system")});
    PSS::setStorageRoot(_root);
}

ScratchRoot::~ScratchRoot() {
    PSS::setStorageRoot("");
    removeTree(_root);
}

void ScratchRoot::writeMtab(const std::vector<std::string>& mountDirs) const {
    std::ostringstream s;
    s << "proc /proc proc rw,nosuid 0 0\n";
    for (const std::string& d : mountDirs) s << "/dev/mmcblk0p1 " << d << " ext4 rw,relatime 0 0\n";
    writeFile(path("etc/mtab"), s.str());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int openFdCount() { return static_cast<int>(listDir("/proc/self/fd").size()); }

}  // namespace UtilsTest
