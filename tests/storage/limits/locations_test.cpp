// The database locations and the package manifests on a scratch root, and
// the builders of the standard databases through their C interface.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "DBBuilders.h"
#include "LimitCmdShared.h"
#include "SamplePackage.h"
#include "TestSupport.h"
#include "VfsWrap.h"
#include "limits_helpers.h"
#include "pfile/PFile.h"
#include "storageif/StorageCodes.h"
#include "storageif/StorageRoot.h"

using namespace PSS;
using namespace LimitsTest;
using Manifest = std::unique_ptr<Tarsel::DatabasePackageManifest>;

namespace {

// The system's VFS as SQLite finds it, counting the removals that ask for
// their folder's sync: a commit made durable.
sqlite3_vfs g_counting;
sqlite3_vfs* g_system = nullptr;
int g_folderSyncs = 0;

// In SQLite's default journal mode, deleting the journal is what commits, and syncDir asks for the
// folder to be synced so that the deletion survives a power loss. The call goes on to the system
// VFS with that VFS as its own first argument, not the wrapper.
int countingDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (syncDir & 1) ++g_folderSyncs;
    return g_system->xDelete(g_system, name, syncDir);
}

// Before anything opens a database here.
const bool g_counted = TestSupport::wrapDefaultVfs(g_counting, "counting", countingDelete, g_system);

TEST(LimitNaming, RegionCodesGroupPathsAndManifestFileNames) {
    // A region code n becomes the bit 1 << n: 5 gives 32, and 31 gives the sign bit. Codes from 32
    // up have no bit and give 0, which matches no region.
    for (auto c : std::vector<std::pair<unsigned, int>>{
             {0, 1}, {5, 32}, {31, int(0x80000000u)}, {32, 0}, {~0u, 0}})
        EXPECT_EQ(LimitCmdShared::convertRegionCodeToVector(c.first), c.second) << c.first;
    // The match is exact, so a trailing slash, other letter case or a missing leading slash makes
    // a path an ordinary group.
    for (auto c : std::vector<std::pair<const char*, bool>>{
             {"/Custom", true}, {"/Last Used", true}, {"/Custom/", false}, {"/last used", false},
             {"Custom", false}, {"/", false}})
        EXPECT_EQ(LimitCmdShared::isCustomGroup(c.first), c.second) << c.first;
    // A name from a manifest is appended to a folder path, so anything that could lead elsewhere
    // is refused: separators of either kind and the dot names. A leading dot alone is fine, while
    // a newline or 256 characters is not.
    for (auto c : std::vector<std::pair<std::string, bool>>{
             {"fiber.sql", true}, {".hidden.sql", true}, {"", false}, {".", false}, {"..", false},
             {"../x.sql", false}, {"a/b", false}, {"a\\b", false}, {std::string("a\nb"), false},
             {std::string(256, 'a'), false}})
        EXPECT_EQ(LimitCmdShared::isPlainFileName(c.first), c.second) << c.first;
}

// Each test runs on a scratch storage root that holds a freshly built sample package. The root is
// set through a free function and outlives the fixture object, which is why TearDown has to set it
// again.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        setStorageRoot(root.path());
        // The path ends in a slash, so tests append file names to it directly.
        specs = root.system() + "data/specs/";
        ::mkdir((root.system() + "data").c_str(), 0755);
        ::mkdir(specs.c_str(), 0755);
        std::string error;
        ASSERT_TRUE(SamplePackage::build(specs, SamplePackage::Options(), error)) << error;
    }
    void TearDown() override { setStorageRoot(""); }
    // A manifest file whose one section holds these bytes.
    void writeRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
        // The container around the bytes is well formed, so a failing read comes from the manifest
        // content and not from the file format.
        PFile::Section s;
        ASSERT_EQ(s.set(101, 1, 0, bytes.data(), uint32_t(bytes.size()), false, 0), 0);
        PFile::FileWriter w;
        ASSERT_EQ(w.open(path), 0);
        ASSERT_EQ(w.write(s), 0);
        ASSERT_EQ(w.close(true), 0);
    }
    // The trace of a manifest set aside is a hidden file beside it: specs.mf gives
    // ".specs.mf.bad".
    std::string marker(const std::string& name) const { return specs + "." + name + ".bad"; }

    TestSupport::ScratchRoot root;
    std::string specs;
};

