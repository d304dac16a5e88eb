#pragma once
// The enumerations of stored test results, and the serial type identifiers
// of their records (object-model subsystem 0x0093; result classes 0x01xx).
#include <cstdint>

namespace Tarsel {

enum ResultType : unsigned {
    RESULT_TYPE_NONE = 0,
    RESULT_TYPE_COPPER = 1,
    RESULT_TYPE_FIBER = 2,
};

enum CableEnd : unsigned {
    CABLE_END_1 = 1,
    CABLE_END_2 = 2,
};

// The kinds of fiber test; a fiber result holds at most one of each.
enum FiberTestType : unsigned {
    FIBER_TEST_OTDR = 1,
    FIBER_TEST_LOSS_LENGTH = 2,
    FIBER_TEST_POWER_METER = 3,
    FIBER_TEST_INSPECTION = 4,
};

enum CopperTestType : unsigned {
    COPPER_TEST_AUTOTEST = 1,   // certification against a limit
    COPPER_TEST_WIREMAP = 2,    // wiring only
};

// A test's verdict; a result's status is the verdict of its worst test.
enum TestVerdict : unsigned {
    VERDICT_NONE = 0,        // a result without tests
    VERDICT_PASS = 1,
    VERDICT_PASS_STAR = 2,   // passed within the meter's accuracy
    VERDICT_FAIL = 3,
    VERDICT_INFO_ONLY = 4,   // documentation only: no limit applied
};

// Why a merge refused a test; several bits may be set. 0: merged.
enum MergeFlag : int {
    MERGE_OK = 0,
    MERGE_NO_TEST = 0x01,        // a null test
    MERGE_TEST_EXISTS = 0x02,    // the result holds a test of that kind and replace was false
    MERGE_HAS_WARNINGS = 0x04,   // the test carries warnings and they were not to be ignored
    MERGE_INVALID_TEST = 0x08,   // the test's kind or verdict is not one this model knows
};

bool isValidResultType(unsigned type);        // 1 or 2
bool isValidFiberTestType(unsigned type);     // 1 to 4
bool isValidCopperTestType(unsigned type);    // 1 or 2
bool isValidTestVerdict(unsigned verdict);    // 1 to 4 (what a test may carry)

const char* resultTypeName(unsigned type);
const char* fiberTestTypeName(unsigned type);
const char* verdictName(unsigned verdict);

// Serial type identifiers (class version 1 each).
enum ResultSerialTypeID : uint32_t {
    SERIAL_FIBER_TEST = 0x00930101,
    SERIAL_COPPER_TEST = 0x00930102,
    SERIAL_RESULT_SUMMARY = 0x00930103,
    SERIAL_RESULT_SUMMARY_LIST = 0x00930104,
    SERIAL_FIBER_RESULT_METADATA = 0x00930105,
};

}  // namespace Tarsel
