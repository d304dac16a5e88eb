/*
 * Stores fiber cables and limits in SQLite databases and reads, counts, lists and removes them,
 * along with their groups and the recently used entries. The public methods check their arguments,
 * turn a limit type into an object type and hand the work to the dba templates, which FiberKind
 * tells which tables and row types to use. Cables and limits share one table layout and are told
 * apart by the object type. Methods that take a path open the database through VersionedDB and
 * must check its result before using the handle; those that take a handle work on a database the
 * caller has opened. Only custom databases get the special groups and the history table, so uses
 * are recorded there.
 */
#include "LimitDB.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DBAccess.h"
#include "DBTables.h"
#include "StorageIF.h"
#include "marshal/Marshal.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

using dbt::CHAN;

const char* const LimitDB::className = "LimitDB";
const char* const LimitDB::CUSTOM_GROUP = "Custom";
const char* const LimitDB::LAST_USED_GROUP = "Last Used";

namespace {

const char* const CLS = LimitDB::className;

// type is compared with FIBER_OBJECT_CABLE first; any other value is taken as a FiberLimit::Type,
// not as an object type. mode uses the bits of limitMode: 1 for singlemode, 2 for multimode, 3 for
// both.
struct HistorySeed {
    int type;
    const char* name;
    int mode;
    long long timeStamp;
};

// The standard entries a new custom database lists as last used; their
// small time stamps sort every real use before them.
const HistorySeed CABLE_SEEDS[] = {
    {FIBER_OBJECT_CABLE, "OM3 Multimode 50", 2, 2},
    {FIBER_OBJECT_CABLE, "OM4 Multimode 50", 2, 1},
    {FIBER_OBJECT_CABLE, "OS1 Singlemode", 1, 0},
};

// Stamps fall from the top of each type's block, so the first entry counts as the latest use. The
// blocks are numbered separately, 5 to 0 for type 1 and 11 to 1 for type 2. Their overlap does no
// harm, because the history is read for one object type at a time. A new entry needs a stamp that
// fits its own block only.
const HistorySeed LIMIT_SEEDS[] = {
    {1, "General Fiber", 3, 5},
    {1, "General Fiber RL -35dB", 3, 4},
    {1, "ANSI/TIA-568-C", 3, 3},
    {1, "ISO/IEC 14763-3", 3, 2},
    {1, "40GBASE-SR4", 2, 1},
    {1, "Document only", 3, 0},
    {2, "TIA-568-C Multimode", 2, 11},
    {2, "TIA-568-C Singlemode ISP", 1, 10},
    {2, "TIA-568-C Singlemode OSP", 1, 9},
    {2, "ISO/IEC 14763-3", 3, 8},
    {2, "General Fiber Optic", 3, 7},
    {2, "10GBASE-SR", 2, 6},
    {2, "10GBASE-L", 1, 5},
    {2, "40GBASE-SR4", 2, 4},
    {2, "40GBASE-FR", 1, 3},
    {2, "100GBASE-SR10", 2, 2},
    {2, "100GBASE-LR4", 1, 1},
};

// Checks run from cheap to costly: the row's own validity, then the checksum that addObject
// stored, and only then the parsing. Bytes that fail the checksum therefore never reach the
// object's reader. The first two failures give DAL_CORRUPT, while a parsing failure gives the code
// of readStored.
int deserializeFiberObject(const FiberObjectRow& row, Marshal::ISerializable& obj) {
    if (!row.isValidRow()) return DAL_CORRUPT;
    if (verifyBlob(row.object.data(), static_cast<unsigned>(row.object.size()), row.objectCRC) !=
        DAL_SUCCESS)
        return DAL_CORRUPT;
    return dba::readStored(row.object.data(), static_cast<unsigned>(row.object.size()), obj, CLS);
}

// The compile-time description that the dba templates are instantiated with: table classes, row
// types, table names, schema version and the reader for a stored object. One kind serves cables
// and both limit types, so each call must also pass the object type to keep them apart.
struct FiberKind {
    using Groups = FiberGroupsTable;
    using Objects = FiberObjectTable;
    using Row = FiberObjectRow;
    using History = FiberHistoryTable;
    using HRow = FiberHistoryRow;
    static constexpr const char* GROUPS = FIBER_GROUPS_TABLE;
    static constexpr const char* OBJECTS = FIBER_OBJECTS_TABLE;
    static constexpr const char* HISTORY = FIBER_HISTORY_TABLE;
    // Repeats the literal because LimitDB::className is a const pointer that isn't constexpr, and
    // so can't initialise a constexpr member.
    static constexpr const char* CLS = "LimitDB";
    static const int SCHEMA = LimitDB::_schemaVersion;
    static int deserialize(const Row& row, Marshal::ISerializable& obj) {
        return deserializeFiberObject(row, obj);
    }
};

// Records type, mode and name only, not the object. Reading the history therefore has to look each
// object up again by its name.
int recordUse(sqlite3* db, int type, int mode, const std::string& name, long long timeStamp) {
    FiberHistoryRow row;
    row.type = type;
    row.name = name;
    row.mode = mode;
    return dba::recordUse<FiberKind>(db, row, timeStamp);
}

// Opens the database for this one record. It passes -1 where the seeds pass stamps from 0 up, so
// the value can't be mistaken for a seed's stamp.
int recordUse(const char* dbPath, int type, int mode, const std::string& name) {
    dbt::VersionedDB db(dbPath, LimitDB::_schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return recordUse(db.get(), type, mode, name, -1);
}

int addGroup(sqlite3* db, const char* path, int type, int orderIndex, int regionCodes) {
    TARSEL_ASSERT_FLUSH(db && path);
    return FiberGroupsTable(db, FIBER_GROUPS_TABLE).addGroup(path, type, orderIndex, regionCodes);
}

// The special groups of a custom database for one type: 0, else -1.
int addSpecialGroups(sqlite3* db, int type) {
    // Failures become -1 instead of a DAL code, because createTables compares results with
    // SQLITE_OK. The order indexes 1 and 2 put "Custom" before "Last Used", and -1 sets every bit
    // of the region codes.
    if (addGroup(db, LimitDB::CUSTOM_GROUP, type, 1, -1) != DAL_SUCCESS) return -1;
    if (addGroup(db, LimitDB::LAST_USED_GROUP, type, 2, -1) != DAL_SUCCESS) return -1;
    return SQLITE_OK;
}

// Builds the tables in a fixed order and stops at the first failure, without undoing earlier steps
// itself. The result is a SQLite code, or -1 where a DAL call failed, so callers should test for
// SQLITE_OK and not read it as a DAL code.
int createTables(sqlite3* db, bool custom, const std::vector<int>& types, const HistorySeed* seeds,
                 size_t numSeeds, int version1, int version2, int version3) {
    TARSEL_ASSERT_FLUSH(db);
    int rc = FiberGroupsTable(db, FIBER_GROUPS_TABLE).create();
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create groups table");
        return rc;
    }
    // The groups table must exist by now. A limit database passes two types and so gets four rows
    // here, "Custom" and "Last Used" for each; a cable database gets two.
    if (custom) {
        for (int type : types) {
            rc = addSpecialGroups(db, type);
            if (rc != SQLITE_OK) {
                PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to add the special groups of type %d",
                          type);
                return rc;
            }
        }
    }
    rc = FiberObjectTable(db, FIBER_OBJECTS_TABLE).create();
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create fiber objects table");
        return rc;
    }
    if (custom) {
        // Has to come before the seeds, which are inserted into this table through the same
        // methods that record real uses. A seed with a bad mode or type is thus refused and ends
        // the creation.
        rc = FiberHistoryTable(db, FIBER_HISTORY_TABLE).create();
        if (rc != SQLITE_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create fiber history table");
            return rc;
        }
        for (size_t i = 0; i < numSeeds; ++i) {
            const HistorySeed& s = seeds[i];
            // The cast is right only because limit seeds carry limit types; addFiberLimitToHistory
            // then maps them to object types. A limit type with the same number as
            // FIBER_OBJECT_CABLE would end up among the cables.
            int dal = s.type == FIBER_OBJECT_CABLE
                          ? LimitDB::addFiberCableToHistory(db, s.mode, s.name, s.timeStamp)
                          : LimitDB::addFiberLimitToHistory(
                                db, static_cast<Tarsel::FiberLimit::Type>(s.type), s.mode, s.name,
                                s.timeStamp);
            if (dal != DAL_SUCCESS) return -1;
        }
    }
    // Written last, so a creation that stopped earlier leaves no version table behind to mark the
    // database as complete.
    rc = VersionTable::create(db, custom, LimitDB::_schemaVersion, version1, version2, version3);
    if (rc != SQLITE_OK) PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create version table");
    return rc;
}

