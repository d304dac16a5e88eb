#include "SettingsCmdFactory.h"

namespace PSS {

const char* SettingsCmdFactory::className = "SettingsCmdFactory";

const ManagerDecl& SettingsCmdFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d("/SettingsManager", "com.quorvalis.tarsel.storage.settingshandler", className, CHAN,
                               handler, {
                               });
    return d;
}

DBusHandlerResult SettingsCmdFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

CmdPtr SettingsCmdFactory::create(DBusMessage* message) { return decl().create(message); }

}  // namespace PSS
