// Stored results against the floor beside them, in one run:
// - storing 1000 fiber tests over the bus ("StoreFiberTest", each awaited)
//   against the same durable work done raw, per result: the same result
//   file bytes written to a temporary name in the folder, fsync of the file,
//   rename into place, fsync of the folder (2 syncs), then one row inserted
//   and the project's counters row updated (as every store must), in a
//   transaction of its own with raw SQLite on a connection and statements
//   kept open, in SQLite's default rollback-journal mode with
//   synchronous=EXTRA (journal, its folder, journal header, database, and
//   the folder once the journal is deleted: 5 syncs). 7 syncs per result,
//   and the floor does not ask the bus. The service does the same 7 before
//   it answers; the master database's usage columns it writes later,
//   several stores in one transaction (5 syncs), and before it lists the
//   projects: each block of service stores ends with an awaited
//   "GetProjectList", so those syncs count too. The two run in alternated
//   blocks of 100.
//   Both make the same two new files per result (the result file, the
//   journal); the service makes the next result's file and journal once it
//   has answered a store, while the answer travels, and the next store
//   writes into them, where the floor makes both inside the store: same
//   files, writes and syncs, made at another time.
//   The floor's files lie in the project's own folder ("raw.sql", "raw-*"),
//   so that both create their files in the same place: on a file system
//   without a journal, ext4 looks past every inode of the group deleted in
//   the last minutes before it gives a new one (each commit deletes its
//   journal), so a new file's cost depends on the folder's block group, and
//   two folders of one scratch root need not share one. The scratch root
//   lies under TMPDIR: a new top-level folder there (TMPDIR=/some-new-folder)
//   mostly gets a block group of its own, where nothing was deleted in those
//   minutes, so that new files are cheap for both (the cold case); under a
//   /tmp that tests have just used they are not.
// - listing a project of 5000 results ("GetResultSummaryList", each awaited
//   and decoded) against a bare libdbus peer on the same bus that answers the
//   same call the same way: its acceptance reply, then the same rows selected
//   in the same order with raw SQLite (connection and statement kept open),
//   marshalled as the same summary list and sent as the same response signal,
//   which the same client receives and decodes.
// The ratios service/floor are what counts.
#include <benchmark/benchmark.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/bus/results/ResultsKit.h"
#include "BenchLister.h"

using namespace ResultsKit;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The same work with nothing between it and the card: a file per result and
// a row per file.
class RawStore {
public:
    explicit RawStore(const std::string& dir) : _dir(dir) {
        check(sqlite3_open((dir + "/raw.sql").c_str(), &_db) == SQLITE_OK, "raw open");
        exec("PRAGMA synchronous = EXTRA;");
        exec("CREATE TABLE Results (key INTEGER PRIMARY KEY AUTOINCREMENT, date INTEGER, "
             "result_type INTEGER, test_vec INTEGER, name TEXT UNIQUE, status INTEGER, "
             "num_passed INTEGER, num_starred INTEGER, num_failed INTEGER, "
             "num_info_only INTEGER, uploaded INTEGER, label_set INTEGER, size INTEGER, "
             "file_name TEXT, length_value INTEGER, length_scale INTEGER, "
             "headroom_value INTEGER, headroom_scale INTEGER, final INTEGER);"
             "CREATE TABLE Core (key INTEGER PRIMARY KEY, num_tests INTEGER, "
             "num_passed INTEGER, num_results INTEGER, total_size INTEGER, "
             "last_timestamp INTEGER);"
             "INSERT INTO Core VALUES (1, 0, 0, 0, 0, 0);");
        check(sqlite3_prepare_v2(_db,
                                 "INSERT INTO Results (date, result_type, test_vec, name, status, "
                                 "num_passed, num_starred, num_failed, num_info_only, uploaded, "
                                 "label_set, size, file_name, length_value, length_scale, "
                                 "headroom_value, headroom_scale, final) VALUES (?, 2, 4, ?, 1, "
                                 "1, 0, 0, 0, 0, 0, ?, ?, 12345, 1, 213, 2, 0);",
                                 -1, &_insert, nullptr) == SQLITE_OK,
              "raw prepare");
        check(sqlite3_prepare_v2(_db,
                                 "UPDATE Core SET num_tests = num_tests + 1, "
                                 "num_passed = num_passed + 1, num_results = num_results + 1, "
                                 "total_size = total_size + ?, last_timestamp = ? WHERE key = 1;",
                                 -1, &_count, nullptr) == SQLITE_OK,
              "raw prepare");
        _dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    }
    ~RawStore() {
        sqlite3_finalize(_insert);
        sqlite3_finalize(_count);
        sqlite3_close(_db);
        if (_dirFd >= 0) ::close(_dirFd);
    }
    void store(const std::string& name, const Bytes& file) {
        std::string path = _dir + "/raw-" + name + "_0.tst", tmp = path + ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(fd >= 0, "raw file");
        check(::write(fd, file.data(), file.size()) == ssize_t(file.size()), "raw write");
        check(::fsync(fd) == 0 && ::close(fd) == 0, "raw sync");
        check(::rename(tmp.c_str(), path.c_str()) == 0 && ::fsync(_dirFd) == 0, "raw rename");
        exec("BEGIN IMMEDIATE;");
        sqlite3_reset(_insert);
        sqlite3_bind_int64(_insert, 1, 1700000000);
        sqlite3_bind_text(_insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(_insert, 3, int(file.size()));
        std::string fileName = "raw-" + name + "_0.tst";
        sqlite3_bind_text(_insert, 4, fileName.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(_insert) == SQLITE_DONE, "raw insert");
        sqlite3_reset(_count);
        sqlite3_bind_int(_count, 1, int(file.size()));
        sqlite3_bind_int64(_count, 2, 1700000000);
        check(sqlite3_step(_count) == SQLITE_DONE, "raw count");
        exec("COMMIT;");
    }

private:
    void exec(const char* sql) {
        check(sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
    }
    std::string _dir;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _insert = nullptr;
    sqlite3_stmt* _count = nullptr;
    int _dirFd = -1;
};

// The bytes of the result file a store of test writes.
Bytes resultFileOf(const std::string& dir, const Bytes& test) {
    Marshal::StreamOpStatus st;
    Tarsel::FiberResult result;
    result.getSummary().setResultName("R");
    check(result.mergeTest(Tarsel::FiberTest::createFromSerializedObject(st, test.data(),
                                                                          unsigned(test.size())),
                           false, false) == 0,
          "merge");
    uint32_t size = 0;
    std::string path = dir + "/sample.tst";
    check(Tarsel::FiberResultWriter().writeResult(path, size, result, false) == 0, "write");
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), {});
    ::unlink(path.c_str());
    return b;
}

