// The daemon killed (SIGKILL, at a crash point) while a selection makes room
// in a full "/Last Used" history, then started again: the history is the one
// of before the selection, its oldest entry still there.
#include <sqlite3.h>

#include "LimitKit.h"

using namespace LimitKit;

namespace {

struct Case {
    const char* member;
    Args head;  // before the name
    const char* file;
    const char* table;
    const char* list;
    Args listTail;  // after "/Last Used"
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.member; }

// Every row of a history table, in key order; "?" when it cannot be read.
std::string rows(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    std::string out = "?";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        std::string sql = "SELECT * FROM '" + table + "' ORDER BY key";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            out.clear();
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    out += t ? reinterpret_cast<const char*>(t) : "NULL";
                    out += '|';
                }
                out += '\n';
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

class HistoryCrash : public LimitBus, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { package(specsDir()); }

    void startWith(const std::vector<std::string>& args) {
        daemon.reset(new Daemon(sharedBus().address(), root, args));
        ASSERT_TRUE(daemon->waitReady()) << daemon->log();
        client.reset(new BusClient(sharedBus().address()));
    }
    uint32_t select(const std::string& name) {
        const Case& c = GetParam();
        return ask(c.member, Args().then(c.head).s(name), std::string(c.member) + "Response").code();
    }
};

TEST_P(HistoryCrash, TheEvictionIsUndoneWithTheSelection) {
    const Case& c = GetParam();
    const std::string db = customDir() + c.file;
    // Eight uses fill the history of the type (and mode or class).
    ASSERT_NO_FATAL_FAILURE(startWith({}));
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(select("*u" + std::to_string(i)), OK) << i;
    stop();
    const std::string before = rows(db, c.table);
    ASSERT_NE(before.find("*u1|"), std::string::npos) << before;

    ASSERT_NO_FATAL_FAILURE(startWith({"--crash-at", "history-row-evicted"}));
    ASSERT_EQ(client->accept(PATH, c.member, Args().u(nextID()).then(c.head).s("*new")), 0);
    ASSERT_EQ(daemon->waitExit(), 128 + 9) << "crash point not reached\n" << daemon->log();
    client.reset();
    daemon.reset();

    ASSERT_NO_FATAL_FAILURE(startWith({}));
    EXPECT_EQ(ask(c.list, Args().s("/Last Used").then(c.listTail), std::string(c.list) + "Response").code(), OK);
    stop();
    EXPECT_EQ(rows(db, c.table), before);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, HistoryCrash,
    ::testing::Values(
        Case{"SelectFiberLimit", Args().u(1).u(1), "custom_fiber_limits.sql", "FiberHistoryTable",
             "GetFiberLimitList", Args().u(1).u(1)},
        Case{"SelectFiberCable", Args().u(1), "custom_fiber_cables.sql", "FiberHistoryTable",
             "GetFiberCableList", Args().u(1)},
        Case{"SelectCopperSpec", Args().u(1).u(500), "custom_copper_limits.sql", "CopperHistoryTable",
             "GetCopperSpecList", Args().u(1).u(500)},
        Case{"SelectCopperCable", Args().u(1), "custom_copper_cables.sql", "CopperHistoryTable",
             "GetCopperCableList", Args().u(1)}));

}  // namespace
