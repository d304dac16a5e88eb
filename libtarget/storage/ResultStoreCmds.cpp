/*
 * Carries out the client commands on a project's results: store, read, rename, delete, move and
 * mark as uploaded. A run opens the project in a Project::Boss, changes its rows and files, and
 * answers with a DAL code through CmdShared::answer. Both store commands share storeTest,
 * storeInto, writeResultOf and writeResultFileOf, with a kind type and two callbacks for the
 * differences. A store puts the new file in place before its row and drops the previous file last.
 * Rename, delete and move journal a recovery record before touching rows and drop it once rows and
 * files agree.
 */
#include "ResultStoreCmds.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CmdShared.h"
#include "CrashPoint.h"
#include "RecoveryCmds.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "fileio/AtomicFile.h"
#include "model/ResultFile.h"
#include "pfile/PFile.h"
#include "project/Boss.h"
#include "sqlite/Sql.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;
// The progress traces of a move.
const unsigned MOVE_CHAN = 8;
const int MAX_UNIT_RESULTS = static_cast<int>(Project::Bounds::MAX_UNIT_RESULTS);
// Signed, so that the room worked out in MoveResults::move goes below zero for an overfull project
// instead of wrapping round to a huge value.
const int MAX_PROJECT_RESULTS = static_cast<int>(Project::Bounds::MAX_PROJECT_RESULTS);
// The header type readUploadedList insists on; a file with another type is refused before its
// section is read.
const uint16_t UPLOADED_LIST_SECTION = 201;

// Rows of a project change together with other rows in one batch: either
// every change is stored or none is (the rollback sets the master's usage
// back as well).
template <class Changes>
int inOneBatch(Project::Boss& boss, Changes changes) {
    // When the transaction can't be started there is nothing to roll back, so this failure returns
    // at once.
    int rc = boss.startTransaction();
    if (rc != DAL_SUCCESS) return rc;
    rc = changes();
    // A commit that fails falls through to the rollback as well. rc keeps the first failure, which
    // is what the caller gets.
    if (rc == DAL_SUCCESS) rc = boss.commitTransaction();
    if (rc != DAL_SUCCESS) boss.rollbackTransaction();
    return rc;
}

// The stored result of a row, read from its file.
template <class Result, class Read>
int readStored(Project::Boss& boss, const Project::ResultRow& row, Result*& result, Read read) {
    result = nullptr;
    // The name from the row is joined to the project folder and opened, so it has to look like a
    // result file name first. A row that fails this is treated as a result that isn't there.
    if (!ResultCmdShared::isResultFileName(row.getFileName())) return DAL_NOT_FOUND;
    return read(combine(boss.getProjectDir(), row.getFileName()).c_str(), result);
}

// The result of a name in an opened project: 4 when there is none.
template <class Result, class Read>
int readNamed(Project::Boss& boss, const std::string& resName, Result*& result, Read read) {
    result = nullptr;
    Project::ResultRow row;
    int rc = boss.getResultRow(resName, row);
    if (rc != DAL_SUCCESS) return rc;
    // getResultRow succeeds even when no result has the name; what tells is the row's key, which
    // then isn't valid. Code that tests rc alone would go on with an empty row.
    if (!isValidKey(row.getID())) return DAL_NOT_FOUND;
    return readStored(boss, row, result, read);
}

// ---- storing -------------------------------------------------------------------------

struct FiberKind {
    // The store templates reach everything that differs between fiber and copper through these
    // members. A name added here for a template's use has to be added to CopperKind too.
    typedef Tarsel::FiberResult Result;
    typedef Tarsel::FiberResultWriter Writer;
    static const unsigned TYPE = Tarsel::RESULT_TYPE_FIBER;
    static constexpr const char* WRONG_KIND = "Can't store fiber test in a copper result.";
    static constexpr const char* WRITER = "FiberResultWriter";
    static int read(const char* path, Result*& r) { return ResultCmdShared::getFiberResult(path, r); }
};

// The copper counterpart of FiberKind. Its TYPE is compared with the type in the row and also goes
// into the label set lookup, so it has to match the Result it stands beside.
struct CopperKind {
    typedef Tarsel::CopperResult Result;
    typedef Tarsel::CopperResultWriter Writer;
    static const unsigned TYPE = Tarsel::RESULT_TYPE_COPPER;
    static constexpr const char* WRONG_KIND = "Can't store copper test in a fiber result.";
    static constexpr const char* WRITER = "CopperResultWriter";
    static int read(const char* path, Result*& r) {
        return ResultCmdShared::getCopperResult(path, r);
    }
};

// The result file, written once, straight into the project: its bytes are
// made in memory, the free space is checked against their size, and only then
// is the file written under a temporary name beside its place, synced, renamed
// into place and the folder synced.
template <class Kind>
int writeResultFileOf(const char* cls, const char* path, uint32_t& size,
                      typename Kind::Result* result) {
    // The first callback runs inside writeResult, once the size is known and before the file is
    // written. These flags carry its verdict out, because the writer's return value doesn't tell
    // why a write was refused. checked still being false afterwards means the writer never got as
    // far as a size.
    bool checked = false, over = false, room = false;
    uint32_t written = 0;
    typename Kind::Writer writer;
    int wr = writer.writeResult(path, written, *result, true, [&](uint32_t bytes) {
        checked = true;
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "result file = %d bytes of data", int(bytes));
        over = uint64_t(bytes) > Project::Bounds::MAX_RESULT_BYTES;
        // A result over its bound isn't measured against the free space at all. Returning false
        // refuses the write, so neither refusal puts a file in place.
        room = !over && isSpaceAvailable(bytes);
        return room;
    }, [] { PSS_CRASH_POINT("copy-written"); });
    if (!checked) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "%s::writeResult(%s) failed.", Kind::WRITER, path);
        return DAL_ERROR;
    }
    // The order of these tests matters: room is false for an oversized result too, so testing it
    // first would answer DAL_NO_SPACE where the client has to be told DAL_INVALID_ARGUMENT.
    if (over) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "The result would be over its bound.");
        return DAL_INVALID_ARGUMENT;
    }
    if (!room) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Insufficient space in the microsd to store file.");
        return DAL_NO_SPACE;
    }
    if (wr != Tarsel::RESULT_WRITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to write %s. errno = %d", path, errno);
        // In place but not durable: a store that fails leaves no file.
        if (wr == Tarsel::RESULT_WRITE_NOT_SYNCED) (void)::unlink(path);
        return DAL_IO_ERROR;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "stat failed. errno = %d | %s:%d", errno, __FILE__,
                  __LINE__);
        (void)::unlink(path);
        return DAL_IO_ERROR;
    }
    // The size that goes into the row is taken from the file as it stands in the folder, not from
    // the count the writer reported in written.
    size = getFileSize(st);
    PSS_TRACE(CHAN, TRACE_DETAIL, cls, "filesize on microsd = %d", int(size));
    PSS_CRASH_POINT("store-file-copied");
    return DAL_SUCCESS;
}

