#include "StorageCmdFactory.h"

namespace PSS {

const char* StorageCmdFactory::className = "StorageCmdFactory";

const ManagerDecl& StorageCmdFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d("/StorageManager", "com.quorvalis.tarsel.storage.storagehandler", className, CHAN,
                               handler, {
                               });
    return d;
}

DBusHandlerResult StorageCmdFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

CmdPtr StorageCmdFactory::create(DBusMessage* message) { return decl().create(message); }

}  // namespace PSS
