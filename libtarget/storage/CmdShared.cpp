/*
 * Turns storage result codes into the codes clients see, decides when the trace is flushed, and
 * runs the open, change, copy and close sequence on a project. A name is first resolved to a
 * folder through the master database, and the folder is checked before it becomes a path. Codes
 * stay in DAL form along that path and are mapped to client codes only for the answer.
 */
#include "CmdShared.h"

#include "DBusIO.h"
#include "ResultFolder.h"
#include "project/Core.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

const char* CmdShared::className = "CmdShared";

namespace {
const unsigned CHAN = 19;

// Client code of each DAL code 0..20.
const unsigned DAL_TO_CLIENT[] = {0, 5, 5, 3, 2, 3, 6, 4, 7, 7, 9, 12, 11, 1, 13, 8, 16, 17, 10, 14, 18};
const int DAL_TO_CLIENT_COUNT = sizeof DAL_TO_CLIENT / sizeof DAL_TO_CLIENT[0];
}  // namespace

// The DAL code is the index into the table: 7 gives client code 4, which checkError() accepts,
// while 4 gives 2, which it does not. A code outside 0..20 becomes RC_FAILURE.
unsigned CmdShared::mapDALToClientRC(int dal) {
    unsigned rc = (dal >= 0 && dal < DAL_TO_CLIENT_COUNT) ? DAL_TO_CLIENT[dal]
                                                          : StorageDbus::RC_FAILURE;
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "Mapping %s to %s", dal_toString(dal),
                       StorageDbus::cmdRcToString(rc));
    return rc;
}

// There is no success result: a status outside 2 to 4 becomes DAL_ERROR, so call this only once a
// read has failed.
int CmdShared::mapResultReaderStatusToDAL(int readerStatus) {
    switch (readerStatus) {
        case 2:
            return DAL_UNKNOWN_VERSION;
        case 3:
            return DAL_CORRUPT;
        case 4:
            return DAL_IO_ERROR;
        default:
            return DAL_ERROR;
    }
}

bool CmdShared::checkError(int code) {
    return code == 1 || code == 4 || code == 5 || code == 9 || code == 10;
}

void CmdShared::flushOnError(int code, bool force) {
    if (!force && !checkError(code)) return;
    if (SmTraceState::getFlushToErrlog()) TraceBuffer::flush(SmTraceState::getFlushToErrlog(), true);
}

int CmdShared::openProject(Project::Boss& boss, std::string name, int* unitResults,
                           long long* unitBytes) {
    std::string folder;
    int rc = boss.getProjectDirFromMaster(ResultFolder::getMasterDBPath(), name, folder,
                                          unitResults, unitBytes);
    if (rc != DAL_SUCCESS) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "Unable to get project %s from master db.  ret = %d",
                           name.c_str(), rc);
        return rc;
    }
    // The folder comes from a file on the card: never let it lead outside
    // the projects root.
    if (!Project::isBareName(folder)) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Master db names folder \"%s\" for project %s",
                           folder.c_str(), name.c_str());
        return DAL_CORRUPT;
    }
    rc = boss.openProject(ResultFolder::getFullProjectPath(folder));
    if (rc != DAL_SUCCESS) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "Unable to open project:%s, ret = %d",
                           boss.getProjectDir().c_str(), rc);
        return rc;
    }
    return DAL_SUCCESS;
}

DBusConnection* CmdShared::connection() { return DBusIO::getConnection(); }

// On failure out keeps what it held; a missing core turns a successful rc into DAL_FAILURE.
int CmdShared::copyCore(Project::Boss& boss, int rc, std::unique_ptr<Project::Core>& out) {
    if (rc != DAL_SUCCESS) return rc;
    if (!boss.core()) return DAL_FAILURE;
    out.reset(new Project::Core(*boss.core()));
    return DAL_SUCCESS;
}

int CmdShared::changeProject(const std::string& projName, std::unique_ptr<Project::Core>& core,
                             const std::function<int(Project::Boss&)>& change) {
    Project::Boss boss;
    int rc = openProject(boss, projName);
    if (rc == DAL_SUCCESS) rc = change(boss);
    // The copy is taken before close(), while the boss still has the project open, and the close
    // runs on failure too.
    rc = copyCore(boss, rc, core);
    boss.close();
    return rc;
}

void CmdShared::dumpCore(Dump::IFormatter& f, Dump::DumpFlags& flags, const char* label,
                         const std::unique_ptr<Project::Core>& core) {
    if (!core) return;
    f.openLevel(label);
    core->dump(f, flags);
    f.closeLevel();
}

}  // namespace PSS
