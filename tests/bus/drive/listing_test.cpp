// The devices and projects a drive holds, and removing a project's results
// from the drive, over the bus.
#include "DriveKit.h"

using namespace DriveKit;

namespace {

// "device/project:count@time", in the order listed.
std::vector<std::string> describe(const Project::DeviceProjectList& list) {
    std::vector<std::string> out;
    for (const Project::DPDevice& d : list.items())
        for (const Project::DPProject& p : d.getProjects())
            out.push_back(d.getName() + "/" + p.getName() + ":" + std::to_string(p.getCount()) +
                          "@" + std::to_string(p.getTime()));
    return out;
}

class DriveList : public DriveTest {
protected:
    // The answer's code and the progress codes sent before it.
    std::pair<uint32_t, std::vector<uint32_t>> remove(const std::string& path,
                                                      const std::string& device,
                                                      const std::string& proj) {
        uint32_t id = nextID();
        EXPECT_EQ(c().accept(PATH, "RemoveExternalResults",
                             withID(id, Args().s(path).s(device).s(proj))),
                  0);
        Message last;
        EXPECT_TRUE(c().waitFor(
            [&](const Message& m) {
                return m.reqID() == id && m.member == "RemoveExternalResultsResponse" &&
                       m.u(2) == 3;
            },
            last));
        std::vector<uint32_t> steps;
        for (const Message& m : c().signalsFor(id)) steps.push_back(m.u(2));
        return {last.u(1), steps};
    }
    // A project folder on the drive with result files in sub-folders.
    void project(const std::string& device, const std::string& folder,
                 const std::map<std::string, std::vector<std::string>>& subs, time_t time) {
        const std::string dir = drive + "/wrxfiles/projects/" + device + "/" + folder;
        for (const auto& s : subs) {
            mkdirs(dir + "/" + s.first);
            for (const std::string& f : s.second) writeText(dir + "/" + s.first + "/" + f, "r");
            setMtime(dir + "/" + s.first, time);
        }
    }
};

}  // namespace

TEST_F(DriveList, ListsProjectsWithResultsNewestFirst) {
    project("SN1", "Old", {{"00", {"a.tst", "b.tst", "notes.txt", ".tst"}}, {"01", {"c.tst"}}},
            1000);
    // Its time is its newest sub-folder's, the duplicates folder included;
    // the kept versions are not counted.
    project("SN1", "New", {{"00", {"a.tst"}}, {"DUP00", {"a_0.tst", "a_1.tst"}}}, 2000);
    setMtime(drive + "/wrxfiles/projects/SN1/New/DUP00", 5000);
    project("SN1", "OnlyKept", {{"DUP00", {"a_0.tst"}}}, 9000);
    project("SN1", "bad%zz", {{"00", {"a.tst"}}}, 9000);  // no name of ours
    project("SN2", "Mid", {{"00", {"x.tst"}}}, 3000);
    project("SN3", "OnlyKept", {{"DUPLICATES", {"a.tst"}}}, 9000);
    writeText(drive + "/wrxfiles/projects/SN1/New/loose.tst", "r");  // not in a sub-folder
    mkdirs(drive + "/wrxfiles/projects/SN2/Mid/00/dir.tst");
    setMtime(drive + "/wrxfiles/projects/SN2/Mid/00", 3000);

    Listing l = list(drive);
    ASSERT_EQ(l.code, OK);
    EXPECT_EQ(describe(l.list), (std::vector<std::string>{"SN1/New:1@5000", "SN1/Old:4@1000",
                                                          "SN2/Mid:1@3000"}));
    ASSERT_EQ(l.list.getCount(), 2u);
    EXPECT_EQ(l.list.items()[0].getTime(), 5000);
    for (const Project::DPProject& p : l.list.items()[0].getProjects()) {
        EXPECT_EQ(p.getNumTestSets(), -1);
        EXPECT_EQ(p.getNumLabelSets(), -1);
    }

    // A drive without the folders lists nothing; a path that is no file
    // system answers the drive error.
    EXPECT_EQ(list(root.at("mnt")).code, OK);
    EXPECT_EQ(list(root.at("mnt")).list.getCount(), 0u);
    EXPECT_EQ(list(drive + "/missing").code, DRIVE_ERROR);
    EXPECT_EQ(list("").code, DRIVE_ERROR);
}

