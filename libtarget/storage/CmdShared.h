#pragma once
// Pieces every command shares: the code table, the reader-status mapping,
// the flush-on-error rule and opening a project by name.
#include <string>

namespace Project {
class Boss;
}

namespace PSS {

class CmdShared {
public:
    static const char* className;
    static unsigned mapDALToClientRC(int dal);
    static int mapResultReaderStatusToDAL(int readerStatus);
    static bool checkError(int code);
    static void flushOnError(int code, bool force);
    // DAL code; the project stays open in boss on success.
    static int openProject(Project::Boss& boss, std::string name);
};

}  // namespace PSS
