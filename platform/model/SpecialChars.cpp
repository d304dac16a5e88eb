/*
 * Turns a name into a single path component by writing unwanted bytes as "%" and two hex digits,
 * and turns it back. rmSpChar walks the name once, copying valid UTF-8 sequences whole and
 * deciding on each other byte by its value and its place in the name. spChar undoes the escapes,
 * and isValidSpChar runs both to see whether a string is exactly what the escape would give. A
 * change to the escape rules must therefore keep both directions in step.
 */
#include "model/SpecialChars.h"

#include <cctype>
#include <cstring>

namespace Tarsel {

namespace {

const char HEX[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not ours: rmSpChar writes upper case only
}

// Example: "/" is 0x2F and becomes "%2F".
void escape(std::string& out, unsigned char b) {
    out += '%';
    out += HEX[b >> 4];
    out += HEX[b & 0xF];
}

bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i] (a multi-byte one), or 0.
size_t utf8Length(const std::string& s, size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t left = s.size() - i;
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // C0 and C1 are left out as leads because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) return left >= 2 && isCont(at(1)) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !isCont(at(1)) || !isCont(at(2))) return 0;
        if (b == 0xE0 && at(1) < 0xA0) return 0;   // overlong
        if (b == 0xED && at(1) > 0x9F) return 0;   // surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !isCont(at(1)) || !isCont(at(2)) || !isCont(at(3))) return 0;
        if (b == 0xF0 && at(1) < 0x90) return 0;   // overlong
        if (b == 0xF4 && at(1) > 0x8F) return 0;   // beyond U+10FFFF
        return 4;
    }
    // What is left is ASCII, a continuation byte without a lead, or a byte that cannot start a
    // sequence.
    return 0;
}

bool plainByte(unsigned char b, bool fatSafe) {
    if (b < 0x20 || b == 0x7F || b >= 0x80) return false;
    // "%" has to be escaped itself, or a name holding the text "%2F" would come back as "/".
    if (b == '/' || b == '\\' || b == '%') return false;
    // strchr would also match the closing NUL for b == 0, but control bytes have already returned
    // above.
    if (fatSafe && std::strchr("\"*:<>?|", b)) return false;
    return true;
}

// Windows refuses these as a name's stem (the part before the first dot,
// trailing spaces dropped), whatever the case and the extension.
bool isDeviceStem(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* f : fixed)
        if (stem == f) return true;
    // Any digit counts, so COM0 and LPT0 are treated as device names as well.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

}  // namespace

std::string rmSpChar(std::string name, bool fatSafe) {
    if (name.empty()) return "%";  // a lone "%" never starts an escape otherwise
    std::string out;
    out.reserve(name.size());
    const size_t n = name.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80) {
            size_t len = utf8Length(name, i);
            // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
            bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
            if (len && !c1) {
                out.append(name, i, len);
                i += len;
            } else {
                // Only this byte is escaped, and the next one is judged afresh. For U+0085, bytes
                // C2 85, the lone 85 then fails too and the result is "%C2%85".
                escape(out, b);
                ++i;
            }
            continue;
        }
        bool plain = plainByte(b, fatSafe);
        if (i == 0 && (b == '.' || (fatSafe && b == ' '))) plain = false;
        if (i == n - 1 && fatSafe && (b == '.' || b == ' ')) plain = false;
        // Escaping the first letter is enough to break the device name: "con.txt" becomes
        // "%63on.txt".
        if (i == 0 && fatSafe && isDeviceStem(name)) plain = false;
        if (plain)
            out += static_cast<char>(b);
        else
            escape(out, b);
        ++i;
    }
    return out;
}

std::string spChar(const std::string& s) {
    // Must come before the loop, which would keep a lone "%" as it stands; this is the form
    // rmSpChar gives an empty name.
    if (s == "%") return "";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Together with the loop's own ++i this passes all three characters of the escape.
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool isValidSpChar(const std::string& s, bool fatSafe) {
    // Example: "%41" decodes to "A", which needs no escape, so the strings differ and the answer
    // is false.
    return !s.empty() && rmSpChar(spChar(s), fatSafe) == s;
}

}  // namespace Tarsel
