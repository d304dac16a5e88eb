// Renaming, removing, moving and marking results uploaded over the bus, and
// what each leaves in the projects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "ResultsKit.h"

using namespace ResultsKit;

namespace {

const char* const DEF = "DEFAULT";

// The tests tell results apart by the time stamped into each one: two projects or names are filled
// with different times, and timeOf then shows whose result stands under a name after a rename or a
// move.
class Change : public DaemonTest {
protected:
    // Results named names, each one loss/length test of its own time.
    void storeAll(const std::string& proj, const std::vector<std::string>& names,
                  int32_t time = 1700000000) {
        // ASSERT_EQ in a helper returns from the helper alone, so the calling test runs on after a
        // failed store. The streamed name says which result it was.
        for (const std::string& n : names)
            ASSERT_EQ(storeFiber(c(), proj, n, fiberBytes(Tarsel::FIBER_TEST_LOSS_LENGTH, time)).code,
                      OK)
                << n;
    }
    // Reads the time out of the stored result, not out of the row. It gives -1 when no result can
    // be had under that name, which no stored time equals.
    int32_t timeOf(const std::string& proj, const std::string& name) {
        std::unique_ptr<Tarsel::FiberResult> r = store.fiberResult(proj, name);
        return r ? r->getSummary().getTime() : -1;
    }
};

}  // namespace

// ---- RenameResult ----

TEST_F(Change, RenameRewritesTheFileAsVersionZeroOfTheNewName) {
    storeAll(DEF, {"A"});
    // Storing a second test under A replaces the file instead of adding a result: version 0 goes
    // and version 1 stands alone. The rename below therefore starts from a version other than
    // zero.
    ASSERT_EQ(storeFiber(c(), DEF, "A", fiberBytes(Tarsel::FIBER_TEST_OTDR)).code, OK);
    ASSERT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("A", 1)});
    Answer a = rename(c(), DEF, "A", "B");
    ASSERT_EQ(a.code, OK);
    EXPECT_FALSE(a.response.bytes(2).empty());
    // The version is counted per name, so A's 1 is not carried over: the first free name for B is
    // version 0.
    EXPECT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("B", 0)});
    EXPECT_EQ(store.names(DEF), std::vector<std::string>{"B"});
    expectConsistent(store, DEF);
    // Back and forth: one file per result, always.
    for (int i = 0; i < 3; ++i) {
        // Each rename has to take its old file away. If B_0 were left behind, the way back would
        // find that name taken and end at version 1, which the check after the loop would catch.
        ASSERT_EQ(rename(c(), DEF, "B", "A").code, OK);
        ASSERT_EQ(rename(c(), DEF, "A", "B").code, OK);
    }
    EXPECT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("B", 0)});
    expectConsistent(store, DEF);
}

