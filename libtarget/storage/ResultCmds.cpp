/*
 * Carries out client commands that create, clone, rename, read and delete projects and edit their
 * operators, test sets and cable ends. A run() method works out a DAL code, keeps a copy of the
 * project's core where the answer needs one, and ends in CmdShared::answer, whose lambda sends the
 * response. Simple edits run as a callback of CmdShared::changeProject, while commands that touch
 * folders and the master database order their own steps. DeleteProject writes a
 * DeleteProjectRecovery record before it unlists a project; the record's run() finishes the
 * removal if the command was cut short.
 */
#include "ResultCmds.h"

#include "CrashPoint.h"

#include <unistd.h>

#include <cerrno>

#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

// A project folder and everything in it; one already gone counts as removed.
bool removeFolder(const std::string& path) {
    // errno is looked at only after rm() failed, so it belongs to that failure; no call may be put
    // between the two. Counting ENOENT as success lets a removal be repeated: a second attempt on
    // a folder that went the first time still returns true.
    return ResultFolder::rm(path.c_str(), false, true) == 0 || errno == ENOENT;
}

const unsigned CHAN = ResultCmdShared::CHAN;
// The reserved name: adding, cloning to, renaming or deleting it is refused below, while reading
// it or cloning from it is not. The comparison is exact, so "Default" is not caught by it.
const char* const DEFAULT_PROJECT = "DEFAULT";

// The checks a client's test set must pass before it reaches the store.
int checkTestSet(const char* name, const Project::TestSet& set) {
    // The type tag picks the case and the dynamic_cast confirms that the object really is of that
    // class. A set tagged TYPE_OTDR that is another class gives a null pointer, and the && chain
    // then stops before the wavelength mask is read.
    switch (set.getType()) {
        case Project::TestSet::TYPE_OTDR: {
            const Project::OtdrTestSet* otdr = dynamic_cast<const Project::OtdrTestSet*>(&set);
            // A set measuring no wavelength measures nothing.
            bool ok = otdr && otdr->getWavelengthMask() != 0 &&
                      isValidOtdrModuleID(set.getModuleID());
            return ok ? DAL_SUCCESS : DAL_INVALID_ARGUMENT;
        }
        case Project::TestSet::TYPE_COPPER: {
            // The cast result is tested for null and not kept, because the module ID is reachable
            // through the base class.
            bool ok = dynamic_cast<const Project::CopperTestSet*>(&set) &&
                      isValidCopperModuleID(set.getModuleID());
            return ok ? DAL_SUCCESS : DAL_INVALID_ARGUMENT;
        }
        case Project::TestSet::TYPE_LOSS_LENGTH: {
            bool ok = dynamic_cast<const Project::LossLengthTestSet*>(&set) &&
                      isValidLossLengthModuleID(set.getModuleID());
            return ok ? DAL_SUCCESS : DAL_INVALID_ARGUMENT;
        }
        // An unknown type is refused, so a new kind of test set needs its own case here before
        // AddTestSet or ModifyTestSet will accept it.
        default:
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unknown test set type: %d", set.getType());
            return DAL_INVALID_ARGUMENT;
    }
}

// The test set decoded from a client's bytes; 6 when they make none.
int decodeTestSet(const char* name, const std::vector<unsigned char>& bytes,
                  Project::TestSet*& set) {
    // With no bytes create() isn't called and st keeps this starting value, so the trace below
    // then shows the OK status beside a null set. The null pointer decides the result, not the
    // status.
    Marshal::StreamOpStatus st = Marshal::STREAM_OK;
    // The old pointer value is overwritten without a delete, so it must be null on entry. Both
    // callers pass a member that their constructor set to null and their destructor deletes.
    set = bytes.empty() ? nullptr
                        : Project::TestSet::create(bytes.data(), unsigned(bytes.size()), st);
    if (!set) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "_pTestSet is null. status = %d", static_cast<int>(st));
        return DAL_INVALID_ARGUMENT;
    }
    return DAL_SUCCESS;
}

// Shared by AddTestSet and ModifyTestSet. The raw bytes appear as a count, not as content; the
// decoded set is written only once there is one, so a dump taken before run() lacks the "testSet"
// level.
void dumpTestSetCmd(Dump::IFormatter& f, Dump::DumpFlags& flags, const std::string& projName,
                    const std::vector<unsigned char>& bytes, const Project::TestSet* set,
                    const std::unique_ptr<Project::Core>& core) {
    f.writeText("_projName", projName);
    f.writeUnsigned("_testSet", bytes.size());
    f.writeUnsigned("_testSetSize", bytes.size());
    if (set) {
        f.openLevel("testSet");
        set->dump(f, flags);
        f.closeLevel();
    }
    CmdShared::dumpCore(f, flags, "core", core);
}

}  // namespace

