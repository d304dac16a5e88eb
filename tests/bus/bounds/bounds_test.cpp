// What a client may store is bounded: each value at its bound is kept, one
// byte more is refused with a bad-argument code and changes nothing. The
// oversized values that used to make a later reply too large for the bus
// are refused, and whatever the card holds, the service answers and stays on
// the bus.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../results/ResultsKit.h"
#include "model/FiberResultMetadata.h"
#include "project/Bounds.h"
#include "project/Lists.h"
#include "project/TestSet.h"

using namespace ResultsKit;
namespace B = Project::Bounds;

namespace {

const Tarsel::FiberTestType FIBER_KINDS[] = {
    Tarsel::FIBER_TEST_OTDR, Tarsel::FIBER_TEST_LOSS_LENGTH, Tarsel::FIBER_TEST_POWER_METER,
    Tarsel::FIBER_TEST_INSPECTION};

// Records of exactly `bytes` bytes: a limit name pads them.
Bytes copperSetOf(size_t bytes, const std::string& name = "Set", int id = -1) {
    Project::CopperTestSet s;
    s.setModuleID(0x201);
    s.setName(name);
    s.setID(id);
    s.setLimitName(std::string(bytes - s.toBytes().size(), 'L'));
    return s.toBytes();
}

Bytes fiberOf(size_t bytes, Tarsel::FiberTestType type = Tarsel::FIBER_TEST_LOSS_LENGTH) {
    Tarsel::FiberTest t = fiber(type);
    t.setLimitName("");
    t.setLimitName(std::string(bytes - bytesOf(t).size(), 'L'));
    return bytesOf(t);
}

Bytes copperOf(size_t bytes) {
    Tarsel::CopperTest t;
    Bytes bare = copperBytes();
    EXPECT_TRUE(decode(bare, t));
    t.setLimitName("");
    t.setLimitName(std::string(bytes - bytesOf(t).size(), 'L'));
    return bytesOf(t);
}

Args fiberArgs(const std::string& proj, const std::string& res, const Bytes& test) {
    return Args().s(proj).s(res).u(0).u(0).u(0).u(0).ay(test);
}

// What a refused request must leave as it was: the master's projects and
// operators, the project folders, each project's core and result files.
std::string snapshot(const ScratchRoot& root, const Store& store) {
    std::string out;
    Project::ProjectSummaryList projects;
    EXPECT_EQ(Project::MasterDB::getProjectList(store.master(), projects), 0);
    for (const Project::ProjectRow& p : projects.items()) {
        out += "project " + p.name + "@" + p.folder + "\n";
        Project::Core core = store.core(p.name);
        Bytes b = bytesOf(core);
        out.append(b.begin(), b.end());
        for (const std::string& f : store.files(p.name)) out += "\n file " + f;
        out += "\n";
    }
    std::list<std::string> ops;
    EXPECT_EQ(Project::MasterDB::getOperatorList(store.master(), ops), 0);
    for (const std::string& op : ops) out += "operator " + op + "\n";
    const std::string projectsDir = root.userdata() + "projects/";
    for (const std::string& f : listDir(projectsDir))
        if (isDir(projectsDir + f)) out += "folder " + f + "\n";
    return out;
}

class BoundsTest : public DaemonTest {};

}  // namespace