// The written file gets its row; a store that fails after the file was
// written takes the file away again (nothing names it). With replacing,
// the old result's row goes in the same batch as the new one comes.
template <class Kind>
int writeResultOf(StoreTestCmd& cmd, Project::Boss& boss, typename Kind::Result* result,
                  const std::string& path, Project::Core*& core,
                  const Project::ResultRow* replacing) {
    TARSEL_ASSERT_FLUSH(result);
    const char* cls = cmd.name;
    const std::string master = ResultFolder::getMasterDBPath();
    std::string folder, fileName;
    split(path, folder, fileName);
    uint32_t size = 0;
    int rc = writeResultFileOf<Kind>(cls, path.c_str(), size, result);
    if (rc != DAL_SUCCESS) return rc;

    // The summary is computed after the merge and the write, so the row describes the result with
    // the new test in it. The name for the label set lookup comes from it as well.
    Tarsel::ResultSummary summary = result->computeSummary();
    int lsid = 0;
    rc = boss.determineResultRowLSID(summary.getResultName(), Kind::TYPE, lsid);
    bool advance = false;
    // setAdvanceNextLabel answers 0 or 1 rather than a DAL code, so its failure is turned into
    // DAL_FAILURE here. From this point on a failure skips the later steps through rc and ends at
    // the unlink below.
    if (rc == DAL_SUCCESS && cmd.setAdvanceNextLabel(boss, lsid, advance) != 0) rc = DAL_FAILURE;
    if (rc == DAL_SUCCESS) {
        Project::ResultRow row;
        row.set(summary);
        // The row says not uploaded whatever the earlier version said, since the content has just
        // changed.
        row.setUploaded(false);
        row.setLabelSetID(lsid);
        row.setSize(size);
        row.setFileName(fileName);
        row.setFinal(false);
        if (!replacing) {
            rc = boss.addResultRow(row, advance, master);
        } else {
            rc = inOneBatch(boss, [&] {
                // The old row goes first because the new one has the same name. If adding then
                // fails, the rollback in inOneBatch brings the old row back, and its file is still
                // there, as storeInto unlinks that last.
                int r = boss.removeResults({*replacing}, master);
                return r != DAL_SUCCESS ? r : boss.addResultRow(row, advance, master);
            });
        }
    }
    if (rc == DAL_SUCCESS && !boss.core()) rc = DAL_FAILURE;
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to store the row of %s. ret = %d",
                  fileName.c_str(), rc);
        (void)::unlink(path.c_str());
        return rc;
    }
    PSS_CRASH_POINT("store-row-stored");
    // A copy on the heap that the caller takes over; storeTest puts it into the command's _pCore.
    // core is assigned on this path alone, so after a failed store the client gets no core.
    core = new Project::Core(*boss.core());
    return DAL_SUCCESS;
}

// The unit's results and their bytes, as read before the store.
struct UnitUsage {
    int results = 0;
    long long bytes = 0;
};

// Results come in runs into one project: the next one's file and the
// journal of its row are begun while this answer travels (see
// FileIO::prepareTemporary), the file made as the result writer makes its
// files.
void prepareNextFile(int rc, const std::string& written) {
    // written alone isn't enough to go by: the run methods set it before the write begins, so a
    // store that failed in the write has a path too. It is empty when the store was refused
    // earlier.
    if (rc != DAL_SUCCESS || written.empty()) return;
    std::string folder, name;
    split(written, folder, name);
    FileIO::prepareTemporary(folder, 0666);
    Sql::prepareJournal(combine(folder, Project::Boss::PROJECT_DB_NAME));
}

// The whole store in an opened project, in the order that keeps the stored
// result whole until the new one is in place: every check and the new file
// first, then the row, the previous file last.
template <class Kind, class Command, class Merge, class Write>
int storeInto(Command& cmd, Project::Boss& boss, const UnitUsage& usage, int& mergeFlags,
              Project::Core*& core, Merge merge, Write write) {
    const char* cls = cmd.name;
    if (cmd._autoLabelMode && !boss.haveActiveConfiguration()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Active configuration required for auto label mode.");
        return DAL_ERROR;
    }
    Project::ResultRow row;
    int rc = boss.getResultRow(cmd._resName, row);
    if (rc != DAL_SUCCESS) return rc;
    // From here on exists and cmd._remove select the path: a name not yet stored, or one to be
    // replaced, starts from an empty result, and a stored name without _remove has the test merged
    // into what its file holds.
    const bool exists = isValidKey(row.getID());

    typedef typename Kind::Result Result;
    std::unique_ptr<Result> result;
    if (!exists || cmd._remove) {
        // A new result. With "remove" it takes the place of the old one, which
        // therefore does not count against the limits.
        int unit = usage.results;
        // With the unit exactly at MAX_UNIT_RESULTS a replacement counts as one less and passes,
        // while a new name is refused. The project's count below is corrected in the same way.
        if (exists) --unit;
        if (unit >= MAX_UNIT_RESULTS) {
            PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Already stored max number of results");
            return DAL_LIMIT_REACHED;
        }
        int n = 0;
        rc = boss.getNumResults(n);
        if (rc != DAL_SUCCESS) return rc;
        if (exists) --n;
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Project currently has %d results", n);
        if (n >= MAX_PROJECT_RESULTS) {
            PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Maximum number of results already reached.");
            return DAL_LIMIT_REACHED;
        }
        result.reset(new Result());
        // A fresh result has no name yet, and writeResultOf takes the row's name from the result's
        // summary, so it has to be set before the file is written.
        result->getSummary().setResultName(cmd._resName);
    } else {
        // The row's type is compared before the file is opened. Without this Kind::read would be
        // let loose on a file of the other kind, and the client would get a read error instead of
        // DAL_WRONG_RESULT_TYPE.
        if (row.getResultType() != Kind::TYPE) {
            PSS_TRACE(CHAN, TRACE_DETAIL, cls, "%s", Kind::WRONG_KIND);
            return DAL_WRONG_RESULT_TYPE;
        }
        Result* stored = nullptr;
        rc = readStored(boss, row, stored, Kind::read);
        if (rc != DAL_SUCCESS) return rc;
        result.reset(stored);
    }

    // result stays the owner. The merge callback gets the pointer by reference, but neither
    // mergeFiberTest nor mergeTest assigns it; one that did would leave the unique_ptr holding the
    // old object.
    Result* raw = result.get();
    rc = merge(raw, mergeFlags);
    if (rc != DAL_SUCCESS) return rc;

    const std::string prev = exists ? row.getFileName() : std::string();
    std::string fileName;
    // The previous name goes in so that the new file can get a different one: the stored file has
    // to stay whole until the row names its successor.
    if (ResultCmdShared::getNextFilename(cmd._resName, prev, fileName) != 0) return DAL_ERROR;
    const std::string dir = boss.getProjectDir();
    // The old row is handed over just for a replacement. A merge into a stored result passes null,
    // and its row goes through addResultRow alone.
    rc = write(boss, raw, combine(dir, fileName), core, exists && cmd._remove ? &row : nullptr);
    if (rc != DAL_SUCCESS) return rc;
    // By now the row names the new file and nothing needs the previous one. The comparison with
    // fileName protects the file just written should both names be the same, and a name that isn't
    // a result file's is left alone. A failed unlink doesn't fail the store, which is already
    // complete.
    if (!prev.empty() && prev != fileName && ResultCmdShared::isResultFileName(prev))
        (void)::unlink(combine(dir, prev).c_str());
    return DAL_SUCCESS;
}

