#include "ResultCmdFactory.h"

namespace PSS {

const char* ResultCmdFactory::className = "ResultCmdFactory";

const MethodTable& ResultCmdFactory::methods() {
    // {member, signature, create function}, one row per method.
    static const MethodTable table = {
    };
    return table;
}

DBusHandlerResult ResultCmdFactory::handler(DBusConnection* connection, DBusMessage* message,
                                            void*) {
    return RequestHandler::accept({className, __func__, CHAN}, connection, message, create);
}

CmdPtr ResultCmdFactory::create(DBusMessage* message) {
    return RequestHandler::dispatch({className, __func__, CHAN}, message, methods());
}

}  // namespace PSS
