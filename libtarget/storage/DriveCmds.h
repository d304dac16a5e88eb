#pragma once
// The commands of "/ResultManager" on results kept on an external drive:
// the upload of results, the listing of the drive's devices and projects
// and the removal of a project's results from the drive. The drive's tree:
//   <drive>/wrxfiles/projects/<device>/<project>/{00..99,DUP00..DUP99}/<result>.tst
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "Cmd.h"
#include "project/Lists.h"
#include "project/ResultRow.h"

namespace Project {
class Boss;
}

namespace PSS {

// The largest payload of names or listing bytes a drive command puts into
// one reply, well below what the bus carries in one message.
const size_t DRIVE_REPLY_BUDGET = 4u * 1024u * 1024u;
// Bytes a list of strings takes in a reply (length, text, NUL, padding).
size_t replyBytesOf(const std::list<std::string>& names);
// Drops names from the end until replyBytesOf(names) <= budget, in one pass;
// true when it dropped any.
bool keepWithinBytes(std::list<std::string>& names, size_t budget);

class UploadResults : public Cmd {
public:
    static const unsigned TYPE = 70;
    static const char* const DUPLICATES_FOLDER_PREFIX;  // "DUP"
    // Files of one numbered folder; numbered folders of each kind.
    static const unsigned FOLDER_FILES = 100;
    static const unsigned FOLDERS = 100;
    static const unsigned KEPT_NAMES = 256;

    UploadResults(std::string destPath, std::string mainSerial, std::string projName,
                  bool skipUploaded, std::list<std::string>* resultNames, unsigned dupAction,
                  unsigned reqID);
    void run() override;

    // Files on the drive ordered by their name alone (the part after the
    // last "/"): one path per name.
    static bool fn_compare(const std::string& a, const std::string& b);
    typedef std::set<std::string, bool (*)(const std::string&, const std::string&)> DriveFiles;

    int createBoss(Project::Boss& boss);
    int getResultRowList(Project::Boss& boss, std::list<Project::ResultRow>& rows);
    int prepCheckDest(std::list<Project::ResultRow>& rows);
    int gatherExistingResults(DriveFiles& results, DriveFiles& kept);
    int uploadRoutine(std::list<Project::ResultRow>* rows, DriveFiles* results, DriveFiles* kept,
                      std::list<unsigned>& uploadedIds);
    int getNextAvailDestDir(std::string& folder, std::string prefix);
    bool getNextAvailDupFilename(DriveFiles* kept, std::string& fileName);
    // After the copying: everything on the medium, the drive still mounted,
    // every copied file there whole; then the rows are marked.
    int finishUpload(Project::Boss& boss, const std::list<unsigned>& uploadedIds);

    std::string _destPath;
    std::string _mainSerial;
    std::string _projName;
    bool _skipUploaded;
    std::unique_ptr<std::list<std::string>> _resultNames;
    unsigned _dupAction;
    uint64_t _totalBytes;
    uint64_t _bytesUploaded;
    std::string _destProjDir;
    std::string _projDir;

private:
    void removeName(const std::string& name);
    int copyFailed(const char* what);

    // Files on the drive the marks rely on, for the check after the sync:
    // drive path and bytes (-1: any).
    std::list<std::pair<std::string, int64_t>> _copied;
    // Upper-cased names of the result files and of the kept versions on
    // the drive, and of those written.
    std::set<std::string> _foldedNames;
    std::set<std::string> _foldedKept;
};

class GetDeviceProjectList : public Cmd {
public:
    static const unsigned TYPE = 89;
    GetDeviceProjectList(std::string path, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _path;
    Project::DeviceProjectList _list;

private:
    void listDevice(const std::string& devicePath, const std::string& device);
    // Keeps what fits one reply; false when something was left out.
    bool fitReply();
};

// Its command name is "DeleteExternalResults".
class RemoveExternalResults : public Cmd {
public:
    static const unsigned TYPE = 100;
    RemoveExternalResults(std::string drivePath, std::string deviceFolder, std::string projName,
                          unsigned reqID);
    void run() override;

    std::string _drivePath;
    std::string _deviceFolder;
    std::string _projName;
};

}  // namespace PSS
