#pragma once
// Project setups on an external drive: a project's database without its
// results, one file per setup in "<drive>/wrxfiles/project_setups/",
// named after the project. Export, import, listing and deletion.
#include <list>
#include <memory>
#include <string>

#include "Cmd.h"
#include "project/Core.h"
#include "project/Lists.h"

namespace Project {
class Boss;
}

namespace PSS {

class ExportProject : public Cmd {
public:
    static const unsigned TYPE = 91;
    ExportProject(std::string drivePath, std::string projName, bool force, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    bool validateArgs();
    // Space on the drive for the project database plus a margin, and the
    // setups folder; sets _destPath.
    int prepCheckDrive(const std::string& projectDB);
    int buildProjPath(const std::string& drivePath);

    std::string _drivePath;
    std::string _destPath;
    std::string _projName;
    bool _force;

private:
    int exportSetup(Project::Boss& unit);
};

class ImportProject : public Cmd {
public:
    static const unsigned TYPE = 97;
    ImportProject(std::string drivePath, std::string projName, std::string nameOverride,
                  std::string fullProjPath, bool force, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _drivePath;
    std::string _projName;
    std::string _nameOverride;
    std::string _fullProjPath;
    std::unique_ptr<Project::Core> _core;
    bool _force;

private:
    int importSetup(Project::Boss& setup);
    int addAsNewProject(Project::Boss& setup);
    int mergeIntoProject(Project::Boss& setup, const std::string& folder);
};

class DeleteExternalProject : public Cmd {
public:
    static const unsigned TYPE = 99;
    DeleteExternalProject(std::string drivePath, std::string projName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _drivePath;
    std::string _projName;

private:
    int findByInternalName(const std::string& setups, std::string& path);
};

class GetProjectSetupsList : public Cmd {
public:
    static const unsigned TYPE = 96;
    GetProjectSetupsList(std::string drivePath, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _drivePath;
    Project::ProjectSetupsList _list;
    std::list<std::string> _mismatched;

private:
    // Keeps what fits one reply; false when something was left out.
    bool fitReply();
};

class GetExportProjectList : public Cmd {
public:
    static const unsigned TYPE = 101;
    explicit GetExportProjectList(unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    Project::ProjectSetupsList _list;
};

// A folder of the service's own below "/tmp/" for one setup on its way,
// removed with everything in it when the holder ends.
class SetupStaging {
public:
    SetupStaging();
    ~SetupStaging();
    SetupStaging(const SetupStaging&) = delete;
    SetupStaging& operator=(const SetupStaging&) = delete;
    bool ok() const { return !_dir.empty(); }
    const std::string& dir() const { return _dir; }
    // At start-up: the folders a kill left.
    static void sweep();

private:
    std::string _dir;
};

}  // namespace PSS
