/*
 * Carries out the trace, tweak and storage-status requests. Each run() does its work first and
 * then sends one response with the request ID it was built with. The trace commands change
 * settings shared by the whole process, in CmdMgr, TraceBuffer and SmTraceState, and send client
 * codes directly. Tweak leaves the mapping from DAL code to client code to CmdShared::answer.
 * GetStorageStatus collects its figures in members, packs them into a StorageStatus and sends that
 * even when a step failed.
 */
#include "StorageCmds.h"

#include <sys/statvfs.h>

#include "CmdMgr.h"
#include "CmdShared.h"
#include "LimitCmdShared.h"
#include "ResultFolder.h"
#include "StorageCmdSignal.h"
#include "StorageLayout.h"
#include "StorageTweaks.h"
#include "StorageUtils.h"
#include "model/PackageManifest.h"
#include "project/MasterDB.h"
#include "trace/SmTraceState.h"
#include "storageif/StorageCodes.h"
#include "storageif/StorageStatus.h"
#include "trace/ChannelTable.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = 19;

// Client codes the trace commands send as they stand.
const unsigned TRACE_OK = StorageDbus::RC_SUCCESS;
// Sent when the trace buffer does not accept a channel setting.
const unsigned TRACE_REFUSED = StorageDbus::RC_FAILURE;
const unsigned TRACE_BAD_VALUE = StorageDbus::RC_INVALID_ARGUMENT;

const char* const SHOW_HIDDEN_FOLDERS = "show-hidden-folders";

// The part of the user partition a client may count on: 38 MiB stay out of
// the capacity, 8 MiB out of what counts as used, so that capacity - used
// is the room above the reserve every write keeps.
const long long CAPACITY_RESERVE = 39845888;
// The two reserves differ by 31457280 bytes (30 MiB), so capacity - used equals the bytes
// available to ordinary users less 30 MiB.
const long long USED_RESERVE = 8388608;

}  // namespace

// ---- TraceCfg -------------------------------------------------------------------

TraceCfg::TraceCfg(int maxcmds, int dumplevel, int flushtoerrlog, int maxentries,
                   int forceassert, unsigned reqID)
    : Cmd("TraceCfg", 52, true, reqID),
      _maxcmds(maxcmds),
      _dumplevel(dumplevel),
      _flushtoerrlog(flushtoerrlog),
      _maxentries(maxentries),
      _forceassert(forceassert) {}

void TraceCfg::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    // The base class writes its fields first; the command's own follow.
    Cmd::dump(f, flags);
    f.writeInt("_maxcmds", _maxcmds);
    f.writeInt("_dumplevel", _dumplevel);
    f.writeInt("_flushtoerrlog", _flushtoerrlog);
    f.writeInt("_maxentries", _maxentries);
    f.writeInt("_forceassert", _forceassert);
}

// Checks and stores the settings one after another, with no rollback, and returns a client code.
// With maxcmds 10, dumplevel -1, flushtoerrlog 5 and maxentries 200, the 10 is stored, the dump
// level stays, the 5 ends the call with TRACE_BAD_VALUE and the 200 is never looked at.
int TraceCfg::apply() const {
    const int UNCHANGED = -1;
    if (_maxcmds != UNCHANGED) {
        // Zero is accepted here, unlike for _maxentries below; -2 and lower are refused.
        if (_maxcmds < UNCHANGED) return TRACE_BAD_VALUE;
        CmdMgr::_maxTraceBufferCmds = _maxcmds;
    }
    if (_dumplevel != UNCHANGED) {
        // The cast lets one comparison cover both ends: -2 becomes 4294967294 and is refused as
        // too large.
        if (static_cast<unsigned>(_dumplevel) > Dump::DUMP_LEVEL_DETAIL) return TRACE_BAD_VALUE;
        TraceBuffer::instance().setObjectDumpLevel(static_cast<Dump::DumpLevel>(_dumplevel));
    }
    if (_flushtoerrlog != UNCHANGED) {
        // Only 0 and 1 pass; a negative value turns into a large unsigned one.
        if (static_cast<unsigned>(_flushtoerrlog) > 1) return TRACE_BAD_VALUE;
        SmTraceState::setFlushToErrlog(_flushtoerrlog == 1);
    }
    if (_maxentries != UNCHANGED) {
        // A negative count read as unsigned would make the buffer unbounded,
        // and none at all would keep nothing to flush.
        if (_maxentries <= 0) return TRACE_BAD_VALUE;
        TraceBuffer::instance().setMaxLength(static_cast<unsigned>(_maxentries));
    }
    return TRACE_OK;
}

