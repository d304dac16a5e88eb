/*
 * Finishes or undoes a delete, a move or an import that was cut off, working from a record in the
 * journal. The records carry only project names, row keys, file names and a flag; recover()
 * compares these with the databases and folders as they are now to find out what is left to do.
 * DAL_SUCCESS from recover() also covers the case where nothing is left, for example because the
 * project is gone. run() passes the code on to endRecovery, which the two import records also give
 * the answer of keptAfterFailure().
 */
#include "RecoveryCmds.h"

#include <errno.h>

#include <set>

#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;
// The progress traces of a move.
const unsigned MOVE_CHAN = 8;

// Only the keys go into a record; recover() fetches the rows again by key, so it works on their
// present state and not on a copy from before the interruption.
std::list<int> keysOf(const std::list<Project::ResultRow>& rows) {
    std::list<int> keys;
    for (const Project::ResultRow& r : rows) keys.push_back(r.getID());
    return keys;
}

// The layout readKeys expects: the count, then one signed 32-bit value for each key, so three keys
// give a 3 followed by three values.
void writeKeys(Marshal::IObjectWriter& w, const std::list<int>& keys) {
    w.writeU32(static_cast<uint32_t>(keys.size()));
    for (int k : keys) w.writeI32(k);
}

// The count is checked against what remains before a key is read.
bool readKeys(Marshal::IObjectReader& r, std::list<int>& keys) {
    uint32_t n = 0;
    if (!Marshal::readCount(r, n, 4)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t k = 0;
        // On false the list may already hold some keys. Callers therefore read into a local list
        // and take it over only after the whole record was read.
        if (!r.readI32(k)) return false;
        keys.push_back(k);
    }
    return true;
}

// A null list is written as count 0, so null and empty can't be told apart after reading back.
void writeNames(Marshal::IObjectWriter& w, const ImportResultsRecovery::Names& names) {
    w.writeU32(names ? static_cast<uint32_t>(names->size()) : 0);
    if (!names) return;
    for (const std::string& s : *names) w.writeString(s);
}

// Every name takes at least its four count bytes.
bool readNames(Marshal::IObjectReader& r, std::vector<std::string>& names) {
    uint32_t n = 0;
    if (!Marshal::readCount(r, n, 4)) return false;
    // Sized in one step, which is acceptable only because readCount has already held n against the
    // remaining input.
    names.assign(n, std::string());
    for (std::string& s : names)
        if (!r.readString(s)) return false;
    return true;
}

// A project folder that the master lists for name, below the projects root.
int listedFolder(const std::string& projName, std::string& path) {
    Project::Boss boss;
    std::string folder;
    int rc = boss.getProjectDirFromMaster(ResultFolder::getMasterDBPath(), projName, folder);
    if (rc != DAL_SUCCESS) return rc;
    // The name must be a single folder name, because ImportProjectRecovery removes the resulting
    // path with all it holds; a name with a path in it could lead out of the projects root.
    if (!Project::isBareName(folder)) return DAL_CORRUPT;
    path = ResultFolder::getFullProjectPath(folder);
    return DAL_SUCCESS;
}

// True only when the master was read and does not list the project. A master that can't be opened
// gives false, so a read failure is not mistaken for a deleted project.
bool unlisted(const std::string& projName) {
    std::string path;
    return listedFolder(projName, path) == DAL_NOT_FOUND;
}

}  // namespace

// ---- DeleteResultsRecovery -------------------------------------------------------------

DeleteResultsRecovery::DeleteResultsRecovery()
    : JournalRecord("DeleteResultsRecovery", TYPE, 0) {}

DeleteResultsRecovery::DeleteResultsRecovery(std::string projName,
                                             std::list<Project::ResultRow>& rows,
                                             unsigned reqID_)
    : JournalRecord("DeleteResultsRecovery", TYPE, reqID_),
      _projName(std::move(projName)),
      _keys(keysOf(rows)) {}

void DeleteResultsRecovery::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_journalPath", _journalPath);
    f.writeText("_projName", _projName);
    f.writeUnsigned("num keys", _keys.size());
}

