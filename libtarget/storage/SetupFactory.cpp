// The rows of "/ResultManager" for project setups on an external drive.
#include "ManagerDecl.h"
#include "ResultCmdFactory.h"
#include "SetupCmds.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

// A setup is found by its full path, or by the drive and the project name.
CmdPtr makeImportProject(Arg::U32& id, Arg::Str& drive, Arg::Str& proj, Arg::Str& nameOverride,
                         Arg::Str& fullPath, Arg::Bool& force) {
    // Stays null when the arguments are usable; otherwise it holds the one message to trace.
    const char* bad = nullptr;
    // A full path wins outright, so drive and project may then be empty. The case with both
    // missing must come before the single ones, or its message would never be chosen: with only
    // "proj" given, the third test picks the input path message.
    if (fullPath.v[0] != 0)
        bad = nullptr;
    else if (drive.v[0] == 0 && proj.v[0] == 0)
        bad = "Bad Args. Must give a valid either valid input path and project name, or full "
              "path to project file";
    else if (drive.v[0] == 0)
        bad = "Bad Args. Must give a valid input path";
    else if (proj.v[0] == 0)
        bad = "Bad Args. Must give a valid project name";
    if (bad) {
        PSS_TRACE(ResultCmdFactory::CHAN, TRACE_ERROR, ResultCmdFactory::className, "%s", bad);
        // The empty CmdPtr means no ImportProject was constructed.
        return {};
    }
    // Four neighbouring parameters are strings, so a swapped pair would still compile; keep the
    // constructor's order, with the request id last.
    return cmd<ImportProject>(drive.v, proj.v, nameOverride.v, fullPath.v, force.get(), id.v);
}

}  // namespace

// The unary plus turns each captureless lambda into a plain function pointer, like
// makeImportProject.
std::vector<MethodDecl> ResultCmdFactory::setupMethods() {
    using namespace Arg;
    // member, make function, response member
    return {
        {"ExportProject",
         +[](U32& id, Str& drive, Str& proj, Bool& force) {
             // Unlike the import row, empty strings are not refused here.
             return cmd<ExportProject>(drive.v, proj.v, force.get(), id.v);
         },
         "ExportProjectResponse"},
        {"ImportProject", makeImportProject, "ImportProjectResponse"},
        {"DeleteExternalProject",
         +[](U32& id, Str& drive, Str& proj) {
             return cmd<DeleteExternalProject>(drive.v, proj.v, id.v);
         },
         "DeleteExternalProjectResponse"},
        {"GetProjectSetupsList",
         +[](U32& id, Str& drive) { return cmd<GetProjectSetupsList>(drive.v, id.v); },
         "GetProjectSetupsListResponse"},
        {"GetExportProjectList", +[](U32& id) { return cmd<GetExportProjectList>(id.v); },
         "GetExportProjectListResponse"},
    };
}

}  // namespace PSS