template <class Kind, class Command, class Merge, class Write>
int storeTest(Command& cmd, Project::Boss& boss, int& mergeFlags, Merge merge, Write write) {
    // Cleared before the first check, so a store refused early answers with no merge flags rather
    // than whatever the caller's variable held.
    mergeFlags = 0;
    if (cmd._projName.empty()) return DAL_INVALID_ARGUMENT;
    // A name the file system could not take, or a test over its bound, is
    // the client's mistake, found before anything is written.
    if (!Project::Bounds::fileNameFits(cmd._resName) ||
        cmd._testSize > Project::Bounds::MAX_TEST_BYTES) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cmd.name, "Result name of %zu bytes or test of %u bytes "
                  "over its bound.", cmd._resName.size(), cmd._testSize);
        return DAL_INVALID_ARGUMENT;
    }
    Project::Core* core = nullptr;
    // The checks' reads share one look at each file: the unit's usage comes
    // with the project's folder, and the project's reads share the open's
    // read transaction up to the store's write. The store opens no other
    // connection to the project meanwhile.
    UnitUsage usage;
    // Has to come before openProject, since the reads to be shared begin with the open.
    boss.holdReads(true);
    int rc = CmdShared::openProject(boss, cmd._projName, &usage.results, &usage.bytes);
    if (rc == DAL_SUCCESS) rc = storeInto<Kind>(cmd, boss, usage, mergeFlags, core, merge, write);
    // A refused store ends its reads here, not at the close after the answer:
    // no lock outlives the answer.
    boss.endReads();
    // core is still null unless writeResultOf succeeded, so the command takes over either the copy
    // made there or nothing. Returning without this line would leak the copy.
    cmd._pCore.reset(core);
    return rc;
}

// The identifiers of an uploaded-results list, read from the checked file.
bool readUploadedList(const std::string& path, std::list<unsigned>& ids) {
    PFile::FileReader reader;
    PFile::Header header;
    PFile::Section section;
    // The chain stops at the first step that fails: the type in the header is checked before the
    // section is read, and a section too short for a single identifier makes the list invalid, not
    // empty.
    bool ok = reader.open(path) == 0 && reader.peek(header) == 0 &&
              header.getType() == UPLOADED_LIST_SECTION && reader.read(section, true) == 0 &&
              section.getData() && section.getSize() >= 4;
    if (ok) {
        const unsigned char* p = section.getData();
        // The identifiers are 32-bit numbers with the lowest byte first: the bytes 1, 2, 0, 0 give
        // 1 + 2 * 256 = 513. A tail shorter than four bytes is ignored; a section of 10 bytes
        // yields two identifiers, from offsets 0 and 4, because 8 + 4 is past the end.
        for (uint32_t i = 0; i + 4 <= section.getSize(); i += 4) {
            ids.push_back(unsigned(p[i]) | unsigned(p[i + 1]) << 8 | unsigned(p[i + 2]) << 16 |
                          unsigned(p[i + 3]) << 24);
        }
    }
    reader.close();
    return ok;
}

}  // namespace

// ---- StoreTestCmd ------------------------------------------------------------------

StoreTestCmd::StoreTestCmd(const char* name_, unsigned type_, std::string projName,
                           std::string resName, const unsigned char* bytes, unsigned count,
                           bool replace, bool remove, bool autoLabelMode, unsigned reqID_)
    : Cmd(name_, type_, false, reqID_),
      _projName(std::move(projName)),
      _resName(std::move(resName)),
      _test(bytes, bytes + (bytes ? count : 0)),
      _testSize(bytes ? count : 0),
      _replace(replace),
      _remove(remove),
      _autoLabelMode(autoLabelMode) {
    // A result file comes and goes; the project's database stays.
    replacesDatabases = false;
    storesResults = true;
}

void StoreTestCmd::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_resName", _resName);
    f.writeBool("_replace", _replace);
    // ignoreWarnings gives a pointer so that null can mean the command has no such flag; the entry
    // is then left out of the dump.
    if (const bool* ignore = ignoreWarnings()) f.writeBool("_ignoreWarnings", *ignore);
    f.writeBool("_autoLabelMode", _autoLabelMode);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Decides whether storing a result moves the next label on. The return value tells whether the
// boss could be asked (0) or not (1), and the decision itself is in advance. Suppose auto label
// mode is on and set 3 is active: a result of set 3 advances the label, while one of set 5 does so
// just when set 3 has type 2.
int StoreTestCmd::setAdvanceNextLabel(Project::Boss& boss, int labelSetID, bool& advance) {
    advance = false;
    int active = -1;
    // Asked before the mode is looked at, so a failure here makes the store fail even when no
    // label would be advanced.
    if (boss.getActiveLabelSet(active) != DAL_SUCCESS) return 1;
    if (!_autoLabelMode) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Not going to advance label");
        return 0;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "LabelSetID = %d, active LabelSetID = %d", labelSetID,
              active);
    if (labelSetID == active) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "IDs match");
    } else {
        int type = 0;
        if (boss.getActiveLabelSet(active) != DAL_SUCCESS ||
            boss.getLabelSetType(active, type) != DAL_SUCCESS)
            return 1;
        // The result belongs to another label set than the active one. That still advances the
        // label for type 2, which the trace below calls auto-inc; for other types it is a normal
        // outcome, hence 0 with advance left false.
        if (type != 2) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Not going to advance label");
            return 0;
        }
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Active LabelSet type is auto-inc");
    }
    advance = true;
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Going to advance label");
    return 0;
}

// ---- StoreFiberTest ------------------------------------------------------------------

StoreFiberTest::StoreFiberTest(std::string projName, std::string resName,
                               const unsigned char* bytes, unsigned count, bool replace,
                               bool remove, bool ignoreWarnings, bool autoLabelMode,
                               unsigned reqID_)
    : StoreTestCmd("StoreFiberTest", TYPE, std::move(projName), std::move(resName), bytes, count,
                   replace, remove, autoLabelMode, reqID_),
      _ignoreWarnings(ignoreWarnings) {}

