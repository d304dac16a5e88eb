#include "ResultCmdSignal.h"

#include <cstdarg>
#include <vector>

#include "CmdShared.h"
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
const char* const ResultCmdSignal::PATH = "/ResultManager";
const char* const ResultCmdSignal::IFACE = "com.quorvalis.tarsel.storage.resulthandler";

namespace {

const unsigned CHAN = ResultCmdSignal::CHAN;
const char* const CLS = ResultCmdSignal::className;
const char* const PATH = ResultCmdSignal::PATH;
const char* const IFACE = ResultCmdSignal::IFACE;
const char* const OLD_IFACE = "com.quorvalis.tarsel.storagemanager.resulthandler";

// Where an empty byte array points: libdbus wants a real address.
const unsigned char NO_BYTES[1] = {0};

// An object marshalled for one of our own layouts. A null object is an
// empty array; one that fails to serialize goes out empty with a failure
// code, never with the command's success.
class Bytes {
public:
    Bytes(const Marshal::ISerializable* obj, unsigned& code, const char* member) {
        if (!obj) return;
        Marshal::StreamOpStatus rc = const_cast<Marshal::ISerializable*>(obj)->serialize(_builder);
        if (rc != Marshal::STREAM_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "%s: unable to serialize object: rc = %d", member,
                      static_cast<int>(rc));
            if (code == 0) code = CmdShared::mapDALToClientRC(DAL_ERROR);
            return;
        }
        TARSEL_ASSERT_FLUSH(_builder.size() != 0);
        TARSEL_ASSERT_FLUSH(_builder.buffer() != nullptr);
        _data = _builder.buffer();
        _count = static_cast<int>(_builder.size());
    }
    // What countedWrite makes of the object: a count, then its bytes (a
    // null object is the count 0 alone).
    struct Counted {};
    Bytes(Counted, Project::Core* core, unsigned& code, const char* member) {
        Marshal::StreamOpStatus rc = _builder.countedWrite(core);
        if (rc != Marshal::STREAM_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "%s: unable to serialize object: rc = %d", member,
                      static_cast<int>(rc));
            if (code == 0) code = CmdShared::mapDALToClientRC(DAL_ERROR);
            return;
        }
        _data = _builder.buffer() ? _builder.buffer() : NO_BYTES;
        _count = static_cast<int>(_builder.size());
    }
    const unsigned char** data() { return &_data; }
    int count() const { return _count; }

private:
    Marshal::ByteStreamBuilder _builder;
    const unsigned char* _data = NO_BYTES;
    int _count = 0;
};

// The text pointers of a list of names for an "as" argument; names from a
// drive that are not valid UTF-8 go out repaired (libdbus would end the
// process on them).
class Names {
public:
    explicit Names(const std::list<std::string>* list) {
        if (!list) return;
        _text.reserve(list->size());
        for (const std::string& s : *list) _text.push_back(toValidUtf8ForBus(s));
        for (const std::string& s : _text) _ptrs.push_back(s.c_str());
    }
    const char*** data() {
        _p = _ptrs.empty() ? nullptr : _ptrs.data();
        return &_p;
    }
    int count() const { return static_cast<int>(_ptrs.size()); }

private:
    std::vector<std::string> _text;
    std::vector<const char*> _ptrs;
    const char** _p = nullptr;
};

// Builds the signal, appends the arguments (ended by DBUS_TYPE_INVALID) and
// hands it to the connection.
void sendOwn(DBusConnection* conn, const char* iface, const char* member, int firstType, ...) {
    TARSEL_ASSERT_FLUSH(conn);
    DBusMessage* message = dbus_message_new_signal(PATH, iface, member);
    TARSEL_ASSERT_FLUSH(message);
    va_list ap;
    va_start(ap, firstType);
    dbus_bool_t ok = dbus_message_append_args_valist(message, firstType, ap);
    va_end(ap);
    TARSEL_ASSERT_FLUSH(ok);
    ok = dbus_connection_send(conn, message, nullptr);
    TARSEL_ASSERT_FLUSH(ok);
    dbus_message_unref(message);
}

void statusResp(DBusConnection* conn, const char* member, unsigned reqID, unsigned code) {
    genericStatusSend(conn, PATH, IFACE, member, reqID, code);
    ResultCmdSignal::traceSignal(member);
}

void progressResp(DBusConnection* conn, const char* member, unsigned reqID, unsigned code,
                  unsigned progress, double fraction) {
    genericProcessStatusPercentSend(conn, PATH, IFACE, member, reqID, code, progress, fraction);
    ResultCmdSignal::traceSignal(member);
}

