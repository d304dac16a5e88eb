#pragma once
// Copper test limits (specs), copper cables and outlet configurations as the
// copper databases keep them, and their lists. docs/formats.md gives the
// bytes.
#include <cstdint>
#include <string>

#include "model/LimitEntry.h"

namespace Tarsel {

enum CopperMedia : unsigned {
    COPPER_MEDIA_NONE = 0,
    COPPER_MEDIA_TWISTED_PAIR = 1,
    COPPER_MEDIA_COAX = 2,
};

class CopperLimit : public LimitEntry<CopperLimit> {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_COPPER_LIMIT;
    static constexpr uint8_t CLASS_VERSION = 1;

    CopperLimit() = default;
    CopperLimit(const std::string& name, int32_t maxFreqKHz) : _maxFreq(maxFreqKHz) {
        setName(name);
    }

    // The highest frequency the limit is defined for, in the unit of the
    // frequency classes the clients filter by (100, 250, 500, ...).
    int32_t getMaxFreqKHz() const { return _maxFreq; }
    void setMaxFreqKHz(int32_t v) { _maxFreq = v; }

    void writeFields(Marshal::IObjectWriter& w) const { w.writeI32(_maxFreq); }
    bool readFields(Marshal::IObjectReader& r) { return r.readI32(_maxFreq); }
    void dumpFields(Dump::IFormatter& f) const { f.writeInt("maxFreq", _maxFreq); }
    bool sameFields(const CopperLimit& o) const { return _maxFreq == o._maxFreq; }

private:
    int32_t _maxFreq = 0;
};

// Entries with nothing but a name and a definition.
template <class D>
class PlainLimitEntry : public LimitEntry<D> {
public:
    void writeFields(Marshal::IObjectWriter&) const {}
    bool readFields(Marshal::IObjectReader&) { return true; }
    void dumpFields(Dump::IFormatter&) const {}
    bool sameFields(const D&) const { return true; }
};

class CopperCable : public PlainLimitEntry<CopperCable> {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_COPPER_CABLE;
    static constexpr uint8_t CLASS_VERSION = 1;

    CopperCable() = default;
    explicit CopperCable(const std::string& name) { setName(name); }
};

class CopperOutletConfig : public PlainLimitEntry<CopperOutletConfig> {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_COPPER_OUTLET_CONFIG;
    static constexpr uint8_t CLASS_VERSION = 1;

    CopperOutletConfig() = default;
    explicit CopperOutletConfig(const std::string& name) { setName(name); }
};

// These lists keep copies.
class CopperCableList : public LimitEntryList<CopperCable, SERIAL_COPPER_CABLE_LIST> {
public:
    void addCopperCable(const CopperCable& cable) { adopt(new CopperCable(cable)); }
};

class CopperOutletConfigList
    : public LimitEntryList<CopperOutletConfig, SERIAL_COPPER_OUTLET_CONFIG_LIST> {
public:
    void addCopperOutletConfig(const CopperOutletConfig& config) {
        adopt(new CopperOutletConfig(config));
    }
};

}  // namespace Tarsel
