#pragma once
// Pieces every command shares: the code table, the reader-status mapping,
// the flush-on-error rule and the one way to open a project by name.
#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <string>

#include "Cmd.h"

namespace Project {
class Boss;
class Core;
}  // namespace Project

namespace PSS {

class CmdShared {
public:
    static const char* className;  // "CmdShared"
    // Client return code (StorageDbus::CmdReturnCode) of a DAL code.
    static unsigned mapDALToClientRC(int dal);
    // DAL code of a result reader's status (Tarsel::ResultReaderStatus).
    static int mapResultReaderStatusToDAL(int readerStatus);
    // Client codes after which a command's trace is worth keeping.
    static bool checkError(int code);
    // Flushes the trace buffer to the error log when the trace state asks for
    // it, and then only when forced or when the code is an error.
    static void flushOnError(int code, bool force);
    // Opens the project the master database lists under name in boss (the
    // caller closes it). The lookup's code (4 not listed, 13 no master) or
    // the open's; 7 when the master names a folder that is not one path
    // component below the projects root.
    // With unitResults and unitBytes, the unit's usage as well, read with
    // the folder (MasterDB::getTotalResultUsage).
    static int openProject(Project::Boss& boss, std::string name, int* unitResults = nullptr,
                           long long* unitBytes = nullptr);

    // The service's bus connection, for the senders.
    static DBusConnection* connection();

    // The ending every command shares: the client code of `dal` goes out in
    // the response (send(connection, code)), becomes the status, and may
    // flush the trace.
    template <class Send>
    static void answer(Cmd& cmd, int dal, Send send) {
        unsigned code = mapDALToClientRC(dal);
        send(connection(), code);
        cmd.status = static_cast<int>(code);
        flushOnError(static_cast<int>(code), false);
    }

    // A copy of the project's core once every step succeeded (rc is 0);
    // else rc unchanged.
    static int copyCore(Project::Boss& boss, int rc, std::unique_ptr<Project::Core>& out);
    // Opens the project named projName, runs change on it, copies the core
    // once every step succeeded (copyCore), closes it. The first failing
    // step's code.
    static int changeProject(const std::string& projName, std::unique_ptr<Project::Core>& core,
                             const std::function<int(Project::Boss&)>& change);
    // The core under `label` in a command's dump; nothing when there is none.
    static void dumpCore(Dump::IFormatter& f, Dump::DumpFlags& flags, const char* label,
                         const std::unique_ptr<Project::Core>& core);
};

}  // namespace PSS