// deserialize reads the fields in this same order: project name, journal path, keys. The import
// records put the journal path first, so the order can't be carried over from one record type to
// another.
Marshal::StreamOpStatus DeleteResultsRecovery::serialize(Marshal::IObjectWriter& w) {
    return writeRecord(w, CLASS_VERSION, [&](Marshal::IObjectWriter& o) {
        Marshal::writeCountedString(o, _projName);
        Marshal::writeCountedString(o, _journalPath);
        writeKeys(o, _keys);
    });
}

// Reads into locals and assigns the members only after STREAM_OK, so a record cut short does not
// leave half of its fields here.
Marshal::StreamOpStatus DeleteResultsRecovery::deserialize(Marshal::IObjectReader& r) {
    uint32_t id = 0;
    std::string projName, journalPath;
    std::list<int> keys;
    Marshal::StreamOpStatus st = readRecord(r, CLASS_VERSION, id, [&](Marshal::IObjectReader& i) {
        return Marshal::readCountedString(i, projName) &&
               Marshal::readCountedString(i, journalPath) && readKeys(i, keys);
    });
    if (st != Marshal::STREAM_OK) return st;
    reqID = id;
    _projName = projName;
    _journalPath = journalPath;
    _keys.swap(keys);
    return Marshal::STREAM_OK;
}

// Deletes whatever rows the recorded keys still find, together with their files, through the
// shared deleteResults. Running it again is harmless: once the rows are gone it ends with
// DAL_SUCCESS.
int DeleteResultsRecovery::recover() {
    Project::Boss boss;
    int rc = CmdShared::openProject(boss, _projName);
    // A project deleted since took its results along.
    if (rc == DAL_NOT_FOUND) return DAL_SUCCESS;
    if (rc != DAL_SUCCESS) return rc;
    // A record without keys can't gain any later, so it ends as done instead of failing on each
    // run.
    if (_keys.empty()) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "No keys were found in journaled command.");
        return DAL_SUCCESS;
    }
    std::list<Project::ResultRow> rows;
    rc = boss.getResultRows(_keys, rows);
    if (rc != DAL_SUCCESS) return rc;
    if (rows.empty()) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "No rows were found in journaled command.");
        return DAL_SUCCESS;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "About to delete %d files", int(rows.size()));
    // deleteResults needs this argument, but its value is not used here; the returned code alone
    // decides.
    bool consistent = true;
    return ResultCmdShared::deleteResults(boss, rows, name, "remove-file", "remove-synced",
                                          consistent);
}

void DeleteResultsRecovery::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    endRecovery(recover());
}

// ---- MoveResultsRecovery ------------------------------------------------------------------

MoveResultsRecovery::MoveResultsRecovery() : JournalRecord("MoveResultsRecovery", TYPE, 0) {}

// The keys are those of the source rows. They mean nothing in the destination database, where
// recover() looks results up by name.
MoveResultsRecovery::MoveResultsRecovery(std::string srcProj, std::string destProj,
                                         std::list<Project::ResultRow>& rows, unsigned reqID_)
    : JournalRecord("MoveResultsRecovery", TYPE, reqID_),
      _srcProj(std::move(srcProj)),
      _destProj(std::move(destProj)),
      _keys(keysOf(rows)) {}

void MoveResultsRecovery::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_journalPath", _journalPath);
    f.writeText("_srcProj", _srcProj);
    f.writeText("_destProj", _destProj);
    f.writeUnsigned("numKeys", _keys.size());
}

// Source comes before destination, and both are plain strings: swapping them on one side only
// would still read without error but reverse the move.
Marshal::StreamOpStatus MoveResultsRecovery::serialize(Marshal::IObjectWriter& w) {
    return writeRecord(w, CLASS_VERSION, [&](Marshal::IObjectWriter& o) {
        Marshal::writeCountedString(o, _srcProj);
        Marshal::writeCountedString(o, _destProj);
        Marshal::writeCountedString(o, _journalPath);
        writeKeys(o, _keys);
    });
}

