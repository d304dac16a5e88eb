// The create functions of "/ResultManager" for stored tests and results.
#include <algorithm>
#include <list>
#include <string>

#include "ResultCmdFactory.h"
#include "ResultStoreCmds.h"
#include "marshal/Marshal.h"
#include "storageif/ResultFilter.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdFactory::CHAN;
const char* const CLS = ResultCmdFactory::className;

#define SITE CallSite{CLS, __func__, CHAN}
#define TRACE_ARGS(fmt, ...) \
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Message Args: " fmt, ##__VA_ARGS__)

// Unpacks without the shared null rule: the member makes its own checks.
template <class... A>
bool unpack(const CallSite& site, DBusMessage* m, A&... args) {
    return unpackArgs(site, m, args...);
}

bool refuse(const char* func, const char* message, unsigned severity = TRACE_ERROR) {
    TraceBuffer::trace(CHAN, severity, "%s::%s() - %s", CLS, func, message);
    return false;
}

// Result names as "RemoveResults" and "MoveResults" take them: sorted,
// each once; an empty name stays (the command finds no result of it).
std::list<std::string>* sortedNames(const char* func, const Arg::StrArray& array) {
    std::list<std::string>* names = new std::list<std::string>(array.toList());
    bool emptySeen = std::find(names->begin(), names->end(), std::string()) != names->end();
    size_t before = names->size();
    names->sort();
    names->unique();
    if (names->size() != before)
        TraceBuffer::trace(CHAN, TRACE_WARNING, "%s::%s() - Found %d duplicates in result list",
                           CLS, func, int(before - names->size()));
    if (emptySeen)
        TraceBuffer::trace(CHAN, TRACE_WARNING, "%s::%s() - Found empty string in result list",
                           CLS, func);
    return names;
}

// The stored tests share their checks, in this order.
bool storeArgsUsable(const char* func, const Arg::Str& proj, const Arg::Str& res,
                     const Arg::Bytes& test) {
    if (!proj.v) return refuse(func, "project name is null");
    if (!res.v) return refuse(func, "result name is null");
    if (!test.data || test.count <= 0) return refuse(func, "Invalid Test Object");
    return true;
}

}  // namespace

CmdPtr ResultCmdFactory::createGetResultMD(DBusMessage* m) {
    Arg::U32 reqID, field, order, max, offset;
    Arg::Str proj;
    Arg::Bytes filterBytes;
    ResultFilter filter;
    if (!unpack(SITE, m, reqID, proj, field, order, filterBytes, max, offset)) return {};
    TRACE_ARGS("reqID = %u, project = %s, sort field = %u, sort order = %u, max = %u, offset = %u",
               reqID.v, proj.v ? proj.v : "(null)", field.v, order.v, max.v, offset.v);
    Marshal::ByteStreamReader reader(filterBytes.data,
                                     filterBytes.count > 0 ? unsigned(filterBytes.count) : 0u);
    Marshal::StreamOpStatus st = filter.deserialize(reader);
    if (st != Marshal::STREAM_OK || reader.error()) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unable to deserialize object: rc = %d",
                           CLS, __func__, st != Marshal::STREAM_OK ? int(st) : reader.error());
        return {};
    }
    if (!filterBytes.data || filterBytes.count <= 0) {
        refuse(__func__, "Bad Object", TRACE_WARNING);
        return {};
    }
    if (!proj.v) return {};
    return CmdPtr(new GetResultMD(proj.v, static_cast<ResultSortField>(field.v),
                                  static_cast<SortOrder>(order.v), filter, max.v, offset.v,
                                  reqID.v));
}

CmdPtr ResultCmdFactory::createGetFiberTestMD(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, res;
    if (!unpackRequest(SITE, m, reqID, proj, res)) return {};
    TRACE_ARGS("reqID = %u, project = %s, result = %s", reqID.v, proj.v, res.v);
    return CmdPtr(new GetFiberTestMD(proj.v, res.v, reqID.v));
}

CmdPtr ResultCmdFactory::createGetFiberTest(DBusMessage* m) {
    Arg::U32 reqID, type;
    Arg::Str proj, res;
    if (!unpack(SITE, m, reqID, proj, res, type)) return {};
    if (!proj.v || !res.v) {
        refuse(__func__, "Bad Args.");
        return {};
    }
    TRACE_ARGS("reqID = %u, project = %s, result = %s, type = %u", reqID.v, proj.v, res.v,
               type.v);
    return CmdPtr(
        new GetFiberTest(proj.v, res.v, static_cast<Tarsel::FiberTestType>(type.v), reqID.v));
}

