/*
 * Keeps copper limits, cables, outlet configurations, measurement data and the last-used history
 * in SQLite files. Most operations come in two forms: one takes a path, opens the file with a
 * schema version check and maps the media to an object type, the other works on an open handle.
 * Objects are serialized into a row with a checksum, and reading runs the same steps backwards.
 * The dba templates do the shared lookup, listing and history work, steered by CopperKind. Spec
 * and cable databases have the same group and object tables and differ in object types, seeds and
 * the measurement table.
 */
#include "CopperSpecDB.h"

#include <zlib.h>

#include <memory>

#include "DBAccess.h"
#include "DBTables.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "marshal/Marshal.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

using dbt::CHAN;

const char* const CopperSpecDB::className = "specDB";
const char* const CopperSpecDB::CUSTOM_GROUP = "Custom";
const char* const CopperSpecDB::LAST_USED_GROUP = "Last Used";

namespace {

const char* const CLS = CopperSpecDB::className;

// One history entry to seed; within each table a higher timeStamp means a more recent use, so the
// first line has the highest.
struct HistorySeed {
    const char* name;
    int maxFreq;
    long long timeStamp;
};

// The standard entries a new custom database lists as last used; their
// small time stamps sort every real use before them.
const HistorySeed SPEC_SEEDS[] = {
    {"TIA Cat 5e Perm. Link", 100, 5}, {"TIA Cat 6 Perm. Link", 250, 4},
    {"TIA Cat 6A Perm. Link", 500, 3}, {"ISO11801 PL Class D", 100, 2},
    {"ISO11801 PL Class E", 250, 1},   {"ISO11801 PL2 Class Ea", 500, 0},
};

// Cables have no frequency class, so maxFreq is 0, the value addCopperCable() stores them with.
// This table must keep as many entries as SPEC_SEEDS: createTables() picks one of the two arrays
// with a conditional expression, which works in its loop only while both have the same array type.
const HistorySeed CABLE_SEEDS[] = {
    {"Cat 6A U/UTP", 0, 5}, {"Cat 6 U/UTP", 0, 4}, {"Cat 5e U/UTP", 0, 3},
    {"Cat 6A F/UTP", 0, 2}, {"Cat 6 F/UTP", 0, 1}, {"Cat 5e F/UTP", 0, 0},
};

// Undoes addObject(): row check, checksum, inflation if needed, then deserialization. The checksum
// covers the bytes as stored, so damage is found before zlib sees them. An origSize of 0 marks an
// object stored uncompressed, which is read straight from the row.
int deserializeCopperObject(const CopperObjectRow& row, Marshal::ISerializable& obj) {
    if (!row.isValidRow()) return DAL_CORRUPT;
    int dal = verifyBlob(row.object.data(), static_cast<unsigned>(row.object.size()), row.objectCRC);
    if (dal != DAL_SUCCESS) return dal;
    const unsigned char* bytes = row.object.data();
    unsigned size = static_cast<unsigned>(row.object.size());
    std::unique_ptr<unsigned char[]> inflated;
    if (row.origSize != 0) {
        unsigned char* out = nullptr;
        unsigned outSize = 0;
        // zlib inflates at most about 1032 to 1: a larger original size is
        // damage, refused before anything is allocated for it.
        if (static_cast<uint64_t>(row.origSize) <= static_cast<uint64_t>(size) * 1032 + 64)
            uncompressBlob(bytes, size, row.origSize, out, outSize);
        // Takes ownership before the checks so that each return frees the buffer. It is declared
        // outside this block because bytes points into it until readStored() is done.
        inflated.reset(out);
        // A refused origSize ends here as well: the call was skipped, so out is still null. The
        // inflated size must equal origSize exactly, as a shorter result means a damaged row.
        if (!out || outSize == 0 || outSize != row.origSize) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Uncompressing the blob failed.");
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "pObj = %p, objSize = %d, row.origSize = %d",
                      static_cast<const void*>(out), static_cast<int>(outSize),
                      static_cast<int>(row.origSize));
            return DAL_CORRUPT;
        }
        bytes = out;
        size = outSize;
    }
    return dba::readStored(bytes, size, obj, CLS);
}

