/*
 * Reads the board's configuration number from a file and converts times between time_t and
 * fixed-form UTC text. None of it keeps state between calls, and bad input yields a fallback
 * value, not an error. fromSysinfoTime checks its result by formatting it again with
 * toSysinfoTime, so the two have to keep the same form.
 */
#include "board/Board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storageif/StorageRoot.h"

namespace ArmUtils {

int getMainBoardHardwareConfig() {
    std::string path = PSS::rooted("/etc/mainboard-hwconfig");
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[32] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(buf, &end, 10);
    // Text after the number is ignored, so "12" followed by a newline gives 12. No digits or a
    // value out of range gives 0, which callers cannot tell from a stored 0.
    if (end == buf || errno != 0 || v < -2147483647L || v > 2147483647L) return 0;
    return static_cast<int>(v);
}

}  // namespace ArmUtils

namespace SysinfoUser {

std::string toSysinfoTime(time_t t) {
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return std::string();
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

int32_t fromSysinfoTime(const char* text, int32_t otherwise) {
    if (!text || std::strlen(text) != 20) return otherwise;
    static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
    for (int i = 0; i < 20; ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return otherwise;
    }
    auto num = [&](int at, int len) {
        int v = 0;
        for (int i = 0; i < len; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    // Month 00 becomes -1 and passes this test; timegm then moves it to December of the year
    // before, and the comparison below refuses it.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return otherwise;
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1) || t < INT32_MIN || t > INT32_MAX) return otherwise;
    // A day beyond the month's end normalises into the next: not our form.
    if (toSysinfoTime(t) != text) return otherwise;
    return static_cast<int32_t>(t);
}

}  // namespace SysinfoUser
