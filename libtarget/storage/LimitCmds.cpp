/*
 * Runs the requests that list, fetch, select, store and remove fiber and copper limits and cables.
 * A command's run() checks its input, finds the standard or custom database through the helpers at
 * the top, calls LimitDB or CopperSpecDB with the path, and ends in one answer that carries the
 * resulting code. Failures travel as return codes, so a rejected argument skips the database and
 * still reaches the answer. The commands hold only their arguments; results live in locals of
 * run() and its two list variants, getFromDB() and getFromHistory().
 */
#include "LimitCmds.h"

#include <cstdio>
#include <memory>

#include "CmdShared.h"
#include "CopperSpecDB.h"
#include "DBTables.h"
#include "LimitCmdShared.h"
#include "LimitCmdSignal.h"
#include "LimitDB.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "storageif/StorageCodes.h"
#include "trace/TraceBuffer.h"

namespace PSS {

namespace {

const unsigned CHAN = LimitCmdShared::CHAN;
// The helpers take one of these two kinds to choose between the fiber and the copper databases.
const Tarsel::ResultType FIBER = Tarsel::RESULT_TYPE_FIBER;
const Tarsel::ResultType COPPER = Tarsel::RESULT_TYPE_COPPER;
// Most new entries of a kind in "/Custom", whatever their mode bits.
const int MAX_CUSTOM_ENTRIES = 20;
// The stores count and add in this one group. Both steps must name the same group, or the test for
// room would look at other entries than the ones being added.
const char* const CUSTOM_GROUP = "/Custom";
// Not looked up as a group in a database: the commands that list entries compare their path with
// it and read the history instead.
const char* const LAST_USED_GROUP = "/Last Used";

typedef LimitCmdShared S;

// Says two things at once: whether the limit or the cable database is meant, and whether the key
// is a group path or an object name.
enum Where { LIMIT_GROUP, LIMIT_OBJECT, CABLE_GROUP, CABLE_OBJECT };

bool isLimit(Where w) { return w == LIMIT_GROUP || w == LIMIT_OBJECT; }

// A database that answered 7 is set aside (custom alone, standard with its
// package): 13. Every other code stays.
int checked(int rc, bool limits, bool custom, Tarsel::ResultType kind, const std::string& path) {
    if (rc != DAL_CORRUPT) return rc;
    if (limits)
        S::handleCorruptLimitDB(custom, kind, path);
    else
        S::handleCorruptCableDB(custom, kind, path);
    // The 7 ends here. The client gets the same 13 as for a database that could not be located, so
    // the two cases look alike to it.
    return DAL_NO_DATABASE;
}

// Locates the database of a group or object and runs read(path) on it. A
// database that cannot be located is answered 13 for a standard one (set
// aside only when it answers 7 itself) and with the ensure's code for a
// custom one.
template <class Read>
int inDatabase(Where where, const std::string& key, Tarsel::ResultType kind, Read read) {
    // Group paths and object names are recognised as custom by different tests, so the key has to
    // be tested as what it is. The result decides both the code for a failed lookup and which
    // database is set aside after a 7.
    const bool byGroup = where == LIMIT_GROUP || where == CABLE_GROUP;
    const bool custom = byGroup ? S::isCustomGroup(key) : S::isCustomObject(key);
    std::string path;
    int rc;
    switch (where) {
        case LIMIT_GROUP: rc = S::getLimitDBFromGroupName(key, path, kind); break;
        case LIMIT_OBJECT: rc = S::getLimitDBFromObjectName(key, path, kind); break;
        case CABLE_GROUP: rc = S::getCableDBFromGroupName(key, path, kind); break;
        default: rc = S::getCableDBFromObjectName(key, path, kind); break;
    }
    if (rc != DAL_SUCCESS) return custom ? rc : DAL_NO_DATABASE;
    // Reached only after the lookup succeeded, so read gets a path that was filled in, and it runs
    // once at most.
    return checked(read(path.c_str()), isLimit(where), custom, kind, path);
}

std::string customPath(bool limits, Tarsel::ResultType kind) {
    // Only fiber is tested for; any other kind takes the copper paths.
    if (kind == FIBER) return limits ? S::getCustomFiberLimitDBPath() : S::getCustomFiberCableDBPath();
    return limits ? S::getCustomCopperSpecDBPath() : S::getCustomCopperCableDBPath();
}

// The custom database of the kind, made when missing: 0 with path, or the ensure's code.
int customDB(bool limits, Tarsel::ResultType kind, std::string& path) {
    // Set before the ensure, so path holds a value after a failure too. Callers must use it only
    // when the result is 0.
    path = customPath(limits, kind);
    return limits ? S::ensureCustomLimitDBExists(kind) : S::ensureCustomCableDBExists(kind);
}

// The recently used entries: read(standard, custom).
template <class Read>
int inHistory(bool limits, Tarsel::ResultType kind, Read read) {
    std::string custom, standard;
    // The custom database comes first and is made when missing, so even a request that only lists
    // the history can create it. If that fails the standard path is not looked up.
    int rc = customDB(limits, kind, custom);
    if (rc != DAL_SUCCESS) return rc;
    if (kind == FIBER)
        rc = limits ? S::getStandardFiberLimitDBPath(standard) : S::getStandardFiberCableDBPath(standard);
    else
        rc = limits ? S::getStandardCopperSpecDBPath(standard) : S::getStandardCopperCableDBPath(standard);
    if (rc != DAL_SUCCESS) return DAL_NO_DATABASE;
    // One read covers two databases and returns one code, which does not go through checked(): a 7
    // is answered as 7 and neither database is set aside.
    return read(standard.c_str(), custom.c_str());
}

// Room on the user partition, then the custom database of the kind: 0
// with path, or the code to answer.
int writableCustomDB(const char* cls, bool limits, Tarsel::ResultType kind, std::string& path) {
    // Tested before the ensure, because the ensure may have to create the database and would need
    // the room.
    if (!isSpaceAvailable(0)) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL,
                           "%s::run() - Not enough free space on user data partition, unable to continue!",
                           cls);
        return DAL_NO_SPACE;
    }
    return customDB(limits, kind, path);
}

