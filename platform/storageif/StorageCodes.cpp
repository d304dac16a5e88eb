/*
 * Turns the numeric codes of the two result enumerations into their names. Each function indexes a
 * static table by the code itself, so a table must list the names in the order of its enumeration,
 * without gaps.
 */
#include "storageif/StorageCodes.h"

namespace StorageDbus {

const char* cmdRcToString(unsigned rc) {
    // RC_RESERVED_15 holds its slot so that 16 still lands on RC_ABORTED.
    static const char* const names[] = {
        "RC_SUCCESS",        "RC_NO_DATABASE",   "RC_NOT_FOUND",        "RC_ALREADY_EXISTS",
        "RC_CORRUPT",        "RC_FAILURE",       "RC_INVALID_ARGUMENT", "RC_VERSION_MISMATCH",
        "RC_MERGE_REFUSED",  "RC_IO_ERROR",      "RC_DRIVE_ERROR",      "RC_LIMIT_REACHED",
        "RC_IN_USE",         "RC_NO_SPACE",      "RC_NOT_READY",        "RC_RESERVED_15",
        "RC_ABORTED",        "RC_DUPLICATE",     "RC_WRONG_RESULT_TYPE",
    };
    // Being unsigned, rc needs only the upper check: 18 is the last name, 19 gives RC_UNKNOWN.
    return rc < sizeof names / sizeof names[0] ? names[rc] : "RC_UNKNOWN";
}

}  // namespace StorageDbus

namespace PSS {

const char* dal_toString(int code) {
    static const char* const names[] = {
        "DAL_SUCCESS",       "DAL_FAILURE",         "DAL_ERROR",          "DAL_NO_DATA",
        "DAL_NOT_FOUND",     "DAL_ALREADY_EXISTS",  "DAL_INVALID_ARGUMENT", "DAL_CORRUPT",
        "DAL_NEWER_VERSION", "DAL_UNKNOWN_VERSION", "DAL_IO_ERROR",       "DAL_IN_USE",
        "DAL_LIMIT_REACHED", "DAL_NO_DATABASE",     "DAL_NO_SPACE",       "DAL_MERGE_REFUSED",
        "DAL_ABORTED",       "DAL_DUPLICATE",       "DAL_DRIVE_ERROR",    "DAL_NOT_READY",
        "DAL_WRONG_RESULT_TYPE",
    };
    // The size is cast to int to keep the comparison signed; negative codes are refused first.
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0])) return "DAL_UNKNOWN";
    return names[code];
}

}  // namespace PSS
