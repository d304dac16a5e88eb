/*
 * Builds and sends the D-Bus answers of the result commands and the notification that a project
 * has changed. Every response starts with the request identifier and the code, followed by the
 * values of its method in the order of the chained calls, so reordering a chain changes what a
 * client has to read. Senders with a common layout pass their D-Bus method name to a file-local
 * helper, and those with a layout of their own build the signal themselves. When a project core
 * that is not null goes out in a response, ProjectChanged follows for it on the same connection.
 * Nothing is kept between calls, and cores, tests and lists are only borrowed until the sender
 * returns.
 */
#include "ResultCmdSignal.h"


#include "CmdShared.h"
#include "ResultCmdFactory.h"
#include "marshal/Marshal.h"
#include "model/CopperTest.h"
#include "model/FiberResultMetadata.h"
#include "model/FiberTest.h"
#include "model/ResultSummaryList.h"
#include "project/Core.h"
#include "project/Lists.h"
#include "sharedSignal.h"
#include "trace/Trace.h"

namespace PSS {

const char* ResultCmdSignal::className = "ResultCmdSignal";

namespace {

// Copied from className at start-up. className already holds its literal then, because a constant
// initialiser takes effect before any dynamic one. An assignment to className at run time would
// not reach this copy.
const char* const CLS = ResultCmdSignal::className;
// Used by the GetCopperTestResp overload that takes raw bytes. The other signals are built from
// manager() and leave the interface to it.
const char* const OLD_IFACE = "com.quorvalis.tarsel.storagemanager.resulthandler";

// Asked for at each use instead of being held in a file-level reference, so nothing here depends
// on the order in which the static objects of different files are set up.
const ManagerDecl& manager() { return ResultCmdFactory::decl(); }

// method is the D-Bus name of the request, which need not match the C++ sender: DeleteResultsResp
// passes "RemoveResults".
Signal response(const char* method) { return Signal::response(manager(), method); }

// Call it after send, while the signal still exists, since the name traced is the signal's own
// member. The trace line says that the send call has returned, not that a client has received the
// message.
void sent(const Signal& signal) { ResultCmdSignal::traceSignal(signal.member()); }

// The shortest layout, just identifier and code: request 7 ending with code 0 sends 7, 0.
void statusResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code) {
    Signal signal = response(method);
    signal.u(reqID).code(code).send(conn);
    sent(signal);
}

// Callers that hold a StorageDbus::CmdProcessCode rely on its implicit conversion to unsigned
// here. The fraction directly follows the progress value; a method that puts something between the
// two, as UploadResults does, cannot use this helper.
void progressResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
                  unsigned progress, double fraction) {
    Signal signal = response(method);
    signal.u(reqID).code(code).u(progress).d(fraction).send(conn);
    sent(signal);
}

// A response without a project is ordinary, so null is dropped quietly here. Passing it on would
// make ProjectChangedSignal trace an error for it.
void changed(DBusConnection* conn, const Project::Core* core) {
    if (core) ResultCmdSignal::ProjectChangedSignal(conn, core);
}

// newID is sent signed and stands between the code and the project. The response goes out before
// the notification, so the requester's answer is sent ahead of the ProjectChanged that it caused.
void addResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code, int newID,
             const Project::Core* core) {
    Signal signal = response(method);
    SignalPayload project(core, code, signal.member());
    signal.u(reqID).code(code).i(newID).bytes(project).send(conn);
    sent(signal);
    changed(conn, core);
}

// Takes the serialising base class, so that cores, tests and lists share one path. Several callers
// pass the address of an object they hold by reference, so nothing here may take ownership of obj.
// No ProjectChanged follows; projectResp adds that for cores.
void objectResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
                const Marshal::ISerializable* obj) {
    Signal signal = response(method);
    SignalPayload payload(obj, code, signal.member());
    signal.u(reqID).code(code).bytes(payload).send(conn);
    sent(signal);
}

