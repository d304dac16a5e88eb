#pragma once
// The access steps the fiber and copper databases share, over a kind K that
// names its tables: Groups, Objects (an ObjectTable), Row, History, the table
// names GROUPS, OBJECTS and HISTORY, CLS, SCHEMA and
// deserialize(row, object). Results are DAL codes.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "DBTables.h"
#include "StorageIF.h"
#include "marshal/Marshal.h"
#include "model/FiberObjects.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {
namespace dba {

// Reads obj from exactly the bytes of a stored object (its CRC checked by the
// caller): 7 damaged (bytes left over included), 9 unknown version, 2 other.
inline int readStored(const unsigned char* bytes, unsigned size, Marshal::ISerializable& obj,
                      const char* cls) {
    Marshal::ByteStreamReader r(bytes, size);
    Marshal::StreamOpStatus st = obj.deserialize(r);
    if (st == Marshal::STREAM_OK && r.remaining() != 0) st = Marshal::STREAM_DAMAGED;
    if (st != Marshal::STREAM_OK) {
        PSS_TRACE(dbt::CHAN, TRACE_ERROR, cls, "Deserialization failed.  status = %d", st);
        return mapStreamStatus(st);
    }
    return DAL_SUCCESS;
}

// The key of groupPath among the groups of type: 0, 6 unknown, else mapped.
template <class K>
int resolveGroup(sqlite3* db, const char* groupPath, int type, int& key) {
    bool found = false;
    int rc = typename K::Groups(db, K::GROUPS).getGroupKey(groupPath, type, found, key);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    if (!found) {
        PSS_TRACE(dbt::CHAN, TRACE_DETAIL, K::CLS, "Unknown group:%s", groupPath);
        return DAL_INVALID_ARGUMENT;
    }
    return DAL_SUCCESS;
}

// Reads the object of type and name (and passing *filter when given); 4 when
// there is none.
template <class K>
int readObject(sqlite3* db, int type, const std::string& name, const int* filter,
               Marshal::ISerializable& obj) {
    std::unique_ptr<typename K::Row> row;
    typename K::Objects t(db, K::OBJECTS);
    int rc = filter ? t.getRow(type, *filter, name, row) : t.getRow(type, name, row);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    if (!row) return DAL_NOT_FOUND;
    return K::deserialize(*row, obj);
}

// A new T read by readObject, or null.
template <class K, class T>
int readNew(sqlite3* db, int type, const char* name, int filter, T*& out) {
    out = nullptr;
    if (!db || !name) return DAL_ERROR;
    std::unique_ptr<T> obj(new T());
    int dal = readObject<K>(db, type, name, &filter, *obj);
    if (dal == DAL_SUCCESS) out = obj.release();
    return dal;
}

// The readable objects of a group passing the filter (groupPath null: every
// object of the type), by orderIndex; 9 when some were of an unknown version.
template <class K, class T>
int listObjects(const char* dbPath, int type, const char* groupPath, int filter,
                std::vector<std::unique_ptr<T>>& objects) {
    objects.clear();
    dbt::VersionedDB db(dbPath, K::SCHEMA);
    if (db.result() != DAL_SUCCESS) return db.result();
    std::vector<typename K::Row> rows;
    typename K::Objects table(db.get(), K::OBJECTS);
    int rc;
    if (groupPath) {
        int groupKey = -1;
        int dal = resolveGroup<K>(db.get(), groupPath, type, groupKey);
        if (dal != DAL_SUCCESS) return dal;
        rc = table.getRows(groupKey, type, filter, rows);
    } else {
        rc = table.getRows(type, rows);
    }
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    bool skipped = false;
    for (const typename K::Row& row : rows) {
        std::unique_ptr<T> obj(new T());
        int dal = K::deserialize(row, *obj);
        if (dal == DAL_UNKNOWN_VERSION) {
            skipped = true;
            continue;
        }
        if (dal != DAL_SUCCESS) {
            PSS_TRACE(dbt::CHAN, TRACE_WARNING, K::CLS, "dalRet = %d", dal);
            objects.clear();
            return dal;
        }
        objects.push_back(std::move(obj));
    }
    return skipped ? DAL_UNKNOWN_VERSION : DAL_SUCCESS;
}

// The objects of a group and type passing *filter (null: all of them).
template <class K>
int countObjects(const char* dbPath, int type, const char* groupPath, const int* filter,
                 int& count) {
    count = 0;
    dbt::VersionedDB db(dbPath, K::SCHEMA);
    if (db.result() != DAL_SUCCESS) return db.result();
    int groupKey = -1;
    int dal = resolveGroup<K>(db.get(), groupPath, type, groupKey);
    if (dal != DAL_SUCCESS) return dal;
    typename K::Objects t(db.get(), K::OBJECTS);
    int rc = filter ? t.getCount(groupKey, type, *filter, count)
                    : t.getCount(groupKey, type, count);
    return sqliteToDAL(rc, __FILE__, __LINE__);
}

// The object and its history entry in one transaction; a database without a
// history table refuses it.
template <class K>
int removeObject(const char* dbPath, int type, const char* name) {
    dbt::VersionedDB db(dbPath, K::SCHEMA);
    if (db.result() != DAL_SUCCESS) return db.result();
    std::unique_ptr<typename K::Row> row;
    typename K::Objects objects(db.get(), K::OBJECTS);
    int rc = objects.getRow(type, name, row);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    if (!row) return DAL_NOT_FOUND;
    if (!isValidKey(row->key)) return DAL_FAILURE;
    return dbt::inTransaction(db.get(), K::CLS, [&] {
        int r = objects.deleteRow(*row);
        if (r == SQLITE_OK) {
            bool found = false;
            r = typename K::History(db.get(), K::HISTORY).removeRow(type, name, found);
        }
        return sqliteToDAL(r, __FILE__, __LINE__);
    });
}

// Records a use through History::insertRow. The old entries it removes to
// make room go only with the new one: in a transaction of its own, or in the
// caller's when one is open (a database being built). 6 for a bad name.
template <class K, class HRow>
int recordUse(sqlite3* db, HRow& row, long long timeStamp) {
    TARSEL_ASSERT_FLUSH(db);
    if (!dbt::isValidName(row.name)) {
        PSS_TRACE(dbt::CHAN, TRACE_WARNING, K::CLS, "Invalid Args: name of %u bytes",
                  static_cast<unsigned>(row.name.size()));
        return DAL_INVALID_ARGUMENT;
    }
    auto use = [&] {
        int rc = typename K::History(db, K::HISTORY).insertRow(row, timeStamp);
        if (rc != SQLITE_OK) dbt::traceSql(K::CLS, "recordUse", db, rc, __FILE__, __LINE__);
        return sqliteToDAL(rc, __FILE__, __LINE__);
    };
    return sqlite3_get_autocommit(db) ? dbt::inTransaction(db, K::CLS, use) : use();
}

// The last used entries of type passing filter, newest first, each read with
// read(db, name, T*&) from the custom database when its name is a custom
// one, else from the standard one, and handed to add(T*). Missing ones are
// left out; 9 when one was of an unknown version; 2 for any failure (what was
// added stays).
template <class K, class T, class Read, class Add>
int readHistory(const char* standardDBPath, const char* customDBPath, int type, int filter,
                Read read, Add add) {
    if (!standardDBPath || !customDBPath) {
        PSS_TRACE(dbt::CHAN, TRACE_ERROR, K::CLS, "Bad db paths");
        return DAL_ERROR;
    }
    dbt::VersionedDB standard(standardDBPath, K::SCHEMA);
    if (standard.result() != DAL_SUCCESS) return DAL_ERROR;
    dbt::VersionedDB custom(customDBPath, K::SCHEMA);
    if (custom.result() != DAL_SUCCESS) return DAL_ERROR;
    // One read transaction on each: each read would otherwise take and drop
    // the file's lock by itself.
    Sql::Transaction readStandard(standard.get(), false), readCustom(custom.get(), false);
    std::vector<typename K::HRow> rows;
    if (typename K::History(custom.get(), K::HISTORY).getRows(type, filter, rows) != SQLITE_OK)
        return DAL_ERROR;
    bool skipped = false;
    for (const auto& r : rows) {
        sqlite3* db = Tarsel::isCustomObject(r.name) ? custom.get() : standard.get();
        T* obj = nullptr;
        int dal = read(db, r.name.c_str(), obj);
        std::unique_ptr<T> owned(obj);
        if (dal == DAL_SUCCESS) {
            add(owned.release());
        } else if (dal == DAL_NOT_FOUND) {
            PSS_TRACE(dbt::CHAN, TRACE_DETAIL, K::CLS, "Couldn't find %s", r.name.c_str());
        } else if (dal == DAL_UNKNOWN_VERSION) {
            PSS_TRACE(dbt::CHAN, TRACE_DETAIL, K::CLS, "Found %s with unknown version",
                      r.name.c_str());
            skipped = true;
        } else {
            return DAL_ERROR;
        }
    }
    return skipped ? DAL_UNKNOWN_VERSION : DAL_SUCCESS;
}

// Appends the in-memory entries of the root listing (at "/" only).
inline void appendSpecialGroups(const char* groupPath, const std::vector<const char*>& names,
                                Tarsel::FolderMetadataList& list) {
    if (std::string(groupPath) != "/") return;
    for (const char* n : names) list.addFolderMetadata(n, "/", false);
}

}  // namespace dba
}  // namespace PSS