// ---- AddProject -----------------------------------------------------------------

AddProject::AddProject(std::string name_, unsigned reqID_)
    : Cmd("AddProject", TYPE, false, reqID_), _name(std::move(name_)) {}

void AddProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// The refusal code stands unless the name gets as far as addProjectHelper. Both ways end in
// answer(), so a client that asks for the reserved name still gets its response.
void AddProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (_name != DEFAULT_PROJECT) {
        Project::Boss boss;
        std::string folder;
        Project::Core* core = nullptr;
        rc = ResultCmdShared::addProjectHelper(_name, boss, folder, &core);
        // The core that the helper hands out is owned here. Success moves it into _pCore; on
        // failure _pCore becomes null and the next line deletes whatever the helper may have set,
        // which does nothing for a null pointer.
        _pCore.reset(rc == DAL_SUCCESS ? core : nullptr);
        if (rc != DAL_SUCCESS) delete core;
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::AddProjectResp(c, reqID, code, _pCore.get());
    });
}

// ---- CloneProject ---------------------------------------------------------------

CloneProject::CloneProject(std::string projName, std::string newProjName, unsigned reqID_)
    : Cmd("CloneProject", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _newProjName(std::move(newProjName)) {}

void CloneProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_newProjName", _newProjName);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// The checks that need no database. They all lead to DAL_INVALID_ARGUMENT, so the trace is what
// tells one refusal from another. The reserved name is refused as the target, not as the source.
bool CloneProject::validateArgs() {
    if (_newProjName == DEFAULT_PROJECT) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't create defaullt folder");
        return false;
    }
    // Two empty names are equal and end here, so the trace then speaks of the same name rather
    // than of an empty one.
    if (_projName == _newProjName) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't clone project with same name");
        return false;
    }
    if (_projName.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project name is empty");
        return false;
    }
    if (!Project::Bounds::fileNameFits(_newProjName)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "New project name is empty or too long");
        return false;
    }
    return true;
}

// Builds the copy in a new folder and enters it in the master last. Everything that can refuse the
// request comes before the folder is made. From then on a failure removes the folder again, unless
// the master already lists it, and the code of the first failing step is returned.
int CloneProject::clone() {
    const std::string master = ResultFolder::getMasterDBPath();
    Project::Boss source;
    int rc = CmdShared::openProject(source, _projName);
    if (rc != DAL_SUCCESS) return rc;

    Project::Boss clone;
    std::string folder;
    rc = clone.getProjectDirFromMaster(master, _newProjName, folder);
    // DAL_NOT_FOUND is the answer wanted here: the name is free. Success means that a project has
    // it and becomes DAL_ALREADY_EXISTS; another code, such as a master that can't be read, is
    // passed on unchanged.
    if (rc != DAL_NOT_FOUND) return rc == DAL_SUCCESS ? int(DAL_ALREADY_EXISTS) : rc;
    int n = 0;
    rc = Project::MasterDB::getNumProjects(master, n);
    if (rc != DAL_SUCCESS) return rc;
    // Equality is refused too, because the clone would be one more: with MAX_PROJECTS - 1 projects
    // listed the clone goes ahead, with MAX_PROJECTS it does not.
    if (n >= static_cast<int>(ResultCmdShared::MAX_PROJECTS)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Max projects already reached.");
        return DAL_LIMIT_REACHED;
    }
    // Asked before a folder exists, so a full store leaves nothing to undo.
    if (!isSpaceAvailable(0)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "User storage is full");
        return DAL_NO_SPACE;
    }
    // The same allocator as a new project: it knows the master and the
    // folders on the card, so no folder of another project or of a
    // deletion still pending is ever taken.
    rc = Project::MasterDB::getNextAvailableProjectDir(master, folder,
                                                       ResultCmdShared::MAX_PROJECTS);
    if (rc != DAL_SUCCESS) return rc;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "next project dir name: %s", folder.c_str());
    const std::string path = ResultFolder::getFullProjectPath(folder);
    // Returns without the cleanup used further down, which would delete a folder that this command
    // did not make.
    if (fileExists(path)) return DAL_IO_ERROR;

    rc = ResultCmdShared::makeProjectFolder(path);
    if (rc != DAL_SUCCESS) return rc;
    rc = clone.create(path, false, 0755);
    if (rc != DAL_SUCCESS) {
        (void)ResultFolder::rm(path.c_str(), false, true);
        // Nothing has been listed or opened in the new folder yet, so removing it is the whole
        // undo.
        return rc;
    }
    PSS_CRASH_POINT("clone-project-made");
    // Turns true only when the master has taken the entry. It decides below whether the folder is
    // finished or removed.
    bool listed = false;
    rc = clone.openProject(path);
    if (rc == DAL_SUCCESS) {
        clone.setName(_newProjName);
        rc = clone.merge(source);
    }
    // From here each step runs only while rc is still success, so a later step can't hide an
    // earlier failure.
    if (rc == DAL_SUCCESS) rc = clone.storeCore();
    // The folder's entry in its parent directory has to be on the card before the master names it.
    // Otherwise a power loss could leave a listed project without a folder.
    if (rc == DAL_SUCCESS && syncParentDirectory(path) != 0) rc = DAL_IO_ERROR;
    // The core is dereferenced for the master entry and again for the answer, so a null one has to
    // end the clone here.
    if (rc == DAL_SUCCESS && !clone.core()) rc = DAL_FAILURE;
    if (rc == DAL_SUCCESS) {
        // The commit of the whole command: before it the folder belongs to no project, after it
        // the clone exists for clients.
        rc = Project::MasterDB::addProject(master, *clone.core(), folder, false);
        listed = rc == DAL_SUCCESS;
    }
    if (listed) {
        PSS_CRASH_POINT("clone-project-listed");
        ResultCmdShared::finishProjectFolder(path);
    }
    // A copy of its own, because the local Boss ends with this method while the response is sent
    // later from run().
    if (rc == DAL_SUCCESS) _pCore.reset(new Project::Core(*clone.core()));
    // Both projects are closed before the removal below, so that their databases are not still
    // open when the files go.
    clone.close();
    source.close();
    // A folder that the master does not list would stay an orphan forever.
    if (!listed) ResultFolder::rm(path.c_str(), false, true);
    return rc;
}

void CloneProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = validateArgs() ? clone() : int(DAL_INVALID_ARGUMENT);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::CloneProjectResp(c, reqID, code, _pCore.get());
    });
}

// ---- SetProjectName -------------------------------------------------------------

SetProjectName::SetProjectName(std::string projName, std::string newName, unsigned reqID_)
    : Cmd("SetProjectName", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _newName(std::move(newName)) {}

void SetProjectName::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_newName", _newName);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Checks the old name fully but the new one just for being empty. A new name of "DEFAULT" passes
// here and is answered in run() with DAL_ALREADY_EXISTS instead of DAL_INVALID_ARGUMENT.
bool SetProjectName::validateArgs() {
    if (_projName == DEFAULT_PROJECT) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't rename default folder");
        return false;
    }
    if (_projName.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project name is empty.");
        return false;
    }
    if (_newName.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "New project name is empty.");
        return false;
    }
    return true;
}

// The new name must be free before the project is opened. Then the kept records are copied, the
// rename is committed, and one of the two sets of records is removed according to the name the
// master ends up with.
void SetProjectName::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (validateArgs()) {
        const std::string master = ResultFolder::getMasterDBPath();
        Project::Boss boss;
        std::string folder;
        // Looks up the new name, not the old one. Renaming a project to the name it already has
        // therefore finds itself and ends as DAL_ALREADY_EXISTS. A code that is neither success
        // nor not-found matches no branch below and goes to the client as it is.
        rc = boss.getProjectDirFromMaster(master, _newName, folder);
        // "DEFAULT" is the default project's whatever the master says.
        if (rc == DAL_SUCCESS || (rc == DAL_NOT_FOUND && _newName == DEFAULT_PROJECT)) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "A project with name already exists.");
            rc = DAL_ALREADY_EXISTS;
        } else if (rc == DAL_NOT_FOUND) {
            rc = CmdShared::openProject(boss, _projName);
            // Kept records follow the database to its new name: copied
            // before the rename, the originals go once it is committed.
            std::list<std::string> originals, copies;
            // The copies are made only for a project that could be opened, and a copy that fails
            // stops the rename, so the database can't take the new name while its records are
            // missing there.
            if (rc == DAL_SUCCESS &&
                ResultCmdShared::copyKeptJournals(_projName, _newName, originals, copies) != 0)
                rc = DAL_FAILURE;
            if (rc == DAL_SUCCESS) {
                PSS_CRASH_POINT("rename-records-copied");
                rc = boss.changeProjectName(_newName, master);
                if (rc == DAL_SUCCESS) PSS_CRASH_POINT("rename-committed");
                // A failed rename whose master entry could not be put back
                // still ends as the new name at the next start. A master
                // that does not answer clearly keeps both sets: the start
                // ends the one naming the unlisted project.
                std::string listed;
                // For a rename of A to B: success means B without asking again. After a failure a
                // fresh Boss asks the master for B. If B is found, the records for A go; if it is
                // not found, the copies for B go; with another code neither line below applies.
                const int named =
                    rc == DAL_SUCCESS
                        ? int(DAL_SUCCESS)
                        : Project::Boss().getProjectDirFromMaster(master, _newName, listed);
                if (named == DAL_SUCCESS) ResultCmdShared::removeJournals(originals);
                if (named == DAL_NOT_FOUND) ResultCmdShared::removeJournals(copies);
            }
            if (rc == DAL_SUCCESS && !boss.core())
                PSS_TRACE(CHAN, TRACE_DETAIL, name, "core is null, don't try to copy it");
            // Called on failure as well: it takes the code so far and returns the one to answer
            // with.
            rc = CmdShared::copyCore(boss, rc, _pCore);
        }
        // Reached from each branch, also when the name was taken and no project was opened.
        boss.close();
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetProjectNameResp(c, reqID, code, _pCore.get());
    });
}

