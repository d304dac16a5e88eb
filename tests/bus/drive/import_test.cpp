// Importing results from a drive over the bus: what is copied, reported and
// counted, the limits, progress and abort, bad drive content, and a kill at
// each step of the import.
#include <sys/stat.h>

#include "DriveKit.h"

using namespace DriveKit;

namespace {

using Names = std::vector<std::string>;

struct Import {
    int accepted = -1;
    uint32_t code = ~0u;
    Names duplicates;
    uint32_t limitType = ~0u, status2 = ~0u, unreadable = ~0u;
    Bytes core;
    std::vector<double> progress;
    size_t changedAfter = 0;  // "ProjectChanged" signals after the answer
};

class Import_ : public DriveTest {
protected:
    std::string folder(const std::string& proj, const std::string& sub,
                       const std::string& device = SERIAL) {
        const std::string d = onDrive(proj, device) + "/" + sub;
        mkdirs(d);
        return d;
    }
    // A result named name at time in a numbered folder of the drive's project.
    void put(const std::string& proj, const std::string& name, int32_t time,
             const std::string& sub = "00") {
        writeResult(folder(proj, sub) + "/" + Tarsel::rmSpChar(name, true) + ".tst", name, time);
    }
    Import import(const std::string& proj, const Names& names = {}, uint32_t dup = 0,
                  const std::string& device = SERIAL, const std::string& path = "") {
        uint32_t id = nextID();
        Import r;
        c().clearReceived();
        r.accepted = c().accept(PATH, "ImportResults",
                                withID(id, Args().s(path.empty() ? drive : path).s(device).s(proj)
                                               .as(names).u(dup)));
        if (r.accepted != 0) return r;
        Message last;
        if (!c().waitFor(
                [&](const Message& m) {
                    return m.reqID() == id && m.member == "ImportResultsResponse" && m.u(2) == 3;
                },
                last, Millis(120000))) {
            ADD_FAILURE() << "no final ImportResultsResponse";
            return r;
        }
        EXPECT_TRUE(c().barrier(nextID()));
        r.code = last.u(1);
        r.duplicates = last.strings(3);
        r.limitType = last.u(4);
        r.status2 = last.u(5);
        r.unreadable = last.u(6);
        r.core = last.bytes(8);
        for (const Message& m : c().signalsFor(id))
            if (m.member == "ImportResultsResponse" && m.u(2) == 2) r.progress.push_back(m.d(7));
        for (const Message& m : c().received())
            r.changedAfter += m.member == "ProjectChanged" && m.seq > last.seq;
        return r;
    }
};

}  // namespace

