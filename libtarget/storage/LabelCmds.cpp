/*
 * Carries out the client commands that add, change, remove and list a project's label sets, and
 * that import, list and delete the label files random sets are made from. A command's constructor
 * stores the request, and run() checks it, does the work and hands the result to
 * CmdShared::answer(), on failure as well. Changes to a project run as a callback inside
 * CmdShared::changeProject(), which is also given _pCore, the core sent back with the answer. A
 * label file exists twice, as a file in the labels folder and as an entry in the master database,
 * and the order of steps in import and delete keeps the two in line.
 */
#include "LabelCmds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "ResultCmdSignal.h"
#include "ResultFolder.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "fileio/AtomicFile.h"
#include "project/Boss.h"
#include "project/MasterDB.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdShared::CHAN;

// A failed argument check, traced.
bool refuse(const char* cmd, const char* why) {
    // Returns false in every case, so a check can trace its reason and leave in one statement.
    PSS_TRACE(CHAN, TRACE_DETAIL, cmd, "%s", why);
    return false;
}

// What a new set labels: results of one type, at least one test each.
bool labelsTests(const char* cmd, Tarsel::ResultType type, unsigned testTypeVec) {
    if (!isValidResultType(int(type), false)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cmd, "Invalid result type:%d", int(type));
        return false;
    }
    if (testTypeVec == 0) return refuse(cmd, "No tests were specified in vector");
    return true;
}

// Either character ends a label, so files with "\n", "\r\n" or "\r" line ends are all read the
// same way.
bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
// Space to "~" in ASCII. A tab and every byte of a multi-byte UTF-8 character fall outside and
// make a label file illegal.
bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Opens a file for reading without following a last link and without
// waiting on a pipe or device; st receives what was opened. -1 with errno.
int openPlainFile(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int e = 0;
    // Asking the descriptor and not the path makes st describe the very file that was opened, even
    // if the name has been given to another file since. On success the caller owns the descriptor
    // and must close it.
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EINVAL;
    if (e != 0) {
        ::close(fd);
        // Set after close(), which may change errno itself.
        errno = e;
        return -1;
    }
    return fd;
}

// Exactly size bytes from fd into out; false with errno on a failed or
// short read (nothing past size is read).
bool readExactly(int fd, size_t size, std::vector<unsigned char>& out) {
    // out has its full size even when the read fails, so its content counts only after a result of
    // true. Size 0 succeeds without a read.
    out.resize(size);
    size_t total = 0;
    while (total < size) {
        // read() may deliver less than asked: for 10 bytes it can return 4 and then 6, so the loop
        // goes on from total.
        ssize_t r = ::read(fd, out.data() + total, size - total);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        // The file ended before size bytes came. read() sets no errno at its end, so EIO gives the
        // caller's trace a reason.
        if (r == 0) {
            errno = EIO;
            return false;
        }
        total += size_t(r);
    }
    return true;
}

// The bytes as dest, atomically and synced: FileIO::AtomicFile's result
// (FAILED leaves dest as it was).
int writeFileAtomically(const std::string& dest, const std::vector<unsigned char>& bytes) {
    // Callers must compare with REPLACED and not just with FAILED: after FOLDER_NOT_SYNCED dest
    // already holds the new bytes, although they may not survive a power loss.
    FileIO::AtomicFile file;
    if (file.open(dest, 0644) != 0) return FileIO::AtomicFile::FAILED;
    if (!file.write(bytes.data(), bytes.size())) return FileIO::AtomicFile::FAILED;
    return file.commit(true);
}

}  // namespace

bool isLabelFileName(const std::string& name) {
    // A temporary's name would be swept from the folder at the next start.
    return Project::isBareName(name) && name.size() <= LabelBounds::MAX_FILE_NAME &&
           !FileIO::isTemporaryName(name);
}

std::string ResultCmdShared::getLabelsDir() { return StorageLayout::labelsDir(); }

// ---- AddSeqLabelSet -------------------------------------------------------------

