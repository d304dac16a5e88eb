/*
 * Maps D-Bus member names onto commands for fiber and copper cables, limits and outlet
 * configurations. handler() and create() both go through decl(), which builds the table on its
 * first call and hands out the same one afterwards. A row holds the member name, a function that
 * makes the command from typed arguments, and the member name of the response. The small
 * converters ahead of the table turn sent numbers into the enums and the int that the commands
 * take, so the rows themselves stay free of casts for these.
 */
#include "LimitCmdFactory.h"

#include "LimitCmds.h"

namespace PSS {

namespace {

// This converter and the two below keep the number and change only its type. The values sent on
// the bus are therefore the enumerator values themselves, and renumbering one of these enums
// changes the meaning of existing calls.
Tarsel::FiberLimit::Type limitType(const Arg::U32& a) { return static_cast<Tarsel::FiberLimit::Type>(a.v); }
Tarsel::FiberMode mode(const Arg::U32& a) { return static_cast<Tarsel::FiberMode>(a.v); }
Tarsel::CopperMedia media(const Arg::U32& a) { return static_cast<Tarsel::CopperMedia>(a.v); }
// Sent as UINT32, kept as the int the databases filter by.
int freq(const Arg::U32& a) { return static_cast<int>(a.v); }

}  // namespace

const char* LimitCmdFactory::className = "LimitCmdFactory";

// The local static is built once, on the first call, even if several threads arrive together, and
// the reference stays valid until the program ends. The declaration is given handler(), which
// itself calls decl(), so handler() must not run before this construction has finished.
const ManagerDecl& LimitCmdFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d("/LimitManager", "com.quorvalis.tarsel.storage.limithandler", className, CHAN,
                               handler, {
            {"GetFiberLimitGroups", +[](U32& id, Str& path, U32& type, U32& m, U32& region) {
                 // The response is "GetGroupsResponse", shared by the four group queries of this
                 // table; a client cannot tell from the member name alone which of them was
                 // answered.
                 return cmd<GetFiberLimitGroupMD>(path.v, limitType(type), mode(m), region.v, id.v); },
             "GetGroupsResponse"},
            {"GetFiberCableGroups", +[](U32& id, Str& path, U32& m, U32& region) {
                 return cmd<GetFiberCableGroupMD>(path.v, mode(m), region.v, id.v); },
             "GetGroupsResponse"},
            {"GetFiberLimitList", +[](U32& id, Str& path, U32& type, U32& m) {
                 return cmd<GetFiberLimits>(path.v, limitType(type), mode(m), id.v); },
             "GetFiberLimitListResponse"},
            {"GetFiberLimit", +[](U32& id, U32& type, Str& name) {
                 // No mode is taken here: type and name are enough for this command, whereas the
                 // list and select rows for limits also pass mode(m).
                 return cmd<GetFiberLimit>(limitType(type), name.v, id.v); },
             "GetFiberLimitResponse"},
            {"GetFiberCableList", +[](U32& id, Str& path, U32& m) {
                 return cmd<GetFiberCables>(path.v, mode(m), id.v); },
             "GetFiberCableListResponse"},
            {"GetFiberCable", +[](U32& id, Str& name) { return cmd<GetFiberCable>(name.v, id.v); },
             "GetFiberCableResponse"},
            {"SelectFiberCable", +[](U32& id, U32& m, Str& name) {
                 return cmd<SelectFiberCable>(mode(m), name.v, id.v); },
             "SelectFiberCableResponse"},
            {"SelectFiberLimit", +[](U32& id, U32& type, U32& m, Str& name) {
                 return cmd<SelectFiberLimit>(limitType(type), mode(m), name.v, id.v); },
             "SelectFiberLimitResponse"},
            {"StoreFiberLimit", +[](U32& id, Bytes& blob, U32& force) {
                 // A byte array argument is split into its start and its length as unsigned. As in
                 // the other store rows, any nonzero force becomes true.
                 return cmd<StoreFiberLimit>(blob.data, unsigned(blob.count), force.v != 0, id.v); },
             "StoreFiberLimitResponse"},
            {"StoreFiberCable", +[](U32& id, Bytes& blob, U32& force) {
                 return cmd<StoreFiberCable>(blob.data, unsigned(blob.count), force.v != 0, id.v); },
             "StoreFiberCableResponse"},
            {"RemoveFiberCable", +[](U32& id, Str& name) { return cmd<RemoveFiberCable>(name.v, id.v); },
             "RemoveFiberCableResponse"},
            {"RemoveFiberLimit", +[](U32& id, U32& type, Str& name) {
                 return cmd<RemoveFiberLimit>(limitType(type), name.v, id.v); },
             "RemoveFiberLimitResponse"},
            {"GetCopperOutletConfig", +[](U32& id, Str& name) {
                 return cmd<GetCopperOutletConfig>(name.v, id.v); },
             "GetCopperOutletConfigResponse"},
            {"GetCopperOutletConfigs", +[](U32& id) { return cmd<GetCopperOutletConfigs>(id.v); },
             "GetCopperOutletConfigsResponse"},
            {"GetCopperSpec", +[](U32& id, U32& m, Str& name, U32& maxFreq) {
                 // The call sends media before name, but the command takes name first. freq()
                 // makes the frequency a signed int, so 100 stays 100, while a sent 4294967295
                 // arrives as -1.
                 return cmd<GetCopperSpec>(name.v, media(m), freq(maxFreq), id.v); },
             "GetCopperSpecResponse"},
            {"GetCopperSpecGroups", +[](U32& id, Str& path, U32& m, U32& maxFreq, U32& region) {
                 return cmd<GetCopperSpecGroupMD>(path.v, media(m), freq(maxFreq), region.v, id.v); },
             "GetGroupsResponse"},
            {"GetCopperSpecList", +[](U32& id, Str& path, U32& m, U32& maxFreq) {
                 return cmd<GetCopperSpecs>(path.v, media(m), freq(maxFreq), id.v); },
             "GetCopperSpecListResponse"},
            {"GetCopperCable", +[](U32& id, Str& name, U32& m) {
                 return cmd<GetCopperCable>(name.v, media(m), id.v); },
             "GetCopperCableResponse"},
            {"GetCopperCableList", +[](U32& id, Str& path, U32& m) {
                 return cmd<GetCopperCables>(path.v, media(m), id.v); },
             "GetCopperCableListResponse"},
            {"GetCopperCableGroups", +[](U32& id, Str& path, U32& m, U32& region) {
                 return cmd<GetCopperCableGroupMD>(path.v, media(m), region.v, id.v); },
             "GetGroupsResponse"},
            {"SelectCopperSpec", +[](U32& id, U32& m, U32& maxFreq, Str& name) {
                 // Unlike GetCopperSpec, both the call and the command have the name last, after
                 // media and frequency.
                 return cmd<SelectCopperSpec>(media(m), freq(maxFreq), name.v, id.v); },
             "SelectCopperSpecResponse"},
            {"SelectCopperCable", +[](U32& id, U32& m, Str& name) {
                 return cmd<SelectCopperCable>(media(m), name.v, id.v); },
             "SelectCopperCableResponse"},
            {"StoreCopperCable", +[](U32& id, Bytes& blob, U32& m, U32& force) {
                 // Media sits between the bytes and force, in the call as well as in the command;
                 // the fiber store rows have no such argument.
                 return cmd<StoreCopperCable>(blob.data, unsigned(blob.count), media(m), force.v != 0,
                                              id.v); },
             "StoreCopperCableResponse"},
            {"RemoveCopperCable", +[](U32& id, U32& m, Str& name) {
                 return cmd<RemoveCopperCable>(media(m), name.v, id.v); },
             "RemoveCopperCableResponse"},
            {"GetCopperMeasData", +[](U32& id, U32& type, I32& measID, I32& version) {
                 // The type goes on as a bare number, without limitType() or another converter,
                 // and measID and version keep their sign.
                 return cmd<GetCopperMeasData>(type.v, measID.v, version.v, id.v); },
             "GetCopperMeasDataResponse"},
                               });
    return d;
}

// The user data pointer is left unnamed because the table is reached through decl(), so
// registration needs to supply no context.
DBusHandlerResult LimitCmdFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

// Uses the same rows as handler(), so a command made here directly is built just like one made for
// a bus call.
CmdPtr LimitCmdFactory::create(DBusMessage* message) { return decl().create(message); }

}  // namespace PSS
