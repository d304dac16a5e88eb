/*
 * Checks the escaping that turns a name into a single path component: rmSpChar replaces bytes that
 * may not stay by % and two capital hex digits, spChar turns them back, and isValidSpChar accepts
 * only the exact escaped form. expectSafe states the rules for one name and ties the three
 * together; a fixed table and a random run both feed it. The fatSafe flag adds the FAT rules and
 * has to be the same for escaping and checking.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/SpecialChars.h"

using Tarsel::isValidSpChar;
using Tarsel::rmSpChar;
using Tarsel::spChar;

namespace {

// Checks the shape only: the lead byte gives the length, as 0xE2 >> 4 = 14 means 3, and 10xxxxxx
// bytes must follow. Overlong forms and surrogates have this shape too, so the table pins them
// instead.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (!len || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// What every escaped name must be, whatever it came from.
void expectSafe(const std::string& name, bool fatSafe) {
    std::string out = rmSpChar(name, fatSafe);
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes -> " + out);
    // Must stop here when empty, because out[0] and out.back() below need a character.
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
    EXPECT_NE(out[0], '.');
    // unsigned char keeps bytes from 0x80 up positive; as negative values they would count as
    // below 0x20.
    for (unsigned char c : out) {
        EXPECT_FALSE(c < 0x20 || c == 0x7F) << int(c);
        EXPECT_TRUE(c != '/' && c != '\\');
        if (fatSafe) {
            EXPECT_EQ(std::strchr("\"*:<>?|", c), nullptr) << c;
        }
    }
    EXPECT_TRUE(validUtf8(out));
    EXPECT_EQ(out.find("\xC2\x80"), std::string::npos);
    if (fatSafe) {
        EXPECT_NE(out.back(), '.');
        EXPECT_NE(out.back(), ' ');
        EXPECT_NE(out[0], ' ');
    }
    EXPECT_EQ(spChar(out), name);
    EXPECT_TRUE(isValidSpChar(out, fatSafe));
}

struct Case {
    std::string name;
    std::string escaped;  // with fatSafe true
};

// The empty name becomes "%", which no other name yields, since a real percent becomes "%25". In
// "..." the first dot is escaped as leading and the last as trailing. Device names get their first
// letter escaped, C as %43, even with an extension, but CONSOLE and COM10 are no device names. The
// literal after \xA2 is split because the hex escape would swallow the b.
const std::vector<Case> kCases = {
    {"Cable 1", "Cable 1"},
    {"A1", "A1"},
    {"Site-B_floor2 (east) #4 & more~", "Site-B_floor2 (east) #4 & more~"},
    {"", "%"},
    {".", "%2E"},
    {"..", "%2E%2E"},
    {"...", "%2E.%2E"},
    {".hidden", "%2Ehidden"},
    {"a/b", "a%2Fb"},
    {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
    {"a\\b", "a%5Cb"},
    {"100%", "100%25"},
    {"%", "%25"},
    {"%41", "%2541"},
    {std::string("nul\0byte", 8), "nul%00byte"},
    {"tab\there\n", "tab%09here%0A"},
    {"del\x7f", "del%7F"},
    {"a:b*c?d\"e<f>g|h", "a%3Ab%2Ac%3Fd%22e%3Cf%3Eg%7Ch"},
    {"end.", "end%2E"},
    {"end ", "end%20"},
    {" lead", "%20lead"},
    {"mid dle.x", "mid dle.x"},
    {"CON", "%43ON"},
    {"con.tst", "%63on.tst"},
    {"Lpt1", "%4Cpt1"},
    {"COM9 .txt", "%43OM9 .txt"},
    {"CONSOLE", "CONSOLE"},
    {"COM10", "COM10"},
    {"C\xC3\xA2" "ble \xE2\x82\xAC", "C\xC3\xA2" "ble \xE2\x82\xAC"},  // valid UTF-8 stays
    {"\xF0\x9F\x94\x8C plug", "\xF0\x9F\x94\x8C plug"},
    {"bad\xC3", "bad%C3"},
    {"\xC0\xAF", "%C0%AF"},              // overlong "/"
    {"\xED\xA0\x80", "%ED%A0%80"},       // surrogate
    {"\xF4\x90\x80\x80", "%F4%90%80%80"},  // beyond U+10FFFF
    {"c1\xC2\x85", "c1%C2%85"},          // NEL, a C1 control
    {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
};

TEST(SpecialChars, EscapesTable) {
    for (const Case& c : kCases) {
        EXPECT_EQ(rmSpChar(c.name, true), c.escaped) << c.escaped;
        expectSafe(c.name, true);
        expectSafe(c.name, false);
    }
}

TEST(SpecialChars, WithoutFatRulesOnlyPathCharactersAreEscaped) {
    EXPECT_EQ(rmSpChar("a:b?c", false), "a:b?c");
    EXPECT_EQ(rmSpChar("CON", false), "CON");
    EXPECT_EQ(rmSpChar("end. ", false), "end. ");
    EXPECT_EQ(rmSpChar("..", false), "%2E.");
    EXPECT_EQ(rmSpChar("a/b%", false), "a%2Fb%25");
    EXPECT_FALSE(isValidSpChar("a:b"));
    EXPECT_TRUE(isValidSpChar("a:b", false));
}

TEST(SpecialChars, IsValidAcceptsOnlyExactEscapedForms) {
    struct V {
        const char* s;
        bool valid;
    };
    // A form is valid when unescaping and escaping again gives it back: "%41" becomes A, which
    // stays A, and "%2e" is no escape, so its percent would become "%25".
    const V table[] = {
        {"Cable 1", true}, {"%", true},      {"%2E", true},     {"100%25", true},
        {"", false},       {".", false},     {"..", false},     {"a/b", false},
        {"%2e", false},    {"%41", false},   {"%4", false},     {"50%off", false},
        {"%%", false},     {"x.", false},    {"con", false},    {" x", false},
        {"a:b", false},    {"\x01", false},  {"bad\xC3", false}, {"%C3", true},
    };
    for (const V& v : table) EXPECT_EQ(isValidSpChar(v.s), v.valid) << v.s;
}

TEST(SpecialChars, SpCharKeepsPercentsThatStartNoEscape) {
    EXPECT_EQ(spChar("50%off"), "50%off");
    EXPECT_EQ(spChar("%4"), "%4");
    EXPECT_EQ(spChar("%2e"), "%2e");
    EXPECT_EQ(spChar("a%2Fb_0.tst"), "a/b_0.tst");
}

TEST(SpecialChars, RandomNamesRoundTripSafely) {
    std::mt19937 rng(20240611);
    static const char kAlphabet[] = "aZ09 ._-%/\\:*?\"<>|\x01\x7f\xC2\xC3\xA9\x80\xE2\x82\xAC\xF0\x9F\xED\xFF";
    // sizeof counts the closing NUL, so that byte can be drawn as well.
    const std::string alphabet = std::string(kAlphabet, sizeof kAlphabet);  // with its NUL
    std::uniform_int_distribution<int> len(0, 12), pick(0, static_cast<int>(alphabet.size()) - 1),
        byte(0, 255), coin(0, 1);
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        int n = len(rng);
        bool raw = coin(rng);
        for (int k = 0; k < n; ++k)
            name += raw ? static_cast<char>(byte(rng)) : alphabet[pick(rng)];
        expectSafe(name, true);
        expectSafe(name, false);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