AddSeqLabelSet::AddSeqLabelSet(std::string projName, std::string start, std::string end,
                               Tarsel::ResultType resType, unsigned testTypeVec,
                               unsigned reqID_)
    : Cmd("AddSeqLabelSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _start(std::move(start)),
      _end(std::move(end)),
      _resType(resType),
      _testTypeVec(testTypeVec),
      _newObjectID(-1) {}

void AddSeqLabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_start", _start);
    f.writeText("_end", _end);
    f.writeUnsigned("_resType", _resType);
    f.writeUnsigned("_testTypeVec", _testTypeVec);
    f.writeInt("_newObjectID", _newObjectID);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Tests only the request itself, before any project is opened. The first argument that fails
// decides the trace, and run() then answers DAL_INVALID_ARGUMENT.
bool AddSeqLabelSet::validateArgs() {
    if (_projName.empty()) return refuse(name, "Project name is empty.");
    if (_start.empty()) return refuse(name, "Start label is empty.");
    if (_end.empty()) return refuse(name, "End label is empty.");
    return labelsTests(name, _resType, _testTypeVec);
}

void AddSeqLabelSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (validateArgs()) {
        // Without space changeProject() is not called at all, so the project stays untouched and
        // _newObjectID keeps its -1 for the answer.
        rc = !isSpaceAvailable(0)
                 ? int(DAL_NO_SPACE)
                 : CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
                       Project::LabelSet* set = nullptr;
                       int r = boss.createSeqLabelSet(_start, _end, _resType, _testTypeVec, set);
                       // A success without a set becomes a failure, because the following steps
                       // use the pointer without looking at it again.
                       if (r == DAL_SUCCESS && !set) r = DAL_FAILURE;
                       if (r == DAL_SUCCESS)
                           r = boss.addSeqLabelSet(set, ResultFolder::getMasterDBPath());
                       // Read only after the set was stored, so the answer does not carry the ID
                       // of a set that was refused. The set is still used here, after it was
                       // handed to the store.
                       if (r == DAL_SUCCESS) _newObjectID = set->getID();
                       return r;
                   });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::AddSeqLabelSetResp(c, reqID, code, _newObjectID, _pCore.get());
    });
}

// ---- AddAILabelSet --------------------------------------------------------------

AddAILabelSet::AddAILabelSet(std::string projName, std::string startLabel, uint32_t maxLength,
                             unsigned reqID_)
    : Cmd("AddAILabelSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _startLabel(std::move(startLabel)),
      _maxLength(maxLength <= uint32_t(INT_MAX) ? int(maxLength) : -1),
      _lengthFits(maxLength <= LabelBounds::MAX_LABEL),
      _newObjectID(-1) {}

void AddAILabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_newObjectID", _newObjectID);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void AddAILabelSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    // The constructor compares the unsigned request value with the limit and stores -1 in
    // _maxLength for values above INT_MAX, such as 3000000000. Refusing here keeps that -1 from
    // reaching createAILabelSet().
    if (!_lengthFits) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Maximum length above %u", LabelBounds::MAX_LABEL);
    } else if (!_projName.empty()) {
        rc = !isSpaceAvailable(0)
                 ? int(DAL_NO_SPACE)
                 : CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
                       Project::LabelSet* set = nullptr;
                       // The steps are those of AddSeqLabelSet, except that addAILabelSet() is not
                       // given the master database path.
                       int r = boss.createAILabelSet(_startLabel, _maxLength, set);
                       if (r == DAL_SUCCESS && !set) r = DAL_FAILURE;
                       if (r == DAL_SUCCESS) r = boss.addAILabelSet(set);
                       if (r == DAL_SUCCESS) _newObjectID = set->getID();
                       return r;
                   });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::AddAILabelSetResp(c, reqID, code, _newObjectID, _pCore.get());
    });
}

// ---- AddRandomLabelSet ----------------------------------------------------------

