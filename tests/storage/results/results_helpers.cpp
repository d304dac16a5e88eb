#include "results_helpers.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "StorageUtils.h"
#include "storageif/StorageRoot.h"

namespace ResultsTest {

void Scratch::SetUp() {
    PSS::setStorageRoot(root.path());
    ASSERT_TRUE(PSS::createFileSystem());
}

void Scratch::TearDown() {
    PSS::setStatvfsFunction(nullptr);
    PSS::setStorageRoot("");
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

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace ResultsTest