void TraceCfg::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // apply() is an argument of the call, so the settings are in force before the response leaves.
    StorageCmdSignal::TraceCfgResp(CmdShared::connection(), reqID, unsigned(apply()));
}

// ---- SetAutoFlush ---------------------------------------------------------------

SetAutoFlush::SetAutoFlush(bool value, unsigned reqID)
    : Cmd("SetAutoFlush", 51, true, reqID), _value(value) {}

void SetAutoFlush::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeBool("_value", _value);
}

void SetAutoFlush::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // A static of CmdMgr: the new value holds for later commands too, not just for this one.
    CmdMgr::_autoFlush = _value;
    StorageCmdSignal::SetAutoFlushResp(CmdShared::connection(), reqID, TRACE_OK);
}

// ---- FlushTraceBuffer -----------------------------------------------------------

FlushTraceBuffer::FlushTraceBuffer(bool trim, bool forceToErrorLog, unsigned reqID)
    : Cmd("FlushTraceBuffer", 50, true, reqID), _trim(trim), _forceToErrorLog(forceToErrorLog) {}

void FlushTraceBuffer::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeBool("_trim", _trim);
    f.writeBool("_forceToErrorLog", _forceToErrorLog);
}

void FlushTraceBuffer::run() {
    // flush takes the error-log flag first, the constructor takes trim first. Both are bool, so a
    // mix-up would still compile.
    TraceBuffer::flush(_forceToErrorLog, _trim);
    StorageCmdSignal::FlushTraceBufferResp(CmdShared::connection(), reqID, TRACE_OK);
}

// ---- SetTraceChan ---------------------------------------------------------------

SetTraceChan::SetTraceChan(int chan, unsigned sev, unsigned value, unsigned reqID)
    : Cmd("SetTraceChan", 49, true, reqID), _chan(chan), _sev(sev), _value(value) {}

void SetTraceChan::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_chan", _chan);
    f.writeUnsigned("_sev", _sev);
    f.writeUnsigned("_value", _value);
}

void SetTraceChan::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // The values go on unchecked; setChan decides whether they are acceptable, and its result
    // picks the code.
    bool ok = TraceBuffer::instance().setChan(_chan, _sev, _value);
    StorageCmdSignal::SetTraceChannelResp(CmdShared::connection(), reqID,
                                          ok ? TRACE_OK : TRACE_REFUSED);
}

// ---- DumpTraceChannels ----------------------------------------------------------

DumpTraceChannels::DumpTraceChannels(unsigned reqID) : Cmd("DumpTraceChannels", 48, true, reqID) {}

void DumpTraceChannels::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // The table is a local of this run. Its payload is built and sent inside the call below,
    // before the table goes out of scope.
    ChannelTable table = ChannelTable::of(TraceBuffer::instance());
    StorageCmdSignal::DumpTraceChannelsResp(CmdShared::connection(), reqID, TRACE_OK, table);
}

// ---- Tweak ----------------------------------------------------------------------

Tweak::Tweak(std::string name_, unsigned value, std::string second, unsigned reqID)
    : Cmd("Tweak", 109, false, reqID),
      _name(std::move(name_)),
      _value(value),
      _second(std::move(second)) {}

void Tweak::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    // Created before _pTweaks is used and destroyed after the answer has been handed over, so it
    // spans the whole change.
    StorageTweakMgr guard;
    int dal = DAL_SUCCESS;
    if (_name == SHOW_HIDDEN_FOLDERS) {
        // A reference, so the writes below reach the shared tweak. The namespace is needed because
        // plain Tweak means this command class.
        Tarsel::Tweak<unsigned int>& t = StorageTweakMgr::_pTweaks->showHiddenFolders;
        if (_value != 0) {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Enabling show-hidden-folders");
            t.value = 1;
            t.set = true;
        } else {
            PSS_TRACE(CHAN, TRACE_DETAIL, name, "Disabling show-hidden-folders");
            // Value and flag are cleared together, so a disabled tweak counts as not set rather
            // than as set to 0.
            t.value = 0;
            t.set = false;
        }
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Unknown tweak: %s", _name.c_str());
        // An unknown name changes nothing, but the client still gets an answer.
        dal = DAL_INVALID_ARGUMENT;
    }
    // Takes the DAL code; the lambda is handed the code meant for the client.
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        StorageCmdSignal::TweakResp(c, reqID, code);
    });
}

// ---- GetStorageStatus -----------------------------------------------------------

GetStorageStatus::GetStorageStatus(unsigned reqID) : Cmd("GetStorageStatus", 67, true, reqID) {}

