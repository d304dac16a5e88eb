// Uploading results to a drive over the bus: where the files go, what the
// duplicate actions do, the progress, and what an abort, a pulled drive or
// odd files on the drive leave marked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <functional>

#include "DriveKit.h"
#include "pfile/PFile.h"

using namespace DriveKit;

namespace {

std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        char buf[16];
        snprintf(buf, sizeof buf, "%04d", i);
        out.push_back(prefix + buf);
    }
    return out;
}

class Upload_ : public DriveTest {
protected:
    // Sends the upload, runs act once its first progress signal is in, then
    // waits for the answer.
    template <class Act>
    Upload uploadActing(const std::string& proj, Act act) {
        uint32_t id = nextID();
        Upload u;
        u.accepted = c().accept(
            PATH, "UploadResults",
            withID(id, Args().s(drive).s(SERIAL).s(proj).b(false).as({}).u(0)));
        EXPECT_EQ(u.accepted, 0);
        Message m;
        EXPECT_TRUE(c().waitFor(
            [&](const Message& s) {
                return s.reqID() == id && s.member == "UploadResultsResponse" && s.u(2) == 2;
            },
            m));
        act(id);
        finish(id, u);
        return u;
    }
    // Every result of the project is on the unit whole, none marked.
    void expectUnitIntact(const std::string& proj, size_t count) {
        expectConsistent(store, proj);
        EXPECT_EQ(store.rows(proj).size(), count);
        EXPECT_TRUE(uploaded(proj).empty());
    }
};

}  // namespace

TEST_F(Upload_, FillsNumberedFoldersOfAHundredAndReportsProgressByRow) {
    withStopped([&] { seed(DEF, numbered("R", 250), T2, T2); });
    // A folder that holds 100 files of any kind is full.
    mkdirs(onDrive(DEF) + "/00");
    for (const std::string& n : numbered("junk", 100)) writeText(onDrive(DEF) + "/00/" + n, "x");

    Upload u = upload(DEF, {});
    ASSERT_EQ(u.code, OK);
    EXPECT_TRUE(u.names.empty());
    std::map<std::string, int> perFolder;
    for (const std::string& f : tree(onDrive(DEF))) ++perFolder[f.substr(0, f.find('/'))];
    EXPECT_EQ(perFolder, (std::map<std::string, int>{{"00", 100}, {"01", 100}, {"02", 100}, {"03", 50}}));
    EXPECT_EQ(readFile(onDrive(DEF) + "/02/R0150.tst"),
              readFile(store.dir(DEF) + "/" + fileNameOf("R0150", 0)));
    EXPECT_EQ(uploaded(DEF).size(), 250u);

    // Started, a signal for every second row and the last, then the answer.
    ASSERT_GE(u.signals.size(), 2u);
    EXPECT_EQ(u.signals.front().u(2), 1u);
    EXPECT_EQ(u.signals.front().d(4), 0.0);
    EXPECT_EQ(u.signals.back().d(4), 1.0);
    EXPECT_EQ(u.progress.size(), 126u);
    EXPECT_TRUE(std::is_sorted(u.progress.begin(), u.progress.end()));
    EXPECT_EQ(u.progress.back(), double(0.9f));

    // Nothing left to upload: started and the answer only.
    Upload again = upload(DEF, {}, 0, true);
    EXPECT_EQ(again.code, OK);
    EXPECT_TRUE(again.progress.empty());
    EXPECT_EQ(again.signals.size(), 2u);
    EXPECT_EQ(tree(onDrive(DEF)).size(), 350u);
}