// Tells the dba templates which tables, row types and schema version to use and how to turn a row
// into an object. A change of type or name here reaches every dba call in this file that takes
// CopperKind.
struct CopperKind {
    using Groups = CopperGroupsTable;
    using Objects = CopperObjectTable;
    using Row = CopperObjectRow;
    using History = CopperHistoryTable;
    using HRow = CopperHistoryRow;
    static constexpr const char* GROUPS = COPPER_GROUPS_TABLE;
    static constexpr const char* OBJECTS = COPPER_OBJECTS_TABLE;
    static constexpr const char* HISTORY = COPPER_HISTORY_TABLE;
    static constexpr const char* CLS = "specDB";
    static const int SCHEMA = CopperSpecDB::_schemaVersion;
    static int deserialize(const Row& row, Marshal::ISerializable& obj) {
        return deserializeCopperObject(row, obj);
    }
};

// The order of the arguments changes on the way: type is last here but second in the table's
// addGroup(). They are all ints, so the compiler would not notice a mix-up.
int addGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes, int type) {
    TARSEL_ASSERT_FLUSH(db && path);
    return CopperGroupsTable(db, COPPER_GROUPS_TABLE).addGroup(path, type, orderIndex, regionCodes);
}

// Builds the tables in the order their contents need: groups before the special groups, history
// before its seeds. The result is an SQLite code, except for -1 when a special group or a seed
// could not be added, so compare it with SQLITE_OK and do not expect a DAL code. Nothing is undone
// here on failure; the tables made so far are left to the caller.
int createTables(sqlite3* db, bool custom, bool spec, int version1, int version2, int version3) {
    TARSEL_ASSERT_FLUSH(db);
    int rc = CopperGroupsTable(db, COPPER_GROUPS_TABLE).create();
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create groups table | %s:%d", __FILE__,
                  __LINE__);
        return rc;
    }
    if (custom) {
        // Each media type gets its own pair of special groups, so a custom database starts with
        // four: Custom at order index 1 and Last Used at 2, once per object type.
        for (int media = 1; media <= 2; ++media) {
            int type = spec ? CopperSpecDB::mapToSpecObjectType(media)
                            : CopperSpecDB::mapToCableObjectType(media);
            if (addGroup(db, CopperSpecDB::CUSTOM_GROUP, 1, -1, type) != DAL_SUCCESS ||
                addGroup(db, CopperSpecDB::LAST_USED_GROUP, 2, -1, type) != DAL_SUCCESS) {
                PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to add the special groups of type %d",
                          type);
                return -1;
            }
        }
    }
    rc = CopperObjectTable(db, COPPER_OBJECTS_TABLE).create();
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create copper objects table | %s:%d",
                  __FILE__, __LINE__);
        return rc;
    }
    if (custom) {
        rc = CopperHistoryTable(db, COPPER_HISTORY_TABLE).create();
        if (rc != SQLITE_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create copper history table | %s:%d",
                      __FILE__, __LINE__);
            return rc;
        }
        // The seeds all go in under media 1; media 2 starts with an empty history.
        for (const HistorySeed& s : spec ? SPEC_SEEDS : CABLE_SEEDS) {
            int dal = spec ? CopperSpecDB::addCopperSpecToHistory(db, 1, s.maxFreq, s.name,
                                                                  s.timeStamp)
                           : CopperSpecDB::addCopperCableToHistory(db, 1, s.name, s.timeStamp);
            if (dal != DAL_SUCCESS) return -1;
        }
    }
    // Cable databases get no measurement table, so the measurement calls need a spec database.
    if (spec) {
        rc = MeasDataTable(db, MEAS_DATA_TABLE).create();
        if (rc != SQLITE_OK) return rc;
    }
    // The version is written last, so a creation that returned early above has not recorded one.
    rc = VersionTable::create(db, custom, CopperSpecDB::_schemaVersion, version1, version2,
                              version3);
    if (rc != SQLITE_OK)
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Failed to create version table | %s:%d", __FILE__,
                  __LINE__);
    return rc;
}

