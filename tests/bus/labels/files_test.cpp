// Label files over the bus: importing, listing and deleting them, what an
// import accepts as a source, and how a random label set reads a file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../results/ResultsKit.h"

using namespace ResultsKit;

namespace {

const char* const DEF = "DEFAULT";

uint32_t allocated(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint32_t(st.st_blocks * 512) : 0;
}

// "name=size" for every label file the master registers.
std::vector<std::string> registered(const Store& store) {
    std::list<Project::LabelFileRow> rows;
    EXPECT_EQ(Project::MasterDB::getLabelFileRows(store.master(), rows), 0);
    std::vector<std::string> out;
    for (const Project::LabelFileRow& r : rows)
        out.push_back(r.name + "=" + std::to_string(r.size));
    return out;
}

class LabelFiles : public DaemonTest {
protected:
    // The entry an imported file has: its name and allocated size.
    std::vector<std::string> entry(const std::string& name) const {
        return {name + "=" + std::to_string(allocated(labels(name)))};
    }
    std::string labels(const std::string& name = "") const {
        return root.at("microsd_userdata/labels/" + name);
    }
    // A source outside the label folder.
    std::string source(const std::string& name, const std::string& bytes) {
        std::string dir = root.at("drive");
        ::mkdir(dir.c_str(), 0755);
        writeFile(dir + "/" + name, bytes);
        return dir + "/" + name;
    }
    Answer import(const std::string& path, bool force = false) {
        return ask(c(), "ImportLabelFile", Args().s(path).u(force));
    }
    std::vector<std::string> fileList() {
        Answer a = ask(c(), "GetLabelFileList", Args());
        EXPECT_EQ(a.code, OK);
        EXPECT_EQ(a.response.signature, "uuas");
        return a.response.strings(2);
    }
};

}  // namespace

TEST_F(LabelFiles, ImportListAndDelete) {
    EXPECT_TRUE(fileList().empty());
    const std::string src = source("site.txt", "A\nB\n");
    Answer a = import(src);
    EXPECT_EQ(a.code, OK);
    EXPECT_EQ(a.response.signature, "uu");
    EXPECT_EQ(readFile(labels("site.txt")), "A\nB\n");
    EXPECT_EQ(registered(store), entry("site.txt"));
    EXPECT_EQ(fileList(), std::vector<std::string>{"site.txt"});

    // Without force the registered file stays; with force it is replaced.
    writeFile(src, std::string(9000, 'C') + "\n");
    EXPECT_EQ(import(src).code, EXISTS);
    EXPECT_EQ(readFile(labels("site.txt")), "A\nB\n");
    EXPECT_EQ(import(src, true).code, OK);
    EXPECT_EQ(readFile(labels("site.txt")), std::string(9000, 'C') + "\n");
    EXPECT_EQ(registered(store), entry("site.txt"));
    EXPECT_EQ(listDir(labels()), std::vector<std::string>{"site.txt"}) << "no temporary left";

    // Any content is imported; a set made from it reads it strictly.
    Answer set = ask(c(), "AddRandomLabelSet", Args().s(DEF).s("S").s("site.txt").u(1).u(1));
    EXPECT_EQ(set.code, CORRUPT) << "a label of 9000 bytes";
    EXPECT_EQ(set.response.u(2), 3u);

    struct {
        const char* name;
        uint32_t code;
    } deletes[] = {{"", NOT_FOUND}, {"a/b", NOT_FOUND}, {".", NOT_FOUND}, {"..", NOT_FOUND},
                   {"other.txt", NOT_FOUND}, {"site.txt", OK}, {"site.txt", NOT_FOUND}};
    for (const auto& d : deletes) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(ask(c(), "DeleteLabelFile", Args().s(d.name)).code, d.code);
    }
    EXPECT_TRUE(listDir(labels()).empty());
    EXPECT_TRUE(fileList().empty());
}

