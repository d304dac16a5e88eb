// The group tree on a real database: path resolution, adding, listing with
// region masks and emptiness, parent paths.
#include <gtest/gtest.h>

#include "FiberTables.h"
#include "LimitDB.h"
#include "limits_helpers.h"
#include "storageif/StorageCodes.h"

using namespace LimitsTest;
using namespace PSS;

namespace {

// Each test gets its own in-memory database, so keys and rows never carry over from one test to
// the next. The helpers build a FiberGroupsTable for one call only, which leaves the open
// connection as the only shared state.
class GroupTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
        // This form of createLimitDB works on an open connection; a ":memory:" database has no
        // path that a second connection could open.
        ASSERT_EQ(SQLITE_OK, LimitDB::createLimitDB(db, false, 0, 0, 0));
    }
    void TearDown() override { sqlite3_close(db); }

    // The default region of -1 has all 32 bits set, so such a group matches whatever region mask a
    // listing uses.
    int add(const char* path, int type = 1, int order = 0, int region = -1) {
        return FiberGroupsTable(db, FIBER_GROUPS_TABLE).addGroup(path, type, order, region);
    }
    // A path that does not resolve still answers SQLITE_OK, so callers must read found before they
    // use the key.
    int key(const char* path, int type, bool& found) {
        int k = -1;
        EXPECT_EQ(SQLITE_OK, FiberGroupsTable(db, FIBER_GROUPS_TABLE).getGroupKey(path, type, found, k));
        return k;
    }
    // ASSERT_EQ returns only from this helper, so after a failed add the calling test is marked as
    // failed but carries on.
    void addLimit(const char* group, const char* name, unsigned modes, int type = 1) {
        Tarsel::FiberLimit l = limit(name, static_cast<Tarsel::FiberLimit::Type>(type), modes);
        l.setDefinition(bytes(10));
        ASSERT_EQ(DAL_SUCCESS, LimitDB::addFiberLimit(db, group, -1, &l, false));
    }
    std::vector<std::string> list(const char* path, int mode = 3, int region = -1,
                                  int type = 1) {
        Tarsel::FolderMetadataList l;
        EXPECT_EQ(DAL_SUCCESS,
                  FiberGroupsTable(db, FIBER_GROUPS_TABLE).getGroups(path, type, mode, region, l));
        return names(l);
    }
    sqlite3* db = nullptr;
};

// The cases cover repeated, trailing and absent slashes, which resolve alike, and letter case,
// which has to match. "/A/B" is missing under type 2 although "/A" exists there, because B was
// added under type 1 only.
TEST_F(GroupTree, PathsResolveWithinTheirType) {
    ASSERT_EQ(DAL_SUCCESS, add("/A"));
    ASSERT_EQ(DAL_SUCCESS, add("/A/B"));
    ASSERT_EQ(DAL_SUCCESS, add("/A", 2));
    bool found = false;
    struct Case {
        const char* path;
        int type;
        bool found;
    } cases[] = {
        {"", 1, true}, {"/", 1, true}, {"//", 2, true}, {"/A//B/", 1, true}, {"A/B", 1, true},
        {"/A/B", 2, false}, {"/A/C", 1, false}, {"/a", 1, false},
    };
    int rootKey = key("/", 1, found);
    // Key 1 is the root for both types: the "//" case below looks it up as type 2 and expects 1
    // again.
    EXPECT_EQ(1, rootKey);
    int bKey = key("/A/B", 1, found);
    for (const Case& c : cases) {
        int k = key(c.path, c.type, found);
        EXPECT_EQ(c.found, found) << c.path;
        if (c.found) {
            // Of the cases that resolve, those with a B in the path must give the key of "/A/B";
            // the others all name the root.
            EXPECT_EQ(std::string(c.path).find('B') != std::string::npos ? bKey : 1, k) << c.path;
        }
    }
}