// ---- GetProject -----------------------------------------------------------------

GetProject::GetProject(std::string projName, unsigned reqID_)
    : Cmd("GetProject", TYPE, true, reqID_), _projName(std::move(projName)) {}

void GetProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void GetProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // A read takes the same path as an edit, with a callback that does nothing and returns 0, the
    // DAL success value. An empty name is refused before a database is opened.
    int rc = _projName.empty()
                 ? int(DAL_INVALID_ARGUMENT)
                 : CmdShared::changeProject(_projName, _pCore, [](Project::Boss&) { return 0; });
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetProjectResp(c, reqID, code, _pCore.get());
    });
}

// ---- GetProjectList -------------------------------------------------------------

GetProjectList::GetProjectList(unsigned reqID_) : Cmd("GetProjectList", TYPE, true, reqID_) {}

void GetProjectList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("Project List:", "");
    _projList.dump(f, flags);
}

void GetProjectList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // The list is filled in place and sent from the member whatever the code is, so a client has
    // to look at the code before it relies on the list.
    int rc = Project::MasterDB::getProjectList(ResultFolder::getMasterDBPath(), _projList);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetProjectListResp(c, reqID, code, _projList);
    });
}

// ---- DeleteProject --------------------------------------------------------------

DeleteProject::DeleteProject(std::string name_, unsigned reqID_)
    : Cmd("DeleteProject", TYPE, false, reqID_), _name(std::move(name_)) {}

void DeleteProject::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
}

// Either refusal reaches the client as DAL_INVALID_ARGUMENT, before the master or a folder is
// touched.
bool DeleteProject::validateArgs() {
    if (_name == DEFAULT_PROJECT) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't delete default folder");
        return false;
    }
    if (_name.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project name is empty.");
        return false;
    }
    return true;
}

// The order carries the recovery: record, master entry, folder, then the end of the record. A stop
// before the master entry is gone leaves a listed project, which the record's run() leaves alone.
// A stop after it leaves an unlisted folder, which that run() removes.
int DeleteProject::remove() {
    const std::string master = ResultFolder::getMasterDBPath();
    std::string folder;
    Project::Boss boss;
    // An unknown name ends here with the master's code, before a record is written.
    int rc = boss.getProjectDirFromMaster(master, _name, folder);
    if (rc != DAL_SUCCESS) return rc;
    // The folder comes from a file on the card: the removal must stay
    // below the projects root.
    if (!Project::isBareName(folder)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Master names folder \"%s\"", folder.c_str());
        return DAL_CORRUPT;
    }
    const std::string path = ResultFolder::getFullProjectPath(folder);
    // A kept move between this project and another ends with it: one that
    // stopped halfway is finished first, so that the other keeps no row of
    // a file taken along and no file without its row. One that cannot be
    // has the moved files named by the destination (this is the source) or
    // put back in the source (this is the destination); when neither can
    // be done the project stays, and so does the record.
    ResultCmdShared::finishKeptMoves(_name);
    rc = ResultCmdShared::adoptKeptMovedFiles(_name, path);
    // Runs only if the first step succeeded. A failure of either returns while the project is
    // still listed and before a deletion record exists.
    if (rc == DAL_SUCCESS) rc = ResultCmdShared::returnKeptMovedFiles(_name, path);
    if (rc != DAL_SUCCESS) return rc;
    // Holds the name and the full folder path, because after the unlisting the master can no
    // longer lead from one to the other.
    DeleteProjectRecovery record(_name, path, reqID);
    // Has to succeed before the master is changed. Without the record, a stop after the unlisting
    // would leave a folder that nothing points to.
    if (ResultCmdShared::journalCmd(record) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to journal command. | %s:%d", __FILE__,
                  __LINE__);
        return DAL_FAILURE;
    }
    PSS_CRASH_POINT("delete-project-journaled");
    rc = Project::MasterDB::deleteProject(master, _name);
    // The project is still listed in this case, so its folder stays. The record is removed below,
    // as there is no deletion left to finish, and the master's code is returned.
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to delete project from master.");
    } else {
        PSS_CRASH_POINT("delete-project-unlisted");
        // Its results are gone with it; records kept against it end before
        // a new project can take the name.
        ResultCmdShared::settleKeptJournals(_name);
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Removing %s", path.c_str());
        if (!removeFolder(path)) {
            // The project is gone for every client: only the kept record
            // still knows the folder, and the next start removes it.
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to remove %s. errno = %d", path.c_str(),
                      errno);
            // Returns past removeJournal() below, which would drop the last reference to the
            // folder.
            ResultCmdShared::keepJournal();
            return DAL_SUCCESS;
        }
    }
    PSS_CRASH_POINT("delete-project-removed");
    // Reached when the folder is gone or when the master refused the deletion. In both cases the
    // record has nothing more to do.
    ResultCmdShared::removeJournal();
    return rc;
}