// On the drive: A, B (older versions of the unit's), C (the unit's own) and
// a kept A_0; on the unit D is new.
TEST_F(Upload_, EachDuplicateActionCopiesKeepsOrReports) {
    struct Case {
        uint32_t action;
        std::vector<std::string> outstanding, marked;
        bool aReplaced, bReplaced;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {0, {"A", "B"}, {"C", "D"}, false, false, {"A_0.tst"}},
        {1, {"B"}, {"A", "C", "D"}, true, false, {"A_0.tst"}},
        {2, {"B"}, {"C", "D"}, false, false, {"A_0.tst"}},
        {3, {"B"}, {"A", "C", "D"}, true, false, {"A_0.tst", "A_1.tst"}},
        {4, {}, {"A", "B", "C", "D"}, true, true, {"A_0.tst"}},
        {5, {}, {"C", "D"}, false, false, {"A_0.tst"}},
        {6, {}, {"A", "B", "C", "D"}, true, true, {"A_0.tst", "A_1.tst", "B_0.tst"}},
    };
    auto proj = [](uint32_t k) { return "P" + std::to_string(k); };
    for (const Case& k : cases) ASSERT_EQ(addProject(c(), proj(k.action)).code, OK);
    withStopped([&] {
        for (const Case& k : cases) {
            seed(proj(k.action), {"A", "B", "D"}, T2, T2);
            seed(proj(k.action), {"C"}, T1, T1);
        }
    });
    for (const Case& k : cases) {
        SCOPED_TRACE("action " + std::to_string(k.action));
        const std::string p = proj(k.action), dir = onDrive(p);
        mkdirs(dir + "/00");
        mkdirs(dir + "/DUP00");
        for (const char* n : {"A", "B", "C"}) writeResult(dir + "/00/" + n + ".tst", n, T1);
        writeResult(dir + "/DUP00/A_0.tst", "A", T1);
        const std::string oldA = readFile(dir + "/00/A.tst");

        Upload u = upload(p, {"A", "B", "C", "D"}, k.action);
        ASSERT_EQ(u.code, OK);
        EXPECT_EQ(u.names, k.outstanding);
        EXPECT_EQ(uploaded(p), k.marked);
        auto unit = [&](const char* n) { return readFile(store.dir(p) + "/" + fileNameOf(n, 0)); };
        EXPECT_EQ(readFile(dir + "/00/A.tst") == unit("A"), k.aReplaced);
        EXPECT_EQ(readFile(dir + "/00/B.tst") == unit("B"), k.bReplaced);
        EXPECT_EQ(readFile(dir + "/00/D.tst"), unit("D")) << "new results go to the current folder";
        EXPECT_EQ(listDir(dir + "/DUP00"), k.kept);
        if (k.kept.size() > 1) {
            EXPECT_EQ(readFile(dir + "/DUP00/A_1.tst"), oldA);
        }
        EXPECT_EQ(listDir(dir + "/00"), (std::vector<std::string>{"A.tst", "B.tst", "C.tst", "D.tst"}));
    }
}

// Whatever already holds a kept version's name in a DUP folder (a file a FAT
// drive takes for the same name, a folder, a FIFO) is left as it is: the next
// free name is taken.
TEST_F(Upload_, KeepingBothNeverWritesOverAnEntryOfTheKeptName) {
    struct Case {
        const char* what;
        const char* entry;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"upper-case extension", "A_0.TST", [](const std::string& p) { writeResult(p, "A", T1); }},
        {"folder", "A_0.tst", [](const std::string& p) { mkdirs(p); }},
        {"fifo", "A_0.tst", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    };
    auto proj = [](size_t k) { return "K" + std::to_string(k); };
    for (size_t k = 0; k < cases.size(); ++k) ASSERT_EQ(addProject(c(), proj(k)).code, OK);
    withStopped([&] {
        for (size_t k = 0; k < cases.size(); ++k) seed(proj(k), {"A"}, T2, T2);
    });
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        const std::string dir = onDrive(proj(k)), entry = dir + "/DUP00/" + cases[k].entry;
        mkdirs(dir + "/00");
        mkdirs(dir + "/DUP00");
        writeResult(dir + "/00/A.tst", "A", T1);
        cases[k].make(entry);
        const std::string oldA = readFile(dir + "/00/A.tst");
        struct stat before;
        ASSERT_EQ(lstat(entry.c_str(), &before), 0);
        const std::string bytes = S_ISREG(before.st_mode) ? readFile(entry) : "";

        Upload u = upload(proj(k), {"A"}, 3);
        ASSERT_EQ(u.code, OK);
        EXPECT_TRUE(u.names.empty());
        EXPECT_EQ(uploaded(proj(k)), std::vector<std::string>{"A"});
        EXPECT_EQ(listDir(dir + "/DUP00"),
                  (std::vector<std::string>{cases[k].entry, "A_1.tst"}));
        EXPECT_EQ(readFile(dir + "/DUP00/A_1.tst"), oldA);
        struct stat after;
        ASSERT_EQ(lstat(entry.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(readFile(entry), bytes);
        }
    }
}

