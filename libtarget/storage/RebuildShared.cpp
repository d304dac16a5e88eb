// Databases rebuilt from the files: a project's database from the result
// files of its folder, the master database from the project folders. The
// live database is replaced only by the final synced rename; until then the
// rebuild changes nothing but its temporary file.
#include <dirent.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "CmdShared.h"
#include "CrashPoint.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "sqlite/Sql.h"
#include "model/ResultFile.h"
#include "model/ResultSummary.h"
#include "project/Boss.h"
#include "project/Bounds.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;
const char* const CLS = ResultCmdShared::className;
const char* const TMP_SUFFIX = StorageLayout::REBUILD_SUFFIX;
const char* const DEFAULT_PROJECT = "DEFAULT";
// What addResultRow_NoTransaction answers for a result name already there.
const int NAME_TAKEN = 3;

// Moves a finished temporary database over the live one.
int putInPlace(const std::string& tmp, const std::string& live, const char* func) {
    // On the card before the rename: a journal back after a power loss would
    // be rolled into the rebuilt database.
    if (Sql::removeJournals(live)) (void)syncParentDirectory(live);
    if (rename_sync(tmp, live) != 0) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unable to move %s over %s", CLS, func,
                           tmp.c_str(), live.c_str());
        Sql::removeDatabase(tmp);
        return DAL_IO_ERROR;
    }
    return DAL_SUCCESS;
}

std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string::size_type pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The operators and label files of the old master, when it opens.
int carryOver(const std::string& oldMaster, const std::string& newMaster) {
    std::list<std::string> operators;
    std::list<Project::LabelFileRow> labelFiles;
    if (Project::MasterDB::getOperatorList(oldMaster, operators) != DAL_SUCCESS ||
        Project::MasterDB::getLabelFileRows(oldMaster, labelFiles) != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "The old master does not open: nothing carried over");
        return DAL_SUCCESS;
    }
    for (const std::string& op : operators) {
        int rc = Project::MasterDB::addOperator(newMaster, op);
        if (rc != DAL_SUCCESS) return rc;
    }
    for (const Project::LabelFileRow& f : labelFiles) {
        int rc = Project::MasterDB::insertLabelFile(newMaster, f.name, int(f.size));
        if (rc != DAL_SUCCESS) return rc;
    }
    return DAL_SUCCESS;
}

}  // namespace

// ---- listings -------------------------------------------------------------------------

int ResultCmdShared::getProjectDirs(std::string path, std::list<std::string>& dirs) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to open projects directory.: %s", path.c_str());
        return DAL_ERROR;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (e->d_type != DT_DIR || n == "." || n == "..") continue;
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Found dir:%s", n.c_str());
        dirs.push_back(n);
    }
    ::closedir(d);
    return DAL_SUCCESS;
}

void ResultCmdShared::getResultList(char const* path, std::list<std::string>& files) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    if (!path) return;
    regex_t pattern;
    if (::regcomp(&pattern, ".*\\.tst$", 0) != 0) return;
    if (DIR* d = ::opendir(path)) {
        while (struct dirent* e = ::readdir(d)) {
            regmatch_t m;
            if (::regexec(&pattern, e->d_name, 1, &m, 0) == 0) files.push_back(e->d_name);
        }
        ::closedir(d);
    }
    ::regfree(&pattern);
}

int ResultCmdShared::getProjectCores(std::string rootDir, std::list<std::string>& dirs,
                                     std::list<Project::Core>& cores, bool ignoreErrors) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Project::Boss boss;
    for (auto it = dirs.begin(); it != dirs.end();) {
        const std::string path = combine(rootDir, *it);
        if (boss.openProject(path) == DAL_SUCCESS) {
            if (!boss.core()) {
                PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Core is null");
                boss.close();
                return DAL_ERROR;
            }
            cores.push_back(*boss.core());
            boss.close();
            ++it;
            continue;
        }
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Couldn't open %s", path.c_str());
        it = dirs.erase(it);
        boss.close();
        if (!ignoreErrors) return DAL_ERROR;
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Ignoring bad project in dir:%s", path.c_str());
    }
    return DAL_SUCCESS;
}