void DeleteProject::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = validateArgs() ? remove() : int(DAL_INVALID_ARGUMENT);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteProjectResp(c, reqID, code);
    });
}

// ---- operators ------------------------------------------------------------------

AddOperator::AddOperator(std::string name_, unsigned reqID_)
    : Cmd("AddOperator", TYPE, false, reqID_), _name(std::move(name_)) {}

void AddOperator::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
}

void AddOperator::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (!_name.empty()) {
        // The name is checked before the space, so an empty name is reported as invalid even when
        // the storage is full.
        rc = isSpaceAvailable(0)
                 ? Project::MasterDB::addOperator(ResultFolder::getMasterDBPath(), _name)
                 : int(DAL_NO_SPACE);
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::AddOperatorResp(c, reqID, code);
    });
}

DeleteOperator::DeleteOperator(std::string name_, unsigned reqID_)
    : Cmd("DeleteOperator", TYPE, false, reqID_), _name(std::move(name_)) {}

void DeleteOperator::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
}

void DeleteOperator::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // Asks for no free space, unlike AddOperator, so a deletion is still tried when the storage is
    // full.
    int rc = Project::MasterDB::deleteOperator(ResultFolder::getMasterDBPath(), _name);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteOperatorResp(c, reqID, code);
    });
}

GetOperatorList::GetOperatorList(unsigned reqID_) : Cmd("GetOperatorList", TYPE, true, reqID_) {}

void GetOperatorList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("Operater List:", "");
    f.openLevel();
    for (const std::string& op : _opList) f.writeText("name", op);
    f.closeLevel();
}

void GetOperatorList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // Fills the member that the lambda below sends, also when the query fails; the code tells the
    // two apart.
    int rc = Project::MasterDB::getOperatorList(ResultFolder::getMasterDBPath(), _opList);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetOperatorListResp(c, reqID, code, _opList);
    });
}

// The command is registered under "SetOperatorName", which is the name to look for in its traces.
SetOperator::SetOperator(std::string projName, std::string opName, unsigned reqID_)
    : Cmd("SetOperatorName", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _opName(std::move(opName)) {}

void SetOperator::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_opName", _opName);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void SetOperator::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (!_projName.empty()) {
        // Just the project name is checked; an empty operator name is passed on and stored like
        // another. The callback's result is that of storeCore().
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            boss.setOpName(_opName);
            int r = boss.storeCore();
            if (r == DAL_SUCCESS && !boss.core())
                PSS_TRACE(CHAN, TRACE_DETAIL, name, "core is null, don't try to copy it");
            return r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetOperatorResp(c, reqID, code, _pCore.get());
    });
}

// ---- AddTestSet -----------------------------------------------------------------

AddTestSet::AddTestSet(std::string projName, const unsigned char* bytes, unsigned count,
                       unsigned reqID_)
    : Cmd("AddTestSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _testSet(bytes, bytes ? bytes + count : bytes),
      _testSetSize(bytes ? count : 0),
      _newObjectID(-1),
      _pTestSet(nullptr) {}

// Deletes the decoded set if the store did not keep it. After a request refused before decoding
// the pointer is null and nothing happens.
AddTestSet::~AddTestSet() { delete _pTestSet; }

void AddTestSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    dumpTestSetCmd(f, flags, _projName, _testSet, _pTestSet, _pCore);
}

// Dereferences the decoded set, so it may be called only after decodeTestSet() has succeeded.
int AddTestSet::validateTestSet() { return checkTestSet(name, *_pTestSet); }

