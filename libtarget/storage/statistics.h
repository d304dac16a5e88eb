#pragma once
// Statistics database: one row per command run, in "/tmp/storage_stat.sql".
#include <sys/time.h>

#include <string>

struct sqlite3;

namespace PSS {

struct CmdLogEntry {
    int key;
    int cmd_id;
    std::string name;
    int status;
    int start_secs, start_usecs;
    int stop_secs, stop_usecs;
    int elapsed_secs, elapsed_usecs;
    int heapMem;

    CmdLogEntry();
    CmdLogEntry(int cmd_id, std::string name, int status, timeval start, timeval stop,
                timeval elapsed, int heapMem);
};

class CmdLogTable {
public:
    static const char* className;
    explicit CmdLogTable(sqlite3* db);
    int create();
    int addRow(CmdLogEntry& entry);

private:
    sqlite3* _db;
};

class StatDB {
public:
    static const char* className;
    static const char* const DB_PATH;  // StorageLayout::STATISTICS_DB, before the storage root
    // SQLite result code; 0 = created.
    static int create(const char* dbPath);
    // DAL code; 0 = stored.
    static int addCmdLogEntry(const char* dbPath, int cmd_id, std::string name, int status,
                              timeval& start, timeval& stop);
};

}  // namespace PSS