// A drive file that cannot be read, and names that differ from one on the
// drive or in the same upload only in letter case (one file on a FAT drive).
TEST_F(Upload_, UnreadableAndCaseCollidingResultsStayOutstanding) {
    withStopped([&] { seed(DEF, {"X", "abc", "ABC", "Mixed"}, T2, T2); });
    const std::string dir = onDrive(DEF);
    mkdirs(dir + "/00");
    writeText(dir + "/00/X.tst", "not a result");
    writeResult(dir + "/00/MIXED.tst", "MIXED", T1);
    const std::string mixed = readFile(dir + "/00/MIXED.tst");

    Upload u = upload(DEF, {"X", "abc", "ABC", "Mixed"}, 4);
    ASSERT_EQ(u.code, OK);
    EXPECT_EQ(u.names, (std::vector<std::string>{"X", "ABC", "Mixed"}));
    EXPECT_EQ(uploaded(DEF), std::vector<std::string>{"abc"});
    EXPECT_EQ(listDir(dir + "/00"), (std::vector<std::string>{"MIXED.tst", "X.tst", "abc.tst"}));
    EXPECT_EQ(readFile(dir + "/00/X.tst"), "not a result");
    EXPECT_EQ(readFile(dir + "/00/MIXED.tst"), mixed);
}

// A drive file of a result's name is taken for that result only when it is
// the same file: one cut short by a pulled drive keeps its summary and date,
// and one larger than any result (its summary claiming all of it) is never
// read into memory. Either leaves the name outstanding and nothing marked.
TEST_F(Upload_, ADriveFileIsTheResultOnlyWhenItIsTheSameFile) {
    withStopped([&] { seed(DEF, {"Cut", "Huge"}, T2, T2); });
    const std::string dir = onDrive(DEF) + "/00";
    mkdirs(dir);
    const std::string cut = dir + "/Cut.tst", huge = dir + "/Huge.tst";
    writeResult(cut, "Cut", T2);
    struct stat st;
    ASSERT_EQ(::stat(cut.c_str(), &st), 0);
    ASSERT_EQ(::truncate(cut.c_str(), st.st_size / 2 + 40), 0);
    Tarsel::ResultSummary s;
    ASSERT_EQ(Tarsel::readResultSummary(s, cut, false), 0) << "the summary still reads";
    const std::string cutBefore = readFile(cut);

    // Sparse, its first section's header claiming the whole file, CRC right.
    writeResult(huge, "Huge", T2);
    const off_t total = off_t(256) << 20;
    ASSERT_EQ(::truncate(huge.c_str(), total), 0);
    int fd = ::open(huge.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char h[PFile::Header::SIZE];
    ASSERT_EQ(::pread(fd, h, sizeof h, 16), ssize_t(sizeof h));
    const uint32_t claimed = uint32_t(total - 16 - PFile::Header::SIZE);
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<unsigned char>(claimed >> (8 * i));
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), h, 16));
    for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<unsigned char>(crc >> (8 * i));
    ASSERT_EQ(::pwrite(fd, h, sizeof h, 16), ssize_t(sizeof h));
    ::close(fd);

    const long before = peakKiB(daemon->pid());
    Upload u = upload(DEF, {"Cut", "Huge"}, 0);
    ASSERT_EQ(u.code, OK);
    EXPECT_LT(peakKiB(daemon->pid()) - before, 64L * 1024) << "KiB read from one drive file";
    EXPECT_EQ(u.names, (std::vector<std::string>{"Cut", "Huge"}));
    EXPECT_TRUE(uploaded(DEF).empty());
    EXPECT_EQ(readFile(cut), cutBefore);

    // Told to write over it, the upload replaces the cut copy.
    u = upload(DEF, {"Cut"}, 1);
    ASSERT_EQ(u.code, OK);
    EXPECT_EQ(readFile(cut), readFile(store.dir(DEF) + "/" + fileNameOf("Cut", 0)));
    EXPECT_EQ(uploaded(DEF), std::vector<std::string>{"Cut"});
}

