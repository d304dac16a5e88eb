/*
 * Brings results into the unit's projects, from an external drive or from a plain folder. The
 * drive import first collects the files in _fileMap, then matches them against the project's rows,
 * and only then journals the planned file names and copies inside one database transaction. The
 * entries of _fileMap point into the row list owned by run(), so that list has to outlive the
 * copying. Until the commit a failure is undone through the journal record; after it the work only
 * goes forward. The folder import at the end has no such frame and adds one result at a time.
 */
#include "DriveImportCmds.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "CmdShared.h"
#include "CrashPoint.h"
#include "DirEntIter.h"
#include "DriveCmds.h"
#include "RecoveryCmds.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "model/ResultFile.h"
#include "model/ResultSummary.h"
#include "model/SpecialChars.h"
#include "project/Boss.h"
#include "project/Bounds.h"
#include "project/MasterDB.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

// Trace channel shared with the other result commands.
const unsigned CHAN = ResultCmdShared::CHAN;
// A progress signal goes out for the files 0, 50, 100 and so on, which keeps a large import from
// sending one per file.
const unsigned PROGRESS_EVERY = 50;
const float WALK_START = 0.02f;
// The copy phase starts here and spans 0.5, so that it meets COPY_END, which is signalled once all
// files are copied and before the flush.
const float COPY_START = 0.4f;
const float COPY_END = 0.9f;

// The flag is a static of Cmd, so it is not tied to one ImportResults object. The loops poll it
// once per folder or file; a single copy is not interrupted.
bool aborted() { return Cmd::_abortFlag.load(); }

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// start + i * span / n, the quotient in double with n as a float, the sum
// rounded to a float.
float share(float start, double span, size_t i, size_t n) {
    // An n of 0 is replaced by 1 to avoid dividing by zero. In the copy phase, file 50 of 200
    // gives 0.4 + 50 * 0.5 / 200 = 0.525.
    return float(double(start) + double(i) * span / double(float(n ? n : 1)));
}

}  // namespace

// Takes ownership of resultNames. A null pointer becomes an empty set, and an empty set means
// every result of the project's numbered folders.
ImportResults::ImportResults(std::string drivePath, std::string deviceFolder, std::string projName,
                             std::set<std::string>* resultNames, unsigned dupAction,
                             unsigned reqID_)
    : Cmd("ImportResults", TYPE, true, reqID_),
      _drivePath(std::move(drivePath)),
      _deviceFolder(std::move(deviceFolder)),
      _projName(std::move(projName)),
      _resultNames(resultNames ? resultNames : new std::set<std::string>()),
      _dupAction(dupAction),
      _limitType(StorageDbus::LIMIT_NONE),
      _readerStatus2Count(0),
      _unreadableCount(0) {}

// Sends an interim response without a project core, carrying the duplicates and counts gathered so
// far. The final response comes from run() alone.
void ImportResults::progress(float fraction) {
    ResultCmdSignal::ImportResultsResp(CmdShared::connection(), reqID, unsigned(status), nullptr,
                                       _duplicates, StorageDbus::PROCESS_IN_PROGRESS, _limitType,
                                       _readerStatus2Count, _unreadableCount, fraction);
}

