// The rows of "/ResultManager" for results on an external drive and for the
// database rebuilds.
#include "DriveCmds.h"
#include "DriveImportCmds.h"
#include "ManagerDecl.h"
#include "RebuildCmds.h"
#include "ResultCmdFactory.h"

namespace PSS {

// Each make function takes the request id first, while the constructors take it last. The lambdas
// capture nothing, so the unary plus turns each one into a plain function pointer that the table
// can hold. Parameter types and their order belong to the row: changing them changes the arguments
// that the method takes.
std::vector<MethodDecl> ResultCmdFactory::driveMethods() {
    using namespace Arg;
    // member, make function, response member
    return {
        {"UploadResults",
         +[](U32& id, Str& drive, Str& serial, Str& proj, Bool& skipUploaded, StrArray& names,
             U32& dupAction) {
             // The list is allocated here and handed over: UploadResults holds it in a unique_ptr
             // and frees it.
             return cmd<UploadResults>(drive.v, serial.v, proj.v, skipUploaded.get(),
                                       new std::list<std::string>(names.toList()), dupAction.v,
                                       id.v);
         },
         "UploadResultsResponse"},
        {"ImportResults",
         +[](U32& id, Str& drive, Str& serial, Str& proj, StrArray& names,
             U32& dupAction) -> CmdPtr {
             // The two actions an import carries out: report and replace all.
             if (dupAction.v != StorageDbus::DUP_REPORT &&
                 dupAction.v != StorageDbus::DUP_OVERWRITE_ALL)
                 return {};
             // Kept in a local because both iterators below must come from the same list. The set
             // then folds repeated names, so {"a", "a", "b"} asks for two results.
             std::list<std::string> list = names.toList();
             return cmd<ImportResults>(drive.v, serial.v, proj.v,
                                       new std::set<std::string>(list.begin(), list.end()),
                                       dupAction.v, id.v);
         },
         "ImportResultsResponse"},
        {"GetDeviceProjectList",
         +[](U32& id, Str& drive) { return cmd<GetDeviceProjectList>(drive.v, id.v); },
         "GetDeviceProjectListResp"},
        {"RemoveExternalResults",
         +[](U32& id, Str& drive, Str& serial, Str& proj) {
             return cmd<RemoveExternalResults>(drive.v, serial.v, proj.v, id.v);
         },
         "RemoveExternalResultsResponse"},
        {"RebuildProjectDB",
         +[](U32& id, Str& proj, U32& ignoreErrors, U32& addToMaster, Str& folder) {
             // The two flags travel as numbers, and any value but 0 counts as true: 2 sets
             // ignoreErrors just as 1 does.
             return cmd<RebuildProjectDB>(proj.v, ignoreErrors.v != 0, addToMaster.v != 0,
                                          folder.v, id.v);
         },
         "RebuildProjectDBResponse"},
        {"RebuildMasterProjectDB",
         +[](U32& id, U32& ignoreErrors) {
             return cmd<RebuildMasterProjectDB>(ignoreErrors.v != 0, id.v);
         },
         "RebuildMasterProjectDBResponse"},
    };
}

}  // namespace PSS