// Stores obj in group (null: the root), compressed when asked and smaller.
int addObject(sqlite3* db, int type, const char* group, int orderIndex,
              Marshal::ISerializable& obj, const std::string& name, int maxFreq, bool compress) {
    if (!dbt::isValidName(name)) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Invalid name of %u bytes",
                  static_cast<unsigned>(name.size()));
        return DAL_INVALID_ARGUMENT;
    }
    int groupKey = -1;
    if (group) {
        int dal = dba::resolveGroup<CopperKind>(db, group, type, groupKey);
        if (dal != DAL_SUCCESS) return dal;
    } else {
        // Objects without a group hang directly under the root; in this file those are the outlet
        // configurations.
        int rc = CopperGroupsTable(db, COPPER_GROUPS_TABLE).getRootKey(groupKey);
        if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    }
    Marshal::ByteStreamBuilder b;
    Marshal::StreamOpStatus st = obj.serialize(b);
    if (st != Marshal::STREAM_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Serialization failed.  status = %d", st);
        return mapStreamStatus(st);
    }
    CopperObjectRow row;
    // If 5000 serialized bytes compress to 1200, the row holds those 1200 with origSize 5000. An
    // object above MAX_UNCOMPRESSED_SIZE is not compressed at all and goes in as it is, if it
    // fits.
    if (compress && b.size() <= MAX_UNCOMPRESSED_SIZE) {
        unsigned char* out = nullptr;
        unsigned outSize = 0;
        compressBlob(b.buffer(), b.size(), out, outSize, 9);
        std::unique_ptr<unsigned char[]> owned(out);
        // Without output from compressBlob(), origSize stays 0 and the next step stores the plain
        // bytes. The two must be set together, since the reader decides by origSize whether to
        // inflate.
        if (out && outSize != 0) {
            row.object.assign(out, out + outSize);
            row.origSize = b.size();
        }
    }
    if (row.origSize == 0 && b.size() != 0) row.object.assign(b.buffer(), b.buffer() + b.size());
    // An object that serialized to nothing is refused here too, because both steps above leave the
    // row empty.
    if (row.object.empty() || row.object.size() > CopperObjectRow::MAX_OBJ_SIZE) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Object size not allowed. Max:%d Object:%u",
                  static_cast<int>(CopperObjectRow::MAX_OBJ_SIZE),
                  static_cast<unsigned>(row.object.size()));
        return DAL_INVALID_ARGUMENT;
    }
    row.type = type;
    row.name = name;
    row.maxFreq = maxFreq;
    // Taken over the stored, possibly compressed bytes, which is what deserializeCopperObject()
    // verifies before it inflates them.
    row.objectCRC = static_cast<uint32_t>(crc32(0L, row.object.data(), row.object.size()));
    row.groupKey = groupKey;
    row.orderIndex = orderIndex;
    return sqliteToDAL(CopperObjectTable(db, COPPER_OBJECTS_TABLE).addRow(row), __FILE__, __LINE__);
}

// With trans false the add runs directly on the handle, so a caller can put many adds into one
// transaction of its own.
int addMaybeInTransaction(sqlite3* db, bool trans, const std::function<int()>& add) {
    return trans ? dbt::inTransaction(db, CLS, add) : add();
}

bool isSpecType(int type) {
    return type == COPPER_OBJECT_SPEC_MEDIA1 || type == COPPER_OBJECT_SPEC_MEDIA2;
}
bool isCableType(int type) {
    return type == COPPER_OBJECT_CABLE_MEDIA1 || type == COPPER_OBJECT_CABLE_MEDIA2;
}

// The special groups are appended before the file is opened, so list can already hold entries when
// an error code comes back.
int listGroups(const char* path, const char* group, int type, int maxFreq, int regionMask,
               const std::vector<const char*>& special, Tarsel::FolderMetadataList& list) {
    dba::appendSpecialGroups(group, special, list);
    dbt::VersionedDB db(path, CopperSpecDB::_schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return CopperGroupsTable(db.get(), COPPER_GROUPS_TABLE)
        .getGroups(group, type, maxFreq, regionMask, list);
}

int recordUse(sqlite3* db, int type, int maxFreq, const std::string& name, long long timeStamp) {
    CopperHistoryRow row(-1, type, name, maxFreq);
    return dba::recordUse<CopperKind>(db, row, timeStamp);
}

bool isValidMeasDataType(int type) { return type >= 1 && type <= 5; }

}  // namespace

