#pragma once
// The settings objects: the instruments' shared settings and this product's
// own settings, each a JSON object carried as text in one record.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace Tarsel {

typedef int LocaleType;  // 0: not set; other values are the client's
const LocaleType LOCALE_NOT_SET = 0;

class Settings : public Marshal::ISerializable, public Dump::IDumpable {
public:
    enum SettingsType : int { SHARED = 0, DROVEL = 2 };

    // The settings object the bytes hold, chosen by the record's serial type
    // (new; the caller deletes it); null with status set when they hold none.
    static Settings* create(const unsigned char* data, unsigned size,
                            Marshal::StreamOpStatus& status);

    ~Settings() override = default;
    virtual int getSettingsType() const = 0;
    // The content as a JSON object.
    virtual Json::Value toJson() const = 0;
    // Takes the content from a JSON object; false (unchanged) for anything
    // else or one whose text is above the bound.
    virtual bool fromJson(const Json::Value* value) = 0;
};

class InstrumentSettings : public Settings {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930301;
    static constexpr uint8_t CLASS_VERSION = 1;

    InstrumentSettings();
    int getSettingsType() const override { return SHARED; }
    Json::Value toJson() const override { return _content; }
    bool fromJson(const Json::Value* value) override;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the object is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    Json::Value _content;
};

class DrovelSettings : public Settings {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930302;
    static constexpr uint8_t CLASS_VERSION = 1;

    DrovelSettings();
    int getSettingsType() const override { return DROVEL; }
    Json::Value toJson() const override;
    bool fromJson(const Json::Value* value) override;
    const std::string& getText() const { return _text; }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::string _text;  // compact JSON text of an object
};

}  // namespace Tarsel