TEST_F(GroupTree, AddingNeedsTheParentAndANewName) {
    struct Case {
        const char* path;
        int type;
        int dal;
    } cases[] = {
        {"/A/B", 1, DAL_INVALID_ARGUMENT},  // no /A yet
        {"/", 1, DAL_INVALID_ARGUMENT},
        {"/A", 1, DAL_SUCCESS},
        {"/A", 1, DAL_ALREADY_EXISTS},  // a constraint failure, mapped
        {"/A", 2, DAL_SUCCESS},
        {"/A/B", 2, DAL_SUCCESS},
    };
    // The cases build on each other in one database, so their order matters: "/A/B" is refused
    // first and could only succeed after "/A" of the same type is in.
    for (const Case& c : cases) EXPECT_EQ(c.dal, add(c.path, c.type)) << c.path << " " << c.type;
    EXPECT_EQ(DAL_ERROR, add(nullptr));
    EXPECT_EQ(DAL_INVALID_ARGUMENT, add(("/" + std::string(256, 'x')).c_str()));
}

TEST_F(GroupTree, ListingShowsNonEmptyVisibleGroupsInOrder) {
    add("/Z", 1, 1);
    add("/Y", 1, 2);
    add("/Hidden", 1, 0, 0x4);  // region 2 only
    add("/Empty", 1, 3);
    add("/Parent", 1, 4);
    add("/Parent/Leaf", 1, 0);
    add("/OnlyEmptyChildren", 1, 5);
    add("/OnlyEmptyChildren/E", 1, 0);
    addLimit("/Z", "z", 1);
    addLimit("/Y", "y", 2);
    addLimit("/Hidden", "h", 3);
    addLimit("/Parent/Leaf", "leaf", 3);
    addLimit("/OnlyEmptyChildren", "own", 3);  // beside children: not looked at

    // Order indexes 0, 1, 2 and 4 give this sequence. Empty has no limits, and OnlyEmptyChildren
    // drops out because its child E has none.
    EXPECT_EQ((std::vector<std::string>{"Hidden", "Z", "Y", "Parent"}), list("/"));
    // Hidden has region mask 0x4, and 0x4 & 0x1 is 0; the others were added with every bit set.
    EXPECT_EQ((std::vector<std::string>{"Z", "Y", "Parent"}), list("/", 3, 0x1));
    // Y's only limit has modes 2, which shares no bit with mode 1, while a limit with modes 3
    // matches either one.
    EXPECT_EQ((std::vector<std::string>{"Hidden", "Z", "Parent"}), list("/", 1));
    EXPECT_EQ((std::vector<std::string>{"Leaf"}), list("/Parent"));

    Tarsel::FolderMetadataList l;
    FiberGroupsTable(db, FIBER_GROUPS_TABLE).getGroups("/Parent", 1, 3, -1, l);
    ASSERT_EQ(1u, l.getCount());
    EXPECT_EQ("/Parent", l.get(0).parentPath);
    Tarsel::FolderMetadataList top;
    FiberGroupsTable(db, FIBER_GROUPS_TABLE).getGroups("/", 1, 3, -1, top);
    EXPECT_EQ("/", top.get(0).parentPath);
    // The indexes follow the listing above: 0 is Hidden, 1 is Z and 3 is Parent.
    EXPECT_TRUE(top.get(3).hasSubgroups);
    EXPECT_FALSE(top.get(1).hasSubgroups);

    Tarsel::FolderMetadataList none;
    // An unknown path is an error, unlike a known group with nothing to show, and the list stays
    // empty.
    EXPECT_EQ(DAL_INVALID_ARGUMENT,
              FiberGroupsTable(db, FIBER_GROUPS_TABLE).getGroups("/Nope", 1, 3, -1, none));
    EXPECT_EQ(0u, none.getCount());
}

TEST_F(GroupTree, DeeperGroupsGetTheirFullParentPath) {
    add("/A");
    add("/A/B");
    add("/A/B/C");
    // Without a limit inside it, C would count as empty and the listing below would have no entry
    // to check.
    addLimit("/A/B/C", "c", 1);
    Tarsel::FolderMetadataList l;
    ASSERT_EQ(DAL_SUCCESS, FiberGroupsTable(db, FIBER_GROUPS_TABLE).getGroups("/A/B", 1, 3, -1, l));
    ASSERT_EQ(1u, l.getCount());
    EXPECT_EQ("/A/B", l.get(0).parentPath);

}

}  // namespace
