/*
 * Builds one table of D-Bus methods on first use and answers calls from it. Each row ties a member
 * name to a function making its command and to the response member. The project rows are written
 * here, and the other topics' rows are joined to them in decl(). Both handler() and create() go
 * through decl(), so they share the same table.
 */
#include "ResultCmdFactory.h"

#include "ResultCmds.h"
#include "trace/Trace.h"

namespace PSS {

const char* ResultCmdFactory::className = "ResultCmdFactory";

const ManagerDecl& ResultCmdFactory::decl() {
    // The lambda runs once, on the first call; C++ makes other threads arriving meanwhile wait for
    // it.
    static const ManagerDecl d = [] {
        std::vector<MethodDecl> rows;
        // A topic's rows reach the table only through this list: a new topic function must be
        // added here too.
        for (auto part : {projectMethods, storeMethods, labelMethods, driveMethods, setupMethods}) {
            std::vector<MethodDecl> more = part();
            rows.insert(rows.end(), more.begin(), more.end());
        }
        // handler() itself calls decl(), so it must not run on this thread until this construction
        // has ended.
        return ManagerDecl("/ResultManager", "com.quorvalis.tarsel.storage.resulthandler",
                           className, CHAN, handler, std::move(rows));
    }();
    return d;
}

DBusHandlerResult ResultCmdFactory::handler(DBusConnection* connection, DBusMessage* message,
                                            void*) {
    return decl().handle(connection, message);
}

CmdPtr ResultCmdFactory::create(DBusMessage* message) { return decl().create(message); }

// Lambda parameters follow the request's argument order, while the commands take the identifier
// last: CloneProject receives id, proj, name and passes proj, name, id. Swapped strings would
// still compile.
std::vector<MethodDecl> ResultCmdFactory::projectMethods() {
    using namespace Arg;
    // member, make function, response member
    return {
        {"GetOperatorList", +[](U32& id) { return cmd<GetOperatorList>(id.v); },
         "GetOperatorListResponse"},
        // The one member whose request identifier comes last.
        {"GetProject", +[](Str& proj, U32& id) { return cmd<GetProject>(proj.v, id.v); },
         "GetProjectResponse"},
        {"GetProjectList", +[](U32& id) { return cmd<GetProjectList>(id.v); },
         "GetProjectListResponse"},
        {"AddProject", +[](U32& id, Str& name) { return cmd<AddProject>(name.v, id.v); },
         "AddProjectResponse"},
        {"CloneProject",
         +[](U32& id, Str& proj, Str& name) { return cmd<CloneProject>(proj.v, name.v, id.v); },
         "CloneProjectResponse"},
        {"SetProjectName",
         +[](U32& id, Str& proj, Str& name) { return cmd<SetProjectName>(proj.v, name.v, id.v); },
         "SetProjectNameResponse"},
        {"DeleteOperator", +[](U32& id, Str& name) { return cmd<DeleteOperator>(name.v, id.v); },
         "DeleteOperatorResponse"},
        {"AddOperator", +[](U32& id, Str& name) { return cmd<AddOperator>(name.v, id.v); },
         "AddOperatorResponse"},
        {"AddTestSet",
         +[](U32& id, Str& proj, Bytes& set) {
             return cmd<AddTestSet>(proj.v, set.data, unsigned(set.count), id.v);
         },
         "AddTestSetResponse"},
        {"ModifyTestSet",
         +[](U32& id, Str& proj, Bytes& set) {
             // Unlike DeleteTestSet, the request has no separate set number, so only these bytes
             // can tell which set changes.
             return cmd<ModifyTestSet>(proj.v, set.data, unsigned(set.count), id.v);
         },
         "ModifyTestSetResponse"},
        {"SetOperator",
         +[](U32& id, Str& proj, Str& op) { return cmd<SetOperator>(proj.v, op.v, id.v); },
         "SetOperatorResponse"},
        {"SetEndNames",
         +[](U32& id, Str& proj, Str& end1, Str& end2) {
             return cmd<SetEndNames>(proj.v, end1.v, end2.v, id.v);
         },
         "SetEndNamesResponse"},
        {"SetActiveTestSet",
         +[](U32& id, Str& proj, I32& set) { return cmd<SetActiveTestSet>(proj.v, set.v, id.v); },
         "SetActiveTestSetResponse"},
        {"SetActiveEnd",
         +[](U32& id, Str& proj, U32& end) {
             // The cast keeps the number sent, so renumbering CableEnd would change what existing
             // clients' calls mean.
             return cmd<SetActiveEnd>(proj.v, static_cast<Tarsel::CableEnd>(end.v), id.v);
         },
         "SetActiveEndResponse"},
        {"DeleteTestSet",
         +[](U32& id, Str& proj, I32& set) { return cmd<DeleteTestSet>(proj.v, set.v, id.v); },
         "DeleteTestSetResponse"},
        {"DeleteProject", +[](U32& id, Str& name) { return cmd<DeleteProject>(name.v, id.v); },
         "DeleteProjectResponse"},
    };
}

}  // namespace PSS
