/*
 * Runs three commands on an external drive: copying a project's results to it, listing the
 * projects found there, and removing one project's upload. The upload checks the drive, indexes
 * the results already there, copies row by row and marks results as uploaded only after the files
 * have been found on the flushed drive. Each command carries one result code through its steps, so
 * that the first failure skips the later work, and still ends in a single final answer. A shared
 * abort flag is polled between items, and replies that carry lists are cut to a byte budget.
 */
#include "DriveCmds.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "CmdShared.h"
#include "DirEntIter.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "fileio/AtomicFile.h"
#include "marshal/Marshal.h"
#include "model/ResultFile.h"
#include "model/ResultSummary.h"
#include "model/SpecialChars.h"
#include "project/Boss.h"
#include "project/Bounds.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;
// The single-precision 0.9 the upload's copying runs up to.
const double COPY_SHARE = double(0.9f);

bool aborted() { return Cmd::_abortFlag.load(); }

// A string shorter than the prefix just compares unequal, so no length check is needed first.
bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Only ASCII letters change. Names that differ in the case of other letters keep different folded
// forms, which is why the upload also asks the drive itself with lstat before it takes a name.
std::string folded(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// A path without a slash comes back whole. That lets a bare file name be compared with full paths
// in fn_compare.
std::string lastComponent(const std::string& path) {
    std::string::size_type pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Makes base + name a folder (0755) and checks that it is one, not a link
// or a file the drive put there: nothing is written through it otherwise.
bool makeDriveDir(const std::string& base, const std::string& name) {
    // The two parts are joined as they stand, so base has to end in a slash. The check comes after
    // the creation because a folder that was already there needs it just as much.
    return createRelativeDir(base, name, 0755) && ResultCmdShared::isRealFolder(base + name);
}

// Pads to two digits: prefix "DUP" and 7 give "DUP07", an empty prefix and 12 give "12".
std::string numberedName(const std::string& prefix, unsigned n) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02u", n);
    return prefix + buf;
}

}  // namespace

// Length, text, NUL, padding.
static size_t replyBytesOf(const std::string& name) { return 4 + name.size() + 1 + 3; }

// Counts the largest padding for each name, so the sum may be above the real size but not below
// it: a name of 5 bytes counts 4 + 5 + 1 + 3 = 13.
size_t replyBytesOf(const std::list<std::string>& names) {
    size_t n = 0;
    for (const std::string& s : names) n += replyBytesOf(s);
    return n;
}

// Keeps the longest run of names from the front that fits and tells whether some were dropped.
// With a budget of 30 and names of 5 bytes (13 each), two stay at 26 and the third would make 39.
// A total equal to the budget still fits.
bool keepWithinBytes(std::list<std::string>& names, size_t budget) {
    size_t n = 0;
    auto it = names.begin();
    for (; it != names.end(); ++it) {
        const size_t more = replyBytesOf(*it);
        if (n + more > budget) break;
        n += more;
    }
    const bool cut = it != names.end();
    names.erase(it, names.end());
    return cut;
}

// ---- UploadResults ------------------------------------------------------------------

const char* const UploadResults::DUPLICATES_FOLDER_PREFIX = "DUP";

// Takes over the list of names. A null pointer becomes an empty list, so the steps of run can use
// it without a check, and an empty list stands for the whole project.
UploadResults::UploadResults(std::string destPath, std::string mainSerial, std::string projName,
                             bool skipUploaded, std::list<std::string>* resultNames,
                             unsigned dupAction, unsigned reqID_)
    : Cmd("UploadResults", TYPE, true, reqID_),
      _destPath(std::move(destPath)),
      _mainSerial(std::move(mainSerial)),
      _projName(std::move(projName)),
      _skipUploaded(skipUploaded),
      _resultNames(resultNames ? resultNames : new std::list<std::string>()),
      _dupAction(dupAction),
      _totalBytes(0),
      _bytesUploaded(0) {}

// Orders paths by file name alone, so "00/A.tst" and "03/A.tst" are the same key. uploadRoutine
// relies on this when it looks up a bare drive name and gets the full path of the file. The
// comparison is exact about letter case.
bool UploadResults::fn_compare(const std::string& a, const std::string& b) {
    return strcmp(lastComponent(a).c_str(), lastComponent(b).c_str()) < 0;
}

