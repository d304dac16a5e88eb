#pragma once
// Talking to "/ResultManager" of a real daemon and reading what it leaves:
// one request at a time, its response, and the "ProjectChanged" signals that
// followed it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BusClient.h"
#include "TestSupport.h"
#include "project/Core.h"
#include "project/TestSet.h"

namespace ProjectsTest {

using TestSupport::Args;
using TestSupport::BusClient;
using TestSupport::Message;

const char* const PATH = "/ResultManager";
const char* const IFACE = "com.quorvalis.tarsel.storage.resulthandler";

// Client return codes the tests expect.
enum : uint32_t {
    OK = 0,
    NOT_FOUND = 2,
    EXISTS = 3,
    BAD_ARGS = 6,
    LIMIT = 11,
    NO_SPACE = 13,
};

struct Answer {
    int accepted = -1;            // the acceptance code
    uint32_t code = ~0u;          // the response's return code
    Message response;
    std::vector<Message> changed;  // "ProjectChanged" after the response
    // The response's project bytes (the last byte array), decoded.
    std::vector<uint8_t> coreBytes() const;
    std::unique_ptr<Project::Core> core() const;
};

class Session {
public:
    // Request identifiers are unique in the whole program, so that signals
    // of earlier tests never answer a later one.
    explicit Session(BusClient& client) : _c(client) {}
    // member(reqID, tail...) and its response "<member>Response".
    Answer ask(const std::string& member, const Args& tail);
    Answer getProject(const std::string& name);  // (name, reqID)
    // The acceptance code alone; a refused request is checked to send nothing.
    int acceptOnly(const std::string& member, const Args& args);
    static uint32_t nextID();

private:
    Answer finish(uint32_t id, int accepted, const std::string& member);
    BusClient& _c;
};

// What the daemon's master lists: "name@folder", in name order.
std::vector<std::string> masterProjects(const TestSupport::ScratchRoot& root);
std::vector<std::string> masterOperators(const TestSupport::ScratchRoot& root);
using TestSupport::listDir;
using TestSupport::listTree;

std::vector<uint8_t> otdrSet(unsigned module, uint32_t wavelengths, const std::string& name = "",
                             int id = -1);
std::vector<uint8_t> copperSet(unsigned module, const std::string& name = "", int id = -1);
std::vector<uint8_t> lossLengthSet(unsigned module, int id = -1);

}  // namespace ProjectsTest
