// "Inspect" over the bus: a sound store passes, every kind of damage is
// found (and the settings and manifest checks tell so in the trace), and the
// walks stay on the drive they were given.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "StorageKit.h"
#include "trace/TraceBuffer.h"

using namespace StorageKit;

namespace {

const char* const DEF = "DEFAULT";

// Flips one byte of a file at offset (from the end when negative).
void flipByte(const std::string& path, long offset) {
    std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    size_t at = offset < 0 ? bytes.size() - size_t(-offset) : size_t(offset);
    bytes[at] = char(bytes[at] ^ 0x5A);
    writeFile(path, bytes);
}

void sql(const std::string& db, const std::string& text) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << db;
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << text << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
}

// A store as clients fill it: two projects, fiber and copper results, a
// random label set from an imported label file and a sequential one.
class Inspection : public DaemonTest {
public:
    // Open to the cases of a table, each on a store of its own.
    using DaemonTest::c;
    using DaemonTest::root;
    using DaemonTest::store;
    using DaemonTest::TearDown;

    void SetUp() override {
        seedSystemFiles(root);
        DaemonTest::SetUp();
    }
    void fill() {
        const std::string src = root.at("source.txt");
        writeFile(src, "L1\nL2\nL3\n");
        ASSERT_EQ(ask(c(), "ImportLabelFile", Args().s(src).u(0)).code, OK);
        ASSERT_EQ(ask(c(), "AddRandomLabelSet", Args().s(DEF).s("R").s("source.txt").u(2).u(1)).code,
                  OK);
        ASSERT_EQ(storeFiber(c(), DEF, "L1", fiberBytes()).code, OK);
        ASSERT_EQ(storeCopper(c(), DEF, "C1", copperBytes(1700000100)).code, OK);
        ASSERT_EQ(addProject(c(), "P2").code, OK);
        ASSERT_EQ(ask(c(), "AddSeqLabelSet", Args().s("P2").s("S1").s("S4").u(2).u(1)).code, OK);
        ASSERT_EQ(storeFiber(c(), "P2", "S1", fiberBytes(Tarsel::FIBER_TEST_OTDR, 1700000200)).code,
                  OK);
        ASSERT_EQ(storeFiber(c(), "P2", "B", fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH, 1700000300,
                                                        Tarsel::VERDICT_FAIL))
                      .code,
                  OK);
        // The master file whole before a case damages it.
        store.settle();
    }
    std::string fileOf(const std::string& proj, const std::string& result) {
        return store.dir(proj) + "/" + store.row(proj, result).getFileName();
    }
    std::string projectDB(const std::string& proj) { return store.dir(proj) + "/project.sql"; }
    std::string drive() { return root.at("drive"); }
    // A drive in the mount table holding a sound result file.
    void mountDrive() {
        root.addMount(drive());
        makeDirs(drive() + "/wrxfiles/projects/1");
        ASSERT_EQ(cp(fileOf(DEF, "L1"), drive() + "/wrxfiles/projects/1/L1_0.tst"), 0);
    }
    // The inspection's progress lines kept from now on.
    void traceProgress() {
        ASSERT_EQ(askStorage(c(), "SetTraceChannel", Args().i(19).u(TRACE_PROGRESS).u(1)).code, OK);
    }
    // The trace buffer written to the error log, and that log.
    std::string trace() {
        EXPECT_EQ(askStorage(c(), "FlushTraceBuffer", Args().u(0).u(1)).code, OK);
        return daemon->log();
    }
    static int cp(const std::string& from, const std::string& to) {
        std::string bytes = readFile(from);
        if (bytes.empty()) return -1;
        writeFile(to, bytes);
        return 0;
    }
};

}  // namespace