void UploadResults::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Project::Boss boss;
    std::list<Project::ResultRow> rows;
    DriveFiles results(fn_compare), kept(fn_compare);
    std::list<unsigned> uploadedIds;
    bool fetched = false;

    // Holds the first failure. The steps below run only while it is DAL_SUCCESS, but closing the
    // project and answering happen in every case.
    int rc = DAL_SUCCESS;
    // The names asked for go back in the reply, less those dealt with. A list too long for the
    // reply is therefore refused before anything is copied.
    if (_destPath.empty() || _projName.empty() || !ResultCmdShared::isDeviceFolderName(_mainSerial) ||
        replyBytesOf(*_resultNames) > DRIVE_REPLY_BUDGET)
        rc = DAL_INVALID_ARGUMENT;
    else if (aborted())
        rc = DAL_ABORTED;
    if (rc == DAL_SUCCESS) rc = createBoss(boss);
    if (rc == DAL_SUCCESS) {
        rc = getResultRowList(boss, rows);
        fetched = rc == DAL_SUCCESS;
    }
    if (rc == DAL_SUCCESS) {
        for (const Project::ResultRow& r : rows) _totalBytes += r.getSize();
        rc = prepCheckDest(rows);
    }
    if (rc == DAL_SUCCESS) rc = gatherExistingResults(results, kept);
    if (rc == DAL_SUCCESS) rc = uploadRoutine(&rows, &results, &kept, uploadedIds);
    if (rc == DAL_SUCCESS) rc = finishUpload(boss, uploadedIds);
    // Nothing is written to the drive before the rows are fetched. After that, even a failed or
    // aborted upload may have left copies, and they are flushed too.
    if (fetched) ::sync();
    boss.close();

    // An abort is answered without names. The pointer may be null from here on, so the code after
    // this has to test it.
    if (rc == DAL_ABORTED) _resultNames.reset();
    // Names of stored results are file names, so this is a last guard.
    if (_resultNames) keepWithinBytes(*_resultNames, DRIVE_REPLY_BUDGET);
    // The state PROCESS_FINISHED and the share 1.0 go out after a failure as well; only the code
    // tells the receiver how the upload ended.
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::UploadResultsResp(c, reqID, code, StorageDbus::PROCESS_FINISHED,
                                           _resultNames.get(), 1.0);
    });
}

// Also keeps the project's folder, which the upload needs later to find the source files.
int UploadResults::createBoss(Project::Boss& boss) {
    int rc = CmdShared::openProject(boss, _projName);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to open given project! | %s:%d", __FILE__,
                  __LINE__);
        return rc;
    }
    _projDir = boss.getProjectDir();
    return DAL_SUCCESS;
}

// Leaves the rows to copy in rows and the names still outstanding in _resultNames. With no names
// given, it takes the project's rows and fills the list from them; _skipUploaded counts only in
// that case. With names given, exactly those are looked up, whether uploaded before or not.
int UploadResults::getResultRowList(Project::Boss& boss, std::list<Project::ResultRow>& rows) {
    if (_resultNames->empty()) {
        int rc = boss.getResultRows(_skipUploaded, rows);
        if (rc != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_ERROR, name,
                      "Unable to get result rows from project! | %s:%d", __FILE__, __LINE__);
            return rc;
        }
        for (const Project::ResultRow& r : rows) _resultNames->push_back(r.getName());
        return DAL_SUCCESS;
    }
    int rc = boss.getResultRows(*_resultNames, rows);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Unable to get specific result rows from project! | %s:%d", __FILE__, __LINE__);
        return rc;
    }
    // A name asked for twice is uploaded once.
    std::set<int> seen;
    // insert reports false for an ID already seen, so rows with the IDs 4, 7, 4 become 4, 7.
    rows.remove_if([&](const Project::ResultRow& r) { return !seen.insert(r.getID()).second; });
    return DAL_SUCCESS;
}

