#include "projects_helpers.h"

#include <dirent.h>
#include <ftw.h>

#include <algorithm>

#include "gtest/gtest.h"
#include "marshal/Marshal.h"
#include "project/Lists.h"
#include "project/MasterDB.h"

namespace ProjectsTest {

namespace {

Args withID(uint32_t id, const Args& tail) {
    return Args().u(id).then(tail);
}

}  // namespace

std::vector<uint8_t> Answer::coreBytes() const {
    for (size_t i = response.args.size(); i-- > 0;)
        if (response.args[i].type == 'a' && response.args[i].elemType == 'y')
            return response.args[i].bytes;
    return {};
}

std::unique_ptr<Project::Core> Answer::core() const {
    std::vector<uint8_t> b = coreBytes();
    if (b.empty()) return nullptr;
    std::unique_ptr<Project::Core> c(new Project::Core());
    Marshal::ByteStreamReader r(b.data(), unsigned(b.size()));
    if (c->deserialize(r) != Marshal::STREAM_OK) return nullptr;
    return c;
}

uint32_t Session::nextID() {
    static uint32_t id = 1000;
    return ++id;
}

Answer Session::finish(uint32_t id, int accepted, const std::string& member) {
    Answer a;
    a.accepted = accepted;
    if (accepted != 0) return a;
    if (!_c.waitSignal(id, a.response, member + "Response")) {
        ADD_FAILURE() << "no " << member << "Response";
        return a;
    }
    a.code = a.response.u(1);
    // Whatever the command sent after its response is in once the barrier
    // answers.
    uint32_t barrierID = nextID();
    EXPECT_TRUE(_c.barrier(barrierID));
    Message done;
    EXPECT_TRUE(_c.waitSignal(barrierID, done, "AbortRequestResponse"));
    for (const Message& m : _c.received())
        if (m.member == "ProjectChanged" && m.seq > a.response.seq && m.seq < done.seq)
            a.changed.push_back(m);
    return a;
}

Answer Session::ask(const std::string& member, const Args& tail) {
    uint32_t id = nextID();
    return finish(id, _c.accept(PATH, member, withID(id, tail)), member);
}

Answer Session::getProject(const std::string& name) {
    uint32_t id = nextID();
    return finish(id, _c.accept(PATH, "GetProject", Args().s(name).u(id)), "GetProject");
}

int Session::acceptOnly(const std::string& member, const Args& args) {
    return _c.accept(PATH, member, args);
}

std::vector<std::string> masterProjects(const TestSupport::ScratchRoot& root) {
    Project::ProjectSummaryList list;
    if (Project::MasterDB::getProjectList(root.userdata() + "projects/master.sql", list) != 0)
        return {"(no master)"};
    std::vector<std::string> out;
    for (const Project::ProjectRow& r : list.items()) out.push_back(r.name + "@" + r.folder);
    return out;
}

std::vector<std::string> masterOperators(const TestSupport::ScratchRoot& root) {
    std::list<std::string> names;
    Project::MasterDB::getOperatorList(root.userdata() + "projects/master.sql", names);
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<uint8_t> otdrSet(unsigned module, uint32_t wavelengths, const std::string& name,
                             int id) {
    Project::OtdrTestSet s;
    s.setModuleID(module);
    s.setWavelengthMask(wavelengths);
    s.setName(name);
    s.setID(id);
    return s.toBytes();
}

std::vector<uint8_t> copperSet(unsigned module, const std::string& name, int id) {
    Project::CopperTestSet s;
    s.setModuleID(module);
    s.setName(name);
    s.setID(id);
    return s.toBytes();
}

std::vector<uint8_t> lossLengthSet(unsigned module, int id) {
    Project::LossLengthTestSet s;
    s.setModuleID(module);
    s.setID(id);
    return s.toBytes();
}

}  // namespace ProjectsTest