TEST_F(DriveList, UploadedProjectsAreListedAndRemovedDeviceByDevice) {
    withStopped([&] { seed(DEF, {"A", "B"}, T2, T2); });
    ASSERT_EQ(upload(DEF, {}, 0, false, "SN1").code, OK);
    ASSERT_EQ(upload(DEF, {}, 0, false, "SN2").code, OK);
    Listing l = list(drive);
    ASSERT_EQ(l.code, OK);
    ASSERT_EQ(l.list.getCount(), 2u);
    EXPECT_EQ(l.list.items()[0].getProjects().at(0).getName(), DEF);
    EXPECT_EQ(l.list.items()[0].getProjects().at(0).getCount(), 2);

    auto r = remove(drive, "SN1", DEF);
    EXPECT_EQ(r.first, OK);
    EXPECT_EQ(r.second, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(listDir(drive + "/wrxfiles/projects"), std::vector<std::string>{"SN2"})
        << "an emptied device folder goes too";
    mkdirs(onDrive("Other", "SN2") + "/00");
    EXPECT_EQ(remove(drive, "SN2", DEF).first, OK);
    EXPECT_EQ(listDir(drive + "/wrxfiles/projects/SN2"),
              std::vector<std::string>{Tarsel::rmSpChar("Other", true)})
        << "a device folder with other projects stays";
    expectConsistent(store, DEF);
}

// A folder with no drive mounted on it is the unit's own: nothing of it is
// removed, whatever it holds.
TEST_F(DriveList, RemovalTouchesNoFolderWithoutADriveMountedOnIt) {
    project("SN1", "P", {{"00", {"a.tst"}}}, 1000);
    const std::vector<std::string> before = tree(drive);
    root.removeMount(drive);
    EXPECT_EQ(remove(drive, "SN1", "P").first, DRIVE_ERROR);
    EXPECT_EQ(tree(drive), before);
}

// Names that would reach another device's or every device's uploads.
TEST_F(DriveList, RemovalRefusesNamesThatAreNotOneFolder) {
    project("SN1", "P", {{"00", {"a.tst"}}}, 1000);
    project("P", "Q", {{"00", {"a.tst"}}}, 1000);
    struct Case {
        const char* what;
        std::string path, device, proj;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"empty device", drive, "", "P", BAD_ARGS},
        {"device .", drive, ".", "P", BAD_ARGS},
        {"device ..", drive, "..", "projects", BAD_ARGS},
        {"device with a slash", drive, "SN1/P", "00", BAD_ARGS},
        {"empty project", drive, "SN1", "", BAD_ARGS},
        {"project ..", drive, "SN1", "..", BAD_ARGS},
        {"project .", drive, "SN1", ".", BAD_ARGS},
        {"no such project", drive, "SN1", "Z", BAD_ARGS},
        {"empty drive path", "", "SN1", "P", DRIVE_ERROR},
        {"no drive", drive + "/missing", "SN1", "P", DRIVE_ERROR},
    };
    const std::vector<std::string> before = tree(drive);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto r = remove(k.path, k.device, k.proj);
        EXPECT_EQ(r.first, k.code);
        EXPECT_EQ(r.second, (std::vector<uint32_t>{1, 3})) << "no progress without a removal";
        EXPECT_EQ(tree(drive), before);
    }
}

// A link at any level below the drive, the project folder included, would
// lead the removal off it (three of them to the unit's own project folder):
// nothing is removed, wherever it points.
TEST_F(DriveList, RemovalFollowsNoLinkOnTheDrive) {
    withStopped([&] { seed(DEF, {"A", "B"}, T2, T2); });
    const std::string unitProjects = root.at("mnt/userdata/projects");
    const std::string unit = store.dir(DEF);
    const std::string folder = unit.substr(unit.rfind('/') + 1);
    const std::string proj = Tarsel::spChar(folder);
    // A tree off the drive for the link at "wrxfiles", which cannot reach
    // the unit's projects with the rest of the path made of folders.
    const std::string elsewhere = root.at("elsewhere");
    mkdirs(elsewhere + "/projects/SN1/" + folder + "/00");
    writeText(elsewhere + "/projects/SN1/" + folder + "/00/a.tst", "r");
    struct Case {
        const char* link;  // below the drive
        std::string target, device;
    };
    const std::vector<Case> cases = {
        {"wrxfiles", elsewhere, "SN1"},
        {"wrxfiles/projects", root.at("mnt/userdata"), "projects"},
        {"wrxfiles/projects/EVIL", unitProjects, "EVIL"},
        {"wrxfiles/projects/SN1/", unit, "SN1"},
    };
    const std::vector<std::string> unitBefore = tree(unitProjects);
    const std::vector<std::string> elsewhereBefore = tree(elsewhere);
    ASSERT_FALSE(store.files(DEF).empty());
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.link);
        const std::string at = root.at("media/linked" + std::to_string(n++));
        root.addMount(at);
        std::string link = at + "/" + k.link;
        if (link.back() == '/') link += folder;
        mkdirs(link.substr(0, link.rfind('/')));
        ASSERT_EQ(symlink(k.target.c_str(), link.c_str()), 0);
        auto r = remove(at, k.device, proj);
        EXPECT_EQ(r.first, BAD_ARGS);
        EXPECT_EQ(r.second, (std::vector<uint32_t>{1, 3}));
        EXPECT_EQ(tree(unitProjects), unitBefore);
        EXPECT_EQ(tree(elsewhere), elsewhereBefore);
    }
    expectConsistent(store, DEF);
}
