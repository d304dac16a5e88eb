// The checks of one project within an inspection: its core against its
// master row, its result rows against its folder, its counters against the
// rows, the result files' summaries and the file system, its timestamps, its
// random label sets and the readability of its result files.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <list>
#include <string>

#include "CmdShared.h"
#include "Inspection.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "model/ResultFile.h"
#include "model/ResultSummary.h"
#include "project/Boss.h"
#include "project/Core.h"
#include "project/Lists.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = 19;
const char* const CLS = "Inspect";

// The length test has to come first: for a shorter name such as "a.b", size() - 4 would wrap to a
// huge position and compare() would throw. The match is case sensitive, so "x.TST" is not taken as
// a result file, while the bare name ".tst" is.
bool endsWithTst(const std::string& n) {
    return n.size() >= 4 && n.compare(n.size() - 4, 4, ".tst") == 0;
}

// The result files of a folder by name, in directory order.
void getResultList(const std::string& folder, std::list<std::string>& names) {
    // A folder that cannot be opened adds no names, and the caller gets no error from here. Each
    // row of the project then shows up as a missing file in checkResultFilesForProject.
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
        // The name is copied into a string because the entry readdir returns may be overwritten by
        // the next call.
        if (endsWithTst(e->d_name)) names.push_back(e->d_name);
    }
    ::closedir(d);
}

// The row's file in the project folder; false for a name that is no file
// directly in it.
bool rowFile(const Project::Boss& boss, const Project::ResultRow& row, std::string& path) {
    // The name comes from the database, so it is tested before it is joined to the folder. A
    // damaged row then cannot send stat or the summary reader to a file elsewhere. On false, path
    // is left as it was.
    if (!ResultCmdShared::isResultFileName(row.getFileName())) return false;
    path = combine(boss.getProjectDir(), row.getFileName());
    return true;
}

// Every counter of a core, and the sums the checks compare it with.
struct Sums {
    // All members start at zero and are added to row by row. They are long long so that every
    // counter can go through the one comparison in sameAsCore, whatever type the core uses for it.
    long long passed = 0, starred = 0, failed = 0, infoOnly = 0, results = 0, uploaded = 0;
    long long size = 0;
};

// Traces each counter of sums that differs from the core; true when all agree.
bool sameAsCore(const Project::Core& core, const Sums& s, bool withUploaded, const char* func) {
    // Cleared by the lambda and never set back, so one difference anywhere decides the result.
    bool same = true;
    // A difference does not end the comparison: the remaining counters are still compared, so a
    // single run traces all that disagree.
    auto cmp = [&](const char* what, long long coreValue, long long found) {
        if (coreValue == found) return;
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - %s = %lld, but found %lld in db", CLS,
                           func, what, coreValue, found);
        same = false;
    };
    cmp("numPassedTests", core.getNumPassed(), s.passed);
    cmp("numPassedStarTests", core.getNumStarred(), s.starred);
    cmp("numFailedTests", core.getNumFailed(), s.failed);
    cmp("numInfoOnlyTests", core.getNumInfoOnly(), s.infoOnly);
    cmp("numResults", core.getNumResults(), s.results);
    // Result files carry no uploaded count in these checks, so sums taken from them leave
    // s.uploaded at 0. Such a caller passes false, or each project with uploads would seem to
    // differ.
    if (withUploaded) cmp("numUploadedResults", core.getNumUploaded(), s.uploaded);
    cmp("totalResultsSize", static_cast<long long>(core.getTotalResultSize()), s.size);
    return same;
}

// Starred and info-only tests count as performed along with passed and failed ones: 5 passed, 1
// starred, 2 failed and 1 info-only give 9. The callers require that this does not exceed the
// core's number of tests.
unsigned performed(const Project::Core& core) {
    return core.getNumPassed() + core.getNumStarred() + core.getNumFailed() +
           core.getNumInfoOnly();
}

}  // namespace