AddRandomLabelSet::AddRandomLabelSet(std::string projName, std::string name_,
                                     std::string fileName, Tarsel::ResultType resType,
                                     unsigned testTypeVec, unsigned reqID_)
    : Cmd("AddRandomLabelSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _name(std::move(name_)),
      _fileName(std::move(fileName)),
      _resType(resType),
      _testTypeVec(testTypeVec),
      _newObjectID(-1),
      _code(StorageDbus::LABEL_FILE_NOT_READ) {}

void AddRandomLabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_name", _name);
    f.writeText("_fileName", _fileName);
    f.writeUnsigned("_resType", _resType);
    f.writeUnsigned("_testTypeVec", _testTypeVec);
    f.writeUnsigned("_code", _code);
    f.writeInt("_newObjectID", _newObjectID);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// The file name is held to the same rule as at import, so an imported name is accepted here and
// cannot lead out of the labels folder. An empty set name is not refused, only one that is too
// long.
bool AddRandomLabelSet::validateArgs() {
    if (_projName.empty()) return refuse(name, "Project name is empty.");
    if (_fileName.empty()) return refuse(name, "Filename is empty.");
    if (!isLabelFileName(_fileName)) return refuse(name, "Not a label file name.");
    if (_name.size() > LabelBounds::MAX_SET_NAME) return refuse(name, "Label set name too long.");
    return labelsTests(name, _resType, _testTypeVec);
}

// Reads the label file, trims the labels, checks the space and only then creates and stores the
// set. A bad file therefore ends the command before anything is added to the project.
int AddRandomLabelSet::add() {
    if (!validateArgs()) return DAL_INVALID_ARGUMENT;
    const std::string path = combine(ResultCmdShared::getLabelsDir(), _fileName);
    return CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
        off_t size = 0;
        std::list<std::string> labels;
        // _code receives what was wrong with the file and travels beside the general result code.
        // When the command fails before this call, it still holds LABEL_FILE_NOT_READ from the
        // constructor.
        int r = grabLabels(path, size, labels, _code);
        if (r != DAL_SUCCESS) return r;
        // Must come before the labels are counted for createRandomLabelSet(). Lines "A1", "  " and
        // " B2 " leave "A1" and "B2", so the set is created with 2 and not 3 labels.
        trimWhitespace(labels);
        // Lines of blanks only make no label: such a file is as empty as
        // one without bytes.
        if (labels.empty()) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "No labels left after trimming.");
            // The casts to int make all returns of the lambda agree, which its deduced return type
            // requires.
            return int(DAL_FAILURE);
        }
        // The size of the label file serves as the estimate of what the stored labels will need.
        if (!isSpaceAvailable(unsigned(size))) return int(DAL_NO_SPACE);
        Project::LabelSet* set = nullptr;
        r = boss.createRandomLabelSet(_name, _fileName, unsigned(labels.size()), _resType,
                                      _testTypeVec, set);
        if (r == DAL_SUCCESS && !set) r = DAL_FAILURE;
        if (r == DAL_SUCCESS)
            r = boss.addRandomLabelSet(set, labels, ResultFolder::getMasterDBPath());
        if (r == DAL_SUCCESS) _newObjectID = set->getID();
        return r;
    });
}

void AddRandomLabelSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = add();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        // Two codes go out: code for the command as a whole and _code for the reading of the label
        // file.
        ResultCmdSignal::AddRandomLabelSetResp(c, reqID, code, _code, _newObjectID,
                                               _pCore.get());
    });
}

// Opens the file, loads it whole and has validateLabelData() split it into labels. A file above
// the size limit is not loaded; it is only scanned for a more exact reason to give in status.
int AddRandomLabelSet::grabLabels(const std::string& path, off_t& size,
                                  std::list<std::string>& labels, unsigned& status) {
    const char* cls = "AddRandomLabelSet";
    status = StorageDbus::LABEL_FILE_READ;
    struct stat st;
    // Neither a link nor something that could keep the worker waiting.
    int fd = openPlainFile(path, st);
    if (fd < 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "open failed. errno = %d", errno);
        // Only a missing file is reported as not found. A link, which fails with ELOOP, and a
        // folder or pipe, which openPlainFile() refuses with EINVAL, become an I/O error.
        return errno == ENOENT ? DAL_NOT_FOUND : DAL_IO_ERROR;
    }
    size = st.st_size;
    int rc;
    if (st.st_size > off_t(LabelBounds::MAX_FILE_BYTES)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls,
                  "Random Label File Exceeds Maximum Size: Max = %d, Actual = %lld",
                  int(LabelBounds::MAX_FILE_BYTES), (long long)st.st_size);
        rc = scanForErrors(path, status);
        // An oversized file fails even if the scan finds nothing wrong in it. status is then
        // LABEL_FILE_NOT_READ, which the scan sets at its start.
        if (rc == DAL_SUCCESS) rc = DAL_FAILURE;
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, cls, "size = %d", int(st.st_size));
        // The buffer holds the size stat gave; a file that grew since is
        // read no further.
        std::vector<unsigned char> buf;
        // An empty file passes the read with an empty buffer and is turned down by
        // validateLabelData(), which wants at least one byte.
        if (!readExactly(fd, size_t(st.st_size), buf)) {
            PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Read Error. errno = %d", errno);
            rc = DAL_IO_ERROR;
        } else {
            rc = validateLabelData(labels, buf.data(), long(buf.size()), status);
        }
    }
    ::close(fd);
    return rc;
}

