/*
 * Builds fresh fiber and copper databases, each inside a single transaction, and offers the
 * builders to C callers as opaque handles. A constructor function makes the builder and opens its
 * file, the add functions go through the builder to LimitDB or CopperSpecDB on the same
 * connection, and the matching destroy function commits and frees it. Until then nothing is
 * committed, and once the shared error flag is set, closing rolls the whole build back instead.
 * Measurement data takes an extra step, being compressed before it is added.
 */
#include "DBBuilders.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "CopperSpecDB.h"
#include "DBTables.h"
#include "LimitDB.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "sqlite/Sql.h"
#include "trace/Logger.h"
#include "trace/TraceBuffer.h"

namespace PSS {

namespace {
const unsigned CHAN = dbt::CHAN;

int exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    // msg is null here when the statement succeeded, so the handler is also called with null.
    handleSqliteErrMsg(msg);
    return rc;
}
}  // namespace

int DBBuilder::mapped(int dal) { return sqliteToDAL(dal, __FILE__, __LINE__); }

int DBBuilder::open(const char* path, int version1, int version2, int version3) {
    // Reopening a builder first finishes the build in progress, which commits it if no error was
    // flagged.
    if (_db) close();
    TARSEL_ASSERT_FLUSH(path);
    // A build always starts from an empty file; a file that doesn't exist yet is fine, while any
    // other unlink failure stops here so that the tables are not created over old content.
    if (::unlink(path) != 0 && errno != ENOENT) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "unlink failed. file:%s errno:%d", path, errno);
        _error = true;
        return 2;
    }
    // Opened as every database here is, so that the build's one commit is
    // durable once the builder is deleted (its journal's removal synced).
    int rc = Sql::openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, _db);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Sqlite Ret Code = %d, MSG = %s", rc, sqlite3_errstr(rc));
        _error = true;
        return 2;
    }
    // This transaction stays open across all later add calls and ends only in close, so a partly
    // filled database is never committed by a crash in between.
    rc = exec(_db, "begin");
    if (rc == SQLITE_OK) {
        rc = _create(_db, false, version1, version2, version3);
        if (rc != SQLITE_OK) PSS_TRACE(CHAN, TRACE_ERROR, _cls, "create failed: %d", rc);
    }
    if (rc != SQLITE_OK) {
        exec(_db, "rollback");
        _error = true;
        return 2;
    }
    return 0;
}

int DBBuilder::close() {
    if (!_db) return 0;
    int rc = SQLITE_OK;
    // rc stays SQLITE_OK on the rollback path, so the result reports a failed commit but not a
    // build that was given up.
    if (!_error)
        rc = exec(_db, "commit");
    else
        exec(_db, "rollback");
    // Closing also drops a transaction that a failed commit left open, and the cleared fields let
    // the builder be opened again.
    sqlite3_close(_db);
    _db = nullptr;
    _error = false;
    return sqliteToDAL(rc, __FILE__, __LINE__);
}

// The builders differ in the creator passed here, which open runs inside the new transaction, and
// in the add calls they offer.
FiberCableDBBuilder::FiberCableDBBuilder() : DBBuilder("FiberCableDBBuilder", &LimitDB::createCableDB) {}
int FiberCableDBBuilder::addFiberCableGroup(const char* g, int o, int r) {
    return add(g, [&](sqlite3* db) { return LimitDB::addFiberCableGroup(db, g, o, r); });
}
int FiberCableDBBuilder::addFiberCable(const char* g, int o, Tarsel::Fiber* c) {
    // add is given only the group path, so a null object is refused here with 6 before the lambda
    // can use it.
    if (!c) return 6;
    return add(g, [&](sqlite3* db) { return LimitDB::addFiberCable(db, g, o, c, false); });
}

FiberLimitDBBuilder::FiberLimitDBBuilder() : DBBuilder("FiberLimitDBBuilder", &LimitDB::createLimitDB) {}
int FiberLimitDBBuilder::addOTDRLimitGroup(const char* g, int o, int r) {
    return add(g, [&](sqlite3* db) { return LimitDB::addOTDRLimitGroup(db, g, o, r); });
}
int FiberLimitDBBuilder::addLossLengthLimitGroup(const char* g, int o, int r) {
    return add(g, [&](sqlite3* db) { return LimitDB::addLossLengthLimitGroup(db, g, o, r); });
}
int FiberLimitDBBuilder::addFiberLimit(const char* g, int o, Tarsel::FiberLimit* l) {
    if (!l) return 6;
    return add(g, [&](sqlite3* db) { return LimitDB::addFiberLimit(db, g, o, l, false); });
}

