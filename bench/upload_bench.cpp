// Uploading 5000 results to a drive ("UploadResults" over the bus, awaited)
// against the floor beside it in the same run: "cp -r" of the same result
// files to the same file system followed by the same flush of every file
// system (sync). The upload's fixed one-second wait for a pulled drive is
// reported apart (ratio_without_wait). The ratios service/floor are what counts.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "../tests/bus/results/ResultsKit.h"
#include "model/FiberResult.h"

using namespace ResultsKit;

namespace {

using Clock = std::chrono::steady_clock;
const int RESULTS = 5000;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// 5000 result files and their rows in "DEFAULT", with no daemon running.
void seed(const Store& store) {
    const std::string dir = store.dir("DEFAULT");
    std::list<Project::ResultRow> rows;
    for (int i = 0; i < RESULTS; ++i) {
        const std::string name = "R" + std::to_string(i);
        Tarsel::FiberResult r;
        r.getSummary().setResultName(name);
        check(r.mergeTest(new Tarsel::FiberTest(fiber(Tarsel::FIBER_TEST_LOSS_LENGTH)), false,
                          false) == 0,
              "merge");
        uint32_t size = 0;
        const std::string file = fileNameOf(name, 0);
        check(Tarsel::FiberResultWriter().writeResult(dir + "/" + file, size, r, false) == 0,
              "write");
        Project::ResultRow row;
        row.set(r.getSummary());
        row.setSize(size);
        row.setFileName(file);
        rows.push_back(row);
    }
    Project::Boss boss;
    check(boss.openProject(dir) == 0, "open");
    check(boss.addResultRows(rows, store.master()) == 0, "rows");
}

void BM_Upload5000Results(benchmark::State& state) {
    PrivateBus bus;
    ScratchRoot root;
    Store store(root);
    const std::string drive = root.at("media/usb0");
    root.addMount(drive);
    {
        Daemon first(bus.address(), root);  // lays out the store
        check(first.waitReady(), "storaged did not start");
        first.stop();
    }
    seed(store);
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    BusClient client(bus.address());
    double service = 0, floor = 0;
    for (auto _ : state) {
        check(system(("rm -rf '" + drive + "/wrxfiles' '" + drive + "/floor'").c_str()) == 0,
              "clear drive");
        ::sync();
        uint32_t id = nextID();
        auto t0 = Clock::now();
        check(client.accept(PATH, "UploadResults",
                            Args().u(id).s(drive).s("SN").s("DEFAULT").b(false).as({}).u(0)) == 0,
              "upload refused");
        Message last;
        bool done = client.waitFor(
            [&](const Message& m) {
                return m.reqID() == id && m.member == "UploadResultsResponse" && m.u(2) == 3;
            },
            last, Millis(600000));
        service += since(t0);
        if (!done || last.u(1) != OK) {
            state.SkipWithError("upload failed");
            return;
        }
        client.clearReceived();

        t0 = Clock::now();
        check(system(("cp -r '" + store.dir("DEFAULT") + "' '" + drive + "/floor' && sync").c_str()) ==
                  0,
              "cp -r");
        floor += since(t0);
        // The next round copies every result again: the marks do not
        // choose the rows when none are left out.
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = service / n * 1e3;
    state.counters["cp_r_ms"] = floor / n * 1e3;
    state.counters["ratio"] = floor > 0 ? service / floor : 0;
    state.counters["ratio_without_wait"] = floor > 0 ? (service - n * 1.0) / floor : 0;
    daemon.stop();
}

BENCHMARK(BM_Upload5000Results)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
