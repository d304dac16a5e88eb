// Limit listings of a full standard package against the floor beside them,
// in one run:
// - the top group listing of the fiber cables ("GetFiberCableGroups" of "/")
//   against the same SQLite queries (the top groups, each with a look for an
//   object of the mode) and marshalling the same folder metadata list;
// - the "/Last Used" fiber cable list ("GetFiberCableList") against reading
//   the custom database's newest history rows and each entry from the
//   standard database with raw SQLite, and marshalling the same list.
// Each floor runs in a bare libdbus lister on the same bus, which answers the
// call and sends the marshalled list in a signal, as the service does; the
// time is the client's, from its call to the signal with the list.
// The ratios service/floor are what counts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/bus/limits/LimitKit.h"
#include "BenchLister.h"

using namespace LimitKit;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// 100 groups of 50 cables. The expected group count and the names selected as last used are
// derived from these two.
const unsigned GROUPS = 100, PER_GROUP = 50;

// The raw lister's bus name, distinct from the service's so that both can be on the same bus. The
// interface of its signal has the same text.
const char* const RAW_NAME = "com.quorvalis.tarsel.rawlister";
const char* const RAW_IFACE = "com.quorvalis.tarsel.rawlister";

// Members are destroyed in reverse order: the client first, then the daemon, the bus and last the
// directory they work in. Keep the declarations in this order.
struct Service {
    ScratchRoot root;
    PrivateBus bus;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<BusClient> client;
    std::string specs() const { return root.system() + "data/specs/"; }

    // The package has to be in place before the daemon starts, and the client is made only once
    // the daemon is ready. A daemon that doesn't get ready returns false; a package that can't be
    // built throws.
    bool start() {
        makeDirs(specs());
        SamplePackage::Options o;
        o.groups = GROUPS;
        o.perGroup = PER_GROUP;
        o.definitionBytes = 512;
        std::string error;
        check(SamplePackage::build(specs(), o, error), "package");
        daemon.reset(new Daemon(bus.address(), root));
        if (!daemon->waitReady()) return false;
        // Given both names, because answers are awaited from the service and from the raw lister.
        client.reset(new BusClient(bus.address(), {BusClient::SERVICE, RAW_NAME}));
        return true;
    }
    // One full round trip: the request id goes in front of the member's own arguments, the reply
    // must be 0, and the signal is then matched by that id.
    Message ask(const std::string& member, const Args& tail, const std::string& response) {
        // Static, so ids go on counting across Service objects. The first one used is 0x70001, and
        // those of askRaw start at 0x90001, which keeps the two ranges 0x20000 apart.
        static uint32_t id = 0x70000;
        Message m;
        check(client->accept(PATH, member, Args().u(++id).then(tail)) == 0, "accepted");
        check(client->waitSignal(id, m, response), "answered");
        // Drops what has been received, so messages don't pile up over thousands of iterations.
        client->clearReceived();
        return m;
    }

    // The floor's listing through the raw lister: its bytes.
    std::vector<unsigned char> askRaw() {
        static uint32_t id = 0x90000;
        Message m;
        // The lister's handler doesn't look at the member name; it only needs a leading u as the
        // request id.
        check(client->call(PATH, "List", Args().u(++id), RAW_IFACE, RAW_NAME).code == 0, "raw accepted");
        check(client->waitSignal(id, m, "ListResponse"), "raw answered");
        client->clearReceived();
        // Arguments count from 0: the request id, the status, then the bytes.
        return m.bytes(2);
    }
};

// Closes the database at the end of the scope. Statements from prepare() belong to the caller and
// must be finalized before that.
struct Db {
    explicit Db(const std::string& path) {
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "raw open");
    }
    ~Db() { sqlite3_close(db); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sql);
        return s;
    }
    sqlite3* db = nullptr;
};

// Runs on the lister's thread and opens the database anew for each call. The two fixed folders
// come first, which is why the benchmark expects GROUPS + 2 entries.
void rawGroups(const std::string& path, Marshal::ByteStreamBuilder& b) {
    Db d(path);
    Tarsel::FolderMetadataList list;
    list.addFolderMetadata("Last Used", "/", false);
    list.addFolderMetadata("Custom", "/", false);
    // The root is its own parent, so key != 1 keeps it out of its own children.
    sqlite3_stmt* groups = d.prepare(
        "SELECT key, name FROM FiberGroups WHERE parentKey = 1 AND key != 1 AND type = 3 "
        "ORDER BY orderIndex");
    sqlite3_stmt* sub = d.prepare("SELECT count(*) FROM FiberGroups WHERE parentKey = ? AND key != parentKey");
    // The inner LIMIT 1 stops at the first matching object, so the count is 0 or 1 however large
    // the group is. A mode of 2 passes the mask, a mode of 4 does not.
    sqlite3_stmt* any = d.prepare(
        "SELECT count(*) FROM (SELECT 1 FROM FiberObjects WHERE groupKey = ? AND type = 3 AND (mode & 3) != 0 "
        "LIMIT 1)");
    while (sqlite3_step(groups) == SQLITE_ROW) {
        const int key = sqlite3_column_int(groups, 0);
        sqlite3_bind_int(sub, 1, key);
        check(sqlite3_step(sub) == SQLITE_ROW, "subgroups");
        const bool hasSub = sqlite3_column_int(sub, 0) > 0;
        sqlite3_reset(sub);
        sqlite3_bind_int(any, 1, key);
        check(sqlite3_step(any) == SQLITE_ROW, "objects");
        // A group without an object of the mode is left out of the list.
        if (sqlite3_column_int(any, 0) > 0)
            list.addFolderMetadata(reinterpret_cast<const char*>(sqlite3_column_text(groups, 1)), "/", hasSub);
        sqlite3_reset(any);
    }
    sqlite3_finalize(groups);
    sqlite3_finalize(sub);
    sqlite3_finalize(any);
    check(list.serialize(b) == Marshal::STREAM_OK, "marshal");
}

