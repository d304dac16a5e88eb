// Removing and moving stored results: the steps that RemoveResults,
// MoveResults and their journal records share. Each step leaves every
// remaining row with its file; what a crash interrupts the journal finishes.
#include <errno.h>
#include <stdio.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "CrashPoint.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "project/ResultRow.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

// The progress traces of a move.
const unsigned MOVE_CHAN = 8;

bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Renames a result file between two folders; a missing source counts as
// moved when the file is at the destination already (an earlier run moved
// it) or nowhere (the row had no file). False with errno otherwise.
bool moveFile(const std::string& from, const std::string& to, bool& moved) {
    moved = false;
    if (::rename(from.c_str(), to.c_str()) == 0) {
        moved = true;
        return true;
    }
    if (errno != ENOENT) return false;
    moved = fileExists(to);
    return true;
}

}  // namespace

bool ResultCmdShared::isResultFileName(const std::string& fileName) {
    // Only a result file: never the project database, its journal or a
    // hidden temporary file, and never a path that leaves the folder.
    return Project::isBareName(fileName) && fileName[0] != '.' && endsWith(fileName, ".tst");
}

int ResultCmdShared::deleteResults(Project::Boss& boss, const std::list<Project::ResultRow>& rows,
                                   const char* cls, const char* fileStep, const char* syncStep,
                                   bool& consistent) {
    const std::string dir = boss.getProjectDir();
    const std::string master = ResultFolder::getMasterDBPath();
    if (rows.empty()) return DAL_SUCCESS;
    // The rows go first, uncommitted: what needs room on the card (the
    // databases' journals) is written before the first file is deleted, so
    // a full card refuses the removal while every row still has its file.
    // The commit that follows the deletions writes in place.
    int rc = boss.startTransaction();
    if (rc == DAL_SUCCESS) rc = boss.removeResults(rows, master);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to remove rows from db. ret = %d", rc);
        boss.rollbackTransaction();
        return rc;
    }
    size_t deleted = 0;
    for (const Project::ResultRow& row : rows) {
        if (isResultFileName(row.getFileName())) {
            std::string path = combine(dir, row.getFileName());
            if (deleteFile(path, false) != 0 && errno != ENOENT) {
                PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to delete %s. errno = %d", path.c_str(),
                          errno);
                rc = DAL_IO_ERROR;
                break;
            }
        } else {
            PSS_TRACE(CHAN, TRACE_WARNING, cls, "Row %d names no result file: \"%s\"",
                      row.getID(), row.getFileName().c_str());
        }
        ++deleted;
        PSS_CRASH_POINT(fileStep);
    }
    if (syncFile(dir) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Failed to sync dir:%s errno = %d", dir.c_str(), errno);
        if (rc == DAL_SUCCESS) rc = DAL_IO_ERROR;
    }
    PSS_CRASH_POINT(syncStep);
    int stored;
    if (deleted == rows.size()) {
        stored = boss.commitTransaction();
    } else {
        // A file stayed: its row and the later ones stay too, the rows of
        // the files already gone go in any case (no row may name a missing
        // file).
        boss.rollbackTransaction();
        std::list<Project::ResultRow> gone(rows.begin(), std::next(rows.begin(), long(deleted)));
        stored = gone.empty() ? int(DAL_SUCCESS) : boss.removeResults(gone, master);
    }
    if (stored != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to remove rows from db. ret = %d", stored);
        if (deleted > 0) consistent = false;
        boss.rollbackTransaction();
        rc = stored;
    }
    return rc;
}

