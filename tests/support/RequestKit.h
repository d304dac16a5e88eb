#pragma once
// Requests to a real daemon as the tests make them: member(reqID, tail...)
// and its "<member>Response", the client codes they expect, and the
// "ProjectChanged" signals a request caused.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BusClient.h"

namespace Project {
class Core;
}

namespace TestSupport {

// Client return codes.
namespace ClientCodes {
enum : uint32_t {
    OK = 0,
    NOT_FOUND = 2,
    EXISTS = 3,
    CORRUPT = 4,
    FAILURE = 5,
    BAD_ARGS = 6,
    VERSION = 7,
    MERGE_REFUSED = 8,
    IO_ERROR = 9,
    LIMIT = 11,
    NO_SPACE = 13,
    WRONG_TYPE = 18,
};
}  // namespace ClientCodes

// Unique in the whole program, so that no signal of an earlier test answers
// a later one.
uint32_t nextRequestID();

// The request identifier in front of the other arguments.
inline Args withID(uint32_t id, const Args& tail) { return Args().u(id).then(tail); }

struct Answer {
    int accepted = -1;             // the acceptance code
    uint32_t code = ~0u;           // the response's return code
    Message response;
    std::vector<Message> changed;  // "ProjectChanged" after the response, when asked for
    // The response's project bytes (its last byte array), decoded.
    std::vector<uint8_t> coreBytes() const;
    std::unique_ptr<Project::Core> core() const;
};

// Sends member(id, tail...) to path and waits for its response. With
// withChanges, also collects the "ProjectChanged" signals the command sent
// after its response (a barrier request makes sure they are in).
Answer ask(BusClient& c, const std::string& path, const std::string& member, const Args& tail,
           bool withChanges = false);
// The same for a request whose arguments are given whole (the identifier
// id among them).
Answer askAs(BusClient& c, const std::string& path, const std::string& member, uint32_t id,
             const Args& args, bool withChanges = false);

}  // namespace TestSupport
