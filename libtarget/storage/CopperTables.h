#pragma once
// The tables of a copper spec or copper cable database: the objects
// ("CopperObjects"), the recently used entries ("CopperHistoryTable", custom
// databases only), the measurement data ("MeasData", spec databases) and the
// group tree ("CopperGroups"). Results are SQLite codes (0 success) or -1 for
// the tables' own checks.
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

constexpr const char* COPPER_GROUPS_TABLE = "CopperGroups";
constexpr const char* COPPER_OBJECTS_TABLE = "CopperObjects";
constexpr const char* COPPER_HISTORY_TABLE = "CopperHistoryTable";
constexpr const char* MEAS_DATA_TABLE = "MeasData";

enum CopperObjectType : int {
    COPPER_OBJECT_NONE = 0,
    COPPER_OBJECT_SPEC_MEDIA1 = 1,
    COPPER_OBJECT_SPEC_MEDIA2 = 2,
    COPPER_OBJECT_CABLE_MEDIA1 = 3,
    COPPER_OBJECT_OUTLET_CONFIG = 4,
    COPPER_OBJECT_CABLE_MEDIA2 = 5,
};

struct CopperObjectRow {
    // Largest stored object (the bytes as stored, compressed or not).
    static constexpr unsigned MAX_OBJ_SIZE = 307200;
    static constexpr const char* CLS = "CopperObjectRow";
    static constexpr const char* CREATE_SQL =
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, maxFreq INTEGER,  "
        "objectCRC INTEGER, object BLOB, origSize INTEGER, groupKey INTEGER, orderIndex INTEGER, "
        "UNIQUE(type, name));";
    static constexpr const char* COLUMNS =
        "key, type, name, maxFreq, objectCRC, object, origSize, groupKey, orderIndex";
    static constexpr const char* INSERT_COLUMNS =
        "type, name, maxFreq, objectCRC, object, origSize, groupKey, orderIndex";
    static constexpr const char* PLACEHOLDERS = "?, ?, ?, ?, ?, ?, ?, ?";
    static constexpr const char* UPDATE_SET =
        "type = ?, name = ?, maxFreq = ?, objectCRC = ?, object = ?, origSize = ?, groupKey = ?, "
        "orderIndex = ?";
    // Rows of the frequency class or below.
    static constexpr const char* FILTER = "maxFreq <= ?";

    int key = -1;
    int type = COPPER_OBJECT_NONE;
    std::string name;
    int maxFreq = 0;
    uint32_t objectCRC = 0;             // over the stored bytes
    std::vector<unsigned char> object;  // stored bytes
    unsigned origSize = 0;              // 0: stored as serialized; else the size before compression
    int groupKey = -1;
    int orderIndex = 0;

    void bindToStmt(Sql::Stmt& st) const;
    // -1 (the object left out) for an object above MAX_OBJ_SIZE.
    int set(const Sql::Stmt& st);
    bool isValidRow() const;
};

using CopperObjectTable = ObjectTable<CopperObjectRow>;

struct CopperHistoryRow {
    static constexpr const char* CREATE_SQL =
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, maxFreq INTEGER,  "
        "timeStamp INTEGER, UNIQUE(type, name));";
    static constexpr const char* VALUE = "maxFreq";

    CopperHistoryRow() = default;
    CopperHistoryRow(int k, int t, const std::string& n, int f)
        : key(k), type(t), name(n), maxFreq(f) {}

    int key = -1;
    int type = COPPER_OBJECT_NONE;
    std::string name;
    int maxFreq = 0;  // the frequency class it was used in; 0 for cables

    int& value() { return maxFreq; }
    int value() const { return maxFreq; }
};

// A new entry of class c competes with the entries of classes up to c: at
// most MAX_ROWS of them stay. Beyond that no type keeps more than
// MAX_TOTAL_ROWS entries, however many classes clients name.
class CopperHistoryTable : public HistoryTable<CopperHistoryRow> {
public:
    static constexpr int MAX_TOTAL_ROWS = 64;

    using HistoryTable::HistoryTable;

    int getCount(int type, int maxFreq, int& count);
    // A known entry keeps its class and gets the time of now; a new one is
    // stored with timeStamp (negative: now).
    int insertRow(CopperHistoryRow& row, int64_t timeStamp);
    int removeOldestRow(int type, int maxFreq);
    // Newest first, at most MAX_ROWS, of the class or below.
    int getRows(int type, int maxFreq, std::vector<CopperHistoryRow>& rows);
};

struct MeasDataRow {
    static constexpr unsigned MAX_OBJ_SIZE = 1u << 30;

    int key = -1;
    int type = 0;
    int id = 0;
    int version = 0;
    uint32_t objectCRC = 0;
    std::vector<unsigned char> object;
    unsigned origSize = 0;

    void bindToStmt(Sql::Stmt& st) const;
    int set(const Sql::Stmt& st);
    bool isValidRow() const;
};

class MeasDataTable {
public:
    MeasDataTable(sqlite3* db, const std::string& table);

    int create();
    int insertRow(const MeasDataRow& row);
    int updateRow(const MeasDataRow& row);
    int deleteRow(const MeasDataRow& row);
    // Inserts, or replaces the row of the same type, id and version.
    int addRow(MeasDataRow& row);
    int getRow(int type, int id, int version, std::unique_ptr<MeasDataRow>& row);

private:
    int write(const char* sql, const MeasDataRow& row);
    sqlite3* _db;
    std::string _table;
};

class CopperGroupsTable : public GroupsTable {
public:
    CopperGroupsTable(sqlite3* db, const std::string& table);
    ~CopperGroupsTable() override = default;

    // Objects of any type of the frequency class or below make a leaf non-empty.
    int isEmpty(int key, int regionMask, int maxFreq, bool& empty);
    // DAL code. Groups named with a leading "." are hidden unless the tweak
    // "showHiddenFolders" is on.
    int getGroups(const char* path, int type, int maxFreq, int regionMask,
                  Tarsel::FolderMetadataList& list);

private:
    LeafCount leafCount(int maxFreq);
};

}  // namespace PSS
