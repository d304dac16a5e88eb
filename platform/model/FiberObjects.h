#pragma once
// Fiber cables and fiber test limits as the limit databases keep them, their
// lists, and the folder metadata of a group listing. docs/formats.md gives
// the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "model/LimitEntry.h"

namespace Tarsel {

// Mode bits: a cable has one or both, a limit supports one or both.
enum FiberMode : unsigned {
    FIBER_MODE_NONE = 0,
    FIBER_MODE_SINGLEMODE = 1,
    FIBER_MODE_MULTIMODE = 2,
    FIBER_MODE_BOTH = 3,
};

class Fiber : public LimitEntry<Fiber> {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_FIBER;
    static constexpr uint8_t CLASS_VERSION = 1;

    Fiber() = default;
    Fiber(const std::string& name, FiberMode mode) : _mode(mode) { setName(name); }

    FiberMode getFiberMode() const { return static_cast<FiberMode>(_mode); }
    void setFiberMode(unsigned mode) { _mode = mode; }

    void writeFields(Marshal::IObjectWriter& w) const { w.writeU32(_mode); }
    bool readFields(Marshal::IObjectReader& r) { return r.readU32(_mode); }
    void dumpFields(Dump::IFormatter& f) const { f.writeUnsigned("fiberMode", _mode); }
    bool sameFields(const Fiber& o) const { return _mode == o._mode; }

private:
    uint32_t _mode = FIBER_MODE_NONE;
};

class FiberLimit : public LimitEntry<FiberLimit> {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_FIBER_LIMIT;
    static constexpr uint8_t CLASS_VERSION = 1;

    enum Type : unsigned {
        TYPE_NONE = 0,
        TYPE_OTDR = 1,
        TYPE_LOSS_LENGTH = 2,
    };

    FiberLimit() = default;
    FiberLimit(const std::string& name, Type type, unsigned supportedModes)
        : _type(type), _modes(supportedModes) {
        setName(name);
    }

    Type getLimitType() const { return static_cast<Type>(_type); }
    void setLimitType(unsigned type) { _type = type; }
    // The mode bits the limit applies to.
    unsigned getSupportedModes() const { return _modes; }
    void setSupportedModes(unsigned modes) { _modes = modes; }
    // True when every bit of mode (1 or 2) is supported.
    bool isFiberModeSupported(unsigned mode) const { return mode != 0 && (_modes & mode) == mode; }

    void writeFields(Marshal::IObjectWriter& w) const {
        w.writeU32(_type);
        w.writeU32(_modes);
    }
    bool readFields(Marshal::IObjectReader& r) { return r.readU32(_type) && r.readU32(_modes); }
    void dumpFields(Dump::IFormatter& f) const {
        f.writeUnsigned("limitType", _type);
        f.writeUnsigned("modes", _modes);
    }
    bool sameFields(const FiberLimit& o) const { return _type == o._type && _modes == o._modes; }

private:
    uint32_t _type = TYPE_NONE;
    uint32_t _modes = FIBER_MODE_NONE;
};

class FiberList : public LimitEntryList<Fiber, SERIAL_FIBER_LIST> {
public:
    // Takes ownership.
    void addFiber(Fiber* fiber) { adopt(fiber); }
};

class FiberLimitList : public LimitEntryList<FiberLimit, SERIAL_FIBER_LIMIT_LIST> {
public:
    // Takes ownership.
    void addFiberLimit(FiberLimit* limit) { adopt(limit); }
};

// The subgroups a group listing found: each one's name, the path of the
// group it lies in, and whether it has subgroups of its own.
class FolderMetadataList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_FOLDER_METADATA_LIST;
    static constexpr uint8_t CLASS_VERSION = 1;

    struct Entry {
        std::string name;
        std::string parentPath;
        bool hasSubgroups = false;
        bool operator==(const Entry& o) const {
            return name == o.name && parentPath == o.parentPath && hasSubgroups == o.hasSubgroups;
        }
    };

    void addFolderMetadata(const std::string& name, const std::string& parentPath,
                           bool hasSubgroups) {
        _items.push_back(Entry{name, parentPath, hasSubgroups});
    }
    void clear() { _items.clear(); }
    unsigned getCount() const { return static_cast<unsigned>(_items.size()); }
    const Entry& get(unsigned index) const { return _items.at(index); }
    const std::vector<Entry>& items() const { return _items; }

    bool operator==(const FolderMetadataList& o) const { return _items == o._items; }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the list is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::vector<Entry> _items;
};

// Custom cables and limits (the user's own) are named with a leading "*".
bool isCustomObject(const std::string& name);

}  // namespace Tarsel