// An unknown media gives COPPER_OBJECT_NONE, not an error. Callers that take a media from outside
// therefore check it with isValidCopperMediaType() first.
int CopperSpecDB::mapToSpecObjectType(int media) {
    switch (media) {
        case Tarsel::COPPER_MEDIA_TWISTED_PAIR:
            return COPPER_OBJECT_SPEC_MEDIA1;
        case Tarsel::COPPER_MEDIA_COAX:
            return COPPER_OBJECT_SPEC_MEDIA2;
        default:
            return COPPER_OBJECT_NONE;
    }
}

int CopperSpecDB::mapToCableObjectType(int media) {
    switch (media) {
        case Tarsel::COPPER_MEDIA_TWISTED_PAIR:
            return COPPER_OBJECT_CABLE_MEDIA1;
        case Tarsel::COPPER_MEDIA_COAX:
            return COPPER_OBJECT_CABLE_MEDIA2;
        default:
            return COPPER_OBJECT_NONE;
    }
}

// ---- creation ---------------------------------------------------------------------

int CopperSpecDB::createSpecDB(sqlite3* db, bool custom, int version1, int version2,
                               int version3) {
    return createTables(db, custom, true, version1, version2, version3);
}

int CopperSpecDB::createCableDB(sqlite3* db, bool custom, int version1, int version2,
                                int version3) {
    return createTables(db, custom, false, version1, version2, version3);
}

// Only hands the open handle to the overload above; creating the file is left to
// createDatabaseFile(), which gets the callback's result, an SQLite code or -1.
int CopperSpecDB::createSpecDB(const char* path, bool custom, int version1, int version2,
                               int version3) {
    TARSEL_ASSERT_FLUSH(path);
    return dbt::createDatabaseFile(path, CLS, [&](sqlite3* db) {
        return createSpecDB(db, custom, version1, version2, version3);
    });
}

int CopperSpecDB::createCableDB(const char* path, bool custom, int version1, int version2,
                                int version3) {
    TARSEL_ASSERT_FLUSH(path);
    return dbt::createDatabaseFile(path, CLS, [&](sqlite3* db) {
        return createCableDB(db, custom, version1, version2, version3);
    });
}

// Looks for each of the four special groups and adds those that are absent, so a second run
// changes nothing. With Custom present for both types but Last Used only for the first, three
// counts find a row and one group is added. Order indexes and region codes must match those in
// createTables(), or a completed database would differ from a new one.
int CopperSpecDB::addMissingCustomGroups(const char* path, bool spec) {
    TARSEL_ASSERT_FLUSH(path);
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return dbt::inTransaction(db.get(), CLS, [&]() -> int {
        for (int media = 1; media <= 2; ++media) {
            const int type = spec ? mapToSpecObjectType(media) : mapToCableObjectType(media);
            const std::pair<const char*, int> groups[] = {{CUSTOM_GROUP, 1}, {LAST_USED_GROUP, 2}};
            for (const auto& g : groups) {
                int count = 0;
                // Counts only groups directly below key 1, and key != 1 keeps that row itself out.
                // A group of the same name deeper in the tree does not count. The %q format
                // doubles single quotes, so names cannot break the SQL text.
                int rc = genericGetCount(
                    db.get(),
                    sqlite3_mprintf("SELECT count(*) FROM '%q' WHERE parentKey = 1 AND key != 1 "
                                    "AND type = %d AND name = '%q'",
                                    COPPER_GROUPS_TABLE, type, g.first),
                    count, true);
                if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
                if (count > 0) continue;
                PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Adding group %s of type %d", g.first, type);
                rc = addGroup(db.get(), g.first, g.second, -1, type);
                if (rc != DAL_SUCCESS) return sqliteToDAL(rc, __FILE__, __LINE__);
            }
        }
        return DAL_SUCCESS;
    });
}

