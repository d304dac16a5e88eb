#pragma once
// Talking to "/ResultManager" of a real daemon and reading what it leaves:
// one request at a time, its response, and the "ProjectChanged" signals that
// followed it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BusClient.h"
#include "RequestKit.h"
#include "TestSupport.h"
#include "project/Core.h"
#include "project/TestSet.h"

namespace ProjectsTest {

using namespace TestSupport::ClientCodes;
using TestSupport::Answer;
using TestSupport::Args;
using TestSupport::BusClient;
using TestSupport::Message;

const char* const PATH = "/ResultManager";
const char* const IFACE = "com.quorvalis.tarsel.storage.resulthandler";

class Session {
public:
    // Request identifiers are unique in the whole program, so that signals
    // of earlier tests never answer a later one.
    explicit Session(BusClient& client) : _c(client) {}
    // member(reqID, tail...), its response "<member>Response" and the
    // "ProjectChanged" signals that followed it.
    Answer ask(const std::string& member, const Args& tail);
    Answer getProject(const std::string& name);  // (name, reqID)
    // The acceptance code alone; a refused request is checked to send nothing.
    int acceptOnly(const std::string& member, const Args& args);
    static uint32_t nextID() { return TestSupport::nextRequestID(); }

private:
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
