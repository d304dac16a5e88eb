#pragma once
// The import of results from an external drive into a project of the unit,
// under the command journal: the project is either as it was or holds
// every result the import took.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Cmd.h"
#include "project/Core.h"
#include "project/ResultRow.h"
#include "storageif/StorageCodes.h"

namespace Project {
class Boss;
}

namespace PSS {

// One file to import: where it lies below the drive's project folder, the
// row it becomes and whether that row replaces one of the project's.
struct SrcDstResFilename {
    explicit SrcDstResFilename(std::string srcFile) : _srcFile(std::move(srcFile)) {}
    std::string _srcFile;  // "<sub-folder>/<file>"
    Project::ResultRow* _row = nullptr;
    bool _replace = false;
};

class ImportResults : public Cmd {
public:
    static const unsigned TYPE = 74;
    ImportResults(std::string drivePath, std::string deviceFolder, std::string projName,
                  std::set<std::string>* resultNames, unsigned dupAction, unsigned reqID);
    void run() override;

    int findFilesOnThumbDrive(Project::Boss& boss, std::string const& srcPath);
    int buildCopyList(Project::Boss& boss, std::string const& srcPath,
                      std::list<Project::ResultRow>& rows, std::vector<std::string>& newFiles,
                      std::vector<std::string>& replacedFiles);
    int copyResults(Project::Boss& boss, std::string const& srcPath);

    std::string _drivePath;
    std::string _deviceFolder;
    std::string _projName;
    std::unique_ptr<std::set<std::string>> _resultNames;
    unsigned _dupAction;
    StorageDbus::LimitReachedType _limitType;
    std::list<std::string> _duplicates;
    unsigned _readerStatus2Count;
    unsigned _unreadableCount;
    std::unique_ptr<Project::Core> _core;
    std::map<std::string, SrcDstResFilename> _fileMap;

private:
    void progress(float fraction);
    // The copies and their rows, into the project's folder dir.
    int copyEach(Project::Boss& boss, std::string const& srcPath, std::string const& dir);
};

}  // namespace PSS
