// The request road under a second client's load, and the service's memory:
// - the acceptance reply of "AbortRequest" (call to method return), 3000
//   requests idle and 3000 while another client stores fiber tests back to
//   back (each awaited), in slices by turns: the load's p99 against the idle
//   p99 is what counts. A bare libdbus echo on the same bus is asked the
//   same way beside it, request by request: what the load costs any server
//   on this bus and machine;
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
#include "BenchEcho.h"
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

struct Times {
    std::vector<double> service, echo;
    void add(const Times& t) {
        service.insert(service.end(), t.service.begin(), t.service.end());
        echo.insert(echo.end(), t.echo.begin(), t.echo.end());
    }
};

// The acceptance reply of one abort, answered before the next; seconds.
double acceptance(BusClient& c, const char* dest, uint32_t id) {
    auto t0 = Clock::now();
    Reply r = c.call("/EventManager", "AbortRequest", Args().u(id).u(0), "", dest);
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    Message m;
    if (r.code != 0 || !c.waitSignal(id, m, "AbortRequestResponse"))
        throw std::runtime_error("abort not answered");
    c.clearReceived();
    return t;
}

// n aborts to the service and n to the echo, by turns.
Times acceptances(BusClient& c, uint32_t& reqID, int n) {
    Times t;
    for (int i = 0; i < n; ++i) {
        t.service.push_back(acceptance(c, BusClient::SERVICE, reqID++));
        t.echo.push_back(acceptance(c, BenchEcho::ECHO_NAME, reqID++));
    }
    return t;
}

void BM_AcceptanceUnderStoreLoad(benchmark::State& state) {
    PrivateBus bus;
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    BenchEcho::Echo echo(bus.address());
    BusClient client(bus.address(), {BusClient::SERVICE, BenchEcho::ECHO_NAME});
    uint32_t reqID = 1;
    acceptances(client, reqID, 300);  // warm up
    Times idle, loaded;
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
            idle.add(acceptances(client, reqID, 300));
            const long before = stored;
            load = true;
            while (stored < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loaded.add(acceptances(client, reqID, 300));
        }
        stop = true;
        loader.join();
        stores = stored;
    }
    state.counters["idle_p90_us"] = percentile(idle.service, 0.90) * 1e6;
    state.counters["idle_p99_us"] = percentile(idle.service, 0.99) * 1e6;
    state.counters["load_p90_us"] = percentile(loaded.service, 0.90) * 1e6;
    state.counters["load_p99_us"] = percentile(loaded.service, 0.99) * 1e6;
    state.counters["p99_ratio"] = percentile(loaded.service, 0.99) / percentile(idle.service, 0.99);
    state.counters["echo_idle_p99_us"] = percentile(idle.echo, 0.99) * 1e6;
    state.counters["echo_load_p99_us"] = percentile(loaded.echo, 0.99) * 1e6;
    state.counters["echo_p99_ratio"] = percentile(loaded.echo, 0.99) / percentile(idle.echo, 0.99);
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
