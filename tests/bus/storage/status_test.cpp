// "GetStorageStatus" over the bus: the figures of a user partition of known
// size, the results and label files the master records, and the first
// failure as the answer.
#include <ftw.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "StorageKit.h"
#include "LimitCmdShared.h"
#include "model/PackageManifest.h"
#include "storageif/StorageStatus.h"

using namespace StorageKit;

namespace {

const char* const DEF = "DEFAULT";
const long long MiB = 1 << 20;

long long g_allocated = 0;
int addAllocated(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F) g_allocated += static_cast<long long>(st->st_blocks) * 512;
    return 0;
}
// The bytes the files below dir take.
long long allocatedBelow(const std::string& dir) {
    g_allocated = 0;
    nftw(dir.c_str(), addAllocated, 16, FTW_PHYS);
    return g_allocated;
}

class Status : public DaemonTest {
protected:
    void SetUp() override {
        seedSystemFiles(root);
        DaemonTest::SetUp();
    }
    // Gives a package's manifest on the system partition a customer
    // version; its two version strings.
    std::pair<std::string, std::string> stamp(const std::string& manifest,
                                              const std::string& customer) {
        const std::string path = root.system() + "data/specs/" + manifest;
        std::unique_ptr<Tarsel::DatabasePackageManifest> m;
        EXPECT_EQ(PSS::LimitCmdShared::getManifestFromFile(m, path), 0);
        std::pair<std::string, std::string> v;
        if (!m) return v;
        m->getCustomerVersion().version = customer;
        EXPECT_TRUE(SamplePackage::writeManifest(path, *m));
        m->getCustomerVersion().getVersionString(v.first);
        m->getSummary().getFullVersionString(v.second);
        return v;
    }
    PSS::StorageStatus status(uint32_t expectedCode = OK) {
        Answer a = askStorage(c(), "GetStorageStatus", Args());
        EXPECT_EQ(a.code, expectedCode);
        EXPECT_EQ(a.response.signature, "uuay");
        PSS::StorageStatus s;
        EXPECT_TRUE(decode(a.response.bytes(2), s));
        return s;
    }
    void fill() {
        const std::string src = root.at("site.txt");
        writeFile(src, "A\nB\n");
        ASSERT_EQ(ask(c(), "ImportLabelFile", Args().s(src).u(0)).code, OK);
        ASSERT_EQ(storeFiber(c(), DEF, "R1", fiberBytes()).code, OK);
        ASSERT_EQ(storeCopper(c(), DEF, "R2", copperBytes()).code, OK);
    }
    long long resultBytes() {
        long long n = 0;
        for (const Project::ResultRow& r : store.rows(DEF)) n += r.getSize();
        return n;
    }
};

}  // namespace

TEST_F(Status, TheFiguresOfAPartitionOfKnownSize) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    const std::string card = root.at("mnt/userdata");
    TmpfsMount small(card, 64 * MiB);
    ASSERT_TRUE(small.ok());
    stop();
    start();
    fill();

    PSS::StorageStatus s = status();
    // No blocks are reserved on this file system: 38 MiB stay out of the
    // capacity, 8 MiB out of what is used.
    EXPECT_EQ(s.getCapacity(), 64 * MiB - 38 * MiB);
    EXPECT_EQ(s.getUsed(), allocatedBelow(card) - 8 * MiB);
    EXPECT_EQ(s.getResultCount(), 2);
    EXPECT_EQ(s.getResultBytes(), resultBytes());
    EXPECT_EQ(s.getLabelCount(), 1);
    EXPECT_EQ(s.getLabelBytes(), 4096);
    EXPECT_TRUE(s.isSpaceAvailable());

    // Below the 30 MiB every write keeps, no write is allowed: capacity -
    // used is the room above it, negative now.
    ASSERT_TRUE(fillUpTo(card, 20 * MiB));
    s = status();
    struct statvfs sv;
    ASSERT_EQ(statvfs(card.c_str(), &sv), 0);
    EXPECT_FALSE(s.isSpaceAvailable());
    EXPECT_EQ(s.getCapacity() - s.getUsed(),
              static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize) - 30 * MiB);
    EXPECT_LT(s.getCapacity() - s.getUsed(), 0);
}

// A failed step is the answer even when a later one succeeds; the later
// figures are still given.
TEST_F(Status, TheFirstFailureIsTheAnswer) {
    fill();
    PSS::StorageStatus s = status();
    EXPECT_EQ(s.getResultCount(), 2);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.master().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE Projects RENAME COLUMN num_results TO gone;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    s = status(FAILURE);
    EXPECT_EQ(s.getResultCount(), 0);
    EXPECT_EQ(s.getLabelCount(), 1);
    EXPECT_EQ(s.getLabelBytes(), 4096);
    EXPECT_NE(s.getCapacity(), 0);
}

// The versions of the packages in use; a package without its manifest is
// the answer, and what came before it is still given.
TEST_F(Status, ThePackageVersions) {
    const auto limits = stamp("specs.mf", "L-2026.4"), cables = stamp("cables.mf", "C-2026.2");
    ASSERT_EQ(limits.first, "L-2026.4");
    ASSERT_FALSE(cables.second.empty());
    PSS::StorageStatus s = status();
    EXPECT_EQ(s.getLimitVersion(), limits.first);
    EXPECT_EQ(s.getLimitFullVersion(), limits.second);
    EXPECT_EQ(s.getCableVersion(), cables.first);
    EXPECT_EQ(s.getCableFullVersion(), cables.second);

    const std::string specs = root.system() + "data/specs/";
    ASSERT_EQ(::rename((specs + "cables.mf").c_str(), (specs + "cables.keep").c_str()), 0);
    s = status(FAILURE);
    EXPECT_EQ(s.getLimitVersion(), limits.first);
    EXPECT_EQ(s.getCableVersion(), "");
    ASSERT_EQ(::rename((specs + "cables.keep").c_str(), (specs + "cables.mf").c_str()), 0);
    ASSERT_EQ(::rename((specs + "specs.mf").c_str(), (specs + "specs.keep").c_str()), 0);
    s = status(FAILURE);
    EXPECT_EQ(s.getLimitVersion(), "");
    EXPECT_EQ(s.getCableVersion(), "");
    EXPECT_EQ(s.getResultCount(), 0);
}