void BM_Store1000FiberTests(benchmark::State& state) {
    PrivateBus bus;
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    BusClient client(bus.address());
    const Bytes test = fiberBytes();
    const Bytes file = resultFileOf(root.at("tmp"), test);
    double service = 0, floor = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string proj = "B" + std::to_string(round);
        if (addProject(client, proj).code != OK) {
            state.SkipWithError("no project");
            return;
        }
        const std::string dir = Store(root).dir(proj);
        check(!dir.empty(), "project folder");
        RawStore raw(dir);
        // In blocks of 100, alternated, so that a change of the machine's
        // load falls on both alike. A block of the service ends once the
        // master holds its usage: the listing writes it first.
        for (int block = 0; block < 10; ++block) {
            auto serviceBlock = [&] {
                auto t0 = Clock::now();
                for (int i = block * 100; i < block * 100 + 100; ++i) {
                    if (storeFiber(client, proj, "R" + std::to_string(i), test).code != OK)
                        return false;
                    client.clearReceived();
                }
                if (ask(client, "GetProjectList", Args()).code != OK) return false;
                client.clearReceived();
                service += since(t0);
                return true;
            };
            auto rawBlock = [&] {
                auto t0 = Clock::now();
                for (int i = block * 100; i < block * 100 + 100; ++i)
                    raw.store("R" + std::to_string(i), file);
                floor += since(t0);
            };
            if (block % 2) rawBlock();
            if (!serviceBlock()) {
                state.SkipWithError("store failed");
                return;
            }
            if (block % 2 == 0) rawBlock();
        }
        ++round;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = service / n * 1e3;
    state.counters["raw_ms"] = floor / n * 1e3;
    state.counters["ratio"] = floor > 0 ? service / floor : 0;
    daemon.stop();
}

BENCHMARK(BM_Store1000FiberTests)->Unit(benchmark::kMillisecond)->Iterations(3);