CopperCableDBBuilder::CopperCableDBBuilder()
    : DBBuilder("CopperCableDBBuilder", &CopperSpecDB::createCableDB) {}
int CopperCableDBBuilder::addTPCableGroup(const char* g, int o, int r) {
    // The 3 is COPPER_OBJECT_CABLE_MEDIA1 and must match the type in addTPCable, since groups are
    // looked up by path and type together.
    return add(g, [&](sqlite3* db) { return CopperSpecDB::addCableGroup(db, g, o, r, 3); });
}
int CopperCableDBBuilder::addTPCable(const char* g, int o, Tarsel::CopperCable* c) {
    if (!c) return 6;
    return add(g, [&](sqlite3* db) { return CopperSpecDB::addCopperCable(db, 3, g, o, c, false); });
}

CopperSpecDBBuilder::CopperSpecDBBuilder()
    : DBBuilder("CopperSpecDBBuilder", &CopperSpecDB::createSpecDB) {}
int CopperSpecDBBuilder::addLimitGroup(const char* g, int o, int r) {
    // Limit groups and the limits in them share type 1, COPPER_OBJECT_SPEC_MEDIA1.
    return add(g, [&](sqlite3* db) { return CopperSpecDB::addLimitGroup(db, g, o, r, 1); });
}
int CopperSpecDBBuilder::addCopperTPLimit(const char* g, int o, Tarsel::CopperLimit* l) {
    if (!l) return 6;
    return add(g, [&](sqlite3* db) { return CopperSpecDB::addCopperLimit(db, 1, g, o, l, false); });
}
int CopperSpecDBBuilder::addOutletConfig(int o, Tarsel::CopperOutletConfig* c) {
    // An outlet config belongs to no group, so the object itself takes the place of the group path
    // as the first argument of add.
    return add(c, [&](sqlite3* db) { return CopperSpecDB::addOutletConfig(db, o, c, false); });
}
int CopperSpecDBBuilder::addMeasObject(unsigned type, unsigned id, unsigned version,
                                       const unsigned char* data, unsigned size, unsigned origSize) {
    // Checked while still unsigned, before the casts to int. A size of 0 is also how a blob that
    // could not be compressed arrives from addCompressed.
    if (size == 0 || type < 1 || type > 5) return 6;
    return add(data, [&](sqlite3* db) {
        return CopperSpecDB::addCopperMeasData(db, int(type), int(id), int(version), data, size,
                                               origSize);
    });
}

namespace {

// Returns a handle only for a fully opened builder; on failure the builder is deleted and the
// caller gets null, with the reason only in the trace.
template <class B>
void* make(const char* path, int v1, int v2, int v3) {
    B* b = new B;
    if (b->open(path, v1, v2, v3) != 0) {
        delete b;
        return nullptr;
    }
    return b;
}

// Closes explicitly before deleting, because the commit result could not be returned from a
// destructor. The handle is invalid afterwards, whatever the result; null counts as success.
template <class B>
int destroy(void* p) {
    if (!p) return 0;
    B* b = static_cast<B*>(p);
    int rc = b->close();
    delete b;
    return rc;
}

// The cast is unchecked, so a handle may only go to functions of the builder type that made it.
template <class B>
B* as(void* p) {
    return static_cast<B*>(p);
}

// Compressed at level 9 and stored with its size before compression; 6
// when compression gives nothing smaller.
int addCompressed(void* p, unsigned type, unsigned id, const unsigned char* data, unsigned size) {
    if (!p) return 2;
    unsigned char* out = nullptr;
    unsigned outSize = 0;
    // Null or empty input skips compression and leaves outSize at 0, which addMeasObject turns
    // into 6. When 1000 bytes shrink to 400, the row gets size 400 and origSize 1000.
    if (data && size) compressBlob(data, size, out, outSize, 9);
    int rc = as<CopperSpecDBBuilder>(p)->addMeasObject(type, id, 0, out, outSize, size);
    delete[] out;
    return rc;
}

// The serialized bytes belong to the local stream builder, which outlives the call that compresses
// and stores them.
int addObject(void* p, unsigned type, unsigned id, Marshal::ISerializable* object) {
    if (!object) return 6;
    Marshal::ByteStreamBuilder b;
    if (object->serialize(b) != Marshal::STREAM_OK) return 6;
    return addCompressed(p, type, id, b.buffer(), b.size());
}

}  // namespace
}  // namespace PSS

