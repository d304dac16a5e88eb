#pragma once
// The tables of a fiber cable or fiber limit database: the objects
// ("FiberObjects"), the recently used entries ("FiberHistoryTable", custom
// databases only) and the group tree ("FiberGroups"). Results are SQLite
// codes (0 success) or -1 for the tables' own checks.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GroupsTable.h"
#include "HistoryTable.h"
#include "ObjectTable.h"
#include "sqlite/Sql.h"

namespace PSS {

constexpr const char* FIBER_GROUPS_TABLE = "FiberGroups";
constexpr const char* FIBER_OBJECTS_TABLE = "FiberObjects";
constexpr const char* FIBER_HISTORY_TABLE = "FiberHistoryTable";

enum FiberObjectType : int {
    FIBER_OBJECT_NONE = 0,
    FIBER_OBJECT_OTDR_LIMIT = 1,
    FIBER_OBJECT_LOSS_LENGTH_LIMIT = 2,
    FIBER_OBJECT_CABLE = 3,
};

struct FiberObjectRow {
    // Largest stored object.
    static constexpr unsigned MAX_OBJ_SIZE = 10240;
    static constexpr const char* CLS = "FiberLimitRow";
    static constexpr const char* CREATE_SQL =
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, mode INTEGER,  "
        "objectCRC INTEGER, object BLOB, groupKey INTEGER, orderIndex INTEGER, UNIQUE(type, name));";
    static constexpr const char* COLUMNS =
        "key, type, name, mode, objectCRC, object, groupKey, orderIndex";
    static constexpr const char* INSERT_COLUMNS =
        "type, name, mode, objectCRC, object, groupKey, orderIndex";
    static constexpr const char* PLACEHOLDERS = "?, ?, ?, ?, ?, ?, ?";
    static constexpr const char* UPDATE_SET =
        "type = ?, name = ?, mode = ?, objectCRC = ?, object = ?, groupKey = ?, orderIndex = ?";
    // Rows sharing a bit with the mode mask.
    static constexpr const char* FILTER = "mode & ?";

    int key = -1;
    int type = FIBER_OBJECT_NONE;
    std::string name;
    int mode = 0;  // mode bits: a cable's mode, the modes a limit supports
    uint32_t objectCRC = 0;
    std::vector<unsigned char> object;  // the serialized object
    int groupKey = -1;
    int orderIndex = 0;

    // Binds type, name, mode, objectCRC, object, groupKey, orderIndex at 1..7.
    void bindToStmt(Sql::Stmt& st) const;
    // Fills the row from the columns in table order; -1 (the object left
    // out) for an object above MAX_OBJ_SIZE.
    int set(const Sql::Stmt& st);
    bool isValidRow() const;
};

using FiberObjectTable = ObjectTable<FiberObjectRow>;

struct FiberHistoryRow {
    static constexpr const char* CREATE_SQL =
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, mode INTEGER,  "
        "timeStamp INTEGER, UNIQUE(type, name));";
    static constexpr const char* VALUE = "mode";

    int key = -1;
    int type = FIBER_OBJECT_NONE;
    std::string name;
    int mode = 0;  // the modes it was used in

    int& value() { return mode; }
    int value() const { return mode; }
};

// Keeps at most MAX_ROWS entries per type and mode bit.
class FiberHistoryTable : public HistoryTable<FiberHistoryRow> {
public:
    using HistoryTable::HistoryTable;

    int getCount(int type, int modeMask, int& count);
    // Records a use: a known entry gets the OR of the modes and the time of
    // now; a new one is stored with timeStamp (negative: now).
    int insertRow(FiberHistoryRow& row, int64_t timeStamp);
    // Makes room for one more entry with each bit of mask: while MAX_ROWS or
    // more other entries of the type carry a bit, the oldest of them loses
    // it (and goes when it has no bit left), keeping its time stamp.
    int removeOldestRow(int type, int mask, int keepKey = -1);
    // Newest first, at most MAX_ROWS.
    int getRows(int type, int modeMask, std::vector<FiberHistoryRow>& rows);

private:
    int writeMode(int key, int mode);
};

class FiberGroupsTable : public GroupsTable {
public:
    FiberGroupsTable(sqlite3* db, const std::string& table);
    ~FiberGroupsTable() override = default;

    // Objects of any type whose mode shares a bit with modeMask make a leaf non-empty.
    int isEmpty(int key, int regionMask, int modeMask, bool& empty);
    // DAL code.
    int getGroups(const char* path, int type, int modeMask, int regionMask,
                  Tarsel::FolderMetadataList& list);

private:
    LeafCount leafCount(int modeMask);
};

}  // namespace PSS