Marshal::StreamOpStatus MoveResultsRecovery::deserialize(Marshal::IObjectReader& r) {
    uint32_t id = 0;
    std::string srcProj, destProj, journalPath;
    std::list<int> keys;
    Marshal::StreamOpStatus st = readRecord(r, CLASS_VERSION, id, [&](Marshal::IObjectReader& i) {
        return Marshal::readCountedString(i, srcProj) && Marshal::readCountedString(i, destProj) &&
               Marshal::readCountedString(i, journalPath) && readKeys(i, keys);
    });
    if (st != Marshal::STREAM_OK) return st;
    reqID = id;
    _srcProj = srcProj;
    _destProj = destProj;
    _journalPath = journalPath;
    _keys.swap(keys);
    return Marshal::STREAM_OK;
}

// The destination is opened only after the source. The code does not tell which of the two failed,
// which is why recover() asks the master about the destination separately.
int MoveResultsRecovery::openProjects(Project::Boss& source, Project::Boss& destination) {
    int rc = CmdShared::openProject(source, _srcProj);
    if (rc == DAL_SUCCESS) rc = CmdShared::openProject(destination, _destProj);
    return rc;
}

// Deletes destination rows and their files, to clear the way for the results that are about to be
// moved under the same names.
int MoveResultsRecovery::removeRowsFromDest(Project::Boss& destination,
                                            std::list<Project::ResultRow>& rows) {
    PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, name, "About to remove results");
    bool consistent = true;
    int rc = ResultCmdShared::deleteResults(destination, rows, name, "move-dest-file",
                                            "move-dest-synced", consistent);
    PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, name, "Finished removing results");
    return rc;
}

// Both lists hold source rows: rows are still to be moved, while those in alreadyMoved have their
// row and file in the destination. Either list may be empty, but recover() does not call this when
// both are.
int MoveResultsRecovery::moveRowsAndFiles(Project::Boss& source, Project::Boss& destination,
                                          std::list<Project::ResultRow>& rows,
                                          const std::list<Project::ResultRow>& alreadyMoved) {
    bool consistent = true;
    return ResultCmdShared::moveResults(source, destination, rows, alreadyMoved, name,
                                        consistent);
}

