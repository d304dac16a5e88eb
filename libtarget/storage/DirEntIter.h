#pragma once
// One folder listing, walked entry by entry: sub-folders only, or every
// entry that is not a folder. It trusts the entry's own type (no stat), so
// on a file system whose entries carry no type a listing of sub-folders is
// empty. A folder that cannot be opened is an empty listing.
#include <dirent.h>

#include <string>

namespace PSS {

class DirEntIter {
public:
    DirEntIter(std::string const& path, bool dirsOnly);
    ~DirEntIter();
    DirEntIter(const DirEntIter&) = delete;
    DirEntIter& operator=(const DirEntIter&) = delete;

    bool end() const { return !_dir || !_entry; }
    // The current entry's name; only when end() is false.
    std::string get() const { return _entry->d_name; }
    void advance();

private:
    DIR* _dir;
    bool _dirsOnly;
    struct dirent* _entry;
};

}  // namespace PSS
