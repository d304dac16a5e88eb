// Puts arbitrary bytes into the object and measurement rows of fiber and
// copper databases (in memory), with a CRC that matches so the readers behind
// it are reached, and reads them back as the access layer does.
#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CopperSpecDB.h"
#include "LimitDB.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"
#include "trace/TraceBuffer.h"

namespace {

// Aborts instead of using assert, so that the check also works in builds with NDEBUG and the
// fuzzer sees a crash.
void require(bool ok) {
    if (!ok) std::abort();
}

// Writes one row with the input as its object; `orig` as origSize where the
// table has one.
void putRow(sqlite3* db, const char* sql, const uint8_t* data, unsigned size, unsigned orig) {
    sqlite3_stmt* st = nullptr;
    require(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK);
    // The unsigned CRC is stored as a signed 32-bit value with the same bits: 0xFFFFFFFF goes in
    // as -1.
    sqlite3_bind_int(st, 1, static_cast<int>(crc32(0L, data, size)));
    static const uint8_t none = 0;
    // SQLite binds NULL for a null blob pointer, whatever the length. The one static byte makes an
    // empty input a blob of length 0 instead. SQLITE_TRANSIENT has SQLite take its own copy.
    sqlite3_bind_blob(st, 2, size ? data : &none, static_cast<int>(size), SQLITE_TRANSIENT);
    // Bound as 64 bits, so sizes from 2^31 up stay positive. The fiber statements have no column
    // for it and use it up in "1 + 0 * ?3", which is 1 for any size.
    sqlite3_bind_int64(st, 3, orig);
    require(sqlite3_step(st) == SQLITE_DONE);
    sqlite3_finalize(st);
}

// One database of each kind for the whole run, emptied before each input.
sqlite3* database(bool copper) {
    static sqlite3* dbs[2] = {nullptr, nullptr};
    // A reference into the static array, so that sqlite3_open() below stores the handle where the
    // next input finds it. Each ":memory:" open makes a database of its own.
    sqlite3*& db = dbs[copper ? 1 : 0];
    if (!db) {
        require(sqlite3_open(":memory:", &db) == SQLITE_OK);
        require((copper ? PSS::CopperSpecDB::createSpecDB(db, false, 0, 0, 0)
                        : PSS::LimitDB::createLimitDB(db, false, 0, 0, 0)) == SQLITE_OK);
    }
    // The inserted rows have the same key for each input, so a row left over from the last one
    // could be read in place of the new one.
    const char* clear = copper ? "DELETE FROM CopperObjects; DELETE FROM MeasData;" : "DELETE FROM FiberObjects;";
    require(sqlite3_exec(db, clear, nullptr, nullptr, nullptr) == SQLITE_OK);
    return db;
}

void fiber(const uint8_t* data, unsigned size, bool limit) {
    sqlite3* db = database(false);
    putRow(db,
           limit ? "INSERT INTO FiberObjects (type, name, mode, objectCRC, object, groupKey, "
                   "orderIndex) VALUES (1, 'x', 3, ?1, ?2, 1 + 0 * ?3, 1)"
                 : "INSERT INTO FiberObjects (type, name, mode, objectCRC, object, groupKey, "
                   "orderIndex) VALUES (3, 'x', 3, ?1, ?2, 1 + 0 * ?3, 1)",
           data, size, 0);
    if (limit) {
        Tarsel::FiberLimit* l = nullptr;
        int dal = PSS::LimitDB::getFiberLimit(db, Tarsel::FiberLimit::TYPE_OTDR, "x", 3, l);
        // Success and an object must go together: a failed read has to leave the pointer null. The
        // object belongs to the caller, and deleting null does nothing.
        require((dal == 0) == (l != nullptr));
        delete l;
    } else {
        Tarsel::Fiber* f = nullptr;
        int dal = PSS::LimitDB::getFiberCable(db, "x", 3, f);
        require((dal == 0) == (f != nullptr));
        delete f;
    }
}

// `which` is 0 for a limit, 1 for a cable and 2 for measurement data. The lookups use the same key
// values as the inserts, so they reach the row just written.
void copper(const uint8_t* data, unsigned size, unsigned origSize, int which) {
    sqlite3* db = database(true);
    if (which == 2) {
        putRow(db,
               "INSERT INTO MeasData (type, id, version, objectCRC, object, origSize) VALUES "
               "(2, 1, 0, ?1, ?2, ?3)",
               data, size, origSize);
        std::vector<unsigned char> out;
        unsigned orig = 0;
        int dal = PSS::CopperSpecDB::getCopperMeasData(db, 2, 1, 0, out, orig);
        // Measurement data must come back at its stored length, with the original size only
        // reported beside it: 10 bytes stored with an origSize of 500 give out.size() 10 and orig
        // 500.
        require(dal != 0 || (out.size() == size && orig == origSize));
    } else {
        putRow(db,
               which == 0 ? "INSERT INTO CopperObjects (type, name, maxFreq, objectCRC, object, "
                            "origSize, groupKey, orderIndex) VALUES (1, 'x', 0, ?1, ?2, ?3, 1, 1)"
                          : "INSERT INTO CopperObjects (type, name, maxFreq, objectCRC, object, "
                            "origSize, groupKey, orderIndex) VALUES (5, 'x', 0, ?1, ?2, ?3, 1, 1)",
               data, size, origSize);
        if (which == 0) {
            Tarsel::CopperLimit* l = nullptr;
            int dal = PSS::CopperSpecDB::getCopperLimit(db, 1, "x", 0, l);
            require((dal == 0) == (l != nullptr));
            delete l;
        } else {
            Tarsel::CopperCable* c = nullptr;
            int dal = PSS::CopperSpecDB::getCopperCable(db, 5, "x", c);
            require((dal == 0) == (c != nullptr));
            delete c;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Five bytes are needed for the selector and the size; exactly five leave an empty body.
    if (size < 5 || size > (1u << 20)) return 0;
    static const bool quiet = [] {
        TraceBuffer::instance().setMaxLength(0);  // the lines are not looked at
        return true;
    }();
    (void)quiet;
    // Byte 0 picks the row; bytes 1..4 are an original size (copper).
    unsigned origSize = data[1] | (data[2] << 8) | (data[3] << 16) | (unsigned(data[4]) << 24);
    const uint8_t* body = data + 5;
    unsigned n = static_cast<unsigned>(size - 5);
    // The size bytes are little-endian: 05 00 10 00 make 0x100005. Case 3 keeps it below 1 MiB and
    // passes 5, while case 4 and the default pass the full 1048581.
    switch (data[0] % 6) {
        case 0: fiber(body, n, true); break;
        case 1: fiber(body, n, false); break;
        case 2: copper(body, n, 0, 0); break;
        case 3: copper(body, n, origSize % (1u << 20), 0); break;
        case 4: copper(body, n, origSize, 1); break;
        default: copper(body, n, origSize, 2); break;
    }
    return 0;
}