using namespace PSS;

extern "C" {
void* limitDBExFiberCableDBBuilder(const char* path, int v1, int v2, int v3) {
    return make<FiberCableDBBuilder>(path, v1, v2, v3);
}
// In this C interface a null handle gives 2, while a rejected argument gives 6.
int limitDBExAddFiberCableGroup(void* b, const char* g, int o, int r) {
    return b ? as<FiberCableDBBuilder>(b)->addFiberCableGroup(g, o, r) : 2;
}
int limitDBExAddFiberCable(void* b, const char* g, int o, Tarsel::Fiber* c) {
    return b ? as<FiberCableDBBuilder>(b)->addFiberCable(g, o, c) : 2;
}
int limitDBExDeFiberCableDBBuilder(void* b) { return destroy<FiberCableDBBuilder>(b); }
void* limitDBExFiberLimitDBBuilder(const char* path, int v1, int v2, int v3) {
    return make<FiberLimitDBBuilder>(path, v1, v2, v3);
}
int limitDBExAddOTDRLimitGroup(void* b, const char* g, int o, int r) {
    return b ? as<FiberLimitDBBuilder>(b)->addOTDRLimitGroup(g, o, r) : 2;
}
int limitDBExAddLossLengthLimitGroup(void* b, const char* g, int o, int r) {
    return b ? as<FiberLimitDBBuilder>(b)->addLossLengthLimitGroup(g, o, r) : 2;
}
int limitDBExAddFiberLimit(void* b, const char* g, int o, Tarsel::FiberLimit* l) {
    return b ? as<FiberLimitDBBuilder>(b)->addFiberLimit(g, o, l) : 2;
}
int limitDBExDeFiberLimitDBBuilder(void* b) { return destroy<FiberLimitDBBuilder>(b); }

void* copperSpecDBExCopperSpecDBBuilder(const char* path, int v1, int v2, int v3) {
    return make<CopperSpecDBBuilder>(path, v1, v2, v3);
}
int copperSpecDBExAddLimitGroup(void* b, const char* g, int o, int r) {
    return b ? as<CopperSpecDBBuilder>(b)->addLimitGroup(g, o, r) : 2;
}
int copperSpecDBExAddCopperLimit(void* b, const char* g, int o, Tarsel::CopperLimit* l) {
    return b ? as<CopperSpecDBBuilder>(b)->addCopperTPLimit(g, o, l) : 2;
}
int copperSpecDBExAddCopperOutletConfig(void* b, int o, Tarsel::CopperOutletConfig* c) {
    return b ? as<CopperSpecDBBuilder>(b)->addOutletConfig(o, c) : 2;
}
// The data type is fixed at 2 and the caller picks the id; the buffer is only read and stays the
// caller's.
int copperSpecExAddLiaInitData(void* b, unsigned id, unsigned char* data, unsigned size) {
    return addCompressed(b, 2, id, data, size);
}
// Here the caller picks the type and the id is fixed at 0, so with version 0 the type alone
// identifies the entry.
int copperSpecExAddMeasDataLimit(void* b, Marshal::ISerializable* object, unsigned type) {
    return addObject(b, type, 0, object);
}
int copperSpecExAddCalLimits(void* b, unsigned id, Marshal::ISerializable* object) {
    return addObject(b, 3, id, object);
}
int copperSpecDBExDeCopperSpecDBBuilder(void* b) { return destroy<CopperSpecDBBuilder>(b); }
void* copperCableDBExCopperCableDBBuilder(const char* path, int v1, int v2, int v3) {
    return make<CopperCableDBBuilder>(path, v1, v2, v3);
}
int copperCableDBExAddTPCableGroup(void* b, const char* g, int o, int r) {
    return b ? as<CopperCableDBBuilder>(b)->addTPCableGroup(g, o, r) : 2;
}
int copperCableDBExAddTPCopperCable(void* b, const char* g, int o, Tarsel::CopperCable* c) {
    return b ? as<CopperCableDBBuilder>(b)->addTPCable(g, o, c) : 2;
}
// Despite the name, this takes the handle of a copper cable builder, not of a spec builder.
int copperCableDBExDeCopperSpecDBBuilder(void* b) { return destroy<CopperCableDBBuilder>(b); }
}