// Runs the import as a chain of steps guarded by rc: after the first failure the later steps are
// passed over, and control still reaches the clean-up and the answer at the end. The flags isNew,
// journaled and committed record how far it got and decide between undoing, finishing later and
// dropping the journal.
void ImportResults::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    DBusConnection* conn = CmdShared::connection();
    ResultCmdSignal::ImportResultsResp(conn, reqID, unsigned(status), nullptr, _duplicates,
                                       StorageDbus::PROCESS_STARTED, _limitType, 0, 0, 0.0f);
    Project::Boss boss;
    std::list<Project::ResultRow> rows;
    // The record gets these same two containers, so it knows the files to remove on an undo and
    // the files to let go after a commit. They are filled by buildCopyList before the record is
    // journaled.
    ImportResultsRecovery::Names newFiles(new std::vector<std::string>);
    ImportResultsRecovery::Names replacedFiles(new std::vector<std::string>);
    const std::string master = ResultFolder::getMasterDBPath();
    bool isNew = false, journaled = false, committed = false;

    int rc = DAL_SUCCESS;
    // The names asked for are held to the reply budget as well, because names found to be
    // duplicates travel back in the response.
    if (!ResultCmdShared::isDeviceFolderName(_deviceFolder) ||
        !Project::Bounds::fileNameFits(_projName) ||
        replyBytesOf(std::list<std::string>(_resultNames->begin(), _resultNames->end())) >
            DRIVE_REPLY_BUDGET)
        rc = DAL_INVALID_ARGUMENT;
    // An empty drive path would make the unit's own root the drive: it names
    // no drive at all.
    if (rc == DAL_SUCCESS && _drivePath.empty()) rc = DAL_DRIVE_ERROR;
    // The project folder on the drive carries the escaped form of the name, hence rmSpChar. The
    // path is built even when a check above failed, but is used only while rc is DAL_SUCCESS.
    const std::string srcPath =
        combine(combine(StorageLayout::driveProjectsDir(_drivePath), _deviceFolder),
                Tarsel::rmSpChar(_projName, true));
    // Every level a folder of the drive itself: no link leads out of it.
    if (rc == DAL_SUCCESS && !ResultCmdShared::isRealFolderBelow(_drivePath, srcPath)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "No project folder %s", srcPath.c_str());
        // If the drive is there, the device or project named was wrong; if it is gone, the fault
        // lies with the drive.
        rc = fileExists(_drivePath) ? DAL_INVALID_ARGUMENT : DAL_DRIVE_ERROR;
    }
    if (rc == DAL_SUCCESS) {
        rc = CmdShared::openProject(boss, _projName);
        // An unknown project is no error here but one to be created. It is only counted against
        // the project limit now; the creation waits until the files are checked and the journal is
        // written.
        if (rc == DAL_NOT_FOUND) {
            int n = 0;
            rc = Project::MasterDB::getNumProjects(master, n);
            if (rc == DAL_SUCCESS && n >= int(ResultCmdShared::MAX_PROJECTS)) {
                _limitType = StorageDbus::LIMIT_PROJECTS;
                rc = DAL_LIMIT_REACHED;
            }
            isNew = rc == DAL_SUCCESS;
        } else if (rc != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Troubles opening project");
        }
    }
    if (rc == DAL_SUCCESS) rc = findFilesOnThumbDrive(boss, srcPath);
    // buildCopyList walks the rows and _fileMap side by side, which works only when the rows are
    // sorted by name. A new project has no rows, and boss is not open for it.
    if (rc == DAL_SUCCESS && !isNew) {
        rc = boss.getResultRows(false, rows);
        rows.sort(cmpResultRowName);
    }
    if (rc == DAL_SUCCESS) rc = buildCopyList(boss, srcPath, rows, *newFiles, *replacedFiles);

    ImportResultsRecovery record(_projName, isNew, reqID, newFiles, replacedFiles);
    if (rc == DAL_SUCCESS) {
        // The journal has to be on record before the first project folder or file is made.
        // Otherwise a power loss during the copying would leave files that nothing knows how to
        // remove.
        if (ResultCmdShared::journalCmd(record) != 0) {
            PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to journal command.");
            rc = DAL_ERROR;
        } else {
            journaled = true;
            PSS_CRASH_POINT("import-journaled");
        }
        if (journaled && isNew) {
            std::string folder;
            // boss is closed before the helper gets it to create the project, and opened again on
            // the finished project for the transaction below.
            boss.close();
            rc = ResultCmdShared::addProjectHelper(_projName, boss, folder, nullptr);
            if (rc == DAL_LIMIT_REACHED) _limitType = StorageDbus::LIMIT_PROJECTS;
            if (rc == DAL_SUCCESS) rc = CmdShared::openProject(boss, _projName);
            PSS_CRASH_POINT("import-new-project");
        }
        if (journaled && rc == DAL_SUCCESS) {
            // Files are copied and rows written under one transaction, so the database shows
            // either the whole import or none of it. The cursor, timestamps and core are stored in
            // the same transaction to agree with the new rows.
            rc = boss.startTransaction();
            if (rc == DAL_SUCCESS) rc = copyResults(boss, srcPath);
            if (rc == DAL_SUCCESS) rc = boss.updateActiveCursor();
            if (rc == DAL_SUCCESS) rc = boss.updateTimestamps();
            if (rc == DAL_SUCCESS) rc = boss.storeCore();
            if (rc == DAL_SUCCESS) rc = boss.commitTransaction();
            if (rc == DAL_SUCCESS) {
                committed = true;
                PSS_CRASH_POINT("import-committed");
            } else {
                // This takes back the rows only. The files already copied are removed further down
                // by record.run().
                boss.rollbackTransaction();
            }
        }
    }
    // Past the commit the import is done: what fails now is finished at the
    // next start, never undone (the undo would take the committed files).
    bool finishLater = false;
    if (committed) {
        // The old files go only now: before the commit the database still pointed to them, and a
        // rollback would have needed them.
        if (record.deleteFiles(boss, *replacedFiles) != DAL_SUCCESS) {
            rc = DAL_IO_ERROR;
            finishLater = !isNew;
        }
        PSS_CRASH_POINT("import-replaced-deleted");
        std::string folder, last;
        split(boss.getProjectDir(), folder, last);
        // The master database is updated after the commit, from the core just stored. An earlier
        // error in rc is kept, so masterRc counts only if the deletion went well.
        int masterRc = boss.core() ? Project::MasterDB::addProject(master, *boss.core(), last, true)
                                   : int(DAL_FAILURE);
        if (rc == DAL_SUCCESS) rc = masterRc;
        if (rc == DAL_SUCCESS) rc = CmdShared::copyCore(boss, rc, _core);
    }
    boss.close();
    if (journaled) {
        // Nothing was committed, so running the record undoes the import. The journal stays if
        // that undo failed and the record asks to be kept; otherwise it is removed, so that the
        // next start does not run it again.
        if (rc != DAL_SUCCESS && !committed) {
            record.run();
            finishLater = record.status != 0 && record.keptAfterFailure();
        }
        if (finishLater)
            ResultCmdShared::keepJournal();
        else
            ResultCmdShared::removeJournal();
        PSS_CRASH_POINT("import-done");
    }
    // A failed import answers without a core, even if one was already copied. The duplicates,
    // limit type and counts are still sent, as they tell the caller what was found.
    if (rc != DAL_SUCCESS) _core.reset();
    keepWithinBytes(_duplicates, DRIVE_REPLY_BUDGET);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::ImportResultsResp(c, reqID, code, _core.get(), _duplicates,
                                           StorageDbus::PROCESS_FINISHED, _limitType,
                                           _readerStatus2Count, _unreadableCount, 1.0f);
    });
}

