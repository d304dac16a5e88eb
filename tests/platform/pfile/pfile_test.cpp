/*
 * Checks the section file writer and reader against real files in a scratch folder that is new for
 * each test. Most tests write a file through writeFile, sometimes change its bytes with slurp and
 * spit, and then run readAll, whose return code tells how the reading ended. The code -2 stands
 * for a clean end after the last section, so a damaged or cut file must give something else. A
 * writer's content replaces the old file at close, which is why several tests look at the old file
 * and the folder's entries after a writer that failed or was never closed.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pfile/PFile.h"

using namespace PFile;

namespace {

class PFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestSupport::makeTempDir("pfile-test");
    }
    void TearDown() override { TestSupport::removeTree(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }

    std::vector<std::string> entries() const { return TestSupport::listDir(dir); }

    static std::vector<uint8_t> slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void spit(const std::string& p, const std::vector<uint8_t>& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // Writes sections with payloads "<type>:<text>" and the given texts.
    void writeFile(const std::string& p, const std::vector<std::string>& texts) {
        // The section type comes from the position: the first text gets type 100, the second 101.
        // The payload is the bytes of the text without a terminating zero.
        FileWriter w;
        ASSERT_EQ(w.open(p), 0);
        for (size_t i = 0; i < texts.size(); ++i) {
            Section s;
            ASSERT_EQ(s.set(static_cast<uint16_t>(100 + i), 1, 0, texts[i].data(),
                            static_cast<uint32_t>(texts[i].size()), false, 0),
                      0);
            ASSERT_EQ(w.write(s), 0);
        }
        // The first close finishes the file and reports errors; a second one on the closed writer
        // must do nothing and give 0.
        ASSERT_EQ(w.close(true), 0);
        EXPECT_EQ(w.close(false), 0);
    }

    // What a storage check does: read every section until a non-zero result.
    static int readAll(const std::string& p, std::vector<std::string>* out = nullptr) {
        FileReader r;
        int rc = r.open(p);
        // The loop ends at the first non-zero code, so the result is never 0: an intact file gives
        // -2, and a failed open gives its own code without any read.
        while (rc == 0) {
            Section s;
            rc = r.read(s, true);
            if (rc == 0 && out)
                out->push_back(std::string(reinterpret_cast<const char*>(s.getData()), s.getSize()));
        }
        r.close();
        return rc;
    }

    std::string dir;
};

TEST_F(PFileTest, SectionsRoundTripThenCleanEnd) {
    std::string p = path("a.pf");
    FileWriter w;
    ASSERT_EQ(w.open(p), 0);
    const unsigned char keep[] = {1, 2, 3};
    // The two new[] buffers are passed with the sixth argument true and are not deleted here,
    // while keep lives on the stack and is passed with false.
    char* owned = new char[5]{'j', 's', 'o', 'n', 0};
    unsigned char* ownedBytes = new unsigned char[2]{0xFF, 0x00};
    Section a, b, c, d;
    ASSERT_EQ(a.set(100, 0, 0, keep, 3, false, 0), 0);
    ASSERT_EQ(b.set(109, 7, 1, owned, 5, true, 3), 0);
    ASSERT_EQ(c.set(201, 0, 1, nullptr, 0, false, 3), 0);
    // 65535 is the largest 16-bit value, so a field stored in fewer bits would come back changed.
    ASSERT_EQ(d.set(65535, 65535, 65535, ownedBytes, 2, true, 65535), 0);
    for (Section* s : {&a, &b, &c, &d}) ASSERT_EQ(w.write(*s), 0);
    ASSERT_EQ(w.close(true), 0);

    FileReader r;
    ASSERT_EQ(r.open(p), 0);
    // The count is known right after open, before any section is read.
    EXPECT_EQ(r.getSectionCount(), 4u);
    Header h;
    ASSERT_EQ(r.peek(h), 0);
    EXPECT_EQ(h.getType(), 100);
    ASSERT_EQ(r.peek(h), 0);  // peeking does not consume
    EXPECT_EQ(h.getType(), 100);

    struct Want {
        uint16_t type, version, flags, attributes;
        std::vector<uint8_t> payload;
    };
    std::vector<Want> want = {{100, 0, 0, 0, {1, 2, 3}},
                              {109, 7, 1, 3, {'j', 's', 'o', 'n', 0}},
                              {201, 0, 1, 3, {}},
                              {65535, 65535, 65535, 65535, {0xFF, 0x00}}};
    Section s;
    for (const Want& x : want) {
        ASSERT_EQ(r.read(s, true), 0);
        EXPECT_EQ(s.getType(), x.type);
        EXPECT_EQ(s.getVersion(), x.version);
        EXPECT_EQ(s.getFlags(), x.flags);
        EXPECT_EQ(s.getAttributes(), x.attributes);
        ASSERT_EQ(s.getSize(), x.payload.size());
        // An empty payload comes back as a null pointer, so no vector may be built from it.
        if (x.payload.empty())
            EXPECT_EQ(s.getData(), nullptr);
        else
            EXPECT_EQ(std::vector<uint8_t>(s.getData(), s.getData() + s.getSize()), x.payload);
    }
    EXPECT_EQ(r.peek(h), -2);
    EXPECT_EQ(r.read(s, true), -2);
    EXPECT_EQ(r.read(s, true), -2);
    EXPECT_EQ(s.getType(), 65535);  // a read that finds nothing leaves the section alone
    EXPECT_EQ(r.close(), 0);
    EXPECT_EQ(r.close(), 0);
}

TEST_F(PFileTest, FileWithoutSectionsEndsAtOnce) {
    std::string p = path("empty.pf");
    writeFile(p, {});
    EXPECT_EQ(readAll(p), -2);
}

TEST_F(PFileTest, FixedBytesOfASmallFile) {
    std::string p = path("bytes.pf");
    writeFile(p, {"hi"});
    std::vector<uint8_t> b = slurp(p);
    // The file header takes 16 bytes, the section header 20 and the payload "hi" 2, which makes
    // 38. Numbers are stored with the low byte first, so the checksum 0xD8932AAC appears as AC 2A
    // 93 D8. Bytes 12 to 15 and 32 to 35 are not compared.
    ASSERT_EQ(b.size(), 16u + 20u + 2u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 12),
              std::vector<uint8_t>({'P', 'F', 'I', 'L', 1, 0, 0, 0, 1, 0, 0, 0}));
    // type 100, version 1, flags 0, attributes 0, size 2, crc32("hi") = 0xD8932AAC
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 32),
              std::vector<uint8_t>({100, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xAC, 0x2A, 0x93, 0xD8}));
}

TEST_F(PFileTest, OpenReplacesAndLeavesNoTemporaryFile) {
    std::string p = path("cmd-journal");
    writeFile(p, {"old one", "old two"});
    writeFile(p, {"new"});
    std::vector<std::string> got;
    EXPECT_EQ(readAll(p, &got), -2);
    EXPECT_EQ(got, std::vector<std::string>({"new"}));
    EXPECT_EQ(entries(), std::vector<std::string>({"cmd-journal"}));
}

TEST_F(PFileTest, UnfinishedWriterLeavesTheOldFile) {
    std::string p = path("ref");
    writeFile(p, {"old"});
    {
        // The inner block destroys the writer without a close, which must drop the new content and
        // remove the temporary file.
        FileWriter w;
        ASSERT_EQ(w.open(p), 0);
        Section s;
        s.set(1, 0, 0, "new", 3, false, 0);
        ASSERT_EQ(w.write(s), 0);
        // Until close, the temporary file holds the new content.
        std::vector<std::string> got;
        EXPECT_EQ(readAll(p, &got), -2);
        EXPECT_EQ(got, std::vector<std::string>({"old"}));
    }  // destroyed without close
    std::vector<std::string> got;
    EXPECT_EQ(readAll(p, &got), -2);
    EXPECT_EQ(got, std::vector<std::string>({"old"}));
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(PFileTest, FailedWriteKeepsTheOldFileAndCloseReportsIt) {
    std::string p = path("power-meter-ref");
    writeFile(p, {"old"});
    struct rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error code instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // The soft limit alone is lowered, so it can be raised again without privileges. 4096 bytes
    // are too few for the 10000-byte payload.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<unsigned char> big(10000, 'x');
    FileWriter w;
    // Codes are collected first and checked after the limit is restored, since an assertion that
    // returned early would leave the limit in force for later tests.
    int openRc = w.open(p);
    Section s;
    s.set(108, 0, 1, big.data(), static_cast<uint32_t>(big.size()), false, 3);
    int writeRc = w.write(s);
    int secondWrite = w.write(s);
    // The failure must show at close too, even when the caller asks to keep the file. The close
    // after it has nothing left to report.
    int closeRc = w.close(true);
    int closeAgain = w.close(false);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(openRc, 0);
    EXPECT_NE(writeRc, 0);
    EXPECT_NE(secondWrite, 0);
    EXPECT_NE(closeRc, 0);
    EXPECT_EQ(closeAgain, 0);
    std::vector<std::string> got;
    EXPECT_EQ(readAll(p, &got), -2);
    EXPECT_EQ(got, std::vector<std::string>({"old"}));
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(PFileTest, OpenFailuresAndSafeCloses) {
    FileWriter w;
    EXPECT_NE(w.open(path("missing/folder/file")), 0);
    // After a failed open there is nothing to close, so both kinds of close give 0.
    EXPECT_EQ(w.close(true), 0);
    EXPECT_EQ(w.close(false), 0);
    Section s;
    s.set(1, 0, 0, "x", 1, false, 0);
    EXPECT_NE(w.write(s), 0);
    EXPECT_NE(w.open(dir), 0);  // a folder is not replaced
    EXPECT_NE(w.open(""), 0);

    FileReader r;
    EXPECT_NE(r.open(path("nothing")), 0);
    EXPECT_EQ(r.close(), 0);
    EXPECT_EQ(r.close(), 0);
    EXPECT_NE(r.open(dir), 0);
    EXPECT_NE(r.read(s, true), 0);
    // A read on a reader that failed to open must not look like the clean end of a file.
    EXPECT_NE(r.read(s, true), -2);
    Header h;
    EXPECT_NE(r.peek(h), 0);
    EXPECT_EQ(s.getSize(), 1u);  // untouched by the failed reads

    // 40 bytes are more than a file header and a section header together (16 + 20 = 36), so the
    // file is not refused merely for being short.
    spit(path("text"), std::vector<uint8_t>(40, 'a'));
    EXPECT_NE(r.open(path("text")), 0);
    r.close();
}

TEST_F(PFileTest, SetRefusesNullDataWithASize) {
    Section s;
    // Null data is refused with size 4 but accepted with size 0, as the round trip test shows. The
    // refused call leaves the section empty.
    EXPECT_NE(s.set(1, 0, 0, static_cast<const unsigned char*>(nullptr), 4, false, 0), 0);
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_EQ(s.getData(), nullptr);
}

// Every cut of a file and every changed byte is found: the reading never
// ends in -2 with the sections intact. Truncation and damage give codes other
// than -2.
TEST_F(PFileTest, EveryTruncationAndEveryFlippedByteIsDetected) {
    std::string p = path("f");
    // The file has 16 + 3 * 20 + 13 + 0 + 5 = 94 bytes, so the loops below try 94 cuts and 3 * 94
    // = 282 changed files. The empty middle section has a header but no payload.
    writeFile(p, {"first payload", "", "third"});
    const std::vector<uint8_t> good = slurp(p);
    std::vector<std::string> got;
    ASSERT_EQ(readAll(p, &got), -2);
    ASSERT_EQ(got.size(), 3u);

    std::string q = path("bad");
    for (size_t len = 0; len < good.size(); ++len) {
        spit(q, std::vector<uint8_t>(good.begin(), good.begin() + len));
        int rc = readAll(q);
        EXPECT_NE(rc, -2) << "cut at " << len;
        EXPECT_NE(rc, 0) << "cut at " << len;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // The masks flip the lowest bit, the highest bit and all bits. XOR with a non-zero mask
        // cannot leave the byte as it was.
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= mask;
            spit(q, bad);
            int rc = readAll(q);
            EXPECT_NE(rc, -2) << "byte " << at << " ^ " << int(mask);
            EXPECT_NE(rc, 0) << "byte " << at;
        }
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    spit(q, longer);
    EXPECT_EQ(readAll(q), PFILE_DAMAGED);
}

TEST_F(PFileTest, CodesForTruncationAndCrc) {
    std::string p = path("f");
    writeFile(p, {"payload"});
    std::vector<uint8_t> good = slurp(p);
    std::string q = path("bad");

    spit(q, std::vector<uint8_t>(good.begin(), good.end() - 1));
    EXPECT_EQ(readAll(q), PFILE_TRUNCATED);
    // The first 16 bytes are the file header alone. A file that ends exactly where a section would
    // start must still count as truncated, not as finished.
    spit(q, std::vector<uint8_t>(good.begin(), good.begin() + 16));  // cut at the section boundary
    EXPECT_EQ(readAll(q), PFILE_TRUNCATED);

    std::vector<uint8_t> bad = good;
    // The last byte belongs to the payload, so both headers stay valid and the checksum is what
    // finds the change.
    bad.back() ^= 1;
    spit(q, bad);
    EXPECT_EQ(readAll(q), PFILE_BAD_CRC);
    // Without the check the payload is taken as it is.
    FileReader r;
    ASSERT_EQ(r.open(q), 0);
    Section s;
    EXPECT_EQ(r.read(s, false), 0);
    r.close();

    bad = good;
    // Byte 4 is 1 in the files written here, as the fixed bytes test shows. The raised value is
    // reported with its own code, apart from damage.
    bad[4] = 2;  // a newer file format
    spit(q, bad);
    EXPECT_EQ(readAll(q), PFILE_NEWER_FORMAT);
}

}  // namespace
