/*
 * Sends requests to the daemon at PATH, reads its master database straight from the card, and
 * builds test sets as the bytes a request carries. Reading the master beside the daemon lets a
 * test compare what was answered with what was stored.
 */
#include "projects_helpers.h"

#include "gtest/gtest.h"
#include "project/Lists.h"
#include "project/MasterDB.h"

namespace ProjectsTest {

Answer Session::ask(const std::string& member, const Args& tail) {
    return TestSupport::ask(_c, PATH, member, tail, true);
}

// GetProject takes its identifier after the name, so it is drawn here and passed twice: once for
// askAs and once as the last argument.
Answer Session::getProject(const std::string& name) {
    uint32_t id = nextID();
    return TestSupport::askAs(_c, PATH, "GetProject", id, Args().s(name).u(id), true);
}

int Session::acceptOnly(const std::string& member, const Args& args) {
    return _c.accept(PATH, member, args);
}

std::vector<std::string> masterProjects(const TestSupport::ScratchRoot& root) {
    Project::ProjectSummaryList list;
    // A failed read gives one entry without an "@", which no listed project can equal, so it
    // cannot pass for an empty master.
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