void projectResp(DBusConnection* conn, const char* member, unsigned reqID, unsigned code,
                 const Project::Core* core) {
    genericObjectSend(conn, PATH, IFACE, member, reqID, code,
                      static_cast<const Marshal::ISerializable*>(core));
    ResultCmdSignal::traceSignal(member);
    if (core) ResultCmdSignal::ProjectChangedSignal(conn, core);
}

void addResp(DBusConnection* conn, const char* member, unsigned reqID, unsigned code, int newID,
             const Project::Core* core) {
    genericAddObjectSend(conn, PATH, IFACE, member, reqID, code, newID,
                         static_cast<const Marshal::ISerializable*>(core));
    ResultCmdSignal::traceSignal(member);
    if (core) ResultCmdSignal::ProjectChangedSignal(conn, core);
}

void objectResp(DBusConnection* conn, const char* member, unsigned reqID, unsigned code,
                Marshal::ISerializable* obj) {
    genericObjectSend(conn, PATH, IFACE, member, reqID, code, obj);
}

void storeTestResp(DBusConnection* conn, const char* member, unsigned reqID, unsigned code,
                   unsigned mergeFlags, const Project::Core* core) {
    Bytes project(core, code, member);
    dbus_uint32_t r = reqID, c = code, f = mergeFlags;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_UINT32, &f,
            DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, project.data(), project.count(), DBUS_TYPE_INVALID);
    ResultCmdSignal::traceSignal(member);
    if (core) ResultCmdSignal::ProjectChangedSignal(conn, core);
}

}  // namespace

// ---- status only ----------------------------------------------------------------

void ResultCmdSignal::rebuildProjectDBResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "RebuildProjectDBResponse", reqID, code);
}

void ResultCmdSignal::rebuildMasterProjectDBResp(DBusConnection* conn, unsigned reqID,
                                                 unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "RebuildMasterProjectDBResponse", reqID, code);
}

void ResultCmdSignal::DeleteLabelFileResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "DeleteLabelFileResponse", reqID, code);
}

void ResultCmdSignal::ImportLabelFileResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "ImportLabelFileResponse", reqID, code);
}

void ResultCmdSignal::DeleteProjectResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "DeleteProjectResponse", reqID, code);
}

void ResultCmdSignal::DeleteOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "DeleteOperatorResponse", reqID, code);
}

void ResultCmdSignal::AddOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    statusResp(conn, "AddOperatorResponse", reqID, code);
}

// ---- progress -------------------------------------------------------------------

void ResultCmdSignal::DeleteExternalProjectResp(DBusConnection* conn, unsigned reqID,
                                                unsigned code,
                                                StorageDbus::CmdProcessCode progress,
                                                double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    progressResp(conn, "DeleteExternalProjectResponse", reqID, code, progress, fraction);
}

void ResultCmdSignal::ImportProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        StorageDbus::CmdProcessCode progress, double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    progressResp(conn, "ImportProjectResponse", reqID, code, progress, fraction);
}

// ---- the project ----------------------------------------------------------------

#define PROJECT_SENDER(fn, member)                                                        \
    void ResultCmdSignal::fn(DBusConnection* conn, unsigned reqID, unsigned code,         \
                             const Project::Core* core) {                                 \
        PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");                                            \
        projectResp(conn, member, reqID, code, core);                                     \
    }

PROJECT_SENDER(AddProjectResp, "AddProjectResponse")
PROJECT_SENDER(CloneProjectResp, "CloneProjectResponse")
PROJECT_SENDER(SetProjectNameResp, "SetProjectNameResponse")
PROJECT_SENDER(GetProjectResp, "GetProjectResponse")
PROJECT_SENDER(SetOperatorResp, "SetOperatorResponse")
PROJECT_SENDER(ModifyTestSetResp, "ModifyTestSetResponse")
PROJECT_SENDER(DeleteTestSetResp, "DeleteTestSetResponse")
PROJECT_SENDER(SetActiveTestSetResp, "SetActiveTestSetResponse")
PROJECT_SENDER(SetActiveEndResp, "SetActiveEndResponse")
PROJECT_SENDER(SetEndNamesResp, "SetEndNamesResponse")
PROJECT_SENDER(ModifyLabelSetResp, "ModifyLabelSetResponse")
PROJECT_SENDER(DeleteLabelSetResp, "DeleteLabelSetResponse")
PROJECT_SENDER(SetActiveLabelSetResp, "SetActiveLabelSetResponse")
PROJECT_SENDER(SetNextLabelResp, "SetNextLabelResponse")
PROJECT_SENDER(RenameResultResp, "RenameResultResponse")
PROJECT_SENDER(DeleteResultsResp, "RemoveResultsResponse")
PROJECT_SENDER(MarkUploadedResultsResp, "MarkUploadedResultsResponse")

#undef PROJECT_SENDER

// ---- the new set's ID and the project ------------------------------------------------

void ResultCmdSignal::AddTestSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                     int newID, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    addResp(conn, "AddTestSetResponse", reqID, code, newID, core);
}

