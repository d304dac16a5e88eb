/*
 * Runs the two rebuild commands: settles what to rebuild, leaves the work to ResultCmdShared and
 * sends the resulting code back through CmdShared::answer. The project command checks the project
 * name, then the folder, and starts the rebuild only when both pass. The master command has
 * nothing to choose and works on the projects root.
 */
#include "RebuildCmds.h"

#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "project/Boss.h"
#include "project/Bounds.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;

// Whether the master lists a project in the folder. A DAL code.
int folderListed(const std::string& folder, bool& listed) {
    listed = false;
    sqlite3* db = nullptr;
    int rc = Project::MasterDB::open(ResultFolder::getMasterDBPath(), db);
    if (rc != DAL_SUCCESS) return rc;
    int q = Project::ProjectTable::isDirNameUsed(db, folder, listed);
    // Closed before q is looked at, so a failed query does not leak the handle.
    sqlite3_close(db);
    return q == SQLITE_OK ? int(DAL_SUCCESS) : sqliteToDAL(q, __FILE__, __LINE__);
}

}  // namespace

// ---- RebuildProjectDB -----------------------------------------------------------------

RebuildProjectDB::RebuildProjectDB(std::string projName, bool ignoreErrors_, bool addToMaster,
                                   std::string folder, unsigned reqID_)
    : Cmd("RebuildProjectDB", TYPE, false, reqID_),
      _projName(std::move(projName)),
      ignoreErrors(ignoreErrors_),
      _addToMaster(addToMaster),
      _folder(std::move(folder)) {}

// The project's folder: the master's when it lists the project, else the
// one the client names, which must be a folder directly in the projects root
// and not one the master lists for another project (its database would be
// replaced by this one).
int RebuildProjectDB::chooseFolder(std::string& dir) {
    // rc keeps the master's answer to the end, since later checks depend on where the folder came
    // from: DAL_SUCCESS means the master, DAL_NOT_FOUND the client with a readable master,
    // DAL_NO_DATABASE the client with no master at all.
    Project::Boss boss;
    std::string listed;
    int rc = boss.getProjectDirFromMaster(ResultFolder::getMasterDBPath(), _projName, listed);
    std::string folder;
    if (rc == DAL_SUCCESS) {
        // The master's folder wins: a _folder sent along is ignored here.
        folder = listed;
    } else if (rc == DAL_NOT_FOUND) {
        if (_folder.empty()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name,
                      "Project not found in master database and directory path was not specified.");
            return DAL_NOT_FOUND;
        }
        folder = _folder;
    } else if (rc == DAL_NO_DATABASE) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't find master database.");
        if (_folder.empty()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Directory path was not specified.");
            return DAL_NO_DATABASE;
        }
        // Without a master there is nothing to add the project to, so the request is refused
        // before any rebuilding.
        if (_addToMaster) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't continue with _addToMaster flag set.");
            return DAL_NO_DATABASE;
        }
        folder = _folder;
    } else {
        return rc;
    }
    // Checked for both sources. A bad name from the master means a damaged database, one from the
    // client a bad argument, hence the two codes.
    if (!Project::isBareName(folder)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Not a folder of the projects root: %s",
                  folder.c_str());
        return rc == DAL_SUCCESS ? DAL_CORRUPT : DAL_INVALID_ARGUMENT;
    }
    // Only a folder named by the client beside a readable master can belong to someone else. If
    // the master lists "P1" for project A, a request to rebuild the unlisted project B in "P1"
    // ends here with DAL_INVALID_ARGUMENT.
    if (rc == DAL_NOT_FOUND) {
        bool listed = false;
        int lookup = folderListed(folder, listed);
        if (lookup != DAL_SUCCESS) return lookup;
        if (listed) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Folder %s belongs to another project",
                      folder.c_str());
            return DAL_INVALID_ARGUMENT;
        }
    }
    dir = ResultFolder::getFullProjectPath(folder);
    if (!fileExists(dir)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Can't find directory:%s", dir.c_str());
        return DAL_NOT_FOUND;
    }
    return DAL_SUCCESS;
}

void RebuildProjectDB::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    std::string dir;
    // The name is stored: it keeps to the bounds of a project name.
    int rc = Project::Bounds::fileNameFits(_projName) ? chooseFolder(dir) : int(DAL_INVALID_ARGUMENT);
    // dir is filled only when chooseFolder succeeds, so any earlier failure skips the rebuild but
    // is still answered below.
    if (rc == DAL_SUCCESS)
        rc = ResultCmdShared::buildProjectDB(dir, _projName, ignoreErrors, _addToMaster);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::rebuildProjectDBResp(c, reqID, code);
    });
}

// ---- RebuildMasterProjectDB -------------------------------------------------------------

RebuildMasterProjectDB::RebuildMasterProjectDB(bool ignoreErrors_, unsigned reqID_)
    : Cmd("RebuildMasterProjectDB", TYPE, false, reqID_), ignoreErrors(ignoreErrors_) {}

void RebuildMasterProjectDB::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = ResultCmdShared::buildMasterDB(ResultFolder::getProjectsRootDir(), ignoreErrors);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::rebuildMasterProjectDBResp(c, reqID, code);
    });
}

}  // namespace PSS