// Sorts the recorded results into those still to move, those already moved and the destination
// rows to replace, by comparing both databases and both folders. It then clears the replaced rows
// and moves the rest. The sorting starts afresh on each run, so an interrupted recovery can be
// repeated.
int MoveResultsRecovery::recover() {
    Project::Boss source, destination;
    int rc = openProjects(source, destination);
    // A project deleted since took its part of the move along, and one of
    // its name made later is another database: the record has nothing left
    // to do, and kept it would one day meet that other database.
    if (rc != DAL_SUCCESS && (rc == DAL_NOT_FOUND || unlisted(_destProj))) return DAL_SUCCESS;
    // Reached with a failure while the destination is still listed or the master can't be read:
    // the move may still have work to do, so the failure is passed on.
    if (rc != DAL_SUCCESS) return rc;
    if (_keys.empty()) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "No keys were found in journaled command.");
        return DAL_SUCCESS;
    }
    std::list<Project::ResultRow> srcRows;
    // Only results that still have a source row are looked at from here on.
    rc = source.getResultRows(_keys, srcRows);
    if (rc != DAL_SUCCESS) return rc;
    std::list<std::string> names;
    // The destination is searched by result name, because the recorded keys belong to the source
    // database.
    for (const Project::ResultRow& r : srcRows) names.push_back(r.getName());
    std::list<Project::ResultRow> destRows;
    rc = destination.getResultRows(names, destRows);
    if (rc != DAL_SUCCESS) return rc;

    // A destination row of a recorded result is either one the move was to
    // replace, or the moved result itself when the run stopped after adding
    // the rows: then its file is in the destination under the source row's
    // name and gone from the source, and it stays.
    const std::string from = source.getProjectDir();
    const std::string to = destination.getProjectDir();
    std::list<Project::ResultRow> toMove, alreadyMoved, toReplace;
    for (const Project::ResultRow& s : srcRows) {
        // Stays null when the destination has no row of this name; the result is then simply
        // moved, with nothing to replace.
        const Project::ResultRow* d = nullptr;
        for (const Project::ResultRow& r : destRows)
            if (r.getName() == s.getName()) d = &r;
        const std::string& f = s.getFileName();
        // All of these must hold. If both databases name a.tst with the same date and type, and
        // the file is only in the destination folder, the result counts as moved. If a.tst is
        // still in the source folder, the destination row is replaced and the result moved again.
        // The name check comes before the paths are built, so a name from the database can't point
        // outside the folders.
        bool moved = d && d->getFileName() == f && d->getDate() == s.getDate() &&
                     d->getResultType() == s.getResultType() &&
                     ResultCmdShared::isResultFileName(f) && fileExists(combine(to, f)) &&
                     !fileExists(combine(from, f));
        if (moved) {
            // The source row is kept, not the destination's, since it is the source that still has
            // a row for this result.
            alreadyMoved.push_back(s);
        } else {
            // Here the destination's own row is needed, because the deletion runs on that database
            // with its keys.
            if (d) toReplace.push_back(*d);
            toMove.push_back(s);
        }
    }
    // Done before the move, so that the names are free in the destination. A failure returns
    // before anything has been moved.
    if (!toReplace.empty()) {
        rc = removeRowsFromDest(destination, toReplace);
        if (rc != DAL_SUCCESS) return rc;
    }
    // No source row is left, so the move is complete. Results in alreadyMoved alone are reason to
    // go on, as their source rows still exist.
    if (toMove.empty() && alreadyMoved.empty()) return DAL_SUCCESS;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Add rows to dest");
    return moveRowsAndFiles(source, destination, toMove, alreadyMoved);
}

void MoveResultsRecovery::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    endRecovery(recover());
}

// ---- ImportProjectRecovery ------------------------------------------------------------------

ImportProjectRecovery::ImportProjectRecovery()
    : JournalRecord("ImportProjectRecovery", TYPE, 0), _addedProject(false) {}

// addedProject decides what recovery does: true removes the project again, false keeps it and only
// brings the master up to date.
ImportProjectRecovery::ImportProjectRecovery(std::string projName, bool addedProject,
                                             unsigned reqID_)
    : JournalRecord("ImportProjectRecovery", TYPE, reqID_),
      _projName(std::move(projName)),
      _addedProject(addedProject) {}

void ImportProjectRecovery::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_journalPath", _journalPath);
    f.writeText("_projName", _projName);
    f.writeBool("_addedProject", _addedProject);
}

Marshal::StreamOpStatus ImportProjectRecovery::serialize(Marshal::IObjectWriter& w) {
    return writeRecord(w, CLASS_VERSION, [&](Marshal::IObjectWriter& o) {
        Marshal::writeCountedString(o, _journalPath);
        Marshal::writeCountedString(o, _projName);
        o.writeBool(_addedProject);
    });
}

// The flag is read last, as it was written, and the members are set only once the whole record was
// read.
Marshal::StreamOpStatus ImportProjectRecovery::deserialize(Marshal::IObjectReader& r) {
    uint32_t id = 0;
    std::string journalPath, projName;
    bool added = false;
    Marshal::StreamOpStatus st = readRecord(r, CLASS_VERSION, id, [&](Marshal::IObjectReader& i) {
        return Marshal::readCountedString(i, journalPath) &&
               Marshal::readCountedString(i, projName) && i.readBool(added);
    });
    if (st != Marshal::STREAM_OK) return st;
    reqID = id;
    _journalPath = journalPath;
    _projName = projName;
    _addedProject = added;
    return Marshal::STREAM_OK;
}

