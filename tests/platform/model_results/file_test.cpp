// Result files: writers, readers, readResultType and readResultSummary on
// good files and on every kind of bad one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "model/ResultFile.h"
#include "pfile/PFile.h"
#include "results_helpers.h"
#include "trace/Dump.h"

using namespace Tarsel;
using namespace ModelTest;

namespace {

// Checks result files in both directions: what the writers store must read back equal, and a bad
// file must give the one status its table row names. Before each test the fixture writes a good
// fiber file and a good copper file and keeps the in-memory originals for comparison. Bad files
// come about in two ways: bytes of the good fiber file are cut or changed, or writeSections builds
// a proper sectioned file whose contents break a rule. With the second way the container is
// intact, so the refusal has to come from the checks on sections and records.
struct RawSection {
    uint16_t type;
    uint16_t version;
    Bytes payload;
};

// Returns void because the ASSERT macros return from the function they stand in. A failure here
// ends this helper only; the calling test goes on. An empty list gives a file with no sections,
// which one of the bad-file cases needs.
void writeSections(const std::string& p, const std::vector<RawSection>& sections) {
    PFile::FileWriter w;
    ASSERT_EQ(w.open(p), 0);
    for (const RawSection& s : sections) {
        PFile::Section sec;
        ASSERT_EQ(sec.set(s.type, s.version, 0, s.payload.data(), uint32_t(s.payload.size()),
                          false, 0),
                  0);
        ASSERT_EQ(w.write(sec), 0);
    }
    ASSERT_EQ(w.close(false), 0);
}

// Serializes a local copy, so the result passed in stays as it is. The bytes serve as a section
// payload and their count locates the end of the first section.
Bytes summaryBytes(const FiberResult& r) {
    ResultSummary s = r.getSummary();
    return bytesOf(s);
}

Bytes testBytes(FiberTest t) { return bytesOf(t); }

class ResultFileTest : public ScratchDir {
protected:
    // The base set-up has to run first, since the two files are written into the scratch
    // directory. A failed ASSERT in here keeps the test body from running, so the tests can rely
    // on both files being present.
    void SetUp() override {
        ScratchDir::SetUp();
        fillFiber(fiber, {FIBER_TEST_OTDR, FIBER_TEST_LOSS_LENGTH});
        // Added through the pointer after the test was merged. It makes the round trip and the
        // damaged files work on a test with a non-empty warning list.
        fiber.getTest(FIBER_TEST_LOSS_LENGTH)->addWarning(5);
        fillCopper(copper);
        fiberPath = path("R1_0.tst");
        copperPath = path("C1_0.tst");
        uint32_t size = 0;
        // The last argument is false for the fiber file and true for the copper file, so both
        // settings have to produce files that read back.
        ASSERT_EQ(FiberResultWriter().writeResult(fiberPath, size, &fiber, false), 0);
        ASSERT_EQ(CopperResultWriter().writeResult(copperPath, size, &copper, true), 0);
    }

    // Leaves out the two directory links, so the count covers just what the tests created. readdir
    // promises no order; compare sizes or sort the names first.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }

    // The originals behind the two files. Tests compare against them, so a test that changes one
    // no longer has a match on disk.
    FiberResult fiber;
    CopperResult copper;
    std::string fiberPath, copperPath;
};

}  // namespace

// Calls the fiber reader with a pointer and the copper reader with a reference, so both call forms
// are covered.
TEST_F(ResultFileTest, WriteAndReadBack) {
    FiberResult back;
    ASSERT_EQ(FiberResultReader().readResult(&back, fiberPath), RESULT_READ_OK);
    EXPECT_EQ(back.getSummary(), fiber.getSummary());
    ASSERT_EQ(back.getNumTests(), 2u);
    // Compares by position, so the order of the tests has to survive the file as well as their
    // contents.
    for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(*back.getTestAt(i), *fiber.getTestAt(i));

    CopperResult cback;
    ASSERT_EQ(CopperResultReader().readResult(cback, copperPath), RESULT_READ_OK);
    EXPECT_EQ(cback.getSummary(), copper.getSummary());
    ASSERT_TRUE(cback.getCopperTest());
    EXPECT_EQ(*cback.getCopperTest(), *copper.getCopperTest());

    // A result without tests is a file too (summary only).
    FiberResult empty;
    // The name is the one thing set here, so finding it again shows that the summary was really
    // read and not left at its defaults.
    empty.getSummary().setResultName("E");
    uint32_t size = 0;
    ASSERT_EQ(FiberResultWriter().writeResult(path("E_0.tst"), size, empty, false), 0);
    FiberResult eback;
    ASSERT_EQ(FiberResultReader().readResult(eback, path("E_0.tst")), RESULT_READ_OK);
    EXPECT_EQ(eback.getSummary().getResultName(), "E");
    EXPECT_EQ(eback.getNumTests(), 0u);
}