// A write to the custom database (selections).
template <class Write>
int inCustom(const char* cls, bool limits, Tarsel::ResultType kind, Write write) {
    std::string path;
    int rc = writableCustomDB(cls, limits, kind, path);
    if (rc != DAL_SUCCESS) return rc;
    // Only the write's own code is checked; one from the space test or the ensure has already gone
    // back above. The custom flag is fixed at true because the path comes from customDB().
    return checked(write(path.c_str()), limits, true, kind, path);
}

// The store's checks before it adds: a name that exists needs force; a new
// one needs room in "/Custom". Only the add's 7 sets the database aside.
template <class Lookup, class Count, class Add>
int store(const char* cls, const std::string& name, bool force, bool limits, Tarsel::ResultType kind,
          Lookup lookup, Count count, Add add) {
    // Both name tests come before the space test and the ensure, so a bad name is refused without
    // creating a database.
    if (!S::isCustomObject(name)) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::run() - Custom objects name must start with *", cls);
        return DAL_INVALID_ARGUMENT;
    }
    // Looked up by its C string: a NUL would find another entry.
    if (!dbt::isValidName(name)) {
        TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::run() - Invalid name of %u bytes", cls,
                           unsigned(name.size()));
        return DAL_INVALID_ARGUMENT;
    }
    std::string path;
    int rc = writableCustomDB(cls, limits, kind, path);
    if (rc != DAL_SUCCESS) return rc;
    // The lookup's code decides how to go on: the name exists, it is new, or the lookup itself
    // failed.
    rc = lookup(path.c_str());
    if (rc == DAL_SUCCESS) {
        // With force the count is skipped, as it matters only for new names: an existing entry can
        // be stored again even when the group already holds 20.
        if (!force) return DAL_ALREADY_EXISTS;
    } else if (rc == DAL_NOT_FOUND) {
        int n = 0;
        rc = count(path.c_str(), n);
        if (rc != DAL_SUCCESS) return rc;
        // With 19 entries the new one goes in as the twentieth; with 20 it is refused. Force makes
        // no difference here, as it is looked at only for a name that exists.
        if (n >= MAX_CUSTOM_ENTRIES) return DAL_LIMIT_REACHED;
    } else {
        // After any other code it is not known whether the name exists, so neither the force rule
        // nor the count can be applied and nothing is added.
        return rc;
    }
    return checked(add(path.c_str()), limits, true, kind, path);
}

// The endings: a list goes out on every path (emptied after a failure), an
// object only after a success.
template <class List>
void answerList(Cmd& cmd, int rc, const char* method, List& list) {
    // A read that fails midway may have filled in some entries, and a part of a list must not pass
    // for the whole.
    if (rc != DAL_SUCCESS) list.clear();
    CmdShared::answer(cmd, rc, [&](DBusConnection* c, unsigned code) {
        // The list's address is passed after a failure too, not null, so the client is handed an
        // empty list. The lambda refers to the caller's list and cmd, which must outlive its use.
        LimitCmdSignal::object(c, method, cmd.reqID, code, &list);
    });
}

// A plain list of strings is not a serializable object, so it needs its own signal. As a
// non-template, this overload is preferred over the template above for std::list<std::string>;
// without it the template would be chosen and would not compile.
void answerList(Cmd& cmd, int rc, const char* method, std::list<std::string>& names) {
    if (rc != DAL_SUCCESS) names.clear();
    CmdShared::answer(cmd, rc, [&](DBusConnection* c, unsigned code) {
        LimitCmdSignal::names(c, method, cmd.reqID, code, names);
    });
}

void answerObject(Cmd& cmd, int rc, const char* method, const Marshal::ISerializable& obj) {
    CmdShared::answer(cmd, rc, [&](DBusConnection* c, unsigned code) {
        // The command's rc decides whether the object is sent, not the code handed to the lambda.
        // After a failure obj still exists but may be half filled, so null goes out in its place.
        LimitCmdSignal::object(c, method, cmd.reqID, code, rc == DAL_SUCCESS ? &obj : nullptr);
    });
}

// For selections, stores and removals, which have no data to give back: the code is the whole
// result.
void answerStatus(Cmd& cmd, int rc, const char* method) {
    CmdShared::answer(cmd, rc, [&](DBusConnection* c, unsigned code) {
        LimitCmdSignal::status(c, method, cmd.reqID, code);
    });
}

}  // namespace

// ---- shared ----

void LimitCmd::traceResult(const char* method, const Dump::IDumpable& obj) const {
    // Command and method are joined first so that they stand as one word in the trace. snprintf
    // cuts a label longer than 99 characters instead of writing past the buffer.
    char label[100];
    std::snprintf(label, sizeof label, "%s::%s", name, method);
    // The dumped text goes in through %s, so a percent sign in a stored name is not read as a
    // format. The temporary string lives until the end of the statement, which covers the call.
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s %s", label, Dump::toString(obj).c_str());
}

// Returns false so that a check can trace its reason and fail in one statement, as in "return
// invalid(...)".
bool LimitCmd::invalid(const char* msg) const {
    TraceBuffer::trace(CHAN, TRACE_DETAIL, "%s::validateArgs() - %s", name, msg);
    return false;
}

bool LimitCmd::invalid(const char* fmt, int value) const {
    // fmt becomes part of the format string, so it must be the code's own text with exactly one %d
    // and no other conversion; name fills the %s in front of it. For GetFiberCables and mode 9,
    // "Invalid fiber mode: %d" gives "GetFiberCables::validateArgs() - Invalid fiber mode: 9".
    std::string line = std::string("%s::validateArgs() - ") + fmt;
    TraceBuffer::trace(CHAN, TRACE_DETAIL, line.c_str(), name, value);
    return false;
}

