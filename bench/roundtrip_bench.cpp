// Round trip of a request against the service: the call, its acceptance
// reply and its response signal ("AbortRequest" on "/EventManager"), beside
// a bare libdbus echo that speaks the same protocol on the same bus,
// interleaved request by request from one client: 5 rounds of 1000, the
// ratio of the medians of each round, and its median; beside it, when the
// acceptance reply alone was in (service_reply_us, echo_reply_us). Also per
// request: thread switches of the service (all its threads) and of the
// echo's thread, and, with strace installed, their system calls (counted
// under strace, which slows every call: the service's threads then find
// their work later and sleep more often than they do without it). With
// fewer than eight CPUs the service's threads do not look for their work
// and each hand-off wakes a sleeping thread.
#include <benchmark/benchmark.h>
#include <dbus/dbus.h>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "BenchEcho.h"
#include "BenchProc.h"
#include "BusClient.h"
#include "GlueLoop.h"
#include "TestSupport.h"

using namespace TestSupport;
using namespace BenchEcho;

namespace {

// One request: call, reply, response. Seconds; replied: when the reply was in.
double roundTrip(BusClient& client, const char* dest, uint32_t reqID, double* replied = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    Reply r = client.call(PATH, "AbortRequest", Args().u(reqID).u(0), "", dest);
    auto tr = std::chrono::steady_clock::now();
    Message m;
    bool got = client.waitSignal(reqID, m, "AbortRequestResponse");
    auto t1 = std::chrono::steady_clock::now();
    client.clearReceived();
    if (r.code != 0 || !got) throw std::runtime_error(std::string("no round trip with ") + dest);
    if (replied) *replied = std::chrono::duration<double>(tr - t0).count();
    return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_AbortRequestRoundTrip(benchmark::State& state) {
    // strace (run by this program) may look at the echo's thread.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    PrivateBus bus;
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    if (!daemon.waitReady()) {
        state.SkipWithError("storaged did not start");
        return;
    }
    Echo echo(bus.address());
    GlueLoop glue(GLUE_NAME, PATH, Echo::handle, nullptr, nullptr, bus.address());
    glue.start();
    BusClient client(bus.address(), {BusClient::SERVICE, ECHO_NAME, GLUE_NAME});

    uint32_t reqID = 1;
    for (int i = 0; i < 200; ++i) {  // warm up all three
        roundTrip(client, BusClient::SERVICE, reqID++);
        roundTrip(client, ECHO_NAME, reqID++);
        roundTrip(client, GLUE_NAME, reqID++);
    }
    const int kRounds = 5, kPerRound = 1000;
    std::vector<double> ratios, glueRatios, serviceMed, echoMed, serviceReply, echoReply;
    long serviceSwitches = 0, echoSwitches = 0;
    for (auto _ : state) {
        const long s0 = BenchProc::switches(daemon.pid()), e0 = BenchProc::threadSwitches(echo.tid());
        for (int r = 0; r < kRounds; ++r) {
            std::vector<double> service, floor, glueOnly;
            for (int i = 0; i < kPerRound; ++i) {
                // Alternated, so that neither always runs on a warm path.
                double sr = 0, er = 0;
                if (i % 2 == 0) {
                    service.push_back(roundTrip(client, BusClient::SERVICE, reqID++, &sr));
                    floor.push_back(roundTrip(client, ECHO_NAME, reqID++, &er));
                } else {
                    floor.push_back(roundTrip(client, ECHO_NAME, reqID++, &er));
                    service.push_back(roundTrip(client, BusClient::SERVICE, reqID++, &sr));
                }
                serviceReply.push_back(sr);
                echoReply.push_back(er);
                glueOnly.push_back(roundTrip(client, GLUE_NAME, reqID++));
            }
            serviceMed.push_back(median(service));
            echoMed.push_back(median(floor));
            ratios.push_back(median(service) / median(floor));
            glueRatios.push_back(median(glueOnly) / median(floor));
        }
        serviceSwitches += BenchProc::switches(daemon.pid()) - s0;
        echoSwitches += BenchProc::threadSwitches(echo.tid()) - e0;
    }
    const double requests = double(state.iterations()) * kRounds * kPerRound;
    state.counters["service_us"] = median(serviceMed) * 1e6;
    state.counters["echo_us"] = median(echoMed) * 1e6;
    state.counters["ratio"] = median(ratios);
    state.counters["glue_ratio"] = median(glueRatios);
    // The acceptance reply alone: where the two part is before or after it.
    state.counters["service_reply_us"] = median(serviceReply) * 1e6;
    state.counters["echo_reply_us"] = median(echoReply) * 1e6;
    state.counters["switches_per_req"] = double(serviceSwitches) / requests;
    state.counters["echo_switches_per_req"] = double(echoSwitches) / requests;
    if (BenchProc::haveStrace()) {
        const int n = 1000;
        long sc = BenchProc::syscallsDuring(daemon.pid(), true, [&] {
            for (int i = 0; i < n; ++i) roundTrip(client, BusClient::SERVICE, reqID++);
        });
        long ec = BenchProc::syscallsDuring(echo.tid(), false, [&] {
            for (int i = 0; i < n; ++i) roundTrip(client, ECHO_NAME, reqID++);
        });
        state.counters["syscalls_per_req"] = double(sc) / n;
        state.counters["echo_syscalls_per_req"] = double(ec) / n;
    }
    daemon.stop();
}

BENCHMARK(BM_AbortRequestRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);


}  // namespace

BENCHMARK_MAIN();
