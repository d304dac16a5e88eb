// The limit databases against the floor beside them, in one run:
// - filling a fiber limit database with 2000 limits and a copper spec
//   database with 2000 specs (each in one transaction, as a builder does),
//   against inserting the same serialized (and, for specs, compressed) rows
//   with hand-written SQL in one transaction;
// - listing a group of 2000 fiber limits and the 2000 spec names of a copper
//   group, each call opening and closing its database, against opening the
//   file, checking its version row, selecting and reading the rows by hand;
// - reading the 8 last used fiber limits and copper specs, against the same
//   selections and reads by hand.
// Both sides run on the same files with the same syncs (SQLite's commit
// syncs). The ratios service/floor are what counts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CopperSpecDB.h"
#include "LimitDB.h"
#include "StorageUtils.h"
#include "marshal/Marshal.h"
#include "trace/TraceBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
// Rows per database and also the count that the listings are checked against. The fixture marks
// names up to L700 and S700 as used, so this must stay above 700.
const int N = 2000;

// Seconds as a double; report() turns the sums into milliseconds.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Unlike assert, this stays active with NDEBUG, which matters because the callers do their real
// work inside the argument.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// A scratch directory that lives as long as the object and is removed with all its databases.
struct Dir {
    Dir() {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a literal pointer.
        char t[] = "/tmp/limitdb-bench-XXXXXX";
        check(mkdtemp(t) != nullptr, "scratch");
        path = t;
    }
    ~Dir() { check(system(("rm -rf " + path).c_str()) == 0, "clean"); }
    std::string at(const std::string& n) const { return path + "/" + n; }
    std::string path;
};

// A 400-byte pattern that depends only on i, so both sides store equal rows. Byte k is (k * 7 + i)
// % 32: for i = 1 it starts 1, 8, 15, 22, 29, 4. It repeats after 32 bytes, which leaves the
// compression of the copper specs something to gain.
std::vector<uint8_t> definition(int i) {
    std::vector<uint8_t> d(400);
    for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>((k * 7 + i) % 32);
    return d;
}

// rawFill does not ask this object for its type and mode but writes 1 and 3 as SQL literals, so a
// change here has to be made there too.
Tarsel::FiberLimit fiberLimit(int i) {
    Tarsel::FiberLimit l("L" + std::to_string(i), Tarsel::FiberLimit::TYPE_OTDR, 3);
    l.setDefinition(definition(i));
    return l;
}

// The second argument cycles through 100, 200, 300, 400 and 500; i = 7 gives 300. None exceeds
// 500, so the listings bounded by 500 return all N specs.
Tarsel::CopperLimit copperLimit(int i) {
    Tarsel::CopperLimit l("S" + std::to_string(i), 100 + (i % 5) * 100);
    l.setDefinition(definition(i));
    return l;
}

// Without the CREATE flag a missing file is an error here instead of a new empty database. The
// caller closes the handle.
sqlite3* open(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, path.c_str());
    return db;
}

// Runs one or several statements separated by semicolons; the SQL itself becomes the message of
// the exception.
void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
}

// ---- the service ------------------------------------------------------------------