TEST_F(Inspection, ASoundStorePassesEveryKindOfInspection) {
    EXPECT_EQ(inspect(c()), OK) << "a new store";
    fill();
    mountDrive();
    EXPECT_EQ(inspect(c(), PROJECTS), OK);
    EXPECT_EQ(inspect(c(), DRIVE, drive()), OK);
    EXPECT_EQ(inspect(c(), PROJECTS | DRIVE, drive()), OK);
    // A drive that is not mounted, or mounted without result files, passes.
    EXPECT_EQ(inspect(c(), DRIVE, root.at("elsewhere")), OK);
    // Working copies of the settings are checked when they exist.
    writeSettingsFile(root.userdata() + "settings/drovel_settings",
                      PSS::DrovelSettingsFile::SECTION_TYPE);
    writeSettingsFile(root.shared() + "settings/shared_settings",
                      PSS::SharedSettingsDB::SECTION_TYPE);
    traceProgress();
    EXPECT_EQ(inspect(c(), PROJECTS | DRIVE, drive()), OK);
    // Each settings and manifest check tells what it found.
    const std::string log = trace(), specs = root.system() + "data/specs/";
    for (const std::string& line : std::vector<std::string>{
             "verifyDrovelSettings() - Checking drovel settings files.",
             "verifyDrovelSettings() - Found reference file.",
             "verifyDrovelSettings() - Found working file.",
             "verifyDrovelSettings() - Verified drovel settings files.",
             "verifySharedSettings() - Checking shared settings files.",
             "verifySharedSettings() - Found reference file.",
             "verifySharedSettings() - Found working file.",
             "verifySharedSettings() - Verified shared settings files.",
             "verifyFiberLimitManifest() - Checking fiber limit manifest.",
             "verifyFiberLimitManifest() - Found manifest file:" + specs + "specs.mf\n",
             "verifyFiberLimitManifest() - Verified fiber limit manifest file.",
             "verifyFiberCableManifest() - Checking fiber cable manifest.",
             "verifyFiberCableManifest() - Found manifest file:" + specs + "cables.mf\n",
             "verifyFiberCableManifest() - Verified fiber cable manifest file."})
        EXPECT_NE(log.find("] Inspect::" + line), std::string::npos) << line;
    // The bits beyond the two are ignored; without either there is nothing to do.
    EXPECT_EQ(inspect(c(), PROJECTS | 4), OK);
    EXPECT_EQ(inspect(c(), 0), BAD_ARGS);
    EXPECT_EQ(inspect(c(), 4), BAD_ARGS);
    EXPECT_EQ(inspect(c(), DRIVE, ""), BAD_ARGS);
}