// Turns the client's bytes into a fiber test and merges it into result. Bytes that can't be read
// give the mapped stream status, and a merge that is refused gives DAL_MERGE_REFUSED with the
// reasons in mergeFlags. The object made here has one owner at any time: this method until the
// merge succeeds, the result from then on.
int StoreFiberTest::mergeFiberTest(Tarsel::FiberResult*& result, const unsigned char* bytes,
                                   unsigned size, int& mergeFlags, bool replace,
                                   bool ignoreWarnings) {
    TARSEL_ASSERT_FLUSH(result);
    // Starts as an error, so success has to be reported by createFromSerializedObject and can't
    // come from a status left unset.
    Marshal::StreamOpStatus status = Marshal::STREAM_ERROR;
    Tarsel::FiberTest* test = Tarsel::FiberTest::createFromSerializedObject(status, bytes, size);
    if (status != Marshal::STREAM_OK) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deserialization failed. %d", int(status));
        // A failed read may still have produced an object. If it didn't, deleting null does
        // nothing.
        delete test;
        return mapStreamStatus(status);
    }
    if (!test) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "FiberTest ptr is null.");
        return DAL_FAILURE;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deserialized fiber test ok");
    // Zero flags mean the result has taken the test over; deleting it after that would leave the
    // result with a dangling pointer. With other flags the test was not taken and is deleted
    // below.
    mergeFlags = result->mergeTest(test, ignoreWarnings, replace);
    if (mergeFlags == 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Merge succeeded.");
        return DAL_SUCCESS;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Merge flags = %x", unsigned(mergeFlags));
    delete test;
    return DAL_MERGE_REFUSED;
}

int StoreFiberTest::writeFiberResultFile(const char* path, uint32_t& size,
                                         Tarsel::FiberResult* result) {
    return writeResultFileOf<FiberKind>(name, path, size, result);
}

int StoreFiberTest::writeFiberResult(Project::Boss& boss, Tarsel::FiberResult* result,
                                     std::string path, Project::Core*& core,
                                     const Project::ResultRow* replacing) {
    return writeResultOf<FiberKind>(*this, boss, result, path, core, replacing);
}

// Supplies storeTest with the two steps that are special to fiber tests, the merge and the write,
// and sends the answer whatever the outcome. The flags and the path come back through variables
// captured by reference, because storeTest returns the code alone.
void StoreFiberTest::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int mergeFlags = 0;
    Project::Boss boss;
    std::string written;
    int rc = storeTest<FiberKind>(
        *this, boss, mergeFlags,
        [&](Tarsel::FiberResult*& r, int& flags) {
            return mergeFiberTest(r, _test.data(), _testSize, flags, _replace, _ignoreWarnings);
        },
        [&](Project::Boss& boss, Tarsel::FiberResult* r, const std::string& path,
            Project::Core*& core, const Project::ResultRow* replacing) {
            // Noted here because the file name is chosen inside storeInto; prepareNextFile needs
            // it to find the project's folder.
            written = path;
            return writeFiberResult(boss, r, path, core, replacing);
        });
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::StoreFiberTestResp(c, reqID, code, unsigned(mergeFlags), _pCore.get());
    });
    // Closed once the client has its answer, which does not wait for it.
    boss.close();
    // Comes last, so neither the answer nor the close waits for work that serves a later store.
    prepareNextFile(rc, written);
}

// ---- StoreCopperTest ------------------------------------------------------------------

StoreCopperTest::StoreCopperTest(std::string projName, std::string resName,
                                 const unsigned char* bytes, unsigned count, bool replace,
                                 bool remove, bool autoLabelMode, unsigned reqID_)
    : StoreTestCmd("StoreCopperTest", TYPE, std::move(projName), std::move(resName), bytes, count,
                   replace, remove, autoLabelMode, reqID_) {}

// The copper form of mergeFiberTest. The test is held by a CopperTestPtr, so no path has to delete
// it, and there is no choice to ignore warnings. bytes must not be null and size must not be zero:
// both are asserted before the reader is built.
int StoreCopperTest::mergeTest(Tarsel::CopperResult*& result, const unsigned char* bytes,
                               unsigned size, int& mergeFlags, bool replace) {
    TARSEL_ASSERT_FLUSH(result);
    TARSEL_ASSERT_FLUSH(bytes);
    TARSEL_ASSERT_FLUSH(size != 0);
    Tarsel::CopperTestPtr test(new Tarsel::CopperTest());
    TARSEL_ASSERT_FLUSH(test);
    Marshal::ByteStreamReader reader(bytes, size);
    Marshal::StreamOpStatus status = test->deserialize(reader);
    // The reader keeps an error of its own, which deserialize need not have reported. Looking at
    // the status alone could let a test with such an error into the result.
    if (status == Marshal::STREAM_OK && reader.error())
        status = static_cast<Marshal::StreamOpStatus>(reader.error());
    // Like a fiber test, a copper test is exactly its bytes.
    if (status == Marshal::STREAM_OK && reader.remaining() != 0) status = Marshal::STREAM_DAMAGED;
    if (status != Marshal::STREAM_OK) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deserialization failed. %d", int(status));
        return mapStreamStatus(status);
    }
    // The smart pointer itself is handed on. After a refusal the local one lets the test go when
    // the method returns.
    mergeFlags = result->mergeCopperTest(test, replace);
    if (mergeFlags == 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Merge succeeded.");
        return DAL_SUCCESS;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Merge flags = %x", unsigned(mergeFlags));
    return DAL_MERGE_REFUSED;
}

int StoreCopperTest::writeResultFile(const char* path, uint32_t& size,
                                     Tarsel::CopperResult* result) {
    return writeResultFileOf<CopperKind>(name, path, size, result);
}

int StoreCopperTest::writeResult(Project::Boss& boss, Tarsel::CopperResult* result,
                                 std::string path, Project::Core*& core,
                                 const Project::ResultRow* replacing) {
    return writeResultOf<CopperKind>(*this, boss, result, path, core, replacing);
}

// The same course as StoreFiberTest::run with the copper merge and write; a change to the order of
// answer, close and preparation belongs in both.
void StoreCopperTest::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int mergeFlags = 0;
    Project::Boss boss;
    std::string written;
    int rc = storeTest<CopperKind>(
        *this, boss, mergeFlags,
        [&](Tarsel::CopperResult*& r, int& flags) {
            return mergeTest(r, _test.data(), _testSize, flags, _replace);
        },
        [&](Project::Boss& boss, Tarsel::CopperResult* r, const std::string& path,
            Project::Core*& core, const Project::ResultRow* replacing) {
            written = path;
            return writeResult(boss, r, path, core, replacing);
        });
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::StoreCopperTestResp(c, reqID, code, unsigned(mergeFlags), _pCore.get());
    });
    // Closed once the client has its answer, which does not wait for it.
    boss.close();
    prepareNextFile(rc, written);
}

// ---- reading --------------------------------------------------------------------------