// Runs the checks of one project in a fixed order and stops at the first that fails, returning its
// code. All of them share the one Boss opened here. The order goes from the core and master row,
// through the rows and folder, to the checks that read each file, so later steps can build on what
// earlier ones established.
int Inspect::checkProject(const Project::ProjectRow& row) const {
    // The master names the folder: one that is not one name below the
    // projects root is damage, never a place to look.
    if (!Project::isBareName(row.folder)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Bad project folder %s of project: %s",
                  row.folder.c_str(), row.name.c_str());
        return DAL_ERROR;
    }
    const std::string dir = ResultFolder::getFullProjectPath(row.folder);
    Project::Boss boss;
    int rc = boss.openProject(dir);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unable to open project: %s", row.name.c_str());
        return rc;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Inspecting project: %s", row.name.c_str());
    // The core is dereferenced only after openProject has succeeded; the checks below rely on that
    // and do not test the pointer again.
    if (!verifyCoreAgainstMaster(*boss.core(), row)) return DAL_ERROR;
    rc = checkResultFilesForProject(boss, row);
    if (rc == DAL_SUCCESS) rc = verifyCoreAgainstProjectDB(boss);
    if (rc == DAL_SUCCESS) rc = verifyCoreAndDB_AgainstFS(boss);
    if (rc == DAL_SUCCESS) rc = verifyRandomLabelsTable(boss);
    if (rc == DAL_SUCCESS) rc = verifyFS_ResultFiles(dir.c_str());
    return rc;
}

bool Inspect::verifyCoreAgainstMaster(const Project::Core& core,
                                      const Project::ProjectRow& row) const {
    bool same = true;
    // Taken here because inside the lambdas __func__ would name the lambda's own call operator,
    // and the trace would lose the name of the check.
    const char* fn = __func__;
    // Text and numbers get a lambda each because their trace formats differ. Both clear the shared
    // flag and return, so every field is compared even after a mismatch.
    auto text = [&](const char* what, const std::string& a, const std::string& b) {
        if (a == b) return;
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - %s does not match.  %s, %s", CLS, fn,
                           what, a.c_str(), b.c_str());
        same = false;
    };
    auto num = [&](const char* what, long long a, long long b) {
        if (a == b) return;
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - %s does not match.  %lld, %lld", CLS, fn,
                           what, a, b);
        same = false;
    };
    text("Name", core.getName(), row.name);
    text("site", core.getSite(), row.site);
    num("numTests", core.getNumTests(), row.numTests);
    num("numPassed", core.getNumPassed(), row.numPassed);
    num("numFailed", core.getNumFailed(), row.numFailed);
    num("numStarred", core.getNumStarred(), row.numStarred);
    num("numInfoOnly", core.getNumInfoOnly(), row.numInfoOnly);
    num("numUploaded", core.getNumUploaded(), row.numUploaded);
    num("numResults", core.getNumResults(), row.numResults);
    num("display flag", core.displayPercentComplete(), row.displayPercent);
    num("totalResultsSize", static_cast<long long>(core.getTotalResultSize()),
        static_cast<long long>(row.totalResultSize));
    if (same)
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verified core.");
    else
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Core differed from ProjectRow in master database.");
    return same;
}

// Pairs rows with files in both directions: a row without a file and a file without a row are both
// errors. All of them are traced before the result is given, so one run shows the whole extent of
// the damage.
int Inspect::checkResultFilesForProject(Project::Boss& boss,
                                        const Project::ProjectRow& row) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Inspecting files.");
    std::list<std::string> files;
    getResultList(ResultFolder::getFullProjectPath(row.folder), files);
    std::list<Project::ResultRow> rows;
    int rc = boss.getResultRows(false, rows);
    if (rc != DAL_SUCCESS) return rc;
    bool ok = true;
    // A matched file is erased from the list, so whatever is left after the loop belongs to no
    // row. If two rows name "a.tst" and the folder holds one such file, the first row takes it and
    // the second is reported as missing its file.
    for (const Project::ResultRow& r : rows) {
        bool found = false;
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (*it == r.getFileName()) {
                files.erase(it);  // each file answers for one row only
                found = true;
                break;
            }
        }
        if (!found) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Could not find result file %s from Result %s",
                      r.getFileName().c_str(), r.getName().c_str());
            ok = false;
        }
    }
    for (const std::string& f : files) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Found orphaned file %s", f.c_str());
        ok = false;
    }
    return ok ? DAL_SUCCESS : DAL_ERROR;
}

// The number of tests a project should have is its manual tests plus those of its bounded sets. It
// is compared with the core here, before the wider status checks run.
int Inspect::verifyCoreAgainstProjectDB(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying core.");
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying numTests.");
    unsigned bounded = 0, manual = 0;
    int rc = boss.getNumTestsFromBoundedSets(bounded);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unexpected error. ret = %d", rc);
        return rc;
    }
    rc = boss.getNumManualTests(manual);
    if (rc != DAL_SUCCESS) return rc;
    const Project::Core& core = *boss.core();
    if (manual + bounded == core.getNumTests()) {
        // Tests not yet done are normal, so the total may exceed the performed count but not fall
        // below it: 10 tests with 7 performed pass, 10 with 12 performed do not.
        if (core.getNumTests() < performed(core)) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Status.numTests = %d < total performed = %d",
                      int(core.getNumTests()), int(performed(core)));
            return DAL_ERROR;
        }
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Validated numTests");
    } else {
        // A mismatch does not return here. verifyStatus goes on to trace its other findings, and
        // it makes the same comparison in verifyStatus_NumTests, so the result is still a failure.
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Status.numTests = %d, Should be %d",
                  int(core.getNumTests()), int(manual + bounded));
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "manualCount = %d, boundedSetCount = %d", int(manual),
                  int(bounded));
    }
    return verifyStatus(boss);
}

