#pragma once
// The commands of "/ResultManager" that rebuild a database from the files:
// one project's database from its result files, and the master database
// from the project folders. The work is done by ResultCmdShared.
#include <string>

#include "Cmd.h"

namespace PSS {

class RebuildProjectDB : public Cmd {
public:
    static const unsigned TYPE = 66;
    // folder: the project's folder name below the projects root, used when
    // the master does not list the project.
    RebuildProjectDB(std::string projName, bool ignoreErrors, bool addToMaster,
                     std::string folder, unsigned reqID);
    void run() override;

    std::string _projName;
    bool ignoreErrors;
    bool _addToMaster;
    std::string _folder;

private:
    int chooseFolder(std::string& dir);
};

class RebuildMasterProjectDB : public Cmd {
public:
    static const unsigned TYPE = 65;
    RebuildMasterProjectDB(bool ignoreErrors, unsigned reqID);
    void run() override;

    bool ignoreErrors;
};

}  // namespace PSS