// Fills _fileMap with result name to path relative to srcPath, then checks the limits and the free
// space. It reads no file contents; that is left to buildCopyList. boss may be closed here, when
// the project is yet to be created.
int ImportResults::findFilesOnThumbDrive(Project::Boss& boss, std::string const& srcPath) {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // Remembered up front because names are erased from the set as they are found. Testing the set
    // later would take "all names found" for "no names given" and import everything.
    const bool named = !_resultNames->empty();
    uint64_t total = 0;  // may pass 4 GiB
    int rc = DAL_SUCCESS;
    const size_t prefix = strlen(UploadResults::DUPLICATES_FOLDER_PREFIX);
    for (DirEntIter sub(srcPath, true); !sub.end(); sub.advance()) {
        if (aborted()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
            return DAL_ABORTED;
        }
        const std::string subName = sub.get();
        // The DUP folders hold kept versions of results and are left out: "07" is walked, "DUP07"
        // is not.
        if (subName.compare(0, prefix, UploadResults::DUPLICATES_FOLDER_PREFIX) == 0) continue;
        const std::string folder = combine(srcPath, subName);
        for (DirEntIter f(folder, false); !f.end(); f.advance()) {
            const std::string file = f.get();
            // A bare ".tst" has no result name and is passed over; "a.tst" gives the name "a".
            // spChar turns the escapes of the file name back into the characters of the result
            // name.
            if (file.size() <= 4 || !endsWith(file, ".tst")) continue;
            const std::string key = Tarsel::spChar(file.substr(0, file.size() - 4));
            if (named) {
                auto it = _resultNames->find(key);
                if (it == _resultNames->end()) continue;
                // What remains in the set after the walk is what the drive does not hold. A second
                // file of the same name no longer matches and is skipped, so the check for doubles
                // below takes effect only when no names were given.
                _resultNames->erase(it);
            }
            struct stat st;
            // A link could lead anywhere: only the drive's own files count.
            if (::lstat(combine(folder, file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                ++_unreadableCount;
                continue;
            }
            // No result is that large: counted like any file that does not read.
            if (uint64_t(st.st_size) > Project::Bounds::MAX_RESULT_BYTES) {
                PSS_TRACE(CHAN, TRACE_WARNING, name, "%s/%s is larger than any result",
                          subName.c_str(), file.c_str());
                ++_unreadableCount;
                continue;
            }
            total += uint64_t(st.st_size);
            // The same name in two folders, such as 00/a.tst and 01/a.tst, leaves no way to tell
            // which one is meant. The walk goes on, so that each such name is traced, and the
            // import is refused afterwards.
            if (!_fileMap.emplace(key, SrcDstResFilename(combine(subName, file))).second) {
                PSS_TRACE(CHAN, TRACE_WARNING, name, "%s is on the drive twice", key.c_str());
                rc = DAL_CORRUPT;
            }
        }
    }
    // One missing name refuses the whole import. A name whose file was there but did not count as
    // readable has been erased already and is not missing.
    if (!_resultNames->empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "%u names asked for are not on the drive",
                  unsigned(_resultNames->size()));
        return DAL_INVALID_ARGUMENT;
    }
    if (rc != DAL_SUCCESS) return rc;
    int unitCount = 0;
    long long unitBytes = 0;
    rc = Project::MasterDB::getTotalResultUsage(ResultFolder::getMasterDBPath(), unitCount,
                                                unitBytes);
    if (rc != DAL_SUCCESS) return rc;
    int projCount = 0;
    (void)boss.getNumResults(projCount);  // a project not made yet counts none
    // Every file found counts as an addition here, including those that buildCopyList later drops
    // as identical or reported. Signed counts are raised to at least 0 before the cast, since a
    // negative one would become huge as size_t.
    const size_t found = _fileMap.size();
    if (found + size_t(std::max(projCount, 0)) > Project::Bounds::MAX_PROJECT_RESULTS) {
        _limitType = StorageDbus::LIMIT_RESULTS_IN_PROJECT;
        return DAL_LIMIT_REACHED;
    }
    if (found + size_t(std::max(unitCount, 0)) > Project::Bounds::MAX_UNIT_RESULTS) {
        _limitType = StorageDbus::LIMIT_RESULTS_ON_UNIT;
        return DAL_LIMIT_REACHED;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "%u files, %llu bytes", unsigned(found),
              static_cast<unsigned long long>(total));
    // Replaced files are deleted only after the commit, so old and new versions lie side by side
    // for a while. The space is therefore asked for the full total, with nothing deducted for
    // replacements.
    if (!isSpaceAvailable(total)) return DAL_NO_SPACE;
    return DAL_SUCCESS;
}

// Decides for each file whether it is new, a replacement or not to be copied, and reduces _fileMap
// to the entries to copy. Those kept get their row, and the file names go to newFiles and
// replacedFiles for the journal. Nothing is written to the project yet.
int ImportResults::buildCopyList(Project::Boss& boss, std::string const& srcPath,
                                 std::list<Project::ResultRow>& rows,
                                 std::vector<std::string>& newFiles,
                                 std::vector<std::string>& replacedFiles) {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // rows is sorted by name; new rows go in front of the cursor's range.
    auto cursor = rows.begin();
    size_t i = 0;
    for (auto it = _fileMap.begin(); it != _fileMap.end(); ++i) {
        const std::string& key = it->first;
        SrcDstResFilename& entry = it->second;
        const std::string source = combine(srcPath, entry._srcFile);
        struct stat st;
        // The file was there during the walk, so a failure now is taken as trouble with the drive
        // and ends the import.
        if (::stat(source.c_str(), &st) != 0) return DAL_DRIVE_ERROR;
        Tarsel::ResultSummary summary;
        int readerStatus = Tarsel::readResultSummary(summary, source, true);
        bool keep = false;
        if (readerStatus == Tarsel::RESULT_READ_OK) {
            // The name comes from the drive's file name ("%FF" is a byte).
            if (summary.getResultName() != key || !Project::Bounds::fileNameFits(key) ||
                !Project::Bounds::isBusText(key)) {
                ++_unreadableCount;
            } else {
                while (cursor != rows.end() && cursor->getName().compare(key) < 0) ++cursor;
                if (cursor != rows.end() && cursor->getName() == key) {
                    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Possible duplicate, name = %s",
                              key.c_str());
                    // Setting the drive's summary on a copy of the row leaves the other fields,
                    // such as the file name, equal. The comparison therefore tells whether the
                    // summary would change anything.
                    Project::ResultRow copy = *cursor;
                    copy.set(summary);
                    if (copy == *cursor) {
                        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                                  "Identical ResultSummary, silently ignore.");
                    } else if (_dupAction == StorageDbus::DUP_REPORT) {
                        // The file is not copied, only named in the response; results that are new
                        // to the project are still imported by the same command.
                        _duplicates.push_back(key);
                    } else {
                        // The factory lets only report and replace-all through.
                        std::string newName;
                        if (ResultCmdShared::getNextFilename(key, cursor->getFileName(),
                                                             newName) != 0)
                            return DAL_INVALID_ARGUMENT;
                        // The old name has to be saved before setFileName overwrites it. The
                        // replacement gets a file name of its own, so the old file stays whole
                        // until the commit.
                        replacedFiles.push_back(cursor->getFileName());
                        cursor->set(summary);
                        cursor->setFileName(newName);
                        cursor->setUploaded(false);
                        // List elements keep their address when others are added, so this pointer
                        // stays good through the later push_front calls.
                        entry._row = &*cursor;
                        entry._replace = true;
                        newFiles.push_back(newName);
                        keep = true;
                    }
                    ++cursor;
                } else {
                    Project::ResultRow row;
                    row.set(summary);
                    std::string fileName;
                    if (ResultCmdShared::getNextFilename(key, "", fileName) != 0)
                        return DAL_INVALID_ARGUMENT;
                    row.setFileName(fileName);
                    row.setUploaded(false);
                    int lsid = 0;
                    // A project not created yet has no label sets to search, so its rows start
                    // with label set 0.
                    int r = boss.isOpen() ? boss.determineResultRowLSID(row.getName(),
                                                                        row.getResultType(), lsid)
                                          : int(DAL_SUCCESS);
                    if (r != DAL_SUCCESS) return r;
                    row.setLabelSetID(lsid);
                    rows.push_front(row);
                    entry._row = &rows.front();
                    entry._replace = false;
                    newFiles.push_back(fileName);
                    keep = true;
                }
            }
        } else if (readerStatus == Tarsel::RESULT_READ_UNKNOWN_VERSION) {
            // Counted apart from the unreadable ones, so that the response can tell an unknown
            // version from a damaged file.
            ++_readerStatus2Count;
        } else if (readerStatus == Tarsel::RESULT_READ_WRONG_KIND ||
                   readerStatus == Tarsel::RESULT_READ_DAMAGED ||
                   readerStatus == Tarsel::RESULT_READ_TRUNCATED) {
            ++_unreadableCount;
        }
        if (aborted()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
            return DAL_ABORTED;
        }
        if (i % PROGRESS_EVERY == 0) progress(share(WALK_START, 0.38, i, _fileMap.size()));
        // Each entry that stays has its _row set, which copyEach relies on when it dereferences
        // the pointer without a check.
        it = keep ? std::next(it) : _fileMap.erase(it);
    }
    return DAL_SUCCESS;
}

