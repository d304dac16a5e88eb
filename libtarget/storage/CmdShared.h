#pragma once
// Pieces every command shares: the code table, the reader-status mapping,
// the flush-on-error rule and the one way to open a project by name.
#include <string>

namespace Project {
class Boss;
}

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
    static int openProject(Project::Boss& boss, std::string name);
};

}  // namespace PSS
