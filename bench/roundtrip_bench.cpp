// Round trip of a request against the service: the call, its acceptance
// reply and its response signal ("AbortRequest" on "/EventManager"), beside
// a bare libdbus echo that speaks the same protocol on the same bus. The
// ratio service/echo is what counts.
#include <benchmark/benchmark.h>
#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "BusClient.h"
#include "GlueLoop.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

const char* const ECHO_NAME = "com.quorvalis.tarsel.echo";
// The same echo on the service's own bus glue: what the glue costs by itself.
const char* const GLUE_NAME = "com.quorvalis.tarsel.glueecho";
const char* const PATH = "/EventManager";
const char* const IFACE = "com.quorvalis.tarsel.storage.eventhandler";

// Replies u 0, then sends the response, from its own thread.
class Echo {
public:
    static DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void*) {
        dbus_uint32_t reqID = 0, target = 0, code = 0;
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &reqID, DBUS_TYPE_UINT32, &target,
                                   DBUS_TYPE_INVALID))
            code = 1;
        DBusMessage* r = dbus_message_new_method_return(m);
        dbus_message_append_args(r, DBUS_TYPE_UINT32, &code, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, nullptr);
        dbus_message_unref(r);
        if (code == 0) {
            DBusMessage* s = dbus_message_new_signal(PATH, IFACE, "AbortRequestResponse");
            dbus_message_append_args(s, DBUS_TYPE_UINT32, &reqID, DBUS_TYPE_UINT32, &target,
                                     DBUS_TYPE_INVALID);
            dbus_connection_send(c, s, nullptr);
            dbus_message_unref(s);
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    explicit Echo(const std::string& address) {
        DBusError err;
        dbus_error_init(&err);
        _conn = dbus_connection_open_private(address.c_str(), &err);
        if (!_conn || !dbus_bus_register(_conn, &err) ||
            dbus_bus_request_name(_conn, ECHO_NAME, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            throw std::runtime_error("echo: cannot join the bus");
        DBusObjectPathVTable vt;
        std::memset(&vt, 0, sizeof vt);
        vt.message_function = handle;
        dbus_connection_register_object_path(_conn, PATH, &vt, nullptr);
        _thread = std::thread([this] {
            while (!_stop && dbus_connection_read_write_dispatch(_conn, 50)) {
            }
        });
    }
    ~Echo() {
        _stop = true;
        _thread.join();
        dbus_connection_close(_conn);
        dbus_connection_unref(_conn);
    }

private:
    DBusConnection* _conn = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

// One request: call, reply, response. Seconds.
double roundTrip(BusClient& client, const char* dest, uint32_t reqID) {
    auto t0 = std::chrono::steady_clock::now();
    Reply r = client.call(PATH, "AbortRequest", Args().u(reqID).u(0), "", dest);
    Message m;
    bool got = client.waitSignal(reqID, m, "AbortRequestResponse");
    auto t1 = std::chrono::steady_clock::now();
    client.clearReceived();
    if (r.code != 0 || !got) throw std::runtime_error(std::string("no round trip with ") + dest);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_AbortRequestRoundTrip(benchmark::State& state) {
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
    for (int i = 0; i < 50; ++i) {  // warm up both
        roundTrip(client, BusClient::SERVICE, reqID++);
        roundTrip(client, ECHO_NAME, reqID++);
        roundTrip(client, GLUE_NAME, reqID++);
    }
    double service = 0, floor = 0, glueOnly = 0;
    bool serviceFirst = true;
    for (auto _ : state) {
        // Alternated, so that neither always runs on a warm path.
        if (serviceFirst) {
            service += roundTrip(client, BusClient::SERVICE, reqID++);
            floor += roundTrip(client, ECHO_NAME, reqID++);
        } else {
            floor += roundTrip(client, ECHO_NAME, reqID++);
            service += roundTrip(client, BusClient::SERVICE, reqID++);
        }
        glueOnly += roundTrip(client, GLUE_NAME, reqID++);
        serviceFirst = !serviceFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["service_us"] = service / n * 1e6;
    state.counters["echo_us"] = floor / n * 1e6;
    state.counters["glue_us"] = glueOnly / n * 1e6;
    state.counters["ratio"] = floor > 0 ? service / floor : 0;
    state.counters["glue_ratio"] = floor > 0 ? glueOnly / floor : 0;
    daemon.stop();
}

BENCHMARK(BM_AbortRequestRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
