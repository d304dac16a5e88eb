#pragma once
// A test drive beside the store: a folder of the scratch root that its mount
// table lists, results seeded into projects straight from files, and the
// drive commands over the bus with all their signals.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <map>

#include "../results/ResultsKit.h"
#include "model/FiberResult.h"
#include "model/ResultFile.h"
#include "project/Lists.h"

namespace DriveKit {

using namespace ResultsKit;

const char* const DEF = "DEFAULT";
const char* const SERIAL = "SN0001";
const int32_t T1 = 1700000000;  // the drive's older results
const int32_t T2 = 1700003600;  // the unit's

enum : uint32_t { DRIVE_ERROR = 10, ABORTED = 16, DRIVE_FULL = 17 };

// A fiber result named name of one loss/length test at time.
inline void writeResult(const std::string& path, const std::string& name, int32_t time) {
    Tarsel::FiberResult r;
    r.getSummary().setResultName(name);
    ASSERT_EQ(r.mergeTest(new Tarsel::FiberTest(fiber(Tarsel::FIBER_TEST_LOSS_LENGTH, time)),
                          false, false),
              0);
    uint32_t size = 0;
    ASSERT_EQ(Tarsel::FiberResultWriter().writeResult(path, size, r, false), 0) << path;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

inline void mkdirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

inline void setMtime(const std::string& path, time_t t) {
    struct utimbuf u = {t, t};
    ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

// The database at path as a crash in a transaction making change (SQL)
// leaves it: pages changed in place (spilled before the commit) and the
// journal that undoes them beside it. Gives the bytes of both.
inline void cutOffTransaction(const std::string& path, const std::string& change, std::string& file,
                              std::string& journal) {
    const std::string before = readFile(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string text = "PRAGMA cache_size = 2; BEGIN; " + change +
                             "CREATE TABLE Pad (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                             "SELECT i + 1 FROM n WHERE i < 200) "
                             "INSERT INTO Pad SELECT randomblob(2000) FROM n;";
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    file = readFile(path);
    journal = readFile(path + "-journal");
    sqlite3_close(db);  // rolls back, so both are put back as they were
    writeText(path, file);
    writeText(path + "-journal", journal);
    ASSERT_NE(file, before);
    ASSERT_FALSE(journal.empty());
}

// Every file below dir, as paths relative to it, sorted.
inline void treeInto(const std::string& dir, const std::string& prefix,
                     std::vector<std::string>& out) {
    for (const std::string& n : listDir(dir)) {
        if (isDir(dir + "/" + n))
            treeInto(dir + "/" + n, prefix + n + "/", out);
        else
            out.push_back(prefix + n);
    }
}
inline std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> out;
    treeInto(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

// A tmpfs with options on dir, in a mount namespace of this test program's
// own (the daemon inherits it). False when that cannot be had (not root).
inline bool tmpfsAt(const std::string& dir, const std::string& options) {
    if (geteuid() != 0) return false;
    static const bool own = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own) return false;
    mkdirs(dir);
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

struct Upload {
    int accepted = -1;
    uint32_t code = ~0u;
    std::vector<std::string> names;  // outstanding, from the final answer
    std::vector<Message> signals;    // every "UploadResultsResponse" of the request
    std::vector<double> progress;    // fractions of the in-progress signals
};

struct Listing {
    uint32_t code = ~0u;
    Project::DeviceProjectList list;
};

class DriveTest : public DaemonTest {
protected:
    void SetUp() override {
        drive = root.at("media/usb0");
        root.addMount(drive);
        DaemonTest::SetUp();
    }

    // The drive folder of a project uploaded from device.
    std::string onDrive(const std::string& proj, const std::string& device = SERIAL) const {
        return drive + "/wrxfiles/projects/" + device + "/" + Tarsel::rmSpChar(proj, true);
    }

    // Adds results to a project while the daemon is stopped: for each name
    // a result file (time) and its row (date; size as given, or the file's).
    void seed(const std::string& proj, const std::vector<std::string>& names, int32_t time,
              int64_t date, int size = -1) {
        std::list<Project::ResultRow> rows;
        for (const std::string& n : names) {
            const std::string file = fileNameOf(n, 0);
            writeResult(store.dir(proj) + "/" + file, n, time);
            Tarsel::ResultSummary s;
            EXPECT_EQ(Tarsel::readResultSummary(s, store.dir(proj) + "/" + file, true), 0);
            Project::ResultRow r;
            r.set(s);
            r.setDate(date);
            struct stat st;
            stat((store.dir(proj) + "/" + file).c_str(), &st);
            r.setSize(size >= 0 ? unsigned(size) : unsigned(st.st_size));
            r.setFileName(file);
            rows.push_back(r);
        }
        store.seedRows(proj, rows);
    }
    // Projects made over the bus, then seeded with the daemon stopped.
    template <class Fill>
    void withStopped(Fill fill) {
        stop();
        fill();
        start();
    }

    Upload upload(const std::string& proj, const std::vector<std::string>& names,
                  uint32_t dup = 0, bool skipUploaded = false, const std::string& device = SERIAL) {
        return uploadTo(drive, proj, names, dup, skipUploaded, device);
    }
    Upload uploadTo(const std::string& path, const std::string& proj,
                    const std::vector<std::string>& names, uint32_t dup = 0,
                    bool skipUploaded = false, const std::string& device = SERIAL) {
        uint32_t id = nextID();
        Upload u;
        u.accepted = c().accept(PATH, "UploadResults",
                                withID(id, Args()
                                               .s(path)
                                               .s(device)
                                               .s(proj)
                                               .b(skipUploaded)
                                               .as(names)
                                               .u(dup)));
        if (u.accepted != 0) return u;
        finish(id, u);
        return u;
    }
    // Waits for the final answer of an upload already sent.
    void finish(uint32_t id, Upload& u) {
        Message last;
        if (!c().waitFor(
                [&](const Message& m) {
                    return m.reqID() == id && m.member == "UploadResultsResponse" && m.u(2) == 3;
                },
                last, Millis(60000))) {
            ADD_FAILURE() << "no final UploadResultsResponse";
            return;
        }
        u.code = last.u(1);
        u.names = last.strings(3);
        for (const Message& m : c().signalsFor(id)) {
            if (m.member != "UploadResultsResponse") continue;
            u.signals.push_back(m);
            if (m.u(2) == 2) u.progress.push_back(m.d(4));
        }
    }

    Listing list(const std::string& path) {
        Listing l;
        uint32_t id = nextID();
        EXPECT_EQ(c().accept(PATH, "GetDeviceProjectList", withID(id, Args().s(path))), 0);
        Message m;
        if (!c().waitSignal(id, m, "GetDeviceProjectListResp", Millis(60000))) {
            ADD_FAILURE() << "no GetDeviceProjectListResp";
            return l;
        }
        l.code = m.u(1);
        EXPECT_TRUE(decode(m.bytes(2), l.list));
        return l;
    }

    std::vector<std::string> uploaded(const std::string& proj) {
        std::vector<std::string> out;
        for (const Project::ResultRow& r : store.rows(proj))
            if (r.isUploaded()) out.push_back(r.getName());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string drive;
};

}  // namespace DriveKit