// A replacement whose entry the master refuses keeps the file listed, so
// that it can still be deleted.
TEST_F(LabelFiles, AReplacementTheMasterRefusesKeepsTheFileListed) {
    const std::string src = source("site.txt", "A\n");
    ASSERT_EQ(import(src).code, OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.master().c_str(), &db), SQLITE_OK);
    const char* refuse = "CREATE TRIGGER refuse BEFORE INSERT ON LabelFiles BEGIN "
                         "SELECT RAISE(ABORT, 'refused'); END;";
    EXPECT_EQ(sqlite3_exec(db, refuse, nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<std::string> before = registered(store);
    // Larger than the old file's block: a stale size would show.
    std::string labelsText;
    for (int i = 0; i < 3000; ++i) labelsText += "B" + std::to_string(i) + "\n";
    writeFile(src, labelsText);
    EXPECT_NE(import(src, true).code, OK);
    EXPECT_EQ(fileList(), std::vector<std::string>{"site.txt"});
    // The old file is back under its entry, whose size is the file's.
    EXPECT_EQ(readFile(labels("site.txt")), "A\n");
    EXPECT_EQ(registered(store), before);
    EXPECT_EQ(registered(store), entry("site.txt"));
    EXPECT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(ask(c(), "DeleteLabelFile", Args().s("site.txt")).code, OK);
    EXPECT_TRUE(listDir(labels()).empty());
}

// A kill between a replacement and its entry's commit leaves the new file
// under the old size: the next start puts the size right, the order kept.
TEST_F(LabelFiles, TheNextStartGivesEachEntryItsFilesSize) {
    ASSERT_EQ(import(source("site.txt", "A\n")).code, OK);
    ASSERT_EQ(import(source("other.txt", "O\n")).code, OK);
    stop();
    std::string labelsText;
    for (int i = 0; i < 3000; ++i) labelsText += "B" + std::to_string(i) + "\n";
    writeFile(labels("site.txt"), labelsText);
    start();
    EXPECT_EQ(fileList(), (std::vector<std::string>{"site.txt", "other.txt"}));
    const std::vector<std::string> want = {entry("site.txt")[0], entry("other.txt")[0]};
    std::vector<std::string> got = registered(store);
    std::sort(got.begin(), got.end());
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted);
}

// Sources that are not a plain file of a usable size are refused at once,
// and nothing is left behind in the label folder.
TEST_F(LabelFiles, OnlyAPlainFileOfAUsableSizeIsImported) {
    const std::string dir = root.at("drive");
    const std::string fifo = dir + "/pipe.txt";
    const std::string link = dir + "/link.txt";
    const std::string big = source("big.txt", std::string(310001, 'x'));
    const std::string edge = source("edge.txt", std::string(309999, 'x') + "\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(source("target.txt", "A\n").c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    writeFile(labels("here.txt"), "H\n");
    ASSERT_EQ(Project::MasterDB::insertLabelFile(store.master(), "here.txt", 4096), 0);

    struct {
        const char* what;
        std::string path;
        bool force;
        uint32_t code;
    } cases[] = {
        {"a pipe", fifo, false, BAD_ARGS},
        {"a link", link, false, BAD_ARGS},
        {"a device", "/dev/zero", false, BAD_ARGS},
        {"a folder", dir + "/folder", false, BAD_ARGS},
        {"a path ending in /", dir + "/folder/", false, BAD_ARGS},
        {"nothing there", dir + "/none.txt", false, NOT_FOUND},
        {"one byte too big", big, false, BAD_ARGS},
        {"the label file itself", labels("here.txt"), true, BAD_ARGS},
        {"a name of the folder's temporaries", source(".pss-abc123.tmp", "A\n"), false, BAD_ARGS},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(import(k.path, k.force).code, k.code);
        EXPECT_EQ(listDir(labels()), std::vector<std::string>{"here.txt"});
    }
    EXPECT_EQ(readFile(labels("here.txt")), "H\n");
    EXPECT_EQ(registered(store), std::vector<std::string>{"here.txt=4096"});
    // The largest usable file is taken.
    EXPECT_EQ(import(edge).code, OK);
    EXPECT_EQ(readFile(labels("edge.txt")).size(), 310000u);
}

TEST_F(LabelFiles, FiveHundredFilesAreTheMostAndAllComeBackInOneReply) {
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) {
        std::string n = std::to_string(i);
        names.push_back(std::string(255 - n.size(), 'f') + n);
        ASSERT_EQ(Project::MasterDB::insertLabelFile(store.master(), names.back(), 4096), 0);
    }
    writeFile(labels(names[0]), "old\n");
    const std::string src = source(names[0], "new\n");
    // The count is checked before the name: force does not help.
    EXPECT_EQ(import(src, true).code, LIMIT);
    EXPECT_EQ(import(source("more.txt", "A\n")).code, LIMIT);
    EXPECT_EQ(readFile(labels(names[0])), "old\n");
    EXPECT_EQ(fileList(), names);
}

