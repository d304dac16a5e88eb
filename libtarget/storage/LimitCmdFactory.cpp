#include "LimitCmdFactory.h"

namespace PSS {

const char* LimitCmdFactory::className = "LimitCmdFactory";

const MethodTable& LimitCmdFactory::methods() {
    // {member, signature, create function}, one row per method.
    static const MethodTable table = {
    };
    return table;
}

DBusHandlerResult LimitCmdFactory::handler(DBusConnection* connection, DBusMessage* message,
                                           void*) {
    return RequestHandler::accept({className, __func__, CHAN}, connection, message, create);
}

CmdPtr LimitCmdFactory::create(DBusMessage* message) {
    return RequestHandler::dispatch({className, __func__, CHAN}, message, methods());
}

}  // namespace PSS