TEST_F(Upload_, RowsWithoutSizeCountProgressByNumber) {
    withStopped([&] { seed(DEF, {"A", "B", "C"}, T2, T2, 0); });
    Upload u = upload(DEF, {});
    ASSERT_EQ(u.code, OK);
    ASSERT_EQ(u.progress.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(u.progress[i], double(i + 1) / 3 * double(0.9f)) << i;
    EXPECT_EQ(uploaded(DEF).size(), 3u);
}

TEST_F(Upload_, AllNumberedFoldersFullWritesNothingAnywhere) {
    withStopped([&] { seed(DEF, {"UploadGoesNowhere"}, T2, T2); });
    for (int f = 0; f < 100; ++f) {
        char sub[8];
        snprintf(sub, sizeof sub, "%02d", f);
        const std::string dir = onDrive(DEF) + "/" + sub;
        mkdirs(dir);
        for (const std::string& n : numbered("f", 100)) writeText(dir + "/" + n, "");
    }
    const std::vector<std::string> before = tree(drive);
    Upload u = upload(DEF, {});
    EXPECT_EQ(u.code, LIMIT);
    EXPECT_EQ(u.names, std::vector<std::string>{"UploadGoesNowhere"});
    EXPECT_EQ(tree(drive), before);
    EXPECT_FALSE(exists("/UploadGoesNowhere.tst"));
    EXPECT_FALSE(exists(root.at("UploadGoesNowhere.tst")));
    expectUnitIntact(DEF, 1);
}

// A copy cut short (a kill, a pulled drive) left its temporary in a folder
// of 99 results: the next upload removes it, and the folder has room again.
TEST_F(Upload_, ATemporaryLeftOnTheDriveIsRemovedAndTakesNoRoom) {
    withStopped([&] { seed(DEF, {"New"}, T2, T2); });
    const std::string folder = onDrive(DEF) + "/00";
    mkdirs(folder);
    for (const std::string& n : numbered("R", 99)) writeText(folder + "/" + n + ".tst", "x");
    writeText(folder + "/.pss-AbC123.tmp", "half a result");
    ASSERT_EQ(upload(DEF, {}).code, OK);
    EXPECT_FALSE(exists(folder + "/.pss-AbC123.tmp"));
    EXPECT_TRUE(exists(folder + "/New.tst"));
    EXPECT_EQ(tree(onDrive(DEF)).size(), 100u);
}

TEST_F(Upload_, AnAbortBetweenFilesAnswersSixteenAndMarksNothing) {
    withStopped([&] { seed(DEF, numbered("R", 2000), T2, T2); });
    Upload u = uploadActing(DEF, [&](uint32_t id) {
        ASSERT_EQ(c().accept("/EventManager", "AbortRequest", Args().u(nextID()).u(id)), 0);
    });
    EXPECT_EQ(u.code, ABORTED);
    EXPECT_TRUE(u.names.empty());
    EXPECT_LT(tree(onDrive(DEF)).size(), 2000u);
    expectUnitIntact(DEF, 2000);
}

TEST_F(Upload_, APulledDriveAnswersItsCodeAndMarksNothing) {
    withStopped([&] { seed(DEF, numbered("R", 500), T2, T2); });

    // Not mounted at all: its mount folder is the unit's own.
    root.removeMount(drive);
    Upload u = upload(DEF, {});
    EXPECT_EQ(u.code, DRIVE_ERROR);
    EXPECT_TRUE(listDir(drive).empty());
    expectUnitIntact(DEF, 500);

    // Unmounted while the files are copied.
    root.addMount(drive);
    u = uploadActing(DEF, [&](uint32_t) { root.removeMount(drive); });
    EXPECT_EQ(u.code, DRIVE_ERROR);
    expectUnitIntact(DEF, 500);

    // Its folder gone while the files are copied.
    root.addMount(drive);
    u = uploadActing(DEF, [&](uint32_t) {
        ASSERT_EQ(rename(drive.c_str(), (drive + ".gone").c_str()), 0);
    });
    EXPECT_EQ(u.code, DRIVE_ERROR);
    expectUnitIntact(DEF, 500);
}

TEST_F(Upload_, RefusalsTouchNeitherDriveNorStore) {
    withStopped([&] { seed(DEF, {"A"}, T2, T2); });
    // Mounts that are the unit's own: a partition's, and folders holding them.
    const std::string partition = root.at("mnt/userdata");
    const bool rootFree = !isDir("/wrxfiles");
    root.addMount(root.path());
    root.addMount("/");
    const std::vector<std::string> tooMany(17000, std::string(250, 'n'));
    const std::vector<std::string> tooManyShort(1000000, "n");
    struct Case {
        const char* what;
        std::string path, device, proj;
        std::vector<std::string> names;
        uint32_t code;
        int accepted = 0;
    };
    const std::vector<Case> cases = {
        {"empty project", drive, SERIAL, "", {}, BAD_ARGS},
        {"empty device", drive, "", DEF, {}, BAD_ARGS},
        {"device .", drive, ".", DEF, {}, BAD_ARGS},
        {"device ..", drive, "..", DEF, {}, BAD_ARGS},
        {"device a/b", drive, "a/b", DEF, {}, BAD_ARGS},
        {"names beyond one reply", drive, SERIAL, DEF, tooMany, BAD_ARGS},
        // More names than the unit holds: not even a request.
        {"short names far beyond one reply", drive, SERIAL, DEF, tooManyShort, BAD_ARGS, 1},
        {"unknown project", drive, SERIAL, "nope", {}, NOT_FOUND},
        {"drive not mounted", drive + "/sub", SERIAL, DEF, {}, DRIVE_ERROR},
        {"empty drive path", "", SERIAL, DEF, {}, BAD_ARGS},
        {"a partition's mount", partition, SERIAL, DEF, {}, DRIVE_ERROR},
        {"a mount holding the partitions", root.path(), SERIAL, DEF, {}, DRIVE_ERROR},
        {"the root", "/", SERIAL, DEF, {}, DRIVE_ERROR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Upload u = uploadTo(k.path, k.proj, k.names, 0, false, k.device);
        EXPECT_EQ(u.accepted, k.accepted);
        if (k.accepted == 0) {
            EXPECT_EQ(u.code, k.code);
        }
        EXPECT_TRUE(u.progress.empty());
        EXPECT_TRUE(listDir(drive).empty());
    }
    EXPECT_FALSE(isDir(partition + "/wrxfiles"));
    EXPECT_FALSE(isDir(root.at("wrxfiles")));
    if (rootFree) {
        EXPECT_FALSE(isDir("/wrxfiles"));
    }
    expectConsistent(store, DEF);
    EXPECT_TRUE(uploaded(DEF).empty());
}

// A drive whose "wrxfiles" is a link to a folder elsewhere gets nothing
// through it.
TEST_F(Upload_, NothingIsWrittenThroughALinkOnTheDrive) {
    withStopped([&] { seed(DEF, {"A"}, T2, T2); });
    const std::string elsewhere = root.at("elsewhere");
    mkdirs(elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), (drive + "/wrxfiles").c_str()), 0);
    Upload u = upload(DEF, {});
    EXPECT_EQ(u.code, DRIVE_ERROR);
    EXPECT_TRUE(listDir(elsewhere).empty());
    EXPECT_TRUE(uploaded(DEF).empty());
}