// ---- groups -----------------------------------------------------------------------

int CopperSpecDB::addLimitGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes,
                                int type) {
    return addGroup(db, path, orderIndex, regionCodes, type);
}

int CopperSpecDB::addCableGroup(sqlite3* db, const char* path, int orderIndex, int regionCodes,
                                int type) {
    return addGroup(db, path, orderIndex, regionCodes, type);
}

// Only Last Used is offered as a special group here, while the cable listing offers Custom as
// well. A null path or group gives DAL_ERROR, an unknown media DAL_INVALID_ARGUMENT; the other
// path functions keep the same split.
int CopperSpecDB::getCopperLimitGroups(const char* path, int media, const char* group, int maxFreq,
                                       int regionMask, Tarsel::FolderMetadataList& list) {
    if (!path || !group) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    return listGroups(path, group, mapToSpecObjectType(media), maxFreq, regionMask,
                      {LAST_USED_GROUP}, list);
}

int CopperSpecDB::getCopperCableGroups(const char* path, int media, const char* group,
                                       int regionMask, Tarsel::FolderMetadataList& list) {
    if (!path || !group) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Unknown media type. %d", media);
        return DAL_INVALID_ARGUMENT;
    }
    // The 0 is the frequency class of every cable; limits pass the caller's maxFreq in this place.
    return listGroups(path, group, mapToCableObjectType(media), 0, regionMask,
                      {LAST_USED_GROUP, CUSTOM_GROUP}, list);
}

// ---- objects ----------------------------------------------------------------------

int CopperSpecDB::addCopperLimit(sqlite3* db, int type, const char* group, int orderIndex,
                                 Tarsel::CopperLimit* limit, bool trans) {
    TARSEL_ASSERT_FLUSH(db && group);
    if (!limit) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null object pointer | %s:%d", __FILE__, __LINE__);
        return DAL_INVALID_ARGUMENT;
    }
    if (!isSpecType(type)) return DAL_INVALID_ARGUMENT;
    return addMaybeInTransaction(db, trans, [&] {
        return addObject(db, type, group, orderIndex, *limit, limit->getName(),
                         limit->getMaxFreqKHz(), true);
    });
}

int CopperSpecDB::addCopperCable(sqlite3* db, int type, const char* group, int orderIndex,
                                 Tarsel::CopperCable* cable, bool trans) {
    TARSEL_ASSERT_FLUSH(db && group);
    if (!cable) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null object pointer | %s:%d", __FILE__, __LINE__);
        return DAL_INVALID_ARGUMENT;
    }
    if (!isCableType(type)) return DAL_INVALID_ARGUMENT;
    return addMaybeInTransaction(db, trans, [&] {
        return addObject(db, type, group, orderIndex, *cable, cable->getName(), 0, false);
    });
}

// Needs no type check, since the type is fixed. The null group makes addObject() place the
// configuration under the root.
int CopperSpecDB::addOutletConfig(sqlite3* db, int orderIndex, Tarsel::CopperOutletConfig* config,
                                  bool trans) {
    TARSEL_ASSERT_FLUSH(db);
    if (!config) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null object pointer");
        return DAL_INVALID_ARGUMENT;
    }
    return addMaybeInTransaction(db, trans, [&] {
        return addObject(db, COPPER_OBJECT_OUTLET_CONFIG, nullptr, orderIndex, *config,
                         config->getName(), 0, false);
    });
}

// The checks that need no file come first, so bad arguments are reported without opening the
// database. The new cable takes NEXT_AVAILABLE_ORDER_INDEX, as the caller has no say in its
// position.
int CopperSpecDB::addCopperCable(const char* path, int media, const char* group,
                                 Tarsel::CopperCable* cable, bool trans) {
    if (!path || !group) return DAL_ERROR;
    if (!isValidCopperMediaType(media) || !cable) return DAL_INVALID_ARGUMENT;
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addCopperCable(db.get(), mapToCableObjectType(media), group,
                          NEXT_AVAILABLE_ORDER_INDEX, cable, trans);
}

