#pragma once
// The shared scratch storage root, set as the storage root of this process
// for the utility tests, which call the library directly.
#include <string>
#include <vector>

#include "TestSupport.h"

namespace UtilsTest {

using TestSupport::listDir;
using TestSupport::readFile;
using TestSupport::removeTree;
using TestSupport::writeFile;

class ScratchRoot : public TestSupport::ScratchRoot {
public:
    ScratchRoot();   // makes the root and sets it as the storage root
    ~ScratchRoot();  // clears the storage root (the base removes the folder)

    const std::string& root() const { return TestSupport::ScratchRoot::path(); }
    std::string path(const std::string& rel) const { return at(rel); }
    // The real folder behind a partition link: "userdata", "shared", "system".
    std::string partition(const std::string& name) const { return at("mnt/" + name); }
    void writeMtab(const std::vector<std::string>& mountDirs) { setMounts(mountDirs); }
};

int openFdCount();

}  // namespace UtilsTest
