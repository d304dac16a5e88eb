// Turns arbitrary bytes into journal records, as the replay does with what
// it finds in the journal folder at start-up. The command is built and
// dumped, never run.
#include <cstdint>
#include <memory>

#include "Cmd.h"
#include "ResultCmdShared.h"
#include "trace/Dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<PSS::Cmd> cmd(
        PSS::ResultCmdShared::create(data, static_cast<unsigned>(size), "/fuzz/cmd-journal"));
    if (cmd) (void)Dump::toString(*cmd);
    return 0;
}