// Measures the label at the start of data, up to but not including its line end. "AB\n" gives
// success and length 2; "\n" gives success and length 0; "AB" without a line end gives DAL_CORRUPT
// with noLineEnd set. The caller moves on past the label itself.
int AddRandomLabelSet::getNextValidLabel(const unsigned char* data, long length, int maximum,
                                         int& labelLength, bool& illegal, bool& noLineEnd) {
    TARSEL_ASSERT_FLUSH(data);
    labelLength = 0;
    illegal = false;
    noLineEnd = true;
    if (maximum < 0 || length <= 0) return DAL_CORRUPT;
    for (long i = 0; i < length; ++i) {
        unsigned char c = data[i];
        if (!isPrintable(c)) {
            // Cleared for an illegal character too, so the caller can tell the two failures apart:
            // noLineEnd and illegal are not both true on return.
            noLineEnd = false;
            if (isLineEnd(c)) return DAL_SUCCESS;
            illegal = true;
            return DAL_CORRUPT;
        }
        // A label of exactly maximum characters is still good. With a maximum of 3, "ABC\n" passes
        // the test below with length 3 and then meets its line end, while "ABCD\n" stops at length
        // 4.
        labelLength = int(i + 1);
        // Too long, or the data ends before a line end came.
        if (labelLength > maximum || i + 1 == length) return DAL_CORRUPT;
    }
    return DAL_CORRUPT;
}

// Splits the whole buffer into labels and stops at the first fault. Labels found before the fault
// stay in the list, so the list is of use only after DAL_SUCCESS. status is changed only when one
// of the named faults is found.
int AddRandomLabelSet::validateLabelData(std::list<std::string>& labels,
                                         const unsigned char* data, long length,
                                         unsigned& status) {
    const char* cls = "AddRandomLabelSet";
    if (!data || length <= 0) return DAL_FAILURE;
    long pos = 0;
    unsigned taken = 0;
    int rc = DAL_SUCCESS;
    while (pos < length && rc == DAL_SUCCESS) {
        // Tested before the next label is read, so a file with exactly MAX_LABELS labels passes
        // and one more fails. Lines of blanks count as well, since they are removed later.
        if (taken == LabelBounds::MAX_LABELS) {
            status = StorageDbus::LABEL_FILE_TOO_MANY_LABELS;
            return DAL_CORRUPT;
        }
        int len = 0;
        bool illegal = false, noLineEnd = false;
        rc = getNextValidLabel(data + pos, length - pos, int(LabelBounds::MAX_LABEL), len,
                               illegal, noLineEnd);
        if (rc != DAL_SUCCESS) {
            // The last label needs its line end too: without one the data runs out, noLineEnd is
            // set and the file is refused with this same status.
            if (noLineEnd) {
                status = StorageDbus::LABEL_FILE_LABEL_TOO_LONG;
                PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Name exceeded max. Max = %d",
                          int(LabelBounds::MAX_LABEL));
            } else if (illegal) {
                status = StorageDbus::LABEL_FILE_ILLEGAL_CHARACTER;
                PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Found illegal characters in file.");
            }
            break;
        }
        ++taken;
        // Only possible at the very start of the file, since the loop below skips whole runs of
        // line ends. "A\n\nB\n" gives two labels, but "\nA\n" is refused here.
        if (len == 0) {
            PSS_TRACE(CHAN, TRACE_ERROR, cls, "Malformed file. | %s:%d", __FILE__, __LINE__);
            rc = DAL_CORRUPT;
            break;
        }
        labels.emplace_back(reinterpret_cast<const char*>(data + pos), size_t(len));
        // For "A1\r\nB2\n" pos goes from 0 to 2 and past both line end characters to 4, then to 6
        // and 7, which is the length and ends the loop.
        pos += len;
        while (pos < length && isLineEnd(data[pos])) ++pos;
    }
    return rc;
}

// Looks for a reason to report for a file that grabLabels() refuses in any case. The file is read
// in small blocks, so its size does not matter for memory. status stays LABEL_FILE_NOT_READ unless
// a block shows a fault.
int AddRandomLabelSet::scanForErrors(const std::string& path, unsigned& status) {
    status = StorageDbus::LABEL_FILE_NOT_READ;
    struct stat st;
    int fd = openPlainFile(path, st);
    if (fd < 0) return DAL_ERROR;
    unsigned char block[LabelBounds::MAX_LABEL];
    int rc = DAL_SUCCESS;
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // The end of the file and a read error both end the scan without a fault of their own.
        if (n <= 0) break;
        int len = 0;
        bool illegal = false, noLineEnd = false;
        // Looks at each block only up to its first line end. Blocks are cut by size and not by
        // label, so one may begin in the middle of a label.
        if (getNextValidLabel(block, long(n), int(LabelBounds::MAX_LABEL), len, illegal,
                              noLineEnd) != DAL_SUCCESS) {
            status = illegal ? StorageDbus::LABEL_FILE_ILLEGAL_CHARACTER
                             : StorageDbus::LABEL_FILE_LABEL_TOO_LONG;
            rc = DAL_CORRUPT;
            break;
        }
    }
    ::close(fd);
    return rc;
}

