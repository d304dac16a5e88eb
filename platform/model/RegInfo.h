#pragma once
// What the instrument keeps of every machine it met: its device record and
// its QEL record, each with the machine's id and a time string
// (SysinfoUser::toSysinfoTime), and lists of them.
#include <cstdint>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace Tarsel {

// Longest machine id and time string; longest content of a record.
const uint32_t MAX_MACHINE_ID = 255;
const uint32_t MAX_TIME_TEXT = 63;
const uint32_t MAX_RECORD_CONTENT = 65536;
// Most records in one list.
const uint32_t MAX_INFO_LIST = 100;

class DevInfo : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930303;
    static constexpr uint8_t CLASS_VERSION = 1;

    std::string machineId;
    std::string updateTime;       // set by the store on every store
    bool firstStored = false;     // set with firstStoredTime when first stored
    std::string firstStoredTime;
    std::string content;          // the device's description, opaque here

    // Same machine and content; the store's times and flag do not count.
    bool hasEquivalentContent(const DevInfo& other) const {
        return machineId == other.machineId && content == other.content;
    }
    bool operator==(const DevInfo& o) const {
        return machineId == o.machineId && updateTime == o.updateTime &&
               firstStored == o.firstStored && firstStoredTime == o.firstStoredTime &&
               content == o.content;
    }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the record is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
};

class QelInfo : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930305;
    static constexpr uint8_t CLASS_VERSION = 1;

    std::string machineId;
    std::string time;     // the record's own time: its version
    std::string content;  // the QEL data, opaque here

    bool operator==(const QelInfo& o) const {
        return machineId == o.machineId && time == o.time && content == o.content;
    }

    // The record as a JSON object's text, and back: fromText takes size
    // bytes (one trailing NUL allowed), fromString a NUL-terminated text.
    std::string toJsonText() const;
    bool fromText(const char* text, size_t size);
    bool fromString(const char* text);

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
};

// An ordered list of records that owns them.
template <class T, uint32_t TYPE>
class InfoList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = TYPE;
    static constexpr uint8_t CLASS_VERSION = 1;

    typedef typename std::vector<T>::iterator iterator;
    typedef typename std::vector<T>::const_iterator const_iterator;
    void push_back(const T& item) { _items.push_back(item); }
    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    const T& operator[](size_t i) const { return _items[i]; }
    bool operator==(const InfoList& o) const { return _items == o._items; }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // At most MAX_INFO_LIST records; on failure the list is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::vector<T> _items;
};

typedef InfoList<DevInfo, 0x00930304> DevInfoList;
typedef InfoList<QelInfo, 0x00930306> QelInfoList;

}  // namespace Tarsel