// Common path for adding a cable or a limit: check the name, find the group's key, serialize,
// check the size, then insert. The row is built only after these checks have passed, so a refused
// object is never inserted.
int addObject(sqlite3* db, int type, const char* groupPath, int orderIndex,
              Marshal::ISerializable& obj, const std::string& name, int mode) {
    TARSEL_ASSERT_FLUSH(db && groupPath);
    if (!dbt::isValidName(name)) {
        // Traces the length only, since a name that failed the check may not be fit to print.
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Invalid name of %u bytes",
                  static_cast<unsigned>(name.size()));
        return DAL_INVALID_ARGUMENT;
    }
    // The row refers to its group by key, not by path, and the lookup includes the type because
    // cables and limits can have groups with the same path.
    int groupKey = -1;
    int dal = dba::resolveGroup<FiberKind>(db, groupPath, type, groupKey);
    if (dal != DAL_SUCCESS) return dal;
    Marshal::ByteStreamBuilder b;
    Marshal::StreamOpStatus st = obj.serialize(b);
    if (st != Marshal::STREAM_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Serialization failed.  status = %d", st);
        return mapStreamStatus(st);
    }
    // Accepts 1 up to MAX_OBJ_SIZE bytes, both ends included. An object that serializes to nothing
    // is refused as well, before it can become an empty blob.
    if (b.size() == 0 || b.size() > FiberObjectRow::MAX_OBJ_SIZE) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Object size not allowed. Max:%d Object:%u",
                  static_cast<int>(FiberObjectRow::MAX_OBJ_SIZE), b.size());
        return DAL_INVALID_ARGUMENT;
    }
    FiberObjectRow row;
    row.type = type;
    row.name = name;
    row.mode = mode;
    row.object.assign(b.buffer(), b.buffer() + b.size());
    // Taken over exactly the bytes assigned to row.object. Changing one without the other would
    // make deserializeFiberObject report the row as corrupt.
    row.objectCRC = static_cast<uint32_t>(crc32(0L, b.buffer(), b.size()));
    row.groupKey = groupKey;
    row.orderIndex = orderIndex;
    return sqliteToDAL(FiberObjectTable(db, FIBER_OBJECTS_TABLE).addRow(row), __FILE__, __LINE__);
}