namespace {

struct Damage {
    const char* what;
    std::function<void(Inspection&)> damage;
    uint32_t flags;
    uint32_t code;
    // The start of the line that tells it, where the case checks one.
    const char* traced = nullptr;
};

const Damage damages[] = {
        {"a project folder the master does not list",
         [](Inspection& t) { makeDirs(t.root.userdata() + "projects/77"); }, PROJECTS, FAILURE},
        {"a row whose file is missing",
         [](Inspection& t) { ASSERT_EQ(::unlink(t.fileOf("P2", "B").c_str()), 0); }, PROJECTS,
         FAILURE},
        {"a result file no row names",
         [](Inspection& t) { ASSERT_EQ(t.cp(t.fileOf("P2", "B"), t.store.dir("P2") + "/X_0.tst"), 0); },
         PROJECTS, FAILURE},
        {"a master entry out of step with its project",
         [](Inspection& t) {
             sql(t.store.master(), "UPDATE Projects SET num_failed = num_failed + 1 WHERE name = 'P2';");
         },
         PROJECTS, FAILURE},
        {"counters out of step with the result rows",
         [](Inspection& t) {
             sql(t.projectDB("P2"), "UPDATE Core SET num_passed = num_passed + 1;");
             sql(t.store.master(), "UPDATE Projects SET num_passed = num_passed + 1 WHERE name = 'P2';");
         },
         PROJECTS, FAILURE},
        {"a planned test count that is not the label sets' and the results'",
         [](Inspection& t) {
             sql(t.projectDB("P2"), "UPDATE Core SET num_tests = num_tests + 1;");
             sql(t.store.master(), "UPDATE Projects SET num_tests = num_tests + 1 WHERE name = 'P2';");
         },
         PROJECTS, FAILURE},
        {"a first timestamp that no result has",
         [](Inspection& t) { sql(t.projectDB(DEF), "UPDATE Core SET first_timestamp = 5;"); },
         PROJECTS, FAILURE},
        {"a row whose size is not its file's",
         [](Inspection& t) {
             sql(t.projectDB(DEF), "UPDATE Results SET size = size + 4096 WHERE name = 'C1';");
             sql(t.projectDB(DEF), "UPDATE Core SET total_size = total_size + 4096;");
             sql(t.store.master(),
                 "UPDATE Projects SET total_size = total_size + 4096 WHERE name = 'DEFAULT';");
         },
         PROJECTS, FAILURE},
        {"a result file holding another result",
         [](Inspection& t) { ASSERT_EQ(t.cp(t.fileOf("P2", "S1"), t.fileOf("P2", "B")), 0); },
         PROJECTS, FAILURE},
        {"a damaged test section", [](Inspection& t) { flipByte(t.fileOf("P2", "B"), -1); },
         PROJECTS, FAILURE},
        // The reader's own code, not a mismatch found in the sums after it.
        {"a damaged summary", [](Inspection& t) { flipByte(t.fileOf("P2", "B"), 40); }, PROJECTS,
         CORRUPT},
        {"a random label set without its labels",
         [](Inspection& t) {
             sql(t.projectDB(DEF), "DELETE FROM RandomLabels WHERE position = 2;");
         },
         PROJECTS, FAILURE},
        {"a journal record left",
         [](Inspection& t) { writeFile(t.store.journalPath(), "x"); }, PROJECTS, FAILURE},
        {"a journal record kept for a later start",
         [](Inspection& t) { writeFile(t.store.journalPath() + "(1)", "x"); }, PROJECTS, FAILURE},
        {"a temporary file in a project",
         [](Inspection& t) { writeFile(t.store.dir("P2") + "/.pss-abcdef.tmp", "x"); }, PROJECTS,
         FAILURE},
        {"a label file of another size",
         [](Inspection& t) {
             writeFile(t.root.userdata() + "labels/source.txt", std::string(20000, 'L') + "\n");
         },
         PROJECTS, FAILURE},
        {"a label file missing",
         [](Inspection& t) {
             ASSERT_EQ(::unlink((t.root.userdata() + "labels/source.txt").c_str()), 0);
         },
         PROJECTS, FAILURE},
        {"no master database",
         [](Inspection& t) { ASSERT_EQ(::unlink(t.store.master().c_str()), 0); }, PROJECTS,
         NO_DB},
        {"a damaged result file on the drive",
         [](Inspection& t) { flipByte(t.drive() + "/wrxfiles/projects/1/L1_0.tst", -1); }, DRIVE,
         FAILURE},
        {"no mount table",
         [](Inspection& t) { ASSERT_EQ(::unlink(t.root.at("etc/mtab").c_str()), 0); }, DRIVE,
         FAILURE},
        // Its "wrxfiles" can be neither walked nor said to be absent.
        {"a mounted drive whose path is a link to itself",
         [](Inspection& t) {
             removeTree(t.drive());
             ASSERT_EQ(::symlink(t.drive().c_str(), t.drive().c_str()), 0);
         },
         DRIVE, FAILURE},
        {"no shared settings reference",
         [](Inspection& t) {
             ASSERT_EQ(::unlink((t.root.shared() + "settings/ref/shared_settings.ref").c_str()), 0);
         },
         DRIVE, FAILURE,
         "Inspect::verifySharedSettings() - Can't find shared settings reference file:/"},
        {"no product settings reference",
         [](Inspection& t) {
             ASSERT_EQ(
                 ::unlink((t.root.system() + "data/settings/ref/drovel_settings.ref").c_str()), 0);
         },
         PROJECTS, FAILURE,
         "Inspect::verifyDrovelSettings() - Can't find drovel settings reference file:/"},
        {"a damaged product settings working copy",
         [](Inspection& t) {
             const std::string p = t.root.userdata() + "settings/drovel_settings";
             writeSettingsFile(p, PSS::DrovelSettingsFile::SECTION_TYPE);
             flipByte(p, -1);
         },
         PROJECTS, FAILURE,
         "Inspect::verifyDrovelSettings() - Drovel settings working copy failed crc:/"},
        {"a damaged shared settings reference",
         [](Inspection& t) { flipByte(t.root.shared() + "settings/ref/shared_settings.ref", -1); },
         DRIVE, FAILURE,
         "Inspect::verifySharedSettings() - Shared settings reference file failed crc:/"},
        {"no limit manifest",
         [](Inspection& t) {
             ASSERT_EQ(::unlink((t.root.system() + "data/specs/specs.mf").c_str()), 0);
         },
         DRIVE, FAILURE, "Inspect::verifyFiberLimitManifest() - Can't find manifest file:/"},
        {"a damaged cable manifest",
         [](Inspection& t) { flipByte(t.root.system() + "data/specs/cables.mf", -1); }, DRIVE,
         FAILURE, "Inspect::verifyFiberCableManifest() - Manifest file failed crc:/"},
};

class InspectionDamage : public Inspection, public ::testing::WithParamInterface<size_t> {};

}  // namespace

