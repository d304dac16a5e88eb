#pragma once
// The settings manager's two databases: the device and QEL information of
// every machine met (one row per machine, at most 100, the oldest inserted
// pushed out), and the copper set references (one row per media type and
// pair of units in either order, at most 8, the oldest timestamp pushed out).
// Table and row classes return SQLite codes (-1 for their own checks); the
// database classes return DAL codes.
#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "model/RegInfo.h"

namespace PSS {

class RegInfoRow {
public:
    static constexpr unsigned MAX_OBJ_SIZE = 10240;  // bytes per half

    int key = -1;
    std::string machineId;
    int64_t accessTimestamp = 0;  // when the row was inserted
    int64_t qelTimestamp = 0;     // the QEL record's time; 0 without one
    int64_t devTimestamp = 0;     // when the device record was stored; 0 without one
    int qelCRC = 0;
    std::vector<unsigned char> qelObject;
    int devCRC = 0;
    std::vector<unsigned char> devObject;

    // Fills the row from a "SELECT *" row. A half above MAX_OBJ_SIZE is
    // taken as absent (traced). 0.
    int set(sqlite3_stmt* stmt);
    int bindToStmt(sqlite3_stmt* stmt) const;
    void setQel(int crc, const unsigned char* data, unsigned size);
    void setDev(int crc, const unsigned char* data, unsigned size);
};

class RegInfoTable {
public:
    static constexpr int MAX_ROWS = 100;

    RegInfoTable(sqlite3* db, const char* name);
    int create();
    int getCount(int& count);
    // Removes the row inserted longest ago while the table is full.
    int removeOldestRow();
    int insertRow(const RegInfoRow& row);  // makes room first
    int updateRow(const RegInfoRow& row);
    int deleteRow(const RegInfoRow& row);
    // At most one row: 0 with row set or null; -1 for several.
    int getRow(const std::string& machineId, std::unique_ptr<RegInfoRow>& row);
    int getRowIfDevNewer(const std::string& machineId, long long version,
                         std::unique_ptr<RegInfoRow>& row);
    int getRowIfQelNewer(const std::string& machineId, long long version,
                         std::unique_ptr<RegInfoRow>& row);
    int getAllRows(std::list<RegInfoRow>& rows);
    // Deletes the machine's row without reading it.
    int deleteMachine(const std::string& machineId);

private:
    sqlite3* _db;
    std::string _name;
};

class RegInfoDB {
public:
    static constexpr int _schemaVersion = 1;
    static const char* const TABLE;  // "RegInfo"

    // SQLite or version-table code.
    static int createDB(sqlite3* db, bool custom, int v1, int v2, int v3);
    static int createDB(const char* path, bool custom, int v1, int v2, int v3);

    // A record whose marshalled form is above RegInfoRow::MAX_OBJ_SIZE is
    // refused (6) and ends the walk; records before it stay stored.
    static int addDevInfo(sqlite3* db, Tarsel::DevInfoList list);
    static int addDevInfo(const char* path, Tarsel::DevInfoList list);
    static int addQelInfo(sqlite3* db, Tarsel::QelInfoList list, bool& changed);
    static int addQelInfo(const char* path, Tarsel::QelInfoList list, bool& changed);
    // No ids: every stored half; else per id the half newer than its version.
    static int getDevInfo(sqlite3* db, std::list<std::string> ids, std::list<long long> versions,
                          Tarsel::DevInfoList& out);
    static int getDevInfo(const char* path, std::list<std::string> ids,
                          std::list<long long> versions, Tarsel::DevInfoList& out);
    static int getQelInfo(sqlite3* db, std::list<std::string> ids, std::list<long long> versions,
                          Tarsel::QelInfoList& out);
    static int getQelInfo(const char* path, std::list<std::string> ids,
                          std::list<long long> versions, Tarsel::QelInfoList& out);
    static int removeRegInfo(sqlite3* db, std::string machineId);
    static int removeRegInfo(const char* path, std::string machineId);
};

class SetRefRow {
public:
    static constexpr unsigned MAX_OBJ_SIZE = 102400;

    int key = -1;
    int64_t timestamp = 0;
    int type = 0;
    int mainID = 0;
    int remoteID = 0;
    int objectCRC = 0;
    std::vector<unsigned char> object;
    unsigned origSize = 0;

    // -1 when the stored object is above MAX_OBJ_SIZE (not taken).
    int set(sqlite3_stmt* stmt);
    int bindToStmt(sqlite3_stmt* stmt) const;
    bool isValidRow() const;
};

class SetRefTable {
public:
    static constexpr int MAX_SET_REF_ENTRIES = 8;

    SetRefTable(sqlite3* db, const char* name);
    int create();
    int getCount(int& count);
    // Removes the row of the oldest timestamp while the table is full.
    int makeSpaceForNewRow();
    int insertRow(const SetRefRow& row);
    int updateRow(const SetRefRow& row);
    int deleteRow(const SetRefRow& row);
    // The pair in either order: 0 with row set or null; -1 for several or an
    // oversize object.
    int getRow(int type, int mainID, int remoteID, std::unique_ptr<SetRefRow>& row);
    // Replaces the pair's row, or makes room and inserts one.
    int addRow(SetRefRow& row);

private:
    sqlite3* _db;
    std::string _name;
};

class SetRefDB {
public:
    static constexpr int _schemaVersion = 1;
    static const char* const TABLE;  // "SetRef"

    // Creating the database anew also removes the marker of a damaged copy.
    static int createDB(sqlite3* db, bool custom, int v1, int v2, int v3);
    static int createDB(const char* path, bool custom, int v1, int v2, int v3);
    // 6 for a media type that is not valid, a null or empty object, or one
    // above SetRefRow::MAX_OBJ_SIZE.
    static int addSetRef(sqlite3* db, long long timestamp, int type, int mainID, int remoteID,
                         const unsigned char* object, unsigned size, unsigned origSize);
    static int addSetRef(const char* path, long long timestamp, int type, int mainID,
                         int remoteID, const unsigned char* object, unsigned size,
                         unsigned origSize);
    // 4 when the pair has none; 6 for a media type that is not valid.
    static int getSetRef(sqlite3* db, int type, int mainID, int remoteID,
                         std::vector<unsigned char>& object, unsigned& origSize);
    static int getSetRef(const char* path, int type, int mainID, int remoteID,
                         std::vector<unsigned char>& object, unsigned& origSize);
};

}  // namespace PSS