int ResultCmdShared::moveResults(Project::Boss& source, Project::Boss& destination,
                                 const std::list<Project::ResultRow>& rows,
                                 const std::list<Project::ResultRow>& alreadyMoved,
                                 const char* cls, bool& consistent) {
    const std::string master = ResultFolder::getMasterDBPath();
    const std::string from = source.getProjectDir();
    const std::string to = destination.getProjectDir();

    // Files now in the destination that belong to rows of the source.
    std::vector<std::string> inDest;
    auto moveBack = [&]() {
        bool ok = true;
        for (const std::string& f : inDest) {
            if (::rename(combine(to, f).c_str(), combine(from, f).c_str()) != 0) {
                PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to move %s back. errno = %d", f.c_str(),
                          errno);
                ok = false;
            }
        }
        if (syncFile(from) != 0 || syncFile(to) != 0) ok = false;
        inDest.clear();
        if (!ok) consistent = false;
    };

    int rc = DAL_SUCCESS;
    if (!rows.empty()) {
        PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, cls, "About to move %d files", int(rows.size()));
        for (const Project::ResultRow& row : rows) {
            const std::string& f = row.getFileName();
            if (!isResultFileName(f)) {
                PSS_TRACE(CHAN, TRACE_WARNING, cls, "Row %d names no result file: \"%s\"",
                          row.getID(), f.c_str());
                continue;
            }
            bool moved = false;
            if (!moveFile(combine(from, f), combine(to, f), moved)) {
                PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to move %s. errno = %d", f.c_str(),
                          errno);
                rc = DAL_IO_ERROR;
                break;
            }
            if (moved) inDest.push_back(f);
            PSS_CRASH_POINT("move-file");
        }
        PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, cls, "About to fsync parent directory");
        // A rename is durable once both folders are.
        if (rc == DAL_SUCCESS && (syncFile(to) != 0 || syncFile(from) != 0)) {
            PSS_TRACE(CHAN, TRACE_ERROR, cls, "Failed to sync dir:%s errno = %d", to.c_str(),
                      errno);
            rc = DAL_IO_ERROR;
        }
        PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, cls, "Finished fsync");
        if (rc != DAL_SUCCESS) {
            moveBack();
            return rc;
        }
        PSS_CRASH_POINT("move-files-moved");

        std::list<Project::ResultRow> copies;
        for (const Project::ResultRow& row : rows) {
            Project::ResultRow copy = row;
            copy.setUploaded(false);
            int lsid = 0;
            rc = destination.searchLabelSetsforMatch(copy.getName(), copy.getResultType(), lsid);
            if (rc != DAL_SUCCESS) break;
            copy.setLabelSetID(lsid);
            copies.push_back(copy);
        }
        if (rc == DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_DETAIL, cls, "About to add %d rows to dest", int(copies.size()));
            rc = destination.addResultRows(copies, master);
        }
        if (rc != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to add rows to dest. ret = %d", rc);
            moveBack();
            return rc;
        }
        PSS_CRASH_POINT("move-rows-added");
    }

    std::list<Project::ResultRow> leaving(rows.begin(), rows.end());
    leaving.insert(leaving.end(), alreadyMoved.begin(), alreadyMoved.end());
    if (leaving.empty()) return DAL_SUCCESS;
    rc = source.removeResults(leaving, master);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to remove rows from source. ret = %d", rc);
        // The source keeps its results: take the copies out again.
        std::list<std::string> names;
        for (const Project::ResultRow& row : rows) names.push_back(row.getName());
        std::list<Project::ResultRow> added;
        int undo = names.empty() ? int(DAL_SUCCESS) : destination.getResultRows(names, added);
        if (undo == DAL_SUCCESS && !added.empty()) undo = destination.removeResults(added, master);
        if (undo != DAL_SUCCESS) {
            consistent = false;
        } else {
            moveBack();
        }
        // Results moved by an earlier run stay in both projects.
        if (!alreadyMoved.empty()) consistent = false;
    }
    return rc;
}

bool ResultCmdShared::keepJournal() { return keepJournal(getJournalPath()); }

std::string ResultCmdShared::freeKeptJournalPath() {
    const std::string path = getJournalPath();
    for (int i = 1; i <= MAX_KEPT_JOURNALS; ++i) {
        const std::string candidate = path + "(" + std::to_string(i) + ")";
        if (!fileExists(candidate)) return candidate;
    }
    return "";
}

bool ResultCmdShared::keepJournal(const std::string& path) {
    // Any other name is already out of the next journaling command's way.
    if (path != getJournalPath() || !fileExists(path)) return true;
    const std::string freePath = freeKeptJournalPath();
    // Left where the next journal goes, it makes journaling commands wait.
    if (freePath.empty()) {
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Unable to keep journal %s: no free name",
                  path.c_str());
        return false;
    }
    if (rename_sync(path, freePath) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, className, "Unable to keep journal %s. errno = %d",
                  path.c_str(), errno);
        return false;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "Kept journal as %s for the next start",
              freePath.c_str());
    return true;
}

}  // namespace PSS