// Copies the bytes, so the caller's buffer need not outlive the constructor. With null data the
// length is taken as 0 whatever was passed; the empty copy is then refused by unmarshal() when the
// command runs.
LimitStoreCmd::LimitStoreCmd(const char* n, unsigned t, const unsigned char* data, unsigned length,
                             bool force, unsigned reqID)
    : LimitCmd(n, t, false, reqID), _data(data, data + (data ? length : 0)), _force(force) {
    // The command's name is used twice because __func__ would give LimitStoreCmd here, not the
    // concrete command.
    TraceBuffer::trace(CHAN, TRACE_ENTRY, "%s::%s() - ", name, name);
}

void LimitStoreCmd::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    // The raw bytes are left out of the dump; the object they hold is traced by run() once it has
    // been decoded.
    f.writeBool("_force", _force);
}

int LimitStoreCmd::unmarshal(Marshal::ISerializable& obj, unsigned maxSize) {
    // Tested before any decoding. A size equal to maxSize still passes; one byte more is refused.
    if (_data.empty() || _data.size() > maxSize) return DAL_INVALID_ARGUMENT;
    Marshal::ByteStreamReader r(_data.data(), unsigned(_data.size()));
    // A failed read can leave obj partly filled, so callers use it only after DAL_SUCCESS.
    int st = obj.deserialize(r);
    if (st == Marshal::STREAM_OK) return DAL_SUCCESS;
    int rc = mapStreamStatus(st);
    // The bytes came with the request and not from a database, so a damaged stream is the caller's
    // bad argument. Passing DAL_CORRUPT on would suggest that a database is damaged. Other mapped
    // codes stay as they are.
    return rc == DAL_ERROR || rc == DAL_CORRUPT ? DAL_INVALID_ARGUMENT : rc;
}

// A macro because __func__ has to be that of the calling method; inside a helper function it would
// name the helper. It works only where the command's name member is in reach.
#define LIMIT_ENTRY() TraceBuffer::trace(CHAN, TRACE_ENTRY, "%s::%s() - ", name, __func__)

// ---- fiber ----

GetFiberLimitGroupMD::GetFiberLimitGroupMD(std::string p, Tarsel::FiberLimit::Type t,
                                           Tarsel::FiberMode m, unsigned r, unsigned id)
    : LimitCmd("GetFiberLimitGroupMD", 7, true, id), _dPath(p), _type(t), _mode(m), _regionCode(r) {}

void GetFiberLimitGroupMD::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    // The base class writes its own fields first, then the arguments follow under their member
    // names. The other dump() methods keep this order.
    Cmd::dump(f, flags);
    f.writeText("_dPath", _dPath);
    f.writeInt("_type", _type);
    f.writeInt("_mode", _mode);
    f.writeUnsigned("_regionCode", _regionCode);
}

// Stops at the first test that fails, so one request traces one reason. run() must call this
// before it uses the arguments, since the enum values are checked nowhere else in the command.
bool GetFiberLimitGroupMD::validateArgs() const {
    if (_dPath.empty()) return invalid("Group path is empty");
    if (!isValidFiberLimitType(int(_type))) return invalid("Invalid fiber limit type: %d", int(_type));
    if (!isValidFiberMode(int(_mode))) return invalid("Invalid fiber mode: %d", int(_mode));
    if (!isValidRegionCode(_regionCode)) return invalid("Invalid region code: %d", int(_regionCode));
    return true;
}

void GetFiberLimitGroupMD::run() {
    LIMIT_ENTRY();
    Tarsel::FolderMetadataList list;
    // A rejected argument leaves the list empty and opens no database. Otherwise inDatabase()
    // finds the path and calls the lambda with it, so the region code is converted only after it
    // has been found valid.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_GROUP, _dPath, FIBER, [&](const char* path) {
                                   return LimitDB::getFiberLimitGroups(
                                       path, _dPath.c_str(), _type, _mode,
                                       S::convertRegionCodeToVector(_regionCode), list);
                               });
    // This is the method's name in the signal declaration, which is not the command's own name
    // used in traces. The two strings have different readers and cannot replace each other.
    answerList(*this, rc, "GetFiberLimitGroups", list);
    // Traced after a failure as well; answerList() has cleared the list by then, so the trace
    // shows an empty one.
    traceResult("run", list);
}

GetFiberCableGroupMD::GetFiberCableGroupMD(std::string p, Tarsel::FiberMode m, unsigned r, unsigned id)
    : LimitCmd("GetFiberCableGroupMD", 8, true, id), _dPath(p), _mode(m), _regionCode(r) {}

void GetFiberCableGroupMD::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_dPath", _dPath);
    f.writeInt("_mode", _mode);
    f.writeUnsigned("_regionCode", _regionCode);
}

// Cable groups are not divided by limit type, so path, mode and region are all there is to test.
bool GetFiberCableGroupMD::validateArgs() const {
    if (_dPath.empty()) return invalid("Group path is empty");
    if (!isValidFiberMode(int(_mode))) return invalid("Invalid fiber mode: %d", int(_mode));
    if (!isValidRegionCode(_regionCode)) return invalid("Invalid region code: %d", int(_regionCode));
    return true;
}

void GetFiberCableGroupMD::run() {
    LIMIT_ENTRY();
    Tarsel::FolderMetadataList list;
    // Same course as for the limit groups, but CABLE_GROUP leads to the cable database, and it is
    // that one which is set aside after a 7.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(CABLE_GROUP, _dPath, FIBER, [&](const char* path) {
                                   return LimitDB::getFiberCableGroups(
                                       path, _dPath.c_str(), _mode,
                                       S::convertRegionCodeToVector(_regionCode), list);
                               });
    answerList(*this, rc, "GetFiberCableGroups", list);
    traceResult("run", list);
}

GetFiberLimits::GetFiberLimits(std::string p, Tarsel::FiberLimit::Type t, Tarsel::FiberMode m,
                               unsigned id)
    : LimitCmd("GetFiberLimits", 9, true, id), _gPath(p), _type(t), _mode(m) {}

void GetFiberLimits::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_gPath", _gPath);
    f.writeInt("_type", _type);
    f.writeInt("_mode", _mode);
}

