/*
 * Turns JSON text into object values and back, and merges one object into another. A parse goes
 * through the length and NUL checks, then the reader, then a walk over the nesting; the caller's
 * value is touched by a swap at the very end.
 */
#include "model/JsonText.h"

#include <exception>
#include <memory>

namespace Tarsel {

namespace {

// Depth of the deepest nesting, stopping as soon as it passes limit.
bool withinDepth(const Json::Value& v, unsigned depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    if (!v.isObject() && !v.isArray()) return true;
    for (const Json::Value& child : v)
        if (!withinDepth(child, depth + 1)) return false;
    return true;
}

// Recurses just where both sides hold an object: {"a":{"x":1}} merged with {"a":{"y":2}} gives
// {"a":{"x":1,"y":2}}. An array or a null in source replaces the member; null does not delete it.
void mergeInto(Json::Value& target, const Json::Value& source) {
    for (const std::string& name : source.getMemberNames()) {
        const Json::Value& s = source[name];
        if (s.isObject() && target.isMember(name) && target[name].isObject())
            mergeInto(target[name], s);
        else
            target[name] = s;
    }
}

}  // namespace

bool parseJsonObject(const char* data, size_t size, Json::Value& out) {
    if (!data && size) return false;
    // The one trailing NUL is dropped before the limit is tested, so it does not count towards the
    // length; a second one fails in the loop below.
    if (size && data[size - 1] == '\0') --size;
    if (size == 0 || size > MAX_JSON_TEXT) return false;
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\0') return false;
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["allowComments"] = true;
    b["strictRoot"] = true;
    b["stackLimit"] = static_cast<int>(MAX_JSON_DEPTH) + 1;
    b["failIfExtra"] = true;
    b["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    // The reader throws when the nesting passes its stack limit.
    try {
        if (!reader->parse(data, data + size, &v, &errors)) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (!v.isObject() || !withinDepth(v, 1)) return false;
    out.swap(v);
    return true;
}

bool parseJsonObject(const std::string& text, Json::Value& out) {
    return parseJsonObject(text.data(), text.size(), out);
}

std::string toJsonText(const Json::Value& value) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, value);
}

bool fitsJsonText(const Json::Value& value) { return toJsonText(value).size() <= MAX_JSON_TEXT; }

bool mergeJsonObjects(Json::Value& target, const Json::Value& source) {
    if (!target.isObject() || !source.isObject()) return false;
    // Merging into a copy keeps source unchanged during the recursion even if it is target itself
    // or a part of it.
    Json::Value merged = target;
    mergeInto(merged, source);
    target.swap(merged);
    return true;
}

}  // namespace Tarsel