// Turning the core into its serialising base needs the full class from project/Core.h, a forward
// declaration is not enough. The core is read again for the notification, so it must stay alive
// and unchanged until this returns.
void projectResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
                 const Project::Core* core) {
    objectResp(conn, method, reqID, code, core);
    changed(conn, core);
}

// An empty list is not a special case: the message is still sent, so the request gets its answer.
void namesResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
               const std::list<std::string>& names) {
    Signal signal = response(method);
    signal.u(reqID).code(code).strings(names).send(conn);
    sent(signal);
}

// The layout of addResp with the unsigned merge flags in place of the signed new ID.
void storeTestResp(DBusConnection* conn, const char* method, unsigned reqID, unsigned code,
                   unsigned mergeFlags, const Project::Core* core) {
    Signal signal = response(method);
    SignalPayload project(core, code, signal.member());
    signal.u(reqID).code(code).u(mergeFlags).bytes(project).send(conn);
    sent(signal);
    changed(conn, core);
}

}  // namespace

// ---- status only ----------------------------------------------------------------

void ResultCmdSignal::rebuildProjectDBResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "RebuildProjectDB", reqID, code);
}

void ResultCmdSignal::rebuildMasterProjectDBResp(DBusConnection* conn, unsigned reqID,
                                                 unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "RebuildMasterProjectDB", reqID, code);
}

void ResultCmdSignal::DeleteLabelFileResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "DeleteLabelFile", reqID, code);
}

void ResultCmdSignal::ImportLabelFileResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "ImportLabelFile", reqID, code);
}

void ResultCmdSignal::DeleteProjectResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "DeleteProject", reqID, code);
}

void ResultCmdSignal::DeleteOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "DeleteOperator", reqID, code);
}

void ResultCmdSignal::AddOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "AddOperator", reqID, code);
}

// ---- progress -------------------------------------------------------------------

void ResultCmdSignal::DeleteExternalProjectResp(DBusConnection* conn, unsigned reqID,
                                                unsigned code,
                                                StorageDbus::CmdProcessCode progress,
                                                double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    progressResp(conn, "DeleteExternalProject", reqID, code, progress, fraction);
}

void ResultCmdSignal::ImportProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        StorageDbus::CmdProcessCode progress, double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    progressResp(conn, "ImportProject", reqID, code, progress, fraction);
}

// ---- the project ----------------------------------------------------------------

#define PROJECT_SENDER(fn, member)                                                        \
    void ResultCmdSignal::fn(DBusConnection* conn, unsigned reqID, unsigned code,         \
                             const Project::Core* core) {                                 \
        PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");                                            \
        projectResp(conn, member, reqID, code, core);                                     \
    }

// The first argument is the C++ sender, the second the D-Bus method name; they are separate
// because they can differ, as in DeleteResultsResp. With request 7, code 0 and a core,
// AddProjectResp sends 7, 0 and the project, then ProjectChanged. With a null core the
// notification is left out. GetProject takes the same path, so reading a project also announces
// it.
PROJECT_SENDER(AddProjectResp, "AddProject")
PROJECT_SENDER(CloneProjectResp, "CloneProject")
PROJECT_SENDER(SetProjectNameResp, "SetProjectName")
PROJECT_SENDER(GetProjectResp, "GetProject")
PROJECT_SENDER(SetOperatorResp, "SetOperator")
PROJECT_SENDER(ModifyTestSetResp, "ModifyTestSet")
PROJECT_SENDER(DeleteTestSetResp, "DeleteTestSet")
PROJECT_SENDER(SetActiveTestSetResp, "SetActiveTestSet")
PROJECT_SENDER(SetActiveEndResp, "SetActiveEnd")
PROJECT_SENDER(SetEndNamesResp, "SetEndNames")
PROJECT_SENDER(ModifyLabelSetResp, "ModifyLabelSet")
PROJECT_SENDER(DeleteLabelSetResp, "DeleteLabelSet")
PROJECT_SENDER(SetActiveLabelSetResp, "SetActiveLabelSet")
PROJECT_SENDER(SetNextLabelResp, "SetNextLabel")
PROJECT_SENDER(RenameResultResp, "RenameResult")
PROJECT_SENDER(DeleteResultsResp, "RemoveResults")
PROJECT_SENDER(MarkUploadedResultsResp, "MarkUploadedResults")

#undef PROJECT_SENDER

// ---- the new set's ID and the project ------------------------------------------------

void ResultCmdSignal::AddTestSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                     int newID, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    addResp(conn, "AddTestSet", reqID, code, newID, core);
}