// Pass trans as false when the caller already has a transaction open, because SQLite doesn't nest
// BEGIN. The add then succeeds or is rolled back with the caller's own work.
int addMaybeInTransaction(sqlite3* db, bool trans, const std::function<int()>& add) {
    return trans ? dbt::inTransaction(db, CLS, add) : add();
}

// Separates two failures: DAL_INVALID_ARGUMENT for a value that is no limit type, and DAL_FAILURE
// for a valid type that has no object type. In the first case objectType keeps its old value, so
// use it only after DAL_SUCCESS.
int limitObjectType(Tarsel::FiberLimit::Type type, int& objectType) {
    if (!isValidFiberLimitType(type)) return DAL_INVALID_ARGUMENT;
    objectType = LimitDB::mapLimitTypeToObjectType(type);
    return objectType == FIBER_OBJECT_NONE ? DAL_FAILURE : DAL_SUCCESS;
}

int listGroups(const char* dbPath, const char* groupPath, int type, int mode, int regionMask,
               Tarsel::FolderMetadataList& list) {
    // Runs before the database is opened, so whatever it adds stays in the list even when opening
    // fails and an error is returned.
    dba::appendSpecialGroups(groupPath, {LimitDB::LAST_USED_GROUP, LimitDB::CUSTOM_GROUP}, list);
    dbt::VersionedDB db(dbPath, LimitDB::_schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return FiberGroupsTable(db.get(), FIBER_GROUPS_TABLE)
        .getGroups(groupPath, type, mode, regionMask, list);
}

// Builds the mode column from what the limit supports. Both modes give 1 | 2 = 3, multimode alone
// gives 2, and a limit that supports neither gives 0, which shares no bit with any mask.
int limitMode(const Tarsel::FiberLimit& limit) {
    return (limit.isFiberModeSupported(Tarsel::FIBER_MODE_SINGLEMODE) ? 1 : 0) |
           (limit.isFiberModeSupported(Tarsel::FIBER_MODE_MULTIMODE) ? 2 : 0);
}

// The cables (limitType null) or the limits of a type in a group, those with
// a bit of *modeMask (null: whatever their mode bits).
int countFiber(const char* dbPath, const char* groupPath, const Tarsel::FiberLimit::Type* limitType,
               const int* modeMask, int& count) {
    // Cleared before the checks, so the caller reads 0 and not an old number after an early error.
    // Null paths give DAL_ERROR, while a bad mode or type gives DAL_INVALID_ARGUMENT or the code
    // of limitObjectType.
    count = 0;
    if (!dbPath || !groupPath) return DAL_ERROR;
    if (modeMask && !isValidFiberMode(*modeMask)) return DAL_INVALID_ARGUMENT;
    int objectType = FIBER_OBJECT_CABLE;
    if (limitType) {
        int dal = limitObjectType(*limitType, objectType);
        if (dal != DAL_SUCCESS) return dal;
    }
    return dba::countObjects<FiberKind>(dbPath, objectType, groupPath, modeMask, count);
}

}  // namespace

