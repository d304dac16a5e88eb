/*
 * Turns the method calls of "/SettingsManager" into settings commands. One table, built in decl(),
 * holds for each method its name, the function that makes the command from the arguments, and the
 * name of the response. handler() and create() both go through that table, and the senders in
 * SettingsCmdSignal look up their response names in it, so a renamed row affects requests and
 * replies alike. Most rows only convert arguments, but GetSettings and StoreSettings pick a
 * command by the kind of settings and may return none.
 */
#include "SettingsCmdFactory.h"

#include <memory>

#include "SettingsCmds.h"
#include "model/Settings.h"
#include "trace/Trace.h"

namespace PSS {

const char* SettingsCmdFactory::className = "SettingsCmdFactory";

namespace {

const unsigned CHAN = SettingsCmdFactory::CHAN;

// Only traces; the caller still has to return the empty command itself.
void unknownType(int type) {
    TraceBuffer::trace(CHAN, TRACE_ERROR, "%s::%s() - Unknown settings type: %d",
                       SettingsCmdFactory::className, "create", type);
}

}  // namespace

// The table is a local static: it is made on the first call, once even with several threads, and
// the reference stays valid afterwards. Code in other files can thus use it without depending on
// the order in which globals are set up.
const ManagerDecl& SettingsCmdFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d("/SettingsManager", "com.quorvalis.tarsel.storage.settingshandler", className, CHAN,
                               handler, {
        {"GetSettings",
         +[](U32& id, U32& type) -> CmdPtr {
             // The type number of the request decides which command is made. A number that is
             // neither SHARED nor DROVEL is traced and yields an empty command.
             if (type.v == Tarsel::Settings::SHARED) return cmd<GetSharedSettings>(int(type.v), id.v);
             if (type.v == Tarsel::Settings::DROVEL) return cmd<GetDrovelSettings>(int(type.v), id.v);
             unknownType(int(type.v));
             return {};
         },
         "GetSettingsResponse"},
        {"StoreSettings",
         +[](U32& id, Bytes& blob) -> CmdPtr {
             // Only the kind is taken from the object; the command gets the client's bytes.
             Marshal::StreamOpStatus st = Marshal::STREAM_ERROR;
             // Decoding creates an object just to learn its kind; the unique_ptr frees it on every
             // way out. The status starts as an error, so the trace below has a defined value even
             // if it is not set.
             std::unique_ptr<Tarsel::Settings> s(
                 Tarsel::Settings::create(blob.data, unsigned(blob.count), st));
             // The missing object decides here, not the status, which only goes into the trace.
             if (!s) {
                 TraceBuffer::trace(CHAN, TRACE_DETAIL,
                                    "%s::%s() - Unable to deserialize object. Status = %d",
                                    className, "createStoreSettings", int(st));
                 return {};
             }
             int type = s->getSettingsType();
             if (type == Tarsel::Settings::DROVEL)
                 return cmd<StoreDrovelSettings>(type, blob.data, unsigned(blob.count), id.v);
             if (type == Tarsel::Settings::SHARED)
                 return cmd<StoreSharedSettings>(type, blob.data, unsigned(blob.count), id.v);
             // The bytes did decode, but to a kind that has no store command.
             unknownType(type);
             return {};
         },
         "StoreSettingsResponse"},
        {"InitSharedSettings",
         +[](U32& id, U32& locale) { return cmd<InitSharedSettings>(int(locale.v), id.v); },
         "SharedSettingsStatusResponse"},
        {"PullSharedSettings", +[](U32& id, Str& file) { return cmd<PullSharedSettings>(file.v, id.v); },
         "SharedSettingsStatusResponse"},
        {"PutSharedSettings", +[](U32& id, Str& file) { return cmd<PutSharedSettings>(file.v, id.v); },
         "SharedSettingsStatusResponse"},
        {"StoreOtdrLaunchComp",
         +[](U32& id, Bytes& blob) {
             // The bytes go to the command undecoded, unlike in StoreSettings, where the kind must
             // be known to choose a command. The other rows that take a single blob work the same
             // way.
             return cmd<StoreOtdrLaunchCompensation>(blob.data, unsigned(blob.count), id.v);
         },
         "StoreOtdrLaunchCompResponse"},
        {"GetOtdrLaunchComp", +[](U32& id) { return cmd<GetOtdrLaunchCompensation>(id.v); },
         "GetOtdrLaunchCompResponse"},
        {"StoreLossLengthRef",
         +[](U32& id, Bytes& blob) {
             return cmd<StoreLossLengthRef>(blob.data, unsigned(blob.count), id.v);
         },
         "StoreLossLengthRefResponse"},
        {"GetLossLengthRef", +[](U32& id) { return cmd<GetLossLengthRef>(id.v); },
         "GetLossLengthRefResp"},
        {"StorePowerMeterRef",
         +[](U32& id, Bytes& blob) {
             // Response names follow no single pattern: this row ends in "Resp", the one for
             // StoreLossLengthRef in "Response". They are names on the bus, so take them from the
             // table and do not build them from the method name.
             return cmd<StorePowMeterRef>(blob.data, unsigned(blob.count), id.v);
         },
         "StorePowerMeterRefResp"},
        {"GetPowerMeterRef", +[](U32& id) { return cmd<GetPowMeterRef>(id.v); },
         "GetPowerMeterRefResp"},
        {"StoreCopperSetRef",
         +[](U32& id, I64& timestamp, U32& media, U32& mainID, U32& remoteID, Bytes& blob,
             U32& origSize) {
             // blob.count is the number of bytes that came, while origSize is a separate number
             // from the client and is passed on unchanged.
             return cmd<StoreSetRef>(static_cast<long long>(timestamp.v), int(media.v),
                                     int(mainID.v), int(remoteID.v), blob.data,
                                     unsigned(blob.count), origSize.v, id.v);
         },
         "StoreCopperSetRefResponse"},
        {"StoreDevInfo",
         +[](U32& id, Bytes& blob) { return cmd<StoreDevInfo>(blob.data, unsigned(blob.count), id.v); },
         "StoreDevInfoResponse"},
        {"StoreQelInfo",
         +[](U32& id, Bytes& blob) { return cmd<StoreQelInfo>(blob.data, unsigned(blob.count), id.v); },
         "StoreQelInfoResponse"},
        {"StoreMainFrameQelInfo",
         +[](U32& id, Bytes& blob) {
             return cmd<StoreMainframeQelInfo>(blob.data, unsigned(blob.count), id.v);
         },
         "StoreMainFrameQelInfoResponse"},
        {"GetMainFrameQelInfo", +[](U32& id) { return cmd<GetMainframeQelInfo>(id.v); },
         "GetMainFrameQelInfoResponse"},
        {"GetQelInfo",
         +[](U32& id, StrArray& ids, StrArray& versions) {
             // Both arrays go on as two separate lists; nothing is sorted, paired or dropped at
             // this point.
             return cmd<GetQelInfo>(ids.toList(), versions.toList(), id.v);
         },
         "GetQelInfoResponse"},
        {"GetDevInfo",
         +[](U32& id, StrArray& ids, StrArray& versions) {
             return cmd<GetDevInfo>(ids.toList(), versions.toList(), id.v);
         },
         "GetDevInfoResponse"},
        {"RemoveRegInfo", +[](U32& id, Str& machine) { return cmd<RemoveRegInfo>(machine.v, id.v); },
         "RemoveRegInfoResponse"},
        {"GetCopperSetRef",
         +[](U32& id, U32& media, U32& mainID, U32& remoteID) {
             // Takes the same three numbers, in the same order, as StoreCopperSetRef.
             return cmd<GetSetRef>(int(media.v), int(mainID.v), int(remoteID.v), id.v);
         },
         "GetCopperSetRefResponse"},
                               });
    return d;
}

// The last parameter is the user data of libdbus; it is not needed, because the table is reached
// through decl().
DBusHandlerResult SettingsCmdFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

CmdPtr SettingsCmdFactory::create(DBusMessage* message) { return decl().create(message); }

}  // namespace PSS
