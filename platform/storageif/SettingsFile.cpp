/*
 * Reads and writes JSON settings stored as the single section of a PFile, and combines reference
 * settings with a working copy. Reading goes through readJsonFile, which has readOneSection judge
 * the file's shape before the text is parsed; writing goes through writeJsonFile. The two classes
 * supply their section type to these and merge or convert the parsed values.
 */
#include "storageif/SettingsFile.h"

#include <string>

#include "marshal/Marshal.h"
#include "model/JsonText.h"
#include "pfile/PFile.h"
#include "trace/TraceBuffer.h"

namespace PSS {

// Called by writeJsonFile once the section is written and before the file is closed; null means no
// call.
void (*settingsFileStaged)() = nullptr;

// Turns a failed folder sync into success with a warning, since the file itself is written. Other
// close results pass through unchanged.
int notSyncedIsWritten(int closed, const std::string& path) {
    if (closed != PFile::PFILE_NOT_SYNCED) return closed;
    TraceBuffer::trace(0, TRACE_WARNING, "%s: written, but its folder sync failed", path.c_str());
    return 0;
}

// Gives -1 when the file cannot be opened and -2 for a failure after that, a refusal by accept
// included. An empty accept skips that test.
int readOneSection(const std::string& path, PFile::Section& s,
                   const std::function<bool(const PFile::Header&)>& accept) {
    PFile::FileReader r;
    if (r.open(path) != 0) return -1;
    // The header is judged before the payload is read into memory.
    PFile::Header h;
    int rc = r.peek(h);
    if (rc == 0 && accept && !accept(h)) rc = -2;
    if (rc == 0) rc = r.read(s, true);
    // One section and nothing after it: a file cut short or padded is damaged.
    if (rc == 0 && r.peek(h) != PFile::PFILE_END) rc = -2;
    r.close();
    return rc == 0 ? 0 : -2;
}

// Each failure gives -1. out and version change only once the text has parsed, so a caller keeps
// its old values on failure.
int readJsonFile(const std::string& path, unsigned short sectionType, Json::Value& out,
                 unsigned short& version) {
    // The file may come from a client's drive.
    PFile::Section s;
    // The extra byte in the size limit is the terminating NUL that writeJsonFile stores with the
    // text.
    int rc = readOneSection(path, s, [&](const PFile::Header& h) {
        return h.getType() == sectionType && h.getSize() <= Tarsel::MAX_JSON_TEXT + 1;
    });
    if (rc != 0 || s.getType() != sectionType || !s.getData()) return -1;
    Json::Value v;
    if (!Tarsel::parseJsonObject(reinterpret_cast<const char*>(s.getData()), s.getSize(), v))
        return -1;
    out.swap(v);
    version = s.getVersion();
    return 0;
}

int writeJsonFile(const std::string& path, unsigned short sectionType, const Json::Value& content,
                  unsigned short version, bool sync) {
    if (!content.isObject()) return -1;
    std::string text = Tarsel::toJsonText(content);
    // Keeps what is written readable: a text of exactly MAX_JSON_TEXT bytes becomes MAX_JSON_TEXT
    // + 1 with its NUL, the most readJsonFile accepts.
    if (text.size() > Tarsel::MAX_JSON_TEXT) return -1;
    PFile::FileWriter w;
    PFile::Section s;
    int rc = w.open(path);
    if (rc == 0) rc = s.set(sectionType, version, 1, text.c_str(), uint32_t(text.size() + 1), false, 3);
    if (rc == 0) rc = w.write(s);
    if (rc == 0 && settingsFileStaged) settingsFileStaged();
    int closed = notSyncedIsWritten(w.close(sync), path);
    return rc == 0 && closed == 0 ? 0 : -1;
}

int SharedSettingsDB::readSettingsPFile(const std::string& path, Json::Value* out,
                                        unsigned short* version) {
    if (!out || !version) return -1;
    return readJsonFile(path, SECTION_TYPE, *out, *version);
}

bool SharedSettingsDB::writeSettingsPFile(const std::string& path, Json::Value& content,
                                          unsigned short version) {
    return writeJsonFile(path, SECTION_TYPE, content, version, true) == 0;
}

namespace {

// What a reference holds for every locale (none: an empty object).
Json::Value commonOf(const Json::Value& ref) {
    // A missing or null part becomes an empty object to merge into; another kind of value is
    // returned as it is.
    Json::Value common = ref.get("common", Json::Value());
    return common.isNull() ? Json::Value(Json::objectValue) : common;
}

}  // namespace

bool SharedSettingsDB::extractLocalizedSharedSettings(Json::Value* ref, Tarsel::LocaleType locale,
                                                      Json::Value& out) {
    if (!ref || !ref->isObject() || locale == Tarsel::LOCALE_NOT_SET) return false;
    // Looked up through a const reference because JsonCpp's non-const operator[] would insert a
    // null member into ref when the key is missing.
    const Json::Value& locales = static_cast<const Json::Value&>(*ref)["locales"];
    const std::string key = std::to_string(locale);
    if (!locales.isObject() || !locales.isMember(key) || !locales[key].isObject()) return false;
    Json::Value result = commonOf(*ref);
    if (!Tarsel::mergeJsonObjects(result, locales[key])) return false;
    // Set after the merge so that it names the locale used, whatever the merged parts held. For
    // locale 3, common {"a":1} and locales {"3":{"b":2}} give {"a":1,"b":2,"locale":3}.
    result["locale"] = locale;
    out.swap(result);
    return true;
}

bool SharedSettingsDB::extractLocalizedSharedSettings(Json::Value* working, Json::Value* ref,
                                                      Json::Value& out) {
    if (!working || !working->isObject() || !ref || !ref->isObject()) return false;
    // "locale" sits in content that clients store into (a store over an
    // unreadable copy writes theirs alone), so it may be gone, no number, or
    // one the reference has dropped. The merge must not fail on that, or the
    // copy could never be read again: the reference's common part still holds.
    const Json::Value locale = working->get("locale", Json::Value());
    // asInt throws on values such as objects, so isInt comes first. This key is all that is taken
    // from working: its other settings are not merged here.
    if (locale.isInt() && locale.asInt() != Tarsel::LOCALE_NOT_SET &&
        extractLocalizedSharedSettings(ref, locale.asInt(), out))
        return true;
    Json::Value common = commonOf(*ref);
    if (!common.isObject()) return false;
    out.swap(common);
    return true;
}

bool SharedSettingsDB::mergeSharedSettingsJsonValues(Json::Value& target, Json::Value* source) {
    return source && Tarsel::mergeJsonObjects(target, *source);
}

bool SharedSettingsDB::mergeJsonValues(Json::Value& target, Json::Value& source) {
    return Tarsel::mergeJsonObjects(target, source);
}

bool SharedSettingsDB::getInstJsonFromBlob(const unsigned char* blob, unsigned size,
                                           Json::Value& out) {
    if (!blob || size == 0) return false;
    Marshal::ByteStreamReader r(blob, size);
    Tarsel::InstrumentSettings s;
    // Bytes left over after the settings make the blob invalid, just like a failed read.
    if (s.deserialize(r) != Marshal::STREAM_OK || r.remaining() != 0) return false;
    out = s.toJson();
    return true;
}

// The whole file is read and parsed, so damaged content gives -1 rather than a version.
int DrovelSettingsFile::getObjectVersion(const std::string& path, unsigned short& version) {
    Json::Value ignored;
    return readJsonFile(path, SECTION_TYPE, ignored, version);
}

int DrovelSettingsFile::mergeFiles(const std::string& ref, const std::string& working) {
    Json::Value r, w;
    unsigned short rv = 0, wv = 0;
    if (readJsonFile(ref, SECTION_TYPE, r, rv) != 0) return -1;
    if (readJsonFile(working, SECTION_TYPE, w, wv) != 0) return -1;
    // The working values are merged into the reference, and the result replaces the working file
    // under the reference's version: with rv 5 and wv 4, it is written as 5.
    if (!Tarsel::mergeJsonObjects(r, w)) return -1;
    return writeJsonFile(working, SECTION_TYPE, r, rv, true);
}

int DrovelSettingsFile::getSettings(Tarsel::DrovelSettings& settings, const std::string& path) {
    Json::Value v;
    unsigned short version = 0;
    if (readJsonFile(path, SECTION_TYPE, v, version) != 0) return -1;
    return settings.fromJson(&v) ? 0 : -1;
}

int DrovelSettingsFile::extractJsonObject(const std::string& path, Json::Value& value,
                                          unsigned short& version) {
    return readJsonFile(path, SECTION_TYPE, value, version);
}

int DrovelSettingsFile::writeSettings(const Tarsel::DrovelSettings& settings,
                                      unsigned short version, const std::string& path, bool sync) {
    return writeJsonFile(path, SECTION_TYPE, settings.toJson(), version, sync);
}

}  // namespace PSS
