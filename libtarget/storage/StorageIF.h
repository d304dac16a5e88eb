#pragma once
// Storage-interface helpers used by every database and file routine of the
// service: versioned database opening, SQLite code mapping, small query
// helpers, blob checks, durable file operations and argument validators.
#include <sqlite3.h>

#include <string>

namespace PSS {

// ---- databases --------------------------------------------------------------

// Opens an existing database whose version table records schema `version`.
// Never creates the file. 0: db is open and the caller closes it. Otherwise
// db is null and the result is 13 (no such file, or it cannot be opened),
// 7 (not a database of ours, or damaged), 8 (a newer schema) or 9 (an older
// or unknown schema). `readOnly` opens without write access.
int openVersionedDB(const char* path, sqlite3*& db, int version, bool readOnly);
int openVersionedDB(const std::string& path, sqlite3*& db, int version, bool readOnly);

class VersionTable {
public:
    // Writes the version table of a database being created, inside the
    // caller's transaction. SQLite result code.
    static int create(sqlite3* db, bool custom, int schemaVersion, int version1, int version2,
                      int version3);
};

// DAL code of an SQLite result (extended codes included). 0 stays 0; every
// other value gives a non-zero code, also -1 and codes that are already DAL
// codes: CORRUPT/NOTADB 7, CANTOPEN 13, FULL 14, IOERR 10, anything else 2.
int sqliteToDAL(int code, const char* sourceFile, int line);

// Frees the error text that sqlite3_exec filled in; null is fine.
void handleSqliteErrMsg(char* message);

// Runs a statement whose first row's first column is a count. SQLite code:
// 0 with count set, SQLITE_DONE when no row came back. `sql` (from
// sqlite3_mprintf) is freed when freeSql is set; a null sql gives SQLITE_NOMEM.
int genericGetCount(sqlite3* db, char* sql, int& count, bool freeSql);
// Runs a statement that selects at most one key (column `col`). 0 with key
// set; 0 with key -1 when there is no row; -1 when a second row comes back.
int getKeyUnique(sqlite3* db, char* sql, int col, int& key, bool freeSql);
// Deletes the row of `table` whose primary key "key" is `key`. SQLite code.
int deleteRowByKey(sqlite3* db, const char* table, int key);
// A key that a stored row can have (SQLite keys start at 1).
bool isValidKey(int key);

// 0 when crc32 of the bytes equals crc, else 7.
int verifyBlob(const unsigned char* bytes, unsigned size, unsigned crc);

// DAL code of a serialization status (Marshal::StreamOpStatus): 0 for
// success, 7 for damaged or truncated bytes, 2 for an object of another type
// or a failure with no better name, 9 for an unknown class version, 8 for a
// format newer than the reader.
int mapStreamStatus(int status);

// ---- files ------------------------------------------------------------------

// True when something (a file, folder or link) stands at path.
bool fileExists(const char* path);
bool fileExists(const std::string& path);

// Copies a regular file as a FileIO::AtomicFile: the bytes go to a temporary
// name in the destination's folder and are renamed onto the destination only
// once complete, so a failed copy never leaves a partial destination and
// keeps any old one. With `sync`, the copy is flushed before the rename and
// the folder after it. 0, or -1 with errno telling why.
int cp(const char* source, const char* destination, bool sync);
int cp(const std::string& source, const std::string& destination, bool sync);
// Removes the temporaries that copies cut short (a kill, a pulled drive)
// left beside path: in a folder no start-up sweep looks at, such as a drive's.
void sweepTemporariesBeside(const std::string& path);

// Flushes `from`, renames it onto `to` and flushes the folders involved.
// 0, or -1 with errno.
int rename_sync(const char* from, const char* to);
int rename_sync(const std::string& from, const std::string& to);

// Flushes a file or folder to storage. 0, or -1 with errno.
int syncFile(const char* path);
int syncFile(const std::string& path);
// Flushes the folder that holds path.
int syncParentDirectory(const char* path);
int syncParentDirectory(const std::string& path);

// The path of name in folder, with exactly one "/" between them.
std::string combine(const std::string& folder, const std::string& name);
// Splits a path into its folder, which always ends in "/" ("./" when the
// path names no folder), and its last name; trailing "/" are ignored.
void split(const std::string& path, std::string& folder, std::string& name);
// The resolved form of path (realpath), without a trailing "/"; empty when
// it does not resolve.
std::string resolvedPath(const std::string& path);
// dir is folder itself or lies below it (both without a trailing "/"; an
// empty folder holds nothing, "/" everything).
bool isWithin(const std::string& dir, const std::string& folder);

// ---- argument checks ----------------------------------------------------------

bool isValidFiberMode(int mode);            // 1 singlemode, 2 multimode, 3 both
bool isValidFiberLimitType(int type);       // 1 OTDR, 2 loss/length
bool isValidCopperMediaType(int media);     // 1 twisted pair, 2
bool isValidRegionCode(unsigned code);      // 0 to 31, one bit of a region mask
// 1 copper, 2 fiber; with allowNone also 0 (no particular type).
bool isValidResultType(int type, bool allowNone);
// Measurement module identifiers: the module kind in bits 8 to 15 (1 OTDR,
// 2 copper, 4 loss/length, as the test-set kinds), the module's number
// within its kind, 1 to 255, in bits 0 to 7; nothing above.
bool isValidOtdrModuleID(unsigned id);
bool isValidCopperModuleID(unsigned id);
bool isValidLossLengthModuleID(unsigned id);

}  // namespace PSS
