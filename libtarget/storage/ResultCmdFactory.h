#pragma once
// The request factory of "/ResultManager": projects, operators, test sets,
// label sets, stored tests and results, external-drive transfers.
// Each method is one row of methods(): member, signature, create function.
#include <dbus/dbus.h>

#include "RequestHandler.h"

namespace PSS {

class ResultCmdFactory {
public:
    static const char* className;  // "ResultCmdFactory"
    static const unsigned CHAN = 4;

    // The handler of "/ResultManager"; every message is handled.
    static DBusHandlerResult handler(DBusConnection* connection, DBusMessage* message, void*);
    // The command for the message's member, or empty for a bad request.
    static CmdPtr create(DBusMessage* message);
    // The manager's methods, one row per member.
    static const MethodTable& methods();

    // One per member: the command, or empty for a bad request.
    static CmdPtr createAddProject(DBusMessage* message);
    static CmdPtr createCloneProject(DBusMessage* message);
    static CmdPtr createSetProjectName(DBusMessage* message);
    static CmdPtr createGetProject(DBusMessage* message);
    static CmdPtr createGetProjectList(DBusMessage* message);
    static CmdPtr createDeleteProject(DBusMessage* message);
    static CmdPtr createAddOperator(DBusMessage* message);
    static CmdPtr createDeleteOperator(DBusMessage* message);
    static CmdPtr createGetOperatorList(DBusMessage* message);
    static CmdPtr createSetOperator(DBusMessage* message);
    static CmdPtr createAddTestSet(DBusMessage* message);
    static CmdPtr createModifyTestSet(DBusMessage* message);
    static CmdPtr createDeleteTestSet(DBusMessage* message);
    static CmdPtr createSetActiveTestSet(DBusMessage* message);
    static CmdPtr createSetActiveEnd(DBusMessage* message);
    static CmdPtr createSetEndNames(DBusMessage* message);

    // ---- stored tests and results (ResultStoreFactory.cpp) ----
    static CmdPtr createGetResultMD(DBusMessage* message);     // "GetResultSummaryList"
    static CmdPtr createGetFiberTestMD(DBusMessage* message);  // "GetFiberTestMetadata"
    static CmdPtr createGetFiberTest(DBusMessage* message);
    static CmdPtr createGetCopperTest(DBusMessage* message);
    static CmdPtr createStoreFiberTest(DBusMessage* message);
    static CmdPtr createStoreCopperTest(DBusMessage* message);
    static CmdPtr createRenameResult(DBusMessage* message);
    static CmdPtr createMoveResults(DBusMessage* message);
    static CmdPtr createDeleteResult(DBusMessage* message);    // "RemoveResults"
    static CmdPtr createMarkUploadedResults(DBusMessage* message);
};

}  // namespace PSS
