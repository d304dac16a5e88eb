// The create functions of "/ResultManager" for stored tests and results.
#include <algorithm>
#include <list>
#include <string>

#include "ResultCmdFactory.h"
#include "ManagerDecl.h"
#include "ResultStoreCmds.h"
#include "marshal/Marshal.h"
#include "storageif/ResultFilter.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = ResultCmdFactory::CHAN;
const char* const CLS = ResultCmdFactory::className;

// Result names as "RemoveResults" and "MoveResults" take them: sorted,
// each once; an empty name stays (the command finds no result of it).
std::list<std::string>* sortedNames(const char* func, const Arg::StrArray& array) {
    // The list is allocated here and its only pointer goes back to the caller. sort() and unique()
    // below change this list and not the request's array.
    std::list<std::string>* names = new std::list<std::string>(array.toList());
    // Looked up before the duplicates go; the result is only used for the warning below, and the
    // empty name is not taken out.
    bool emptySeen = std::find(names->begin(), names->end(), std::string()) != names->end();
    size_t before = names->size();
    // unique() drops only equal neighbours, so the sort has to come first. With "b", "", "a", "b"
    // the sorted list is "", "a", "b", "b"; one "b" goes, size drops from 4 to 3, and the trace
    // reports 1 duplicate.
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

// A listing's filter comes as a serialized object: one that does not
// decode makes no command.
CmdPtr makeGetResultMD(Arg::U32& id, Arg::Str& proj, Arg::U32& field, Arg::U32& order,
                       Arg::Bytes& filterBytes, Arg::U32& max, Arg::U32& offset) {
    ResultFilter filter;
    Marshal::ByteStreamReader reader(filterBytes.data, unsigned(filterBytes.count));
    Marshal::StreamOpStatus st = filter.deserialize(reader);
    // Either side can report the failure: the filter by its status, the reader by its own error.
    // The trace shows the status when that is the bad one, else the reader's error.
    if (st != Marshal::STREAM_OK || reader.error()) {
        TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unable to deserialize object: rc = %d",
                           CLS, "GetResultSummaryList",
                           st != Marshal::STREAM_OK ? int(st) : reader.error());
        return {};
    }
    // The request and the command order their arguments differently: the request ID comes first in
    // the one and last in the other. Keep max before offset; both are plain numbers, so a swap
    // would still compile.
    return cmd<GetResultMD>(proj.v, static_cast<ResultSortField>(field.v),
                            static_cast<SortOrder>(order.v), filter, max.v, offset.v, id.v);
}

}  // namespace

// The parameters of a make function spell out the arguments of the request in their order, the
// request ID first. The unary plus turns a lambda without captures into a plain function pointer,
// so a lambda that captures something does not fit in a row.
std::vector<MethodDecl> ResultCmdFactory::storeMethods() {
    using namespace Arg;
    // member, make function, response member
    return {
        {"GetResultSummaryList", makeGetResultMD, "GetResultSummaryListResponse"},
        {"GetFiberTestMetadata",
         +[](U32& id, Str& proj, Str& res) { return cmd<GetFiberTestMD>(proj.v, res.v, id.v); },
         "GetFiberTestMetadataResponse"},
        {"GetFiberTest",
         +[](U32& id, Str& proj, Str& res, U32& type) {
             return cmd<GetFiberTest>(proj.v, res.v, static_cast<Tarsel::FiberTestType>(type.v),
                                      id.v);
         },
         "GetFiberTestResponse"},
        {"StoreFiberTest",
         +[](U32& id, Str& proj, Str& res, U32& replace, U32& remove, U32& ignoreWarnings,
             U32& labelSetID, Bytes& test) {
             // Flags arrive as numbers, and each value but 0 counts as true. This holds for
             // labelSetID too: 7 and 1 both reach the command as true, so the number itself is
             // lost here.
             return cmd<StoreFiberTest>(proj.v, res.v, test.data, unsigned(test.count),
                                        replace.v != 0, remove.v != 0, ignoreWarnings.v != 0,
                                        labelSetID.v != 0, id.v);
         },
         "StoreFiberTestResponse"},
        {"StoreCopperTest",
         +[](U32& id, Str& proj, Str& res, U32& replace, U32& remove, U32& labelSetID,
             Bytes& test) {
             // Unlike the fiber request, this one has no ignoreWarnings, so the flags stand in
             // other positions than in StoreFiberTest.
             return cmd<StoreCopperTest>(proj.v, res.v, test.data, unsigned(test.count),
                                         replace.v != 0, remove.v != 0, labelSetID.v != 0, id.v);
         },
         "StoreCopperTestResponse"},
        {"RenameResult",
         +[](U32& id, Str& proj, Str& oldName, Str& newName, U32& force) {
             return cmd<RenameResult>(proj.v, oldName.v, newName.v, force.v != 0, id.v);
         },
         "RenameResultResponse"},
        {"MoveResults",
         +[](U32& id, Str& src, Str& dest, StrArray& names, U32& force) {
             // The list is handed over by pointer with the call. The method name passed along
             // serves only as the prefix of the warnings.
             return cmd<MoveResults>(src.v, dest.v, sortedNames("MoveResults", names),
                                     force.v != 0, id.v);
         },
         "MoveResultsResponse"},
        {"RemoveResults",
         +[](U32& id, Str& proj, StrArray& names) {
             // The member is called "RemoveResults" on the bus while the command behind it is
             // DeleteResults; the traces use the bus name.
             return cmd<DeleteResults>(proj.v, sortedNames("RemoveResults", names), id.v);
         },
         "RemoveResultsResponse"},
        {"MarkUploadedResults",
         +[](U32& id, Str& proj, Str& path) {
             return cmd<MarkUploadedResults>(proj.v, path.v, id.v);
         },
         "MarkUploadedResultsResponse"},
        {"GetCopperTest",
         +[](U32& id, Str& proj, Str& res) { return cmd<GetCopperTest>(proj.v, res.v, id.v); },
         "GetCopperTestResponse"},
    };
}

}  // namespace PSS