// Overwrites the two-test fiber file from the set-up with a four-test one. A leftover of the old
// contents would show in the size or in the number of tests.
TEST_F(ResultFileTest, WriterReportsTheSizeAndReplacesWhole) {
    struct stat st;
    uint32_t size = 0;
    FiberResult bigger;
    fillFiber(bigger, {FIBER_TEST_OTDR, FIBER_TEST_LOSS_LENGTH, FIBER_TEST_POWER_METER,
                       FIBER_TEST_INSPECTION});
    bigger.getSummary().setRowID(12);  // the store's marks never go into a file
    bigger.getSummary().setUploaded(true);
    ASSERT_EQ(FiberResultWriter().writeResult(fiberPath, size, bigger, true), 0);
    ASSERT_EQ(stat(fiberPath.c_str(), &st), 0);
    EXPECT_EQ(size, uint32_t(st.st_size));
    // The two entries are the fiber and copper files of the set-up. Overwriting one adds nothing,
    // so a third entry would be something the writer left behind.
    EXPECT_EQ(entries().size(), 2u);  // no temporary file left beside it

    FiberResult back;
    ASSERT_EQ(FiberResultReader().readResult(back, fiberPath), RESULT_READ_OK);
    EXPECT_EQ(back.getNumTests(), 4u);
    EXPECT_EQ(back.getSummary().getRowID(), -1);
    EXPECT_FALSE(back.getSummary().isUploaded());
    // The readers reset the marks too: look at the bytes the file holds.
    PFile::FileReader raw;
    PFile::Section first;
    ASSERT_EQ(raw.open(fiberPath), 0);
    ASSERT_EQ(raw.read(first, true), 0);
    // The first section's payload is a plain ResultSummary record, so it can be parsed directly,
    // without the reader whose resetting would hide a stored mark.
    Marshal::ByteStreamReader r(first.getData(), first.getSize());
    ResultSummary stored;
    ASSERT_EQ(stored.deserialize(r), Marshal::STREAM_OK);
    EXPECT_EQ(stored.getRowID(), -1);
    EXPECT_FALSE(stored.isUploaded());

    // A folder that does not exist: failure, and the size is not touched.
    size = 77;
    EXPECT_EQ(FiberResultWriter().writeResult(path("no/such/R.tst"), size, bigger, false),
              RESULT_WRITE_FAILED);
    EXPECT_EQ(size, 77u);
    // Bad arguments have a status of their own: a null result or an empty path is invalid, while a
    // folder that cannot be written to is a failed write.
    EXPECT_EQ(FiberResultWriter().writeResult(fiberPath, size, nullptr, false),
              RESULT_WRITE_INVALID);
    EXPECT_EQ(CopperResultWriter().writeResult("", size, copper, false), RESULT_WRITE_INVALID);
}

