#pragma once
// One measured copper test: its kind, when it was measured, its verdict, the
// limit and cable type it was judged against and a few measured values.
// Clients send tests marshalled; docs/formats.md gives the bytes.
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "marshal/Marshal.h"
#include "model/ResultTypes.h"
#include "model/ScaledInt.h"
#include "trace/Dump.h"

namespace Tarsel {

class CopperTest : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_COPPER_TEST;
    static constexpr uint8_t CLASS_VERSION = 1;

    CopperTest() = default;

    CopperTestType getType() const { return static_cast<CopperTestType>(_type); }
    void setType(unsigned type) { _type = type; }
    int32_t getTime() const { return _time; }
    void setTime(int32_t t) { _time = t; }
    TestVerdict getVerdict() const { return static_cast<TestVerdict>(_verdict); }
    void setVerdict(unsigned v) { _verdict = v; }
    const std::string& getLimitName() const { return _limitName; }
    void setLimitName(const std::string& n) { _limitName = n; }
    const std::string& getCableName() const { return _cableName; }
    void setCableName(const std::string& n) { _cableName = n; }
    // Metres.
    const ScaledInt& getLength() const { return _length; }
    void setLength(const ScaledInt& v) { _length = v; }
    // Worst margin to the limit in dB; only a test judged against a limit has one.
    bool hasHeadroom() const { return _hasHeadroom; }
    const ScaledInt& getHeadroom() const { return _headroom; }
    void setHeadroom(const ScaledInt& v) {
        _headroom = v;
        _hasHeadroom = true;
    }
    void clearHeadroom() {
        _headroom = ScaledInt();
        _hasHeadroom = false;
    }
    // Wiring faults found, one bit per pair fault; 0 for correct wiring.
    uint32_t getWiremapFaults() const { return _wiremapFaults; }
    void setWiremapFaults(uint32_t f) { _wiremapFaults = f; }

    bool isValid() const { return isValidCopperTestType(_type) && isValidTestVerdict(_verdict); }

    bool operator==(const CopperTest& o) const;
    bool operator!=(const CopperTest& o) const { return !(*this == o); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the test is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    unsigned _type = COPPER_TEST_AUTOTEST;
    int32_t _time = 0;
    unsigned _verdict = VERDICT_PASS;
    std::string _limitName;
    std::string _cableName;
    ScaledInt _length;
    bool _hasHeadroom = false;
    ScaledInt _headroom;
    uint32_t _wiremapFaults = 0;
};

typedef boost::shared_ptr<CopperTest> CopperTestPtr;

}  // namespace Tarsel