// Defined here because the header only forward-declares StorageStatus, and unique_ptr needs the
// complete type to delete it.
GetStorageStatus::~GetStorageStatus() = default;

void GetStorageStatus::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    // _status is empty until run() has built it, and its content is written at the detail level
    // only.
    if (_status && flags.level == Dump::DUMP_LEVEL_DETAIL) {
        f.openLevel("StorageStatus");
        _status->dump(f, flags);
        f.closeLevel();
    }
}

// Fills the members in steps: partition, results, labels, package versions. A failure in the
// results step is noted and the work goes on; a failure in another step ends it, and the members
// not reached keep their values.
unsigned GetStorageStatus::gather() {
    struct statvfs sv;
    const std::string user = StorageLayout::userRoot();
    int rc = statvfsOf(user.c_str(), &sv);
    if (rc != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to retrieve basic storage system stats!: %d", rc);
        return StorageDbus::RC_IO_ERROR;
    }
    // Block counts are in units of f_frsize; f_bsize stands in when the file system reports 0
    // there.
    const long long bs = static_cast<long long>(sv.f_frsize ? sv.f_frsize : sv.f_bsize);
    const long long total = static_cast<long long>(sv.f_blocks);
    const long long freeBlocks = static_cast<long long>(sv.f_bfree);
    const long long avail = static_cast<long long>(sv.f_bavail);
    // freeBlocks - avail is what only root may use, so it does not count as capacity. With
    // 4096-byte blocks, 100000 in total, 50000 free and 45000 available, capacity is 349274112 and
    // used 196411392. The difference, 152862720, is 45000 * 4096 less 30 MiB.
    _capacity = total * bs - CAPACITY_RESERVE - (freeBlocks - avail) * bs;
    _used = total * bs - USED_RESERVE - freeBlocks * bs;

    // The first failure is the answer; the later steps still fill in what they can.
    unsigned first = StorageDbus::RC_SUCCESS;
    // Returns the code of this step, while first holds on to the earliest failure. If results fail
    // and labels succeed, the label test sees success, yet gather() still returns the result
    // failure.
    auto keep = [&first](int dal) {
        unsigned code = CmdShared::mapDALToClientRC(dal);
        if (first == StorageDbus::RC_SUCCESS) first = code;
        return code;
    };
    const std::string master = ResultFolder::getMasterDBPath();
    if (keep(Project::MasterDB::getTotalResultUsage(master, _resultCount, _resultBytes)) != 0)
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to get total result size/count stats!");
    if (keep(Project::MasterDB::getLabelFileUsage(master, _labelCount, _labelBytes)) != 0) {
        PSS_TRACE(CHAN, TRACE_ERROR, name, "Unable to get label size/count stats!");
        return first;
    }

    // The packages in use: the limit package, then the cable package.
    struct Package {
        unsigned type;
        // References to the members, so the loop below writes straight into them.
        std::string& version;
        std::string& fullVersion;
        const char* failure;
    } packages[] = {
        {Tarsel::MANIFEST_LIMITS, _limitVersion, _limitFullVersion, "Unable to get limit version"},
        {Tarsel::MANIFEST_CABLES, _cableVersion, _cableFullVersion, "Unable to get cable db version"},
    };
    // The order matters on failure: without the limit package the cable versions are not read
    // either.
    for (Package& p : packages) {
        std::unique_ptr<Tarsel::DatabasePackageManifest> manifest;
        std::string path;
        if (keep(LimitCmdShared::getManifest(p.type, manifest, path)) != 0 || !manifest) {
            PSS_TRACE(CHAN, TRACE_ERROR, name, "%s", p.failure);
            return first;
        }
        manifest->getCustomerVersion().getVersionString(p.version);
        manifest->getSummary().getFullVersionString(p.fullVersion);
    }
    return first;
}

void GetStorageStatus::run() {
    PSS_TRACE(CHAN, TRACE_ENTRY, name, "");
    status = 0;
    unsigned code = gather();
    // Built after a failed gather() as well. The client then gets the figures that were reached,
    // next to the code of the first failure.
    _status.reset(new StorageStatus(_capacity, _used, _resultBytes, _resultCount, _labelBytes,
                                    _labelCount, isSpaceAvailable(0), _limitVersion,
                                    _cableVersion, _limitFullVersion, _cableFullVersion));
    // _status keeps ownership, so the object is still there for a later dump().
    StorageCmdSignal::GetStorageStatusResp(CmdShared::connection(), reqID, code, _status.get());
    status = static_cast<int>(code);
    // Comes after the response and works on the status set just above.
    CmdShared::flushOnError(status, false);
}

}  // namespace PSS