// Limit types and object types are separate enumerations, so code that touches the tables must go
// through this mapping. A new limit type needs a case here; until then limitObjectType answers
// DAL_FAILURE for it.
FiberObjectType LimitDB::mapLimitTypeToObjectType(Tarsel::FiberLimit::Type type) {
    switch (type) {
        case Tarsel::FiberLimit::TYPE_OTDR:
            return FIBER_OBJECT_OTDR_LIMIT;
        case Tarsel::FiberLimit::TYPE_LOSS_LENGTH:
            return FIBER_OBJECT_LOSS_LENGTH_LIMIT;
        default:
            return FIBER_OBJECT_NONE;
    }
}

// ---- creation ---------------------------------------------------------------------

int LimitDB::createCableDB(sqlite3* db, bool custom, int version1, int version2, int version3) {
    // The element count is computed from the array, so adding a seed needs no other change.
    return createTables(db, custom, {FIBER_OBJECT_CABLE}, CABLE_SEEDS,
                        sizeof CABLE_SEEDS / sizeof CABLE_SEEDS[0], version1, version2, version3);
}

// One database holds both limit types, so the special groups are created once for each.
int LimitDB::createLimitDB(sqlite3* db, bool custom, int version1, int version2, int version3) {
    return createTables(db, custom, {FIBER_OBJECT_OTDR_LIMIT, FIBER_OBJECT_LOSS_LENGTH_LIMIT},
                        LIMIT_SEEDS, sizeof LIMIT_SEEDS / sizeof LIMIT_SEEDS[0], version1,
                        version2, version3);
}

// The lambda passes a sqlite3 handle, which selects the overload above, so this isn't a recursion.
// createDatabaseFile supplies that handle for the file at path.
int LimitDB::createCableDB(const char* path, bool custom, int version1, int version2,
                           int version3) {
    TARSEL_ASSERT_FLUSH(path);
    return dbt::createDatabaseFile(path, CLS, [&](sqlite3* db) {
        return createCableDB(db, custom, version1, version2, version3);
    });
}

int LimitDB::createLimitDB(const char* path, bool custom, int version1, int version2,
                           int version3) {
    TARSEL_ASSERT_FLUSH(path);
    return dbt::createDatabaseFile(path, CLS, [&](sqlite3* db) {
        return createLimitDB(db, custom, version1, version2, version3);
    });
}

// ---- groups -----------------------------------------------------------------------

int LimitDB::addOTDRLimitGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes) {
    return addGroup(db, path, FIBER_OBJECT_OTDR_LIMIT, orderIndex, regionCodes);
}

// The same path can be registered for both limit types, since each call files it under its own
// object type.
int LimitDB::addLossLengthLimitGroup(sqlite3* db, const char* path, int orderIndex,
                                     int regionCodes) {
    return addGroup(db, path, FIBER_OBJECT_LOSS_LENGTH_LIMIT, orderIndex, regionCodes);
}