TEST_F(Change, RenameRefusalsChangeNothing) {
    storeAll(DEF, {"A", "B"});
    struct Case {
        const char* what;
        std::string proj, from, to;
        uint32_t code;
    };
    // The same-name case expects BAD_ARGS, not EXISTS, although A does exist: equal names are
    // refused as arguments before the question of a taken name comes up.
    const std::vector<Case> cases = {
        {"taken name without force", DEF, "A", "B", EXISTS},
        {"no such result", DEF, "Z", "Y", NOT_FOUND},
        {"same name", DEF, "A", "A", BAD_ARGS},
        {"empty new name", DEF, "A", "", BAD_ARGS},
        {"empty old name", DEF, "", "C", BAD_ARGS},
        {"empty project", "", "A", "C", BAD_ARGS},
        {"unknown project", "nope", "A", "C", NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The snapshot is taken anew for each case, so a refusal that did change something fails
        // under its own trace and does not spoil the cases after it.
        auto files = store.files(DEF);
        auto rows = store.rows(DEF);
        EXPECT_EQ(rename(c(), k.proj, k.from, k.to).code, k.code);
        EXPECT_EQ(store.files(DEF), files);
        EXPECT_EQ(store.rows(DEF), rows);
    }
}

TEST_F(Change, ForcedRenameReplacesTheOtherResultOnceTheRenamedOneIsInPlace) {
    storeAll(DEF, {"A"}, 1700000001);
    storeAll(DEF, {"B"}, 1700000002);  // B_0.tst: the name the renamed A would take
    Answer a = rename(c(), DEF, "A", "B", true);
    // The new file is written while B_0 still stands, so it has to take version 1. Only then does
    // the old B go, which leaves B_1 as the single file and one result in the unit's count.
    ASSERT_EQ(a.code, OK);
    EXPECT_EQ(store.names(DEF), std::vector<std::string>{"B"});
    EXPECT_EQ(timeOf(DEF, "B"), 1700000001) << "B holds A's result";
    EXPECT_EQ(store.files(DEF), std::vector<std::string>{fileNameOf("B", 1)});
    expectConsistent(store, DEF);
    EXPECT_EQ(store.unitCount(), 1);
}

TEST_F(Change, ACorruptResultIsNotRenamed) {
    storeAll(DEF, {"A", "B"});
    std::string path = store.dir(DEF) + "/" + fileNameOf("A", 0);
    // The temporary stream closes at the end of the statement, so the bad bytes are in the file
    // before the rename is asked for. The row of A is untouched and still names this file.
    std::ofstream(path, std::ios::trunc) << "not a result";
    // Force is set, so the refusal must come before B is given up: A has to be read and found
    // whole first, or B would be lost for a result that cannot be written.
    EXPECT_EQ(rename(c(), DEF, "A", "B", true).code, CORRUPT);
    EXPECT_EQ(store.names(DEF), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(timeOf(DEF, "B"), 1700000000) << "the other result stays";
    EXPECT_EQ(store.files(DEF), (std::vector<std::string>{fileNameOf("A", 0), fileNameOf("B", 0)}));
}

// ---- RemoveResults ----

TEST_F(Change, RemoveTakesTheNamedResultsOrAll) {
    storeAll(DEF, {"A", "B", "C", "D"});
    // The list is out of order, names A twice and holds an unknown name. Two distinct results
    // match, so 4 - 2 = 2 remain, and neither the repeat nor the unknown name is an error.
    Answer a = removeResults(c(), DEF, {"C", "A", "nope", "A"});
    ASSERT_EQ(a.code, OK);
    Project::Core core;
    ASSERT_TRUE(decode(a.response.bytes(2), core));
    EXPECT_EQ(core.getNumResults(), 2u);
    EXPECT_EQ(store.names(DEF), (std::vector<std::string>{"B", "D"}));
    EXPECT_EQ(store.unitCount(), 2);
    expectConsistent(store, DEF);

    // A list whose names match nothing removes nothing, while the empty list below means every
    // result. Code that filters a list of names must not pass on an empty remainder, or it would
    // clear the project.
    EXPECT_EQ(removeResults(c(), DEF, {"nope"}).code, OK);
    EXPECT_EQ(store.names(DEF).size(), 2u);
    EXPECT_EQ(removeResults(c(), DEF, {}).code, OK);
    EXPECT_TRUE(store.names(DEF).empty());
    EXPECT_TRUE(store.files(DEF).empty());
    EXPECT_EQ(store.unitCount(), 0);
    expectConsistent(store, DEF);
    EXPECT_EQ(removeResults(c(), "", {}).code, BAD_ARGS);
    EXPECT_EQ(removeResults(c(), "nope", {}).code, NOT_FOUND);
}

TEST_F(Change, ARemovalThatCannotDeleteAFileKeepsEveryRowWithItsFile) {
    storeAll(DEF, {"A", "B", "C"});
    // B's file cannot go: a folder stands at its name (as a damaged card may
    // have it), so every later row keeps its file too.
    std::string b = store.dir(DEF) + "/" + fileNameOf("B", 0);
    // The file has to go first, since mkdir fails on a name that is taken. The row of B still
    // names this path, which now leads to a folder.
    ASSERT_EQ(unlink(b.c_str()), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    // Files are deleted in turn up to the first failure. A is gone with its row, B cannot be
    // deleted, and C is left alone although its file could go, so no remaining row loses its file.
    EXPECT_EQ(removeResults(c(), DEF, {"A", "B", "C"}).code, IO_ERROR);
    EXPECT_EQ(store.names(DEF), (std::vector<std::string>{"B", "C"}));
    EXPECT_TRUE(exists(store.dir(DEF) + "/" + fileNameOf("C", 0)));
    EXPECT_FALSE(exists(store.dir(DEF) + "/" + fileNameOf("A", 0)));
    // The journal must be empty even after a removal that stopped half way, so no step stays open.
    EXPECT_TRUE(store.journal().empty());
}

TEST_F(Change, ARemovalThatDeletesNoFileLeavesTheProjectsUsage) {
    storeAll(DEF, {"A", "B"});
    std::string a = store.dir(DEF) + "/" + fileNameOf("A", 0);
    ASSERT_EQ(unlink(a.c_str()), 0);
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    writeFile(a + "/keep", "x");  // the folder cannot go either
    // A comes first and fails at once, so nothing at all is deleted and B keeps both row and file.
    EXPECT_EQ(removeResults(c(), DEF, {"A", "B"}).code, IO_ERROR);
    EXPECT_EQ(store.names(DEF), (std::vector<std::string>{"A", "B"}));

    Answer list = ask(c(), "GetProjectList", Args());
    ASSERT_EQ(list.code, OK);
    Project::ProjectSummaryList summaries;
    ASSERT_TRUE(decode(list.response.bytes(2), summaries));
    const Project::Core core = store.core(DEF);
    ASSERT_EQ(core.getNumResults(), 2u);
    // Without this flag the loop would pass without checking anything if the list had no entry for
    // the project.
    bool listed = false;
    for (const Project::ProjectRow& r : summaries.items()) {
        if (r.name != DEF) continue;
        listed = true;
        // The project list and the project's own core each report count and size. A failed removal
        // must not lower one of them alone.
        EXPECT_EQ(r.numResults, core.getNumResults());
        EXPECT_EQ(r.totalResultSize, core.getTotalResultSize());
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(store.unitCount(), 2);
}

// ---- MoveResults ----

TEST_F(Change, MoveTakesRowsAndFilesToTheDestination) {
    ASSERT_EQ(addProject(c(), "P2").code, OK);
    storeAll(DEF, {"A", "B", "C"});
    Project::ResultRow before = store.row(DEF, "A");
    uint32_t id = nextID();
    // Sent by hand with a known identifier, so that waitSignal can pick out the response and its
    // sequence number can be compared with those of the signals that follow.
    ASSERT_EQ(c().accept(PATH, "MoveResults", Args().u(id).s(DEF).s("P2").as({"A", "B"}).u(0)), 0);
    Message resp;
    ASSERT_TRUE(c().waitSignal(id, resp, "MoveResultsResponse"));
    EXPECT_EQ(resp.u(1), OK);
    Project::Core src, dest;
    // Field 2 holds the source's core and field 3 the destination's. Field 4 lists the names that
    // stayed behind, none here.
    ASSERT_TRUE(decode(resp.bytes(2), src));
    ASSERT_TRUE(decode(resp.bytes(3), dest));
    EXPECT_EQ(src.getNumResults(), 1u);
    EXPECT_EQ(dest.getNumResults(), 2u);
    EXPECT_TRUE(resp.strings(4).empty());
    // ProjectChanged signals may arrive after the response, so the barrier has to pass before the
    // received messages are read. The sequence check skips signals from the setup above. What
    // remains must be one signal for the source, then one for the destination.
    ASSERT_TRUE(c().barrier(nextID()));
    std::vector<std::string> changed;
    for (const Message& m : c().received())
        if (m.member == "ProjectChanged" && m.seq > resp.seq) {
            Project::Core core;
            ASSERT_TRUE(decode(m.bytes(2), core));
            changed.push_back(core.getName());
        }
    EXPECT_EQ(changed, (std::vector<std::string>{"DEFAULT", "P2"}));

    EXPECT_EQ(store.names(DEF), std::vector<std::string>{"C"});
    EXPECT_EQ(store.names("P2"), (std::vector<std::string>{"A", "B"}));
    Project::ResultRow after = store.row("P2", "A");
    // The row moves with its file name and date unchanged; the file is not given a new version on
    // the way.
    EXPECT_EQ(after.getFileName(), before.getFileName());
    EXPECT_EQ(after.getDate(), before.getDate());
    EXPECT_EQ(store.unitCount(), 3);
    expectConsistent(store, DEF);
    expectConsistent(store, "P2");
}

TEST_F(Change, MoveLeavesDuplicatesUnlessForced) {
    ASSERT_EQ(addProject(c(), "P2").code, OK);
    storeAll(DEF, {"A", "B"}, 1700000001);
    storeAll("P2", {"A", "B"}, 1700000002);
    // Names taken in the destination do not make the move fail: the code is OK, and the caller
    // learns only from field 4 that both results stayed where they were.
    Answer a = moveResults(c(), DEF, "P2", {"A", "B"});
    ASSERT_EQ(a.code, OK);
    EXPECT_EQ(a.response.strings(4), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(store.names(DEF).size(), 2u);
    EXPECT_EQ(timeOf("P2", "A"), 1700000002);

    // With force the source's results, stamped ...01, take the place of those stamped ...02, and
    // the source ends up empty.
    a = moveResults(c(), DEF, "P2", {"A", "B"}, true);
    ASSERT_EQ(a.code, OK);
    EXPECT_TRUE(a.response.strings(4).empty());
    EXPECT_TRUE(store.names(DEF).empty());
    EXPECT_EQ(timeOf("P2", "A"), 1700000001);
    EXPECT_EQ(timeOf("P2", "B"), 1700000001);
    expectConsistent(store, DEF);
    expectConsistent(store, "P2");
}

TEST_F(Change, MoveRefusals) {
    ASSERT_EQ(addProject(c(), "P2").code, OK);
    storeAll(DEF, {"A"});
    struct Case {
        const char* what;
        std::string src, dest;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"same project", DEF, DEF, BAD_ARGS},
        {"both empty", "", "", BAD_ARGS},
        {"empty source", "", "P2", BAD_ARGS},
        {"empty destination", DEF, "", BAD_ARGS},
        {"unknown destination", DEF, "nope", NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Answer a = moveResults(c(), k.src, k.dest, {"A"});
        EXPECT_EQ(a.code, k.code);
        EXPECT_TRUE(a.response.bytes(2).empty());
        EXPECT_TRUE(a.response.bytes(3).empty());
        EXPECT_EQ(store.names(DEF), std::vector<std::string>{"A"});
    }
}

TEST_F(Change, MoveRespectsTheDestinationsRoom) {
    ASSERT_EQ(addProject(c(), "P2").code, OK);
    // P2 is added over the bus while the daemon runs, but the rows are seeded with it stopped, so
    // that it starts up on the full projects.
    stop();
    std::list<Project::ResultRow> full, src;
    for (int i = 0; i < 4990; ++i) full.push_back(seedRow("D" + std::to_string(i)));
    for (int i = 0; i < 11; ++i) src.push_back(seedRow("S" + std::to_string(i)));
    store.seedRows("P2", full);
    store.seedRows(DEF, src);
    start();
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("S" + std::to_string(i));
    // 4990 + 11 = 5001 results are one too many. The empty list on the next line means all 11 and
    // fails in the same way, while two names give 4992 and fit.
    EXPECT_EQ(moveResults(c(), DEF, "P2", eleven).code, LIMIT);
    EXPECT_EQ(moveResults(c(), DEF, "P2", {}).code, LIMIT);
    EXPECT_EQ(moveResults(c(), DEF, "P2", {"S1", "S2"}).code, OK);
    EXPECT_EQ(store.core("P2").getNumResults(), 4992u);
    // 11 - 2 = 9: had a refused move taken some results before it hit the limit, fewer would be
    // left here.
    EXPECT_EQ(store.core(DEF).getNumResults(), 9u);
}

// ---- MarkUploadedResults ----

TEST_F(Change, MarkUploadedReadsTheListAndMovesClearTheMark) {
    ASSERT_EQ(addProject(c(), "P2").code, OK);
    storeAll(DEF, {"A", "B", "C"});
    // The variable b holds the identifier of C, not of B. B stays unmarked until the link is tried
    // below.
    int a = store.row(DEF, "A").getID(), b = store.row(DEF, "C").getID();
    Bytes ids;
    // Each identifier is four bytes, lowest first: 99999 is 0x0001869F and is written 9F 86 01 00.
    // It matches no result here and is passed over without an error, so the uploaded count ends at
    // 2.
    for (int id : {a, b, 99999})
        for (int i = 0; i < 4; ++i) ids.push_back(uint8_t(unsigned(id) >> (8 * i)));
    ids.push_back(0xEE);  // trailing bytes are no identifier
    std::string list = root.at("uploaded.lst");
    // The number 201 is what makes the file an uploaded list: the refusal test below writes a list
    // under 200 and gets BAD_ARGS.
    writePFile(list, 201, ids);
    Answer m = ask(c(), "MarkUploadedResults", Args().s(DEF).s(list));
    ASSERT_EQ(m.code, OK);
    EXPECT_TRUE(store.row(DEF, "A").isUploaded());
    EXPECT_FALSE(store.row(DEF, "B").isUploaded());
    EXPECT_TRUE(store.row(DEF, "C").isUploaded());
    EXPECT_EQ(store.core(DEF).getNumUploaded(), 2u);
    // Through a link, as a drive may hold it.
    std::string link = root.at("link.lst");
    // A list that only the link leads to.
    const int bid = store.row(DEF, "B").getID();
    writePFile(root.at("b.lst"), 201,
               Bytes{uint8_t(bid), uint8_t(bid >> 8), uint8_t(bid >> 16), uint8_t(bid >> 24)});
    ASSERT_EQ(symlink(root.at("b.lst").c_str(), link.c_str()), 0);
    EXPECT_EQ(ask(c(), "MarkUploadedResults", Args().s(DEF).s(link)).code, OK);
    EXPECT_TRUE(store.row(DEF, "B").isUploaded()) << "the list the link leads to was not read";

    ASSERT_EQ(moveResults(c(), DEF, "P2", {"A"}).code, OK);
    // A was marked before the move, so the mark is cleared by the move itself.
    EXPECT_FALSE(store.row("P2", "A").isUploaded());
}

TEST_F(Change, MarkUploadedRefusesWhatIsNoUploadedList) {
    storeAll(DEF, {"A"});
    const std::string dir = root.at("lists/");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    writePFile(dir + "type200", 200, {1, 0, 0, 0});
    // Three bytes do not make up a single identifier. Trailing bytes are passed over only after at
    // least one whole identifier.
    writePFile(dir + "short", 201, {1, 0, 0});
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "folder").c_str(), 0755), 0);
    {
        // Larger than any list of the unit's results can be: a well-formed
        // list of A's identifier over and over, 2 MiB.
        const int a = store.row(DEF, "A").getID();
        // Four bytes are added per turn, so the loop ends at exactly 2 MiB, or 524288 identifiers.
        // They are A's real one, so the check for A's mark below would show if the list had been
        // used.
        Bytes ids;
        while (ids.size() < 2 * 1024 * 1024)
            for (int i = 0; i < 4; ++i) ids.push_back(uint8_t(unsigned(a) >> (8 * i)));
        writePFile(dir + "big", 201, ids);
    }
    std::ofstream(dir + "text") << "1 2 3\n";
    const char* const cases[] = {"type200", "short", "fifo", "folder", "big", "text", "missing"};
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        Answer a = ask(c(), "MarkUploadedResults", Args().s(DEF).s(dir + name));
        EXPECT_EQ(a.code, BAD_ARGS);
        EXPECT_TRUE(a.response.bytes(2).empty());
    }
    // This device never reports an end of file, so a reader that waits for one would not come
    // back.
    Answer dev = ask(c(), "MarkUploadedResults", Args().s(DEF).s("/dev/zero"));
    EXPECT_EQ(dev.code, BAD_ARGS);
    EXPECT_FALSE(store.row(DEF, "A").isUploaded());

    // What is no regular file is never opened (a device's driver would run):
    // a FIFO's waiting writer is not woken.
    std::atomic<bool> woken{false};
    // Opening a FIFO for writing blocks until some process opens it for reading, so woken turning
    // true means that the read end was opened. From here to the join only EXPECT is used: an
    // ASSERT would return with the thread still joinable, and its destructor would end the whole
    // program.
    std::thread writer([&] {
        int fd = ::open((dir + "fifo").c_str(), O_WRONLY | O_CLOEXEC);
        woken = true;
        if (fd >= 0) ::close(fd);
    });
    EXPECT_EQ(ask(c(), "MarkUploadedResults", Args().s(DEF).s(dir + "fifo")).code, BAD_ARGS);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!woken && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(woken) << "the FIFO was opened";
    // The test opens the read end itself to release the writer, or join would wait forever.
    // O_NONBLOCK lets this open return even if no writer is there yet, and the descriptor stays
    // open until after the join so that a late writer gets through as well.
    int reader = ::open((dir + "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
}
