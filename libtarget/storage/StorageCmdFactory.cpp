/*
 * Turns D-Bus calls on "/StorageManager" into command objects by means of one table. Each row
 * joins a method name, a function that makes the command from the typed arguments, and the name of
 * the response. handler() and create() both work through the table that decl() returns.
 * StorageCmdSignal passes the same table when it answers, so the method names used there have to
 * match the rows here.
 */
#include "StorageCmdFactory.h"

#include "Inspection.h"
#include "StorageClean.h"
#include "StorageCmds.h"

namespace PSS {

const char* StorageCmdFactory::className = "StorageCmdFactory";

// Built on the first call and shared from then on. The plus sign turns each lambda into a plain
// function pointer, which works only while the lambda captures nothing.
const ManagerDecl& StorageCmdFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d(
        "/StorageManager", "com.quorvalis.tarsel.storage.storagehandler", className, CHAN, handler,
        {
            {"RemoveData",
             +[](U32& id, U32& database) {
                 // Passed on as an int: 4294967295 is -1, no number of ours.
                 return cmd<RemoveData>(static_cast<int>(database.v), id.v);
             },
             "RemoveDataResponse"},
            {"FactoryClean",
             +[](U32& id, U32& keepSetRef) { return cmd<FactoryClean>(keepSetRef.v != 0, id.v); },
             "FactoryCleanResponse"},
            {"DumpTraceChannels", +[](U32& id) { return cmd<DumpTraceChannels>(id.v); },
             "DumpTraceChannelsResponse"},
            {"SetTraceChannel",
             +[](U32& id, I32& chan, U32& sev, U32& value) {
                 // The request ID comes first in the message but last in the command's
                 // constructor.
                 return cmd<SetTraceChan>(chan.v, sev.v, value.v, id.v);
             },
             "SetTraceChannelResponse"},
            {"FlushTraceBuffer",
             +[](U32& id, U32& trim, U32& toErrorLog) {
                 return cmd<FlushTraceBuffer>(trim.v != 0, toErrorLog.v != 0, id.v);
             },
             "FlushTraceBufferResponse"},
            {"SetAutoFlush",
             +[](U32& id, U32& value) { return cmd<SetAutoFlush>(value.v != 0, id.v); },
             "SetAutoFlushResponse"},
            {"TraceCfg",
             +[](U32& id, I32& maxcmds, I32& dumplevel, I32& flushtoerrlog, I32& maxentries,
                 I32& forceassert) {
                 // These are signed so that a client can send -1, which TraceCfg takes as "leave
                 // unchanged".
                 return cmd<TraceCfg>(maxcmds.v, dumplevel.v, flushtoerrlog.v, maxentries.v,
                                      forceassert.v, id.v);
             },
             "TraceCfgResponse"},
            {"GetStorageStatus", +[](U32& id) { return cmd<GetStorageStatus>(id.v); },
             "GetStorageStatusResponse"},
            {"Inspect",
             +[](U32& id, U32& flags, Str& path) {
                 // The command gets a std::string of its own, built from the argument.
                 return cmd<Inspect>(flags.v, std::string(path.v), id.v);
             },
             "InspectResponse"},
            {"Tweak",
             +[](U32& id, Str& tweak, U32& value, Str& second) {
                 return cmd<Tweak>(std::string(tweak.v), value.v, std::string(second.v), id.v);
             },
             "TweakResponse"},
        });
    return d;
}

DBusHandlerResult StorageCmdFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

CmdPtr StorageCmdFactory::create(DBusMessage* message) { return decl().create(message); }

}  // namespace PSS
