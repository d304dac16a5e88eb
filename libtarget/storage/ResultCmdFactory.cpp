#include "ResultCmdFactory.h"

#include "ResultCmds.h"
#include "trace/Trace.h"

namespace PSS {

const char* ResultCmdFactory::className = "ResultCmdFactory";

namespace {
const char* const CLS = ResultCmdFactory::className;
}  // namespace

// The call site of a create function, for its traces.
#define SITE CallSite{CLS, __func__, CHAN}
#define TRACE_ARGS(fmt, ...) \
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Message Args: " fmt, ##__VA_ARGS__)

const MethodTable& ResultCmdFactory::methods() {
    // {member, signature, create function}, one row per method.
    static const MethodTable table = {
        {"GetOperatorList", "u", createGetOperatorList},
        {"GetProject", "su", createGetProject},
        {"GetProjectList", "u", createGetProjectList},
        {"AddProject", "us", createAddProject},
        {"CloneProject", "uss", createCloneProject},
        {"SetProjectName", "uss", createSetProjectName},
        {"DeleteOperator", "us", createDeleteOperator},
        {"AddOperator", "us", createAddOperator},
        {"AddTestSet", "usay", createAddTestSet},
        {"ModifyTestSet", "usay", createModifyTestSet},
        {"SetOperator", "uss", createSetOperator},
        {"SetEndNames", "usss", createSetEndNames},
        {"SetActiveTestSet", "usi", createSetActiveTestSet},
        {"SetActiveEnd", "usu", createSetActiveEnd},
        {"DeleteTestSet", "usi", createDeleteTestSet},
        {"DeleteProject", "us", createDeleteProject},
        // stored tests and results
        {"GetResultSummaryList", "usuuayuu", createGetResultMD},
        {"GetFiberTestMetadata", "uss", createGetFiberTestMD},
        {"GetFiberTest", "ussu", createGetFiberTest},
        {"StoreFiberTest", "ussuuuuay", createStoreFiberTest},
        {"StoreCopperTest", "ussuuuay", createStoreCopperTest},
        {"RenameResult", "usssu", createRenameResult},
        {"MoveResults", "ussasu", createMoveResults},
        {"RemoveResults", "usas", createDeleteResult},
        {"MarkUploadedResults", "uss", createMarkUploadedResults},
        {"GetCopperTest", "uss", createGetCopperTest},
    };
    return table;
}

DBusHandlerResult ResultCmdFactory::handler(DBusConnection* connection, DBusMessage* message,
                                            void*) {
    return RequestHandler::accept({className, __func__, CHAN}, connection, message, create);
}

CmdPtr ResultCmdFactory::create(DBusMessage* message) {
    return RequestHandler::dispatch({className, __func__, CHAN}, message, methods());
}

// ---- projects -------------------------------------------------------------------

CmdPtr ResultCmdFactory::createAddProject(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str name;
    if (!unpackRequest(SITE, m, reqID, name)) return {};
    TRACE_ARGS("reqID = %u, name = %s", reqID.v, name.v);
    return CmdPtr(new AddProject(name.v, reqID.v));
}

CmdPtr ResultCmdFactory::createCloneProject(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, newName;
    if (!unpackRequest(SITE, m, reqID, proj, newName)) return {};
    TRACE_ARGS("reqID = %u, project = %s, new name = %s", reqID.v, proj.v, newName.v);
    return CmdPtr(new CloneProject(proj.v, newName.v, reqID.v));
}

CmdPtr ResultCmdFactory::createSetProjectName(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, newName;
    if (!unpackRequest(SITE, m, reqID, proj, newName)) return {};
    TRACE_ARGS("reqID = %u, project = %s, new name = %s", reqID.v, proj.v, newName.v);
    return CmdPtr(new SetProjectName(proj.v, newName.v, reqID.v));
}

// The one member whose request identifier comes last.
CmdPtr ResultCmdFactory::createGetProject(DBusMessage* m) {
    Arg::Str proj;
    Arg::U32 reqID;
    if (!unpackRequest(SITE, m, proj, reqID)) return {};
    TRACE_ARGS("project = %s, reqID = %u", proj.v, reqID.v);
    return CmdPtr(new GetProject(proj.v, reqID.v));
}

CmdPtr ResultCmdFactory::createGetProjectList(DBusMessage* m) {
    Arg::U32 reqID;
    if (!unpackRequest(SITE, m, reqID)) return {};
    TRACE_ARGS("reqID = %u", reqID.v);
    return CmdPtr(new GetProjectList(reqID.v));
}

CmdPtr ResultCmdFactory::createDeleteProject(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str name;
    if (!unpackRequest(SITE, m, reqID, name)) return {};
    TRACE_ARGS("reqID = %u, name = %s", reqID.v, name.v);
    return CmdPtr(new DeleteProject(name.v, reqID.v));
}

// ---- operators ------------------------------------------------------------------

CmdPtr ResultCmdFactory::createAddOperator(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str name;
    if (!unpackRequest(SITE, m, reqID, name)) return {};
    TRACE_ARGS("reqID = %u, name = %s", reqID.v, name.v);
    return CmdPtr(new AddOperator(name.v, reqID.v));
}

CmdPtr ResultCmdFactory::createDeleteOperator(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str name;
    if (!unpackRequest(SITE, m, reqID, name)) return {};
    TRACE_ARGS("reqID = %u, name = %s", reqID.v, name.v);
    return CmdPtr(new DeleteOperator(name.v, reqID.v));
}

CmdPtr ResultCmdFactory::createGetOperatorList(DBusMessage* m) {
    Arg::U32 reqID;
    if (!unpackRequest(SITE, m, reqID)) return {};
    TRACE_ARGS("reqID = %u", reqID.v);
    return CmdPtr(new GetOperatorList(reqID.v));
}

CmdPtr ResultCmdFactory::createSetOperator(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, op;
    if (!unpackRequest(SITE, m, reqID, proj, op)) return {};
    TRACE_ARGS("reqID = %u, project = %s, operator = %s", reqID.v, proj.v, op.v);
    return CmdPtr(new SetOperator(proj.v, op.v, reqID.v));
}

// ---- test sets and cable ends -------------------------------------------------------

CmdPtr ResultCmdFactory::createAddTestSet(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj;
    Arg::Bytes set;
    if (!unpackRequest(SITE, m, reqID, proj, set)) return {};
    TRACE_ARGS("reqID = %u, project = %s, bytes = %d", reqID.v, proj.v, set.count);
    return CmdPtr(new AddTestSet(proj.v, set.data, unsigned(set.count), reqID.v));
}

CmdPtr ResultCmdFactory::createModifyTestSet(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj;
    Arg::Bytes set;
    if (!unpackRequest(SITE, m, reqID, proj, set)) return {};
    TRACE_ARGS("reqID = %u, project = %s, bytes = %d", reqID.v, proj.v, set.count);
    return CmdPtr(new ModifyTestSet(proj.v, set.data, unsigned(set.count), reqID.v));
}

CmdPtr ResultCmdFactory::createDeleteTestSet(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj;
    Arg::I32 id;
    if (!unpackRequest(SITE, m, reqID, proj, id)) return {};
    TRACE_ARGS("reqID = %u, project = %s, id = %d", reqID.v, proj.v, id.v);
    return CmdPtr(new DeleteTestSet(proj.v, id.v, reqID.v));
}

CmdPtr ResultCmdFactory::createSetActiveTestSet(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj;
    Arg::I32 id;
    if (!unpackRequest(SITE, m, reqID, proj, id)) return {};
    TRACE_ARGS("reqID = %u, project = %s, id = %d", reqID.v, proj.v, id.v);
    return CmdPtr(new SetActiveTestSet(proj.v, id.v, reqID.v));
}

CmdPtr ResultCmdFactory::createSetActiveEnd(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj;
    Arg::U32 end;
    if (!unpackRequest(SITE, m, reqID, proj, end)) return {};
    TRACE_ARGS("reqID = %u, project = %s, end = %u", reqID.v, proj.v, end.v);
    return CmdPtr(new SetActiveEnd(proj.v, static_cast<Tarsel::CableEnd>(end.v), reqID.v));
}

CmdPtr ResultCmdFactory::createSetEndNames(DBusMessage* m) {
    Arg::U32 reqID;
    Arg::Str proj, end1, end2;
    if (!unpackRequest(SITE, m, reqID, proj, end1, end2)) return {};
    TRACE_ARGS("reqID = %u, project = %s, end names = %s, %s", reqID.v, proj.v, end1.v, end2.v);
    return CmdPtr(new SetEndNames(proj.v, end1.v, end2.v, reqID.v));
}

}  // namespace PSS
