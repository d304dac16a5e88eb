// The request road under a second client's load, and the service's memory:
// - the acceptance reply of "AbortRequest" (call to method return), 3000
//   requests idle and 3000 while another client stores fiber tests back to
//   back (each awaited): the load's p99 against the idle p99 is what counts;
// - resident memory right after start and after 20,000 requests of every
//   kind (aborts, queued listings, stored results): the growth is what
//   counts, with the trace ring's bytes beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../tests/bus/results/ResultsKit.h"
#include "BenchProc.h"
#include "trace/TraceBuffer.h"

using namespace ResultsKit;

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())));
    return v[i];
}

// Acceptance replies of n aborts, each answered before the next; seconds.
std::vector<double> acceptances(BusClient& c, uint32_t& reqID, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        const uint32_t id = reqID++;
        auto t0 = Clock::now();
        Reply r = c.call("/EventManager", "AbortRequest", Args().u(id).u(0));
        out.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        Message m;
        if (r.code != 0 || !c.waitSignal(id, m, "AbortRequestResponse"))
            throw std::runtime_error("abort not answered");
        c.clearReceived();
    }
    return out;
}

void BM_AcceptanceUnderStoreLoad(benchmark::State& state) {
    PrivateBus bus;
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    BusClient client(bus.address());
    uint32_t reqID = 1;
    acceptances(client, reqID, 300);  // warm up
    std::vector<double> idle, loaded;
    long stores = 0;
    for (auto _ : state) {
        std::atomic<bool> load{false}, stop{false};
        std::atomic<long> stored{0};
        std::thread loader([&] {
            BusClient other(bus.address());
            const Bytes test = fiberBytes();
            addProject(other, "LOAD");
            for (int i = 0; !stop; ++i) {
                if (!load) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                storeFiber(other, "LOAD", "R" + std::to_string(i), test);
                other.clearReceived();
                ++stored;
            }
        });
        // Idle and loaded slices by turns, so that what else the machine does
        // weighs on both alike.
        for (int slice = 0; slice < 10; ++slice) {
            load = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<double> a = acceptances(client, reqID, 300);
            idle.insert(idle.end(), a.begin(), a.end());
            const long before = stored;
            load = true;
            while (stored < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            a = acceptances(client, reqID, 300);
            loaded.insert(loaded.end(), a.begin(), a.end());
        }
        stop = true;
        loader.join();
        stores = stored;
    }
    state.counters["idle_p90_us"] = percentile(idle, 0.90) * 1e6;
    state.counters["idle_p99_us"] = percentile(idle, 0.99) * 1e6;
    state.counters["load_p90_us"] = percentile(loaded, 0.90) * 1e6;
    state.counters["load_p99_us"] = percentile(loaded, 0.99) * 1e6;
    state.counters["p99_ratio"] = percentile(loaded, 0.99) / percentile(idle, 0.99);
    state.counters["stores"] = double(stores);
    daemon.stop();
}

BENCHMARK(BM_AcceptanceUnderStoreLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemoryAfterRequests(benchmark::State& state) {
    PrivateBus bus;
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    BusClient client(bus.address());
    const Bytes test = fiberBytes();
    double idleMiB = 0, afterMiB = 0;
    uint32_t reqID = 1;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        idleMiB = double(BenchProc::rssKiB(daemon.pid())) / 1024;
        if (addProject(client, "MEM").code != OK) {
            state.SkipWithError("no project");
            return;
        }
        for (int i = 0; i < 20000; ++i) {
            switch (i % 10) {
            case 0: storeFiber(client, "MEM", "R" + std::to_string(i), test); break;
            case 1:
            case 2: ask(client, "GetProjectList", Args()); break;
            default: {
                const uint32_t id = reqID++;
                Message m;
                if (client.accept("/EventManager", "AbortRequest", Args().u(id).u(0)) != 0 ||
                    !client.waitSignal(id, m, "AbortRequestResponse")) {
                    state.SkipWithError("abort not answered");
                    return;
                }
            }
            }
            client.clearReceived();
        }
        afterMiB = double(BenchProc::rssKiB(daemon.pid())) / 1024;
    }
    state.counters["idle_MiB"] = idleMiB;
    state.counters["after_MiB"] = afterMiB;
    state.counters["growth_MiB"] = afterMiB - idleMiB;
    state.counters["trace_ring_MiB"] = double(TraceBuffer::capacityBytes()) / (1024 * 1024);
    daemon.stop();
}

BENCHMARK(BM_MemoryAfterRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
