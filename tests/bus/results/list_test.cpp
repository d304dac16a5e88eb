// "GetResultSummaryList": filtering, sorting and paging of a project's
// summaries, and the arguments it refuses.
#include "ResultsKit.h"

using namespace ResultsKit;

namespace {

const char* const DEF = "DEFAULT";

class List : public DaemonTest {
protected:
    // The rows are seeded while the daemon is stopped, so it starts up on them. They hold ties on
    // purpose: a1 and d4 share a date, and a1, c3 and e5 share a size, so the order within equal
    // keys can be checked.
    void SetUp() override {
        DaemonTest::SetUp();
        stop();
        // name, type (1 copper, 2 fiber), date, verdict, uploaded, size
        store.seedRows(DEF, {
                                seedRow("a1", 2, 300, 1, false, 4096),
                                seedRow("B2", 1, 100, 3, true, 8192),
                                seedRow("c3", 2, 200, 2, false, 4096),
                                seedRow("d4", 1, 300, 1, false, 12288),
                                seedRow("e5", 2, 50, 4, true, 4096),
                                seedRow("f6", 2, 400, 3, false, 16384),
                            });
        start();
    }
};

// Builds a filter inside an expression, so that each case below can hold its own in the table.
PSS::ResultFilter filterOf(std::function<void(PSS::ResultFilter&)> set) {
    PSS::ResultFilter f;
    set(f);
    return f;
}

using Names = std::vector<std::string>;

}  // namespace

TEST_F(List, FiltersSortsAndPages) {
    using F = PSS::ResultFilter;
    struct Case {
        const char* what;
        uint32_t field, order;
        F filter;
        uint32_t max, offset;
        Names page;
        unsigned total;
    };
    const F all;
    // Names sort by byte value, so B2 comes before a1. Equal keys fall back to the name, and the
    // downward order turns that round too: by date down, d4 comes before a1. A max of 0 sets no
    // limit. The total counts what passes the filter, before paging: fiber results by date down
    // are f6, a1, c3, e5, so offset 1 and max 2 give a1 and c3 with a total of 4.
    const std::vector<Case> cases = {
        {"name", 0, 0, all, 0, 0, {"B2", "a1", "c3", "d4", "e5", "f6"}, 6},
        {"name down", 0, 1, all, 0, 0, {"f6", "e5", "d4", "c3", "a1", "B2"}, 6},
        {"date, ties by name", 1, 0, all, 0, 0, {"e5", "B2", "c3", "a1", "d4", "f6"}, 6},
        {"date down", 1, 1, all, 0, 0, {"f6", "d4", "a1", "c3", "B2", "e5"}, 6},
        {"type", 2, 0, all, 0, 0, {"B2", "d4", "a1", "c3", "e5", "f6"}, 6},
        {"status", 3, 0, all, 0, 0, {"a1", "d4", "c3", "B2", "f6", "e5"}, 6},
        {"size down", 4, 1, all, 0, 0, {"f6", "d4", "B2", "e5", "c3", "a1"}, 6},
        {"fiber only", 0, 0, filterOf([](F& f) { f.setResultType(2); }), 0, 0,
         {"a1", "c3", "e5", "f6"}, 4},
        {"uploaded only", 0, 0, filterOf([](F& f) { f.setUploaded(F::UPLOADED_ONLY); }), 0, 0,
         {"B2", "e5"}, 2},
        {"not uploaded, dated 100 to 300", 1, 0, filterOf([](F& f) {
             // The upper end of the range is included: a1 and d4, dated 300, pass, while f6 at 400
             // does not. B2 at 100 drops out because it is uploaded.
             f.setUploaded(F::UPLOADED_NOT);
             f.setDateRange(100, 300);
         }),
         0, 0, {"c3", "a1", "d4"}, 3},
        {"name holds 4", 0, 0, filterOf([](F& f) { f.setNameContains("4"); }), 0, 0, {"d4"}, 1},
        {"failed only", 0, 0, filterOf([](F& f) { f.setStatusMask(1u << 3); }), 0, 0,
         {"B2", "f6"}, 2},
        {"a page", 0, 0, all, 2, 1, {"a1", "c3"}, 6},
        {"the last page", 0, 0, all, 4, 4, {"e5", "f6"}, 6},
        {"past the end", 0, 0, all, 3, 10, {}, 6},
        {"a page of fiber results", 1, 1, filterOf([](F& f) { f.setResultType(2); }), 2, 1,
         {"a1", "c3"}, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Answer a = listResults(c(), DEF, k.field, k.order, filterBytes(k.filter), k.max, k.offset);
        ASSERT_EQ(a.code, OK);
        Tarsel::ResultSummaryList list;
        ASSERT_TRUE(decode(a.response.bytes(2), list));
        EXPECT_EQ(namesOf(list), k.page);
        // An offset past the end is no error: the page is empty and the total still says 6.
        EXPECT_EQ(list.getTotalCount(), k.total);
    }
}

TEST_F(List, SummariesCarryTheRowsMarks) {
    Answer a = listResults(c(), DEF);
    Tarsel::ResultSummaryList list;
    ASSERT_TRUE(decode(a.response.bytes(2), list));
    // Has to be an ASSERT, since the entries are read by index below. The default order is by
    // name, so entry 0 is B2 and entry 1 is a1.
    ASSERT_EQ(list.getCount(), 6u);
    const Tarsel::ResultSummary& b2 = list.get(0);
    Project::ResultRow row = store.row(DEF, "B2");
    EXPECT_EQ(b2.getRowID(), row.getID());
    EXPECT_TRUE(b2.isUploaded());
    EXPECT_EQ(b2.getResultType(), Tarsel::RESULT_TYPE_COPPER);
    EXPECT_EQ(b2.getTime(), 100);
    // The row holds only a verdict, and verdict 3 comes out in the summary as one failed test.
    EXPECT_EQ(b2.getNumFailed(), 1u);
    EXPECT_FALSE(list.get(1).isUploaded());
}

TEST_F(List, RefusedArgumentsAnswerAnEmptyList) {
    PSS::ResultFilter badType;
    // The seeded rows use types 1 and 2; a filter for type 9 is refused outright instead of
    // matching nothing.
    badType.setResultType(9);
    struct Case {
        const char* what;
        std::string proj;
        uint32_t field, order;
        Bytes filter;
        uint32_t code;
    };
    // Sort fields 0 to 4 and orders 0 and 1 work in the test above, so 5 and 2 are the first
    // values past them.
    const std::vector<Case> cases = {
        {"sort field", DEF, 5, 0, filterBytes(), BAD_ARGS},
        {"sort order", DEF, 0, 2, filterBytes(), BAD_ARGS},
        {"empty project", "", 0, 0, filterBytes(), BAD_ARGS},
        {"filter", DEF, 0, 0, filterBytes(badType), BAD_ARGS},
        {"unknown project", "nope", 0, 0, filterBytes(), NOT_FOUND},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Answer a = listResults(c(), k.proj, k.field, k.order, k.filter);
        EXPECT_EQ(a.code, k.code);
        Tarsel::ResultSummaryList list;
        // A refusal still carries bytes that decode as a list, so a caller can decode the answer
        // before it looks at the code. A refused move, by contrast, leaves its fields without any
        // bytes.
        ASSERT_TRUE(decode(a.response.bytes(2), list));
        EXPECT_EQ(list.getCount(), 0u);
    }
    // Bytes that are no filter make no command.
    EXPECT_EQ(c().accept(PATH, "GetResultSummaryList",
                         Args().u(nextID()).s(DEF).u(0).u(0).ay({1, 2, 3}).u(0).u(0)),
              1);
}