// Works on the list in place: labels of blanks only are dropped, the others lose blanks at both
// ends and keep those inside.
void AddRandomLabelSet::trimWhitespace(std::list<std::string>& labels) {
    const char* cls = "AddRandomLabelSet";
    int trimmed = 0;
    for (auto it = labels.begin(); it != labels.end();) {
        size_t first = it->find_first_not_of(" \t");
        if (first == std::string::npos) {
            PSS_TRACE(CHAN, TRACE_DETAIL, cls,
                      "Found only whitespace in label. Removing from list.");
            // erase() returns the element after the removed one, so the step at the end of the
            // loop must be skipped or that element would be missed.
            it = labels.erase(it);
            continue;
        }
        // Cannot fail, as a character other than a blank was just found. For "  A 1 " first is 2
        // and last is 4, so 3 characters from position 2 are kept: "A 1".
        size_t last = it->find_last_not_of(" \t");
        if (first > 0 || last + 1 < it->size()) {
            *it = it->substr(first, last - first + 1);
            ++trimmed;
        }
        ++it;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, cls, "Trimmed whitespace from %d labels", trimmed);
}

// ---- SetActiveLabelSet, SetNextLabel ------------------------------------------------

SetActiveLabelSet::SetActiveLabelSet(std::string projName, int id, unsigned reqID_)
    : Cmd("SetActiveLabelSet", TYPE, false, reqID_), _projName(std::move(projName)), _id(id) {}

void SetActiveLabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeInt("_id", _id);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void SetActiveLabelSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    // The IDs -1 and 0 are refused before the project is opened. Whether another ID names a set of
    // this project is left to setActiveLabelSet().
    if (!_projName.empty() && _id != -1 && _id != 0) {
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            int r = boss.setActiveLabelSet(_id);
            // The core is stored in a step of its own, and only after the change was accepted. The
            // adding commands have no such call; there the add is the last step.
            return r == DAL_SUCCESS ? boss.storeCore() : r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetActiveLabelSetResp(c, reqID, code, _pCore.get());
    });
}

SetNextLabel::SetNextLabel(std::string projName, std::string label, unsigned reqID_)
    : Cmd("SetNextLabel", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _label(std::move(label)) {}

void SetNextLabel::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeText("_label", _label);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

void SetNextLabel::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    // A label of exactly MAX_LABEL bytes passes. An empty label is not refused here and goes on to
    // setNextLabel().
    if (_label.size() > LabelBounds::MAX_LABEL) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Label longer than %u bytes", LabelBounds::MAX_LABEL);
    } else if (!_projName.empty()) {
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            int r = boss.setNextLabel(_label);
            return r == DAL_SUCCESS ? boss.storeCore() : r;
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::SetNextLabelResp(c, reqID, code, _pCore.get());
    });
}

// ---- ModifyLabelSet -------------------------------------------------------------