// The listing's floor: every row of the project's database, as summaries,
// marshalled.
class RawList {
public:
    explicit RawList(const std::string& dbPath) {
        check(sqlite3_open_v2(dbPath.c_str(), &_db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK,
              "raw open");
        check(sqlite3_prepare_v2(_db,
                                 "SELECT key, date, result_type, test_vec, name, status, "
                                 "num_passed, num_starred, num_failed, num_info_only, uploaded, "
                                 "length_value, length_scale, headroom_value, headroom_scale "
                                 "FROM Results ORDER BY name;",
                                 -1, &_select, nullptr) == SQLITE_OK,
              "raw select");
    }
    ~RawList() {
        sqlite3_finalize(_select);
        sqlite3_close(_db);
    }
    void bytes(Marshal::ByteStreamBuilder& b) {
        Tarsel::ResultSummaryList list;
        sqlite3_stmt* s = _select;
        sqlite3_reset(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            Tarsel::ResultSummary& r = list.addNew();
            r.setRowID(sqlite3_column_int(s, 0));
            r.setTime(int32_t(sqlite3_column_int64(s, 1)));
            r.setResultType(unsigned(sqlite3_column_int(s, 2)));
            r.setTestVec(unsigned(sqlite3_column_int(s, 3)));
            r.setResultName(reinterpret_cast<const char*>(sqlite3_column_text(s, 4)));
            r.setStatus(unsigned(sqlite3_column_int(s, 5)));
            r.setCounts(unsigned(sqlite3_column_int(s, 6)), unsigned(sqlite3_column_int(s, 7)),
                        unsigned(sqlite3_column_int(s, 8)), unsigned(sqlite3_column_int(s, 9)));
            r.setUploaded(sqlite3_column_int(s, 10) != 0);
            r.setLength(Tarsel::ScaledInt(sqlite3_column_int(s, 11), sqlite3_column_int(s, 12)));
            r.setHeadroom(Tarsel::ScaledInt(sqlite3_column_int(s, 13), sqlite3_column_int(s, 14)));
        }
        list.setTotalCount(list.getCount());
        check(list.serialize(b) == Marshal::STREAM_OK, "marshal");
    }

private:
    sqlite3* _db = nullptr;
    sqlite3_stmt* _select = nullptr;
};

const char* const FLOOR_NAME = "com.quorvalis.tarsel.listfloor";
const char* const RESULT_IFACE = "com.quorvalis.tarsel.storage.resulthandler";

// Answers "GetResultSummaryList" on "/ResultManager" as the service does
// (acceptance u 0, then the response signal u reqID, u 0, ay list), from a
// thread of its own with its own connection.
class ListFloor {
public:
    ListFloor(const std::string& address, const std::string& dbPath)
        : _raw(dbPath),
          _bus(address, FLOOR_NAME, ResultsKit::PATH, RESULT_IFACE, "GetResultSummaryListResponse",
               [this](Marshal::ByteStreamBuilder& b) { _raw.bytes(b); }) {}

private:
    RawList _raw;
    BenchLister::Lister _bus;
};

// One listing: call, reply, response, decoded. Seconds.
double listOnce(BusClient& client, const std::string& dest) {
    auto t0 = Clock::now();
    const uint32_t id = nextID();
    Reply r = client.call(ResultsKit::PATH, "GetResultSummaryList",
                          withID(id, Args().s("DEFAULT").u(0).u(0).ay(filterBytes()).u(0).u(0)),
                          "", dest);
    Message m;
    Tarsel::ResultSummaryList list;
    check(r.code == 0 && client.waitSignal(id, m, "GetResultSummaryListResponse") && m.u(1) == 0 &&
              decode(m.bytes(2), list) && list.getCount() == 5000,
          "listing failed");
    const double t = since(t0);
    client.clearReceived();
    return t;
}

void BM_List5000Results(benchmark::State& state) {
    PrivateBus bus;
    ScratchRoot root;
    Store store(root);
    std::string dir;
    {
        Daemon layout(bus.address(), root);
        if (!layout.waitReady()) {
            state.SkipWithError("storaged did not start");
            return;
        }
        layout.stop();
        std::list<Project::ResultRow> rows;
        for (int i = 0; i < 5000; ++i)
            rows.push_back(seedRow("R" + std::to_string((i * 7919) % 5000), 2, 1700000000 + i,
                                   1 + i % 4, i % 3 == 0));
        Project::Boss boss;
        check(boss.openProject(store.dir("DEFAULT")) == 0, "open");
        check(boss.addResultRows(rows, store.master()) == 0, "seed");
        dir = store.dir("DEFAULT");
    }
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    ListFloor floorPeer(bus.address(), dir + "/project.sql");
    BusClient client(bus.address(), {BusClient::SERVICE, FLOOR_NAME});
    for (int i = 0; i < 3; ++i) {  // warm up both
        listOnce(client, BusClient::SERVICE);
        listOnce(client, FLOOR_NAME);
    }
    double service = 0, floor = 0;
    bool serviceFirst = true;
    for (auto _ : state) {
        // Alternated, so that neither always runs on a warm path.
        if (serviceFirst) {
            service += listOnce(client, BusClient::SERVICE);
            floor += listOnce(client, FLOOR_NAME);
        } else {
            floor += listOnce(client, FLOOR_NAME);
            service += listOnce(client, BusClient::SERVICE);
        }
        serviceFirst = !serviceFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = service / n * 1e3;
    state.counters["raw_ms"] = floor / n * 1e3;
    state.counters["ratio"] = floor > 0 ? service / floor : 0;
    daemon.stop();
}

BENCHMARK(BM_List5000Results)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
