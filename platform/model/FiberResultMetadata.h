#pragma once
// What a fiber result holds, without the measurements: its summary and, per
// test, the kind, time, verdict, limit, wavelength and number of warnings.
#include <cstdint>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "model/ResultSummary.h"
#include "trace/Dump.h"

namespace Tarsel {

class FiberResultMetadata : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_FIBER_RESULT_METADATA;
    static constexpr uint8_t CLASS_VERSION = 1;

    struct TestInfo {
        unsigned type = 0;  // FiberTestType
        int32_t time = 0;
        unsigned verdict = VERDICT_NONE;
        std::string limitName;
        uint32_t wavelength = 0;
        uint32_t numWarnings = 0;
        bool operator==(const TestInfo& o) const {
            return type == o.type && time == o.time && verdict == o.verdict &&
                   limitName == o.limitName && wavelength == o.wavelength &&
                   numWarnings == o.numWarnings;
        }
    };

    FiberResultMetadata() = default;

    const ResultSummary& getSummary() const { return _summary; }
    void setSummary(const ResultSummary& s) { _summary = s; }
    const std::vector<TestInfo>& getTests() const { return _tests; }
    void addTest(const TestInfo& t) { _tests.push_back(t); }
    // Back to the empty metadata.
    void clear();

    bool operator==(const FiberResultMetadata& o) const {
        return _summary == o._summary && _tests == o._tests;
    }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the metadata is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    ResultSummary _summary;
    std::vector<TestInfo> _tests;
};

}  // namespace Tarsel
