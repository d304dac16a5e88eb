#pragma once
// Test sets: the test configurations a project keeps, one per measurement
// module kind. Clients send them marshalled; create() reads the common part,
// picks the class from the kind and lets it read its own settings.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "project/SetList.h"
#include "trace/Dump.h"

namespace Project {

class TestSet : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr const char* LIST_ITEM_LABEL = "testSet";
    enum Type { TYPE_OTDR = 1, TYPE_COPPER = 2, TYPE_LOSS_LENGTH = 4 };
    static constexpr uint8_t CLASS_VERSION = 1;

    // A new set read from client bytes, of the class its kind names (a kind
    // this store does not know gives a plain TestSet, which the store never
    // keeps); null with the reason in status.
    static TestSet* create(const unsigned char* bytes, unsigned size,
                           Marshal::StreamOpStatus& status);
    // One record of any kind from a stream (lists and database blobs).
    static std::unique_ptr<TestSet> readRecord(Marshal::IObjectReader& r,
                                               Marshal::StreamOpStatus& status);

    // A set of an unknown kind: the common fields only.
    explicit TestSet(int type = 0);
    ~TestSet() override = default;
    virtual TestSet* clone() const { return new TestSet(*this); }

    int getID() const { return _id; }  // -1: not stored
    void setID(int id) { _id = id; }
    int getType() const { return _type; }
    unsigned getModuleID() const { return _moduleID; }
    void setModuleID(unsigned id) { _moduleID = id; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    // Whether the set refers to a cable or limit the user made.
    bool usesCustomCable() const { return _customCable; }
    void setUsesCustomCable(bool v) { _customCable = v; }
    bool usesCustomLimit() const { return _customLimit; }
    void setUsesCustomLimit(bool v) { _customLimit = v; }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // Reads a record of this object's own kind.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

    // Bytes of the serialization (at least the record header).
    std::vector<unsigned char> toBytes() const;

protected:
    TestSet(const TestSet&) = default;
    // The kind's own settings, after the common fields.
    virtual void writeBody(Marshal::IObjectWriter& w) const;
    virtual bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes);
    virtual void dumpBody(Dump::IFormatter& f) const;

private:
    template <class S, class M>
    friend std::unique_ptr<S> readSetRecord(Marshal::IObjectReader&, Marshal::StreamOpStatus&,
                                            uint32_t, M);
    template <class S>
    friend Marshal::StreamOpStatus deserializeSet(S&, Marshal::IObjectReader&, uint32_t, int32_t);
    Marshal::StreamOpStatus readCommon(Marshal::IObjectReader& r, const Marshal::Header& h);

    int _type;
    int _id = -1;
    unsigned _moduleID = 0;
    std::string _name;
    bool _customCable = false;
    bool _customLimit = false;
    std::vector<uint8_t> _opaque;  // settings of an unknown kind, kept as read
};

class OtdrTestSet : public TestSet {
public:
    OtdrTestSet() : TestSet(TYPE_OTDR) {}
    TestSet* clone() const override { return new OtdrTestSet(*this); }
    OtdrTestSet(const OtdrTestSet&) = default;

    // Bit per wavelength to measure; a set measuring none is not usable.
    uint32_t getWavelengthMask() const { return _wavelengthMask; }
    void setWavelengthMask(uint32_t v) { _wavelengthMask = v; }
    uint32_t getPulseWidthNs() const { return _pulseWidthNs; }
    void setPulseWidthNs(uint32_t v) { _pulseWidthNs = v; }
    uint32_t getRangeMeters() const { return _rangeMeters; }
    void setRangeMeters(uint32_t v) { _rangeMeters = v; }
    uint32_t getAveragingSeconds() const { return _averagingSeconds; }
    void setAveragingSeconds(uint32_t v) { _averagingSeconds = v; }

protected:
    void writeBody(Marshal::IObjectWriter& w) const override;
    bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) override;
    void dumpBody(Dump::IFormatter& f) const override;

private:
    uint32_t _wavelengthMask = 0;
    uint32_t _pulseWidthNs = 0;
    uint32_t _rangeMeters = 0;
    uint32_t _averagingSeconds = 0;
};

class CopperTestSet : public TestSet {
public:
    CopperTestSet() : TestSet(TYPE_COPPER) {}
    TestSet* clone() const override { return new CopperTestSet(*this); }
    CopperTestSet(const CopperTestSet&) = default;

    const std::string& getLimitName() const { return _limitName; }
    void setLimitName(const std::string& v) { _limitName = v; }
    const std::string& getCableName() const { return _cableName; }
    void setCableName(const std::string& v) { _cableName = v; }
    uint32_t getOutletConfig() const { return _outletConfig; }
    void setOutletConfig(uint32_t v) { _outletConfig = v; }

protected:
    void writeBody(Marshal::IObjectWriter& w) const override;
    bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) override;
    void dumpBody(Dump::IFormatter& f) const override;

private:
    std::string _limitName;
    std::string _cableName;
    uint32_t _outletConfig = 0;
};

class LossLengthTestSet : public TestSet {
public:
    LossLengthTestSet() : TestSet(TYPE_LOSS_LENGTH) {}
    TestSet* clone() const override { return new LossLengthTestSet(*this); }
    LossLengthTestSet(const LossLengthTestSet&) = default;

    uint32_t getWavelengthMask() const { return _wavelengthMask; }
    void setWavelengthMask(uint32_t v) { _wavelengthMask = v; }
    const std::string& getLimitName() const { return _limitName; }
    void setLimitName(const std::string& v) { _limitName = v; }
    uint32_t getReferenceMethod() const { return _referenceMethod; }
    void setReferenceMethod(uint32_t v) { _referenceMethod = v; }

protected:
    void writeBody(Marshal::IObjectWriter& w) const override;
    bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) override;
    void dumpBody(Dump::IFormatter& f) const override;

private:
    uint32_t _wavelengthMask = 0;
    std::string _limitName;
    uint32_t _referenceMethod = 0;
};

// The test sets of a project, in the order of their IDs.
class TestSetList : public SetList<TestSet, SERIAL_TEST_SET_LIST> {};

}  // namespace Project