// ---- two files of one result ------------------------------------------------------------

int ResultCmdShared::determineNewerResult(std::string dir, std::string fileA, std::string fileB,
                                          std::string& newer) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    if (fileA.empty() || fileB.empty()) return -1;
    struct stat a, b;
    bool hasA = ::stat(combine(dir, fileA).c_str(), &a) == 0;
    bool hasB = ::stat(combine(dir, fileB).c_str(), &b) == 0;
    std::string chosen;
    if (!hasA && !hasB) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Unable to find either file.");
        return -1;
    } else if (!hasA) {
        chosen = fileB;
    } else if (!hasB) {
        chosen = fileA;
    } else if (a.st_mtime != b.st_mtime) {
        chosen = a.st_mtime > b.st_mtime ? fileA : fileB;
    } else {
        int ia = 0, ib = 0;
        bool hasIa = getIndexFromFilename(fileA, ia);
        bool hasIb = getIndexFromFilename(fileB, ib);
        if (!hasIa && !hasIb) {
            PSS_TRACE(CHAN, TRACE_DETAIL, CLS,
                      "Same timestamp, and no index number found in filenames");
            return -1;
        }
        if (!hasIb)
            chosen = fileA;
        else if (!hasIa)
            chosen = fileB;
        else if (ia == 0 && ib == 9)  // the version digit wraps from 9 to 0
            chosen = fileA;
        else if (ia == 9 && ib == 0)
            chosen = fileB;
        else
            chosen = ia > ib ? fileA : fileB;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "From candidates: %s, %s, chose %s", fileA.c_str(),
              fileB.c_str(), chosen.c_str());
    newer = chosen;
    return 0;
}

int ResultCmdShared::handleResultConstraint(Project::Boss& boss, Project::ResultRow row,
                                            std::string& dir, std::list<std::string>& losers) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Project::ResultRow existing;
    int rc = boss.getResultRow(row.getName(), existing);
    if (rc == DAL_SUCCESS && !Project::isStoredKey(existing.getID())) rc = DAL_NOT_FOUND;
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "encountered collision, but can't find record in db");
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Failed to add row. filename = %s, status = %d",
                  row.getFileName().c_str(), rc);
        return rc;
    }
    if (row.getFileName() == existing.getFileName()) return DAL_SUCCESS;
    std::string newer;
    if (determineNewerResult(dir, row.getFileName(), existing.getFileName(), newer) != 0)
        return DAL_ERROR;
    if (newer == existing.getFileName()) {
        losers.push_back(row.getFileName());
        return DAL_SUCCESS;
    }
    row.setID(existing.getID());
    rc = boss.updateResultRow_NoTransaction(row);
    if (rc != DAL_SUCCESS) return rc;
    losers.push_back(existing.getFileName());
    return DAL_SUCCESS;
}

// ---- the rebuilds ---------------------------------------------------------------------------

bool ResultCmdShared::rowOfFile(const std::string& dir, const std::string& file,
                                Project::ResultRow& row, int& status) {
    const std::string path = combine(dir, file);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        status = Tarsel::RESULT_READ_IO_ERROR;
        return false;
    }
    // No result: a pipe would hold the worker for ever, a link could lead
    // out of the folder.
    if (!S_ISREG(st.st_mode)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Not a regular file: %s", path.c_str());
        status = Tarsel::RESULT_READ_OK;
        return false;
    }
    // Larger than any result: never read into memory.
    if (st.st_size > off_t(Project::Bounds::MAX_RESULT_BYTES)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "%s has %lld bytes, more than a result",
                  path.c_str(), (long long)st.st_size);
        status = Tarsel::RESULT_READ_DAMAGED;
        return false;
    }
    Tarsel::ResultSummary summary;
    status = Tarsel::readResultSummary(summary, path, false);
    if (status != Tarsel::RESULT_READ_OK) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Unable to read %s: %d", path.c_str(), status);
        return false;
    }
    row = Project::ResultRow();
    row.set(summary);
    row.setSize(getFileSize(st));
    row.setFileName(file);
    return true;
}

