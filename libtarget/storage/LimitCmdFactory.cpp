#include "LimitCmdFactory.h"

namespace PSS {

const char* LimitCmdFactory::className = "LimitCmdFactory";

const ManagerDecl& LimitCmdFactory::decl() {
    using namespace Arg;
    // member, make function, response member
    static const ManagerDecl d("/LimitManager", "com.quorvalis.tarsel.storage.limithandler", className, CHAN,
                               handler, {
                               });
    return d;
}

DBusHandlerResult LimitCmdFactory::handler(DBusConnection* connection, DBusMessage* message, void*) {
    return decl().handle(connection, message);
}

CmdPtr LimitCmdFactory::create(DBusMessage* message) { return decl().create(message); }

}  // namespace PSS
