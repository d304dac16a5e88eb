#pragma once
// Where the project store lives on the user partition: the projects root,
// the master database, a project's folder, the next project folder name and
// the removal of a folder tree.
#include <string>

struct stat;
struct FTW;

namespace PSS {

class ResultFolder {
public:
    // "/microsd_userdata/projects/" below the storage root (ends in "/").
    static std::string getProjectsRootDir();
    static std::string getMasterDBPath();
    // The projects root followed directly by folder.
    static std::string getFullProjectPath(std::string folder);
    // The greatest numeric folder under the projects root plus one; "1" when
    // there is none. Not reserved: make the folder before asking again.
    static std::string getNextProjectDirName();

    // Removes everything below path without following links; then path
    // itself unless keepTop. A path that is itself a link is removed as a
    // link (never its target's content) and cannot be kept as a top.
    // 0 on success, else the first failure (-1 with errno).
    static int rm(char const* path, bool keepTop, bool sync);
    static int rm_callback(char const* path, struct stat const* st, int type, struct FTW* ftw);

    // Case-blind order of names (bytes compared after toupper); a prefix sorts first.
    static bool compareCaseInsensitive(std::string& a, std::string& b);

    // Paths by project name, the name made safe as a folder name.
    static void resolve(char const* projName, std::string& path);
    static void resolve(char const* projName, char const* resultName, std::string& path);
    static void resolve(char const* projName, char const* resultName, std::string& dir,
                        std::string& file);
    static std::string resolveResultFileName(std::string resultName);
};

// Numeric order of folder names; a name that does not begin with a number counts as 0.
bool compareAsInt(std::string a, std::string b);

}  // namespace PSS
