#include "SettingsCmdFactory.h"

namespace PSS {

const char* SettingsCmdFactory::className = "SettingsCmdFactory";

const MethodTable& SettingsCmdFactory::methods() {
    // {member, signature, create function}, one row per method.
    static const MethodTable table = {
    };
    return table;
}

DBusHandlerResult SettingsCmdFactory::handler(DBusConnection* connection, DBusMessage* message,
                                              void*) {
    return RequestHandler::accept({className, __func__, CHAN}, connection, message, create);
}

CmdPtr SettingsCmdFactory::create(DBusMessage* message) {
    return RequestHandler::dispatch({className, __func__, CHAN}, message, methods());
}

}  // namespace PSS