// On the drive: A as the unit has it, B newer than the unit's, C new, a
// file that is no result, one whose result is named otherwise, one larger
// than any result, a link to a unit file, and files in a DUP folder and
// beside the numbered folders.
TEST_F(Import_, CopiesNewResultsAndReportsOrReplacesDifferingOnes) {
    withStopped([&] { seed(DEF, {"A", "B"}, T1, T1); });
    put(DEF, "A", T1);
    put(DEF, "B", T2);
    put(DEF, "C", T2, "01");
    writeText(folder(DEF, "00") + "/X.tst", "not a result");
    writeResult(folder(DEF, "00") + "/M.tst", "Other", T2);
    writeResult(folder(DEF, "01") + "/Big.tst", "Big", T2);
    ASSERT_EQ(truncate((folder(DEF, "01") + "/Big.tst").c_str(),
                       off_t(Project::Bounds::MAX_RESULT_BYTES) + 1),
              0);
    ASSERT_EQ(symlink((store.dir(DEF) + "/" + fileNameOf("A", 0)).c_str(),
                      (folder(DEF, "00") + "/L.tst").c_str()), 0);
    put(DEF, "D", T2, "DUP00");
    writeResult(onDrive(DEF) + "/E.tst", "E", T2);
    // File names that decode to bytes no bus string carries.
    put(DEF, std::string("R\xff"), T2);
    put(DEF, std::string("R\0x", 3), T2);

    struct Case {
        uint32_t action;
        Names duplicates, names;
        std::string fileOfB;
    };
    const Case cases[] = {
        {0, {"B"}, {"A", "B", "C"}, fileNameOf("B", 0)},
        {4, {}, {"A", "B", "C"}, fileNameOf("B", 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("action " + std::to_string(k.action));
        Import r = import(DEF, {}, k.action);
        ASSERT_EQ(r.code, OK);
        EXPECT_EQ(r.duplicates, k.duplicates);
        EXPECT_EQ(r.unreadable, 6u);  // X, M, Big, the link and the two names
        EXPECT_EQ(r.status2, 0u);
        EXPECT_EQ(r.limitType, 0u);
        ASSERT_GT(r.core.size(), 4u);
        Project::Core core;
        EXPECT_TRUE(decode(Bytes(r.core.begin() + 4, r.core.end()), core));
        EXPECT_EQ(core.getNumResults(), k.names.size());
        EXPECT_EQ(r.changedAfter, 1u);
        EXPECT_EQ(store.names(DEF), k.names);
        EXPECT_EQ(store.row(DEF, "B").getFileName(), k.fileOfB);
        EXPECT_EQ(store.row(DEF, "C").getDate(), T2);
        expectConsistent(store, DEF);
    }
    EXPECT_EQ(store.row(DEF, "B").getDate(), T2);
    EXPECT_FALSE(store.row(DEF, "B").isUploaded());
    EXPECT_EQ(store.unitCount(), 3);
}

TEST_F(Import_, RefusesWhatItCannotImportAndChangesNothing) {
    withStopped([&] { seed(DEF, {"A"}, T1, T1); });
    put(DEF, "N", T2);
    put("TWICE", "R", T2, "00");
    put("TWICE", "R", T2, "01");
    mkdirs(drive + "/wrxfiles/projects/SN2");
    ASSERT_EQ(symlink(store.dir(DEF).c_str(),
                      (drive + "/wrxfiles/projects/SN2/" + Tarsel::rmSpChar(DEF, true)).c_str()),
              0);
    // A project folder where each bad device name would lead.
    for (const std::string& d : {drive + "/wrxfiles", drive + "/wrxfiles/projects/a/b",
                                 drive + "/wrxfiles/projects"}) {
        mkdirs(d + "/" + Tarsel::rmSpChar(DEF, true) + "/00");
        writeResult(d + "/" + Tarsel::rmSpChar(DEF, true) + "/00/Z.tst", "Z", T2);
    }
    struct Case {
        const char* what;
        std::string proj, device, path;
        Names names;
        uint32_t code;
    };
    const Case cases[] = {
        {"a name not on the drive", DEF, SERIAL, "", {"N", "Q"}, BAD_ARGS},
        {"no project folder", "NONE", SERIAL, "", {}, BAD_ARGS},
        {"no drive there", DEF, SERIAL, root.at("no/drive"), {}, DRIVE_ERROR},
        {"device folder ..", DEF, "..", "", {}, BAD_ARGS},
        {"device folder a/b", DEF, "a/b", "", {}, BAD_ARGS},
        {"empty device folder", DEF, "", "", {}, BAD_ARGS},
        {"one result twice", "TWICE", SERIAL, "", {}, CORRUPT},
        {"a project folder that is a link", DEF, "SN2", "", {}, BAD_ARGS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Import r = import(k.proj, k.names, 0, k.device, k.path);
        EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(r.core, Bytes(4, 0));
        EXPECT_EQ(r.changedAfter, 0u);
    }
    EXPECT_EQ(store.names(DEF), Names{"A"});
    EXPECT_EQ(store.dir("TWICE"), "");
    expectConsistent(store, DEF);
    // An empty drive path is never the unit's own root: no drive is there.
    // Actions other than report and replace-all are bad requests.
    uint32_t id = nextID();
    EXPECT_EQ(c().accept(PATH, "ImportResults",
                         withID(id, Args().s("").s(SERIAL).s(DEF).as({}).u(0))), 0);
    Message m;
    ASSERT_TRUE(c().waitFor([&](const Message& s) { return s.reqID() == id && s.u(2) == 3; }, m));
    EXPECT_EQ(m.u(1), DRIVE_ERROR);
    for (uint32_t action : {1u, 2u, 3u, 5u, 6u, 7u})
        EXPECT_EQ(c().accept(PATH, "ImportResults",
                             withID(nextID(), Args().s(drive).s(SERIAL).s(DEF).as({}).u(action))),
                  1);
    // Asked for by name, the first of two files of one result is taken.
    EXPECT_EQ(import("TWICE", {"R"}).code, OK);
    EXPECT_EQ(store.names("TWICE"), Names{"R"});
}

TEST_F(Import_, ANewProjectIsMadeAndEachLimitAnswersItsType) {
    for (int i = 0; i < 11; ++i) put("NEWP", "R" + std::to_string(i), T2);
    Import made = import("NEWP");
    ASSERT_EQ(made.code, OK);
    EXPECT_EQ(made.changedAfter, 1u);
    EXPECT_EQ(store.names("NEWP").size(), 11u);
    expectConsistent(store, "NEWP");

    // 4990 in the project and 11 on the drive, though all are there already.
    withStopped([&] {
        std::list<Project::ResultRow> rows;
        for (int i = 0; i < 4990; ++i) rows.push_back(seedRow("S" + std::to_string(i)));
        store.seedRows(DEF, rows);
    });
    for (int i = 0; i < 11; ++i) put(DEF, "R" + std::to_string(i), T2);
    Import full = import(DEF);
    EXPECT_EQ(full.code, LIMIT);
    EXPECT_EQ(full.limitType, 2u);

    // 30000 results on the unit.
    for (int p = 0; p < 5; ++p) ASSERT_EQ(addProject(c(), "F" + std::to_string(p)).code, OK);
    withStopped([&] {
        std::list<Project::ResultRow> rows;
        for (int i = 0; i < 5000; ++i) rows.push_back(seedRow("S" + std::to_string(i)));
        for (int p = 0; p < 5; ++p) store.seedRows("F" + std::to_string(p), rows);
    });
    ASSERT_EQ(store.unitCount(), 30001);
    Import unit = import("NEWP");
    EXPECT_EQ(unit.code, LIMIT);
    EXPECT_EQ(unit.limitType, 3u);

    // 100 projects, and the project is new.
    for (int p = 7; p < 100; ++p)
        ASSERT_EQ(addProject(c(), "Q" + std::to_string(p)).code, OK);
    put("ANOTHER", "R", T2);
    Import projects = import("ANOTHER");
    EXPECT_EQ(projects.code, LIMIT);
    EXPECT_EQ(projects.limitType, 1u);
    EXPECT_EQ(store.dir("ANOTHER"), "");
    EXPECT_EQ(store.names("NEWP").size(), 11u);
}

TEST_F(Import_, ProgressRisesThroughBothPassesAndAnAbortChangesNothing) {
    for (int i = 0; i < 120; ++i) put(DEF, "R" + std::to_string(1000 + i), T2);
    Import r = import(DEF);
    ASSERT_EQ(r.code, OK);
    const std::vector<double> expected = {
        double(0.02f), double(float(double(0.02f) + 50 * 0.38 / 120)),
        double(float(double(0.02f) + 100 * 0.38 / 120)), double(0.4f),
        double(float(double(0.4f) + 50 * 0.5 / 120)), double(float(double(0.4f) + 100 * 0.5 / 120)),
        double(0.9f)};
    EXPECT_EQ(r.progress, expected);
    EXPECT_EQ(store.names(DEF).size(), 120u);

    // An abort once the walk reports: no project is made, none changed.
    for (int i = 0; i < 3000; ++i) put("ABORTED", "R" + std::to_string(i), T2);
    uint32_t id = nextID();
    ASSERT_EQ(c().accept(PATH, "ImportResults",
                         withID(id, Args().s(drive).s(SERIAL).s("ABORTED").as({}).u(0))), 0);
    Message m;
    ASSERT_TRUE(c().waitFor([&](const Message& s) { return s.reqID() == id && s.u(2) == 2; }, m,
                            Millis(60000)));
    ASSERT_EQ(c().accept("/EventManager", "AbortRequest", Args().u(nextID()).u(id)), 0);
    ASSERT_TRUE(c().waitFor([&](const Message& s) { return s.reqID() == id && s.u(2) == 3; }, m,
                            Millis(60000)));
    EXPECT_EQ(m.u(1), ABORTED);
    EXPECT_EQ(store.dir("ABORTED"), "");
    EXPECT_TRUE(store.journal().empty());
}

// An abort while the files of a new project are copied, and its undo fails
// (the master will not forget the project): the project stays to the user,
// its copies go, and no record is kept that would take the project, with
// what is stored in it by then, at a later start.
TEST_F(Import_, AFailedUndoLeavesTheNewProjectToTheUser) {
    for (int i = 0; i < 3000; ++i) put("NEWP", "R" + std::to_string(i), T2);
    withStopped([&] { masterKeeps(store, "NEWP", true); });
    uint32_t id = nextID();
    ASSERT_EQ(c().accept(PATH, "ImportResults",
                         withID(id, Args().s(drive).s(SERIAL).s("NEWP").as({}).u(0))), 0);
    Message m;
    ASSERT_TRUE(c().waitFor(
        [&](const Message& s) { return s.reqID() == id && s.u(2) == 2 && s.d(7) >= 0.4; }, m,
        Millis(60000)));
    ASSERT_EQ(c().accept("/EventManager", "AbortRequest", Args().u(nextID()).u(id)), 0);
    ASSERT_TRUE(c().waitFor([&](const Message& s) { return s.reqID() == id && s.u(2) == 3; }, m,
                            Millis(60000)));
    ASSERT_EQ(m.u(1), ABORTED) << "the copy ended before the abort";
    EXPECT_NE(store.dir("NEWP"), "");
    EXPECT_TRUE(store.journal().empty());
    ASSERT_EQ(storeFiber(c(), "NEWP", "X", fiberBytes()).code, OK);
    withStopped([&] { masterKeeps(store, "NEWP", false); });
    ASSERT_EQ(listResults(c(), DEF).code, OK);  // behind any recovery
    EXPECT_EQ(store.names("NEWP"), Names{"X"});
    expectConsistent(store, "NEWP");
}

// More than 4 GiB of files (sparse) against a small card: the total is
// counted in 64 bits, so the import finds no room rather than 0 bytes.
TEST_F(Import_, FilesOfMoreThanFourGiBNeedMoreThanFourGiB) {
    stop();
    if (!tmpfsAt(root.at("mnt/userdata"), "size=64m")) {
        start();
        GTEST_SKIP() << "needs root and a mount namespace";
    }
    start();
    const std::string dir = folder(DEF, "00");
    for (int i = 0; i < 256; ++i) {
        const std::string f = dir + "/R" + std::to_string(i) + ".tst";
        writeText(f, "");
        ASSERT_EQ(truncate(f.c_str(), off_t(Project::Bounds::MAX_RESULT_BYTES)), 0);
    }
    Import r = import(DEF);
    EXPECT_EQ(r.code, NO_SPACE);
    EXPECT_EQ(r.unreadable, 0u);
    EXPECT_TRUE(store.names(DEF).empty());
}

// Past the commit, a replaced file that cannot be removed: the import stays
// (its rows and files), but the answer is the failure, without a project.
TEST_F(Import_, AFailureAfterTheCommitKeepsTheImportAndHandsNoProject) {
    withStopped([&] {
        seed(DEF, {"B"}, T1, T1);
        const std::string old = store.dir(DEF) + "/" + fileNameOf("B", 0);
        ASSERT_EQ(unlink(old.c_str()), 0);
        mkdirs(old + "/in-the-way");
    });
    put(DEF, "B", T2);
    put(DEF, "C", T2);
    Import r = import(DEF, {}, 4);
    EXPECT_EQ(r.code, IO_ERROR);
    EXPECT_EQ(r.core, Bytes(4, 0));
    EXPECT_EQ(r.changedAfter, 0u);
    EXPECT_EQ(store.names(DEF), (Names{"B", "C"}));
    EXPECT_EQ(store.row(DEF, "B").getFileName(), fileNameOf("B", 1));
    EXPECT_EQ(store.row(DEF, "B").getDate(), T2);
}