void ResultCmdSignal::AddAILabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        int newID, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    addResp(conn, "AddAILabelSet", reqID, code, newID, core);
}

void ResultCmdSignal::AddSeqLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         int newID, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    addResp(conn, "AddSeqLabelSet", reqID, code, newID, core);
}

// fileStatus stands between the code and the new ID, so addResp does not fit. The notification
// that addResp would send therefore has to be made here, as the last step.
void ResultCmdSignal::AddRandomLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                            unsigned fileStatus, int newID,
                                            const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("AddRandomLabelSet");
    SignalPayload project(core, code, signal.member());
    signal.u(reqID).code(code).u(fileStatus).i(newID).bytes(project).send(conn);
    sent(signal);
    changed(conn, core);
}

// ---- names ----------------------------------------------------------------------

void ResultCmdSignal::GetLabelFileListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                           std::list<std::string>& names) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    namesResp(conn, "GetLabelFileList", reqID, code, names);
}

void ResultCmdSignal::GetOperatorListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          std::list<std::string>& names) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    namesResp(conn, "GetOperatorList", reqID, code, names);
}

// nextIndex goes ahead of the labels, which is why namesResp cannot serve here.
void ResultCmdSignal::GetLabelListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                       unsigned nextIndex, std::list<std::string>& labels) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("GetLabelList");
    signal.u(reqID).code(code).u(nextIndex).strings(labels).send(conn);
    sent(signal);
}

// ---- objects --------------------------------------------------------------------

void ResultCmdSignal::GetProjectListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Project::ProjectSummaryList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetProjectList", reqID, code, &list);
}

void ResultCmdSignal::GetExportProjectListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Project::ProjectSetupsList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetExportProjectList", reqID, code, &list);
}

void ResultCmdSignal::GetDeviceProjectListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Project::DeviceProjectList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetDeviceProjectList", reqID, code, &list);
}

// Overload for a test object. The one further down takes a type and raw bytes and sends on the
// older interface.
void ResultCmdSignal::GetCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        Tarsel::CopperTest* test) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetCopperTest", reqID, code, test);
}

void ResultCmdSignal::GetFiberTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                       Tarsel::FiberTest* test) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetFiberTest", reqID, code, test);
}

// The C++ name is shortened; the D-Bus method is "GetFiberTestMetadata".
void ResultCmdSignal::GetFiberTestMDResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Tarsel::FiberResultMetadata* metadata) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetFiberTestMetadata", reqID, code, metadata);
}

void ResultCmdSignal::GetResultSummaryListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Tarsel::ResultSummaryList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetResultSummaryList", reqID, code, &list);
}

// ---- own layouts ----------------------------------------------------------------

void ResultCmdSignal::StoreFiberTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         unsigned mergeFlags, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    storeTestResp(conn, "StoreFiberTest", reqID, code, mergeFlags, core);
}

void ResultCmdSignal::StoreCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          unsigned mergeFlags, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    storeTestResp(conn, "StoreCopperTest", reqID, code, mergeFlags, core);
}

void ResultCmdSignal::ExportProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        StorageDbus::CmdProcessCode progress, double fraction,
                                        std::string path, bool customCables, bool customLimits) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("ExportProject");
    // The chain is split over two statements: the signal keeps the values added so far until send
    // is called.
    signal.u(reqID).code(code).u(progress).d(fraction).s(path).b(customCables).b(customLimits);
    signal.send(conn);
    sent(signal);
}

