#pragma once
// JSON text as the settings objects and files hold it: bounded in length and
// depth, always an object at the top, written compact.
#include <json/json.h>

#include <cstddef>
#include <string>

namespace Tarsel {

// The longest JSON text a settings object, settings file or record carries.
const size_t MAX_JSON_TEXT = 262144;
// How deeply arrays and objects may nest.
const unsigned MAX_JSON_DEPTH = 32;

// Parses size bytes of JSON text into out; the text may end in one NUL (as
// stored in files), nothing else past it. False for a text above
// MAX_JSON_TEXT, nesting deeper than MAX_JSON_DEPTH, anything but an object
// at the top, or bad syntax; out is then unchanged.
bool parseJsonObject(const char* data, size_t size, Json::Value& out);
bool parseJsonObject(const std::string& text, Json::Value& out);
// Compact text of a value.
std::string toJsonText(const Json::Value& value);
// Whether the value's compact text is within MAX_JSON_TEXT: a value made by
// merging two that are can still be over it.
bool fitsJsonText(const Json::Value& value);
// Merges source into target: members of objects merge member by member,
// anything else in source replaces what target holds. False when either is
// not an object (target unchanged).
bool mergeJsonObjects(Json::Value& target, const Json::Value& source);

}  // namespace Tarsel
