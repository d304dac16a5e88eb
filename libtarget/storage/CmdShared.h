#pragma once
// Pieces every command shares: the code table, the reader-status mapping and
// the flush-on-error rule.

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
};

}  // namespace PSS
