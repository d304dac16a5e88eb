/*
 * Declares the functions that put the answers of storage commands on D-Bus, each as a static call,
 * so no object is needed. A command passes the connection, the request ID it was created with and
 * a result code, then whatever its answer carries; the groups below sort the senders by that
 * payload. In ResultCmds.cpp the calls sit in the lambdas given to CmdShared::answer, which
 * supplies both the connection and the code. Payload objects stay with the command that passes
 * them.
 */
#pragma once
// The response signals of "/ResultManager" and the "ProjectChanged"
// notification. Every sender that is handed a project core sends
// "ProjectChanged" for it right after the response when it is not null.
#include <dbus/dbus.h>

#include <list>
#include <string>

#include "model/ResultTypes.h"
#include "storageif/StorageCodes.h"

namespace Project {
// Forward declarations are enough for these classes because the signatures take them by pointer or
// reference. The enums passed by value come from the two included headers.
class Core;
class ProjectSummaryList;
class ProjectSetupsList;
class DeviceProjectList;
}  // namespace Project

namespace Tarsel {
class CopperTest;
class FiberTest;
class FiberResultMetadata;
class ResultSummaryList;
}  // namespace Tarsel

namespace PSS {

class ResultCmdSignal {
public:
    static const char* className;  // "ResultCmdSignal"
    static const unsigned CHAN = 7;

    // ---- status only ----
    static void rebuildProjectDBResp(DBusConnection* conn, unsigned reqID, unsigned code);
    // The code in these senders is the one CmdShared::answer hands to the lambda, not the DAL code
    // that the command's run() worked out.
    static void rebuildMasterProjectDBResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void DeleteLabelFileResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void ImportLabelFileResp(DBusConnection* conn, unsigned reqID, unsigned code);
    // Carries no project, since the deleted one can no longer be described. DeleteProject also
    // answers with success when the master entry is gone but the folder could not be removed yet.
    static void DeleteProjectResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void DeleteOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code);
    // Operators are kept in the master database rather than in a project, so there is no core to
    // send here.
    static void AddOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code);

    // ---- progress ----
    static void DeleteExternalProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          StorageDbus::CmdProcessCode progress, double fraction);
    // The code and the progress are separate values: the code is the result, the progress and the
    // fraction tell how far the work has come.
    static void ImportProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  StorageDbus::CmdProcessCode progress, double fraction);

    // ---- the project (then "ProjectChanged") ----
    static void AddProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                               const Project::Core* core);
    // The core is that of the new project, not of the source. CloneProject fills it only on
    // success, so a failed clone passes null and announces no change.
    static void CloneProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                 const Project::Core* core);
    static void SetProjectNameResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   const Project::Core* core);
    // A plain read shares this layout, so "ProjectChanged" also follows a successful query that
    // has a core. A listener can't take that signal as proof that something was modified.
    static void GetProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                               const Project::Core* core);
    // The core is read through a const pointer and not taken over: the commands pass the raw
    // pointer of a unique_ptr they go on owning.
    static void SetOperatorResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                const Project::Core* core);
    static void ModifyTestSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  const Project::Core* core);
    static void DeleteTestSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  const Project::Core* core);
    static void SetActiveTestSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                     const Project::Core* core);
    static void SetActiveEndResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                 const Project::Core* core);
    static void SetEndNamesResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                const Project::Core* core);
    static void ModifyLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   const Project::Core* core);
    static void DeleteLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   const Project::Core* core);
    static void SetActiveLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                      const Project::Core* core);
    static void SetNextLabelResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                 const Project::Core* core);
    static void RenameResultResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                 const Project::Core* core);
    static void DeleteResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  const Project::Core* core);
    static void MarkUploadedResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        const Project::Core* core);

    // ---- the new set's ID and the project ----
    static void AddTestSetResp(DBusConnection* conn, unsigned reqID, unsigned code, int newID,
                               const Project::Core* core);
    // The ID is signed and comes before the core. AddTestSet, which uses the same layout, starts
    // its ID at -1, so a request refused before it reaches the store reports -1.
    static void AddAILabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code, int newID,
                                  const Project::Core* core);
    static void AddSeqLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code, int newID,
                                   const Project::Core* core);
    // Has one value more than the other label set senders: fileStatus, placed between the code and
    // the new ID.
    static void AddRandomLabelSetResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                      unsigned fileStatus, int newID, const Project::Core* core);

    // ---- names ----
    static void GetLabelFileListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                     std::list<std::string>& names);
    // The list is passed by reference and stays the caller's; GetOperatorList hands over its own
    // member.
    static void GetOperatorListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                    std::list<std::string>& names);
    static void GetLabelListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                 unsigned nextIndex, std::list<std::string>& labels);

    // ---- objects (a null test or metadata gives an empty array) ----
    static void GetProjectListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   Project::ProjectSummaryList& list);
    static void GetExportProjectListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Project::ProjectSetupsList& list);
    static void GetDeviceProjectListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Project::DeviceProjectList& list);
    static void GetCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  Tarsel::CopperTest* test);
    static void GetFiberTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                 Tarsel::FiberTest* test);
    // Takes the metadata alone, so a caller needs no full FiberTest to answer with it.
    static void GetFiberTestMDResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   Tarsel::FiberResultMetadata* metadata);
    static void GetResultSummaryListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Tarsel::ResultSummaryList& list);

    // ---- own layouts ----
    static void StoreFiberTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   unsigned mergeFlags, const Project::Core* core);
    // mergeFlags stands between the code and the core. It is a plain unsigned like the two
    // arguments before it, so the compiler won't notice if they are swapped.
    static void StoreCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                    unsigned mergeFlags, const Project::Core* core);
    static void ExportProjectResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  StorageDbus::CmdProcessCode progress, double fraction,
                                  std::string path, bool customCables, bool customLimits);
    // Progress is a plain unsigned here, where ImportProjectResp takes a CmdProcessCode; the
    // compiler does not check which set of codes a caller uses.
    static void RemoveExternalResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                          unsigned progress, double fraction);
    // The names come as a pointer, so a caller can pass null, unlike the list senders above that
    // take a reference. They precede the fraction.
    static void UploadResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  unsigned progress, std::list<std::string>* names,
                                  double fraction);
    static void GetProjectSetupsListResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                         Project::ProjectSetupsList& list,
                                         std::list<std::string> names);
    // The two counters are adjacent and of the same type, so swapping them compiles silently. The
    // fraction is a float here, while the other progress senders take a double.
    static void ImportResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  Project::Core* core, std::list<std::string> names,
                                  unsigned progress, StorageDbus::LimitReachedType limitType,
                                  unsigned counter1, unsigned counter2, float fraction);
    // Both cores have the same type, so their order matters: source first, destination second.
    static void MoveResultsResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                const Project::Core* srcCore, const Project::Core* destCore,
                                std::list<std::string> duplicates);

    // Of the older interface; nothing sends it.
    static void GetCopperTestResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  Tarsel::CopperTestType type, const unsigned char* bytes,
                                  unsigned count);

    // "ProjectChanged": the core's project number and change count, then the
    // core. A null core sends nothing.
    static void ProjectChangedSignal(DBusConnection* conn, const Project::Core* core);
    // Needs just the member name, so it can be called without a connection or a payload.
    static void traceSignal(const char* member);
};

}  // namespace PSS
