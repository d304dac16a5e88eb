// The trace and tweak methods of "/StorageManager" over the bus: what each
// answers, and what the trace buffer then keeps and writes where.
#include <algorithm>

#include <sqlite3.h>

#include "StorageKit.h"
#include "model/FiberObjects.h"
#include "trace/ChannelTable.h"

using namespace StorageKit;

namespace {

// Apart from errorLines(), the helpers call the daemon over the bus, and the calls are traced too:
// the tests use channels() both to read the table and to fill the buffer.
class Trace : public DaemonTest {
protected:
    uint32_t cfg(int maxcmds, int dumplevel, int flushtoerrlog, int maxentries) {
        return askStorage(c(), "TraceCfg",
                          Args().i(maxcmds).i(dumplevel).i(flushtoerrlog).i(maxentries).i(0))
            .code;
    }
    // EXPECT is used because ASSERT needs a void function; after a failure the caller still gets a
    // table, perhaps an empty one, which is why setting() checks the size.
    ChannelTable channels() {
        Answer a = askStorage(c(), "DumpTraceChannels", Args());
        EXPECT_EQ(a.code, OK);
        ChannelTable t;
        EXPECT_TRUE(decode(a.response.bytes(2), t));
        return t;
    }
    unsigned setting(int chan) {
        ChannelTable t = channels();
        return chan < int(t.channels().size()) ? t.channels()[size_t(chan)].setting : 0;
    }
    uint32_t flush(bool trim, bool toErrorLog) {
        return askStorage(c(), "FlushTraceBuffer", Args().u(trim).u(toErrorLog)).code;
    }
    // Lines in the error log.
    size_t errorLines() {
        std::string log = readFile(root.at("storaged.log"));
        return size_t(std::count(log.begin(), log.end(), '\n'));
    }
};

}  // namespace

TEST_F(Trace, ChannelsAreSetAndDumped) {
    ChannelTable t = channels();
    // Stops on another size, since the next line indexes 19. With 32 channels the valid numbers
    // are 0 to 31, so -1 and 32 at the end are the nearest ones outside.
    ASSERT_EQ(t.channels().size(), 32u);
    EXPECT_EQ(t.channels()[19].name, "channel19");
    const unsigned before = setting(19);
    // The flag has to start clear, or setting it would change nothing and clearing it would not
    // lead back to the first value.
    EXPECT_EQ(before & TRACE_PROGRESS, 0u);
    EXPECT_EQ(askStorage(c(), "SetTraceChannel", Args().i(19).u(TRACE_PROGRESS).u(1)).code, OK);
    EXPECT_EQ(setting(19), before | TRACE_PROGRESS);
    EXPECT_EQ(askStorage(c(), "SetTraceChannel", Args().i(19).u(TRACE_PROGRESS).u(0)).code, OK);
    EXPECT_EQ(setting(19), before);
    for (int chan : {-1, 32})
        EXPECT_EQ(askStorage(c(), "SetTraceChannel", Args().i(chan).u(1).u(1)).code, FAILURE);
}

TEST_F(Trace, SettingsAreAppliedInOrderAndBounded) {
    // The rows run in order against one daemon, each on what the earlier ones left. -1 leaves a
    // setting as it is, so the 5 entries of the second row last to the end; the row that turns
    // flushtoerrlog on is followed by one that turns it off.
    struct {
        int maxcmds, dumplevel, flushtoerrlog, maxentries;
        uint32_t code;
    } cases[] = {
        {-1, -1, -1, -1, OK}, {0, 0, 0, 5, OK},     {5, 3, 0, 100, BAD_ARGS},
        {-1, -2, -1, -1, BAD_ARGS}, {-1, -1, 2, -1, BAD_ARGS}, {-1, 2, 1, -1, OK},
        {-1, -1, 0, -1, OK},
        // No call makes the buffer unbounded, or keep nothing.
        {-1, -1, -1, -2, BAD_ARGS}, {-1, -1, -1, 0, BAD_ARGS}, {-2, -1, -1, -1, BAD_ARGS},
        {3, -1, -1, -1, OK},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.maxcmds) + " " + std::to_string(k.dumplevel) + " " +
                     std::to_string(k.flushtoerrlog) + " " + std::to_string(k.maxentries));
        EXPECT_EQ(cfg(k.maxcmds, k.dumplevel, k.flushtoerrlog, k.maxentries), k.code);
    }
    // The buffer still keeps the 5 entries set before the refusals.
    for (int i = 0; i < 10; ++i) channels();
    // Counted after the ten calls, so lines logged during them do not matter. Had the refused 100
    // been taken, the flush could write more than 5 entries: with 40 lines before, the log must
    // have 41 to 45 after.
    const size_t before = errorLines();
    EXPECT_EQ(flush(false, true), OK);
    EXPECT_GT(errorLines(), before);
    EXPECT_LE(errorLines(), before + 5);
}