int CopperSpecDB::addOutletConfig(const char* path, Tarsel::CopperOutletConfig* config,
                                  bool trans) {
    if (!path) return DAL_ERROR;
    if (!config) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Null object pointer");
        return DAL_INVALID_ARGUMENT;
    }
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addOutletConfig(db.get(), NEXT_AVAILABLE_ORDER_INDEX, config, trans);
}

// The pointer is cleared first, so it is null after a refused type and never holds a stale object.
// On success the caller owns the cable and must delete it, as the history callbacks below do.
int CopperSpecDB::getCopperCable(sqlite3* db, int type, const char* name,
                                 Tarsel::CopperCable*& cable) {
    cable = nullptr;
    if (!isCableType(type)) return DAL_INVALID_ARGUMENT;
    return dba::readNew<CopperKind>(db, type, name, 0, cable);
}

// For a limit, maxFreq is part of the lookup along with type and name; cables pass 0 instead.
int CopperSpecDB::getCopperLimit(sqlite3* db, int type, const char* name, int maxFreq,
                                 Tarsel::CopperLimit*& limit) {
    limit = nullptr;
    if (!isSpecType(type)) return DAL_INVALID_ARGUMENT;
    return dba::readNew<CopperKind>(db, type, name, maxFreq, limit);
}