// Takes the order of use from the custom database and each object from the standard one.
void rawLastUsed(const std::string& custom, const std::string& standard, Marshal::ByteStreamBuilder& b) {
    Db c(custom), s(standard);
    Tarsel::FiberList list;
    // Rows with an equal timeStamp are ordered by key, the higher first, so quick selections in a
    // row still list in a fixed order.
    sqlite3_stmt* history = c.prepare(
        "SELECT name FROM FiberHistoryTable WHERE type = 3 AND (mode & 3) != 0 "
        "ORDER BY timeStamp DESC, key DESC LIMIT 8");
    sqlite3_stmt* object = s.prepare("SELECT object FROM FiberObjects WHERE type = 3 AND name = ?");
    while (sqlite3_step(history) == SQLITE_ROW) {
        sqlite3_bind_text(object, 1, reinterpret_cast<const char*>(sqlite3_column_text(history, 0)), -1,
                          SQLITE_TRANSIENT);
        // A name that the standard database lacks is passed over.
        if (sqlite3_step(object) == SQLITE_ROW) {
            Marshal::ByteStreamReader r(static_cast<const unsigned char*>(sqlite3_column_blob(object, 0)),
                                        unsigned(sqlite3_column_bytes(object, 0)));
            Tarsel::Fiber* f = new Tarsel::Fiber;
            check(f->deserialize(r) == Marshal::STREAM_OK, "object");
            list.addFiber(f);
        }
        // Only now, with the object read, since a reset invalidates the blob pointer that the
        // reader was given.
        sqlite3_reset(object);
    }
    sqlite3_finalize(history);
    sqlite3_finalize(object);
    check(list.serialize(b) == Marshal::STREAM_OK, "marshal");
}

void report(benchmark::State& state, double service, double floor) {
    const double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = service / n * 1e3;
    state.counters["raw_ms"] = floor / n * 1e3;
    state.counters["ratio"] = floor > 0 ? service / floor : 0;
}

void BM_FiberCableGroupsOfAFullPackage(benchmark::State& state) {
    Service svc;
    if (!svc.start()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    const std::string db = svc.specs() + SamplePackage::FIBER_CABLES;
    // Declared after the service, so the lister leaves the bus before the bus itself goes down.
    // The path it captures by reference outlives it as well.
    BenchLister::Lister raw(svc.bus.address(), RAW_NAME, PATH, RAW_IFACE, "ListResponse",
                            [&](Marshal::ByteStreamBuilder& b) { rawGroups(db, b); });
    double service = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Message m = svc.ask("GetFiberCableGroups", Args().s("/").u(3).u(0), "GetGroupsResponse");
        service += since(t0);
        // 100 groups plus the two fixed folders make 102; the status and the count are checked
        // after the clock was read.
        check(m.u(1) == OK && groupNames(m.bytes(2)).size() == GROUPS + 2, "service listing");
        t0 = Clock::now();
        check(groupNames(svc.askRaw()).size() == GROUPS + 2, "raw listing");
        floor += since(t0);
    }
    report(state, service, floor);
}
BENCHMARK(BM_FiberCableGroupsOfAFullPackage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LastUsedFiberCablesOfAFullPackage(benchmark::State& state) {
    Service svc;
    if (!svc.start()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    for (unsigned i = 0; i < 8; ++i) {
        // Runs from "Fiber Cable 100.50" down to "Fiber Cable 93.43", eight different cables from
        // eight groups.
        const std::string name = "Fiber Cable " + std::to_string(GROUPS - i) + "." + std::to_string(PER_GROUP - i);
        check(svc.ask("SelectFiberCable", Args().u(2).s(name), "SelectFiberCableResponse").u(1) == OK, "select");
    }
    const std::string custom = svc.root.userdata() + "custom/custom_fiber_cables.sql";
    const std::string standard = svc.specs() + SamplePackage::FIBER_CABLES;
    // Created after the selections; the custom database is opened read-only on each call, so it
    // has to exist by the first one.
    BenchLister::Lister raw(svc.bus.address(), RAW_NAME, PATH, RAW_IFACE, "ListResponse",
                            [&](Marshal::ByteStreamBuilder& b) { rawLastUsed(custom, standard, b); });
    double service = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Message m = svc.ask("GetFiberCableList", Args().s("/Last Used").u(3), "GetFiberCableListResponse");
        // Both sides must come back with the eight cables selected above.
        service += since(t0);
        check(m.u(1) == OK && names<Tarsel::FiberList>(m.bytes(2)).size() == 8, "service listing");
        t0 = Clock::now();
        check(names<Tarsel::FiberList>(svc.askRaw()).size() == 8, "raw listing");
        floor += since(t0);
    }
    report(state, service, floor);
}
BENCHMARK(BM_LastUsedFiberCablesOfAFullPackage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