ModifyLabelSet::ModifyLabelSet(std::string projName, const unsigned char* bytes, unsigned count,
                               unsigned reqID_)
    : Cmd("ModifyLabelSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _labelSet(bytes, bytes ? bytes + count : bytes),
      _labelSetSize(bytes ? count : 0),
      _pLabelSet(nullptr) {}

// Frees a set that was decoded but not handed over, for example after a failed check in modify().
// After a hand-over the pointer is null and nothing happens.
ModifyLabelSet::~ModifyLabelSet() { delete _pLabelSet; }

void ModifyLabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeUnsigned("_labelSet", _labelSet.size());
    f.writeUnsigned("_labelSetSize", _labelSetSize);
    // The set is there only between decoding and hand-over, or after a refusal. At other times
    // just the sizes of the received bytes are written.
    if (_pLabelSet) {
        f.openLevel("labelSet");
        _pLabelSet->dump(f, flags);
        f.closeLevel();
    }
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Picks the store call by the type of the set. modify() must have decoded the set before. The
// assertions check that the object's class fits the type it reports.
int ModifyLabelSet::add(Project::Boss& boss) {
    TARSEL_ASSERT_FLUSH(_pLabelSet);
    const std::string master = ResultFolder::getMasterDBPath();
    Project::LabelSet* set = _pLabelSet;
    switch (set->getType()) {
        case Project::LabelSet::TYPE_SEQUENTIAL:
            TARSEL_ASSERT_FLUSH(dynamic_cast<Project::SequentialLabelSet*>(set));
            _pLabelSet = nullptr;  // the store takes it whatever happens
            return boss.modSeqLabelSet(set, master);
        case Project::LabelSet::TYPE_AUTO_INCREMENT:
            TARSEL_ASSERT_FLUSH(dynamic_cast<Project::AutoIncrementLabelSet*>(set));
            // Cleared before the call, as in the other cases: the store owns the set from here on,
            // and the destructor would otherwise delete it a second time.
            _pLabelSet = nullptr;
            return boss.modAILabelSet(set);
        case Project::LabelSet::TYPE_RANDOM:
            TARSEL_ASSERT_FLUSH(dynamic_cast<Project::RandomLabelSet*>(set));
            _pLabelSet = nullptr;
            return boss.modRandomLabelSet(set, master);
        default:
            // With an unknown type _pLabelSet is kept, so the set still belongs to this command
            // and is freed by the destructor.
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unknown label set type.");
            return DAL_INVALID_ARGUMENT;
    }
}

// Decodes and checks the received set before the project is opened, so malformed bytes never reach
// it. The early returns leave a decoded set in _pLabelSet for the destructor.
int ModifyLabelSet::modify() {
    // The constructor turns a null byte pointer into an empty vector, so that case is refused here
    // as well.
    if (_projName.empty() || _labelSet.empty()) return DAL_INVALID_ARGUMENT;
    Marshal::StreamOpStatus st = Marshal::STREAM_OK;
    _pLabelSet = Project::LabelSet::create(_labelSet.data(), unsigned(_labelSet.size()), st);
    if (!_pLabelSet) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "_pLabelSet is null. status = %d", int(st));
        return DAL_INVALID_ARGUMENT;
    }
    // A change has to name an existing set, so the ID must be positive; the -1 that marks a
    // missing ID in the add commands does not pass.
    if (_pLabelSet->getID() <= 0) return DAL_INVALID_ARGUMENT;
    if (_pLabelSet->getName().size() > LabelBounds::MAX_SET_NAME) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Label set name longer than %u bytes",
                  LabelBounds::MAX_SET_NAME);
        return DAL_INVALID_ARGUMENT;
    }
    return CmdShared::changeProject(_projName, _pCore,
                                    [&](Project::Boss& boss) { return add(boss); });
}

void ModifyLabelSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = modify();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::ModifyLabelSetResp(c, reqID, code, _pCore.get());
    });
}

// ---- DeleteLabelSet -------------------------------------------------------------

DeleteLabelSet::DeleteLabelSet(std::string projName, int labelSetID, unsigned reqID_)
    : Cmd("DeleteLabelSet", TYPE, false, reqID_),
      _projName(std::move(projName)),
      _labelSetID(labelSetID) {}

void DeleteLabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeInt("_labelSetID", _labelSetID);
    CmdShared::dumpCore(f, flags, "core", _pCore);
}

// Uses the same rule for IDs as SetActiveLabelSet: -1 and 0 are refused, and any other value is
// left to the store.
bool DeleteLabelSet::validateArgs() {
    if (_projName.empty()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Project name is empty.");
        return false;
    }
    if (_labelSetID == -1 || _labelSetID == 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Invalid label set id:%d", _labelSetID);
        return false;
    }
    return true;
}

void DeleteLabelSet::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    if (validateArgs()) {
        // The store writes the core itself.
        rc = CmdShared::changeProject(_projName, _pCore, [&](Project::Boss& boss) {
            return boss.removeLabelSet(_labelSetID, ResultFolder::getMasterDBPath());
        });
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteLabelSetResp(c, reqID, code, _pCore.get());
    });
}

// ---- GetLabelList ---------------------------------------------------------------

GetLabelList::GetLabelList(std::string projName, int labelSetID, int testSetID, int cableEnd,
                           unsigned reqID_)
    : Cmd("GetLabelList", TYPE, true, reqID_),
      _projName(std::move(projName)),
      _labelSetID(labelSetID),
      _testSetID(testSetID),
      _cableEnd(cableEnd),
      _nextLabelIndex(0) {}

void GetLabelList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_projName", _projName);
    f.writeInt("_labelSetID", _labelSetID);
    f.writeInt("_testSetID", _testSetID);
    f.writeInt("_cableEnd", _cableEnd);
    f.writeInt("_nextLabelIndex", _nextLabelIndex);
}