// How a random label set reads its file: the set's labels, or the codes and
// the file status of what is wrong with it.
TEST_F(LabelFiles, ARandomSetReadsItsFileStrictly) {
    std::string five, six;
    for (int i = 0; i < 5000; ++i) five += "L" + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t code;
        uint32_t status;
        std::vector<std::string> labels;
    } cases[] = {
        {"LF", "A\nB\n", OK, 1, {"A", "B"}},
        {"runs of CR and LF", "A\r\n\r\nB\r\n\n\r", OK, 1, {"A", "B"}},
        {"CR alone", "A\rB\r", OK, 1, {"A", "B"}},
        {"blanks trimmed", "  X  \nY \n", OK, 1, {"X", "Y"}},
        {"a line of blanks dropped", "A\n   \nB\n", OK, 1, {"A", "B"}},
        {"60 bytes", std::string(60, 'a') + "\n", OK, 1, {std::string(60, 'a')}},
        {"61 bytes", std::string(61, 'a') + "\n", CORRUPT, 3, {}},
        {"no last line end", "A\nB", CORRUPT, 3, {}},
        {"leading line end", "\nA\n", CORRUPT, 1, {}},
        {"empty", "", FAILURE, 1, {}},
        {"blanks only", "   \n  \r\n", FAILURE, 1, {}},
        {"a tab", "A\tB\n", CORRUPT, 4, {}},
        {"a byte-order mark", "\xEF\xBB\xBF" "A\n", CORRUPT, 4, {}},
        {"a NUL", std::string("A\0B\n", 4), CORRUPT, 4, {}},
        {"5000 labels", five, OK, 1, {}},
        {"5001 labels", five + "M\n", CORRUPT, 2, {}},
        {"a byte after 5000", five + "M", CORRUPT, 2, {}},
        {"too big, blocks fine", [] {
             std::string s;
             while (s.size() <= 310000) s += std::string(59, 'b') + "\n";
             return s;
         }(), FAILURE, 0, {}},
        {"too big, a long first line", std::string(310001, 'b'), CORRUPT, 3, {}},
        {"too big, illegal in a block", std::string(120, '\n') + "\x01" + std::string(310000, 'b'),
         CORRUPT, 4, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeFile(labels("f.txt"), k.bytes);
        Answer a = ask(c(), "AddRandomLabelSet", Args().s(DEF).s("R").s("f.txt").u(2).u(1));
        ASSERT_EQ(a.code, k.code);
        EXPECT_EQ(a.response.u(2), k.status);
        if (k.code != OK) {
            EXPECT_EQ(a.response.i(3), -1);
            EXPECT_TRUE(a.response.bytes(4).empty());
            continue;
        }
        int id = a.response.i(3);
        Answer l = ask(c(), "GetLabelList", Args().s(DEF).i(id).i(-1).i(0));
        if (!k.labels.empty()) EXPECT_EQ(l.response.strings(3), k.labels);
        else EXPECT_EQ(l.response.strings(3).size(), 5000u);
        EXPECT_EQ(ask(c(), "DeleteLabelSet", Args().s(DEF).i(id)).code, OK);
    }
    EXPECT_EQ(store.core(DEF).getLabelSetList().getCount(), 0u);
}

// The user partition on a small tmpfs in a mount namespace of this test:
// below its reserve, an import copies nothing.
TEST(LabelFileSpace, AFullCardTakesNoLabelFile) {
    if (!privateMounts()) GTEST_SKIP() << "needs root and a mount namespace";
    ScratchRoot root;
    TmpfsMount card(root.at("mnt/userdata"), 30 << 20);
    ASSERT_TRUE(card.ok());
    writeFile(root.at("f.txt"), "A\n");
    {
        Daemon d(sharedBus().address(), root);
        ASSERT_TRUE(d.waitReady()) << d.log();
        BusClient c(sharedBus().address());
        EXPECT_EQ(ask(c, "ImportLabelFile", Args().s(root.at("f.txt")).u(0)).code, NO_SPACE);
        EXPECT_TRUE(listDir(root.at("microsd_userdata/labels")).empty());
        EXPECT_EQ(d.stop(15, kGuard), 0);
    }
}
