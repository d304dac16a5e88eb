#pragma once
// The consistency inspection of what the service keeps: project folders
// against the master database, every project against its results and files,
// no journal and no temporary files left, label files against their
// records, the result files of an external drive, the settings files and
// the standard package manifests. The first failing check ends it; its DAL
// code is the answer. It changes nothing. Its walks neither follow links nor
// leave the file system they start on.
#include <sys/stat.h>

#include <string>

#include "Cmd.h"

struct FTW;

namespace Project {
class Boss;
class Core;
class ProjectRow;
}  // namespace Project

namespace PSS {

class Inspect : public Cmd {
public:
    enum Flags : unsigned { PROJECTS = 1, DRIVE = 2 };

    Inspect(unsigned flags, std::string extDrivePath, unsigned reqID);
    void run() override;

    // 0 when a sectioned file reads to its end with every section sound.
    static int checkPFile(char const* path);

private:
    int inspect() const;

    // ---- projects ----
    int findOrphanedProjects(bool& found) const;
    int checkProjects() const;
    int checkProject(const Project::ProjectRow& row) const;
    bool verifyCoreAgainstMaster(const Project::Core& core, const Project::ProjectRow& row) const;
    int checkResultFilesForProject(Project::Boss& boss, const Project::ProjectRow& row) const;
    int verifyCoreAgainstProjectDB(Project::Boss& boss) const;
    int verifyStatus(Project::Boss& boss) const;
    int verifyStatus_StoredTestStats(Project::Boss& boss) const;
    int verifyStatus_NumTests(Project::Boss& boss) const;
    int verifyStatus_TotalResultsSize(Project::Boss& boss) const;
    int verifyStatus_Timestamps_AgainstDB(Project::Boss& boss) const;
    int verifyCoreAndDB_AgainstFS(Project::Boss& boss) const;
    int verifyRandomLabelsTable(Project::Boss& boss) const;

    // ---- the rest of the store ----
    int verifyFS_NoJournal() const;
    int verifyFS_NoTmpFiles() const;
    int verifyLabelFilesDB() const;
    int checkThumbDrive() const;
    // 1 mounted, 0 not, -1 when the mount table cannot be read.
    int thumbDriveExists(char const* mntPath) const;
    int verifyFS_ResultFiles(char const* rootDir) const;
    int verifyDrovelSettings() const;
    int verifySharedSettings() const;
    int verifyFiberLimitManifest() const;
    int verifyFiberCableManifest() const;

    static int verifyFS_NoTmpFiles_callback(char const* path, struct stat const* st, int type,
                                            struct FTW* ftw);
    static int verifyFS_ResultFiles_callback(char const* path, struct stat const* st, int type,
                                             struct FTW* ftw);

    unsigned _flags;
    std::string _extDrivePath;

    // What the current walk found: only the worker runs an inspection.
    static int _extNumFilesFound;
    static int _extNumCorruptFilesFound;
    static bool _extCorruptResult;
    static bool _fsFoundTmpFile;
};

}  // namespace PSS