// Each step runs only if the one before it succeeded, and the first failing code is returned. The
// stored rows are summed first, then come the number of tests, the file sizes on disk and last the
// timestamps.
int Inspect::verifyStatus(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying Status object");
    int rc = verifyStatus_StoredTestStats(boss);
    if (rc == DAL_SUCCESS) rc = verifyStatus_NumTests(boss);
    if (rc == DAL_SUCCESS) rc = verifyStatus_TotalResultsSize(boss);
    if (rc == DAL_SUCCESS) rc = verifyStatus_Timestamps_AgainstDB(boss);
    if (rc == DAL_SUCCESS) PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifyied Status object");
    return rc;
}

// Adds up the counters held in the result rows and compares them with the core. Files are not
// touched here. Two rows with 3 and 2 passed tests and sizes 100 and 50 must meet a core with 5
// passed, 2 results and a total size of 150.
int Inspect::verifyStatus_StoredTestStats(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verify stats of stored tests from database");
    std::list<Project::ResultRow> rows;
    int rc = boss.getResultRows(false, rows);
    if (rc != DAL_SUCCESS) return rc;
    Sums s;
    for (const Project::ResultRow& r : rows) {
        s.passed += r.getNumPassed();
        s.starred += r.getNumStarred();
        s.failed += r.getNumFailed();
        s.infoOnly += r.getNumInfoOnly();
        s.results += 1;
        s.uploaded += r.isUploaded() ? 1 : 0;
        s.size += r.getSize();
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
              "Passed:%lld Starred:%lld Failed:%lld InfoOnly:%lld Results:%lld Uploaded:%lld "
              "ResultsSize:%lld",
              s.passed, s.starred, s.failed, s.infoOnly, s.results, s.uploaded, s.size);
    // The uploaded flag is kept in the rows, so this is the one comparison of sums that includes
    // the uploaded count.
    if (!sameAsCore(*boss.core(), s, true, __func__)) return DAL_ERROR;
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verified stats of stored tests in database.");
    return DAL_SUCCESS;
}

// Makes the same two tests as verifyCoreAgainstProjectDB, but here a differing total ends the
// status check with DAL_ERROR. Keep the two in step: the earlier one relies on this one to turn
// its mismatch into a failure.
int Inspect::verifyStatus_NumTests(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying numTests.");
    unsigned bounded = 0, manual = 0;
    int rc = boss.getNumTestsFromBoundedSets(bounded);
    if (rc == DAL_SUCCESS) rc = boss.getNumManualTests(manual);
    if (rc != DAL_SUCCESS) return rc;
    const Project::Core& core = *boss.core();
    if (manual + bounded != core.getNumTests()) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Status.numTests = %d, Should be %d",
                  int(core.getNumTests()), int(manual + bounded));
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "manualCount = %d, boundedSetCount = %d", int(manual),
                  int(bounded));
        return DAL_ERROR;
    }
    if (core.getNumTests() < performed(core)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Status.numTests = %d, total performed = %d",
                  int(core.getNumTests()), int(performed(core)));
        return DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Validated numTests");
    return DAL_SUCCESS;
}

// Sums the sizes the file system reports, not those stored in the rows, and compares the sum with
// the core's total.
int Inspect::verifyStatus_TotalResultsSize(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
              "Get total number of bytes for result files in file system");
    std::list<Project::ResultRow> rows;
    int rc = boss.getResultRows(false, rows);
    if (rc != DAL_SUCCESS) return rc;
    long long total = 0;
    for (const Project::ResultRow& r : rows) {
        std::string path;
        struct stat st;
        // The order matters: rowFile fills path, and stat is reached only when it has done so.
        if (!rowFile(boss, r, path) || ::stat(path.c_str(), &st) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "stat failed. errno = %d", errno);
            // The failure is remembered and the loop goes on, so every file that cannot be
            // examined is traced. Its size is not in the total.
            rc = DAL_IO_ERROR;
            continue;
        }
        total += getFileSize(st);
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Total result file bytes: %lld", total);
    const long long core = static_cast<long long>(boss.core()->getTotalResultSize());
    // A differing total takes precedence over a remembered DAL_IO_ERROR. With files of 100 and 50
    // bytes and a core total of 150, losing the second gives 100 and so DAL_ERROR. The I/O code is
    // returned only when the total still agrees.
    if (total != core) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "totalResultsSize = %lld, but found %lld in db", core,
                  total);
        return DAL_ERROR;
    }
    if (rc == DAL_SUCCESS)
        PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
                  "Verified total result size in database matches file system.");
    return rc;
}

