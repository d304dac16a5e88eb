/*
 * Builds JSON-like text from the labelled values an object writes about itself. Each write goes
 * through key(), which places the commas and opens the outermost brace on first use. _depth counts
 * the open braces and _first tells whether the current level is still empty. toString runs an
 * object's dump through a fresh formatter.
 */
#include "trace/Dump.h"

#include <cstdio>

namespace Dump {

namespace {
std::string quote(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are copied unchanged; as negative values they would pass the
    // c < 0x20 test and be escaped.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
}  // namespace

// Opening the brace here lets an object write its fields without calling begin. A null label
// leaves the value bare.
void TextFormatter::key(const char* label) {
    if (_depth == 0) {
        _out += "{";
        _depth = 1;
        _first = true;
    }
    if (!_first) _out += ", ";
    _first = false;
    if (label) _out += quote(label) + ": ";
}

void TextFormatter::begin(const char* name, const DumpFlags&) {
    if (name) writeText("ClassName", name);
}
void TextFormatter::writeText(const char* label, const std::string& v) { key(label); _out += quote(v); }
void TextFormatter::writeUnsigned(const char* label, unsigned long long v) { key(label); _out += std::to_string(v); }
void TextFormatter::writeInt(const char* label, long long v) { key(label); _out += std::to_string(v); }
void TextFormatter::writeBool(const char* label, bool v) { key(label); _out += v ? "true" : "false"; }
void TextFormatter::writeDouble(const char* label, double v) {
    key(label);
    char buf[32];
    // 17 significant digits bring a double back exactly; 0.1 prints as 0.10000000000000001.
    snprintf(buf, sizeof buf, "%.17g", v);
    _out += buf;
}
void TextFormatter::openLevel(const char* label) {
    key(label);
    _out += "{";
    ++_depth;
    // The new level is empty, so its first member takes no comma.
    _first = true;
}
void TextFormatter::closeLevel() {
    // The outermost brace stays open for further members; str() closes it.
    if (_depth > 1) {
        _out += "}";
        --_depth;
        // The closed level was itself a member of its parent, so the next one needs a comma: {"a":
        // {}, "b": 1.
        _first = false;
    }
}
std::string TextFormatter::str() const {
    // Works on a copy, so writing may go on afterwards. With nothing written _depth is 0, and the
    // result is {}.
    std::string s = _out.empty() ? "{" : _out;
    for (int d = _depth; d > 0; --d) s += "}";
    if (_out.empty()) s += "}";
    return s;
}

std::string toString(const IDumpable& obj, DumpLevel level) {
    TextFormatter f;
    DumpFlags flags;
    flags.level = level;
    obj.dump(f, flags);
    return f.str();
}

}  // namespace Dump