int ResultCmdShared::buildProjectDB(std::string dirPath, std::string projName, bool ignoreErrors,
                                    bool addToMaster) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "dirPath = %s", dirPath.c_str());
    if (dirPath.empty()) return DAL_INVALID_ARGUMENT;
    // A kept move naming the project that stopped halfway is finished while
    // both databases still read, before the folder is listed.
    finishKeptMoves(projName);
    std::list<std::string> files;
    getResultList(dirPath.c_str(), files);
    files.sort();

    const std::string tmpName = std::string(Project::Boss::PROJECT_DB_NAME) + TMP_SUFFIX;
    const std::string tmp = combine(dirPath, tmpName);
    const std::string live = combine(dirPath, Project::Boss::PROJECT_DB_NAME);
    Sql::removeDatabase(tmp);  // never build on what an earlier run left

    Project::Boss boss;
    int rc = boss.create(dirPath, tmpName, false, 0644);
    if (rc == DAL_SUCCESS) rc = boss.open(dirPath, tmpName);
    if (rc != DAL_SUCCESS) {
        boss.close();
        Sql::removeDatabase(tmp);
        return rc;
    }
    boss.setName(projName);

    std::list<std::string> losers;
    rc = boss.startTransaction();
    // Kept records end only once the rebuilt database is in place: until
    // then their keys must name no row of it.
    if (rc == DAL_SUCCESS) rc = boss.reserveResultKeys(highestKeptKey(projName));
    for (auto it = files.begin(); rc == DAL_SUCCESS && it != files.end(); ++it) {
        Project::ResultRow row;
        int status = Tarsel::RESULT_READ_OK;
        if (!rowOfFile(dirPath, *it, row, status)) {
            if (!ignoreErrors && status != Tarsel::RESULT_READ_OK)
                rc = CmdShared::mapResultReaderStatusToDAL(status);
            continue;
        }
        int labelSet = 0;
        rc = boss.searchLabelSetsforMatch(row.getName(), row.getResultType(), labelSet);
        if (rc != DAL_SUCCESS) break;
        row.setLabelSetID(labelSet);
        rc = boss.addResultRow_NoTransaction(row);
        if (rc == NAME_TAKEN) (void)handleResultConstraint(boss, row, dirPath, losers);
        if (ignoreErrors) rc = DAL_SUCCESS;
    }
    if (rc == DAL_SUCCESS) {
        (void)boss.updateActiveCursor();
        rc = boss.updateTimestamps();
    }
    if (rc == DAL_SUCCESS) rc = boss.storeCore();
    if (rc == DAL_SUCCESS) rc = boss.commitTransaction();
    std::unique_ptr<Project::Core> core;
    if (rc == DAL_SUCCESS && boss.core()) core.reset(new Project::Core(*boss.core()));
    if (rc != DAL_SUCCESS) (void)boss.rollbackTransaction();
    boss.close();
    // The files a kept move out of this project took along are named by the
    // destination before the rebuilt database, which does not name them,
    // takes the place of the one whose rows the move still holds.
    if (rc == DAL_SUCCESS) rc = adoptKeptMovedFiles(projName, dirPath);
    if (rc != DAL_SUCCESS) {
        Sql::removeDatabase(tmp);
        return rc;
    }

    rc = putInPlace(tmp, live, __func__);
    // Failed, the old database stays live, and so do the records kept
    // against it.
    if (rc != DAL_SUCCESS) return rc;
    PSS_CRASH_POINT("rebuild-in-place");
    // A move into this project that its old database kept from finishing
    // ends now that the rebuilt one names the moved files.
    finishKeptMoves(projName);
    // Their work is moot in the rebuilt database (whose keys they miss).
    settleKeptJournals(projName);
    // The older files of clashing results go only now that no database
    // that could come back names them.
    if (!losers.empty()) {
        for (const std::string& f : losers) (void)::unlink(combine(dirPath, f).c_str());
        (void)syncFile(dirPath);
    }
    if (addToMaster) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Adding project to master.");
        if (!core) return DAL_ERROR;
        rc = Project::MasterDB::addProject(ResultFolder::getMasterDBPath(), *core,
                                           lastComponent(dirPath), true);
    }
    return rc;
}