// Makes sure that the drive is mounted and has room, then builds the project's folder on it and
// leaves the path in _destProjDir. The later steps need that path, so this has to succeed first.
int UploadResults::prepCheckDest(std::list<Project::ResultRow>& rows) {
    // Rows that turn out to be on the drive already are counted too, while kept duplicates are
    // not. Room that runs out later is reported by copyFailed with the same code as here.
    uint64_t total = 0;
    for (const Project::ResultRow& r : rows) total += r.getSize();
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Total Bytes to Upload: %llu",
              static_cast<unsigned long long>(total));
    if (aborted()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
        return DAL_ABORTED;
    }
    // A drive that is not mounted leaves its mount folder on the unit's own
    // file system: nothing may be written there.
    int rc = ResultCmdShared::requireMountedDrive(_destPath, name);
    if (rc != DAL_SUCCESS) return rc;
    uint64_t freeBytes = 0;
    if (!ResultCmdShared::driveFreeBytes(_destPath, freeBytes)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Unable to retrieve free space on destination file system!: %s | %s:%d",
                  _destPath.c_str(), __FILE__, __LINE__);
        return DAL_DRIVE_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Total Bytes free on dest: %llu",
              static_cast<unsigned long long>(freeBytes));
    if (freeBytes < total) {
        PSS_TRACE(CHAN, TRACE_WARNING, name,
                  "Not enough free space on destination to hold all results!");
        return DAL_DUPLICATE;  // 17: no room on the drive
    }
    // The path grows by plain joining, so it must end in a slash before each level is added.
    _destProjDir = _destPath + "/";
    const std::string levels[] = {StorageLayout::DRIVE_FOLDER, StorageLayout::PROJECTS_FOLDER,
                                  _mainSerial + "/",
                                  Tarsel::rmSpChar(_projName, true) + "/"};
    // One level at a time, so each is checked to be a real folder before anything is made below
    // it. The first that fails ends the upload.
    for (const std::string& level : levels) {
        if (!makeDriveDir(_destProjDir, level)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to create output directory! | %s:%d",
                      __FILE__, __LINE__);
            ::sync();
            return DAL_DRIVE_ERROR;
        }
        _destProjDir += level;
    }
    ::sync();
    return DAL_SUCCESS;
}

