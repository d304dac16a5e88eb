// The rows of "/ResultManager" for label sets and label files.
#include "LabelCmds.h"
#include "ManagerDecl.h"
#include "ResultCmdFactory.h"

namespace PSS {

// Each row ties a call's member name to a function that builds its command and to the name of the
// response. The leading plus turns the lambda into a plain function pointer, which works only
// while the lambda captures nothing. The id comes first among the parameters but goes last into
// cmd<>, so a new argument has to be placed in both lists.
std::vector<MethodDecl> ResultCmdFactory::labelMethods() {
    using namespace Arg;
    // member, make function, response member
    return {
        {"ModifyLabelSet",
         +[](U32& id, Str& proj, Bytes& set) {
             return cmd<ModifyLabelSet>(proj.v, set.data, unsigned(set.count), id.v);
         },
         "ModifyLabelSetResponse"},
        {"AddSeqLabelSet",
         +[](U32& id, Str& proj, Str& start, Str& end, U32& type, U32& tests) {
             // The number is cast to ResultType as it stands, so the sender has to use the enum's
             // own values. As type and tests are both U32, swapping them in the parameter list
             // would still compile and would exchange their values.
             return cmd<AddSeqLabelSet>(proj.v, start.v, end.v,
                                        static_cast<Tarsel::ResultType>(type.v), tests.v, id.v);
         },
         "AddSeqLabelSetResponse"},
        {"AddAILabelSet",
         +[](U32& id, Str& proj, Str& start, U32& maxLength) {
             return cmd<AddAILabelSet>(proj.v, start.v, maxLength.v, id.v);
         },
         "AddAILabelSetResponse"},
        {"AddRandomLabelSet",
         +[](U32& id, Str& proj, Str& name, Str& file, U32& type, U32& tests) {
             return cmd<AddRandomLabelSet>(proj.v, name.v, file.v,
                                           static_cast<Tarsel::ResultType>(type.v), tests.v, id.v);
         },
         "AddRandomLabelSetResponse"},
        {"SetNextLabel",
         +[](U32& id, Str& proj, Str& label) { return cmd<SetNextLabel>(proj.v, label.v, id.v); },
         "SetNextLabelResponse"},
        {"SetActiveLabelSet",
         +[](U32& id, Str& proj, I32& set) { return cmd<SetActiveLabelSet>(proj.v, set.v, id.v); },
         "SetActiveLabelSetResponse"},
        {"DeleteLabelSet",
         +[](U32& id, Str& proj, I32& set) { return cmd<DeleteLabelSet>(proj.v, set.v, id.v); },
         "DeleteLabelSetResponse"},
        {"GetLabelList",
         +[](U32& id, Str& proj, I32& set, I32& testSet, I32& end) {
             // Three signed numbers follow one another here, so only their order tells set,
             // testSet and end apart.
             return cmd<GetLabelList>(proj.v, set.v, testSet.v, end.v, id.v);
         },
         "GetLabelListResponse"},
        {"GetLabelFileList", +[](U32& id) { return cmd<GetLabelFileList>(id.v); },
         "GetLabelFileListResponse"},
        {"ImportLabelFile",
         +[](U32& id, Str& path, U32& force) {
             // Any nonzero number counts as true: 0 gives false, while 1 and 2 both give true.
             return cmd<ImportLabelFile>(path.v, force.v != 0, id.v);
         },
         "ImportLabelFileResponse"},
        {"DeleteLabelFile",
         +[](U32& id, Str& name) { return cmd<DeleteLabelFile>(name.v, id.v); },
         "DeleteLabelFileResponse"},
    };
}

}  // namespace PSS