int ResultCmdShared::buildMasterDB(std::string rootDir, bool ignoreErrors) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    std::list<std::string> dirs;
    std::list<Project::Core> cores;
    int rc = getProjectDirs(rootDir, dirs);
    // A folder still marked was cut off before its master entry: no project.
    dirs.remove_if([&](const std::string& d) {
        return fileExists(combine(combine(rootDir, d), StorageLayout::UNLISTED_MARK));
    });
    if (rc == DAL_SUCCESS) rc = getProjectCores(rootDir, dirs, cores, ignoreErrors);
    if (rc != DAL_SUCCESS) return rc;

    const std::string live = combine(rootDir, StorageLayout::MASTER_DB_NAME);
    const std::string tmp = live + TMP_SUFFIX;
    Sql::removeDatabase(tmp);
    rc = sqliteToDAL(Project::MasterDB::create(tmp), __FILE__, __LINE__);
    auto dir = dirs.begin();
    for (auto core = cores.begin(); rc == DAL_SUCCESS && core != cores.end(); ++core, ++dir)
        rc = Project::MasterDB::addProject(tmp, *core, *dir, false);
    if (rc == DAL_SUCCESS) rc = carryOver(live, tmp);
    if (rc == DAL_SUCCESS) {
        std::string folder;
        rc = Project::MasterDB::getProjectDir(tmp, DEFAULT_PROJECT, folder);
        if (rc == DAL_NOT_FOUND) {
            PSS_TRACE(CHAN, TRACE_WARNING, CLS, "No project DEFAULT: a new one is made");
            // Marked until the new master is in place and lists it.
            rc = addDefaultProject(rootDir, tmp, folder);
        }
    }
    if (rc != DAL_SUCCESS) {
        Sql::removeDatabase(tmp);
        return rc;
    }
    rc = putInPlace(tmp, live, __func__);
    // The marked folders left out go, and a new "DEFAULT" loses its mark.
    if (rc == DAL_SUCCESS) removeUnfinishedProjects();
    return rc;
}

int ResultCmdShared::addDefaultProject(const std::string& rootDir, const std::string& master,
                                       std::string& folder) {
    int rc = Project::MasterDB::getNextAvailableProjectDir(master, folder, MAX_PROJECTS + 1);
    if (rc != DAL_SUCCESS) return rc;
    const std::string path = combine(rootDir, folder);
    Project::Boss boss;
    rc = makeProjectFolder(path);
    if (rc != DAL_SUCCESS) return rc;
    rc = boss.create(path, false, 0755);
    if (rc == DAL_SUCCESS) rc = boss.openProject(path);
    if (rc == DAL_SUCCESS) {
        boss.setName(DEFAULT_PROJECT);
        rc = boss.storeCore();
    }
    boss.close();
    if (rc == DAL_SUCCESS && (syncFile(path) != 0 || syncParentDirectory(path) != 0))
        rc = DAL_IO_ERROR;
    PSS_CRASH_POINT("default-project-made");
    if (rc == DAL_SUCCESS) rc = Project::MasterDB::addEmptyProject(master, DEFAULT_PROJECT, folder);
    if (rc != DAL_SUCCESS) (void)ResultFolder::rm(path.c_str(), false, false);
    return rc;
}

void ResultCmdShared::removeRebuildTemporaries(const std::string& folder) {
    for (const char* db : {StorageLayout::MASTER_DB_NAME, Project::Boss::PROJECT_DB_NAME})
        Sql::removeDatabase(combine(folder, std::string(db) + TMP_SUFFIX));
}

int ResultCmdShared::rebuildAll(std::string dirPath, std::string projName, bool ignoreErrors,
                                bool addToMaster) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    if (!fileExists(dirPath)) return DAL_SUCCESS;
    int rc = buildProjectDB(dirPath, projName, ignoreErrors, addToMaster);
    if (rc != DAL_SUCCESS && !ignoreErrors) return rc;
    return buildMasterDB(ResultFolder::getProjectsRootDir(), ignoreErrors);
}

}  // namespace PSS
