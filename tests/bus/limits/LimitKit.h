/*
 * Runs each limit test against a daemon that finds its sample package already on disk, and pairs
 * each request with the signal that answers it. SetUp builds the package in the specs folder, then
 * starts the daemon and connects a client. Requests go through ask(), which puts a fresh ID before
 * the arguments, waits for the response with that ID and returns both as an Outcome. names() and
 * groupNames() turn the byte array of a list response into strings to compare. A test may call
 * stop() and start() itself: the files on the scratch root stay in between.
 */
#pragma once
// "/LimitManager" over the bus: a daemon of its own per test on a scratch
// root whose system partition holds a sample standard package (built by
// the package tool's code), requests with their responses, and readers of
// the lists the responses carry. Header only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "BusClient.h"
#include "SamplePackage.h"
#include "TestSupport.h"
#include "marshal/Marshal.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"

namespace LimitKit {

using namespace TestSupport;
using Bytes = std::vector<uint8_t>;

const char* const PATH = "/LimitManager";

// Client return codes.
enum : uint32_t {
    OK = 0,
    NO_DATABASE = 1,
    NOT_FOUND = 2,
    EXISTS = 3,
    BAD_ARGS = 6,
    VERSION = 7,
    LIMIT_REACHED = 11,
    NO_SPACE = 13,
};

// The function is inline, so sources that include this header share one counter within a program.
// The first ID given is 0x40001.
inline uint32_t nextID() {
    static uint32_t id = 0x40000;
    return ++id;
}

// The names a list response carries (empty when it does not decode).
template <class List>
std::vector<std::string> names(const Bytes& bytes) {
    List list;
    std::vector<std::string> out;
    // Bytes that do not decode give this one entry, so a broken response cannot pass for an empty
    // list.
    if (!unmarshal(bytes, list)) return {"<undecodable>"};
    for (unsigned i = 0; i < list.getCount(); ++i) out.push_back(list.get(i).getName());
    return out;
}

// Separate from names() because these entries have a name field, not a getName() method.
inline std::vector<std::string> groupNames(const Bytes& bytes) {
    Tarsel::FolderMetadataList list;
    std::vector<std::string> out;
    if (!unmarshal(bytes, list)) return {"<undecodable>"};
    for (unsigned i = 0; i < list.getCount(); ++i) out.push_back(list.get(i).name);
    return out;
}

struct Outcome {
    int accepted = -1;
    Message response;
    // Argument 0 is the request ID and 1 the code. With no response the result is ~0u, which
    // equals none of the codes above, so a comparison with any of them fails.
    uint32_t code() const { return response.args.size() > 1 ? response.u(1) : ~0u; }
    const Bytes& bytes() const { return response.bytes(2); }
};

class LimitBus : public ::testing::Test {
protected:
    void SetUp() override {
        package(specsDir());
        // Comes after the package is built, so the daemon finds it when it starts.
        start();
    }
    void TearDown() override { stop(); }

    // A sample package in dir.
    void package(const std::string& dir, const SamplePackage::Options& o = {}) {
        makeDirs(dir);
        std::string error;
        ASSERT_TRUE(SamplePackage::build(dir, o, error)) << error;
    }
    void start() {
        daemon.reset(new Daemon(sharedBus().address(), root));
        ASSERT_TRUE(daemon->waitReady()) << daemon->log();
        // Connects once the daemon has reported ready, so the first request has someone to answer
        // it.
        client.reset(new BusClient(sharedBus().address()));
    }
    void stop() {
        client.reset();
        // Skips a daemon that a test has already ended. After a stop() both pointers are null, so
        // the call from TearDown does nothing more.
        if (daemon && daemon->running()) {
            EXPECT_EQ(daemon->stop(SIGTERM), 0) << daemon->log();
        }
        daemon.reset();
    }

    // member(reqID, tail...), answered by response.
    Outcome ask(const std::string& member, const Args& tail, const std::string& response) {
        Outcome o;
        uint32_t id = nextID();
        o.accepted = client->accept(PATH, member, Args().u(id).then(tail));
        // A call that is not accepted is not waited for; its response stays empty and code() gives
        // ~0u.
        if (o.accepted == 0) {
            EXPECT_TRUE(client->waitSignal(id, o.response, response)) << member << "\n" << daemon->log();
        }
        return o;
    }

    // ---- the usual requests ----
    Outcome fiberCableGroups(const std::string& path) {
        return ask("GetFiberCableGroups", Args().s(path).u(3).u(0), "GetGroupsResponse");
    }
    Outcome fiberLimits(const std::string& path, unsigned type = 1) {
        return ask("GetFiberLimitList", Args().s(path).u(type).u(3), "GetFiberLimitListResponse");
    }
    Outcome fiberCables(const std::string& path) {
        return ask("GetFiberCableList", Args().s(path).u(3), "GetFiberCableListResponse");
    }
    Outcome copperCables(const std::string& path, unsigned media = 1) {
        return ask("GetCopperCableList", Args().s(path).u(media), "GetCopperCableListResponse");
    }
    Outcome outletConfigs() {
        return ask("GetCopperOutletConfigs", Args(), "GetCopperOutletConfigsResponse");
    }

    // The folder paths end in "/" because the next part is appended as it is.
    std::string dataDir() const { return root.system() + "data/"; }
    std::string specsDir() const { return dataDir() + "specs/"; }
    std::string unofficialDir() const { return dataDir() + "unofficial/"; }
    std::string customDir() const { return root.userdata() + "custom/"; }
    // dir must end in "/": "x/" and "a" give "x/.a.bad".
    static std::string bad(const std::string& dir, const std::string& name) {
        return dir + "." + name + ".bad";
    }

    // Declared before the daemon and the client, so it is destroyed after them and the folder
    // outlives the process that uses it.
    ScratchRoot root;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<BusClient> client;
};

}  // namespace LimitKit