bool GetFiberLimits::validateArgs() const {
    if (_gPath.empty()) return invalid("Group path is empty");
    if (!isValidFiberLimitType(int(_type))) return invalid("Invalid fiber limit type: %d", int(_type));
    if (!isValidFiberMode(int(_mode))) return invalid("Invalid fiber mode: %d", int(_mode));
    return true;
}

void GetFiberLimits::run() {
    // The match is exact: "/Last Used/" would be taken for an ordinary group. An empty path goes
    // to getFromDB(), whose validateArgs() refuses it, so that case is answered too.
    if (_gPath == LAST_USED_GROUP)
        getFromHistory();
    else
        getFromDB();
}

void GetFiberLimits::getFromDB() {
    LIMIT_ENTRY();
    Tarsel::FiberLimitList list;
    // The arguments are checked in each of the two variants and not in run(), so that a refusal is
    // also answered and traced by the variant that was chosen.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_GROUP, _gPath, FIBER, [&](const char* path) {
                                   return LimitDB::getFiberLimits(path, _gPath.c_str(), _type, _mode, list);
                               });
    answerList(*this, rc, "GetFiberLimitList", list);
    // Here __func__ is getFromDB, so the label reads "GetFiberLimits::getFromDB" and the trace
    // tells which of the two sources was used.
    traceResult(__func__, list);
}

void GetFiberLimits::getFromHistory() {
    LIMIT_ENTRY();
    Tarsel::FiberLimitList list;
    // No key is passed, as there is no group to look up. The history is written to the custom
    // database by SelectFiberLimit, and the read is given the standard path along with it. Type
    // and mode are the same pair that the selection was recorded with.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inHistory(true, FIBER, [&](const char* standard, const char* custom) {
                                   return LimitDB::getFiberLimitsHistory(standard, custom, _type,
                                                                         _mode, 0, 0, list);
                               });
    // Both variants answer under one method name, so the client receives the recent limits just as
    // it would those of a group.
    answerList(*this, rc, "GetFiberLimitList", list);
    traceResult(__func__, list);
}

GetFiberCables::GetFiberCables(std::string p, Tarsel::FiberMode m, unsigned id)
    : LimitCmd("GetFiberCables", 11, true, id), _gPath(p), _mode(m) {}

void GetFiberCables::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_gPath", _gPath);
    f.writeInt("_mode", _mode);
}

bool GetFiberCables::validateArgs() const {
    if (_gPath.empty()) return invalid("Group path is empty");
    if (!isValidFiberMode(int(_mode))) return invalid("Invalid fiber mode: %d", int(_mode));
    return true;
}

void GetFiberCables::run() {
    // The same switch as in GetFiberLimits::run(): the exact path of the recent entries goes to
    // the history, and everything else, the empty path included, to the database.
    if (_gPath == LAST_USED_GROUP)
        getFromHistory();
    else
        getFromDB();
}

void GetFiberCables::getFromDB() {
    LIMIT_ENTRY();
    Tarsel::FiberList list;
    // Cables have no limit type, so the group path and the mode alone choose the entries.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(CABLE_GROUP, _gPath, FIBER, [&](const char* path) {
                                   return LimitDB::getFiberCables(path, _gPath.c_str(), _mode, list);
                               });
    answerList(*this, rc, "GetFiberCableList", list);
    traceResult(__func__, list);
}

void GetFiberCables::getFromHistory() {
    LIMIT_ENTRY();
    Tarsel::FiberList list;
    // The false asks inHistory() for the cable databases in place of the limit ones;
    // SelectFiberCable records the entries read here, under the same mode.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inHistory(false, FIBER, [&](const char* standard, const char* custom) {
                                   return LimitDB::getFiberCablesHistory(standard, custom, _mode, 0, 0,
                                                                         list);
                               });
    answerList(*this, rc, "GetFiberCableList", list);
    traceResult(__func__, list);
}

GetFiberLimit::GetFiberLimit(Tarsel::FiberLimit::Type t, std::string n, unsigned id)
    : LimitCmd("GetFiberLimit", 10, true, id), _type(t), _name(n) {}

void GetFiberLimit::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_type", _type);
    f.writeText("_name", _name);
}

// There is no mode to test: a single limit is fetched by type and name.
bool GetFiberLimit::validateArgs() const {
    if (_name.empty()) return invalid("FiberLimit name is empty");
    if (!isValidFiberLimitType(int(_type))) return invalid("Invalid fiber limit type: %d", int(_type));
    return true;
}

void GetFiberLimit::run() {
    LIMIT_ENTRY();
    Tarsel::FiberLimit limit;
    // With LIMIT_OBJECT the limit's own name decides between the custom and the standard database,
    // since the request carries no group path.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_OBJECT, _name, FIBER, [&](const char* path) {
                                   return LimitDB::getFiberLimit(path, _type, _name.c_str(), limit);
                               });
    answerObject(*this, rc, "GetFiberLimit", limit);
    // After a failure limit may be empty or half filled. It was not sent, so it is not traced
    // either.
    if (rc == DAL_SUCCESS) traceResult("run", limit);
}

GetFiberCable::GetFiberCable(std::string n, unsigned id)
    : LimitCmd("GetFiberCable", 12, true, id), _name(n) {}

void GetFiberCable::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
}

bool GetFiberCable::validateArgs() const {
    if (_name.empty()) return invalid("FiberCable name is empty");
    return true;
}

void GetFiberCable::run() {
    LIMIT_ENTRY();
    Tarsel::Fiber cable;
    // The name is the whole key: it picks the database and then the cable in it.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(CABLE_OBJECT, _name, FIBER, [&](const char* path) {
                                   return LimitDB::getFiberCable(path, _name.c_str(), cable);
                               });
    answerObject(*this, rc, "GetFiberCable", cable);
    if (rc == DAL_SUCCESS) traceResult("run", cable);
}

SelectFiberLimit::SelectFiberLimit(Tarsel::FiberLimit::Type t, Tarsel::FiberMode m, std::string n,
                                   unsigned id)
    : LimitCmd("SelectFiberLimit", 13, false, id), _type(t), _mode(m), _name(n) {}