// Indexes what the project's folder on the drive holds. Result files in DUP folders go to kept,
// those in other sub-folders to results, and the folded names go to the matching sets.
// uploadRoutine decides from these sets whether a name is new, a duplicate or taken.
int UploadResults::gatherExistingResults(DriveFiles& results, DriveFiles& kept) {
    if (!fileExists(_destProjDir)) {
        PSS_TRACE(CHAN, TRACE_ERROR, name,
                  "Unable to open path dest proj path on remote device! | %s:%d", __FILE__,
                  __LINE__);
        return DAL_DRIVE_ERROR;
    }
    for (DirEntIter sub(_destProjDir, true); !sub.end(); sub.advance()) {
        if (aborted()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
            return DAL_ABORTED;
        }
        const std::string subName = sub.get();
        bool isKept = startsWith(subName, DUPLICATES_FOLDER_PREFIX);
        DriveFiles& set = isKept ? kept : results;
        const std::string folder = combine(_destProjDir, subName);
        // A copy cut short (a kill, a pulled drive) leaves its temporary
        // here: never a result, and it would count against the folder.
        FileIO::sweepTemporaries(folder);
        if (isKept) {
            // Every entry of a DUP folder holds its name, whatever it is:
            // none is chosen for a kept version, so none is written over.
            for (bool dirs : {false, true})
                for (DirEntIter f(folder, dirs); !f.end(); f.advance())
                    _foldedKept.insert(folded(f.get()));
        }
        for (DirEntIter f(folder, false); !f.end(); f.advance()) {
            const std::string file = f.get();
            // The last dot decides: "a.b.tst" has the extension "tst", while "a.tst.bak" has "bak"
            // and is passed over.
            std::string::size_type dot = file.rfind('.');
            std::string ext = dot == std::string::npos ? file : file.substr(dot + 1);
            if (ext != "tst") continue;
            struct stat st;
            // lstat looks at the entry itself, so a link named like a result does not enter the
            // set and is not picked as a file to overwrite.
            if (::lstat(combine(folder, file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            set.insert(folder + "/" + file);
            (isKept ? _foldedKept : _foldedNames).insert(folded(file));
        }
    }
    return DAL_SUCCESS;
}

// What is left in the list is reported as outstanding, so a name goes only when its result is on
// the drive or was skipped on request. remove takes out all equal entries, so a name asked for
// twice disappears at once.
void UploadResults::removeName(const std::string& n) {
    if (_resultNames) _resultNames->remove(n);
}

// errno is saved first because tracing may change it. For the same reason nothing may come between
// the failed cp and this call. A full drive gets the code that prepCheckDest uses for lack of
// room.
int UploadResults::copyFailed(const char* what) {
    int err = errno;
    PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to copy %s, error code: %u", what, unsigned(err));
    return err == ENOSPC ? DAL_DUPLICATE : DAL_DRIVE_ERROR;
}

// Settles each row in one of three ways: the same result is already on the drive and is only
// noted, a different one of that name is handled by _dupAction, or a new file is written. A row
// left by continue without removeName stays in the reply as outstanding. A failed copy ends the
// whole upload.
int UploadResults::uploadRoutine(std::list<Project::ResultRow>* rows, DriveFiles* results,
                                 DriveFiles* kept, std::list<unsigned>& uploadedIds) {
    if (aborted()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
        return DAL_ABORTED;
    }
    const size_t count = rows->size();
    // Limits the progress signals: 1000 rows give a step of 10, and fewer than 200 rows give a
    // step of 1, a signal for each row.
    const size_t step = std::max<size_t>(1, count / 100);
    DBusConnection* conn = CmdShared::connection();
    ResultCmdSignal::UploadResultsResp(conn, reqID, unsigned(status), StorageDbus::PROCESS_STARTED,
                                       nullptr, 0.0);
    std::string current;  // the result sub-folder new files go to
    size_t i = 0;
    for (auto it = rows->begin(); it != rows->end(); ++it, ++i) {
        const Project::ResultRow& row = *it;
        if (aborted()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found abort flag raised, aborting!");
            return DAL_ABORTED;
        }
        // Added before the copy, and for rows that are then skipped as well, so progress runs
        // slightly ahead of the work and still reaches its full share at the last row.
        _bytesUploaded += row.getSize();
        // The last row always signals, even off the step. With sizes 300 and 100 the two signals
        // carry about 0.75 * 0.9 = 0.675 and 0.9; the rest is left for the flush and check in
        // finishUpload.
        if (i % step == 0 || i + 1 == count) {
            // Rows whose sizes add up to nothing count by number.
            double done = _totalBytes ? double(_bytesUploaded) / double(_totalBytes)
                                      : double(i + 1) / double(count);
            ResultCmdSignal::UploadResultsResp(conn, reqID, unsigned(status),
                                               StorageDbus::PROCESS_IN_PROGRESS, nullptr,
                                               done * COPY_SHARE);
        }

        std::string driveName = Tarsel::rmSpChar(row.getName(), true) + ".tst";
        std::string target;
        auto found = results->find(driveName);
        if (found == results->end()) {
            // On a drive that ignores letter case, writing "ABC.tst" would replace an existing
            // "Abc.tst". The set also grows with each copy made here, so of two new results whose
            // names fold alike, the second is left outstanding.
            if (_foldedNames.count(folded(driveName))) {
                PSS_TRACE(CHAN, TRACE_WARNING, name,
                          "%s differs only in letter case from a result on the drive",
                          driveName.c_str());
                continue;
            }
        } else {
            const std::string& onDrive = *found;
            // Larger than any result the unit keeps: never read into memory,
            // and what the drive holds stays unknown.
            struct stat onDriveSt;
            if (::stat(onDrive.c_str(), &onDriveSt) != 0 ||
                uint64_t(onDriveSt.st_size) > Project::Bounds::MAX_RESULT_BYTES) {
                PSS_TRACE(CHAN, TRACE_ERROR, name, "%s is no result file of this unit",
                          onDrive.c_str());
                continue;
            }
            Tarsel::ResultSummary summary;
            if (Tarsel::readResultSummary(summary, onDrive, false) != Tarsel::RESULT_READ_OK) {
                // What the drive holds is unknown: the name stays outstanding.
                PSS_TRACE(CHAN, TRACE_ERROR, name,
                          "Unable to read result summary from file! | %s:%d", __FILE__, __LINE__);
                continue;
            }
            // The same result is the same file: a copy cut short by a pulled
            // drive keeps its summary, and is a different one.
            struct stat unitSt;
            const bool sameSize =
                ::stat(combine(_projDir, row.getFileName()).c_str(), &unitSt) == 0 &&
                unitSt.st_size == onDriveSt.st_size;
            // Only a trace line: the row then goes on to the duplicate action, just as one with
            // another date does.
            if (!sameSize && int64_t(summary.getTime()) == row.getDate())
                PSS_TRACE(CHAN, TRACE_WARNING, name, "%s has the result's date, not its size",
                          onDrive.c_str());
            // Nothing is copied, yet the ID is queued for marking, since the result is on the
            // drive. The -1 makes finishUpload check that the file is there without comparing its
            // size.
            if (sameSize && int64_t(summary.getTime()) == row.getDate()) {
                removeName(row.getName());
                uploadedIds.push_back(unsigned(row.getID()));
                _copied.emplace_back(onDrive, -1);
                continue;
            }
            PSS_TRACE(CHAN, TRACE_DETAIL, name,
                      "Found different timestamps! Duplicate Action enum: %d", int(_dupAction));
            bool keep = false;
            // The ONCE actions serve one duplicate and then turn into DUP_REPORT. With
            // DUP_OVERWRITE_ONCE and two duplicates, the first is written over and the second
            // stays outstanding. A continue in here moves on to the next row.
            switch (_dupAction) {
                case StorageDbus::DUP_REPORT:
                    continue;
                case StorageDbus::DUP_OVERWRITE_ONCE:
                    _dupAction = StorageDbus::DUP_REPORT;
                    target = onDrive;
                    break;
                case StorageDbus::DUP_SKIP_ONCE:
                    _dupAction = StorageDbus::DUP_REPORT;
                    // The name is settled, but the ID is not queued: the unit's version did not
                    // reach the drive, so it must not be marked as uploaded.
                    removeName(row.getName());
                    continue;
                case StorageDbus::DUP_KEEP_BOTH_ONCE:
                    _dupAction = StorageDbus::DUP_REPORT;
                    keep = true;
                    break;
                case StorageDbus::DUP_OVERWRITE_ALL:
                    target = onDrive;
                    break;
                case StorageDbus::DUP_SKIP_ALL:
                    removeName(row.getName());
                    continue;
                case StorageDbus::DUP_KEEP_BOTH_ALL:
                    keep = true;
                    break;
                default:
                    PSS_TRACE(CHAN, TRACE_WARNING, name,
                              "unknown duplicate action enum ecountered!");
                    continue;
            }
            // The drive's old version is copied into a DUP folder under a numbered name, and the
            // unit's version then takes the old place. The numbered folders thus hold the latest
            // upload and the DUP folders the earlier ones.
            if (keep) {
                std::string keptName = driveName;
                // No free name: the result is not copied and stays outstanding.
                if (!getNextAvailDupFilename(kept, keptName)) continue;
                std::string dupFolder;
                int rc = getNextAvailDestDir(dupFolder, DUPLICATES_FOLDER_PREFIX);
                if (rc != DAL_SUCCESS) return rc;
                // The drive may match names more loosely than the listing
                // did (letter case beyond ASCII): a name it holds is taken.
                std::string keptPath = dupFolder + "/" + keptName;
                struct stat st;
                bool haveName = true;
                while (haveName && ::lstat(keptPath.c_str(), &st) == 0) {
                    PSS_TRACE(CHAN, TRACE_WARNING, name, "%s is taken on the drive",
                              keptPath.c_str());
                    // Without this entry the next search would offer the same name again and the
                    // loop would not end. Each round uses up one name, so it stops at the latest
                    // when the search runs out of numbers.
                    _foldedKept.insert(folded(keptName));
                    // Starts again from the plain name, or the suffixes would pile up as
                    // "A_0_0.tst" instead of moving on to "A_1.tst".
                    keptName = driveName;
                    haveName = getNextAvailDupFilename(kept, keptName);
                    keptPath = dupFolder + "/" + keptName;
                }
                if (!haveName) continue;
                // Synced: the drive's only copy of that version is written
                // over next.
                if (cp(onDrive, keptPath, true) != 0) return copyFailed("duplicate file over");
                // Recorded at once, so that a later row of this upload does not choose the same
                // kept name.
                kept->insert(keptPath);
                _foldedKept.insert(folded(keptName));
                target = onDrive;
            }
        }

        std::string dest = target;
        // An empty target means that the drive has no result of this name. Otherwise the file is
        // written over where it lies, in whichever sub-folder that is.
        if (dest.empty()) {
            int rc = getNextAvailDestDir(current, "");
            // Ends the upload before finishUpload, so results copied so far are not marked. A
            // later upload recognises them on the drive by date and size.
            if (rc != DAL_SUCCESS) return rc;
            dest = current + "/" + driveName;
            // Something there already that the drive's listing did not show
            // under this name: a drive that ignores letter case.
            struct stat st;
            if (::lstat(dest.c_str(), &st) == 0) {
                PSS_TRACE(CHAN, TRACE_WARNING, name, "%s is taken on the drive", dest.c_str());
                continue;
            }
        }
        const std::string source = combine(_projDir, row.getFileName());
        // Not synced one by one, unlike a kept version: finishUpload flushes the drive once for
        // all copies.
        if (cp(source, dest, false) != 0) return copyFailed("file");
        struct stat st;
        // The source's size is what finishUpload expects to find on the drive. If it cannot be
        // read, -1 limits that check to the file being there.
        _copied.emplace_back(dest, ::stat(source.c_str(), &st) == 0 ? int64_t(st.st_size) : -1);
        _foldedNames.insert(folded(driveName));
        uploadedIds.push_back(unsigned(row.getID()));
        removeName(row.getName());
    }
    return DAL_SUCCESS;
}

// Finds a sub-folder with room for one more file. A folder passed in with an empty prefix is kept
// until it is full, which saves searching for each new result. Otherwise the search starts at
// number 00, creates folders as needed and takes the first that holds fewer than FOLDER_FILES, so
// gaps in earlier folders are filled again.
int UploadResults::getNextAvailDestDir(std::string& folder, std::string prefix) {
    if (!folder.empty() && prefix.empty()) {
        unsigned n = 0;
        // A current folder that cannot be counted is kept, and the copy into it shows whether it
        // still works. The search below passes over such a folder instead.
        if (!countDirFiles(folder, n)) n = 0;
        if (n < FOLDER_FILES) return DAL_SUCCESS;
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "Input avail dest directory is full! Finding a new directory to upload results");
    }
    for (unsigned i = 0; i < FOLDERS; ++i) {
        const std::string sub = numberedName(prefix, i);
        if (!makeDriveDir(_destProjDir, sub)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to create next result sub folder! | %s:%d",
                      __FILE__, __LINE__);
            return DAL_DRIVE_ERROR;
        }
        const std::string path = combine(_destProjDir, sub);
        unsigned n = 0;
        if (countDirFiles(path, n) && n < FOLDER_FILES) {
            folder = path;
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found next available destination folder: %s",
                      folder.c_str());
            return DAL_SUCCESS;
        }
    }
    // Every numbered folder is full: nothing is written anywhere else.
    PSS_TRACE(CHAN, TRACE_ERROR, name, "All %s folders of %s are full", prefix.c_str(),
              _destProjDir.c_str());
    return DAL_LIMIT_REACHED;
}