GetFiberTest::GetFiberTest(std::string projName, std::string resName, Tarsel::FiberTestType type,
                           unsigned reqID_)
    : Cmd("GetFiberTest", TYPE, true, reqID_),
      _projName(std::move(projName)),
      _resName(std::move(resName)),
      _type(type) {}

void GetFiberTest::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_resName", _resName);
    f.writeUnsigned("_type", _type);
}

void GetFiberTest::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    std::unique_ptr<Tarsel::FiberResult> result;
    Tarsel::FiberTest* test = nullptr;
    // The starting value is the answer when the arguments fail the check below; the project isn't
    // opened in that case.
    int rc = DAL_INVALID_ARGUMENT;
    if (!_projName.empty() && !_resName.empty() && Tarsel::isValidFiberTestType(_type)) {
        Project::Boss boss;
        rc = CmdShared::openProject(boss, _projName);
        Tarsel::FiberResult* raw = nullptr;
        if (rc == DAL_SUCCESS) rc = readNamed(boss, _resName, raw, FiberKind::read);
        result.reset(raw);
        // The result has been read into memory by now, so the project can be closed before the
        // answer is built.
        boss.close();
        if (rc == DAL_SUCCESS) {
            // The result exists but need not hold a test of the type asked for. The client sees
            // the same DAL_NOT_FOUND as for a missing result, and test stays null in the response.
            test = result->getTest(_type);
            if (!test) rc = DAL_NOT_FOUND;
        }
    }
    // The result owns the test: it goes only once the response is out.
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetFiberTestResp(c, reqID, code, test);
    });
}

GetCopperTest::GetCopperTest(std::string projName, std::string resName, unsigned reqID_)
    : Cmd("GetCopperTest", TYPE, true, reqID_),
      _projName(std::move(projName)),
      _resName(std::move(resName)) {}

void GetCopperTest::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    std::unique_ptr<Tarsel::CopperResult> result;
    Tarsel::CopperTestPtr test;
    int rc = DAL_INVALID_ARGUMENT;
    if (!_projName.empty() && !_resName.empty()) {
        Project::Boss boss;
        rc = CmdShared::openProject(boss, _projName);
        Tarsel::CopperResult* raw = nullptr;
        if (rc == DAL_SUCCESS) rc = readNamed(boss, _resName, raw, CopperKind::read);
        result.reset(raw);
        boss.close();
        if (rc == DAL_SUCCESS) {
            // Unlike the plain pointer in GetFiberTest::run, this is a CopperTestPtr, which holds
            // the test by itself; the response borrows it through get().
            test = result->getCopperTest();
            if (!test) rc = DAL_NOT_FOUND;
        }
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetCopperTestResp(c, reqID, code, test.get());
    });
}

GetFiberTestMD::GetFiberTestMD(std::string projName, std::string resName, unsigned reqID_)
    : Cmd("GetFiberTestMD", TYPE, true, reqID_),
      _projName(std::move(projName)),
      _resName(std::move(resName)) {}

void GetFiberTestMD::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_resName", _resName);
    _md.dump(f, flags);
}

void GetFiberTestMD::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (!_projName.empty() && !_resName.empty()) {
        Project::Boss boss;
        rc = CmdShared::openProject(boss, _projName);
        Tarsel::FiberResult* raw = nullptr;
        if (rc == DAL_SUCCESS) rc = readNamed(boss, _resName, raw, FiberKind::read);
        boss.close();
        std::unique_ptr<Tarsel::FiberResult> result(raw);
        // _md is a member, so it is still there when the answer is built and when the command is
        // dumped. When the read fails it isn't touched, and the response gets it as it was before.
        if (rc == DAL_SUCCESS) result->getMetadata(&_md);
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetFiberTestMDResp(c, reqID, code, &_md);
    });
}

GetResultMD::GetResultMD(std::string projName, ResultSortField rsf, SortOrder rso,
                         const ResultFilter& filter, unsigned maxResMD, unsigned offset,
                         unsigned reqID_)
    : Cmd("GetResultMD", TYPE, true, reqID_),
      _projName(std::move(projName)),
      _rsf(rsf),
      _rso(rso),
      _filter(filter),
      _maxResMD(maxResMD),
      _offset(offset) {}

void GetResultMD::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeUnsigned("_rsf", _rsf);
    f.writeUnsigned("_rso", _rso);
    _filter.dump(f, flags);
    f.writeUnsigned("_maxResMD", _maxResMD);
    f.writeUnsigned("_offset", _offset);
}

void GetResultMD::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Tarsel::ResultSummaryList list;
    int rc = DAL_INVALID_ARGUMENT;
    // The sort field, the order and the filter are checked before the project is opened. A bad one
    // answers DAL_INVALID_ARGUMENT with an empty list.
    if (isValidSortField(_rsf) && isValidSortOrder(_rso) && !_projName.empty() &&
        _filter.validate()) {
        Project::Boss boss;
        rc = CmdShared::openProject(boss, _projName);
        // The summaries come from the boss; unlike the other reading commands, this one opens no
        // result file of its own accord.
        if (rc == DAL_SUCCESS)
            rc = boss.getResultSummaryList(_rsf, _rso, _filter, _maxResMD, _offset, list);
        boss.close();
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetResultSummaryListResp(c, reqID, code, list);
    });
}

// ---- RenameResult ------------------------------------------------------------------------

RenameResult::RenameResult(std::string projName, std::string oldName, std::string newName,
                           bool force, unsigned reqID_)
    : Cmd("RenameResult", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _oldName(std::move(oldName)),
      _newName(std::move(newName)),
      _force(force) {}

void RenameResult::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_oldName", _oldName);
    f.writeText("_newName", _newName);
    f.writeBool("_force", _force);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Traces the first rule that is broken and stops there. The new name is checked for length because
// a file name is made from it, while the old name just has to be found.
bool RenameResult::validateArgs() {
    const char* why = nullptr;
    // The last rule guards more than a pointless rename. With equal names the lookup of the new
    // name in rename would find the result itself, and with _force its row would be removed as the
    // one being replaced.
    if (_projName.empty())
        why = "Project name is empty.";
    else if (_oldName.empty())
        why = "Old result name is empty.";
    else if (_newName.empty())
        why = "New result name is empty.";
    else if (!Project::Bounds::fileNameFits(_newName))
        why = "New result name is too long.";
    else if (_newName == _oldName)
        why = "Must rename result to a different name";
    if (why) PSS_TRACE(CHAN, TRACE_DETAIL, name, "%s", why);
    return why == nullptr;
}

template <class Result, class Read, class Writer>
static int renameInFile(const char* cls, const std::string& oldPath, const std::string& newPath,
                        const std::string& newName, uint32_t& size, Read read) {
    Result* raw = nullptr;
    int rc = read(oldPath.c_str(), raw);
    if (rc != DAL_SUCCESS) return rc;
    std::unique_ptr<Result> result(raw);
    // The name is kept inside the result as well as in its row. That is why the whole result is
    // read and written again under newPath; giving the file another name would leave the old name
    // in its content.
    result->getSummary().setResultName(newName);
    uint32_t written = 0;
    Writer writer;
    const int wr = writer.writeResult(newPath, written, result.get(), true);
    if (wr != Tarsel::RESULT_WRITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "Unable to write %s", newPath.c_str());
        // In place but not durable: nothing names the new file.
        if (wr == Tarsel::RESULT_WRITE_NOT_SYNCED && newPath != oldPath)
            (void)::unlink(newPath.c_str());
        return DAL_IO_ERROR;
    }
    struct stat st;
    if (::stat(newPath.c_str(), &st) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, cls, "stat failed. errno = %d | %s:%d", errno, __FILE__,
                  __LINE__);
        return DAL_IO_ERROR;
    }
    // The longer name may take a result at its bound over it.
    if (uint64_t(st.st_size) > Project::Bounds::MAX_RESULT_BYTES) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "The renamed result is over its bound.");
        if (newPath != oldPath) (void)::unlink(newPath.c_str());
        return DAL_INVALID_ARGUMENT;
    }
    // size is set on success alone. It goes into the row through Boss::renameResult, because a
    // name of another length changes the size of the file.
    size = getFileSize(st);
    return DAL_SUCCESS;
}