// Needs the transaction that run() has started. The copying sits in copyEach so that each of its
// early returns comes back here and the folder descriptor is closed.
int ImportResults::copyResults(Project::Boss& boss, std::string const& srcPath) {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    const std::string dir = boss.getProjectDir();
    // Opened before the copies: syncfs then tells of a write of any of them
    // that did not reach the card, which sync() never does.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return DAL_IO_ERROR;
    int rc = copyEach(boss, srcPath, dir);
    if (rc == DAL_SUCCESS) {
        progress(COPY_END);
        // Before the commit, which lets the replaced files go.
        if (::syncfs(dirFd) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to flush %s, errno = %d", dir.c_str(), errno);
            rc = DAL_IO_ERROR;
        }
    }
    ::close(dirFd);
    return rc;
}

// Copies the files one by one and writes each row right after its file. It stops at the first
// error and leaves the clean-up to run().
int ImportResults::copyEach(Project::Boss& boss, std::string const& srcPath,
                            std::string const& dir) {
    size_t i = 0;
    for (auto it = _fileMap.begin(); it != _fileMap.end(); ++it, ++i) {
        SrcDstResFilename& entry = it->second;
        Project::ResultRow& row = *entry._row;
        const std::string dest = combine(dir, row.getFileName());
        if (cp(combine(srcPath, entry._srcFile), dest, false) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to copy %s, errno = %d",
                      entry._srcFile.c_str(), errno);
            return DAL_DRIVE_ERROR;
        }
        PSS_CRASH_POINT("import-file");
        struct stat st;
        if (::stat(dest.c_str(), &st) != 0) return DAL_IO_ERROR;
        // The size is taken from the copy on the unit, not from the drive.
        row.setSize(getFileSize(st));
        // The variants without a transaction of their own are used because run() holds one around
        // all files.
        int rc = entry._replace ? boss.updateResultRow_NoTransaction(row)
                                : boss.addResultRow_NoTransaction(row);
        if (rc != DAL_SUCCESS) return rc;
        // An abort between files is treated like a failure: run() rolls back the rows and has the
        // record remove the files copied so far.
        if (aborted()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
            return DAL_ABORTED;
        }
        if (i % PROGRESS_EVERY == 0) progress(share(COPY_START, 0.5, i, _fileMap.size()));
    }
    return DAL_SUCCESS;
}

}  // namespace PSS

