#pragma once
// Access to the copper spec databases (specs, outlet configurations,
// measurement data) and copper cable databases: creation, groups, objects,
// counts, removal, the recently used entries and measurement data. Path
// forms open the file (never creating it), work and close it; connection
// forms work on a connection their caller holds. Results are DAL codes unless
// said otherwise.
#include <sqlite3.h>

#include <list>
#include <string>
#include <vector>

#include "CopperTables.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"

namespace PSS {

class CopperSpecDB {
public:
    static const char* const className;  // "specDB"
    static constexpr int _schemaVersion = 1;
    static constexpr int NEXT_AVAILABLE_ORDER_INDEX = -1;
    static const char* const CUSTOM_GROUP;     // "Custom"
    static const char* const LAST_USED_GROUP;  // "Last Used"

    // Spec type of a media (1, 2), cable type (3, 5); 0 for any other media.
    static int mapToSpecObjectType(int media);
    static int mapToCableObjectType(int media);

    // ---- creation (SQLite codes; -1 when seeding fails) ----
    // Custom databases get "Custom" and "Last Used" for the types of both
    // media and a seeded history; spec databases get the measurement table.
    static int createSpecDB(sqlite3* db, bool custom, int version1, int version2, int version3);
    static int createCableDB(sqlite3* db, bool custom, int version1, int version2, int version3);
    // Create the file in one step; an existing file is left alone and fails.
    static int createSpecDB(const char* path, bool custom, int version1, int version2,
                            int version3);
    static int createCableDB(const char* path, bool custom, int version1, int version2,
                             int version3);

    // Gives a custom database made before the groups of media 2 existed its
    // missing "Custom" and "Last Used" groups (spec true: of the spec types,
    // else of the cable types). DAL code; nothing changes when none is missing.
    static int addMissingCustomGroups(const char* path, bool spec);

    // ---- groups ----
    static int addLimitGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes,
                             int type);
    static int addCableGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes,
                             int type);
    // Appends the non-empty visible subgroups; at "/" first "Last Used"
    // (specs), or "Last Used" and "Custom" (cables).
    static int getCopperLimitGroups(const char* path, int media, const char* group, int maxFreq,
                                    int regionMask, Tarsel::FolderMetadataList& list);
    static int getCopperCableGroups(const char* path, int media, const char* group,
                                    int regionMask, Tarsel::FolderMetadataList& list);

    // ---- objects ----
    // Add or replace by name; specs are stored compressed when that helps.
    // 6 for an unknown group, a bad name or an object too large to store.
    static int addCopperLimit(sqlite3* db, int type, const char* group, int orderIndex,
                              Tarsel::CopperLimit* limit, bool trans);
    static int addCopperCable(sqlite3* db, int type, const char* group, int orderIndex,
                              Tarsel::CopperCable* cable, bool trans);
    static int addOutletConfig(sqlite3* db, int orderIndex, Tarsel::CopperOutletConfig* config,
                               bool trans);
    static int addCopperCable(const char* path, int media, const char* group,
                              Tarsel::CopperCable* cable, bool trans);
    static int addOutletConfig(const char* path, Tarsel::CopperOutletConfig* config, bool trans);

    // 4 none, 7 damaged, 9 unknown version. The connection forms hand out a
    // new object (null on failure).
    static int getCopperCable(sqlite3* db, int type, const char* name, Tarsel::CopperCable*& cable);
    static int getCopperLimit(sqlite3* db, int type, const char* name, int maxFreq,
                              Tarsel::CopperLimit*& limit);
    static int getCopperCable(const char* path, int media, const char* name,
                              Tarsel::CopperCable& cable);
    static int getCopperLimit(const char* path, int media, const char* name, int maxFreq,
                              Tarsel::CopperLimit& limit);
    static int getOutletConfig(const char* path, const char* name,
                               Tarsel::CopperOutletConfig& config);

    // Lists by orderIndex; 9 when some were of an unknown version (left out).
    static int getCopperCables(const char* path, int media, const char* group,
                               Tarsel::CopperCableList& list);
    static int getOutletConfigs(const char* path, Tarsel::CopperOutletConfigList& list);
    static int getCopperLimitNames(const char* path, int media, const char* group, int maxFreq,
                                   std::list<std::string>& names);
    static int getNumCopperObjects(const char* path, int type, const char* group, int maxFreq,
                                   int& count);
    static int getNumCopperCables(const char* path, int media, const char* group, int& count);

    // The object and its history entry, together.
    static int removeCopperObject(const char* path, int type, const char* name);
    static int removeCopperCable(const char* path, int media, const char* name);

    // ---- recently used ----
    // A negative timeStamp means now.
    static int addCopperSpecToHistory(sqlite3* db, int media, int maxFreq, const std::string& name,
                                      long long timeStamp);
    static int addCopperCableToHistory(sqlite3* db, int media, const std::string& name,
                                       long long timeStamp);
    static int addCopperSpecToHistory(const char* path, int media, int maxFreq,
                                      const std::string& name);
    static int addCopperCableToHistory(const char* path, int media, const std::string& name);
    // Newest first, each read from the custom database when its name is a
    // custom one, else from the standard one; missing ones left out. 2 on any
    // failure, 9 when one was of an unknown version.
    static int getCopperSpecHistory(const char* standardPath, const char* customPath, int media,
                                    int maxFreq, int reserved1, int reserved2,
                                    std::list<std::string>& names);
    static int getCopperCableHistory(const char* standardPath, const char* customPath, int media,
                                     int reserved1, int reserved2, Tarsel::CopperCableList& list);

    // ---- measurement data (type 1 to 5) ----
    // Stores the bytes as given, with the caller's origSize.
    static int addCopperMeasData(sqlite3* db, int type, int id, int version,
                                 const unsigned char* data, unsigned size, unsigned origSize);
    static int addCopperMeasData(const char* path, int type, int id, int version,
                                 const unsigned char* data, unsigned size, unsigned origSize);
    // The stored bytes, checked against their CRC (7 when they fail it).
    static int getCopperMeasData(sqlite3* db, int type, int id, int version,
                                 std::vector<unsigned char>& data, unsigned& origSize);
    static int getCopperMeasData(const char* path, int type, int id, int version,
                                 std::vector<unsigned char>& data, unsigned& origSize);
};

}  // namespace PSS