// Turns "Link.tst" into "Link_0.tst", "Link_1.tst" and so on until one is free both as written and
// when folded. The caller passes the plain name. After a false return fileName holds the last name
// tried, which is taken.
bool UploadResults::getNextAvailDupFilename(DriveFiles* kept, std::string& fileName) {
    std::string base = fileName.substr(0, fileName.find(".tst"));
    for (unsigned n = 0; n < KEPT_NAMES; ++n) {
        fileName = base + "_" + std::to_string(n) + ".tst";
        if (!kept->count(fileName) && !_foldedKept.count(folded(fileName))) return true;
    }
    PSS_TRACE(CHAN, TRACE_ERROR, name,
              "Unable to find suitable free duplicate file name for result! | %s:%d", __FILE__,
              __LINE__);
    return false;
}

// Marks results as uploaded only after the drive has been flushed, found still present and seen to
// hold each file. The marking has to come last: an upload that skips uploaded results could
// otherwise pass over one that never reached the drive.
int UploadResults::finishUpload(Project::Boss& boss, const std::list<unsigned>& uploadedIds) {
    ::sync();
    // sync() says nothing of a write that failed: ask the drive itself.
    int fd = ::open(_destProjDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The outcome is kept and judged only after the test for a removed drive, so that a pulled
    // drive is traced as such and not as a failed flush.
    bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    ::sleep(1);
    bool exists = false;
    int rc = ResultCmdShared::externalDriveExists(_destPath.c_str(), exists);
    if (rc != DAL_SUCCESS) return rc;
    if (!exists) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "External Drive was removed before the transfer was complete.");
        return DAL_DRIVE_ERROR;
    }
    if (!synced) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to flush the drive at %s", _destPath.c_str());
        return DAL_DRIVE_ERROR;
    }
    // One bad file is enough to leave all results of this upload unmarked. If the source had 4096
    // bytes and the drive shows 1024, the copy was cut short.
    for (const auto& copy : _copied) {
        struct stat st;
        if (::stat(copy.first.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (copy.second >= 0 && int64_t(st.st_size) != copy.second)) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "%s is not on the drive whole", copy.first.c_str());
            return DAL_DRIVE_ERROR;
        }
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Marking %d results as 'uploaded'\n",
              int(uploadedIds.size()));
    // The list is empty when, for instance, each row was a skipped duplicate; that still counts as
    // success.
    if (!uploadedIds.empty()) {
        rc = boss.markUploadedResults(uploadedIds, ResultFolder::getMasterDBPath());
        if (rc != DAL_SUCCESS) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to mark results as uploaded! | %s:%d",
                      __FILE__, __LINE__);
            return rc;
        }
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name,
              "Number of duplicate results with outstanding issues: %u",
              unsigned(_resultNames->size()));
    return DAL_SUCCESS;
}