void SelectFiberLimit::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_type", _type);
    f.writeInt("_mode", _mode);
    f.writeText("_name", _name);
}

// The mode is tested here although GetFiberLimit does without one, because the history entry is
// recorded under type and mode, and GetFiberLimits passes both when it reads the history back.
bool SelectFiberLimit::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    if (!isValidFiberLimitType(int(_type))) return invalid("Invalid fiber limit type: %d", int(_type));
    if (!isValidFiberMode(int(_mode))) return invalid("Invalid fiber mode: %d", int(_mode));
    return true;
}

void SelectFiberLimit::run() {
    LIMIT_ENTRY();
    // name is the command's name, for the trace when space is short; _name is the limit to record.
    // The write goes to the custom database for a standard limit too, as inCustom() knows no other
    // target.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inCustom(name, true, FIBER, [&](const char* path) {
                                   return LimitDB::addFiberLimitToHistory(path, _type, _mode, _name);
                               });
    answerStatus(*this, rc, "SelectFiberLimit");
}

SelectFiberCable::SelectFiberCable(Tarsel::FiberMode m, std::string n, unsigned id)
    : LimitCmd("SelectFiberCable", 14, false, id), _mode(m), _name(n) {}

void SelectFiberCable::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_mode", _mode);
    f.writeText("_name", _name);
}

bool SelectFiberCable::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    if (!isValidFiberMode(int(_mode))) return invalid("Invalid fiber mode: %d", int(_mode));
    return true;
}

void SelectFiberCable::run() {
    LIMIT_ENTRY();
    // As for limits, with false for the cable database. The entry is recorded under the mode and
    // the cable's name.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inCustom(name, false, FIBER, [&](const char* path) {
                                   return LimitDB::addFiberCableToHistory(path, _mode, _name);
                               });
    // An extra trace line that covers refused arguments as well as failed writes. It leaves rc
    // alone, so the answer still carries the real code.
    if (rc != DAL_SUCCESS) TraceBuffer::trace(CHAN, TRACE_ENTRY, "%s::run() - NOT OK", name);
    answerStatus(*this, rc, "SelectFiberCable");
}

StoreFiberLimit::StoreFiberLimit(const unsigned char* d, unsigned l, bool force, unsigned id)
    : LimitStoreCmd("StoreFiberLimit", 15, d, l, force, id) {}

void StoreFiberLimit::run() {
    LIMIT_ENTRY();
    Tarsel::FiberLimit limit;
    // Decoding stands in for validateArgs(): bytes that are missing, too long for a row or not a
    // limit end here, and rc goes straight to the answer.
    int rc = unmarshal(limit, FiberObjectRow::MAX_OBJ_SIZE);
    if (rc == DAL_SUCCESS) {
        traceResult("run", limit);
        // The request has no type argument, so the type comes from the decoded limit. Lookup and
        // count share it and therefore judge the same set of entries.
        const Tarsel::FiberLimit::Type type = limit.getLimitType();
        rc = store(
            name, limit.getName(), _force, true, FIBER,
            [&](const char* path) {
                // The lookup only has to tell whether the name exists. What it finds goes into
                // scratch, because reading into limit would overwrite the object that is about to
                // be stored.
                Tarsel::FiberLimit scratch;
                return LimitDB::getFiberLimit(path, type, limit.getName().c_str(), scratch);
            },
            [&](const char* path, int& n) {
                // Counted per type but across modes: 15 limits of this type for one mode and 5 for
                // another make 20, and the next new name is refused. Limits of another type are
                // not part of this count.
                return LimitDB::getNumFiberLimitsOfAnyMode(path, CUSTOM_GROUP, type, n);
            },
            [&](const char* path) { return LimitDB::addFiberLimit(path, CUSTOM_GROUP, &limit, true); });
    }
    answerStatus(*this, rc, "StoreFiberLimit");
}

StoreFiberCable::StoreFiberCable(const unsigned char* d, unsigned l, bool force, unsigned id)
    : LimitStoreCmd("StoreFiberCable", 16, d, l, force, id) {}

void StoreFiberCable::run() {
    LIMIT_ENTRY();
    Tarsel::Fiber cable;
    // Checked and decoded as in StoreFiberLimit; the limit on the size is the same for both kinds
    // of fiber object.
    int rc = unmarshal(cable, FiberObjectRow::MAX_OBJ_SIZE);
    if (rc == DAL_SUCCESS) {
        traceResult("run", cable);
        rc = store(
            name, cable.getName(), _force, false, FIBER,
            [&](const char* path) {
                // Takes the cable that is found, so that the decoded one stays as the client sent
                // it until the add.
                Tarsel::Fiber scratch;
                return LimitDB::getFiberCable(path, cable.getName().c_str(), scratch);
            },
            [&](const char* path, int& n) {
                // No type narrows this count, so the fiber cables of the group share the 20 places
                // whatever their modes.
                return LimitDB::getNumFiberCablesOfAnyMode(path, CUSTOM_GROUP, n);
            },
            [&](const char* path) { return LimitDB::addFiberCable(path, CUSTOM_GROUP, &cable, true); });
    }
    answerStatus(*this, rc, "StoreFiberCable");
}

RemoveFiberLimit::RemoveFiberLimit(Tarsel::FiberLimit::Type t, std::string n, unsigned id)
    : LimitCmd("RemoveFiberLimit", 17, false, id), _type(t), _name(n) {
    // In a constructor __func__ is the class name, so this traces the creation of the command, and
    // the same macro in run() traces its execution.
    LIMIT_ENTRY();
}

bool RemoveFiberLimit::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    if (!isValidFiberLimitType(int(_type))) return invalid("Invalid fiber limit type: %d", int(_type));
    return true;
}

void RemoveFiberLimit::run() {
    LIMIT_ENTRY();
    std::string path;
    // customDB() is called directly, without the space test of writableCustomDB(), so a nearly
    // full partition is no reason to refuse a removal. Only the custom database is opened;
    // standard limits are out of this command's reach.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT) : customDB(true, FIBER, path);
    // Runs only with a path that the ensure has confirmed. The code is answered as it comes,
    // without checked(), so a name that is not there is reported with the database's own code.
    if (rc == DAL_SUCCESS) rc = LimitDB::removeFiberLimit(path.c_str(), _type, _name.c_str());
    answerStatus(*this, rc, "RemoveFiberLimit");
}