int LimitDB::addFiberCableGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes) {
    return addGroup(db, path, FIBER_OBJECT_CABLE, orderIndex, regionCodes);
}

int LimitDB::getFiberCableGroups(const char* dbPath, const char* groupPath, Tarsel::FiberMode mode,
                                 int regionMask, Tarsel::FolderMetadataList& list) {
    if (!dbPath || !groupPath) return DAL_ERROR;
    return listGroups(dbPath, groupPath, FIBER_OBJECT_CABLE, mode, regionMask, list);
}

// Arguments are checked before listGroups is called, so a bad mode or type leaves the list
// untouched, without even the special groups.
int LimitDB::getFiberLimitGroups(const char* dbPath, const char* groupPath,
                                 Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode,
                                 int regionMask, Tarsel::FolderMetadataList& list) {
    if (!dbPath || !groupPath) return DAL_ERROR;
    if (!isValidFiberMode(mode)) return DAL_INVALID_ARGUMENT;
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal != DAL_SUCCESS) return dal;
    return listGroups(dbPath, groupPath, objectType, mode, regionMask, list);
}

// ---- objects ----------------------------------------------------------------------

int LimitDB::addFiberCable(sqlite3* db, const char* groupPath, int orderIndex, Tarsel::Fiber* cable,
                           bool trans) {
    TARSEL_ASSERT_FLUSH(db && groupPath);
    // A null object is answered with an error code, while a null handle or group path counts as a
    // programming error and is asserted.
    if (!cable) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null object pointer");
        return DAL_INVALID_ARGUMENT;
    }
    // Name and mode are copied out of the cable into columns of their own, so queries can match
    // them without parsing the blob.
    return addMaybeInTransaction(db, trans, [&] {
        return addObject(db, FIBER_OBJECT_CABLE, groupPath, orderIndex, *cable, cable->getName(),
                         cable->getFiberMode());
    });
}

int LimitDB::addFiberLimit(sqlite3* db, const char* groupPath, int orderIndex,
                           Tarsel::FiberLimit* limit, bool trans) {
    TARSEL_ASSERT_FLUSH(db && groupPath);
    if (!limit) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null object pointer");
        return DAL_INVALID_ARGUMENT;
    }
    // Resolved before addMaybeInTransaction, so an unusable limit type never starts a transaction.
    int objectType = 0;
    int dal = limitObjectType(limit->getLimitType(), objectType);
    if (dal != DAL_SUCCESS) return dal;
    return addMaybeInTransaction(db, trans, [&] {
        return addObject(db, objectType, groupPath, orderIndex, *limit, limit->getName(),
                         limitMode(*limit));
    });
}