// For a project that was there before the import, passes its label sets to the master again. For a
// project the import added, takes it out of the master and removes its folder.
int ImportProjectRecovery::recover() {
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Running import project recovery from journal");
    const std::string master = ResultFolder::getMasterDBPath();
    if (!_addedProject) {
        Project::Boss boss;
        if (CmdShared::openProject(boss, _projName) == DAL_SUCCESS) {
            if (boss.core()) (void)Project::MasterDB::labelSetChange(master, *boss.core());
        } else {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to open project!");
        }
        boss.close();
        // Success whatever happened above: the update is a single attempt, and a project that does
        // not open does not make the recovery fail.
        return DAL_SUCCESS;
    }
    std::string path;
    // The path has to be fetched before deleteProject, because afterwards the master no longer
    // tells which folder the project had.
    int rc = listedFolder(_projName, path);
    if (rc == DAL_NOT_FOUND) return DAL_SUCCESS;  // never listed, or removed already
    if (rc != DAL_SUCCESS) return rc;
    // The master entry goes before the folder, so a stop in between does not leave a listed
    // project without its files. If the entry can't be deleted, the folder stays untouched.
    rc = Project::MasterDB::deleteProject(master, _projName);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to delete project from master.");
        return rc;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Removing %s", path.c_str());
    (void)ResultFolder::rm(path.c_str(), false, true);
    return DAL_SUCCESS;
}

void ImportProjectRecovery::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    endRecovery(recover(), keptAfterFailure());
}

// ---- ImportResultsRecovery ------------------------------------------------------------------

ImportResultsRecovery::ImportResultsRecovery()
    : JournalRecord("ImportResultsRecovery", TYPE, 0), _addedProject(false) {}

// Either list may be null: serialize writes null as an empty list, and dump and recover() test for
// it.
ImportResultsRecovery::ImportResultsRecovery(std::string projName, bool addedProject,
                                             unsigned reqID_, Names newFiles,
                                             Names replacedFiles)
    : JournalRecord("ImportResultsRecovery", TYPE, reqID_),
      _projName(std::move(projName)),
      _addedProject(addedProject),
      _newFiles(std::move(newFiles)),
      _replacedFiles(std::move(replacedFiles)) {}

void ImportResultsRecovery::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_journalPath", _journalPath);
    f.writeText("_projName", _projName);
    f.writeBool("_addedProject", _addedProject);
    f.writeUnsigned("numAdded", _newFiles ? _newFiles->size() : 0);
    f.writeUnsigned("numOverwritten", _replacedFiles ? _replacedFiles->size() : 0);
}

Marshal::StreamOpStatus ImportResultsRecovery::serialize(Marshal::IObjectWriter& w) {
    return writeRecord(w, CLASS_VERSION, [&](Marshal::IObjectWriter& o) {
        // Written with writeString, not the writeCountedString of the other records, and so read
        // back with readString; the two sides have to change together.
        o.writeString(_journalPath);
        o.writeString(_projName);
        o.writeBool(_addedProject);
        writeNames(o, _newFiles);
        writeNames(o, _replacedFiles);
    });
}

Marshal::StreamOpStatus ImportResultsRecovery::deserialize(Marshal::IObjectReader& r) {
    uint32_t id = 0;
    std::string journalPath, projName;
    bool added = false;
    // Created up front because the reading lambda fills them through the pointers. After a
    // successful read both members are therefore non-null, even with no names in them.
    Names newFiles(new std::vector<std::string>), replaced(new std::vector<std::string>);
    Marshal::StreamOpStatus st = readRecord(r, CLASS_VERSION, id, [&](Marshal::IObjectReader& i) {
        return i.readString(journalPath) && i.readString(projName) && i.readBool(added) &&
               readNames(i, *newFiles) && readNames(i, *replaced);
    });
    if (st != Marshal::STREAM_OK) return st;
    reqID = id;
    _journalPath = journalPath;
    _projName = projName;
    _addedProject = added;
    _newFiles = newFiles;
    _replacedFiles = replaced;
    return Marshal::STREAM_OK;
}

