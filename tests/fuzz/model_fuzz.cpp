// Reads the result-side records over arbitrary bytes: client tests, filters,
// lists, metadata, and result files built around the input. The first byte
// picks what; whatever reads back must write back to a record that reads the
// same again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "RoundTrip.h"
#include "marshal/Marshal.h"
#include "model/CopperTest.h"
#include "model/FiberResultMetadata.h"
#include "model/FiberTest.h"
#include "model/ResultFile.h"
#include "model/ResultSummaryList.h"
#include "pfile/PFile.h"
#include "storageif/ResultFilter.h"

namespace {

using FuzzKit::require;
using FuzzKit::roundTrip;

// The directory and path are made once, on the first call; later inputs write over the same file.
const std::string& scratchFile() {
    static std::string path = [] {
        char tmpl[] = "/tmp/model-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        std::string dir(tmpl);
        // atexit() takes a plain function, so the lambda can't capture and needs a static. This
        // one is built before the handler is registered and so outlives it; `path` is finished
        // only after that and is destroyed before the handler runs.
        static std::string keep = dir;
        std::atexit([] {
            ::unlink((keep + "/r.tst").c_str());
            ::rmdir(keep.c_str());
        });
        return dir + "/r.tst";
    }();
    return path;
}

// The input split in two: a summary section and a test section of a result
// file, so the readers' checks behind the CRCs are reached.
void resultFile(const uint8_t* data, unsigned size, bool copper) {
    if (size < 2) return;
    // The first byte says how much of the rest goes to the summary. With 11 bytes and a first byte
    // of 25, cut is 25 % 11 = 3: 3 bytes for the summary and the other 7 for the test.
    unsigned cut = data[0] % size;
    const uint8_t* rest = data + 1;
    unsigned n = size - 1;
    if (cut > n) cut = n;
    PFile::FileWriter w;
    if (w.open(scratchFile()) != 0) std::abort();
    PFile::Section summary, test;
    summary.set(Tarsel::RESULT_SECTION_SUMMARY, Tarsel::RESULT_FILE_VERSION, 0,
                cut ? rest : nullptr, cut, false, 0);
    test.set(copper ? Tarsel::RESULT_SECTION_COPPER_TEST : Tarsel::RESULT_SECTION_FIBER_TEST,
             Tarsel::RESULT_FILE_VERSION, 0, n - cut ? rest + cut : nullptr, n - cut, false, 0);
    w.write(summary);
    // An empty test section is left out of the file, while the summary section is written even
    // when it is empty.
    if (n - cut) w.write(test);
    if (w.close(false) != 0) std::abort();

    Tarsel::ResultType type;
    // The results of this read and the next are not looked at: arbitrary bytes may well be
    // refused, and the readers just have to get through them.
    Tarsel::readResultType(type, scratchFile());
    Tarsel::ResultSummary s;
    Tarsel::readResultSummary(s, scratchFile(), true);
    if (copper) {
        Tarsel::CopperResult result;
        if (Tarsel::CopperResultReader().readResult(result, scratchFile()) == 0) {
            // A result that reads must have a stored summary that agrees with the one computed
            // from its tests, so the reader has to refuse a file where they differ.
            require(result.getSummary().sameTestValues(result.computeSummary()));
            uint32_t written = 0;
            // Writes over the file the result was read from, so the read below sees what the
            // writer made and not the input.
            require(Tarsel::CopperResultWriter().writeResult(scratchFile(), written, result,
                                                             false) == 0);
            Tarsel::CopperResult back;
            require(Tarsel::CopperResultReader().readResult(back, scratchFile()) == 0);
            require(back.getSummary() == result.getSummary());
        }
    } else {
        Tarsel::FiberResult result;
        if (Tarsel::FiberResultReader().readResult(result, scratchFile()) == 0) {
            require(result.getSummary().sameTestValues(result.computeSummary()));
            uint32_t written = 0;
            require(Tarsel::FiberResultWriter().writeResult(scratchFile(), written, result,
                                                            false) == 0);
            Tarsel::FiberResult back;
            require(Tarsel::FiberResultReader().readResult(back, scratchFile()) == 0);
            // Compares the summaries alone; the tests count here as far as the summary reflects
            // them.
            require(back.getSummary() == result.getSummary());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t* body = data + 1;
    unsigned n = static_cast<unsigned>(size - 1);
    switch (data[0] % 8) {
        case 0: {
            Marshal::StreamOpStatus st = Marshal::STREAM_OK;
            std::unique_ptr<Tarsel::FiberTest> t(
                Tarsel::FiberTest::createFromSerializedObject(st, n ? body : nullptr, n));
            // The status and the pointer must agree: an object exactly when the status is
            // STREAM_OK. An empty body is passed as null with length 0.
            require((st == Marshal::STREAM_OK) == (t != nullptr));
            if (t) roundTrip<Tarsel::FiberTest>(body, n);
            break;
        }
        case 1: roundTrip<Tarsel::CopperTest>(body, n); break;
        case 2: {
            roundTrip<PSS::ResultFilter>(body, n);
            // roundTrip() keeps its object to itself, so the filter is read again here to be used.
            Marshal::ByteStreamReader r(body, n);
            PSS::ResultFilter f;
            // matches() is called only on a filter that validate() accepts. Its answer is not
            // checked; the call just has to return.
            if (f.deserialize(r) == Marshal::STREAM_OK && f.validate())
                f.matches(2, false, "Panel A-01", 1700000000, 1);
            break;
        }
        case 3: roundTrip<Tarsel::ResultSummaryList>(body, n); break;
        case 4: roundTrip<Tarsel::FiberResultMetadata>(body, n); break;
        case 5: roundTrip<Tarsel::ResultSummary>(body, n); break;
        case 6: resultFile(body, n, false); break;
        default: resultFile(body, n, true); break;
    }
    return 0;
}
