#pragma once
// Tweaks: named run-time switches, kept by name in a collection.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace Tarsel {

class TweakBase : public Marshal::ISerializable, public Dump::IDumpable {
public:
    TweakBase();
    // The base's serialized form is the name, as a library string.
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    ~TweakBase() override;
    // Sets the value from text when `name` is this tweak's name; false when
    // the name is another's or the text is no value of this tweak.
    virtual bool setString(std::string name, std::string value) = 0;
    // One line: the name in 24 columns, the set flag, four blanks, the value.
    virtual std::string getString() = 0;
    virtual void setDefault() = 0;

    std::string name;
};

template <class T>
class Tweak : public TweakBase {
public:
    Tweak() : set(false), value() { setDefault(); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    ~Tweak() override = default;
    bool setString(std::string tweakName, std::string text) override;
    std::string getString() override;
    void setDefault() override { value = T(); }
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

    // What the tweak reads as: the value while set, otherwise the default.
    T effective() const { return set ? value : T(); }

    bool set;
    T value;
};

// Supported value types; defined in Tweak.cpp.
extern template class Tweak<unsigned int>;
extern template class Tweak<int>;
extern template class Tweak<bool>;

class TweakCollection : public Dump::IDumpable {
public:
    explicit TweakCollection(const char* name);
    ~TweakCollection() override;
    TweakCollection(const TweakCollection&) = delete;
    TweakCollection& operator=(const TweakCollection&) = delete;

    // Registers a tweak that the caller owns and keeps alive as long as the
    // collection; names it. A second tweak under one name replaces the first.
    void addToMap(std::string name, TweakBase* tweak, std::string description);

    const std::string& getName() const { return _name; }
    TweakBase* find(const std::string& name) const;  // null when unknown
    std::string getDescription(const std::string& name) const;
    std::vector<std::string> names() const;  // sorted
    // Sets a tweak by name from text; false for an unknown name or a bad value.
    bool setString(const std::string& name, const std::string& value);

    // The collection's name, then each tweak in a nested level.
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    struct Entry {
        TweakBase* tweak;
        std::string description;
    };
    std::string _name;
    std::map<std::string, Entry> _tweaks;
};

}  // namespace Tarsel