// Goes on after a file that can't be deleted, so one bad file does not hold back the others, and
// reports DAL_IO_ERROR at the end.
int ImportResultsRecovery::deleteFiles(Project::Boss const& project,
                                       std::vector<std::string> const& names) {
    const std::string dir = project.getProjectDir();
    bool failed = false;
    for (const std::string& n : names) {
        // Names come from the journal on the card: only files of this folder.
        // Another name is skipped: no later run could delete it either.
        if (!ResultCmdShared::isResultFileName(n)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Not a result file: \"%s\"", n.c_str());
            continue;
        }
        std::string path = combine(dir, n);
        // A file that is already gone counts as deleted, since an earlier run may have got that
        // far. errno must be read straight after the call, before anything else can change it.
        if (deleteFile(path, false) != 0 && errno != ENOENT) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to delete %s. errno = %d", path.c_str(),
                      errno);
            failed = true;
        }
    }
    // Synced even when a deletion failed, so that the removals that did work survive a power loss.
    bool synced = syncFile(dir) == 0;
    return failed || !synced ? int(DAL_IO_ERROR) : int(DAL_SUCCESS);
}

// Undoes an import that did not commit by deleting its new files, or finishes one that did by
// deleting the files it replaced. A project made by the import is removed as a whole, and the file
// cleanup serves only when that fails.
int ImportResultsRecovery::recover() {
    Project::Boss boss;
    int rc = CmdShared::openProject(boss, _projName);
    if (rc == DAL_NOT_FOUND) return DAL_SUCCESS;  // no project, nothing of the import left
    if (rc != DAL_SUCCESS) return rc;
    // Holds the code of a failed removal from the master, to be returned even if the file cleanup
    // then succeeds. Inside this method it hides the helper function of the same name.
    int unlisted = DAL_SUCCESS;
    if (_addedProject) {
        // Copied while the project is open, as the folder is removed only after the close.
        const std::string dir = boss.getProjectDir();
        boss.close();
        unlisted = Project::MasterDB::deleteProject(ResultFolder::getMasterDBPath(), _projName);
        if (unlisted == DAL_SUCCESS)
            return ResultFolder::rm(dir.c_str(), false, true) == 0 ? int(DAL_SUCCESS)
                                                                   : int(DAL_IO_ERROR);
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to delete project from master. ret = %d",
                  unlisted);
        // The project stays to the user, and this record ends: the copies
        // no row names go now, as in a project the import did not make.
        rc = CmdShared::openProject(boss, _projName);
        // The project was closed above and has to be opened again for the cleanup. If that fails,
        // the first failure is reported, not this one.
        if (rc != DAL_SUCCESS) return unlisted;
    }
    // Without new files there is nothing to tell whether the import committed, so the replaced
    // files are left alone too.
    if (!_newFiles || _newFiles->empty()) return unlisted;

    // The import committed when a row names one of its new files; a file
    // that a row names is never deleted.
    std::list<Project::ResultRow> rows;
    rc = boss.getResultRows(false, rows);
    // Without the rows it is unknown which files are in use, so none is deleted.
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Problem with ImportResultsRecovery. ret = %d", rc);
        return rc;
    }
    std::set<std::string> named;
    for (const Project::ResultRow& r : rows) named.insert(r.getFileName());
    bool committed = false;
    for (const std::string& f : *_newFiles) committed = committed || named.count(f) != 0;
    std::vector<std::string> doomed;
    // Say the import brought b.tst in place of a.tst. If a row names b.tst, it committed and a.tst
    // goes; if the rows still name a.tst and not b.tst, it did not commit and b.tst goes.
    const Names& candidates = committed ? _replacedFiles : _newFiles;
    // Only _replacedFiles can be null here, as _newFiles was tested above.
    if (candidates) {
        for (const std::string& f : *candidates)
            if (!named.count(f)) doomed.push_back(f);
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Import %s: deleting %d files",
              committed ? "committed" : "not committed", int(doomed.size()));
    rc = deleteFiles(boss, doomed);
    // A failed removal from the master outranks the result of the cleanup.
    return unlisted != DAL_SUCCESS ? unlisted : rc;
}

void ImportResultsRecovery::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    endRecovery(recover(), keptAfterFailure());
}

}  // namespace PSS
