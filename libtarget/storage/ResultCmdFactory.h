#pragma once
// The request factory of "/ResultManager": projects, operators, test sets,
// label sets, stored tests and results, external-drive transfers.
// Its declaration is the union of the rows of each topic's file.
#include <dbus/dbus.h>

#include <vector>

#include "ManagerDecl.h"

namespace PSS {

class ResultCmdFactory {
public:
    static const char* className;  // "ResultCmdFactory"
    static const unsigned CHAN = 4;

    // The handler of "/ResultManager"; every method call is answered.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command of a call, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    static const ManagerDecl& decl();

    // The rows of each topic, in the files of their commands.
    static std::vector<MethodDecl> projectMethods();  // projects, operators, test sets, ends
    static std::vector<MethodDecl> storeMethods();    // stored tests and results
    static std::vector<MethodDecl> labelMethods();    // label sets and label files
    static std::vector<MethodDecl> driveMethods();    // results on a drive, rebuilds
    static std::vector<MethodDecl> setupMethods();    // project setups on a drive
};

}  // namespace PSS
