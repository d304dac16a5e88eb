/*
 * Holds named values of three types that can be set from text, streamed, printed as a line and
 * dumped, plus a map that finds them by name. The small helpers at the top are overloaded by value
 * type, and the template methods pick among them by T. Text enters through the collection, which
 * looks up the name and hands both strings to the tweak; the tweak parses before it changes
 * anything, so rejected text leaves value and flag as they were.
 */
#include "tweak/Tweak.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Tarsel {

namespace {

const size_t NAME_WIDTH = 24;

void writeValue(Marshal::IObjectWriter& w, unsigned int v) { w.writeU32(v); }
void writeValue(Marshal::IObjectWriter& w, int v) { w.writeI32(v); }
void writeValue(Marshal::IObjectWriter& w, bool v) { w.writeBool(v); }
bool readValue(Marshal::IObjectReader& r, unsigned int& v) {
    uint32_t x = 0;
    if (!r.readU32(x)) return false;
    v = x;
    return true;
}
bool readValue(Marshal::IObjectReader& r, int& v) {
    int32_t x = 0;
    if (!r.readI32(x)) return false;
    v = x;
    return true;
}
bool readValue(Marshal::IObjectReader& r, bool& v) { return r.readBool(v); }

// Whole-text parses only: "12x", "", " 1" and out-of-range numbers fail.
bool parse(const std::string& s, unsigned int& v) {
    // The first character is checked because strtoul itself skips leading blanks and accepts a
    // sign. Base 0 below lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8.
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    // Cleared first, since strtoul sets errno on overflow but does not reset it on success.
    errno = 0;
    char* end = nullptr;
    unsigned long x = strtoul(s.c_str(), &end, 0);
    if (errno || *end || x > UINT_MAX) return false;
    v = static_cast<unsigned int>(x);
    return true;
}
bool parse(const std::string& s, int& v) {
    if (s.empty() || (s[0] != '-' && s[0] != '+' && (s[0] < '0' || s[0] > '9'))) return false;
    errno = 0;
    char* end = nullptr;
    long x = strtol(s.c_str(), &end, 0);
    // Where long is wider than int, a number such as 3000000000 converts without error and only
    // the range test rejects it.
    if (errno || *end || x < INT_MIN || x > INT_MAX) return false;
    v = static_cast<int>(x);
    return true;
}
bool parse(const std::string& s, bool& v) {
    if (s == "1" || s == "true") {
        v = true;
    } else if (s == "0" || s == "false") {
        v = false;
    } else {
        return false;
    }
    return true;
}

std::string toText(unsigned int v) { return std::to_string(v); }
std::string toText(int v) { return std::to_string(v); }
std::string toText(bool v) { return v ? "1" : "0"; }

void dumpValue(Dump::IFormatter& f, unsigned int v) { f.writeUnsigned("value", v); }
void dumpValue(Dump::IFormatter& f, int v) { f.writeInt("value", v); }
void dumpValue(Dump::IFormatter& f, bool v) { f.writeBool("value", v); }

}  // namespace

// Placeholder name, kept until addToMap or a deserialize assigns another.
TweakBase::TweakBase() : name("empty") {}
TweakBase::~TweakBase() = default;

Marshal::StreamOpStatus TweakBase::serialize(Marshal::IObjectWriter& writer) {
    writer.writeString(name);
    return Marshal::STREAM_OK;
}

Marshal::StreamOpStatus TweakBase::deserialize(Marshal::IObjectReader& reader) {
    std::string s;
    if (!reader.readString(s)) return Marshal::STREAM_READ_FAILED;
    name = s;
    return Marshal::STREAM_OK;
}

template <class T>
Marshal::StreamOpStatus Tweak<T>::serialize(Marshal::IObjectWriter& writer) {
    Marshal::StreamOpStatus rc = TweakBase::serialize(writer);
    if (rc != Marshal::STREAM_OK) return rc;
    writeValue(writer, value);
    return Marshal::STREAM_OK;
}

template <class T>
Marshal::StreamOpStatus Tweak<T>::deserialize(Marshal::IObjectReader& reader) {
    TweakBase::deserialize(reader);
    // Reads into a copy, so a failed read leaves value unchanged.
    T v = value;
    if (readValue(reader, v) && reader.error() == 0) {
        value = v;
        return Marshal::STREAM_OK;
    }
    return Marshal::STREAM_READ_FAILED;
}

template <class T>
bool Tweak<T>::setString(std::string tweakName, std::string text) {
    if (tweakName != name) return false;
    T v;
    if (!parse(text, v)) return false;
    value = v;
    set = true;
    return true;
}

template <class T>
std::string Tweak<T>::getString() {
    std::string out = name;
    // The name "abc" gets 21 blanks to reach 24 columns; a longer name is not cut and pushes the
    // flag to the right.
    if (out.size() < NAME_WIDTH) out.append(NAME_WIDTH - out.size(), ' ');
    out += set ? '1' : '0';
    out += "    ";
    out += set ? toText(value) : std::string("0");
    return out;
}

template <class T>
void Tweak<T>::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("name", name);
    f.writeBool("set", set);
    dumpValue(f, value);
}

// The template bodies above are visible only here and the header declares these instantiations
// extern, so another value type needs a line in both places and its own helper overloads.
template class Tweak<unsigned int>;
template class Tweak<int>;
template class Tweak<bool>;

TweakCollection::TweakCollection(const char* name) : _name(name ? name : "") {}

TweakCollection::~TweakCollection() = default;

void TweakCollection::addToMap(std::string name, TweakBase* tweak, std::string description) {
    if (!tweak) return;
    // Tweak::setString compares its argument with this name again, so it has to equal the map key
    // for a lookup by key to set the value.
    tweak->name = name;
    _tweaks[name] = Entry{tweak, description};
}

TweakBase* TweakCollection::find(const std::string& name) const {
    auto it = _tweaks.find(name);
    return it == _tweaks.end() ? nullptr : it->second.tweak;
}

std::string TweakCollection::getDescription(const std::string& name) const {
    auto it = _tweaks.find(name);
    return it == _tweaks.end() ? std::string() : it->second.description;
}

std::vector<std::string> TweakCollection::names() const {
    std::vector<std::string> out;
    for (const auto& kv : _tweaks) out.push_back(kv.first);
    return out;
}

bool TweakCollection::setString(const std::string& name, const std::string& value) {
    TweakBase* t = find(name);
    return t && t->setString(name, value);
}

void TweakCollection::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.begin(_name.c_str(), flags);
    for (const auto& kv : _tweaks) {
        f.openLevel(kv.first.c_str());
        kv.second.tweak->dump(f, flags);
        f.closeLevel();
    }
}

}  // namespace Tarsel