TEST_F(BoundsTest, EachValueAtItsBoundIsKeptAndOneByteMoreIsRefused) {
    ASSERT_EQ(addProject(c(), "P").code, OK);
    ASSERT_EQ(addProject(c(), "Q").code, OK);
    ASSERT_EQ(storeFiber(c(), "P", "r", fiberBytes()).code, OK);
    Answer set = ask(c(), "AddTestSet", Args().s("P").ay(copperSetOf(100)));
    ASSERT_EQ(set.code, OK);
    const int setID = set.response.i(2);

    auto n = [](size_t count, char c) { return std::string(count, c); };
    const size_t F = B::MAX_FILE_NAME_BYTES, N = B::MAX_NAME_BYTES, S = B::MAX_TEST_SET_BYTES,
                 T = B::MAX_TEST_BYTES;
    struct Case {
        const char* member;
        Args atBound, over;
    };
    const Case cases[] = {
        {"AddProject", Args().s(n(F, 'a')), Args().s(n(F + 1, 'a'))},
        // Each "%" is three bytes once escaped.
        {"AddProject", Args().s(n(F / 3, '%')), Args().s(n(F / 3 + 1, '%'))},
        {"SetProjectName", Args().s("Q").s(n(F, 'b')), Args().s(n(F, 'b')).s(n(F + 1, 'b'))},
        {"CloneProject", Args().s("P").s(n(F, 'c')), Args().s("P").s(n(F + 1, 'c'))},
        {"AddOperator", Args().s(n(N, 'o')), Args().s(n(N + 1, 'o'))},
        {"SetOperator", Args().s("P").s(n(N, 'o')), Args().s("P").s(n(N + 1, 'p'))},
        {"SetEndNames", Args().s("P").s(n(N, 'e')).s("2"), Args().s("P").s(n(N + 1, 'e')).s("2")},
        {"SetEndNames", Args().s("P").s("1").s(n(N, 'e')), Args().s("P").s("1").s(n(N + 1, 'e'))},
        {"AddTestSet", Args().s("P").ay(copperSetOf(600, n(N, 's'))),
         Args().s("P").ay(copperSetOf(600, n(N + 1, 's')))},
        {"AddTestSet", Args().s("P").ay(copperSetOf(S)), Args().s("P").ay(copperSetOf(S + 1))},
        {"ModifyTestSet", Args().s("P").ay(copperSetOf(S, "Set", setID)),
         Args().s("P").ay(copperSetOf(S + 1, "Set", setID))},
        // Too long for a file name: a bad argument, not a failure to write.
        {"StoreFiberTest", fiberArgs("P", n(F, 'f'), fiberBytes()),
         fiberArgs("P", n(F + 1, 'f'), fiberBytes())},
        {"StoreFiberTest", fiberArgs("P", "big", fiberOf(T)),
         fiberArgs("P", "big2", fiberOf(T + 1))},
        {"StoreCopperTest", Args().s("P").s("cu").u(0).u(0).u(0).ay(copperOf(T)),
         Args().s("P").s("cu2").u(0).u(0).u(0).ay(copperOf(T + 1))},
        {"RenameResult", Args().s("P").s("r").s(n(F, 'r')).u(0),
         Args().s("P").s(n(F, 'r')).s(n(F + 1, 'r')).u(0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.member);
        EXPECT_EQ(ask(c(), k.member, k.atBound).code, OK);
        const std::string before = snapshot(root, store);
        EXPECT_EQ(ask(c(), k.member, k.over).code, BAD_ARGS);
        EXPECT_TRUE(snapshot(root, store) == before);
    }
    expectConsistent(store, "P");
}

TEST_F(BoundsTest, TheOperatorListHasABound) {
    for (unsigned i = 0; i < B::MAX_OPERATORS; ++i)
        ASSERT_EQ(ask(c(), "AddOperator", Args().s("op" + std::to_string(i))).code, OK) << i;
    EXPECT_EQ(ask(c(), "AddOperator", Args().s("one more")).code, LIMIT);
    EXPECT_EQ(ask(c(), "DeleteOperator", Args().s("op7")).code, OK);
    EXPECT_EQ(ask(c(), "AddOperator", Args().s("one more")).code, OK);
    Answer list = ask(c(), "GetOperatorList", Args());
    EXPECT_EQ(list.code, OK);
    EXPECT_EQ(list.response.strings(2).size(), B::MAX_OPERATORS);
}

// Two project names of 17 MiB, 34 operator names of 1 MiB, a result of four
// 10 MiB tests: each would make its list or read too large for one message.
TEST_F(BoundsTest, TheOversizedValuesAreRefusedAndEveryReplyStillFits) {
    for (char i : {'1', '2'})
        EXPECT_EQ(addProject(c(), std::string(17u << 20, 'p') + i).code, BAD_ARGS);
    EXPECT_EQ(ask(c(), "GetProjectList", Args()).code, OK);
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ(ask(c(), "AddOperator", Args().s(std::string(1u << 20, 'o') + std::to_string(i)))
                      .code,
                  BAD_ARGS);
    EXPECT_EQ(ask(c(), "GetOperatorList", Args()).code, OK);
    for (Tarsel::FiberTestType kind : FIBER_KINDS) {
        EXPECT_EQ(storeFiber(c(), "DEFAULT", "merged", fiberOf(5u << 20, kind)).code, BAD_ARGS);
        // Over the bytes any request may carry: not even queued.
        EXPECT_EQ(storeFiber(c(), "DEFAULT", "merged", fiberOf(10u << 20, kind)).accepted, 1);
    }
    EXPECT_EQ(ask(c(), "GetFiberTestMetadata", Args().s("DEFAULT").s("merged")).code, NOT_FOUND);

    // Tests each at their bound: the merge stops before the result passes its own.
    for (int k = 0; k < 4; ++k) {
        Bytes test = fiberOf(B::MAX_TEST_BYTES, FIBER_KINDS[k]);
        EXPECT_EQ(storeFiber(c(), "DEFAULT", "merged", test).code, k < 3 ? OK : BAD_ARGS) << k;
    }
    Answer md = ask(c(), "GetFiberTestMetadata", Args().s("DEFAULT").s("merged"));
    ASSERT_EQ(md.code, OK);
    Tarsel::FiberResultMetadata metadata;
    ASSERT_TRUE(decode(md.response.bytes(2), metadata));
    EXPECT_EQ(metadata.getTests().size(), 3u);
    expectConsistent(store, "DEFAULT");
    EXPECT_TRUE(daemon->running());
}

// Values no client can store any more (a card written by an older build, a
// copied database): the replies that would carry them go out as failures
// without their payload, and the service goes on answering.
TEST_F(BoundsTest, WhateverTheCardHoldsTheServiceStaysOnTheBus) {
    stop();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.master().c_str(), &db), SQLITE_OK);
    auto insert = [&](const char* sql, const std::string& a, const std::string& b) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_bind_text(s, 1, a.data(), int(a.size()), SQLITE_STATIC);
        if (!b.empty()) sqlite3_bind_text(s, 2, b.data(), int(b.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(s);
    };
    for (char i : {'1', '2'})
        insert("INSERT INTO Projects (name, folder) VALUES (?, ?);",
               std::string(17u << 20, 'p') + i, std::string("9") + i);
    for (int i = 0; i < 34; ++i)
        insert("INSERT INTO Operators (name) VALUES (?);",
               std::string(1u << 20, 'o') + std::to_string(i), "");
    sqlite3_close(db);
    // A project whose operator no client could set now: it stays usable.
    ASSERT_EQ(sqlite3_open((store.dir("DEFAULT") + "/project.sql").c_str(), &db), SQLITE_OK);
    insert("UPDATE Core SET operator = ?;", std::string(1u << 20, 'o'), "");
    sqlite3_close(db);

    Tarsel::FiberResult result;
    for (Tarsel::FiberTestType kind : FIBER_KINDS) {
        Tarsel::FiberTest* t = new Tarsel::FiberTest(fiber(kind));
        t->setLimitName(std::string(10u << 20, 'L'));
        ASSERT_EQ(result.mergeTest(t, false, false), 0);
    }
    result.getSummary().setResultName("merged");
    uint32_t size = 0;
    ASSERT_EQ(Tarsel::FiberResultWriter().writeResult(store.dir("DEFAULT") + "/merged_0.tst", size,
                                                       result, true),
              0);
    store.seedRows("DEFAULT", {seedRow("merged", Tarsel::RESULT_TYPE_FIBER, 0, 1, false, size)});
    start();

    const std::pair<const char*, Args> reads[] = {
        {"GetProjectList", Args()},
        {"GetOperatorList", Args()},
        {"GetFiberTestMetadata", Args().s("DEFAULT").s("merged")},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.first);
        Answer a = ask(c(), r.first, r.second);
        EXPECT_EQ(a.code, FAILURE);
        ASSERT_GE(a.response.args.size(), 3u);
        EXPECT_TRUE(a.response.args[2].bytes.empty() && a.response.args[2].strings.empty());
        EXPECT_TRUE(c().nameHasOwner(BusClient::SERVICE));
    }
    Args otdr = Args().s("DEFAULT").s("merged").u(Tarsel::FIBER_TEST_OTDR);
    EXPECT_EQ(ask(c(), "GetFiberTest", otdr).code, OK);
    EXPECT_EQ(ask(c(), "SetEndNames", Args().s("DEFAULT").s("near").s("far")).code, OK);
    EXPECT_EQ(store.core("DEFAULT").getOperator().size(), 1u << 20);
    EXPECT_EQ(ask(c(), "SetOperator", Args().s("DEFAULT").s(std::string(1u << 20, 'x'))).code,
              BAD_ARGS);
    EXPECT_EQ(store.core("DEFAULT").getEnd1Name(), "near");
    EXPECT_TRUE(daemon->running());
}
