#pragma once
// Access to the fiber cable and fiber limit databases: creation, groups,
// objects, counts, removal and the recently used entries. Path forms open the
// file (never creating it), work and close it; connection forms work on a
// connection their caller holds. Results are DAL codes unless said otherwise.
#include <sqlite3.h>

#include <string>

#include "FiberTables.h"
#include "model/FiberObjects.h"

namespace PSS {

class LimitDB {
public:
    static const char* const className;  // "LimitDB"
    static constexpr int _schemaVersion = 1;
    static constexpr int NEXT_AVAILABLE_ORDER_INDEX = -1;
    static const char* const CUSTOM_GROUP;     // "Custom"
    static const char* const LAST_USED_GROUP;  // "Last Used"

    // ---- creation (SQLite codes; -1 when seeding the history fails) ----
    // Custom databases get the groups "Custom" and "Last Used" of each of
    // their types and a seeded history.
    static int createCableDB(sqlite3* db, bool custom, int version1, int version2, int version3);
    static int createLimitDB(sqlite3* db, bool custom, int version1, int version2, int version3);
    // Create the file in one step; an existing file is left alone and fails.
    static int createCableDB(const char* path, bool custom, int version1, int version2,
                             int version3);
    static int createLimitDB(const char* path, bool custom, int version1, int version2,
                             int version3);

    // ---- groups ----
    static int addOTDRLimitGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes);
    static int addLossLengthLimitGroup(sqlite3* db, const char* path, int orderIndex,
                                       int regionCodes);
    static int addFiberCableGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes);
    // Appends the non-empty subgroups of groupPath visible in regionMask;
    // at "/" the entries "Last Used" and "Custom" come first.
    static int getFiberCableGroups(const char* dbPath, const char* groupPath,
                                   Tarsel::FiberMode mode, int regionMask,
                                   Tarsel::FolderMetadataList& list);
    static int getFiberLimitGroups(const char* dbPath, const char* groupPath,
                                   Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode,
                                   int regionMask, Tarsel::FolderMetadataList& list);

    // ---- objects ----
    // Adds or replaces (by name) in the group; 6 for an unknown group, a bad
    // name or an object above FiberObjectRow::MAX_OBJ_SIZE.
    static int addFiberCable(const char* dbPath, const char* groupPath, Tarsel::Fiber* cable,
                             bool trans);
    static int addFiberLimit(const char* dbPath, const char* groupPath, Tarsel::FiberLimit* limit,
                             bool trans);
    static int addFiberCable(sqlite3* db, const char* groupPath, int orderIndex,
                             Tarsel::Fiber* cable, bool trans);
    static int addFiberLimit(sqlite3* db, const char* groupPath, int orderIndex,
                             Tarsel::FiberLimit* limit, bool trans);
    // 4 when there is none; 7 damaged; 9 of an unknown version.
    static int getFiberCable(const char* dbPath, const char* name, Tarsel::Fiber& cable);
    static int getFiberLimit(const char* dbPath, Tarsel::FiberLimit::Type type, const char* name,
                             Tarsel::FiberLimit& limit);
    // Also matching the mode; a new object for the caller, null on failure.
    static int getFiberCable(sqlite3* db, const char* name, int mode, Tarsel::Fiber*& cable);
    static int getFiberLimit(sqlite3* db, Tarsel::FiberLimit::Type type, const char* name,
                             int mode, Tarsel::FiberLimit*& limit);
    // The objects of a group sharing a bit with mode, by orderIndex. 9 when
    // some were of an unknown version (left out, the others listed).
    static int getFiberCables(const char* dbPath, const char* groupPath, Tarsel::FiberMode mode,
                              Tarsel::FiberList& list);
    static int getFiberLimits(const char* dbPath, const char* groupPath,
                              Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode,
                              Tarsel::FiberLimitList& list);
    static int getNumFiberCables(const char* dbPath, const char* groupPath, int modeMask,
                                 int& count);
    static int getNumFiberLimits(const char* dbPath, const char* groupPath,
                                 Tarsel::FiberLimit::Type type, int modeMask, int& count);
    // Also the entries whose mode bits no listing asks for (none, or only
    // unknown ones): what a bound on a group has to count.
    static int getNumFiberCablesOfAnyMode(const char* dbPath, const char* groupPath, int& count);
    static int getNumFiberLimitsOfAnyMode(const char* dbPath, const char* groupPath,
                                          Tarsel::FiberLimit::Type type, int& count);
    // The object and its history entry, together.
    static int removeFiberCable(const char* dbPath, const char* name);
    static int removeFiberLimit(const char* dbPath, Tarsel::FiberLimit::Type type,
                                const char* name);

    // ---- recently used ----
    static int addFiberCableToHistory(const char* dbPath, Tarsel::FiberMode mode,
                                      const std::string& name);
    static int addFiberLimitToHistory(const char* dbPath, Tarsel::FiberLimit::Type type,
                                      Tarsel::FiberMode mode, const std::string& name);
    // A negative timeStamp means now.
    static int addFiberCableToHistory(sqlite3* db, int mode, const std::string& name,
                                      long long timeStamp);
    static int addFiberLimitToHistory(sqlite3* db, Tarsel::FiberLimit::Type type, int mode,
                                      const std::string& name, long long timeStamp);
    // Newest first: each entry read from the custom database when its name
    // is a custom one, else from the standard one; missing ones left out.
    // 2 on any failure, 9 when one was of an unknown version.
    static int getFiberCablesHistory(const char* standardDBPath, const char* customDBPath,
                                     Tarsel::FiberMode mode, int reserved1, int reserved2,
                                     Tarsel::FiberList& list);
    static int getFiberLimitsHistory(const char* standardDBPath, const char* customDBPath,
                                     Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode,
                                     int reserved1, int reserved2, Tarsel::FiberLimitList& list);

    static FiberObjectType mapLimitTypeToObjectType(Tarsel::FiberLimit::Type type);
};

}  // namespace PSS