RemoveFiberCable::RemoveFiberCable(std::string n, unsigned id)
    : LimitCmd("RemoveFiberCable", 18, false, id), _name(n) {
    LIMIT_ENTRY();
}

bool RemoveFiberCable::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    return true;
}

void RemoveFiberCable::run() {
    LIMIT_ENTRY();
    std::string path;
    // As in RemoveFiberLimit, with false for the cable database. When the arguments are refused
    // path stays empty, and the test of rc below keeps it from being used.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT) : customDB(false, FIBER, path);
    if (rc == DAL_SUCCESS) rc = LimitDB::removeFiberCable(path.c_str(), _name.c_str());
    answerStatus(*this, rc, "RemoveFiberCable");
}

// ---- copper ----

GetCopperSpecGroupMD::GetCopperSpecGroupMD(std::string p, Tarsel::CopperMedia m, int f, unsigned r,
                                           unsigned id)
    : LimitCmd("GetCopperLimitGroupMD", 79, true, id), _dPath(p), _media(m), _maxFreq(f), _regionCode(r) {}

void GetCopperSpecGroupMD::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_dPath", _dPath);
    f.writeInt("_maxFreq", _maxFreq);
    f.writeUnsigned("_regionCode", _regionCode);
}

// Path, region and media are tested in this order, and the first failure is the one traced.
bool GetCopperSpecGroupMD::validateArgs() const {
    if (_dPath.empty()) return invalid("Group path is empty");
    if (!isValidRegionCode(_regionCode)) return invalid("Invalid region code: %d", int(_regionCode));
    if (!isValidCopperMediaType(int(_media))) return invalid("Unknown media type:%d", int(_media));
    return true;
}

void GetCopperSpecGroupMD::run() {
    LIMIT_ENTRY();
    Tarsel::FolderMetadataList list;
    // The same LIMIT_GROUP lookup as for fiber; COPPER makes it search the copper spec databases,
    // and the read goes to CopperSpecDB, which takes the media as a plain int.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_GROUP, _dPath, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getCopperLimitGroups(
                                       path, int(_media), _dPath.c_str(), _maxFreq,
                                       S::convertRegionCodeToVector(_regionCode), list);
                               });
    answerList(*this, rc, "GetCopperSpecGroups", list);
    traceResult("run", list);
}

GetCopperCableGroupMD::GetCopperCableGroupMD(std::string p, Tarsel::CopperMedia m, unsigned r,
                                             unsigned id)
    : LimitCmd("GetCopperCableGroupMD", 82, true, id), _dPath(p), _mediaType(m), _regionCode(r) {}

void GetCopperCableGroupMD::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_dPath", _dPath);
    f.writeInt("_mediaType", _mediaType);
    f.writeUnsigned("_regionCode", _regionCode);
}

bool GetCopperCableGroupMD::validateArgs() const {
    if (_dPath.empty()) return invalid("Group path is empty");
    if (!isValidCopperMediaType(int(_mediaType))) return invalid("Invalid media type: %d", int(_mediaType));
    if (!isValidRegionCode(_regionCode)) return invalid("Invalid region code: %d", int(_regionCode));
    return true;
}

void GetCopperCableGroupMD::run() {
    LIMIT_ENTRY();
    Tarsel::FolderMetadataList list;
    // The media takes the place that the mode has for fiber cables, and no frequency is passed, as
    // that belongs to the specs.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(CABLE_GROUP, _dPath, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getCopperCableGroups(
                                       path, int(_mediaType), _dPath.c_str(),
                                       S::convertRegionCodeToVector(_regionCode), list);
                               });
    answerList(*this, rc, "GetCopperCableGroups", list);
    traceResult("run", list);
}

GetCopperSpecs::GetCopperSpecs(std::string p, Tarsel::CopperMedia m, int f, unsigned id)
    : LimitCmd("GetCopperSpecs", 9, true, id), _gPath(p), _media(m), _maxFreq(f) {}

void GetCopperSpecs::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_gPath", _gPath);
    f.writeInt("_maxFreq", _maxFreq);
}

bool GetCopperSpecs::validateArgs() const {
    if (_gPath.empty()) return invalid("Group path is empty");
    if (!isValidCopperMediaType(int(_media))) return invalid("Unknown media type:%d", int(_media));
    return true;
}

void GetCopperSpecs::run() {
    // Decided by the exact path alone, before the arguments are checked; each variant then checks
    // them itself.
    if (_gPath == LAST_USED_GROUP)
        getFromHistory();
    else
        getFromDB();
}

void GetCopperSpecs::getFromDB() {
    LIMIT_ENTRY();
    // Specs are listed by name only, so answerList() picks the overload that sends strings. There
    // is no traceResult() here because a plain list of strings is not an IDumpable. A client
    // fetches the spec itself with GetCopperSpec.
    std::list<std::string> names;
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_GROUP, _gPath, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getCopperLimitNames(path, int(_media),
                                                                            _gPath.c_str(), _maxFreq, names);
                               });
    answerList(*this, rc, "GetCopperSpecList", names);
}

void GetCopperSpecs::getFromHistory() {
    LIMIT_ENTRY();
    std::list<std::string> names;
    // Media and _maxFreq are the pair under which SelectCopperSpec records an entry, so the
    // history is asked for with the same two values.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inHistory(true, COPPER, [&](const char* standard, const char* custom) {
                                   return CopperSpecDB::getCopperSpecHistory(standard, custom, int(_media),
                                                                             _maxFreq, 0, 0, names);
                               });
    answerList(*this, rc, "GetCopperSpecList", names);
}

GetCopperCables::GetCopperCables(std::string p, Tarsel::CopperMedia m, unsigned id)
    : LimitCmd("GetCopperCables", 81, true, id), _gPath(p), _media(m) {}

