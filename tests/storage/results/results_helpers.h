#pragma once
// In-process tests of the result commands' shared parts: a scratch storage
// root laid out as at start-up, set as the service's root for the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace ResultsTest {

class Scratch : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string user(const std::string& rel = "") const { return root.userdata() + rel; }
    std::string projects(const std::string& rel = "") const { return user("projects/" + rel); }
    std::string master() const { return projects("master.sql"); }
    std::string journal(const std::string& name = "cmd-journal") const {
        return user("journal/" + name);
    }

    TestSupport::ScratchRoot root;
};

using TestSupport::listDir;
using TestSupport::writeFile;

}  // namespace ResultsTest