// A file changed by `damage` gives `status` to the fiber reader,
// readResultType and readResultSummary(verify) alike, and leaves the result
// object as it was.
TEST_F(ResultFileTest, ReaderStatusesForBadFiles) {
    Bytes good = slurp(fiberPath);
    const size_t summaryPayload = 16 + 20;  // the first section's payload starts here
    // 36 bytes of headers plus the serialized summary. This holds as long as the summary takes the
    // same number of bytes in memory and in the file.
    const size_t firstSectionEnd = summaryPayload + summaryBytes(fiber).size();

    // Its summary counts one test. Cases that store a single bad test section use it, so that the
    // refusal cannot come from a wrong test count.
    FiberResult r3;
    fillFiber(r3, {FIBER_TEST_OTDR});
    Bytes otdr = testBytes(*fiber.getTestAt(0));
    ResultSummary unknownType = fiber.getSummary();
    // The known types are 1 for copper and 2 for fiber, so 3 is the first value past them.
    unknownType.setResultType(3);
    ResultSummary newerSummary = fiber.getSummary();
    Bytes newer = bytesOf(newerSummary);
    newer[5] = 2;  // summary record of class version 2

    // The make functions capture the locals above by reference, so the table is usable only inside
    // this test. For the missing file, make writes nothing.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        ResultReaderStatus status;
        bool forTypeToo;  // readResultType reads the summary only
    } cases[] = {
        {"missing", [](const std::string&) {}, RESULT_READ_IO_ERROR, true},
        {"empty", [](const std::string& p) { spit(p, {}); }, RESULT_READ_TRUNCATED, true},
        {"cut in the file header",
         [&](const std::string& p) { spit(p, Bytes(good.begin(), good.begin() + 10)); },
         RESULT_READ_TRUNCATED, true},
        {"cut in the summary",
         [&](const std::string& p) { spit(p, Bytes(good.begin(), good.begin() + 60)); },
         RESULT_READ_TRUNCATED, true},
        {"cut after the summary",
         [&](const std::string& p) {
             // Cuts exactly between two sections, so what remains is whole. It still counts as
             // truncated; a properly closed file that lacks a test is damaged instead, as a later
             // case shows.
             spit(p, Bytes(good.begin(), good.begin() + firstSectionEnd));
         },
         RESULT_READ_TRUNCATED, false},
        {"cut in the last test",
         [&](const std::string& p) { spit(p, Bytes(good.begin(), good.end() - 9)); },
         RESULT_READ_TRUNCATED, false},
        {"flipped payload byte in a test",
         [&](const std::string& p) {
             Bytes b = good;
             // Thirty bytes from the end lies in the payload of the last test, so the summary
             // stays readable.
             b[b.size() - 30] ^= 0x01;
             spit(p, b);
         },
         RESULT_READ_DAMAGED, false},
        {"flipped CRC byte of the summary",
         [&](const std::string& p) {
             Bytes b = good;
             // Offset 28. The payload itself is unchanged and just the stored checksum disagrees.
             // The summary's checksum counts even when readResultSummary is called without verify.
             b[16 + 12] ^= 0x80;  // the payload CRC field of the first section header
             spit(p, b);
         },
         RESULT_READ_DAMAGED, true},
        {"bytes after the last section",
         [&](const std::string& p) {
             Bytes b = good;
             b.push_back(0);
             spit(p, b);
         },
         RESULT_READ_DAMAGED, false},
        {"not a sectioned file",
         [](const std::string& p) {
             // At 44 bytes the text is longer than the 16-byte file header, so it is refused for
             // its contents. A file shorter than the header would be reported as truncated.
             std::string text = "Cable 1, pass, 12.5 m\nCable 2, fail, 13.0 m\n";
             spit(p, Bytes(text.begin(), text.end()));
         },
         RESULT_READ_DAMAGED, true},
        {"newer sectioned-file format",
         [&](const std::string& p) {
             Bytes b = good;
             b[4] = 9;
             spit(p, b);
         },
         RESULT_READ_UNKNOWN_VERSION, true},
        {"unknown layout version",
         [&](const std::string& p) {
             // The payload is a good summary record; the section's own version is what is unknown.
             // The next case turns this round, with section version 1 around a record of version
             // 2.
             writeSections(p, {{RESULT_SECTION_SUMMARY, 2, summaryBytes(fiber)}});
         },
         RESULT_READ_UNKNOWN_VERSION, true},
        {"unknown summary record version",
         [&](const std::string& p) { writeSections(p, {{RESULT_SECTION_SUMMARY, 1, newer}}); },
         RESULT_READ_UNKNOWN_VERSION, true},
        {"unknown test section version",
         [&](const std::string& p) {
             writeSections(p, {{RESULT_SECTION_SUMMARY, 1, summaryBytes(r3)},
                               {RESULT_SECTION_FIBER_TEST, 5, otdr}});
         },
         RESULT_READ_UNKNOWN_VERSION, false},
        {"a sectioned file of another kind",
         [](const std::string& p) { writeSections(p, {{201, 1, {1, 0, 0, 0}}}); },
         RESULT_READ_WRONG_KIND, true},
        {"a sectioned file without sections", [](const std::string& p) { writeSections(p, {}); },
         RESULT_READ_WRONG_KIND, true},
        {"a result type this model does not know",
         [&](const std::string& p) {
             writeSections(p, {{RESULT_SECTION_SUMMARY, 1, bytesOf(unknownType)}});
         },
         RESULT_READ_WRONG_KIND, true},
        {"summary counts a test the file lacks",
         [&](const std::string& p) {
             // The summary counts two tests and one follows. The container is complete, so this is
             // damage and not truncation.
             writeSections(p, {{RESULT_SECTION_SUMMARY, 1, summaryBytes(fiber)},
                               {RESULT_SECTION_FIBER_TEST, 1, otdr}});
         },
         RESULT_READ_DAMAGED, false},
        {"the same kind twice",
         [&](const std::string& p) {
             // Two sections match the count of two in the summary, so the count check passes and
             // the repeated kind has to be noticed by itself.
             writeSections(p, {{RESULT_SECTION_SUMMARY, 1, summaryBytes(fiber)},
                               {RESULT_SECTION_FIBER_TEST, 1, otdr},
                               {RESULT_SECTION_FIBER_TEST, 1, otdr}});
         },
         RESULT_READ_DAMAGED, false},
        {"a copper test in a fiber result",
         [&](const std::string& p) {
             CopperTest c = copperTest(VERDICT_PASS);
             writeSections(p, {{RESULT_SECTION_SUMMARY, 1, summaryBytes(r3)},
                               {RESULT_SECTION_COPPER_TEST, 1, bytesOf(c)}});
         },
         RESULT_READ_DAMAGED, false},
        {"a test section that is not a test",
         [&](const std::string& p) {
             // The record is cut by one byte before the section is built around it, so the section
             // is consistent and parsing the test is what fails.
             writeSections(p, {{RESULT_SECTION_SUMMARY, 1, summaryBytes(r3)},
                               {RESULT_SECTION_FIBER_TEST, 1, Bytes(otdr.begin(), otdr.end() - 1)}});
         },
         RESULT_READ_DAMAGED, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string p = path("bad" + std::to_string(n++) + ".tst");
        c.make(p);
        // Holds an inspection, a kind the fiber file does not contain, so a partly applied read
        // would show in the count or in the kind.
        FiberResult target;
        fillFiber(target, {FIBER_TEST_INSPECTION});
        EXPECT_EQ(FiberResultReader().readResult(target, p), c.status) << c.what;
        ASSERT_EQ(target.getNumTests(), 1u) << c.what;
        EXPECT_TRUE(target.getTest(FIBER_TEST_INSPECTION)) << c.what;

        ResultSummary s;
        s.setResultName("kept");
        // With verify on, damage behind the summary has to be found too, so the status equals that
        // of the full reader in every case.
        EXPECT_EQ(readResultSummary(s, p, true), c.status) << c.what;
        EXPECT_EQ(s.getResultName(), "kept") << c.what;

        ResultType type = RESULT_TYPE_NONE;
        ResultReaderStatus typeStatus = readResultType(type, p);
        if (c.forTypeToo) {
            EXPECT_EQ(typeStatus, c.status) << c.what;
            EXPECT_EQ(readResultSummary(s, p, false), c.status) << c.what;
        } else {
            // Here the damage lies behind the summary, which readResultType does not look at, so
            // it still answers with the type.
            EXPECT_EQ(typeStatus, RESULT_READ_OK) << c.what;
            EXPECT_EQ(type, RESULT_TYPE_FIBER) << c.what;
        }
    }
}