// Has two modes. Test set -1 asks for all labels of the set; any other value asks for the next
// labels of that test set at one cable end, at most MAX_LABELS of them. It only reads, so it opens
// the project itself and sends no core back.
void GetLabelList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = DAL_INVALID_ARGUMENT;
    // The cable end matters only together with a test set, so with -1 any value is let through.
    bool endOk = _testSetID == -1 || _cableEnd == int(Tarsel::CABLE_END_1) ||
                 _cableEnd == int(Tarsel::CABLE_END_2);
    if (_labelSetID != -1 && !_projName.empty() && endOk) {
        Project::Boss boss;
        rc = CmdShared::openProject(boss, _projName);
        if (rc == DAL_SUCCESS) {
            rc = _testSetID == -1
                     ? boss.getAllLabels(_labelSetID, _labels)
                     : boss.getNextLabels(_labelSetID, _testSetID, _cableEnd,
                                          LabelBounds::MAX_LABELS, _labels, _nextLabelIndex);
        }
        // Reached after a failed open too. The labels lie in a member of the command, so the
        // answer can still use them after the project is closed.
        boss.close();
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        // In the mode for all labels _nextLabelIndex is not touched and goes out as 0.
        ResultCmdSignal::GetLabelListResp(c, reqID, code, unsigned(_nextLabelIndex), _labels);
    });
}

// ---- GetLabelFileList -----------------------------------------------------------

GetLabelFileList::GetLabelFileList(unsigned reqID_) : Cmd("GetLabelFileList", TYPE, true, reqID_) {}

void GetLabelFileList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("Label File List:", "");
    f.writeUnsigned("Size = ", _labelFiles.size());
    // The names are written only at the detail level; the other levels show just how many there
    // are.
    if (flags.level == Dump::DUMP_LEVEL_DETAIL) {
        f.openLevel();
        for (const std::string& n : _labelFiles) f.writeText("name", n);
        f.closeLevel();
    }
}

void GetLabelFileList::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // The list comes from the master database and not from the folder, so a file that has no entry
    // is not shown.
    int rc = Project::MasterDB::getLabelFileList(ResultFolder::getMasterDBPath(), _labelFiles);
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::GetLabelFileListResp(c, reqID, code, _labelFiles);
    });
}

// ---- ImportLabelFile ------------------------------------------------------------

ImportLabelFile::ImportLabelFile(std::string path, bool force, unsigned reqID_)
    : Cmd("ImportLabelFile", TYPE, false, reqID_), _path(std::move(path)), _force(force) {}

void ImportLabelFile::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_path", _path);
    f.writeBool("_force", _force);
}