// Both ends of the core's time span must equal the database values exactly; there is no tolerance.
// The last timestamp is looked at only once the first has matched.
int Inspect::verifyStatus_Timestamps_AgainstDB(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
              "Verifying timestamps in Status object against database.");
    long first = 0, last = 0;
    int rc = boss.getTimestampsFromDB(first, last);
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unexpected error. ret = %d", rc);
        return rc;
    }
    const Project::Core& core = *boss.core();
    if (core.getFirstTimestamp() != first) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS,
                  "First timestamp in status object = %lld, first timestamp in db = %lld",
                  static_cast<long long>(core.getFirstTimestamp()), static_cast<long long>(first));
        return DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Validated first timestamp");
    if (core.getLastTimestamp() != last) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS,
                  "Last timestamp in status object = %lld, last timestamp in db = %lld",
                  static_cast<long long>(core.getLastTimestamp()), static_cast<long long>(last));
        return DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Validated last timestamp");
    return DAL_SUCCESS;
}

// Compares each row field by field with the summary read from its file, and then the sums of those
// summaries with the core. It stops at the first row that fails, in contrast to the folder check,
// which goes through all rows.
int Inspect::verifyCoreAndDB_AgainstFS(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verifying stats against result files.");
    std::list<Project::ResultRow> rows;
    int rc = boss.getResultRows(false, rows);
    if (rc != DAL_SUCCESS) return rc;
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Get summary objects from result files");
    Sums s;
    // Tells a loop that reached its end from one that broke off; each break below clears it, so
    // the message that all rows match is not traced after an early stop.
    bool allRows = true;
    for (const Project::ResultRow& r : rows) {
        std::string path;
        if (!rowFile(boss, r, path)) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Bad result file name %s", r.getFileName().c_str());
            rc = DAL_ERROR;
            allRows = false;
            break;
        }
        Tarsel::ResultSummary sum;
        int reader = Tarsel::readResultSummary(sum, path, false);
        if (reader != 0) {
            // The reader has its own status codes, so a non-zero one is mapped before it can be
            // returned as a DAL code.
            rc = CmdShared::mapResultReaderStatusToDAL(reader);
            allRows = false;
            break;
        }
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "stat(%s) failed. errno = %d", path.c_str(), errno);
            rc = DAL_ERROR;
            allRows = false;
            break;
        }
        bool same = true;
        const char* fn = __func__;
        // The format is passed in, and the arguments are fixed as class, function, row value, file
        // value. A new format must therefore hold two %s followed by two %lld, in that order.
        auto num = [&](const char* fmt, long long rowValue, long long fileValue) {
            if (rowValue == fileValue) return;
            TraceBuffer::trace(CHAN, TRACE_ERROR, fmt, CLS, fn, rowValue, fileValue);
            same = false;
        };
        if (r.getName() != sum.getResultName()) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Name in row = %s, name in summary = %s",
                      r.getName().c_str(), sum.getResultName().c_str());
            same = false;
        }
        num("%s::%s() - %lld stored tests in row,  %lld in summary", r.getNumTests(),
            sum.getNumTests());
        num("%s::%s() - %lld passed tests in row,  %lld in summary", r.getNumPassed(),
            sum.getNumPassed());
        num("%s::%s() - %lld failed tests in row,  %lld in summary", r.getNumFailed(),
            sum.getNumFailed());
        num("%s::%s() - %lld pass star tests in row,  %lld in summary", r.getNumStarred(),
            sum.getNumPassedStar());
        num("%s::%s() - %lld info only tests in row,  %lld in summary", r.getNumInfoOnly(),
            sum.getNumDocOnlyTests());
        num("%s::%s() - file size = %lld in row, actual file size = %lld", r.getSize(),
            getFileSize(st));
        // Both times are cut to 32 bits before they are compared, so values that differ only in
        // width or sign extension count as equal: -1 and 4294967295 both become 4294967295.
        num("%s::%s() - timestamp = %lld in row, %lld in summary",
            static_cast<uint32_t>(r.getDate()), static_cast<uint32_t>(sum.getTime()));
        num("%s::%s() - status = %lld in row, %lld in summary", r.getStatus(), sum.getStatus());
        num("%s::%s() - testVec = %lld in row, %lld in summary", r.getTestVec(),
            sum.getTestVec());
        // Length and headroom are compared through isSameAs; their text form serves the trace
        // only.
        if (!r.getLength().isSameAs(sum.getLength())) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "length = %s in row, %s in summary",
                      r.getLength().toString().c_str(), sum.getLength().toString().c_str());
            same = false;
        }
        if (!r.getHeadroom().isSameAs(sum.getHeadroom())) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "headroom = %s in row, %s in summary",
                      r.getHeadroom().toString().c_str(), sum.getHeadroom().toString().c_str());
            same = false;
        }
        // Tested only after all fields have been compared, so the row that ends the loop has each
        // of its differences traced.
        if (!same) {
            rc = DAL_ERROR;
            allRows = false;
            break;
        }
        // The sums are taken from the file's summary and its size on disk, not from the row, so
        // the comparison after the loop sets the core directly against the files. A row that
        // failed above adds nothing.
        s.passed += sum.getNumPassed();
        s.starred += sum.getNumPassedStar();
        s.failed += sum.getNumFailed();
        s.infoOnly += sum.getNumDocOnlyTests();
        s.results += 1;
        s.size += getFileSize(st);
    }
    if (allRows) PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "All result rows match result files.");
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
              "Passed:%lld Starred:%lld Failed:%lld InfoOnly:%lld Results:%lld ResultsSize:%lld",
              s.passed, s.starred, s.failed, s.infoOnly, s.results, s.size);
    // After an early stop the sums cover only the rows before it: they are
    // traced, but the stop's own code stays the answer.
    bool same = sameAsCore(*boss.core(), s, false, __func__);
    if (rc == DAL_SUCCESS && !same) rc = DAL_ERROR;
    if (rc == DAL_SUCCESS) PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Verified stats against files.");
    return rc;
}

