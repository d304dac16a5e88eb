#pragma once
// Client return codes, internal (DAL) result codes and the enumerations that
// clients and the service share.

namespace StorageDbus {

// The code a response signal carries.
enum CmdReturnCode : unsigned {
    RC_SUCCESS = 0,
    RC_NO_DATABASE = 1,
    RC_NOT_FOUND = 2,
    RC_ALREADY_EXISTS = 3,
    RC_CORRUPT = 4,
    RC_FAILURE = 5,
    RC_INVALID_ARGUMENT = 6,
    RC_VERSION_MISMATCH = 7,
    RC_MERGE_REFUSED = 8,
    RC_IO_ERROR = 9,
    RC_DRIVE_ERROR = 10,
    RC_LIMIT_REACHED = 11,
    RC_IN_USE = 12,
    RC_NO_SPACE = 13,
    RC_NOT_READY = 14,
    RC_RESERVED_15 = 15,
    RC_ABORTED = 16,
    RC_DUPLICATE = 17,
    RC_WRONG_RESULT_TYPE = 18,
};
const char* cmdRcToString(unsigned rc);

// Progress of the long commands.
enum CmdProcessCode : unsigned {
    PROCESS_STARTED = 1,
    PROCESS_IN_PROGRESS = 2,
    PROCESS_FINISHED = 3,
};

enum DuplicateResultAction : unsigned {
    DUP_REPORT = 0,
    DUP_OVERWRITE_ONCE = 1,
    DUP_SKIP_ONCE = 2,
    DUP_KEEP_BOTH_ONCE = 3,
    DUP_OVERWRITE_ALL = 4,
    DUP_SKIP_ALL = 5,
    DUP_KEEP_BOTH_ALL = 6,
};

enum LimitReachedType : unsigned {
    LIMIT_NONE = 0,
    LIMIT_PROJECTS = 1,
    LIMIT_RESULTS_IN_PROJECT = 2,
    LIMIT_RESULTS_ON_UNIT = 3,
};

// What is wrong with a label file a random label set was to be made from.
enum LabelFileStatusCode : unsigned {
    LABEL_FILE_NOT_READ = 0,          // stopped before reading, or too big with no fault seen
    LABEL_FILE_READ = 1,              // read; also missing, unreadable, empty, or a leading line end
    LABEL_FILE_TOO_MANY_LABELS = 2,
    LABEL_FILE_LABEL_TOO_LONG = 3,    // also a last label without a line end
    LABEL_FILE_ILLEGAL_CHARACTER = 4,
};

}  // namespace StorageDbus

namespace PSS {

// Internal result codes of every database, file and command helper.
enum DALCode : int {
    DAL_SUCCESS = 0,
    DAL_FAILURE = 1,
    DAL_ERROR = 2,
    DAL_NO_DATA = 3,
    DAL_NOT_FOUND = 4,
    DAL_ALREADY_EXISTS = 5,
    DAL_INVALID_ARGUMENT = 6,
    DAL_CORRUPT = 7,
    DAL_NEWER_VERSION = 8,
    DAL_UNKNOWN_VERSION = 9,
    DAL_IO_ERROR = 10,
    DAL_IN_USE = 11,
    DAL_LIMIT_REACHED = 12,
    DAL_NO_DATABASE = 13,
    DAL_NO_SPACE = 14,
    DAL_MERGE_REFUSED = 15,
    DAL_ABORTED = 16,
    DAL_DUPLICATE = 17,
    DAL_DRIVE_ERROR = 18,
    DAL_NOT_READY = 19,
    DAL_WRONG_RESULT_TYPE = 20,
};
const char* dal_toString(int code);

}  // namespace PSS