// Checks the source, its name, the limits and the space first, then copies the file and enters it
// in the master database last. Up to the copy nothing is changed, so those failures need no
// clean-up; after it, undo() brings the folder back in line with the database.
int ImportLabelFile::import() {
    struct stat src;
    // lstat shows a link as a link, so the test for a regular file below can refuse it.
    if (::lstat(_path.c_str(), &src) != 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "stat failed. errno = %d", errno);
        return DAL_NOT_FOUND;
    }
    std::string folder, fileName;
    split(_path, folder, fileName);
    // back() needs a path that is not empty. That holds here, because lstat fails on an empty
    // path.
    if (_path.back() == '/' || fileName.empty()) return DAL_INVALID_ARGUMENT;
    // A device could fill the card, a pipe would hold the worker for ever,
    // and a link could lead anywhere.
    if (!S_ISREG(src.st_mode)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Not a regular file: %s", _path.c_str());
        return DAL_INVALID_ARGUMENT;
    }
    if (!isLabelFileName(fileName)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Not a label file name: %s", fileName.c_str());
        return DAL_INVALID_ARGUMENT;
    }
    const std::string master = ResultFolder::getMasterDBPath();
    int count = 0;
    long long total = 0;
    int rc = Project::MasterDB::getLabelFileUsage(master, count, total);
    if (rc != DAL_SUCCESS) return rc;
    if (count >= int(Project::MasterDB::MAX_LABEL_FILES)) return DAL_LIMIT_REACHED;
    // No random set can be made from a bigger file.
    if (src.st_size > off_t(LabelBounds::MAX_FILE_BYTES)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "File of %lld bytes, more than %u",
                  (long long)src.st_size, LabelBounds::MAX_FILE_BYTES);
        return DAL_INVALID_ARGUMENT;
    }
    // The copy takes every byte, whatever the source allocates.
    unsigned need = std::max(unsigned(src.st_size), getFileSize(src));
    // The size limit above also makes sure that the cast of st_size to unsigned loses nothing.
    if (!isSpaceAvailable(need)) return DAL_NO_SPACE;

    const std::string dest = combine(ResultCmdShared::getLabelsDir(), fileName);
    struct stat old;
    // Equal device and inode mean one and the same file, whatever path led to it, so a hard link
    // is recognised too. If there is no file of that name yet, stat fails and the import goes on.
    if (::stat(dest.c_str(), &old) == 0 && old.st_dev == src.st_dev && old.st_ino == src.st_ino) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "%s is the label file itself", _path.c_str());
        return DAL_INVALID_ARGUMENT;
    }
    bool exists = false;
    // exists speaks of the database entry and not of the file. It decides whether force is needed,
    // how undo() works and what insertLabelFile() is told.
    rc = Project::MasterDB::labelFileExists(master, fileName, exists);
    if (rc != DAL_SUCCESS) return rc;
    if (exists && !_force) return DAL_ALREADY_EXISTS;

    // The file that was checked is the one copied: opened without following
    // a link or waiting, read no further than its size.
    struct stat st;
    std::vector<unsigned char> bytes;
    int fd = openPlainFile(_path, st);
    // Between the lstat and the open the path may have come to name another file, or the file may
    // have grown, so identity and size limit are tested again on the open descriptor.
    bool same = fd >= 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino &&
                st.st_size <= off_t(LabelBounds::MAX_FILE_BYTES);
    // Gives the trace below a reason when the file was exchanged or grew too large. A failed open
    // keeps its own errno.
    if (fd >= 0 && !same) errno = ESTALE;
    bool ok = same && readExactly(fd, size_t(st.st_size), bytes);
    if (fd >= 0) ::close(fd);
    // The file replaced comes back when its entry cannot take the new one:
    // its entry's size must stay the size of the file on the card.
    std::vector<unsigned char> previous;
    // Stays false if the old file is missing, is not a regular file, is too large or cannot be
    // read. The import continues all the same; only undo() can then do no more than trace the
    // loss.
    bool restorable = false;
    if (ok && exists) {
        struct stat was;
        int pfd = openPlainFile(dest, was);
        restorable = pfd >= 0 && was.st_size <= off_t(LabelBounds::MAX_FILE_BYTES) &&
                     readExactly(pfd, size_t(was.st_size), previous);
        if (pfd >= 0) ::close(pfd);
    }
    // Takes back a copy that is already in place: a new file is deleted, a replaced one gets its
    // former bytes again. Call it only once dest may have changed.
    auto undo = [&]() {
        if (!exists) {
            // A new file that no entry names would only take room.
            (void)deleteFile(dest, true);
        } else if (!restorable || writeFileAtomically(dest, previous) != FileIO::AtomicFile::REPLACED) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "%s could not be put back", dest.c_str());
        }
    };
    int written = ok ? writeFileAtomically(dest, bytes) : int(FileIO::AtomicFile::FAILED);
    // FAILED means dest was left as it was, so there is nothing to undo. The same value stands for
    // a source that could not be read, in which case no write was tried.
    if (written != FileIO::AtomicFile::REPLACED) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "cp failed.  errno = %d", errno);
        // In place but not durable: undone, as the answer says.
        if (written == FileIO::AtomicFile::FOLDER_NOT_SYNCED) undo();
        return DAL_IO_ERROR;
    }
    struct stat copied;
    // The entry gets the size of the copy and not of the source, as Inspect later compares the
    // entry with the file in the labels folder.
    if (::stat(dest.c_str(), &copied) != 0) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "stat failed. errno = %d", errno);
        undo();
        return DAL_IO_ERROR;
    }
    rc = Project::MasterDB::insertLabelFile(master, fileName, int(getFileSize(copied)), exists);
    // Without its entry the new file must not stay. For a replacement the old entry still holds
    // the old size, so the old bytes have to return.
    if (rc != DAL_SUCCESS) undo();
    return rc;
}

void ImportLabelFile::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    int rc = import();
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::ImportLabelFileResp(c, reqID, code);
    });
}

// ---- DeleteLabelFile ------------------------------------------------------------

DeleteLabelFile::DeleteLabelFile(std::string fileName, unsigned reqID_)
    : Cmd("DeleteLabelFile", TYPE, false, reqID_), _fileName(std::move(fileName)) {}

void DeleteLabelFile::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_fileName", _fileName);
}

void DeleteLabelFile::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // Stays the answer for a name that is not a bare file name: such a name is treated like one
    // without an entry.
    int rc = DAL_NOT_FOUND;
    if (Project::isBareName(_fileName)) {
        // The entry goes first and the file only after that succeeded. If the unlink fails, a file
        // without an entry is left, which the label check of Inspect passes over; the other order
        // could leave an entry without its file, which fails that check.
        rc = Project::MasterDB::removeLabelFile(ResultFolder::getMasterDBPath(), _fileName);
        if (rc == DAL_SUCCESS) {
            const std::string path = combine(ResultCmdShared::getLabelsDir(), _fileName);
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unlinking file:%s", path.c_str());
            (void)deleteFile(path, true);
        }
    }
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        ResultCmdSignal::DeleteLabelFileResp(c, reqID, code);
    });
}

}  // namespace PSS
