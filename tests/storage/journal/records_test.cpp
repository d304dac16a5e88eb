// The journal records of removing, moving and importing: their bytes are the
// documented layouts (docs/formats.md, "Command journal"), they read back
// through the replay's factory, and bytes that are not a whole record of
// theirs give no command.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecoveryCmds.h"
#include "ResultCmdShared.h"
#include "marshal/Marshal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A byte writer that follows the documented forms, independent of Marshal.
struct Writer {
    Bytes b;
    Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Writer& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Writer& counted(const std::string& s) {
        u32(uint32_t(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    Writer& library(const std::string& s) {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

Bytes record(uint8_t version, uint32_t serialType, const Bytes& fields) {
    Writer w;
    w.b = {'M', 'R', 'E', 'C', 1, version, 0, 0};
    w.u32(serialType).u32(uint32_t(28 + fields.size()));
    w.b.insert(w.b.end(), 12, 0);
    w.b.insert(w.b.end(), fields.begin(), fields.end());
    return w.b;
}

Bytes serialized(Marshal::ISerializable& rec) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(rec.serialize(b), Marshal::STREAM_OK);
    return Bytes(b.buffer(), b.buffer() + b.size());
}

std::unique_ptr<PSS::Cmd> create(const Bytes& b, const std::string& path = "/j/cmd-journal(3)") {
    return std::unique_ptr<PSS::Cmd>(PSS::ResultCmdShared::create(b.data(), unsigned(b.size()), path));
}

std::list<Project::ResultRow> rowsWithKeys(const std::vector<int>& keys) {
    std::list<Project::ResultRow> rows;
    for (int k : keys) {
        Project::ResultRow r;
        r.setID(k);
        rows.push_back(r);
    }
    return rows;
}

using Names = std::vector<std::string>;
PSS::ImportResultsRecovery::Names names(const Names& n) {
    return PSS::ImportResultsRecovery::Names(new Names(n));
}

// One record class: what it writes, what the documented bytes are, and how
// to tell that the command read back is the one written.
struct Layout {
    const char* what;
    std::function<Bytes()> written;
    Bytes documented;
    std::function<void(PSS::Cmd&)> check;
};

std::vector<Layout> layouts() {
    std::vector<Layout> out;
    {
        auto rows = rowsWithKeys({3, -1, 70000});
        out.push_back({"DeleteResultsRecovery",
                       [rows]() mutable {
                           PSS::DeleteResultsRecovery r("Proj 1", rows, 11);
                           return serialized(r);
                       },
                       record(1, 0x00910006,
                              Writer().u32(11).counted("Proj 1").counted("").u32(3).u32(3)
                                  .u32(0xFFFFFFFF).u32(70000).b),
                       [](PSS::Cmd& c) {
                           auto& r = dynamic_cast<PSS::DeleteResultsRecovery&>(c);
                           EXPECT_EQ(r._projName, "Proj 1");
                           EXPECT_EQ(r._keys, (std::list<int>{3, -1, 70000}));
                       }});
    }
    {
        auto rows = rowsWithKeys({5});
        out.push_back({"MoveResultsRecovery",
                       [rows]() mutable {
                           PSS::MoveResultsRecovery r("From", "To", rows, 12);
                           return serialized(r);
                       },
                       record(1, 0x00910040,
                              Writer().u32(12).counted("From").counted("To").counted("").u32(1)
                                  .u32(5).b),
                       [](PSS::Cmd& c) {
                           auto& r = dynamic_cast<PSS::MoveResultsRecovery&>(c);
                           EXPECT_EQ(r._srcProj, "From");
                           EXPECT_EQ(r._destProj, "To");
                           EXPECT_EQ(r._keys, std::list<int>{5});
                       }});
    }
    out.push_back({"ImportProjectRecovery",
                   [] {
                       PSS::ImportProjectRecovery r("Imp", true, 13);
                       return serialized(r);
                   },
                   record(0, 0x00910062, Writer().u32(13).counted("").counted("Imp").u8(1).b),
                   [](PSS::Cmd& c) {
                       auto& r = dynamic_cast<PSS::ImportProjectRecovery&>(c);
                       EXPECT_EQ(r._projName, "Imp");
                       EXPECT_TRUE(r._addedProject);
                   }});
    out.push_back({"ImportResultsRecovery",
                   [] {
                       PSS::ImportResultsRecovery r("Imp", false, 14, names({"a_0.tst", "b_3.tst"}),
                                                    names({"a_9.tst"}));
                       return serialized(r);
                   },
                   record(0, 0x0091005A,
                          Writer().u32(14).library("").library("Imp").u8(0).u32(2)
                              .library("a_0.tst").library("b_3.tst").u32(1).library("a_9.tst").b),
                   [](PSS::Cmd& c) {
                       auto& r = dynamic_cast<PSS::ImportResultsRecovery&>(c);
                       EXPECT_EQ(r._projName, "Imp");
                       EXPECT_FALSE(r._addedProject);
                       ASSERT_TRUE(r._newFiles && r._replacedFiles);
                       EXPECT_EQ(*r._newFiles, (Names{"a_0.tst", "b_3.tst"}));
                       EXPECT_EQ(*r._replacedFiles, Names{"a_9.tst"});
                   }});
    return out;
}

}  // namespace

TEST(Records, AreTheDocumentedLayoutsAndReadBackAsCommands) {
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(l.written(), l.documented);
        std::unique_ptr<PSS::Cmd> cmd = create(l.documented);
        ASSERT_TRUE(cmd);
        EXPECT_EQ(std::string(cmd->name), l.what);
        EXPECT_FALSE(cmd->abortOK);
        EXPECT_EQ(dynamic_cast<PSS::JournalRecord&>(*cmd).getJournalPath(), "/j/cmd-journal(3)");
        l.check(*cmd);
    }
}

TEST(Records, AnythingButAWholeRecordGivesNoCommand) {
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.what);
        const Bytes& whole = l.documented;
        for (size_t n = 0; n < whole.size(); ++n)
            EXPECT_FALSE(create(Bytes(whole.begin(), whole.begin() + long(n)))) << n << " bytes";
        Bytes shorter = whole;
        shorter[12] -= 1;
        EXPECT_FALSE(create(shorter)) << "fields beyond the record's length";
        Bytes version = whole;
        version[5] ^= 1;
        EXPECT_FALSE(create(version)) << "another class version";
    }
}