// Opens the database for one add and lets the order index be the next available one. A caller that
// adds many objects, or wants its own order, should use the overload that takes a handle.
int LimitDB::addFiberCable(const char* dbPath, const char* groupPath, Tarsel::Fiber* cable,
                           bool trans) {
    if (!dbPath || !groupPath) return DAL_ERROR;
    dbt::VersionedDB db(dbPath, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addFiberCable(db.get(), groupPath, NEXT_AVAILABLE_ORDER_INDEX, cable, trans);
}

int LimitDB::addFiberLimit(const char* dbPath, const char* groupPath, Tarsel::FiberLimit* limit,
                           bool trans) {
    if (!dbPath || !groupPath) return DAL_ERROR;
    dbt::VersionedDB db(dbPath, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addFiberLimit(db.get(), groupPath, NEXT_AVAILABLE_ORDER_INDEX, limit, trans);
}

int LimitDB::getFiberCable(const char* dbPath, const char* name, Tarsel::Fiber& cable) {
    if (!dbPath || !name) return DAL_ERROR;
    dbt::VersionedDB db(dbPath, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    // Passes null where the other overload passes a mode, so the caller names no mode here. The
    // cable is read into the caller's own object and nothing changes hands.
    return dba::readObject<FiberKind>(db.get(), FIBER_OBJECT_CABLE, name, nullptr, cable);
}

int LimitDB::getFiberLimit(const char* dbPath, Tarsel::FiberLimit::Type type, const char* name,
                           Tarsel::FiberLimit& limit) {
    if (!dbPath || !name) return DAL_ERROR;
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal != DAL_SUCCESS) return dal;
    dbt::VersionedDB db(dbPath, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return dba::readObject<FiberKind>(db.get(), objectType, name, nullptr, limit);
}

// Hands back a newly made object through the pointer, which the caller then has to pass on or
// delete. getFiberCablesHistory uses this and gives the object to its list.
int LimitDB::getFiberCable(sqlite3* db, const char* name, int mode, Tarsel::Fiber*& cable) {
    return dba::readNew<FiberKind>(db, FIBER_OBJECT_CABLE, name, mode, cable);
}

int LimitDB::getFiberLimit(sqlite3* db, Tarsel::FiberLimit::Type type, const char* name, int mode,
                           Tarsel::FiberLimit*& limit) {
    // Cleared first because a bad type returns before readNew is reached; the caller then finds
    // null and not a stale pointer.
    limit = nullptr;
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal != DAL_SUCCESS) return dal;
    return dba::readNew<FiberKind>(db, objectType, name, mode, limit);
}

int LimitDB::getFiberCables(const char* dbPath, const char* groupPath, Tarsel::FiberMode mode,
                            Tarsel::FiberList& list) {
    if (!dbPath || !groupPath) return DAL_ERROR;
    if (!isValidFiberMode(mode)) return DAL_INVALID_ARGUMENT;
    std::vector<std::unique_ptr<Tarsel::Fiber>> objects;
    int dal = dba::listObjects<FiberKind>(dbPath, FIBER_OBJECT_CABLE, groupPath, mode, objects);
    // release hands each object to the list, which owns it from then on. This runs whatever dal
    // says, so entries read before a failure are kept and the caller may get a partly filled list
    // together with an error code.
    for (auto& o : objects) list.addFiber(o.release());
    return dal;
}

int LimitDB::getFiberLimits(const char* dbPath, const char* groupPath,
                            Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode,
                            Tarsel::FiberLimitList& list) {
    if (!dbPath || !groupPath) return DAL_ERROR;
    if (!isValidFiberMode(mode)) return DAL_INVALID_ARGUMENT;
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal != DAL_SUCCESS) return dal;
    std::vector<std::unique_ptr<Tarsel::FiberLimit>> objects;
    dal = dba::listObjects<FiberKind>(dbPath, objectType, groupPath, mode, objects);
    // As for cables, objects already read go to the list even when dal reports an error, so check
    // the result before treating the list as complete.
    for (auto& o : objects) list.addFiberLimit(o.release());
    return dal;
}

// Counts cables that share at least one bit with modeMask. With 3, for example, cables of mode 1,
// 2 and 3 all count; with 1, those of mode 2 don't.
int LimitDB::getNumFiberCables(const char* dbPath, const char* groupPath, int modeMask,
                               int& count) {
    return countFiber(dbPath, groupPath, nullptr, &modeMask, count);
}

int LimitDB::getNumFiberCablesOfAnyMode(const char* dbPath, const char* groupPath, int& count) {
    return countFiber(dbPath, groupPath, nullptr, nullptr, count);
}

int LimitDB::getNumFiberLimits(const char* dbPath, const char* groupPath,
                               Tarsel::FiberLimit::Type type, int modeMask, int& count) {
    return countFiber(dbPath, groupPath, &type, &modeMask, count);
}

// The null mask also counts limits whose mode column is 0, which no valid mask can match. The
// result can therefore be higher than getNumFiberLimits gives with mask 3.
int LimitDB::getNumFiberLimitsOfAnyMode(const char* dbPath, const char* groupPath,
                                        Tarsel::FiberLimit::Type type, int& count) {
    return countFiber(dbPath, groupPath, &type, nullptr, count);
}

int LimitDB::removeFiberCable(const char* dbPath, const char* name) {
    if (!dbPath || !name) return DAL_ERROR;
    return dba::removeObject<FiberKind>(dbPath, FIBER_OBJECT_CABLE, name);
}

// Works on the pair of type and name, so a limit of the other type with the same name stays in
// place.
int LimitDB::removeFiberLimit(const char* dbPath, Tarsel::FiberLimit::Type type, const char* name) {
    if (!dbPath || !name) return DAL_ERROR;
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal != DAL_SUCCESS) return dal;
    return dba::removeObject<FiberKind>(dbPath, objectType, name);
}

// ---- recently used ----------------------------------------------------------------