void serviceFill(const std::string& fiberPath, const std::string& copperPath) {
    // The file has to be created first, since open() refuses one that does not exist.
    check(PSS::LimitDB::createLimitDB(fiberPath.c_str(), false, 1, 0, 0) == 0, "create");
    sqlite3* db = open(fiberPath);
    // One transaction around the group and all limits means one commit. Without it each insert
    // would commit, and sync, on its own, and the comparison with rawFill would no longer hold.
    exec(db, "BEGIN");
    check(PSS::LimitDB::addOTDRLimitGroup(db, "/G", 1, -1) == 0, "group");
    for (int i = 0; i < N; ++i) {
        Tarsel::FiberLimit l = fiberLimit(i);
        check(PSS::LimitDB::addFiberLimit(db, "/G", -1, &l, false) == 0, "add");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);

    check(PSS::CopperSpecDB::createSpecDB(copperPath.c_str(), false, 1, 0, 0) == 0, "create");
    db = open(copperPath);
    // The copper database gets a transaction of its own, just as rawFill commits once per file.
    exec(db, "BEGIN");
    check(PSS::CopperSpecDB::addLimitGroup(db, "/G", 1, -1, 1) == 0, "group");
    for (int i = 0; i < N; ++i) {
        Tarsel::CopperLimit l = copperLimit(i);
        check(PSS::CopperSpecDB::addCopperLimit(db, 1, "/G", -1, &l, false) == 0, "add");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// ---- the floor --------------------------------------------------------------------

std::vector<uint8_t> bytesOf(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    check(obj.serialize(b) == Marshal::STREAM_OK, "serialize");
    // Copied out because the builder is local and ends with this function.
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

// Writes the fiber file for kind 0 and the copper file for kind 1. Serialization is shared with
// the service through the same objects, while tables, keys and order numbers are spelled out in
// SQL.
void rawFill(const std::string& fiberPath, const std::string& copperPath) {
    for (int kind = 0; kind < 2; ++kind) {
        sqlite3* db = nullptr;
        // Plain sqlite3_open creates the file, which open() would not do.
        check(sqlite3_open((kind ? copperPath : fiberPath).c_str(), &db) == SQLITE_OK, "raw open");
        exec(db, "BEGIN");
        // The root group has key 1 and is its own parent; group G has key 2 below it. The inserts
        // further down use that 2 directly as groupKey, so they need no lookup of the group.
        exec(db, kind ? "CREATE TABLE CopperGroups (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, parentKey INTEGER, orderIndex INTEGER, regionCodes INTEGER, UNIQUE(type, name, parentKey));"
                        "CREATE TABLE CopperObjects (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, maxFreq INTEGER,  objectCRC INTEGER, object BLOB, origSize INTEGER, groupKey INTEGER, orderIndex INTEGER, UNIQUE(type, name));"
                        "INSERT INTO CopperGroups VALUES (1, 0, '/', 1, 0, -1), (2, 1, 'G', 1, 1, -1);"
                      : "CREATE TABLE FiberGroups (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, parentKey INTEGER, orderIndex INTEGER, regionCodes INTEGER, UNIQUE(type, name, parentKey));"
                        "CREATE TABLE FiberObjects (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, mode INTEGER,  objectCRC INTEGER, object BLOB, groupKey INTEGER, orderIndex INTEGER, UNIQUE(type, name));"
                        "INSERT INTO FiberGroups VALUES (1, 0, '/', 1, 0, -1), (2, 1, 'G', 1, 1, -1);");
        // rawOpen insists on the schema_version of 1 written here.
        exec(db, "CREATE TABLE VersionTable (key INTEGER PRIMARY KEY AUTOINCREMENT, custom INTEGER, schema_version INTEGER, version1 INTEGER, version2 INTEGER, version3 INTEGER); INSERT INTO VersionTable (custom, schema_version, version1, version2, version3) VALUES (0, 1, 1, 0, 0);");
        sqlite3_stmt* st = nullptr;
        // Prepared once and rebound for each row, so the SQL is parsed a single time per file.
        check(sqlite3_prepare_v2(db, kind ? "INSERT INTO CopperObjects (type, name, maxFreq, objectCRC, object, origSize, groupKey, orderIndex) VALUES (1, ?, ?, ?, ?, ?, 2, ?)"
                                          : "INSERT INTO FiberObjects (type, name, mode, objectCRC, object, groupKey, orderIndex) VALUES (1, ?, 3, ?, ?, 2, ?)",
                                 -1, &st, nullptr) == SQLITE_OK, "raw prepare");
        for (int i = 0; i < N; ++i) {
            // A statement that has been stepped must be reset before it takes new bindings; on the
            // first pass this does nothing.
            sqlite3_reset(st);
            if (kind) {
                Tarsel::CopperLimit l = copperLimit(i);
                std::vector<uint8_t> b = bytesOf(l);
                unsigned char* z = nullptr;
                unsigned zn = 0;
                PSS::compressBlob(b.data(), unsigned(b.size()), z, zn, 9);
                // Takes over the buffer that compressBlob returned, so it is released with
                // delete[] at the end of the block.
                std::unique_ptr<unsigned char[]> own(z);
                sqlite3_bind_text(st, 1, l.getName().c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 2, l.getMaxFreqKHz());
                // The checksum covers the compressed bytes, so a reader can verify the blob before
                // unpacking it. The unsigned value is stored as a signed int, and readers cast
                // both sides to uint32_t: 0xFFFFFFFF is stored as -1 and still compares equal.
                sqlite3_bind_int(st, 3, int(crc32(0L, z, zn)));
                // SQLITE_TRANSIENT makes SQLite copy the data. That is needed here because the
                // buffer and the limit are destroyed at the end of this branch, before
                // sqlite3_step runs.
                sqlite3_bind_blob(st, 4, z, int(zn), SQLITE_TRANSIENT);
                // The size before compression, which rawHistory passes on when it unpacks the
                // blob.
                sqlite3_bind_int(st, 5, int(b.size()));
                sqlite3_bind_int(st, 6, i + 1);
            } else {
                Tarsel::FiberLimit l = fiberLimit(i);
                std::vector<uint8_t> b = bytesOf(l);
                sqlite3_bind_text(st, 1, l.getName().c_str(), -1, SQLITE_TRANSIENT);
                // Fiber limits are stored uncompressed, so the checksum is over the serialized
                // bytes themselves.
                sqlite3_bind_int(st, 2, int(crc32(0L, b.data(), b.size())));
                sqlite3_bind_blob(st, 3, b.data(), int(b.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 4, i + 1);
            }
            check(sqlite3_step(st) == SQLITE_DONE, "raw insert");
        }
        // Finalized before the close, because sqlite3_close fails with SQLITE_BUSY while a
        // statement is still open.
        sqlite3_finalize(st);
        exec(db, "COMMIT");
        sqlite3_close(db);
    }
}

// Opens like the service does: read-write, and the version row checked.
sqlite3* rawOpen(const std::string& path) {
    sqlite3* db = open(path);
    sqlite3_stmt* st = nullptr;
    // The && chain steps the statement only if it was prepared and reads the column only if there
    // is a row. An empty version table fails just like a wrong version.
    check(sqlite3_prepare_v2(db, "SELECT schema_version FROM VersionTable", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1,
          "raw version");
    sqlite3_finalize(st);
    return db;
}

// Reads one stored fiber limit row's object as the service does.
bool readBlob(sqlite3_stmt* st, int col, int crcCol, Marshal::ISerializable& obj) {
    // The pointer belongs to the statement's current row and holds until the next step, reset or
    // finalize, so the object is read from it before returning.
    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
    unsigned n = unsigned(sqlite3_column_bytes(st, col));
    // A mismatch returns false before any parsing; the callers turn that into an exception.
    if (uint32_t(crc32(0L, p, n)) != uint32_t(sqlite3_column_int(st, crcCol))) return false;
    Marshal::ByteStreamReader r(p, n);
    return obj.deserialize(r) == Marshal::STREAM_OK;
}

// Returns fiber limits plus copper names, 2000 + 2000 = 4000 for a complete pair of files. Both
// databases are opened and closed within the call, as the service's listings do.
size_t rawGroup(const std::string& fiberPath, const std::string& copperPath) {
    size_t n = 0;
    sqlite3* db = rawOpen(fiberPath);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT o.objectCRC, o.object FROM FiberObjects o JOIN FiberGroups g ON o.groupKey = g.key WHERE g.name = 'G' AND g.type = 1 AND o.type = 1 AND o.mode & 3 ORDER BY o.orderIndex", -1, &st, nullptr) == SQLITE_OK, "raw select");
    Tarsel::FiberLimitList list;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Owned here until the row has been read, so a failing check frees it; release() then
        // hands it to the list.
        std::unique_ptr<Tarsel::FiberLimit> l(new Tarsel::FiberLimit());
        check(readBlob(st, 1, 0, *l), "raw read");
        list.addFiberLimit(l.release());
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    n += list.getCount();

    db = rawOpen(copperPath);
    check(sqlite3_prepare_v2(db, "SELECT o.name FROM CopperObjects o JOIN CopperGroups g ON o.groupKey = g.key WHERE g.name = 'G' AND g.type = 1 AND o.type = 1 AND o.maxFreq <= 500 ORDER BY o.orderIndex", -1, &st, nullptr) == SQLITE_OK, "raw select");
    // Each name is copied into a string, since the column text is gone after the next step.
    std::list<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW) names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n + names.size();
}

// Returns how many used entries were found and read, 8 fiber limits plus 8 copper specs with the
// fixture's data.
size_t rawHistory(const Dir& d) {
    size_t n = 0;
    for (int kind = 0; kind < 2; ++kind) {
        // These are the service's own files, not the raw ones: the fixture fills history tables
        // only in the two custom databases. Names come from the custom file and objects from the
        // standard one.
        sqlite3* standard = rawOpen(d.at(kind ? "copper.sql" : "fiber.sql"));
        sqlite3* custom = rawOpen(d.at(kind ? "custom_copper.sql" : "custom_fiber.sql"));
        sqlite3_stmt* h = nullptr;
        check(sqlite3_prepare_v2(custom, kind ? "SELECT name FROM CopperHistoryTable WHERE type = 1 AND maxFreq <= 500 ORDER BY timeStamp DESC LIMIT 8"
                                              : "SELECT name FROM FiberHistoryTable WHERE type = 1 AND mode & 3 ORDER BY timeStamp DESC LIMIT 8",
                                 -1, &h, nullptr) == SQLITE_OK, "raw history");
        sqlite3_stmt* o = nullptr;
        // The mode and frequency filters are repeated here because the history row supplies
        // nothing but the name.
        check(sqlite3_prepare_v2(standard, kind ? "SELECT objectCRC, object, origSize FROM CopperObjects WHERE type = 1 AND maxFreq <= 500 AND name = ?"
                                                : "SELECT objectCRC, object FROM FiberObjects WHERE type = 1 AND mode & 3 AND name = ?",
                                 -1, &o, nullptr) == SQLITE_OK, "raw object");
        while (sqlite3_step(h) == SQLITE_ROW) {
            sqlite3_reset(o);
            sqlite3_bind_text(o, 1, reinterpret_cast<const char*>(sqlite3_column_text(h, 0)), -1, SQLITE_TRANSIENT);
            // A used name that the standard database doesn't hold is skipped and not counted, so
            // the caller sees a total below 16.
            if (sqlite3_step(o) != SQLITE_ROW) continue;
            if (kind) {
                const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(o, 1));
                unsigned size = unsigned(sqlite3_column_bytes(o, 1));
                // Checked on the compressed bytes, matching how the checksum was made, before they
                // are unpacked.
                check(uint32_t(crc32(0L, p, size)) == uint32_t(sqlite3_column_int(o, 0)), "raw crc");
                unsigned char* out = nullptr;
                unsigned outSize = 0;
                // The stored origSize tells the unpacking how large the result is; the returned
                // buffer is owned by the next line.
                PSS::uncompressBlob(p, size, unsigned(sqlite3_column_int(o, 2)), out, outSize);
                std::unique_ptr<unsigned char[]> own(out);
                Tarsel::CopperLimit l;
                Marshal::ByteStreamReader r(out, outSize);
                check(l.deserialize(r) == Marshal::STREAM_OK, "raw read");
            } else {
                Tarsel::FiberLimit l;
                check(readBlob(o, 1, 0, l), "raw read");
            }
            ++n;
        }
        sqlite3_finalize(o);
        sqlite3_finalize(h);
        sqlite3_close(custom);
        sqlite3_close(standard);
    }
    return n;
}

// Both sides' databases: the service's files and the floor's.
struct Fixture {
    // The standard files are filled first, then the two custom ones are created and eight uses
    // recorded in each. The scratch directory is a member, so it exists before this body runs and
    // goes away with the fixture.
    Fixture() {
        TraceBuffer::instance().setMaxLength(1000);
        serviceFill(d.at("fiber.sql"), d.at("copper.sql"));
        rawFill(d.at("raw_fiber.sql"), d.at("raw_copper.sql"));
        check(PSS::LimitDB::createLimitDB(d.at("custom_fiber.sql").c_str(), true, 0, 0, 0) == 0, "custom");
        check(PSS::CopperSpecDB::createSpecDB(d.at("custom_copper.sql").c_str(), true, 0, 0, 0) == 0, "custom");
        // Spreads the uses over the package: L0, L100 up to L700, and the S names alike. All eight
        // are distinct, so a history of 8 is full.
        for (int i = 0; i < 8; ++i) {
            check(PSS::LimitDB::addFiberLimitToHistory(d.at("custom_fiber.sql").c_str(), Tarsel::FiberLimit::TYPE_OTDR, Tarsel::FIBER_MODE_BOTH, "L" + std::to_string(i * 100)) == 0, "use");
            check(PSS::CopperSpecDB::addCopperSpecToHistory(d.at("custom_copper.sql").c_str(), 1, 500, "S" + std::to_string(i * 100)) == 0, "use");
        }
    }
    Dir d;
};

// Takes the summed seconds of each side and shows the mean per iteration. With 3 iterations, 0.6 s
// against 0.3 s gives 200 ms, 100 ms and a ratio of 2. A floor of zero gives ratio 0 instead of a
// division by zero.
void report(benchmark::State& state, double service, double floor) {
    const double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = service / n * 1e3;
    state.counters["raw_ms"] = floor / n * 1e3;
    state.counters["ratio"] = floor > 0 ? service / floor : 0;
}

// The time the framework prints covers both sides together; the counters from report() separate
// them.
void BM_Fill2000FiberLimitsAnd2000CopperSpecs(benchmark::State& state) {
    double service = 0, floor = 0;
    int round = 0;
    Dir d;
    TraceBuffer::instance().setMaxLength(1000);
    for (auto _ : state) {
        // Each round gets new file names, f0, c0, rf0 and rc0 and so on, because rawFill's CREATE
        // TABLE would fail on a file that already has the tables.
        std::string r = std::to_string(round++);
        auto t0 = Clock::now();
        serviceFill(d.at("f" + r), d.at("c" + r));
        service += since(t0);
        t0 = Clock::now();
        rawFill(d.at("rf" + r), d.at("rc" + r));
        floor += since(t0);
    }
    report(state, service, floor);
}
// A fixed count of three keeps the run short and the scratch directory small, as the files of all
// rounds stay until the end.
BENCHMARK(BM_Fill2000FiberLimitsAnd2000CopperSpecs)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fixture is built before the loop, so its filling is not part of the measured time.
void BM_ListAGroupOf2000(benchmark::State& state) {
    Fixture f;
    double service = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Tarsel::FiberLimitList limits;
        // The result and its count are checked inside the call's condition, so a listing that
        // comes back short stops the run instead of looking fast.
        check(PSS::LimitDB::getFiberLimits(f.d.at("fiber.sql").c_str(), "/G", Tarsel::FiberLimit::TYPE_OTDR, Tarsel::FIBER_MODE_BOTH, limits) == 0 && limits.getCount() == N, "list");
        std::list<std::string> names;
        check(PSS::CopperSpecDB::getCopperLimitNames(f.d.at("copper.sql").c_str(), 1, "/G", 500, names) == 0 && names.size() == N, "names");
        service += since(t0);
        t0 = Clock::now();
        // The floor reads its own raw files here, which hold the same 2000 + 2000 rows.
        check(rawGroup(f.d.at("raw_fiber.sql"), f.d.at("raw_copper.sql")) == 2 * N, "raw group");
        floor += since(t0);
    }
    report(state, service, floor);
}
BENCHMARK(BM_ListAGroupOf2000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadTheLastUsed(benchmark::State& state) {
    Fixture f;
    double service = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Tarsel::FiberLimitList limits;
        // Takes both the standard and the custom file, as rawHistory does: one has the objects,
        // the other the order of use.
        check(PSS::LimitDB::getFiberLimitsHistory(f.d.at("fiber.sql").c_str(), f.d.at("custom_fiber.sql").c_str(), Tarsel::FiberLimit::TYPE_OTDR, Tarsel::FIBER_MODE_BOTH, 0, 0, limits) == 0 && limits.getCount() == 8, "history");
        std::list<std::string> names;
        check(PSS::CopperSpecDB::getCopperSpecHistory(f.d.at("copper.sql").c_str(), f.d.at("custom_copper.sql").c_str(), 1, 500, 0, 0, names) == 0 && names.size() == 8, "history");
        service += since(t0);
        t0 = Clock::now();
        // Eight entries of each kind; a missing object would lower the sum.
        check(rawHistory(f.d) == 16, "raw history");
        floor += since(t0);
    }
    report(state, service, floor);
}
BENCHMARK(BM_ReadTheLastUsed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
