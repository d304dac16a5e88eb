#pragma once
// The journal records of removing, moving and importing results and of
// importing a project. Each is written to the journal by the command it
// guards; read back at start-up it runs once as a command that finishes or
// undoes the interrupted work from what the record holds.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "ResultCmds.h"
#include "project/ResultRow.h"

namespace Project {
class Boss;
}

namespace PSS {

// Guards RemoveResults: the recorded results still in the project lose
// their files and rows.
class DeleteResultsRecovery : public JournalRecord {
public:
    static const unsigned TYPE = 6;
    static const uint8_t CLASS_VERSION = 1;

    DeleteResultsRecovery();
    DeleteResultsRecovery(std::string projName, std::list<Project::ResultRow>& rows,
                          unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;

    std::string _projName;
    std::list<int> _keys;

private:
    int recover();
};

// Guards MoveResults: a recorded result still in the source is moved (a
// destination result of its name replaced), one already moved keeps its
// destination row and file and only leaves the source.
class MoveResultsRecovery : public JournalRecord {
public:
    static const unsigned TYPE = 64;
    static const uint8_t CLASS_VERSION = 1;

    MoveResultsRecovery();
    MoveResultsRecovery(std::string srcProj, std::string destProj,
                        std::list<Project::ResultRow>& rows, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;

    int openProjects(Project::Boss& source, Project::Boss& destination);
    int removeRowsFromDest(Project::Boss& destination, std::list<Project::ResultRow>& rows);
    // rows: the source rows still to move; the source rows of results the
    // interrupted run had moved already go in alreadyMoved.
    int moveRowsAndFiles(Project::Boss& source, Project::Boss& destination,
                         std::list<Project::ResultRow>& rows,
                         const std::list<Project::ResultRow>& alreadyMoved);

    std::string _srcProj;
    std::string _destProj;
    std::list<int> _keys;

private:
    int recover();
};

// Guards ImportProject: a project the import created goes again; one it
// merged into keeps what the merge wrote and has its master entry refreshed.
// A created project that cannot be taken away stays listed, and the record
// ends: tried at a later start it would take the project with whatever the
// user stored in it meanwhile.
class ImportProjectRecovery : public JournalRecord {
public:
    static const unsigned TYPE = 98;
    static const uint8_t CLASS_VERSION = 0;

    ImportProjectRecovery();
    ImportProjectRecovery(std::string projName, bool addedProject, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    // Whether the record stays for a later start when its undo fails.
    bool keptAfterFailure() const { return !_addedProject; }

    std::string _projName;
    bool _addedProject;

private:
    int recover();
};

// Guards ImportResults: a project the import created goes again; in an
// existing project the new files go when no committed row names one of
// them, else the files the import replaced go. ImportResults also runs it
// directly (with no journal path) to undo a failed import. As with
// ImportProjectRecovery, a created project that cannot be taken away ends
// the record; the copies no row names go first.
class ImportResultsRecovery : public JournalRecord {
public:
    static const unsigned TYPE = 90;
    static const uint8_t CLASS_VERSION = 0;
    typedef boost::shared_ptr<std::vector<std::string>> Names;

    ImportResultsRecovery();
    ImportResultsRecovery(std::string projName, bool addedProject, unsigned reqID, Names newFiles,
                          Names replacedFiles);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    // Whether the record stays for a later start when its undo fails.
    bool keptAfterFailure() const { return !_addedProject; }

    // Deletes the named files of the project's folder (each tried; a file
    // already gone counts as deleted; a name that is no result file of the
    // folder is skipped), then syncs the folder. 10 when a deletion failed or
    // the sync did.
    int deleteFiles(Project::Boss const& project, std::vector<std::string> const& names);

    std::string _projName;
    bool _addedProject;
    Names _newFiles;
    Names _replacedFiles;

private:
    int recover();
};

}  // namespace PSS