// Each damage on a freshly filled store, found by the inspection.
TEST_P(InspectionDamage, IsFound) {
    const Damage& k = damages[GetParam()];
    SCOPED_TRACE(k.what);
    fill();
    mountDrive();
    ASSERT_EQ(inspect(c(), PROJECTS | DRIVE, drive()), OK);
    k.damage(*this);
    EXPECT_EQ(inspect(c(), k.flags, drive()), k.code);
    if (k.traced) {
        EXPECT_NE(trace().find(std::string("] ") + k.traced), std::string::npos) << k.traced;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, InspectionDamage,
                         ::testing::Range(size_t(0), sizeof damages / sizeof damages[0]));

// A link or a mount below a walked folder is not entered: a drive's link
// must not make the inspection walk the instrument.
TEST_F(Inspection, TheWalksNeitherFollowLinksNorEnterOtherMounts) {
    fill();
    mountDrive();
    const std::string outside = root.at("outside");
    makeDirs(outside);
    ASSERT_EQ(cp(fileOf(DEF, "L1"), outside + "/bad.tst"), 0);
    flipByte(outside + "/bad.tst", -1);
    ASSERT_EQ(::symlink(outside.c_str(), (drive() + "/wrxfiles/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (store.dir("P2") + "/link").c_str()), 0);
    EXPECT_EQ(inspect(c(), PROJECTS | DRIVE, drive()), OK);

    // The same file in the drive's own folders is found; a path that is not
    // the mount table's own names no drive.
    ASSERT_EQ(cp(outside + "/bad.tst", drive() + "/wrxfiles/bad.tst"), 0);
    EXPECT_EQ(inspect(c(), DRIVE, drive()), FAILURE);
    EXPECT_EQ(inspect(c(), DRIVE, drive() + "/"), OK);
    ASSERT_EQ(::unlink((drive() + "/wrxfiles/bad.tst").c_str()), 0);

    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    makeDirs(drive() + "/wrxfiles/card");
    TmpfsMount card(drive() + "/wrxfiles/card", 1 << 20);
    ASSERT_TRUE(card.ok());
    ASSERT_EQ(cp(outside + "/bad.tst", drive() + "/wrxfiles/card/bad.tst"), 0);
    // A daemon in the namespace that holds the mount.
    stop();
    start();
    EXPECT_EQ(inspect(c(), DRIVE, drive()), OK);
}