// ---- GetDeviceProjectList ------------------------------------------------------------

GetDeviceProjectList::GetDeviceProjectList(std::string path, unsigned reqID_)
    : Cmd("GetDeviceProjectList", TYPE, true, reqID_), _path(std::move(path)) {}

void GetDeviceProjectList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("path", _path);
}

// Adds one device to the list with the projects that hold results. A project's time is the latest
// change of one of its sub-folders, and the device takes the latest time among its projects. A
// device without such a project is left out.
void GetDeviceProjectList::listDevice(const std::string& devicePath, const std::string& device) {
    Project::DPDevice record(device);
    for (DirEntIter proj(devicePath, true); !proj.end() && !aborted(); proj.advance()) {
        const std::string projFolder = proj.get();
        if (!Tarsel::isValidSpChar(projFolder, true)) continue;
        const std::string projPath = combine(devicePath, projFolder);
        int count = 0;
        long time = 0;
        for (DirEntIter sub(projPath, true); !sub.end() && !aborted(); sub.advance()) {
            const std::string subName = sub.get();
            const std::string subPath = combine(projPath, subName);
            struct stat st;
            if (::stat(subPath.c_str(), &st) != 0) continue;
            // Taken before the DUP folders are skipped: they count towards the project's time but
            // not towards its number of results.
            time = std::max(time, long(st.st_mtime));
            if (startsWith(subName, UploadResults::DUPLICATES_FOLDER_PREFIX)) continue;
            for (DirEntIter f(subPath, false); !f.end() && !aborted(); f.advance()) {
                const std::string file = f.get();
                // The length test comes first because size() - 4 would wrap round for a shorter
                // name and compare would throw.
                if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".tst") == 0) ++count;
            }
        }
        if (count > 0) {
            record.addProject(Project::DPProject(Tarsel::spChar(projFolder), count, time, -1, -1));
            record.setTime(std::max(record.getTime(), time));
        }
    }
    if (record.getProjects().empty()) return;
    std::vector<Project::DPProject>& projects = record.getProjects();
    // The swapped comparison sorts in descending order. fitReply cuts from the back and depends on
    // it.
    std::sort(projects.begin(), projects.end(),
              [](const Project::DPProject& a, const Project::DPProject& b) { return b < a; });
    _list.items().push_back(std::move(record));
}