TEST(Records, CountsLargerThanTheRecordAreRefusedBeforeAnythingIsMade) {
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"keys", record(1, 0x00910006,
                        Writer().u32(1).counted("P").counted("").u32(0xFFFFFFFF).u32(1).b)},
        {"keys of a move", record(1, 0x00910040,
                                  Writer().u32(1).counted("A").counted("B").counted("").u32(2)
                                      .u32(1).b)},
        {"a counted string", record(1, 0x00910006, Writer().u32(1).u32(0x7FFFFFFF).b)},
        {"new files", record(0, 0x0091005A,
                             Writer().u32(1).library("").library("P").u8(0).u32(0xFFFFFFFF).b)},
        {"replaced files", record(0, 0x0091005A,
                                  Writer().u32(1).library("").library("P").u8(0).u32(0)
                                      .u32(0x40000000).library("x").b)},
        {"a library string", record(0, 0x0091005A, Writer().u32(1).u32(0xFFFFFFF0).b)},
    };
    for (const auto& k : cases) EXPECT_FALSE(create(k.second)) << k.first;
}

TEST(Records, AnImportRecordWithoutListsWritesThemEmpty) {
    PSS::ImportResultsRecovery r("P", true, 1, nullptr, nullptr);
    std::unique_ptr<PSS::Cmd> cmd = create(serialized(r));
    ASSERT_TRUE(cmd);
    auto& back = dynamic_cast<PSS::ImportResultsRecovery&>(*cmd);
    EXPECT_TRUE(back._newFiles->empty());
    EXPECT_TRUE(back._replacedFiles->empty());
}
