#pragma once
// A scratch projects folder with a master database, and small builders for
// rows and sets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "project/Boss.h"
#include "project/MasterDB.h"

namespace ProjectTest {

using TestSupport::writeFile;

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::makeTempDir("project-test");
        master = root + "/master.sql";
    }
    void TearDown() override { TestSupport::removeTree(root); }

    std::string at(const std::string& rel) const { return root + "/" + rel; }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // A master database and a project of that name in folder `folder`,
    // listed in it; left open in boss.
    void makeProject(Project::Boss& boss, const std::string& name, const std::string& folder) {
        if (!exists(master)) {
            ASSERT_EQ(Project::MasterDB::create(master), 0);
        }
        ASSERT_EQ(boss.create(at(folder), true, 0755), 0);
        ASSERT_EQ(boss.openProject(at(folder)), 0);
        boss.setName(name);
        ASSERT_EQ(boss.storeCore(), 0);
        ASSERT_EQ(Project::MasterDB::addEmptyProject(master, name, folder), 0);
    }

    std::string root;
    std::string master;
};

inline Project::ResultRow row(const std::string& name, int64_t date = 1000, unsigned passed = 1,
                              unsigned failed = 0, unsigned size = 4096) {
    return Project::ResultRow(-1, date, Project::ResultRow::RESULT_FIBER, 0x3, name, 0, passed, 0,
                              failed, 0, false, 0, size, name + "_0.tst",
                              Tarsel::ScaledInt(1234, 1), Tarsel::ScaledInt(-5, 2), false);
}

}  // namespace ProjectTest