TEST_F(Package, ManifestsAreReadAndOnlyDamagedContentIsSetAside) {
    Manifest m;
    std::string path;
    ASSERT_EQ(LimitCmdShared::getManifest(Tarsel::MANIFEST_CABLES, m, path), 0);
    EXPECT_EQ(path, specs + "cables.mf");
    std::string version;
    m->getSummary().getFullVersionString(version);
    EXPECT_EQ(version, "Sample 1.0.0");
    // A manifest type that is not known answers an error instead of falling back to another
    // manifest.
    EXPECT_EQ(LimitCmdShared::getManifest(3, m, path), DAL_ERROR);
    EXPECT_EQ(LimitCmdShared::getStandardCopperCableDBPath(path), 0);
    EXPECT_EQ(path, specs + SamplePackage::COPPER_CABLES);

    Tarsel::DatabasePackageManifest good;
    good.getDescriptors().add(Tarsel::DB_FIBER_LIMITS, SamplePackage::FIBER_LIMITS);
    Marshal::ByteStreamBuilder b;
    ASSERT_EQ(good.serialize(b), Marshal::STREAM_OK);
    std::vector<uint8_t> bytes(b.buffer(), b.buffer() + b.size());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
        bool setAside;
    };
    // Both variants start from the same sound bytes: one gets a higher version, the other loses
    // its last three bytes.
    std::vector<uint8_t> newer = bytes, cut(bytes.begin(), bytes.end() - 3);
    newer[5] = 2;  // the class version
    // A newer version is refused but stays in place, since its content is not damaged; only the
    // cut one is set aside.
    for (const Case& c : std::vector<Case>{{"newer version", newer, DAL_NEWER_VERSION, false},
                                           {"cut short", cut, DAL_CORRUPT, true},
                                           {"sound", bytes, DAL_SUCCESS, false}}) {
        ::unlink(marker("specs.mf").c_str());
        writeRaw(specs + "specs.mf", c.bytes);
        EXPECT_EQ(LimitCmdShared::getManifestFromFile(m, specs + "specs.mf"), c.code) << c.what;
        EXPECT_EQ(TestSupport::exists(marker("specs.mf")), c.setAside) << c.what;
        // The same pointer goes through all the cases, so a failed read has to leave it null and
        // not holding an earlier manifest.
        EXPECT_EQ(m != nullptr, c.code == DAL_SUCCESS) << c.what;
    }
}

TEST_F(Package, AManifestThatFailsToOpenForAPassingReasonStays) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    // A low limit keeps the loop below short, as it has to use up every descriptor the process may
    // still open.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fds;
    // Duplicates descriptor 0 until dup fails, after which the manifest cannot be opened although
    // nothing is wrong with it.
    for (int fd; (fd = ::dup(0)) >= 0;) fds.push_back(fd);
    Manifest m;
    const int rc = LimitCmdShared::getManifestFromFile(m, specs + "specs.mf");
    // Descriptors and limit are given back before the result is checked, so that a failing check
    // cannot leave later tests without descriptors.
    for (int fd : fds) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(rc, DAL_IO_ERROR);
    EXPECT_FALSE(TestSupport::exists(marker("specs.mf")));
    // The same file reads well once descriptors are free again, which it could not do if it had
    // been set aside.
    EXPECT_EQ(LimitCmdShared::getManifestFromFile(m, specs + "specs.mf"), DAL_SUCCESS);
}

TEST_F(Package, CustomFiberDatabasesAreMadeAtStartAndKeptWhenPresent) {
    ::mkdir((root.userdata() + "custom").c_str(), 0755);
    ASSERT_TRUE(CreateCustomDatabases());
    const std::string cables = LimitCmdShared::getCustomFiberCableDBPath();
    ASSERT_TRUE(TestSupport::exists(cables));
    // This row marks the database: it survives the second CreateCustomDatabases only if the
    // existing file is kept and not built anew.
    ASSERT_EQ(execSql(cables, "INSERT INTO FiberHistoryTable (type, name, mode, timeStamp) VALUES (3, 'x', 1, 9)"), 0);
    EXPECT_TRUE(CreateCustomDatabases());
    EXPECT_EQ(queryInt(cables, "SELECT count(*) FROM FiberHistoryTable WHERE name = 'x'"), 1);
    std::string filled;
    // The path comes in two forms, returned or filled into an argument, and both must agree.
    LimitCmdShared::getCustomFiberLimitDBPath(filled);
    EXPECT_EQ(filled, LimitCmdShared::getCustomFiberLimitDBPath());
}