// Goes from the cheap checks to the costly ones: arguments, space, decoding, content, and only
// then the project is opened. A malformed set is therefore refused without touching a database.
int AddTestSet::add() {
    if (_projName.empty() || _testSet.empty() || _testSetSize == 0) return DAL_INVALID_ARGUMENT;
    if (!isSpaceAvailable(0)) return DAL_NO_SPACE;
    int rc = decodeTestSet(name, _testSet, _pTestSet);
    if (rc == DAL_SUCCESS) rc = validateTestSet();
    if (rc != DAL_SUCCESS) return rc;
    return CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
        // The store may keep the object: whatever the pointer still names
        // afterwards is ours.
        return boss.addTestSet(_pTestSet, _newObjectID);
    });
}

// _newObjectID is still -1 when add() stops before the store is asked, and that is what the
// response carries.
void AddTestSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = add();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::AddTestSetResp(c, reqID, code, _newObjectID, _pCore.get());
    });
}

// ---- ModifyTestSet --------------------------------------------------------------

ModifyTestSet::ModifyTestSet(std::string projName, const unsigned char* bytes, unsigned count,
                             unsigned reqID_)
    : Cmd("ModifyTestSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _testSet(bytes, bytes ? bytes + count : bytes),
      _testSetSize(bytes ? count : 0),
      _pTestSet(nullptr) {}

ModifyTestSet::~ModifyTestSet() { delete _pTestSet; }

void ModifyTestSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    dumpTestSetCmd(f, flags, _projName, _testSet, _pTestSet, _pCore);
}

// Needs a decoded set, as in AddTestSet. On top of the shared checks the set must carry an ID,
// because it has to name the one it replaces; -1 stands for no ID.
int ModifyTestSet::validateTestSet() {
    if (_pTestSet->getID() == -1) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Invalid test set id");
        return DAL_INVALID_ARGUMENT;
    }
    return checkTestSet(name, *_pTestSet);
}

// Empty bytes need no check of their own, since decodeTestSet() turns them into
// DAL_INVALID_ARGUMENT.
int ModifyTestSet::modify() {
    if (_projName.empty()) return DAL_INVALID_ARGUMENT;
    int rc = decodeTestSet(name, _testSet, _pTestSet);
    if (rc == DAL_SUCCESS) rc = validateTestSet();
    if (rc != DAL_SUCCESS) return rc;
    return CmdShared::changeProject(_projName, _pCore,
                         [&](Project::Boss& boss) { return boss.modifyTestSet(_pTestSet); });
}

void ModifyTestSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = modify();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::ModifyTestSetResp(c, reqID, code, _pCore.get());
    });
}

// ---- DeleteTestSet, SetActiveTestSet ----------------------------------------------

DeleteTestSet::DeleteTestSet(std::string projName, int id, unsigned reqID_)
    : Cmd("DeleteTestSet", TYPE, false, reqID_), _projName(std::move(projName)), _id(id) {}

void DeleteTestSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Refuses just the value -1. Another ID that doesn't exist, -2 for example, passes here and is
// left to removeTestSet().
bool DeleteTestSet::validateArgs() {
    if (_projName.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project name is empty.");
        return false;
    }
    if (_id == -1) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Invalid test set id:%d", _id);
        return false;
    }
    return true;
}

void DeleteTestSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (validateArgs()) {
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            // The project is stored only after the removal succeeded; otherwise the removal's code
            // is returned and nothing is written.
            int r = boss.removeTestSet(_id);
            return r == DAL_SUCCESS ? boss.storeCore() : r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteTestSetResp(c, reqID, code, _pCore.get());
    });
}

SetActiveTestSet::SetActiveTestSet(std::string projName, int id, unsigned reqID_)
    : Cmd("SetActiveTestSet", TYPE, false, reqID_), _projName(std::move(projName)), _id(id) {}

void SetActiveTestSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeInt("_id", _id);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void SetActiveTestSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    // -1 is refused before the project is opened, so it can't be used to ask for no active set.
    if (!_projName.empty() && _id != -1) {
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            // As in DeleteTestSet, a refused ID skips the store and its code is the result.
            int r = boss.setActiveTestSet(_id);
            return r == DAL_SUCCESS ? boss.storeCore() : r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetActiveTestSetResp(c, reqID, code, _pCore.get());
    });
}

// ---- cable ends -------------------------------------------------------------------

SetActiveEnd::SetActiveEnd(std::string projName, Tarsel::CableEnd end, unsigned reqID_)
    : Cmd("SetActiveEnd", TYPE, false, reqID_), _projName(std::move(projName)), _end(end) {}

void SetActiveEnd::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeUnsigned("_end", _end);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void SetActiveEnd::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    // An enum variable can hold a number that none of its names stands for, so the two valid ends
    // are compared one by one instead of trusting the type.
    if (!_projName.empty() && (_end == Tarsel::CABLE_END_1 || _end == Tarsel::CABLE_END_2)) {
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            int r = boss.setActiveEnd(static_cast<int>(_end));
            return r == DAL_SUCCESS ? boss.storeCore() : r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetActiveEndResp(c, reqID, code, _pCore.get());
    });
}

