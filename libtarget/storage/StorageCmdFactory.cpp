#include "StorageCmdFactory.h"

namespace PSS {

const char* StorageCmdFactory::className = "StorageCmdFactory";

const MethodTable& StorageCmdFactory::methods() {
    // {member, signature, create function}, one row per method.
    static const MethodTable table = {
    };
    return table;
}

DBusHandlerResult StorageCmdFactory::handler(DBusConnection* connection, DBusMessage* message,
                                             void*) {
    return RequestHandler::accept({className, __func__, CHAN}, connection, message, create);
}

CmdPtr StorageCmdFactory::create(DBusMessage* message) {
    return RequestHandler::dispatch({className, __func__, CHAN}, message, methods());
}

}  // namespace PSS