bool GetCopperCables::validateArgs() const {
    if (_gPath.empty()) return invalid("Group path is empty");
    if (!isValidCopperMediaType(int(_media))) return invalid("Unknown media type: %d", int(_media));
    return true;
}

void GetCopperCables::run() {
    // Works like the other two group listings: one reserved path means the history, and every
    // other one is looked up as a group.
    if (_gPath == LAST_USED_GROUP)
        getFromHistory();
    else
        getFromDB();
}

void GetCopperCables::getFromDB() {
    LIMIT_ENTRY();
    Tarsel::CopperCableList list;
    // Unlike the specs, copper cables are listed as whole objects, so the list is serialized and
    // can be traced.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(CABLE_GROUP, _gPath, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getCopperCables(path, int(_media), _gPath.c_str(), list);
                               });
    answerList(*this, rc, "GetCopperCableList", list);
    traceResult(__func__, list);
}

void GetCopperCables::getFromHistory() {
    LIMIT_ENTRY();
    Tarsel::CopperCableList list;
    // Reads what SelectCopperCable recorded for this media. A 7 from this read is answered
    // unchanged, as inHistory() sets nothing aside.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inHistory(false, COPPER, [&](const char* standard, const char* custom) {
                                   return CopperSpecDB::getCopperCableHistory(standard, custom, int(_media),
                                                                              0, 0, list);
                               });
    answerList(*this, rc, "GetCopperCableList", list);
    traceResult(__func__, list);
}

GetCopperSpec::GetCopperSpec(std::string n, Tarsel::CopperMedia m, int f, unsigned id)
    : LimitCmd("GetCopperSpec", 10, true, id), _type(m), _name(n), _maxFreq(f) {}

void GetCopperSpec::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
    f.writeInt("_type", _type);
    f.writeInt("_maxFreq", _maxFreq);
}

bool GetCopperSpec::validateArgs() const {
    if (_name.empty()) return invalid("Copper spec name is empty");
    if (!isValidCopperMediaType(int(_type))) return invalid("Unknown copper media type, %d", int(_type));
    return true;
}

void GetCopperSpec::run() {
    LIMIT_ENTRY();
    Tarsel::CopperLimit limit;
    // The name alone picks the database; media and _maxFreq then go with it into the read to
    // choose the spec there.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_OBJECT, _name, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getCopperLimit(path, int(_type), _name.c_str(),
                                                                       _maxFreq, limit);
                               });
    answerObject(*this, rc, "GetCopperSpec", limit);
}

GetCopperCable::GetCopperCable(std::string n, Tarsel::CopperMedia m, unsigned id)
    : LimitCmd("GetCopperCable", 12, true, id), _name(n), _media(m) {}

bool GetCopperCable::validateArgs() const {
    if (_name.empty()) return invalid("Copper cable name is empty");
    if (!isValidCopperMediaType(int(_media))) return invalid("Unknown media type: %d", int(_media));
    return true;
}

void GetCopperCable::run() {
    LIMIT_ENTRY();
    Tarsel::CopperCable cable;
    // The cable is sent and traced only after DAL_SUCCESS; otherwise the client gets the code with
    // a null object in the cable's place.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(CABLE_OBJECT, _name, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getCopperCable(path, int(_media), _name.c_str(), cable);
                               });
    answerObject(*this, rc, "GetCopperCable", cable);
    if (rc == DAL_SUCCESS) traceResult("run", cable);
}

GetCopperOutletConfig::GetCopperOutletConfig(std::string n, unsigned id)
    : LimitCmd("GetCopperOutletConfig", 76, true, id), _name(n) {}

void GetCopperOutletConfig::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeText("_name", _name);
}

bool GetCopperOutletConfig::validateArgs() const {
    if (_name.empty()) return invalid("Copper Outlet Config name is empty");
    return true;
}

void GetCopperOutletConfig::run() {
    LIMIT_ENTRY();
    // Made from the requested name before that name is checked. An empty one still gives a config,
    // but then validateArgs() stops the read and answerObject() sends null instead of it.
    Tarsel::CopperOutletConfig config(_name);
    // Outlet configs are kept in the copper spec databases, so they are located like a limit, by
    // their own name.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inDatabase(LIMIT_OBJECT, _name, COPPER, [&](const char* path) {
                                   return CopperSpecDB::getOutletConfig(path, _name.c_str(), config);
                               });
    answerObject(*this, rc, "GetCopperOutletConfig", config);
    if (rc == DAL_SUCCESS) traceResult("run", config);
}

GetCopperOutletConfigs::GetCopperOutletConfigs(unsigned id)
    : LimitCmd("GetCopperOutletConfigs", 75, true, id) {}

void GetCopperOutletConfigs::run() {
    LIMIT_ENTRY();
    Tarsel::CopperOutletConfigList list;
    std::string path;
    // With no group or name in the request there is nothing to mark it as custom, so only the
    // standard database is read. The steps of inDatabase() are repeated here by hand: a failed
    // lookup becomes 13, and a 7 from the read sets the standard database aside.
    int rc = S::getStandardCopperSpecDBPath(path);
    if (rc != DAL_SUCCESS)
        rc = DAL_NO_DATABASE;
    else
        rc = checked(CopperSpecDB::getOutletConfigs(path.c_str(), list), true, false, COPPER, path);
    answerList(*this, rc, "GetCopperOutletConfigs", list);
}

GetCopperMeasData::GetCopperMeasData(unsigned t, int i, int v, unsigned id)
    : LimitCmd("GetCopperMeasData", 83, true, id), _type(t), _id(i), _version(v) {}

bool GetCopperMeasData::validateArgs() const {
    // Accepts 1 to 5; 0 and 6 are refused. A negative number from a caller has become a huge
    // unsigned one and is refused as well, so the later int(_type) cannot change the value.
    if (_type < 1 || _type > 5) return invalid("Unknown meas data type: %d", int(_type));
    return true;
}

