#pragma once
// Result files (".tst"): one result as a sectioned file (PFile). The first
// section holds the result's summary, each further one a test;
// docs/formats.md gives the layout. Readers check the whole file
// (every CRC, every record, the summary against the tests) and report why a
// file cannot be read.
#include <cstdint>
#include <functional>
#include <string>

#include "model/CopperResult.h"
#include "model/FiberResult.h"
#include "model/ResultSummary.h"

namespace Tarsel {

enum ResultReaderStatus : int {
    RESULT_READ_OK = 0,
    RESULT_READ_WRONG_KIND = 1,       // a sound file without a result of the kind asked for
    RESULT_READ_UNKNOWN_VERSION = 2,  // a layout, record version or file format this reader does not know
    RESULT_READ_DAMAGED = 3,          // not a sectioned file, a bad CRC, records or values that cannot be right
    RESULT_READ_TRUNCATED = 4,        // the file ends early
    RESULT_READ_IO_ERROR = 5,         // the file cannot be opened or read
};

enum ResultWriterStatus : int {
    RESULT_WRITE_OK = 0,
    RESULT_WRITE_FAILED = -1,   // the folder or medium refused the file; the old one stays
    RESULT_WRITE_INVALID = -2,  // no result given
    RESULT_WRITE_REFUSED = -3,  // the size check said no; nothing was written
    RESULT_WRITE_NOT_SYNCED = -4,  // the new file is in place (the old one gone), its folder not synced
};

// Section types and the layout version of result files.
enum ResultSectionType : uint16_t {
    RESULT_SECTION_SUMMARY = 301,
    RESULT_SECTION_FIBER_TEST = 302,
    RESULT_SECTION_COPPER_TEST = 303,
};
const uint16_t RESULT_FILE_VERSION = 1;

class FiberResultReader {
public:
    // Reads the file into result (replacing what it held) and returns 0;
    // otherwise the result is left as it was. A copper result's file gives
    // RESULT_READ_WRONG_KIND.
    ResultReaderStatus readResult(FiberResult* result, const std::string& path);
    ResultReaderStatus readResult(FiberResult& result, const std::string& path);
};

class CopperResultReader {
public:
    ResultReaderStatus readResult(CopperResult* result, const std::string& path);
    ResultReaderStatus readResult(CopperResult& result, const std::string& path);
};

// Both writers put a whole new file in place of any old one at path (written
// under a temporary name in the same folder, then renamed): the path always
// holds the old or the new file. With sync the file and the folder are on the
// medium when they return 0. size: the bytes of the file written.
// Asked with the file's size in bytes before anything is written: false
// refuses the write.
typedef std::function<bool(uint32_t bytes)> SizeCheck;
// Called once the bytes are in the temporary file, before it takes its place.
typedef std::function<void()> WrittenHook;

class FiberResultWriter {
public:
    int writeResult(const std::string& path, uint32_t& size, const FiberResult* result, bool sync);
    int writeResult(const std::string& path, uint32_t& size, const FiberResult& result, bool sync,
                    const SizeCheck& check = SizeCheck(), const WrittenHook& written = WrittenHook());
};

class CopperResultWriter {
public:
    int writeResult(const std::string& path, uint32_t& size, const CopperResult* result,
                    bool sync);
    int writeResult(const std::string& path, uint32_t& size, const CopperResult& result,
                    bool sync, const SizeCheck& check = SizeCheck(),
                    const WrittenHook& written = WrittenHook());
};

// The kind of result a file holds (from its summary section alone).
ResultReaderStatus readResultType(ResultType& type, const std::string& path);

// The summary of a result file. With verifyTests false only the summary
// section is read; with true the whole file is read and checked as the
// result readers do (what an import from a drive wants). On failure the
// summary is left as it was.
ResultReaderStatus readResultSummary(ResultSummary& summary, const std::string& path,
                                     bool verifyTests);

const char* resultReaderStatusName(int status);

}  // namespace Tarsel