namespace {
// An object that cannot be serialized counts as one byte more than the whole budget, so it does
// not fit and fitReply leaves it out.
template <class T>
size_t serializedSize(T obj) {
    Marshal::ByteStreamBuilder b;
    return obj.serialize(b) == Marshal::STREAM_OK ? b.size() : DRIVE_REPLY_BUDGET + 1;
}
}  // namespace

// Cuts the sorted list to the reply budget and returns true when nothing had to go. The list must
// already be sorted. If 100 bytes are left, a device takes 40 and its projects 30 each, two
// projects fit exactly and the third ends the listing.
bool GetDeviceProjectList::fitReply() {
    // The newest devices first, and of each its newest projects first:
    // what does not fit goes from the oldest end.
    std::vector<Project::DPDevice> kept;
    size_t bytes = serializedSize(Project::DeviceProjectList());
    bool cut = false;
    for (const Project::DPDevice& d : _list.items()) {
        // Starts with the device's name and time only and gains projects as they fit. The time
        // stays that of the full device, even if some projects are cut.
        Project::DPDevice shell(d.getName(), d.getTime());
        size_t used = serializedSize(shell);
        for (const Project::DPProject& p : d.getProjects()) {
            size_t more = serializedSize(p);
            if (bytes + used + more > DRIVE_REPLY_BUDGET) {
                cut = true;
                break;
            }
            shell.addProject(p);
            used += more;
        }
        // listDevice adds no device without projects, so an empty one here means that not even its
        // first project fitted. It is dropped rather than sent empty.
        if (shell.getProjects().empty()) {
            cut = true;
            break;
        }
        bytes += used;
        kept.push_back(std::move(shell));
        // Stops at the first cut, even if a smaller, older device would still fit, so what is sent
        // has no gaps in it.
        if (cut) break;
    }
    if (cut) _list.items() = std::move(kept);
    return !cut;
}