TEST_F(Trace, FlushesGoWhereTheyAreSent) {
    const size_t before = errorLines();
    // Trim first, then the error log: trimmed, but not to the error log.
    EXPECT_EQ(flush(true, false), OK);
    EXPECT_EQ(errorLines(), before);
    EXPECT_EQ(flush(false, true), OK);
    EXPECT_GT(errorLines(), before);

    // Automatic flushing writes each command's trace to the trace log once
    // it ran, before the next command.
    EXPECT_EQ(askStorage(c(), "SetAutoFlush", Args().u(2)).code, OK);
    channels();
    EXPECT_EQ(askStorage(c(), "SetAutoFlush", Args().u(0)).code, OK);
    // No waiting is needed: the second SetAutoFlush has been answered, so the trace of the command
    // ahead of it is already written.
    EXPECT_NE(daemon->log().find("DumpTraceChannels"), std::string::npos);
    // Runs with automatic flushing off. The further call after it gives a flush the same chance to
    // happen as above, so that a missing name is not just a late write.
    askStorage(c(), "GetStorageStatus", Args());
    channels();
    EXPECT_EQ(daemon->log().find("GetStorageStatus"), std::string::npos);
}

namespace {

// A package whose copper cable group is a hidden one (its name begins with ".").
class TweakTest : public DaemonTest {
protected:
    // The base SetUp() comes last: the rename must be done and the database closed before anything
    // it starts can open the package.
    void SetUp() override {
        seedSystemFiles(root);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root.system() + "data/specs/copper_cables.sql").c_str(), &db),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "UPDATE CopperGroups SET name = '.Copper Cables 1' "
                               "WHERE name = 'Copper Cables 1';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // An UPDATE that matches no row also returns SQLITE_OK; the count of changed rows shows
        // that the group was there to rename.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
        DaemonTest::SetUp();
    }
    // The call only gets the request accepted; the list comes in a signal with the same id, so the
    // id is taken first and used for both.
    std::vector<std::string> copperCableGroups() {
        const uint32_t id = nextRequestID();
        EXPECT_EQ(c().accept("/LimitManager", "GetCopperCableGroups",
                             withID(id, Args().s("/").u(1).u(0))),
                  0);
        Message m;
        Tarsel::FolderMetadataList list;
        std::vector<std::string> names;
        if (!c().waitSignal(id, m, "GetGroupsResponse") || !decode(m.bytes(2), list))
            return {"<no groups>"};
        for (unsigned i = 0; i < list.getCount(); ++i) names.push_back(list.get(i).name);
        return names;
    }
    bool hiddenShown() {
        std::vector<std::string> g = copperCableGroups();
        return std::find(g.begin(), g.end(), ".Copper Cables 1") != g.end();
    }
};

}  // namespace

// The one tweak shows hidden folders while it is on; any other name is refused.
TEST_F(TweakTest, ShowHiddenFoldersIsTheOneTweak) {
    EXPECT_FALSE(hiddenShown());
    struct {
        const char* name;
        uint32_t value;
        uint32_t code;
        // Whether the group is listed after the row. A refused row keeps the state before it: rows
        // two and three pass 0, which would hide the group if their names were taken.
        bool shown;
    } cases[] = {{"show-hidden-folders", 7, OK, true},
                 {"showHiddenFolders", 0, BAD_ARGS, true},
                 {"", 0, BAD_ARGS, true},
                 {"show-hidden-folders", 0, OK, false},
                 {"show-hidden-folders", 1, OK, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.value));
        EXPECT_EQ(askStorage(c(), "Tweak", Args().s(k.name).u(k.value).s("")).code, k.code);
        EXPECT_EQ(hiddenShown(), k.shown);
    }
}