void GetCopperMeasData::run() {
    LIMIT_ENTRY();
    std::vector<unsigned char> data;
    unsigned origSize = 0;
    std::string path;
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT) : S::getStandardCopperSpecDBPath(path);
    // A refused argument must keep its own code: with _type 6, rc is DAL_INVALID_ARGUMENT, both
    // branches are skipped and the client learns that the request was wrong. Without the second
    // test it would be told 13, as if the database were missing.
    if (rc != DAL_SUCCESS && rc != DAL_INVALID_ARGUMENT)
        rc = DAL_NO_DATABASE;
    else if (rc == DAL_SUCCESS)
        rc = checked(CopperSpecDB::getCopperMeasData(path.c_str(), int(_type), _id, _version, data, origSize),
                     true, false, COPPER, path);
    if (rc != DAL_SUCCESS) {
        // Data and size are reset together, so that a failure never sends a size that belongs to
        // data which is not there.
        data.clear();
        origSize = 0;
    }
    // This answer carries raw bytes and a size, which none of the shared endings can send, so it
    // calls CmdShared::answer() itself. reqID is the command's own member, reached through the
    // captured this.
    CmdShared::answer(*this, rc, [&](DBusConnection* c, unsigned code) {
        // data() of an empty vector need not be null, so null is passed explicitly.
        LimitCmdSignal::GetCopperMeasDataResp(c, reqID, code, data.empty() ? nullptr : data.data(),
                                              unsigned(data.size()), origSize);
    });
}

SelectCopperSpec::SelectCopperSpec(Tarsel::CopperMedia m, int f, std::string n, unsigned id)
    : LimitCmd("SelectCopperSpec", 84, false, id), _type(m), _maxFreq(f), _name(n) {}

void SelectCopperSpec::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_type", _type);
    f.writeInt("_maxFreq", _maxFreq);
    f.writeText("_name", _name);
}

// Only name and media are tested; _maxFreq goes on to the database layer as it came.
bool SelectCopperSpec::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    if (!isValidCopperMediaType(int(_type))) return invalid("Invalid media type: %d", int(_type));
    return true;
}

void SelectCopperSpec::run() {
    LIMIT_ENTRY();
    // Recorded in the custom copper spec database, whichever database holds the spec itself. Media
    // and _maxFreq are stored with the name because GetCopperSpecs passes both when it reads the
    // history.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inCustom(name, true, COPPER, [&](const char* path) {
                                   return CopperSpecDB::addCopperSpecToHistory(path, int(_type), _maxFreq, _name);
                               });
    answerStatus(*this, rc, "SelectCopperSpec");
}

SelectCopperCable::SelectCopperCable(Tarsel::CopperMedia m, std::string n, unsigned id)
    : LimitCmd("SelectCopperCable", 85, false, id), _type(m), _name(n) {}

void SelectCopperCable::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    Cmd::dump(f, flags);
    f.writeInt("_type", _type);
    f.writeText("_name", _name);
}

bool SelectCopperCable::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    if (!isValidCopperMediaType(int(_type))) return invalid("Invalid media type: %d", int(_type));
    return true;
}

void SelectCopperCable::run() {
    LIMIT_ENTRY();
    // Recorded under media and name only; there is no frequency to a cable, and GetCopperCables
    // asks for none.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT)
                             : inCustom(name, false, COPPER, [&](const char* path) {
                                   return CopperSpecDB::addCopperCableToHistory(path, int(_type), _name);
                               });
    answerStatus(*this, rc, "SelectCopperCable");
}

StoreCopperCable::StoreCopperCable(const unsigned char* d, unsigned l, Tarsel::CopperMedia m,
                                   bool force, unsigned id)
    : LimitStoreCmd("StoreCopperCable", 88, d, l, force, id), _media(m) {}

void StoreCopperCable::run() {
    LIMIT_ENTRY();
    Tarsel::CopperCable cable;
    // The size limit is that of a copper row here, not the one the fiber stores use.
    int rc = unmarshal(cable, CopperObjectRow::MAX_OBJ_SIZE);
    if (rc == DAL_SUCCESS) {
        traceResult("run", cable);
        // The media comes from the request and not from the decoded cable, whereas StoreFiberLimit
        // takes its type from the object. One value serves lookup, count and add, so all three
        // work on the same media.
        const int media = int(_media);
        rc = store(
            name, cable.getName(), _force, false, COPPER,
            [&](const char* path) {
                // Receives an existing cable of the same name, so that the decoded one is still
                // intact when it is added.
                Tarsel::CopperCable scratch;
                return CopperSpecDB::getCopperCable(path, media, cable.getName().c_str(), scratch);
            },
            [&](const char* path, int& n) {
                // Counted per media: 20 custom cables of one media leave the room for another
                // media untouched.
                return CopperSpecDB::getNumCopperCables(path, media, CUSTOM_GROUP, n);
            },
            [&](const char* path) {
                return CopperSpecDB::addCopperCable(path, media, CUSTOM_GROUP, &cable, true);
            });
    }
    answerStatus(*this, rc, "StoreCopperCable");
}

RemoveCopperCable::RemoveCopperCable(Tarsel::CopperMedia m, std::string n, unsigned id)
    : LimitCmd("RemoveCopperCable", 18, false, id), _media(m), _name(n) {
    LIMIT_ENTRY();
}

bool RemoveCopperCable::validateArgs() const {
    if (_name.empty()) return invalid("Name is empty");
    if (!isValidCopperMediaType(int(_media))) return invalid("Unknown type:%d", int(_media));
    return true;
}

void RemoveCopperCable::run() {
    LIMIT_ENTRY();
    std::string path;
    // Only the custom cable database is opened, made first when missing, and free space is not
    // tested, just as in the fiber removals.
    int rc = !validateArgs() ? int(DAL_INVALID_ARGUMENT) : customDB(false, COPPER, path);
    // Name and media together choose the cable to remove. The resulting code, a 7 included, goes
    // to the client as it is.
    if (rc == DAL_SUCCESS) rc = CopperSpecDB::removeCopperCable(path.c_str(), int(_media), _name.c_str());
    answerStatus(*this, rc, "RemoveCopperCable");
}

}  // namespace PSS