// Walks the drive first and judges it afterwards. A folder that cannot be opened lists as empty,
// so a missing drive gives an empty list here and its error code below.
void GetDeviceProjectList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    const std::string projects = StorageLayout::driveProjectsDir(_path);
    if (!_path.empty()) {
        for (DirEntIter dev(projects, true); !dev.end() && !aborted(); dev.advance())
            listDevice(combine(projects, dev.get()), dev.get());
    }
    std::vector<Project::DPDevice>& devices = _list.items();
    std::sort(devices.begin(), devices.end(),
              [](const Project::DPDevice& a, const Project::DPDevice& b) { return b < a; });

    int rc = DAL_SUCCESS;
    uint64_t freeBytes = 0;
    // Only the success of the query matters, not the number. Asked after the walk, it also catches
    // a drive that was pulled while it was being listed.
    if (_path.empty() || !ResultCmdShared::driveFreeBytes(_path, freeBytes))
        rc = DAL_DRIVE_ERROR;
    else if (aborted())
        rc = DAL_ABORTED;
    if (!fitReply()) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Listing cut to the %u newest devices that fit",
                  _list.getCount());
        // A cut list is still sent, with this code to show that it is partial. An earlier error is
        // not replaced.
        if (rc == DAL_SUCCESS) rc = DAL_LIMIT_REACHED;
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetDeviceProjectListResp(c, reqID, code, _list);
    });
}

// ---- RemoveExternalResults --------------------------------------------------------------

RemoveExternalResults::RemoveExternalResults(std::string drivePath, std::string deviceFolder,
                                             std::string projName, unsigned reqID_)
    : Cmd("DeleteExternalResults", TYPE, true, reqID_),
      _drivePath(std::move(drivePath)),
      _deviceFolder(std::move(deviceFolder)),
      _projName(std::move(projName)) {}

// Removes one project's folder of one device from the drive. The checks run from the names through
// the mount to the real path, and nothing is deleted until all have passed. The start signal goes
// out before them, so even a refused request gets both a start and a finish.
void RemoveExternalResults::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    DBusConnection* conn = CmdShared::connection();
    ResultCmdSignal::RemoveExternalResultsResp(conn, reqID, unsigned(status),
                                               StorageDbus::PROCESS_STARTED, 0.0);
    int rc = DAL_SUCCESS;
    uint64_t freeBytes = 0;
    // The same conversion as in prepCheckDest, so the name leads to the folder that the upload
    // made.
    const std::string projFolder = Tarsel::rmSpChar(_projName, true);
    std::string device, project;
    // The project folder must be one component below one device folder, or
    // the removal reaches other devices' uploads.
    if (_projName.empty() || !ResultCmdShared::isDeviceFolderName(_deviceFolder) ||
        !ResultCmdShared::isDeviceFolderName(projFolder))
        rc = DAL_INVALID_ARGUMENT;
    // An empty drive path would make the unit's own root the drive: it names
    // no drive at all.
    if (rc == DAL_SUCCESS && _drivePath.empty()) rc = DAL_DRIVE_ERROR;
    // Only a mounted drive's uploads are removed, never the unit's own files.
    if (rc == DAL_SUCCESS) rc = ResultCmdShared::requireMountedDrive(_drivePath, name);
    if (rc == DAL_SUCCESS && !ResultCmdShared::driveFreeBytes(_drivePath, freeBytes))
        rc = DAL_DRIVE_ERROR;
    if (rc == DAL_SUCCESS) {
        device = combine(StorageLayout::driveProjectsDir(_drivePath), _deviceFolder);
        project = combine(device, projFolder);
        // A link at any level would make the removal reach a folder off the
        // drive, the unit's own projects among them.
        if (!ResultCmdShared::isRealFolderBelow(_drivePath, project)) rc = DAL_INVALID_ARGUMENT;
    }
    // The last point at which an abort counts; once the removal has begun, the command runs to its
    // end.
    if (rc == DAL_SUCCESS && aborted()) rc = DAL_ABORTED;
    if (rc == DAL_SUCCESS && ResultFolder::rm(project.c_str(), false, false) != 0)
        rc = DAL_DRIVE_ERROR;
    if (rc == DAL_SUCCESS) {
        ResultCmdSignal::RemoveExternalResultsResp(conn, reqID, unsigned(status),
                                                   StorageDbus::PROCESS_IN_PROGRESS, 0.5);
        // Has to happen before the device folder is removed, because that folder is the parent
        // being synced. An rmdir that fails below, as it does while other projects remain, is not
        // an error.
        if (syncParentDirectory(project) != 0) rc = DAL_DRIVE_ERROR;
    }
    // The device folder goes too once it is empty.
    if (rc == DAL_SUCCESS && ::rmdir(device.c_str()) == 0 && syncParentDirectory(device) != 0)
        rc = DAL_DRIVE_ERROR;
    // Asks the drive once more, so that one pulled during the removal is not reported as a
    // success.
    if (rc == DAL_SUCCESS && !ResultCmdShared::driveFreeBytes(_drivePath, freeBytes))
        rc = DAL_DRIVE_ERROR;
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::RemoveExternalResultsResp(c, reqID, code, StorageDbus::PROCESS_FINISHED,
                                                   1.0);
    });
}

}  // namespace PSS