int RenameResult::renameFiberResultInFile(std::string oldPath, std::string newPath,
                                          std::string newName, uint32_t& size) {
    // The writer type can't be deduced from the arguments and stands after Read in the template's
    // list, so the type of the read function has to be spelled out here as well.
    return renameInFile<Tarsel::FiberResult, decltype(&FiberKind::read), Tarsel::FiberResultWriter>(
        name, oldPath, newPath, newName, size, FiberKind::read);
}

int RenameResult::renameCopperResultInFile(std::string oldPath, std::string newPath,
                                           std::string newName, uint32_t& size) {
    return renameInFile<Tarsel::CopperResult, decltype(&CopperKind::read),
                        Tarsel::CopperResultWriter>(name, oldPath, newPath, newName, size,
                                                    CopperKind::read);
}

// Makes the change in steps that can be taken up again: the renamed copy is written first, then
// the recovery record, then the row changes, and the old files go last. Until the row has changed
// a failure leaves the old row in force; from then on the new file is the result and the rest is
// tidying up.
int RenameResult::rename(Project::Boss& boss) {
    int rc = CmdShared::openProject(boss, _projName);
    if (rc != DAL_SUCCESS) return rc;
    Project::ResultRow oldRow;
    rc = boss.getResultRow(_oldName, oldRow);
    if (rc != DAL_SUCCESS) return rc;
    // A row whose file name isn't a result file's can't be read or unlinked by that name, so it
    // answers like a missing result.
    if (!isValidKey(oldRow.getID()) || !ResultCmdShared::isResultFileName(oldRow.getFileName()))
        return DAL_NOT_FOUND;
    std::string newFile;
    if (ResultCmdShared::getNextFilename(_newName, "", newFile) != 0) return DAL_FAILURE;

    Project::ResultRow other;
    rc = boss.getResultRow(_newName, other);
    if (rc != DAL_SUCCESS) return rc;
    // The new name is already taken. That is an error unless _force is set, in which case the
    // result that has it is replaced along with the rename.
    const bool replacing = isValidKey(other.getID());
    if (replacing && !_force) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Result %s already exists.", _newName.c_str());
        return DAL_ALREADY_EXISTS;
    }
    // The result being replaced keeps its file until its row is gone: the
    // renamed one takes the next version name when they would meet.
    if (replacing && other.getFileName() == newFile)
        ResultCmdShared::getNextFilename(_newName, other.getFileName(), newFile);

    const std::string dir = boss.getProjectDir();
    const std::string oldPath = combine(dir, oldRow.getFileName());
    const std::string newPath = combine(dir, newFile);
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "fileName = %s, path = %s", oldRow.getFileName().c_str(),
              oldPath.c_str());
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "newFileName = %s, path = %s", newFile.c_str(),
              newPath.c_str());

    // The kind is taken from the file, not from the row, because the file is what gets parsed
    // next.
    Tarsel::ResultType type = Tarsel::RESULT_TYPE_NONE;
    int st = Tarsel::readResultType(type, oldPath);
    if (st != Tarsel::RESULT_READ_OK) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to read result type. status = %d", st);
        // The reader's status is sorted into what the client can tell apart: a file of a version
        // not known here, a damaged file, or another failure to read it.
        if (st == 1 || st == 2) return DAL_UNKNOWN_VERSION;
        if (st == 3 || st == 4) return DAL_CORRUPT;
        return DAL_ERROR;
    }
    uint32_t size = 0;
    if (type == Tarsel::RESULT_TYPE_FIBER) {
        rc = renameFiberResultInFile(oldPath, newPath, _newName, size);
    } else if (type == Tarsel::RESULT_TYPE_COPPER) {
        rc = renameCopperResultInFile(oldPath, newPath, _newName, size);
    } else {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unsupported result type: %d | %s:%d", int(type),
                  __FILE__, __LINE__);
        rc = DAL_INVALID_ARGUMENT;
    }
    if (rc != DAL_SUCCESS) return rc;
    PSS_CRASH_POINT("rename-file-written");

    // Once the row has changed, nothing on the card tells the old files from
    // results whose rows were lost: the record does, until they are gone.
    ImportResultsRecovery::Names written(new std::vector<std::string>{newFile});
    ImportResultsRecovery::Names replaced(new std::vector<std::string>{oldRow.getFileName()});
    // Renaming A to B while B exists leaves two files without a use, the old one of A and the one
    // of B, so the record has to list both.
    if (replacing) replaced->push_back(other.getFileName());
    ImportResultsRecovery record(_projName, false, reqID, written, replaced);
    // Without a record the row must not change. Nothing but the new file has been made so far, so
    // removing it undoes the rename.
    if (ResultCmdShared::journalCmd(record) != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to journal command.");
        if (newPath != oldPath) (void)::unlink(newPath.c_str());
        return DAL_ERROR;
    }
    PSS_CRASH_POINT("rename-journaled");

    const std::string master = ResultFolder::getMasterDBPath();
    if (!replacing) {
        rc = boss.renameResult(_oldName, _newName, newFile, size, master);
    } else {
        // The other result goes in the same step as the renamed one takes its name.
        rc = inOneBatch(boss, [&] {
            // The name has to be free before the renamed row can take it. Both changes are in one
            // batch, so a failure of the second leaves the other result's row as it was.
            int r = boss.removeResults({other}, master);
            return r != DAL_SUCCESS ? r : boss.renameResult(_oldName, _newName, newFile, size, master);
        });
    }
    if (rc != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to rename the row. ret = %d", rc);
        if (newPath != oldPath) (void)::unlink(newPath.c_str());
        // The record goes after the new file, so an interruption between the two still finds a
        // record in place.
        ResultCmdShared::removeJournal();
        return rc;
    }
    PSS_CRASH_POINT("rename-row-changed");
    // Two names can lead to the same file name. The write has then replaced the old file, and the
    // file at oldPath is the renamed result, which must stay.
    if (newPath != oldPath) (void)::unlink(oldPath.c_str());
    if (replacing && ResultCmdShared::isResultFileName(other.getFileName())) {
        const std::string otherPath = combine(dir, other.getFileName());
        // The replaced result's file may be the one now in use, which must be kept, or the old
        // file, which is already gone.
        if (otherPath != newPath && otherPath != oldPath) (void)::unlink(otherPath.c_str());
    }
    (void)syncFile(dir);
    // Comes after the folder has been synced. If the record went first, a power loss could bring
    // the old files back with nothing left to tell what they are.
    ResultCmdShared::removeJournal();
    return DAL_SUCCESS;
}