namespace {
// Fills an object the caller already has, unlike the handle versions, which hand out a new one.
// The filter is the frequency class: maxFreq for limits, 0 for cables and outlet configurations,
// the same value addObject() stored.
int readByPath(const char* path, int type, const char* name, int filter,
               Marshal::ISerializable& obj) {
    dbt::VersionedDB db(path, CopperSpecDB::_schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return dba::readObject<CopperKind>(db.get(), type, name, &filter, obj);
}
}  // namespace

int CopperSpecDB::getCopperCable(const char* path, int media, const char* name,
                                 Tarsel::CopperCable& cable) {
    if (!path || !name) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    return readByPath(path, mapToCableObjectType(media), name, 0, cable);
}

int CopperSpecDB::getCopperLimit(const char* path, int media, const char* name, int maxFreq,
                                 Tarsel::CopperLimit& limit) {
    if (!path || !name) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    return readByPath(path, mapToSpecObjectType(media), name, maxFreq, limit);
}

int CopperSpecDB::getOutletConfig(const char* path, const char* name,
                                  Tarsel::CopperOutletConfig& config) {
    if (!path || !name) return DAL_ERROR;
    return readByPath(path, COPPER_OBJECT_OUTLET_CONFIG, name, 0, config);
}

int CopperSpecDB::getCopperCables(const char* path, int media, const char* group,
                                  Tarsel::CopperCableList& list) {
    if (!path || !group) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    std::vector<std::unique_ptr<Tarsel::CopperCable>> objects;
    int dal = dba::listObjects<CopperKind>(path, mapToCableObjectType(media), group, 0, objects);
    // Runs whatever dal says, so the list may gain the objects read before a failure and the
    // caller must still check the code. The vector keeps ownership and frees the objects on
    // return.
    for (auto& o : objects) list.addCopperCable(*o);
    return dal;
}

int CopperSpecDB::getOutletConfigs(const char* path, Tarsel::CopperOutletConfigList& list) {
    if (!path) return DAL_ERROR;
    std::vector<std::unique_ptr<Tarsel::CopperOutletConfig>> objects;
    // The null group matches how addOutletConfig() stores them, under the root.
    int dal = dba::listObjects<CopperKind>(path, COPPER_OBJECT_OUTLET_CONFIG, nullptr, 0, objects);
    for (auto& o : objects) list.addCopperOutletConfig(*o);
    return dal;
}

// Asks the object table for names alone, so nothing is deserialized and a damaged object does not
// show up here, only when it is read. An unknown group ends with resolveGroup()'s code before the
// names are queried.
int CopperSpecDB::getCopperLimitNames(const char* path, int media, const char* group, int maxFreq,
                                      std::list<std::string>& names) {
    if (!path || !group) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    int type = mapToSpecObjectType(media);
    int groupKey = -1;
    int dal = dba::resolveGroup<CopperKind>(db.get(), group, type, groupKey);
    if (dal != DAL_SUCCESS) return dal;
    int rc = CopperObjectTable(db.get(), COPPER_OBJECTS_TABLE).getNames(groupKey, type, maxFreq,
                                                                         names);
    return sqliteToDAL(rc, __FILE__, __LINE__);
}

// The count is zeroed before the argument checks, so it is defined after every return. The type is
// an object type and is passed on unchecked.
int CopperSpecDB::getNumCopperObjects(const char* path, int type, const char* group, int maxFreq,
                                      int& count) {
    count = 0;
    if (!path || !group) return DAL_ERROR;
    return dba::countObjects<CopperKind>(path, type, group, &maxFreq, count);
}

int CopperSpecDB::getNumCopperCables(const char* path, int media, const char* group, int& count) {
    count = 0;
    if (!path || !group) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    const int cableClass = 0;  // the class every cable is stored with
    return dba::countObjects<CopperKind>(path, mapToCableObjectType(media), group, &cableClass,
                                         count);
}

// Takes an object type, so it serves limits, cables and outlet configurations alike;
// removeCopperCable() maps its media and ends here. There is no frequency argument: type and name
// alone select what goes.
int CopperSpecDB::removeCopperObject(const char* path, int type, const char* name) {
    if (!path || !name) return DAL_ERROR;
    return dba::removeObject<CopperKind>(path, type, name);
}

int CopperSpecDB::removeCopperCable(const char* path, int media, const char* name) {
    if (!path || !name) return DAL_ERROR;
    if (!isValidCopperMediaType(media)) return DAL_INVALID_ARGUMENT;
    return removeCopperObject(path, mapToCableObjectType(media), name);
}

// ---- recently used ----------------------------------------------------------------

int CopperSpecDB::addCopperSpecToHistory(sqlite3* db, int media, int maxFreq,
                                         const std::string& name, long long timeStamp) {
    if (!isValidCopperMediaType(media)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d", media);
        return DAL_INVALID_ARGUMENT;
    }
    return recordUse(db, mapToSpecObjectType(media), maxFreq, name, timeStamp);
}

// The frequency is recorded as 0, the class cables are stored with, so that a later lookup from
// the history finds them.
int CopperSpecDB::addCopperCableToHistory(sqlite3* db, int media, const std::string& name,
                                          long long timeStamp) {
    if (!isValidCopperMediaType(media)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d", media);
        return DAL_INVALID_ARGUMENT;
    }
    return recordUse(db, mapToCableObjectType(media), 0, name, timeStamp);
}

// The media is checked only in the handle overload, so a file that cannot be opened is reported
// before a bad media. The stamp of -1 is passed instead of a time; the explicit stamps come from
// the seeding in createTables().
int CopperSpecDB::addCopperSpecToHistory(const char* path, int media, int maxFreq,
                                         const std::string& name) {
    if (!path) return DAL_ERROR;
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addCopperSpecToHistory(db.get(), media, maxFreq, name, -1);
}

int CopperSpecDB::addCopperCableToHistory(const char* path, int media, const std::string& name) {
    if (!path) return DAL_ERROR;
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addCopperCableToHistory(db.get(), media, name, -1);
}

// Needs both paths because the history table is created only in custom databases, while the
// objects it names may be standard ones. The two unnamed ints are ignored.
int CopperSpecDB::getCopperSpecHistory(const char* standardPath, const char* customPath, int media,
                                       int maxFreq, int, int, std::list<std::string>& names) {
    if (!isValidCopperMediaType(media)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d", media);
        return DAL_INVALID_ARGUMENT;
    }
    int type = mapToSpecObjectType(media);
    return dba::readHistory<CopperKind, Tarsel::CopperLimit>(
        standardPath, customPath, type, maxFreq,
        [type, maxFreq](sqlite3* db, const char* name, Tarsel::CopperLimit*& obj) {
            return getCopperLimit(db, type, name, maxFreq, obj);
        },
        [&names](Tarsel::CopperLimit* obj) {
            names.push_back(obj->getName());
            delete obj;
        });
}

int CopperSpecDB::getCopperCableHistory(const char* standardPath, const char* customPath, int media,
                                        int, int, Tarsel::CopperCableList& list) {
    if (!isValidCopperMediaType(media)) {
        PSS_TRACE(CHAN, TRACE_WARNING, CLS, "Invalid Args: Type:%d", media);
        return DAL_INVALID_ARGUMENT;
    }
    int type = mapToCableObjectType(media);
    return dba::readHistory<CopperKind, Tarsel::CopperCable>(
        standardPath, customPath, type, 0,
        [type](sqlite3* db, const char* name, Tarsel::CopperCable*& obj) {
            return getCopperCable(db, type, name, obj);
        },
        [&list](Tarsel::CopperCable* obj) {
            list.addCopperCable(*obj);
            delete obj;
        });
}

// ---- measurement data -------------------------------------------------------------

int CopperSpecDB::addCopperMeasData(sqlite3* db, int type, int id, int version,
                                    const unsigned char* data, unsigned size, unsigned origSize) {
    if (!db) return DAL_ERROR;
    if (!isValidMeasDataType(type)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Unknown type: %d", type);
        return DAL_INVALID_ARGUMENT;
    }
    if (!data || size == 0 || size > MeasDataRow::MAX_OBJ_SIZE) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Null object.");
        return DAL_INVALID_ARGUMENT;
    }
    MeasDataRow row;
    row.type = type;
    row.id = id;
    row.version = version;
    row.object.assign(data, data + size);
    row.objectCRC = static_cast<uint32_t>(crc32(0L, data, size));
    row.origSize = origSize;
    return sqliteToDAL(MeasDataTable(db, MEAS_DATA_TABLE).addRow(row), __FILE__, __LINE__);
}