void ResultCmdSignal::AddAILabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        int newID, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    addResp(conn, "AddAILabelSetResponse", reqID, code, newID, core);
}

void ResultCmdSignal::AddSeqLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         int newID, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    addResp(conn, "AddSeqLabelSetResponse", reqID, code, newID, core);
}

void ResultCmdSignal::AddRandomLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                            unsigned fileStatus, int newID,
                                            const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "AddRandomLabelSetResponse";
    genericAddOjectDetailedStatusSend(conn, PATH, IFACE, member, reqID, code, fileStatus, newID,
                                      static_cast<const Marshal::ISerializable*>(core));
    traceSignal(member);
    if (core) ProjectChangedSignal(conn, core);
}

// ---- names ----------------------------------------------------------------------

void ResultCmdSignal::GetLabelFileListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                           std::list<std::string>& names) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    genericStringListSend(conn, PATH, IFACE, "GetLabelFileListResponse", reqID, code, names);
    traceSignal("GetLabelFileListResponse");
}

void ResultCmdSignal::GetOperatorListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          std::list<std::string>& names) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    genericStringListSend(conn, PATH, IFACE, "GetOperatorListResponse", reqID, code, names);
    traceSignal("GetOperatorListResponse");
}

void ResultCmdSignal::GetLabelListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                       unsigned nextIndex, std::list<std::string>& labels) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    genericStringList_1UINTSend(conn, PATH, IFACE, "GetLabelListResponse", reqID, code, nextIndex,
                                labels);
    traceSignal("GetLabelListResponse");
}

// ---- objects --------------------------------------------------------------------

void ResultCmdSignal::GetProjectListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Project::ProjectSummaryList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetProjectListResponse", reqID, code, &list);
    traceSignal("GetProjectListResponse");
}

void ResultCmdSignal::GetExportProjectListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Project::ProjectSetupsList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetExportProjectListResponse", reqID, code, &list);
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent response:%s", "GetExportProjectListResponse");
}

void ResultCmdSignal::GetDeviceProjectListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Project::DeviceProjectList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetDeviceProjectListResp", reqID, code, &list);
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent response:%s", "GetDeviceProjectListResp");
}

void ResultCmdSignal::GetCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        Tarsel::CopperTest* test) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetCopperTestResponse", reqID, code, test);
    traceSignal("GetCopperTestResponse");
}

void ResultCmdSignal::GetFiberTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                       Tarsel::FiberTest* test) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetFiberTestResponse", reqID, code, test);
    traceSignal("GetFiberTestResponse");
}

void ResultCmdSignal::GetFiberTestMDResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Tarsel::FiberResultMetadata* metadata) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetFiberTestMetadataResponse", reqID, code, metadata);
    traceSignal("GetFiberTestMetadataResponse");
}

void ResultCmdSignal::GetResultSummaryListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Tarsel::ResultSummaryList& list) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    objectResp(conn, "GetResultSummaryListResponse", reqID, code, &list);
    traceSignal("GetResultSummaryListResponse");
}

// ---- own layouts ----------------------------------------------------------------

void ResultCmdSignal::StoreFiberTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         unsigned mergeFlags, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    storeTestResp(conn, "StoreFiberTestResponse", reqID, code, mergeFlags, core);
}

void ResultCmdSignal::StoreCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          unsigned mergeFlags, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    storeTestResp(conn, "StoreCopperTestResponse", reqID, code, mergeFlags, core);
}

void ResultCmdSignal::ExportProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        StorageDbus::CmdProcessCode progress, double fraction,
                                        std::string path, bool customCables, bool customLimits) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "ExportProjectResponse";
    std::string text = toValidUtf8ForBus(path);
    const char* p = text.c_str();
    dbus_uint32_t r = reqID, c = code, pr = progress;
    double f = fraction;
    dbus_bool_t cc = customCables, cl = customLimits;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_UINT32, &pr,
            DBUS_TYPE_DOUBLE, &f, DBUS_TYPE_STRING, &p, DBUS_TYPE_BOOLEAN, &cc, DBUS_TYPE_BOOLEAN,
            &cl, DBUS_TYPE_INVALID);
    traceSignal(member);
}

