#pragma once
// One measured fiber test: its kind, when it was measured, its verdict, the
// limit it was judged against and a few measured values. Clients send tests
// marshalled; docs/formats.md gives the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "model/ResultTypes.h"
#include "model/ScaledInt.h"
#include "trace/Dump.h"

namespace Tarsel {

class FiberTest : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_FIBER_TEST;
    static constexpr uint8_t CLASS_VERSION = 1;

    FiberTest() = default;
    explicit FiberTest(FiberTestType type) : _type(type) {}

    // A new test read from exactly `size` bytes (the caller deletes it), or
    // null with the reason in status: STREAM_READ_FAILED for no bytes or too
    // few, STREAM_DAMAGED for bytes left over or inconsistent ones,
    // STREAM_WRONG_TYPE / STREAM_UNKNOWN_VERSION for another record.
    static FiberTest* createFromSerializedObject(Marshal::StreamOpStatus& status,
                                                 const unsigned char* bytes, unsigned size);

    FiberTestType getType() const { return static_cast<FiberTestType>(_type); }
    void setType(unsigned type) { _type = type; }
    int32_t getTime() const { return _time; }
    void setTime(int32_t t) { _time = t; }
    TestVerdict getVerdict() const { return static_cast<TestVerdict>(_verdict); }
    void setVerdict(unsigned v) { _verdict = v; }
    const std::string& getLimitName() const { return _limitName; }
    void setLimitName(const std::string& n) { _limitName = n; }
    // Nanometres; 0 where the kind of test has none (inspection).
    uint32_t getWavelength() const { return _wavelength; }
    void setWavelength(uint32_t nm) { _wavelength = nm; }
    // Metres.
    const ScaledInt& getLength() const { return _length; }
    void setLength(const ScaledInt& v) { _length = v; }
    // dB.
    const ScaledInt& getLoss() const { return _loss; }
    void setLoss(const ScaledInt& v) { _loss = v; }
    // Margin to the limit in dB; only a test judged against a limit has one.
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
    // The meter's warning codes (a dirty connector, an old reference, ...).
    const std::vector<uint32_t>& getWarnings() const { return _warnings; }
    void addWarning(uint32_t code) { _warnings.push_back(code); }
    void clearWarnings() { _warnings.clear(); }

    // A known kind and a verdict a test may carry.
    bool isValid() const { return isValidFiberTestType(_type) && isValidTestVerdict(_verdict); }

    bool operator==(const FiberTest& o) const;
    bool operator!=(const FiberTest& o) const { return !(*this == o); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the test is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    unsigned _type = FIBER_TEST_LOSS_LENGTH;
    int32_t _time = 0;
    unsigned _verdict = VERDICT_PASS;
    std::string _limitName;
    uint32_t _wavelength = 0;
    ScaledInt _length;
    ScaledInt _loss;
    bool _hasHeadroom = false;
    ScaledInt _headroom;
    std::vector<uint32_t> _warnings;
};

}  // namespace Tarsel
