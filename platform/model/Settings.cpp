/*
 * Keeps two kinds of settings, each a JSON object, and moves them to and from a record that holds
 * the JSON as counted text. Settings::create looks at the record's type to choose the class, then
 * lets that object read the whole record. Both classes share the same helpers for writing, reading
 * and checking the size, but one keeps the parsed value and the other keeps the text. New content
 * is first built in locals and replaces the old only after every check has passed.
 */
#include "model/Settings.h"

#include <memory>

#include "marshal/Record.h"
#include "model/JsonText.h"

namespace Tarsel {

namespace rec = Marshal::record;

namespace {

// Record body of both: the JSON text as a counted string.
Marshal::StreamOpStatus writeText(Marshal::IObjectWriter& w, uint8_t version, uint32_t type,
                                  const std::string& text) {
    return rec::write(w, version, type, [&](Marshal::IObjectWriter& body) {
        Marshal::writeCountedString(body, text);
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus readText(Marshal::IObjectReader& r, uint8_t version, uint32_t type,
                                 Json::Value& out) {
    return rec::read(r, version, type, [&](Marshal::IObjectReader& body) {
        uint32_t count = 0;
        if (!body.readU32(count)) return rec::failed(body);
        // The count comes from the record, so it is checked before anything is allocated. It
        // includes the closing NUL, hence the + 1. A count beyond the bytes left is reported as a
        // failed read, even when it is also above the bound.
        if (count == 0 || count > MAX_JSON_TEXT + 1 || count > body.remaining())
            return count > body.remaining() ? Marshal::STREAM_READ_FAILED : Marshal::STREAM_DAMAGED;
        std::vector<uint8_t> bytes;
        if (!body.readBlock(bytes, count)) return rec::failed(body);
        // The closing NUL is part of the format. bytes.back() is valid here because a count of 0
        // was refused above.
        if (bytes.back() != 0) return Marshal::STREAM_DAMAGED;
        if (!parseJsonObject(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out))
            return Marshal::STREAM_DAMAGED;
        return Marshal::STREAM_OK;
    });
}

// Also for what a client sent: written back out, its text can be longer than
// the client's (numbers at full precision), and one over the bound could not
// be read back.
bool acceptable(const Json::Value* value, std::string& text) {
    // text is filled in even when the size check then fails, so callers pass a local and use it
    // only on true.
    if (!value || !value->isObject()) return false;
    text = toJsonText(*value);
    return text.size() <= MAX_JSON_TEXT;
}

}  // namespace

Settings* Settings::create(const unsigned char* data, unsigned size,
                           Marshal::StreamOpStatus& status) {
    // This status stands for null data or fewer bytes than a header; later steps overwrite it.
    status = Marshal::STREAM_READ_FAILED;
    if (!data || size < Marshal::Header::SIZE) return nullptr;
    Marshal::ByteStreamReader peek(data, size);
    Marshal::Header h(0, 0, 0);
    status = h.deserialize(peek);
    if (status != Marshal::STREAM_OK) return nullptr;
    std::unique_ptr<Settings> s;
    if (h.getSerialTypeID() == InstrumentSettings::SERIAL_TYPE_ID)
        s.reset(new InstrumentSettings);
    else if (h.getSerialTypeID() == DrovelSettings::SERIAL_TYPE_ID)
        s.reset(new DrovelSettings);
    else {
        status = Marshal::STREAM_WRONG_TYPE;
        return nullptr;
    }
    // A second reader starts again at the first byte, because deserialize reads the header itself
    // and peek has already moved past it.
    Marshal::ByteStreamReader r(data, size);
    status = s->deserialize(r);
    // The record must fill the buffer exactly; bytes after it make the whole input damaged.
    if (status == Marshal::STREAM_OK && r.remaining() != 0) status = Marshal::STREAM_DAMAGED;
    // On failure the unique_ptr deletes the half-read object; on success ownership passes to the
    // caller.
    return status == Marshal::STREAM_OK ? s.release() : nullptr;
}

InstrumentSettings::InstrumentSettings() : _content(Json::objectValue) {}

bool InstrumentSettings::fromJson(const Json::Value* value) {
    std::string text;
    if (!acceptable(value, text)) return false;
    _content = *value;
    return true;
}

Marshal::StreamOpStatus InstrumentSettings::serialize(Marshal::IObjectWriter& writer) {
    return writeText(writer, CLASS_VERSION, SERIAL_TYPE_ID, toJsonText(_content));
}

Marshal::StreamOpStatus InstrumentSettings::deserialize(Marshal::IObjectReader& reader) {
    Json::Value v;
    Marshal::StreamOpStatus st = readText(reader, CLASS_VERSION, SERIAL_TYPE_ID, v);
    if (st != Marshal::STREAM_OK) return st;
    std::string text;
    // A record within the bound can still grow past it when its value is written out again, so it
    // is checked in that form too.
    if (!acceptable(&v, text)) return Marshal::STREAM_DAMAGED;
    _content.swap(v);
    return st;
}

void InstrumentSettings::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("content", toJsonText(_content));
}

DrovelSettings::DrovelSettings() : _text("{}") {}

Json::Value DrovelSettings::toJson() const {
    Json::Value v(Json::objectValue);
    // _text starts as "{}" and is otherwise replaced only by text that acceptable wrote from a
    // JSON object.
    parseJsonObject(_text, v);
    return v;
}

bool DrovelSettings::fromJson(const Json::Value* value) {
    std::string text;
    if (!acceptable(value, text)) return false;
    _text.swap(text);
    return true;
}

Marshal::StreamOpStatus DrovelSettings::serialize(Marshal::IObjectWriter& writer) {
    return writeText(writer, CLASS_VERSION, SERIAL_TYPE_ID, _text);
}

Marshal::StreamOpStatus DrovelSettings::deserialize(Marshal::IObjectReader& reader) {
    Json::Value v;
    Marshal::StreamOpStatus st = readText(reader, CLASS_VERSION, SERIAL_TYPE_ID, v);
    if (st != Marshal::STREAM_OK) return st;
    std::string text;
    if (!acceptable(&v, text)) return Marshal::STREAM_DAMAGED;
    // Keeps the text as written again from the parsed value, not the record's own bytes, so a
    // later serialize may give different text for the same content.
    _text.swap(text);
    return st;
}

void DrovelSettings::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("text", _text);
}

}  // namespace Tarsel
