/*
 * Tests raw numbers against the result enumerations, turns them into fixed texts, and puts two
 * ScaledInt values in order. The functions share no state and can be called in any order. The
 * validity checks refuse 0, while the name functions take any number and answer "unknown" for one
 * they do not list.
 */
#include "model/ResultTypes.h"

#include <cmath>

#include "model/ResultRecord.h"

namespace Tarsel {

bool isValidResultType(unsigned type) {
    return type == RESULT_TYPE_COPPER || type == RESULT_TYPE_FIBER;
}

bool isValidFiberTestType(unsigned type) {
    // Holds only while the fiber kinds are numbered without gaps; a kind added after the last one
    // needs the upper bound moved.
    return type >= FIBER_TEST_OTDR && type <= FIBER_TEST_INSPECTION;
}

bool isValidCopperTestType(unsigned type) {
    return type == COPPER_TEST_AUTOTEST || type == COPPER_TEST_WIREMAP;
}

bool isValidTestVerdict(unsigned verdict) {
    return verdict >= VERDICT_PASS && verdict <= VERDICT_INFO_ONLY;
}

const char* resultTypeName(unsigned type) {
    switch (type) {
        case RESULT_TYPE_NONE: return "none";
        case RESULT_TYPE_COPPER: return "copper";
        case RESULT_TYPE_FIBER: return "fiber";
        default: return "unknown";
    }
}

const char* fiberTestTypeName(unsigned type) {
    switch (type) {
        case FIBER_TEST_OTDR: return "OTDR";
        case FIBER_TEST_LOSS_LENGTH: return "loss/length";
        case FIBER_TEST_POWER_METER: return "power meter";
        case FIBER_TEST_INSPECTION: return "inspection";
        default: return "unknown";
    }
}

const char* verdictName(unsigned verdict) {
    switch (verdict) {
        case VERDICT_NONE: return "none";
        case VERDICT_PASS: return "pass";
        case VERDICT_PASS_STAR: return "pass*";
        case VERDICT_FAIL: return "fail";
        case VERDICT_INFO_ONLY: return "info only";
        default: return "unknown";
    }
}

namespace rec {

// Gives -1, 0 or 1. Example: (150, 2) against (16, 1) has target 2, da 0 and db 1, so 150 is
// compared with 160 and the result is -1.
int compareScaled(const ScaledInt& a, const ScaledInt& b) {
    if (a.isSameAs(b)) return 0;
    // 64-bit differences: scales read from outside bytes may be anything.
    int64_t target = a.getScale() > b.getScale() ? a.getScale() : b.getScale();
    int64_t da = target - a.getScale(), db = target - b.getScale();
    // target is the larger scale, so at least one of da and db is 0 and at most one side gets
    // multiplied.
    if (da <= 30 && db <= 30) {
        __int128 x = a.getValue(), y = b.getValue();
        bool over = false;
        // Even 128 bits can overflow within 30 steps: a value near the int64_t limit times 10^20
        // is past 2^127.
        for (int64_t i = 0; i < da && !over; ++i) over = __builtin_mul_overflow(x, 10, &x);
        for (int64_t i = 0; i < db && !over; ++i) over = __builtin_mul_overflow(y, 10, &y);
        if (!over) return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Scales that far apart, or values too large for them, are not a meter's:
    // an approximate order will do.
    long double x = static_cast<long double>(a.getValue()) *
                    std::pow(10.0L, -static_cast<long double>(a.getScale()));
    long double y = static_cast<long double>(b.getValue()) *
                    std::pow(10.0L, -static_cast<long double>(b.getScale()));
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace rec
}  // namespace Tarsel