void RenameResult::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Project::Boss boss;
    int rc = validateArgs() ? rename(boss) : int(DAL_INVALID_ARGUMENT);
    // The core is copied while the boss is still open, because the answer is sent after the close.
    // rc goes through copyCore, so its return value is what the client gets.
    rc = CmdShared::copyCore(boss, rc, _pCore);
    boss.close();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::RenameResultResp(c, reqID, code, _pCore.get());
    });
}

// ---- DeleteResults ------------------------------------------------------------------------

DeleteResults::DeleteResults(std::string projName, std::list<std::string>* names,
                             unsigned reqID_)
    : Cmd("DeleteResults", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _resultNames(names) {}

void DeleteResults::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
}

// An empty list of names stands for every result of the project. A caller that has filtered its
// names down to none must therefore not send the command.
int DeleteResults::getRowsFromSrc(Project::Boss& boss, std::list<Project::ResultRow>& rows) {
    int rc;
    if (_resultNames->empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deleting all results");
        rc = boss.getResultRows(false, rows);
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deleting subset of results");
        rc = boss.getResultRows(*_resultNames, rows);
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found %d rows.", int(rows.size()));
    return rc;
}

int DeleteResults::remove(Project::Boss& boss) {
    int rc = CmdShared::openProject(boss, _projName);
    if (rc != DAL_SUCCESS) return rc;
    std::list<Project::ResultRow> rows;
    rc = getRowsFromSrc(boss, rows);
    if (rc != DAL_SUCCESS) return rc;
    // Names without a row are worth a warning, not a failure: with five names and three rows
    // found, the three are deleted and the answer follows from them.
    if (!_resultNames->empty() && rows.size() != _resultNames->size())
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Result list contained %d names.  Found %d",
                  int(_resultNames->size()), int(rows.size()));
    if (rows.empty()) return DAL_SUCCESS;

    DeleteResultsRecovery record(_projName, rows, reqID);
    // The record has to be in place before the first file goes. If it can't be written, nothing
    // has been deleted yet and the command fails with the project unchanged.
    if (ResultCmdShared::journalCmd(record) != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to journal command.");
        return DAL_ERROR;
    }
    PSS_CRASH_POINT("remove-journaled");
    // Kept apart from rc because the two answer different questions: rc is what the client learns,
    // and consistent decides about the record. A deletion that failed but left rows and files in
    // agreement needs no replay.
    bool consistent = true;
    rc = ResultCmdShared::deleteResults(boss, rows, name, "remove-file", "remove-synced",
                                        consistent);
    PSS_CRASH_POINT("remove-rows");
    // Rows left whose files are gone: the replay at the next start finishes.
    if (consistent)
        ResultCmdShared::removeJournal();
    else
        ResultCmdShared::keepJournal();
    return rc;
}

void DeleteResults::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Project::Boss boss;
    // A missing list is refused here because remove looks into it without a check. It differs from
    // an empty list, which deletes everything.
    int rc = (!_resultNames || _projName.empty()) ? int(DAL_INVALID_ARGUMENT) : remove(boss);
    rc = CmdShared::copyCore(boss, rc, _pCore);
    boss.close();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteResultsResp(c, reqID, code, _pCore.get());
    });
}

// ---- MoveResults ------------------------------------------------------------------------

MoveResults::MoveResults(std::string srcProj, std::string destProj, std::list<std::string>* names,
                         bool force, unsigned reqID_)
    : Cmd("MoveResults", TYPE, false, reqID_),
      _srcProj(std::move(srcProj)),
      _destProj(std::move(destProj)),
      _resultNames(names),
      _force(force) {}

void MoveResults::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_srcProj", _srcProj);
    f.writeText("_destProj", _destProj);
    f.writeBool("_force", _force);
    f.writeBool("_pSrcCore", _pSrcCore != nullptr);
    CmdShared::dumpCore(f, flags, "_pSrcCore", _pSrcCore);
    f.writeBool("_pDestCore", _pDestCore != nullptr);
    CmdShared::dumpCore(f, flags, "_pDestCore", _pDestCore);
}

bool MoveResults::validateArgs() {
    const char* why = nullptr;
    // Compared first, so two empty names are reported as the same project. Moving within one
    // project makes no sense for the later steps, which treat the two as separate stores and
    // remove rows from one of them.
    if (_srcProj == _destProj)
        why = "Source project == Destination project.";
    else if (_srcProj.empty())
        why = "Source project name is empty.";
    else if (_destProj.empty())
        why = "Destination project name is empty.";
    if (why) PSS_TRACE(CHAN, TRACE_DETAIL, name, "%s", why);
    // A missing list of names is refused too, but without a reason in the trace. Past this point
    // _resultNames is used without a check.
    return why == nullptr && _resultNames;
}

int MoveResults::openProjects(Project::Boss& source, Project::Boss& destination) {
    int rc = CmdShared::openProject(source, _srcProj);
    // If the destination can't be opened the source stays open; run closes both whatever the
    // outcome.
    if (rc == DAL_SUCCESS) rc = CmdShared::openProject(destination, _destProj);
    return rc;
}

int MoveResults::getRowsFromSrc(Project::Boss& source, std::list<Project::ResultRow>& rows) {
    int rc;
    // As in DeleteResults, an empty list stands for every result, here those of the source.
    if (_resultNames->empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Getting all results");
        rc = source.getResultRows(false, rows);
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Getting subset of results");
        rc = source.getResultRows(*_resultNames, rows);
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, name, "Found %d rows.", int(rows.size()));
    return rc;
}

int MoveResults::removeRowsFromDest(Project::Boss& destination,
                                    std::list<Project::ResultRow>& rows) {
    PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, name, "About to unlink %d results", int(rows.size()));
    // The outcome for rows and files goes into the member _consistent, which move looks at when it
    // decides about the record.
    int rc = ResultCmdShared::deleteResults(destination, rows, name, "move-dest-file",
                                            "move-dest-synced", _consistent);
    PSS_TRACE(MOVE_CHAN, TRACE_PROGRESS, name, "Finished removing result rows");
    return rc;
}