int LimitDB::addFiberCableToHistory(const char* dbPath, Tarsel::FiberMode mode,
                                    const std::string& name) {
    // The path and mode are checked before the database is opened, so a refused call doesn't touch
    // the file.
    if (!dbPath) return DAL_ERROR;
    if (!isValidFiberMode(mode)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Mode:%d", mode);
        return DAL_INVALID_ARGUMENT;
    }
    return recordUse(dbPath, FIBER_OBJECT_CABLE, mode, name);
}

int LimitDB::addFiberLimitToHistory(const char* dbPath, Tarsel::FiberLimit::Type type,
                                    Tarsel::FiberMode mode, const std::string& name) {
    if (!dbPath) return DAL_ERROR;
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    // The mode is looked at only when the type was good, so if both are wrong the type's code is
    // the one returned.
    if (dal == DAL_SUCCESS && !isValidFiberMode(mode)) dal = DAL_INVALID_ARGUMENT;
    if (dal != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d Mode:%d", type, mode);
        return dal;
    }
    return recordUse(dbPath, objectType, mode, name);
}

// Takes the stamp from the caller, which is how createTables gives seeds their low values. The
// mode is a plain int here because the seeds store it that way, and it gets the same check as in
// the path overload.
int LimitDB::addFiberCableToHistory(sqlite3* db, int mode, const std::string& name,
                                    long long timeStamp) {
    if (!isValidFiberMode(mode)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Mode:%d", mode);
        return DAL_INVALID_ARGUMENT;
    }
    return recordUse(db, FIBER_OBJECT_CABLE, mode, name, timeStamp);
}

int LimitDB::addFiberLimitToHistory(sqlite3* db, Tarsel::FiberLimit::Type type, int mode,
                                    const std::string& name, long long timeStamp) {
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal == DAL_SUCCESS && !isValidFiberMode(mode)) dal = DAL_INVALID_ARGUMENT;
    if (dal != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d Mode:%d", type, mode);
        return dal;
    }
    return recordUse(db, objectType, mode, name, timeStamp);
}

// The history holds names only, so readHistory gets two callbacks: one fetches a cable by name and
// mode from a handle it is given, the other puts the fetched object into the list. Both database
// paths are passed because a used cable may be a standard or a custom one.
int LimitDB::getFiberCablesHistory(const char* standardDBPath, const char* customDBPath,
                                   Tarsel::FiberMode mode, int, int, Tarsel::FiberList& list) {
    if (!isValidFiberMode(mode)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Mode:%d", mode);
        return DAL_INVALID_ARGUMENT;
    }
    return dba::readHistory<FiberKind, Tarsel::Fiber>(
        standardDBPath, customDBPath, FIBER_OBJECT_CABLE, mode,
        [mode](sqlite3* db, const char* name, Tarsel::Fiber*& obj) {
            return getFiberCable(db, name, mode, obj);
        },
        [&list](Tarsel::Fiber* obj) { list.addFiber(obj); });
}

int LimitDB::getFiberLimitsHistory(const char* standardDBPath, const char* customDBPath,
                                   Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode, int, int,
                                   Tarsel::FiberLimitList& list) {
    int objectType = 0;
    int dal = limitObjectType(type, objectType);
    if (dal == DAL_SUCCESS && !isValidFiberMode(mode)) dal = DAL_INVALID_ARGUMENT;
    if (dal != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d Mode:%d", type, mode);
        // A valid limit type without an object type comes back from limitObjectType as DAL_FAILURE
        // and is reported here as DAL_ERROR. The methods that record a use return DAL_FAILURE
        // unchanged, so callers shouldn't expect the same code from both.
        return dal == DAL_FAILURE ? DAL_ERROR : dal;
    }
    // objectType selects the history entries, while the callback captures the original limit type,
    // because getFiberLimit does the mapping again itself.
    return dba::readHistory<FiberKind, Tarsel::FiberLimit>(
        standardDBPath, customDBPath, objectType, mode,
        [type, mode](sqlite3* db, const char* name, Tarsel::FiberLimit*& obj) {
            return getFiberLimit(db, type, name, mode, obj);
        },
        [&list](Tarsel::FiberLimit* obj) { list.addFiberLimit(obj); });
}

}  // namespace PSS