void ResultCmdSignal::RemoveExternalResultsResp(DBusConnection* conn, unsigned reqID,
                                                unsigned code, unsigned progress,
                                                double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    progressResp(conn, "RemoveExternalResults", reqID, code, progress, fraction);
}

void ResultCmdSignal::UploadResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        unsigned progress, std::list<std::string>* names,
                                        double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("UploadResults");
    // The names stand between progress and fraction, unlike in the other progress answers. They
    // come as a pointer, which is handed to strings() as it is.
    signal.u(reqID).code(code).u(progress).strings(names).d(fraction).send(conn);
    sent(signal);
}

void ResultCmdSignal::GetProjectSetupsListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Project::ProjectSetupsList& list,
                                               std::list<std::string> names) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("GetProjectSetupsList");
    SignalPayload setups(&list, code, signal.member());
    // The names follow the serialised setups here, while in ImportResults they come before the
    // project.
    signal.u(reqID).code(code).bytes(setups).strings(names).send(conn);
    sent(signal);
}

void ResultCmdSignal::ImportResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        Project::Core* core, std::list<std::string> names,
                                        unsigned progress, StorageDbus::LimitReachedType limitType,
                                        unsigned counter1, unsigned counter2, float fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("ImportResults");
    // The Counted tag selects another SignalPayload constructor than the other responses use, so
    // the tag must stay if this is edited to match them.
    SignalPayload project(SignalPayload::Counted(), core, code, signal.member());
    signal.u(reqID).code(code).u(progress).strings(names).u(limitType).u(counter1).u(counter2);
    // The float is widened to double, so the client gets the float's rounding: 0.1f arrives as
    // about 0.100000001. The project comes last, after all the counters.
    signal.d(fraction).bytes(project).send(conn);
    sent(signal);
    changed(conn, core);
}

void ResultCmdSignal::MoveResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                      const Project::Core* srcCore,
                                      const Project::Core* destCore,
                                      std::list<std::string> duplicates) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    Signal signal = response("MoveResults");
    // Source before destination, in the payloads and in the notifications alike. Each core is
    // checked for null on its own, so one missing project does not hold back the notification for
    // the other.
    SignalPayload src(srcCore, code, signal.member());
    SignalPayload dest(destCore, code, signal.member());
    signal.u(reqID).code(code).bytes(src).bytes(dest).strings(duplicates).send(conn);
    sent(signal);
    changed(conn, srcCore);
    changed(conn, destCore);
}

void ResultCmdSignal::GetCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        Tarsel::CopperTestType type, const unsigned char* bytes,
                                        unsigned count) {
    // Built by hand because response() offers no choice of interface: path and member name still
    // come from the manager, only the interface differs. The temporary signal lives until the end
    // of the statement, so send must stay in this chain. count must be the length of bytes.
    // Neither the entry nor the sending is traced here.
    Signal(manager().path, OLD_IFACE, manager().responseOf("GetCopperTest"))
        .u(reqID)
        .code(code)
        .u(type)
        .bytes(bytes, count)
        .send(conn);
}

// ---- the notification -----------------------------------------------------------

void ResultCmdSignal::ProjectChangedSignal(DBusConnection* conn, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    // Has to come before the core is read below. Responses filter null in changed(), so this
    // catches direct callers.
    if (!core) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Core pointer is NULL");
        return;
    }
    // The two values stand where a response has its identifier and code.
    unsigned changeCount = core->getChangeCount();
    Signal signal = Signal::notification(manager(), "ProjectChanged");
    SignalPayload project(core, changeCount, signal.member());
    // Project number 12 at change count 3 sends 12, 3 and the project. The count is read once, so
    // the payload and the message carry the same value.
    signal.u(core->getProjectNumber()).u(changeCount).bytes(project).send(conn);
    sent(signal);
}

void ResultCmdSignal::traceSignal(const char* member) {
    // A null pointer must not reach %s, where its effect is undefined, so a signal without a
    // member name leaves no line.
    if (member) PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent signal: %s", member);
}

}  // namespace PSS