int MoveResults::moveRowsAndFiles(Project::Boss& source, Project::Boss& destination,
                                  std::list<Project::ResultRow>& rows) {
    return ResultCmdShared::moveResults(source, destination, rows, {}, name, _consistent);
}

// Checks the destination's room first, then sorts out names found on both sides, and starts
// changing things once the record is written. dups receives the results that stay behind because
// the destination has their names; it is filled when _force is off.
int MoveResults::move(Project::Boss& source, Project::Boss& destination,
                      std::list<Project::ResultRow>& dups) {
    int rc = openProjects(source, destination);
    if (rc != DAL_SUCCESS) return rc;
    // A destination three results short of its maximum takes a request for three and refuses one
    // for four. A destination without a core counts as empty.
    const int room =
        MAX_PROJECT_RESULTS - (destination.core() ? int(destination.core()->getNumResults()) : 0);
    // The length of the list can refuse a move before any rows are read. An empty list says
    // nothing about the number of results, so the count is tested again with the rows found.
    if (!_resultNames->empty() && int(_resultNames->size()) > room) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "This would exceed max allowed results. Space = %d, Requested = %d", room,
                  int(_resultNames->size()));
        return DAL_LIMIT_REACHED;
    }
    std::list<Project::ResultRow> rows;
    rc = getRowsFromSrc(source, rows);
    // Names that the destination already has count here as well, because duplicates are sorted out
    // further down.
    if (rc == DAL_SUCCESS && !rows.empty() && int(rows.size()) > room) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name,
                  "This would exceed max allowed results. Space = %d, Requested = %d", room,
                  int(rows.size()));
        return DAL_LIMIT_REACHED;
    }
    if (rc != DAL_SUCCESS) return rc;

    std::list<Project::ResultRow> destRows;
    if (!_force) {
        std::list<Project::ResultRow> unused;
        // Without _force the duplicates leave the move and go into dups, whose names the client
        // gets in the answer.
        rc = destination.splitOutDuplicates(rows, dups, unused);
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Check destination for duplicate rows");
        std::list<std::string> names;
        for (const Project::ResultRow& r : rows) names.push_back(r.getName());
        // With _force the rows the destination has under these names are collected, to be removed
        // before the others arrive.
        rc = destination.getResultRows(names, destRows);
    }
    // When no row is left, because there were none or they were duplicates, there is nothing to
    // journal and the command succeeds.
    if (rc != DAL_SUCCESS || rows.empty()) return rc;

    // Built after the duplicates have been split out, so that a replay deals with the results
    // really being moved.
    MoveResultsRecovery record(_srcProj, _destProj, rows, reqID);
    if (ResultCmdShared::journalCmd(record) != 0) {
        PSS_TRACE(CHAN, TRACE_WARNING, name, "Unable to journal command.");
        return DAL_ERROR;
    }
    PSS_CRASH_POINT("move-journaled");
    // Set before the first step that can change it: removeRowsFromDest and moveRowsAndFiles both
    // pass this member on to be updated.
    _consistent = true;
    // The destination's own results have to go first so that their names are free. If that fails
    // the move isn't started and the source keeps its results.
    if (_force && !destRows.empty()) rc = removeRowsFromDest(destination, destRows);
    PSS_CRASH_POINT("move-dest-removed");
    if (rc == DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Add rows to dest");
        rc = moveRowsAndFiles(source, destination, rows);
    }
    PSS_CRASH_POINT("move-done");
    // Results left in both projects, or rows without files: the replay at the
    // next start finishes the move.
    if (_consistent)
        ResultCmdShared::removeJournal();
    else
        ResultCmdShared::keepJournal();
    return rc;
}

void MoveResults::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Project::Boss source, destination;
    std::list<Project::ResultRow> dups;
    int rc = validateArgs() ? move(source, destination, dups) : int(DAL_INVALID_ARGUMENT);
    if (rc == DAL_SUCCESS) {
        if (!source.core() || !destination.core()) {
            PSS_TRACE(CHAN, TRACE_ERROR, name,
                      "Core object from one of the projects is null. | %s:%d", __FILE__,
                      __LINE__);
            rc = DAL_FAILURE;
        } else {
            // Copies, because both projects are closed before the answer is built from these
            // cores.
            _pSrcCore.reset(new Project::Core(*source.core()));
            _pDestCore.reset(new Project::Core(*destination.core()));
            // A move that left duplicates behind is still a success; these names are how the
            // client learns which results are still in the source.
            for (const Project::ResultRow& d : dups) _duplicates.push_back(d.getName());
        }
    }
    source.close();
    destination.close();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::MoveResultsResp(c, reqID, code, _pSrcCore.get(), _pDestCore.get(),
                                         _duplicates);
    });
}

// ---- MarkUploadedResults ------------------------------------------------------------------

MarkUploadedResults::MarkUploadedResults(std::string projName, std::string filePath,
                                         unsigned reqID_)
    : Cmd("MarkUploadedResults", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _filePath(std::move(filePath)) {}

void MarkUploadedResults::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_filePath", _filePath);
}

bool MarkUploadedResults::getRowIDs(std::list<unsigned>& ids) {
    // A client's path: only a regular file of a sensible size is read. It
    // is looked at through a descriptor that opens nothing (a device's
    // driver is not run, a FIFO neither waits nor wakes its writer), and
    // read through that descriptor, so that it cannot be swapped meanwhile.
    bool ok = false;
    int fd = ::open(_filePath.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_FILE_SIZE) {
            // Read through the descriptor checked, so that the path cannot be
            // swapped for something else in between.
            std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
            ok = readUploadedList(fileExists(viaFd) ? viaFd : _filePath, ids);
        }
        ::close(fd);
    }
    if (!ok) {
        // After a failure the caller finds an empty list, whatever ids held before the call.
        ids.clear();
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unable to parse file:%s", _filePath.c_str());
    }
    return ok;
}

void MarkUploadedResults::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    Project::Boss boss;
    std::list<unsigned> ids;
    int rc = DAL_INVALID_ARGUMENT;
    // The list is read in full before the project is opened. If it can't be read, the answer is
    // DAL_INVALID_ARGUMENT and no project has been touched.
    if (getRowIDs(ids)) {
        rc = CmdShared::openProject(boss, _projName);
        if (rc == DAL_SUCCESS)
            rc = boss.markUploadedResults(ids, ResultFolder::getMasterDBPath());
        // Runs after the marking, so the core sent to the client reflects the project once its
        // rows have changed.
        rc = CmdShared::copyCore(boss, rc, _pCore);
    }
    boss.close();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::MarkUploadedResultsResp(c, reqID, code, _pCore.get());
    });
}

}  // namespace PSS
