// The service's tweak collection and its reference-counting guard.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "StorageTweaks.h"
#include "trace/Trace.h"

using PSS::StorageTweakMgr;
using PSS::StorageTweaks;

namespace {
// Picks the lines that report the reference count and cuts each one two characters before "ref =
// ", which keeps the sign pair: the result reads "++ref = 1" or "--ref = 0".
std::vector<std::string> countTraces() {
    std::vector<std::string> out;
    for (const auto& line : TraceBuffer::instance().snapshot()) {
        size_t at = line.find("ref = ");
        if (at != std::string::npos && line.find("[19:8]") != std::string::npos)
            out.push_back(line.substr(at - 2));
    }
    return out;
}
}  // namespace

TEST(StorageTweakMgr, OneGuardCreatesAndDeletesTheCollection) {
    // The count is shared by the whole process, so this holds only if no earlier test left a guard
    // alive.
    ASSERT_EQ(nullptr, StorageTweakMgr::_pTweaks);
    TraceBuffer::instance().clear();
    {
        StorageTweakMgr guard;
        ASSERT_NE(nullptr, StorageTweakMgr::_pTweaks);
        EXPECT_EQ(1u, StorageTweakMgr::_ref);
    }
    EXPECT_EQ(nullptr, StorageTweakMgr::_pTweaks);
    EXPECT_EQ(0u, StorageTweakMgr::_ref);
    // One line for the guard's start and one for its end, in that order.
    EXPECT_EQ((std::vector<std::string>{"++ref = 1", "--ref = 0"}), countTraces());
}

TEST(StorageTweakMgr, NestedGuardsShareOneCollection) {
    StorageTweakMgr outer;
    StorageTweaks* shared = StorageTweakMgr::_pTweaks;
    shared->showHiddenFolders.set = true;
    shared->showHiddenFolders.value = 1;
    {
        // The second guard raises the count to 2 and keeps the existing collection. Its end brings
        // the count back to 1, so nothing is deleted and the value set above survives.
        StorageTweakMgr inner;
        EXPECT_EQ(shared, StorageTweakMgr::_pTweaks);
        EXPECT_EQ(2u, StorageTweakMgr::_ref);
    }
    EXPECT_EQ(shared, StorageTweakMgr::_pTweaks);
    EXPECT_TRUE(StorageTweakMgr::_pTweaks->showHiddenFoldersOn());
}

TEST(StorageTweakMgr, AFreshCollectionHasTheTweakOff) {
    {
        // The last guard's end deletes the collection together with the changed tweak. The guard
        // below therefore starts from the defaults.
        StorageTweakMgr first;
        StorageTweakMgr::_pTweaks->showHiddenFolders.set = true;
        StorageTweakMgr::_pTweaks->showHiddenFolders.value = 1;
    }
    StorageTweakMgr guard;
    StorageTweaks& t = *StorageTweakMgr::_pTweaks;
    EXPECT_EQ("StorageTweaks", t.getName());
    EXPECT_EQ(&t.showHiddenFolders, t.find("showHiddenFolders"));
    EXPECT_EQ("allow UI to see hidden folders", t.getDescription("showHiddenFolders"));
    EXPECT_FALSE(t.showHiddenFoldersOn());
    EXPECT_EQ("showHiddenFolders       0    0", t.showHiddenFolders.getString());
    // Set with a zero value still reads as off.
    t.showHiddenFolders.set = true;
    EXPECT_FALSE(t.showHiddenFoldersOn());
}

TEST(StorageTweakMgr, DumpNestsTheTweakUnderTheCollectionName) {
    StorageTweakMgr guard;
    std::string text = Dump::toString(*StorageTweakMgr::_pTweaks);
    size_t name = text.find("\"StorageTweaks\"");
    ASSERT_NE(std::string::npos, name) << text;
    EXPECT_GT(text.find("\"showHiddenFolders\"", name), text.find('{', name)) << text;
}

// The count can fall to zero and rise again many times during the 2000 guards, so creating and
// deleting the collection is exercised across threads, not just the counting.
TEST(StorageTweakMgr, GuardsFromManyThreadsBalance) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                StorageTweakMgr guard;
                // While a thread's own guard lives the count is at least 1, so no other thread may
                // delete the collection.
                TARSEL_ASSERT(StorageTweakMgr::_pTweaks != nullptr);
            }
        });
    // Both fields are read without a lock afterwards, so all threads must have ended first.
    for (auto& t : threads) t.join();
    EXPECT_EQ(0u, StorageTweakMgr::_ref);
    EXPECT_EQ(nullptr, StorageTweakMgr::_pTweaks);
}