SetEndNames::SetEndNames(std::string projName, std::string end1Name, std::string end2Name,
                         unsigned reqID_)
    : Cmd("SetEndNames", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _end1Name(std::move(end1Name)),
      _end2Name(std::move(end2Name)) {}

void SetEndNames::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_end1Name", _end1Name);
    f.writeText("_end2Name", _end2Name);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void SetEndNames::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (!_projName.empty()) {
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            // Both names are set together and as given, empty ones included. A client that wants
            // to change one end has to send the present name of the other as well.
            boss.setEndNames(_end1Name, _end2Name);
            int r = boss.storeCore();
            if (r == DAL_SUCCESS && !boss.core())
                PSS_TRACE(CHAN, TRACE_DETAIL, name, "core is null, don't try to copy it");
            return r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetEndNamesResp(c, reqID, code, _pCore.get());
    });
}

// ---- journal records --------------------------------------------------------------

JournalRecord::JournalRecord(const char* name_, unsigned type_, unsigned reqID_)
    : Cmd(name_, type_, false, reqID_) {}

// Writes the header, the request ID and then the fields of the derived record. The length is
// settled last, because it is known only when the body is out. readRecord() depends on this same
// order.
Marshal::StreamOpStatus JournalRecord::writeRecord(
    Marshal::IObjectWriter& w, uint8_t classVersion,
    const std::function<void(Marshal::IObjectWriter&)>& body) {
    Marshal::Header header(classVersion, serialTypeID(type), 0);
    Marshal::StreamOpStatus st = header.serialize(w);
    if (st != Marshal::STREAM_OK) return st;
    w.writeU32(reqID);
    body(w);
    return header.serializeLength(w);
}

// The counterpart of writeRecord(). The ID and the fields go to variables of the caller, so a
// record that fails halfway has not changed the object yet.
Marshal::StreamOpStatus JournalRecord::readRecord(
    Marshal::IObjectReader& r, uint8_t classVersion, uint32_t& id,
    const std::function<bool(Marshal::IObjectReader&)>& body) {
    Marshal::Header header(0, 0, 0);
    Marshal::StreamOpStatus st = header.deserialize(r);
    if (st != Marshal::STREAM_OK) return st;
    // Version and type are compared before a field is read, so bytes laid out for another record
    // or version are not decoded as this one.
    st = header.check(classVersion, serialTypeID(type));
    if (st != Marshal::STREAM_OK) return st;
    // Each count is checked against what remains before anything is read.
    if (!r.readU32(id) || !body(r)) return Marshal::STREAM_READ_FAILED;
    // Fields that could be read are not enough: the record is also refused when its length does
    // not agree with the header.
    return header.checkLength(r, 0);
}

// Settles the record's file and sets the command's status. Success removes the file; a failure
// keeps it if keep is set and otherwise removes it with an error trace. With an empty path there
// is no file to settle and only the status is set.
void JournalRecord::endRecovery(int dal, bool keep) {
    if (!_journalPath.empty()) {
        // The directory is synced after the unlink, because otherwise a power loss could bring the
        // record back and run it again.
        if (dal == DAL_SUCCESS || !keep) {
            if (dal != DAL_SUCCESS)
                PSS_TRACE(CHAN, TRACE_ERROR, name, "Recovery failed (%d), record ends: %s", dal,
                          _journalPath.c_str());
            (void)::unlink(_journalPath.c_str());
            (void)syncParentDirectory(_journalPath);
        } else {
            // What the record guards is still unfinished: the next start
            // tries again, and until then the files it names are not strays.
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Recovery failed (%d), record kept: %s", dal,
                      _journalPath.c_str());
            ResultCmdShared::keepJournal(_journalPath);
        }
    }
    // The status holds the client's code, not the DAL code that was passed in.
    status = static_cast<int>(CmdShared::mapDALToClientRC(dal));
    CmdShared::flushOnError(status, false);
}

// Makes an empty record with request ID 0, to be filled by deserialize().
DeleteProjectRecovery::DeleteProjectRecovery()
    : JournalRecord("DeleteProjectRecovery", TYPE, 0) {}

DeleteProjectRecovery::DeleteProjectRecovery(std::string projName, std::string dirPath,
                                             unsigned reqID_)
    : JournalRecord("DeleteProjectRecovery", TYPE, reqID_),
      _projName(std::move(projName)),
      _dirPath(std::move(dirPath)) {}

void DeleteProjectRecovery::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_journalPath", _journalPath);
    f.writeText("_projName", _projName);
    f.writeText("_dirPath", _dirPath);
}