void ResultCmdSignal::RemoveExternalResultsResp(DBusConnection* conn, unsigned reqID,
                                                unsigned code, unsigned progress,
                                                double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "RemoveExternalResultsResponse";
    dbus_uint32_t r = reqID, c = code, pr = progress;
    double f = fraction;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_UINT32, &pr,
            DBUS_TYPE_DOUBLE, &f, DBUS_TYPE_INVALID);
    traceSignal(member);
}

void ResultCmdSignal::UploadResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        unsigned progress, std::list<std::string>* names,
                                        double fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "UploadResultsResponse";
    Names n(names);
    dbus_uint32_t r = reqID, c = code, pr = progress;
    double f = fraction;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_UINT32, &pr,
            DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, n.data(), n.count(), DBUS_TYPE_DOUBLE, &f,
            DBUS_TYPE_INVALID);
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent response:%s", member);
}

void ResultCmdSignal::GetProjectSetupsListResp(DBusConnection* conn, unsigned reqID,
                                               unsigned code, Project::ProjectSetupsList& list,
                                               std::list<std::string> names) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "GetProjectSetupsListResponse";
    Bytes setups(&list, code, member);
    Names n(&names);
    dbus_uint32_t r = reqID, c = code;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_ARRAY,
            DBUS_TYPE_BYTE, setups.data(), setups.count(), DBUS_TYPE_ARRAY, DBUS_TYPE_STRING,
            n.data(), n.count(), DBUS_TYPE_INVALID);
    traceSignal(member);
}

void ResultCmdSignal::ImportResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        Project::Core* core, std::list<std::string> names,
                                        unsigned progress, StorageDbus::LimitReachedType limitType,
                                        unsigned counter1, unsigned counter2, float fraction) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "ImportResultsResponse";
    Bytes project(Bytes::Counted(), core, code, member);
    Names n(&names);
    dbus_uint32_t r = reqID, c = code, pr = progress, lt = limitType, c1 = counter1, c2 = counter2;
    double f = fraction;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_UINT32, &pr,
            DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, n.data(), n.count(), DBUS_TYPE_UINT32, &lt,
            DBUS_TYPE_UINT32, &c1, DBUS_TYPE_UINT32, &c2, DBUS_TYPE_DOUBLE, &f, DBUS_TYPE_ARRAY,
            DBUS_TYPE_BYTE, project.data(), project.count(), DBUS_TYPE_INVALID);
    traceSignal(member);
    if (core) ProjectChangedSignal(conn, core);
}

void ResultCmdSignal::MoveResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                      const Project::Core* srcCore,
                                      const Project::Core* destCore,
                                      std::list<std::string> duplicates) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    const char* member = "MoveResultsResponse";
    Bytes src(srcCore, code, member);
    Bytes dest(destCore, code, member);
    Names n(&duplicates);
    dbus_uint32_t r = reqID, c = code;
    sendOwn(conn, IFACE, member, DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c, DBUS_TYPE_ARRAY,
            DBUS_TYPE_BYTE, src.data(), src.count(), DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, dest.data(),
            dest.count(), DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, n.data(), n.count(),
            DBUS_TYPE_INVALID);
    traceSignal(member);
    if (srcCore) ProjectChangedSignal(conn, srcCore);
    if (destCore) ProjectChangedSignal(conn, destCore);
}

void ResultCmdSignal::GetCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        Tarsel::CopperTestType type, const unsigned char* bytes,
                                        unsigned count) {
    const unsigned char* b = bytes ? bytes : NO_BYTES;
    int n = bytes ? static_cast<int>(count) : 0;
    dbus_uint32_t r = reqID, c = code, t = type;
    sendOwn(conn, OLD_IFACE, "GetCopperTestResponse", DBUS_TYPE_UINT32, &r, DBUS_TYPE_UINT32, &c,
            DBUS_TYPE_UINT32, &t, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &b, n, DBUS_TYPE_INVALID);
}

// ---- the notification -----------------------------------------------------------

void ResultCmdSignal::ProjectChangedSignal(DBusConnection* conn, const Project::Core* core) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    if (!core) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Core pointer is NULL");
        return;
    }
    // The two values stand where a response has its identifier and code.
    genericObjectSend(conn, PATH, IFACE, "ProjectChanged", core->getProjectNumber(),
                      core->getChangeCount(), static_cast<const Marshal::ISerializable*>(core));
    traceSignal("ProjectChanged");
}

void ResultCmdSignal::traceSignal(const char* member) {
    if (member) PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Sent signal: %s", member);
}

}  // namespace PSS