int CopperSpecDB::addCopperMeasData(const char* path, int type, int id, int version,
                                    const unsigned char* data, unsigned size, unsigned origSize) {
    if (!path) return DAL_ERROR;
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return addCopperMeasData(db.get(), type, id, version, data, size, origSize);
}

// Both outputs are reset before the first check, so a failure leaves them empty and 0. The data
// comes back as stored, together with the recorded origSize; any inflation is up to the caller.
int CopperSpecDB::getCopperMeasData(sqlite3* db, int type, int id, int version,
                                    std::vector<unsigned char>& data, unsigned& origSize) {
    data.clear();
    origSize = 0;
    if (!db) return DAL_ERROR;
    if (!isValidMeasDataType(type)) return DAL_INVALID_ARGUMENT;
    std::unique_ptr<MeasDataRow> row;
    int rc = MeasDataTable(db, MEAS_DATA_TABLE).getRow(type, id, version, row);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    // A missing row is not an SQLite error: the query succeeds and leaves row null, which is
    // reported as DAL_NOT_FOUND.
    if (!row) return DAL_NOT_FOUND;
    if (!row->isValidRow() ||
        verifyBlob(row->object.data(), static_cast<unsigned>(row->object.size()),
                   row->objectCRC) != DAL_SUCCESS) {
        PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Damaged measurement data: type %d id %d version %d",
                  type, id, version);
        return DAL_CORRUPT;
    }
    // Swapping hands the buffer over without copying it; the row is discarded on return anyway.
    data.swap(row->object);
    origSize = row->origSize;
    return DAL_SUCCESS;
}

int CopperSpecDB::getCopperMeasData(const char* path, int type, int id, int version,
                                    std::vector<unsigned char>& data, unsigned& origSize) {
    // Cleared here as well, since a null path or a failed open returns before the handle overload
    // could do it.
    data.clear();
    origSize = 0;
    if (!path) return DAL_ERROR;
    dbt::VersionedDB db(path, _schemaVersion);
    if (db.result() != DAL_SUCCESS) return db.result();
    return getCopperMeasData(db.get(), type, id, version, data, origSize);
}

}  // namespace PSS