// The three strings are written in the order in which deserialize() reads them. Changing the
// fields or their order calls for a new CLASS_VERSION, since readRecord() tells layouts apart by
// it.
Marshal::StreamOpStatus DeleteProjectRecovery::serialize(Marshal::IObjectWriter& w) {
    return writeRecord(w, CLASS_VERSION, [&](Marshal::IObjectWriter& o) {
        Marshal::writeCountedString(o, _projName);
        Marshal::writeCountedString(o, _dirPath);
        Marshal::writeCountedString(o, _journalPath);
    });
}

// Reads into locals and assigns the members only when the whole record, including its length, has
// passed. A damaged record leaves the object as it was.
Marshal::StreamOpStatus DeleteProjectRecovery::deserialize(Marshal::IObjectReader& r) {
    uint32_t id = 0;
    std::string projName, dirPath, journalPath;
    Marshal::StreamOpStatus st = readRecord(r, CLASS_VERSION, id, [&](Marshal::IObjectReader& i) {
        return Marshal::readCountedString(i, projName) && Marshal::readCountedString(i, dirPath) &&
               Marshal::readCountedString(i, journalPath);
    });
    if (st != Marshal::STREAM_OK) return st;
    reqID = id;
    _projName = projName;
    _dirPath = dirPath;
    _journalPath = journalPath;
    return Marshal::STREAM_OK;
}

// A folder that may go: directly below the projects root, and named by no
// entry of the master (a new project may have taken it since). A DAL code:
// not 0 when the master cannot tell.
int DeleteProjectRecovery::folderIsOrphan(bool& orphan) {
    // Set first, so that each early return below, with or without an error, means that the folder
    // must stay.
    orphan = false;
    std::string parent, dirName;
    split(_dirPath, parent, dirName);
    // The path was read from a record file, so it is checked before something is removed by it. A
    // folder two levels below the root has another parent and is refused. The code is still
    // success: trying again would not change the path, so the record can end.
    if (parent != ResultFolder::getProjectsRootDir() || !Project::isBareName(dirName)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Not a project folder: %s", _dirPath.c_str());
        return DAL_SUCCESS;
    }
    sqlite3* db = nullptr;
    int rc = Project::MasterDB::open(ResultFolder::getMasterDBPath(), db);
    if (rc != DAL_SUCCESS) return rc;
    // Starts as true so that a folder counts as taken unless the query says otherwise.
    bool used = true;
    int q = Project::ProjectTable::isDirNameUsed(db, dirName, used);
    // Closed before the query's result is looked at, so the error return below does not leave the
    // database open.
    sqlite3_close(db);
    if (q != SQLITE_OK) return sqliteToDAL(q, __FILE__, __LINE__);
    if (used) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Folder %s belongs to a project", dirName.c_str());
        return DAL_SUCCESS;
    }
    orphan = true;
    return DAL_SUCCESS;
}

// Three cases: the name is listed with this folder, so the deletion never took effect and the
// project stays; the name is not listed with it, so the folder is removed if it is an orphan; or
// the master gives another error, and nothing is removed.
void DeleteProjectRecovery::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Project::Boss boss;
    std::string folder;
    int rc = boss.getProjectDirFromMaster(ResultFolder::getMasterDBPath(), _projName, folder);
    std::string parent, dirName;
    split(_dirPath, parent, dirName);
    // For example, A was deleted from folder X and a new A now lives in Y. The lookup gives Y, the
    // record says X, and the code becomes DAL_NOT_FOUND, so X is judged as an orphan and Y is left
    // alone.
    if (rc == DAL_SUCCESS && folder != dirName) {
        // A deletion whose folder could not be removed keeps its record, and
        // a new project may have taken the name since: this folder is not it.
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "The name is now the project in %s.", folder.c_str());
        rc = DAL_NOT_FOUND;
    }
    if (rc == DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project still exists in master database.");
    } else if (rc == DAL_NOT_FOUND) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project does not exist in master database.");
        bool orphan = false;
        // Replaces DAL_NOT_FOUND, which is the expected state here and not a failure. If the
        // master can't tell who owns the folder, the error stays in rc and the folder is not
        // touched.
        rc = folderIsOrphan(orphan);
        if (rc == DAL_SUCCESS && orphan) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name,
                      "Removing orphaned directory from file system: %s", _dirPath.c_str());
            if (!removeFolder(_dirPath)) {
                PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to remove %s. errno = %d",
                          _dirPath.c_str(), errno);
                rc = DAL_IO_ERROR;
            }
        }
    }
    // rc is also success when the folder was left in place on purpose, so the record ends then as
    // well. A folder that could not be removed arrives here as DAL_IO_ERROR.
    endRecovery(rc);
}

}  // namespace PSS
