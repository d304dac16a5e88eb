#pragma once
// A scratch storage root for the utility tests: the three partitions as
// folders reached through links of their names, and a mount table listing
// the link targets.
#include <string>
#include <vector>

namespace UtilsTest {

class ScratchRoot {
public:
    ScratchRoot();   // makes the root and sets it as the storage root
    ~ScratchRoot();  // removes it and clears the storage root

    const std::string& root() const { return _root; }
    std::string path(const std::string& rel) const { return _root + "/" + rel; }
    // The real folder behind a partition link: "userdata", "shared", "system".
    std::string partition(const std::string& name) const { return _root + "/parts/" + name; }
    void writeMtab(const std::vector<std::string>& mountDirs) const;

private:
    std::string _root;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// Names in a folder, "." and ".." left out, sorted.
std::vector<std::string> listDir(const std::string& dir);
int openFdCount();
void removeTree(const std::string& path);

}  // namespace UtilsTest