// A builder collects its adds in a transaction that stays open until the builder is deleted, so
// other connections see nothing before that. Refused adds do not spoil the build: the valid group
// and cable still arrive.
TEST(DatabaseBuilders, AddsReachTheFileOnlyWhenTheBuilderIsDeleted) {
    ScratchDir dir;
    const std::string path = dir.path("cables.sql");
    // A builder replaces whatever is at the path, unlike the create functions, which refuse an
    // existing file.
    writeFile(path, "an old file");
    void* b = limitDBExFiberCableDBBuilder(path.c_str(), 3, 2, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(limitDBExAddFiberCableGroup(b, "/A", 0, -1), 0);
    EXPECT_NE(limitDBExAddFiberCableGroup(b, "/Missing/B", 0, -1), 0);  // no parent
    Tarsel::Fiber f("F", Tarsel::FIBER_MODE_SINGLEMODE);
    EXPECT_EQ(limitDBExAddFiberCable(b, "/A", -1, &f), 0);
    EXPECT_NE(limitDBExAddFiberCable(b, "/Missing", -1, &f), 0);
    EXPECT_EQ(limitDBExAddFiberCable(b, nullptr, -1, &f), 6);
    EXPECT_EQ(limitDBExAddFiberCable(b, "/A", -1, nullptr), 6);
    // The value -1 is queryInt's answer when the query cannot run; a committed but empty table
    // would give 0.
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM FiberObjects"), -1);  // nothing committed yet
    // If the counting VFS had not been installed, the counter would stay at 0 whatever the commit
    // does.
    ASSERT_TRUE(g_counted);
    // Reset just before the delete, so that only removals made by the final commit are counted.
    g_folderSyncs = 0;
    EXPECT_EQ(limitDBExDeFiberCableDBBuilder(b), 0);
    EXPECT_GE(g_folderSyncs, 1) << "the build's commit is not made durable";
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM FiberObjects"), 1);
    // The two rows are the root and "/A"; the refused "/Missing/B" left none.
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM FiberGroups"), 2);
    // A built standard database has no history table, whereas the custom one in the test above
    // does.
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM sqlite_master WHERE name = 'FiberHistoryTable'"), 0);

    // Deleting a null builder counts as success, but adding to one is an error. A builder that
    // cannot create its file is returned as null, so callers must check for that before adding.
    EXPECT_EQ(limitDBExDeFiberCableDBBuilder(nullptr), 0);
    EXPECT_EQ(copperCableDBExDeCopperSpecDBBuilder(nullptr), 0);
    EXPECT_EQ(limitDBExAddOTDRLimitGroup(nullptr, "/A", 0, -1), 2);
    EXPECT_EQ(limitDBExFiberLimitDBBuilder(dir.path("no/such/folder.sql").c_str(), 0, 0, 0), nullptr);
    EXPECT_EQ(copperSpecDBExCopperSpecDBBuilder(dir.path("no/such/folder.sql").c_str(), 0, 0, 0), nullptr);
}

TEST(DatabaseBuilders, SpecsOutletsAndMeasurementDataGoInOneBuild) {
    ScratchDir dir;
    const std::string path = dir.path("specs.sql");
    void* b = copperSpecDBExCopperSpecDBBuilder(path.c_str(), 1, 0, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(copperSpecDBExAddLimitGroup(b, "/S", 0, -1), 0);
    // Both limits are called "L" and differ in their second argument, so the second add meets the
    // first one's row.
    Tarsel::CopperLimit a("L", 250), a2("L", 500);
    EXPECT_EQ(copperSpecDBExAddCopperLimit(b, "/S", 4, &a), 0);
    EXPECT_EQ(copperSpecDBExAddCopperLimit(b, "/S", 7, &a2), 0);  // same name: one row, the second's content
    Tarsel::CopperOutletConfig o("O");
    EXPECT_EQ(copperSpecDBExAddCopperOutletConfig(b, -1, &o), 0);
    unsigned char one = 1;
    EXPECT_EQ(copperSpecExAddLiaInitData(b, 9, &one, 1), 6);  // does not shrink
    // A thousand equal bytes compress well, so this data is accepted where the single byte was
    // not.
    std::vector<uint8_t> lia(1000, 7);
    EXPECT_EQ(copperSpecExAddLiaInitData(b, 9, lia.data(), unsigned(lia.size())), 0);
    Tarsel::CopperCable calibration("cal");
    calibration.setDefinition(std::vector<uint8_t>(500, 1));
    EXPECT_EQ(copperSpecExAddCalLimits(b, 4, &calibration), 0);
    // This add is refused, yet the builder stays usable and the delete that follows still commits
    // the rest.
    EXPECT_EQ(copperSpecExAddMeasDataLimit(b, &calibration, 6), 6);
    EXPECT_EQ(copperSpecDBExDeCopperSpecDBBuilder(b), 0);

    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM CopperObjects WHERE type = 1"), 1);
    // The order index is 7 and not 4, so the second add replaced the first one's values.
    EXPECT_EQ(queryInt(path, "SELECT orderIndex FROM CopperObjects WHERE type = 1"), 7);
    // origSize records the length before compression, here the full 1000 bytes.
    EXPECT_EQ(queryInt(path, "SELECT origSize FROM MeasData WHERE type = 2 AND id = 9"), 1000);
    // The calibration object is stored as measurement data of type 3, under the id 4 it was added
    // with.
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM MeasData WHERE type = 3 AND id = 4"), 1);
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM sqlite_master WHERE name = 'CopperHistoryTable'"), 0);
}

}  // namespace