CmdPtr ResultCmdFactory::createGetCopperTest(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, res;
    if (!unpack(SITE, m, reqID, proj, res)) return {};
    if (!proj.v || !res.v) {
        refuse(__func__, "Bad Args.");
        return {};
    }
    TRACE_ARGS("reqID = %u, project = %s, result = %s", reqID.v, proj.v, res.v);
    return CmdPtr(new GetCopperTest(proj.v, res.v, reqID.v));
}

CmdPtr ResultCmdFactory::createStoreFiberTest(DBusMessage* m) {
    Arg::U32 reqID, replace, remove, ignoreWarnings, labelSetID;
    Arg::Str proj, res;
    Arg::Bytes test;
    if (!unpack(SITE, m, reqID, proj, res, replace, remove, ignoreWarnings, labelSetID, test))
        return {};
    if (!storeArgsUsable(__func__, proj, res, test)) return {};
    TRACE_ARGS("reqID = %u, project = %s, result = %s, replace = %u, remove = %u, "
               "ignoreWarnings = %u, labelSetID = %u, bytes = %d",
               reqID.v, proj.v, res.v, replace.v, remove.v, ignoreWarnings.v, labelSetID.v,
               test.count);
    return CmdPtr(new StoreFiberTest(proj.v, res.v, test.data, unsigned(test.count),
                                     replace.v != 0, remove.v != 0, ignoreWarnings.v != 0,
                                     labelSetID.v != 0, reqID.v));
}

CmdPtr ResultCmdFactory::createStoreCopperTest(DBusMessage* m) {
    Arg::U32 reqID, replace, remove, labelSetID;
    Arg::Str proj, res;
    Arg::Bytes test;
    if (!unpack(SITE, m, reqID, proj, res, replace, remove, labelSetID, test)) return {};
    if (!storeArgsUsable(__func__, proj, res, test)) return {};
    TRACE_ARGS("reqID = %u, project = %s, result = %s, replace = %u, remove = %u, "
               "labelSetID = %u, bytes = %d",
               reqID.v, proj.v, res.v, replace.v, remove.v, labelSetID.v, test.count);
    return CmdPtr(new StoreCopperTest(proj.v, res.v, test.data, unsigned(test.count),
                                      replace.v != 0, remove.v != 0, labelSetID.v != 0, reqID.v));
}

CmdPtr ResultCmdFactory::createRenameResult(DBusMessage* m) {
    Arg::U32 reqID, force;
    Arg::Str proj, oldName, newName;
    if (!unpackRequest(SITE, m, reqID, proj, oldName, newName, force)) return {};
    TRACE_ARGS("reqID = %u, project = %s, result = %s, new name = %s, force = %u", reqID.v,
               proj.v, oldName.v, newName.v, force.v);
    return CmdPtr(new RenameResult(proj.v, oldName.v, newName.v, force.v != 0, reqID.v));
}

CmdPtr ResultCmdFactory::createMoveResults(DBusMessage* m) {
    Arg::U32 reqID, force;
    Arg::Str src, dest;
    Arg::StrArray names;
    if (!unpackRequest(SITE, m, reqID, src, dest, names, force)) return {};
    TRACE_ARGS("reqID = %u, source = %s, destination = %s, names = %d, force = %u", reqID.v,
               src.v, dest.v, names.count, force.v);
    return CmdPtr(
        new MoveResults(src.v, dest.v, sortedNames(__func__, names), force.v != 0, reqID.v));
}

CmdPtr ResultCmdFactory::createDeleteResult(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj;
    Arg::StrArray names;
    if (!unpack(SITE, m, reqID, proj, names)) return {};
    if (!proj.v || !Arg::usable(names)) {
        refuse(__func__, "Bad Args.");
        return {};
    }
    TRACE_ARGS("reqID = %u, project = %s, names = %d", reqID.v, proj.v, names.count);
    return CmdPtr(new DeleteResults(proj.v, sortedNames(__func__, names), reqID.v));
}

CmdPtr ResultCmdFactory::createMarkUploadedResults(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, path;
    if (!unpackRequest(SITE, m, reqID, proj, path)) return {};
    TRACE_ARGS("reqID = %u, project = %s, path = %s", reqID.v, proj.v, path.v);
    return CmdPtr(new MarkUploadedResults(proj.v, path.v, reqID.v));
}

}  // namespace PSS