TEST_F(ResultFileTest, ReadersRefuseTheOtherKind) {
    FiberResult f;
    // Both files are intact, so the status has to say wrong kind and not damaged.
    EXPECT_EQ(FiberResultReader().readResult(f, copperPath), RESULT_READ_WRONG_KIND);
    CopperResult c;
    EXPECT_EQ(CopperResultReader().readResult(c, fiberPath), RESULT_READ_WRONG_KIND);
    EXPECT_EQ(FiberResultReader().readResult(static_cast<FiberResult*>(nullptr), fiberPath),
              RESULT_READ_IO_ERROR);
    EXPECT_EQ(FiberResultReader().readResult(f, dir), RESULT_READ_IO_ERROR);  // a folder
}

TEST_F(ResultFileTest, ResultTypeAndSummaryOfGoodFiles) {
    ResultType type = RESULT_TYPE_NONE;
    EXPECT_EQ(readResultType(type, fiberPath), RESULT_READ_OK);
    EXPECT_EQ(type, RESULT_TYPE_FIBER);
    EXPECT_EQ(readResultType(type, copperPath), RESULT_READ_OK);
    EXPECT_EQ(type, RESULT_TYPE_COPPER);

    // The same summary object takes both files in turn, so the second read has to replace
    // everything the first one left.
    for (bool verify : {false, true}) {
        ResultSummary s;
        ASSERT_EQ(readResultSummary(s, fiberPath, verify), RESULT_READ_OK);
        EXPECT_EQ(s, fiber.getSummary()) << verify;
        ASSERT_EQ(readResultSummary(s, copperPath, verify), RESULT_READ_OK);
        EXPECT_EQ(s, copper.getSummary()) << verify;
        EXPECT_EQ(s.getNumPassed(), 1u);
    }
}

// Compares with plain numbers, so reordering the enumerators fails here. 99 belongs to no status
// and has to yield the fallback text.
TEST(ResultReaderStatus, NamesAndValues) {
    EXPECT_EQ(RESULT_READ_UNKNOWN_VERSION, 2);
    EXPECT_EQ(RESULT_READ_DAMAGED, 3);
    EXPECT_EQ(RESULT_READ_TRUNCATED, 4);
    EXPECT_STREQ(resultReaderStatusName(RESULT_READ_TRUNCATED), "truncated");
    EXPECT_STREQ(resultReaderStatusName(99), "unknown status");
}