// Checks the random label rows in two steps: for each random set its size against its own rows,
// then the whole table against the sum of those rows. The second step finds rows that belong to
// none of the core's random sets.
int Inspect::verifyRandomLabelsTable(Project::Boss& boss) const {
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
              "Verifying random labels table is consistent with core.");
    const Project::LabelSetList& sets = boss.core()->getLabelSetList();
    int rc = DAL_SUCCESS;
    int randomSets = 0;
    long long expected = 0;
    for (unsigned i = 0; i < sets.getCount(); ++i) {
        const Project::LabelSet* set = sets.get(i);
        TARSEL_ASSERT_FLUSH(set);
        // Sets of other types are left out of both the row counts and the expected total.
        if (set->getType() != Project::LabelSet::TYPE_RANDOM) continue;
        ++randomSets;
        int rows = 0;
        int r = boss.getNumRandomLabelRows(set->getID(), rows);
        if (r != DAL_SUCCESS) {
            // The first error is kept as the result while the loop goes on, so problems in later
            // sets are still traced.
            if (rc == DAL_SUCCESS) rc = r;
            continue;
        }
        // The size is cast to a signed type so that it is not compared as unsigned with the int
        // count.
        if (static_cast<long long>(set->size()) != rows) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Label Set size = %d, found %d labels in table",
                      int(set->size()), rows);
            if (rc == DAL_SUCCESS) rc = DAL_ERROR;
        }
        // Adds the rows found, not the size of the set, because the final test is about rows
        // outside the sets.
        expected += rows;
    }
    // After a failed count the expected sum would be too small and the total would seem wrong for
    // a second reason, so the whole table is compared only when each set was in order.
    if (rc != DAL_SUCCESS) return rc;
    int total = 0;
    rc = boss.getNumRandomLabelRows(total);
    if (rc != DAL_SUCCESS) return rc;
    // With two random sets of 10 and 5 rows the table must hold 15. A total of 17 means that 2
    // rows belong to no random set of the core.
    if (total != expected) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Expected %lld label rows, but found %d in table.",
                  expected, total);
        return DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS, "Found %d random label sets.", randomSets);
    PSS_TRACE(CHAN, TRACE_PROGRESS, CLS,
              "Verifyied random labels table is consistent with core.");
    return DAL_SUCCESS;
}

}  // namespace PSS
