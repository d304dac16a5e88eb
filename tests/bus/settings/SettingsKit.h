/*
 * Gives bus tests a fixture that runs a daemon on a scratch root, builders that turn JSON text
 * into request blobs or settings files, and one call that makes a request and records what came
 * back. A test first writes the files it needs under the root, then passes a member and its
 * arguments to ask(), and checks the Outcome for the code, the payload and the order of signals.
 * The root outlives a stop() and a start(), so a test can look at what a restarted daemon makes of
 * the same files.
 */
#pragma once
// "/SettingsManager" over the bus: a daemon of its own per test, requests
// with their responses and every signal of the path in arrival order, and
// the settings files and databases as clients and the card hold them
// (docs/formats.md). Header only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "BusClient.h"
#include "TestSupport.h"
#include "marshal/Marshal.h"
#include "model/JsonText.h"
#include "model/Settings.h"
#include "storageif/SettingsFile.h"

namespace SettingsKit {

using namespace TestSupport;
using Bytes = std::vector<uint8_t>;

const char* const PATH = "/SettingsManager";
const char* const IFACE = "com.quorvalis.tarsel.storage.settingshandler";

// Client return codes.
enum : uint32_t {
    OK = 0,
    DAMAGED_DB = 1,
    NOT_FOUND = 2,
    INVALID = 4,
    WRITE_FAILED = 5,
    BAD_ARGS = 6,
    MERGE_FAILED = 8,
    IO_ERROR = 9,
    NO_SPACE = 13,
    NO_SHARED_SPACE = 14,
    NEEDS_INIT = 15,
};

// The static belongs to an inline function, so the whole program shares one counter. It is raised
// before use: the first id is 0x30001.
inline uint32_t nextID() {
    static uint32_t id = 0x30000;
    return ++id;
}

// A failed serialization marks the test as failed but does not end it; the bytes built so far are
// still returned.
template <class T>
Bytes bytesOf(T& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return Bytes(b.buffer(), b.buffer() + b.size());
}

template <class T>
bool decode(const Bytes& bytes, T& obj) {
    Marshal::ByteStreamReader r(bytes.data(), unsigned(bytes.size()));
    // Bytes left over count as a failure too, so a blob with a valid start and a surplus tail does
    // not decode.
    return obj.deserialize(r) == Marshal::STREAM_OK && r.remaining() == 0;
}

inline Json::Value json(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(Tarsel::parseJsonObject(text, v)) << text;
    return v;
}

inline Bytes sharedBlob(const std::string& text) {
    Tarsel::InstrumentSettings s;
    Json::Value v = json(text);
    EXPECT_TRUE(s.fromJson(&v));
    return bytesOf(s);
}

inline Bytes drovelBlob(const std::string& text) {
    Tarsel::DrovelSettings s;
    Json::Value v = json(text);
    EXPECT_TRUE(s.fromJson(&v));
    return bytesOf(s);
}

inline void mkdirs(const std::string& path) {
    // Makes each parent in turn: for "/a/b" the loop makes "/" and "/a", and the call after it
    // makes "/a/b". Results are ignored because folders that exist already fail harmlessly.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A settings file of the given section type (110 shared, 111 product).
inline void writeSettings(const std::string& path, unsigned short type, const std::string& text,
                          unsigned short version) {
    // The path needs a slash; without one rfind gives npos and the folder would take the file's
    // own name.
    std::string folder = path.substr(0, path.rfind('/'));
    mkdirs(folder);
    ASSERT_EQ(PSS::writeJsonFile(path, type, json(text), version, true), 0) << path;
}

// Content and version of a settings file; false when it does not read.
inline bool readSettings(const std::string& path, unsigned short type, Json::Value& content,
                         unsigned short& version) {
    return PSS::readJsonFile(path, type, content, version) == 0;
}

// One request and what the path sent meanwhile.
struct Outcome {
    // Stays -1 until ask() has sent the request; 0 means the daemon took it, and just then is the
    // response waited for.
    int accepted = -1;
    Message response;
    std::vector<Message> signals;  // of the path, in arrival order, the response included
    uint32_t code() const { return response.u(1); }
    const Bytes& bytes(size_t index = 2) const { return response.bytes(index); }
    // Position of the first signal of that member, -1 when none came.
    int at(const std::string& member) const {
        // Positions from here, warn() and responseAt() index the same list, so comparing two of
        // them tells which signal came first.
        for (size_t i = 0; i < signals.size(); ++i)
            if (signals[i].member == member) return int(i);
        return -1;
    }
    int count(const std::string& member) const {
        int n = 0;
        for (const Message& m : signals) n += m.member == member;
        return n;
    }
    // A WarnErr has its code as argument 0, whereas a response has it as argument 1.
    int warn(uint32_t code) const {
        for (size_t i = 0; i < signals.size(); ++i)
            if (signals[i].member == "WarnErr" && signals[i].u(0) == code) return int(i);
        return -1;
    }
    int responseAt() const { return at(response.member); }
};

class Bus : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
    void start(const std::vector<std::string>& extra = {}) {
        daemon.reset(new Daemon(sharedBus().address(), root, extra));
        ASSERT_TRUE(daemon->waitReady()) << daemon->log();
        client.reset(new BusClient(sharedBus().address()));
    }
    void stop() {
        // The client goes before the daemon is stopped. A daemon that has already exited skips the
        // exit code check, so a test may end it itself.
        client.reset();
        if (daemon && daemon->running()) {
            EXPECT_EQ(daemon->stop(SIGTERM), 0) << daemon->log();
        }
        daemon.reset();
    }

    // member(reqID, tail...), answered by response.
    Outcome ask(const std::string& member, const Args& tail, const std::string& response) {
        Outcome o;
        // Taken before the request is sent, so signals that arrive ahead of the response are
        // collected as well.
        size_t start = client->received().size();
        uint32_t id = nextID();
        o.accepted = client->accept(PATH, member, Args().u(id).then(tail));
        if (o.accepted == 0) {
            EXPECT_TRUE(client->waitSignal(id, o.response, response)) << member << "\n"
                                                                       << daemon->log();
        }
        // Runs for a refused request too, which has no response to wait for, and before the
        // received messages are gone through.
        EXPECT_TRUE(client->barrier(nextID()));
        const std::vector<Message>& in = client->received();
        for (size_t i = start; i < in.size(); ++i)
            if (in[i].type == DBUS_MESSAGE_TYPE_SIGNAL && in[i].path == PATH) o.signals.push_back(in[i]);
        return o;
    }

    std::string sharedWorking() const { return root.shared() + "settings/shared_settings"; }
    std::string sharedRef() const { return root.shared() + "settings/ref/shared_settings.ref"; }
    std::string drovelWorking() const { return root.userdata() + "settings/drovel_settings"; }
    std::string drovelRef() const {
        return root.system() + "data/settings/ref/drovel_settings.ref";
    }
    std::string regInfo() const { return root.userdata() + "settings/reginfo.sql"; }
    std::string setRef() const { return root.at("home/storage/copper_setref.sql"); }

    // Declared first and so destroyed last, after the client and the daemon that works in it.
    ScratchRoot root;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<BusClient> client;
};

}  // namespace SettingsKit