namespace PSS {

// Imports the result files of a folder into the open project boss. There is no journal and no
// transaction around the loop, so results added before an error stay. Without ignoreErrors the
// first reader or database error sets rc, which ends the loop; with it, such files are passed
// over. Results whose name the project already has are returned in skipped.
int ResultCmdShared::importResults(std::string folder, Project::Boss& boss, bool ignoreErrors,
                                   std::list<Project::ResultRow>& skipped) {
    PSS_TRACE(CHAN, TRACE_ENTRY, className, "");
    if (folder.empty()) return DAL_INVALID_ARGUMENT;
    std::list<std::string> files;
    getResultList(folder.c_str(), files);
    const std::string master = ResultFolder::getMasterDBPath();
    Project::ResultRow row;
    int rc = DAL_SUCCESS;
    for (auto it = files.begin(); it != files.end() && rc == DAL_SUCCESS; ++it) {
        const std::string source = combine(folder, *it);
        struct stat st;
        // Links, other non-regular entries and oversized files are passed over whatever
        // ignoreErrors says. lstat looks at the entry itself, so a link is not followed.
        if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            uint64_t(st.st_size) > Project::Bounds::MAX_RESULT_BYTES)
            continue;
        Tarsel::ResultSummary summary;
        int readerStatus = Tarsel::readResultSummary(summary, source, false);
        if (readerStatus != Tarsel::RESULT_READ_OK) {
            if (!ignoreErrors) rc = CmdShared::mapResultReaderStatusToDAL(readerStatus);
            continue;
        }
        if (!Project::Bounds::fileNameFits(summary.getResultName())) continue;
        // row is reused across files; starting from a fresh one keeps values of the previous
        // result from leaking into this one.
        row = Project::ResultRow();
        row.set(summary);
        row.setSize(getFileSize(st));
        // The unit names its files after the result, whatever the folder called it.
        std::string fileName;
        if (getNextFilename(row.getName(), "", fileName) != 0) continue;
        row.setFileName(fileName);
        int lsid = 0;
        bool exists = false;
        int r = boss.searchLabelSetsforMatch(row.getName(), row.getResultType(), lsid);
        // Asked before the copy, so an existing result is never touched. The skipped row already
        // carries its size, file name and label set for the caller.
        if (r == DAL_SUCCESS) r = boss.resultExists(row.getName(), exists);
        if (r != DAL_SUCCESS) {
            if (!ignoreErrors) rc = r;
            continue;
        }
        row.setLabelSetID(lsid);
        if (exists) {
            PSS_TRACE(CHAN, TRACE_DETAIL, className,
                      "Result with name %s already exists.  Skipping.", row.getName().c_str());
            skipped.push_back(row);
            continue;
        }
        if (cp(source, combine(boss.getProjectDir(), fileName), true) != 0) {
            PSS_TRACE(CHAN, TRACE_WARNING, className, "cp failed. %d", errno);
            continue;
        }
        // The file is copied first, so a row is added only once its file is in the project folder.
        // The master database path goes along with each single row.
        r = boss.addResultRow(row, false, master);
        if (r != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_DETAIL, className, "Failed to add %s. ret = %d",
                      row.getName().c_str(), r);
            if (!ignoreErrors) rc = r;
        }
    }
    return rc;
}

}  // namespace PSS
