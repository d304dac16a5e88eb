/*
 * Tests the binary record format: a builder appends little-endian values to a growing buffer, a
 * reader takes them back in the same order, and a Header frames a record with magic, version, type
 * and length. A record is written as header, fields, then the length patched into the header;
 * reading runs deserialize, check, the fields and last checkLength. The reader keeps its first
 * error and refuses later reads, so a chain of reads needs one look at the status. Rec goes
 * through this whole path, while the parameterised suites feed bad bytes to single steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "marshal/Marshal.h"

using namespace Marshal;

namespace {

std::vector<uint8_t> bytesOf(const ByteStreamBuilder& b) {
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

// A record as the service's classes write them: header, fields, back-patched
// length; optionally a nested record inside.
struct Rec : ISerializable {
    // The subsystem sits above the low 16 bits and the class within them: 0x91002A is subsystem
    // 0x91, class 42.
    static const uint32_t STID = 0x910000 + 42;
    uint32_t id = 0;
    std::string name;
    Rec* child = nullptr;
    // Used only for writing; deserialize demands 1 whatever this holds, which lets a test write a
    // record that Rec itself refuses.
    uint8_t version = 1;

    // One Header object must do both steps, since serializeLength patches the place that serialize
    // wrote. The child goes out before the patch, so the outer length covers the whole nested
    // record.
    StreamOpStatus serialize(IObjectWriter& w) override {
        Header h(version, STID, 0);
        h.serialize(w);
        w.writeU32(id);
        writeCountedString(w, name);
        w.writeBool(child != nullptr);
        if (child) child->serialize(w);
        return h.serializeLength(w);
    }
    StreamOpStatus deserialize(IObjectReader& r) override {
        Header h(0, 0, 0);
        StreamOpStatus s = h.deserialize(r);
        if (s != STREAM_OK) return s;
        if ((s = h.check(1, STID)) != STREAM_OK) return s;
        bool hasChild = false;
        if (!r.readU32(id) || !readCountedString(r, name) || !r.readBool(hasChild))
            return static_cast<StreamOpStatus>(r.error());
        if (hasChild) {
            // An object read twice would otherwise leak the child of the first read.
            delete child;
            child = new Rec;
            if ((s = child->deserialize(r)) != STREAM_OK) return s;
        }
        // Has to run last: the reader must then stand exactly at the end that the header's length
        // gives.
        return h.checkLength(r, 0);
    }
    ~Rec() override { delete child; }
};

TEST(Marshal, PrimitivesRoundTripLittleEndian) {
    ByteStreamBuilder b;
    EXPECT_EQ(b.buffer(), nullptr);
    EXPECT_EQ(b.size(), 0u);
    b.writeU8(0xAB);
    b.writeU16(0x0102);
    b.writeU32(0x01020304);
    b.writeI32(-2);
    b.writeU64(0x0102030405060708ull);
    b.writeI64(std::numeric_limits<int64_t>::min());
    b.writeBool(true);
    b.writeBool(false);
    b.writeDouble(-1.5);
    b.writeDouble(std::numeric_limits<double>::infinity());
    b.writeString(std::string("h\0i!", 4));
    b.writeString("");
    const unsigned char blk[3] = {9, 8, 7};
    b.writeBlock(blk, 3);

    // The first 19 bytes, 1 + 2 + 4 + 4 + 8, lowest byte first, with -2 as FE FF FF FF. Later
    // values are checked only by reading them back.
    std::vector<uint8_t> expectedHead = {0xAB, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01,
                                         0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06,
                                         0x05, 0x04, 0x03, 0x02, 0x01};
    std::vector<uint8_t> all = bytesOf(b);
    ASSERT_GE(all.size(), expectedHead.size());
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + expectedHead.size()), expectedHead);

    ByteStreamReader r(b.buffer(), b.size());
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    bool t, f;
    double d1, d2;
    std::string s1, s2;
    std::vector<uint8_t> block;
    // The bytes carry no type marks, so reads must follow the writes one for one. ASSERT ends the
    // test on failure, when some variables would still be uninitialised.
    ASSERT_TRUE(r.readU8(u8) && r.readU16(u16) && r.readU32(u32) && r.readI32(i32) &&
                r.readU64(u64) && r.readI64(i64) && r.readBool(t) && r.readBool(f) &&
                r.readDouble(d1) && r.readDouble(d2) && r.readString(s1) && r.readString(s2) &&
                r.readBlock(block, 3));
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(d1, -1.5);
    EXPECT_TRUE(std::isinf(d2));
    EXPECT_EQ(s1, std::string("h\0i!", 4));
    EXPECT_EQ(s2, "");
    EXPECT_EQ(block, std::vector<uint8_t>({9, 8, 7}));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.position(), b.size());
    EXPECT_EQ(r.error(), 0);
}

TEST(Marshal, BuilderGrowsAndKeepsEveryByte) {
    ByteStreamBuilder b;
    for (uint32_t i = 0; i < 100000; ++i) b.writeU32(i);
    ASSERT_EQ(b.size(), 400000u);
    ByteStreamReader r(b.buffer(), b.size());
    for (uint32_t i = 0; i < 100000; ++i) {
        uint32_t v;
        ASSERT_TRUE(r.readU32(v));
        ASSERT_EQ(v, i);
    }
}

// Every prefix of a stream fails cleanly: a status, unchanged values, no read
// past the end.
TEST(Marshal, TruncatedStreamGivesReadFailedAtEveryLength) {
    ByteStreamBuilder b;
    b.writeU32(7);
    b.writeString("abcdef");
    writeCountedString(b, "xyz");
    b.writeU64(1);
    // The stream has 30 bytes: 4, then 4 + 6, then 4 + 4, then 8. Lengths run from 0 to 29, so the
    // U64 is never complete.
    for (unsigned len = 0; len < b.size(); ++len) {
        std::vector<uint8_t> cut(b.buffer(), b.buffer() + len);
        ByteStreamReader r(cut.data(), len);
        uint32_t u = 99;
        std::string s = "keep", c = "keep";
        uint64_t v = 99;
        // The chain stops at the first failed read. Only v is certain to keep its start value, as
        // the others may be complete before the cut.
        bool ok = r.readU32(u) && r.readString(s) && readCountedString(r, c) && r.readU64(v);
        EXPECT_FALSE(ok) << len;
        EXPECT_EQ(r.error(), STREAM_READ_FAILED) << len;
        EXPECT_EQ(v, 99u);
        EXPECT_LE(r.position(), len);
    }
}

struct CountCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int expected;
};

class CountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTest, BadCountIsAStatusNotAnAllocation) {
    const CountCase& c = GetParam();
    ByteStreamReader r(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    std::string what = c.what;
    bool ok;
    // "counted" has to be tried before "count", because a row such as "counted huge" starts with
    // both.
    if (what.rfind("string", 0) == 0) {
        std::string s = "keep";
        ok = r.readString(s);
        EXPECT_EQ(s, "keep");
    } else if (what.rfind("counted", 0) == 0) {
        std::string s = "keep";
        ok = readCountedString(r, s);
        EXPECT_EQ(s, "keep");
    } else if (what.rfind("count", 0) == 0) {
        uint32_t n = 5;
        // At 4 bytes per entry a count of 2 needs 8 bytes, but that row has only 4 left after the
        // count, so n must keep its 5.
        ok = readCount(r, n, 4);
        EXPECT_EQ(n, 5u);
    } else if (what.rfind("block", 0) == 0) {
        std::vector<uint8_t> out = {1};
        ok = r.readBlock(out, 0xFFFFFFFFu);
        EXPECT_EQ(out.size(), 1u);
    } else {
        ok = r.skip(9);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.error(), c.expected);
    // The failure sticks: nothing more is read.
    uint8_t b;
    EXPECT_FALSE(r.readU8(b));
    EXPECT_EQ(r.error(), c.expected);
}

// A count larger than the data is STREAM_READ_FAILED, like a stream that was cut. A counted string
// whose bytes are all present but break its form is STREAM_DAMAGED: the count includes the closing
// NUL, so neither a count of 0 nor a last byte other than NUL can be right.
INSTANTIATE_TEST_SUITE_P(
    Marshal, CountTest,
    ::testing::Values(
        CountCase{"string huge", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}, STREAM_READ_FAILED},
        CountCase{"string one too many", {5, 0, 0, 0, 'a', 'b', 'c', 'd'}, STREAM_READ_FAILED},
        CountCase{"counted huge", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 0}, STREAM_READ_FAILED},
        CountCase{"counted zero", {0, 0, 0, 0, 'a', 0}, STREAM_DAMAGED},
        CountCase{"counted without NUL", {3, 0, 0, 0, 'a', 'b', 'c'}, STREAM_DAMAGED},
        CountCase{"count of keys beyond data", {2, 0, 0, 0, 1, 0, 0, 0}, STREAM_READ_FAILED},
        CountCase{"count huge", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, STREAM_READ_FAILED},
        CountCase{"block huge", {1, 2, 3}, STREAM_READ_FAILED},
        CountCase{"skip beyond", {1, 2, 3}, STREAM_READ_FAILED}),
    [](const ::testing::TestParamInfo<CountCase>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Marshal, CountedStringFormAndValueBeforeNul) {
    ByteStreamBuilder b;
    writeCountedString(b, "ab");
    writeCountedString(b, "");
    EXPECT_EQ(bytesOf(b), std::vector<uint8_t>({3, 0, 0, 0, 'a', 'b', 0, 1, 0, 0, 0, 0}));

    // Count 5 takes h, i, NUL, x, NUL. The value ends at the first NUL, yet all five bytes are
    // consumed, so a following field would be read from the right place.
    const uint8_t padded[] = {5, 0, 0, 0, 'h', 'i', 0, 'x', 0};
    ByteStreamReader r(padded, sizeof padded);
    std::string s;
    ASSERT_TRUE(readCountedString(r, s));
    EXPECT_EQ(s, "hi");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Marshal, BoolOtherThanZeroOrOneIsDamaged) {
    const uint8_t two = 2;
    ByteStreamReader r(&two, 1);
    bool v = true;
    EXPECT_FALSE(r.readBool(v));
    EXPECT_TRUE(v);
    EXPECT_EQ(r.error(), STREAM_DAMAGED);
}

TEST(Marshal, NullReaderDataReadsNothing) {
    ByteStreamReader r(nullptr, 100);
    EXPECT_EQ(r.remaining(), 0u);
    uint8_t v;
    EXPECT_FALSE(r.readU8(v));
    EXPECT_EQ(r.error(), STREAM_READ_FAILED);
}

TEST(Marshal, FirstErrorIsKept) {
    ByteStreamReader r(nullptr, 0);
    r.setError(STREAM_WRONG_TYPE);
    r.setError(STREAM_DAMAGED);
    EXPECT_EQ(r.error(), STREAM_WRONG_TYPE);
}

TEST(Marshal, HeaderIs28BytesWithBackPatchedLength) {
    ByteStreamBuilder b;
    b.writeU8(0xEE);  // the header need not start at 0
    Header h(3, 0x00910006, 12345);
    EXPECT_EQ(h.serialize(b), STREAM_OK);
    EXPECT_EQ(b.size(), 1 + Header::SIZE);
    b.writeU32(0xDEADBEEF);
    EXPECT_EQ(h.serializeLength(b), STREAM_OK);
    EXPECT_EQ(h.getLength(), Header::SIZE + 4);

    // After the leading 0xEE the header has its magic at 0, format at 4, class version at 5, type
    // ID at 8 and length at 12, then zeros up to 28. The length counts the header too: 28 + 4 =
    // 32.
    std::vector<uint8_t> expected = {0xEE, 'M', 'R', 'E', 'C', 1, 3, 0, 0,
                                     0x06, 0x00, 0x91, 0x00, 32, 0, 0, 0};
    expected.resize(1 + 28, 0);
    for (uint8_t x : {0xEF, 0xBE, 0xAD, 0xDE}) expected.push_back(x);
    EXPECT_EQ(bytesOf(b), expected);

    ByteStreamReader r(b.buffer(), b.size());
    ASSERT_TRUE(r.skip(1));
    Header back(0, 0, 0);
    ASSERT_EQ(back.deserialize(r), STREAM_OK);
    EXPECT_EQ(back.getClassVersion(), 3);
    EXPECT_EQ(back.getSerialTypeID(), 0x00910006u);
    EXPECT_EQ(SerialTypeID(back.getSerialTypeID()).subsystem(), 0x91);
    EXPECT_EQ(SerialTypeID(back.getSerialTypeID()).classID(), 6);
    EXPECT_EQ(back.getLength(), 32u);
    EXPECT_EQ(back.checkLength(r, 0), STREAM_DAMAGED);  // the field is not read yet
    // checkLength depends on the reader's position, so this reader also skips the field and stands
    // at 1 + 28 + 4 = 33, the end of the record. There a second argument of 0 passes and 1 does
    // not.
    ByteStreamReader r2(b.buffer(), b.size());
    r2.skip(1);
    back.deserialize(r2);
    r2.skip(4);
    EXPECT_EQ(back.checkLength(r2, 0), STREAM_OK);
    EXPECT_EQ(back.checkLength(r2, 1), STREAM_DAMAGED);
}

TEST(Marshal, SerializeLengthWithoutSerializeIsAnError) {
    ByteStreamBuilder b;
    Header h(1, 2, 0);
    EXPECT_EQ(h.serializeLength(b), STREAM_ERROR);
}

struct CheckCase {
    uint8_t version;
    uint32_t stid;
    StreamOpStatus expected;
};

class HeaderCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HeaderCheckTest, CheckTellsWhy) {
    ByteStreamBuilder b;
    Header h(1, 0x91002A, 0);
    h.serialize(b);
    h.serializeLength(b);
    ByteStreamReader r(b.buffer(), b.size());
    Header back(0, 0, 0);
    ASSERT_EQ(back.deserialize(r), STREAM_OK);
    EXPECT_EQ(back.check(GetParam().version, GetParam().stid), GetParam().expected);
}

// The stored record has version 1 and type 0x91002A. Lower and higher versions are refused alike,
// and where both version and type differ, as in the last row, the type decides the status.
INSTANTIATE_TEST_SUITE_P(Marshal, HeaderCheckTest,
                         ::testing::Values(CheckCase{1, 0x91002A, STREAM_OK},
                                           CheckCase{1, 0x910006, STREAM_WRONG_TYPE},
                                           CheckCase{0, 0x91002A, STREAM_UNKNOWN_VERSION},
                                           CheckCase{2, 0x91002A, STREAM_UNKNOWN_VERSION},
                                           CheckCase{0, 0x92002A, STREAM_WRONG_TYPE}));

struct DamageCase {
    const char* what;
    unsigned offset;  // byte of a valid 28-byte header + 4 field bytes to change
    uint8_t value;
    unsigned size;    // bytes handed to the reader
    StreamOpStatus expected;
};

class HeaderDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(HeaderDamageTest, DeserializeRefusesAndSetsTheReaderError) {
    ByteStreamBuilder b;
    Header h(1, 0x910040, 0);
    h.serialize(b);
    b.writeU32(0);
    h.serializeLength(b);
    std::vector<uint8_t> bytes = bytesOf(b);
    const DamageCase& c = GetParam();
    // Offset 99 lies beyond the 32 bytes; rows use it to shorten the stream without changing a
    // byte.
    if (c.offset < bytes.size()) bytes[c.offset] = c.value;
    ByteStreamReader r(bytes.data(), c.size);
    Header back(0, 0, 0);
    EXPECT_EQ(back.deserialize(r), c.expected) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
}

// The length must lie between 28 and the bytes at hand, so 27 and 33 both fail on 32 bytes. Byte
// 15 is the highest of the length and makes it 0xFF000020. With 31 bytes the header is complete
// but its length of 32 is not covered, hence STREAM_DAMAGED; with 27 the header itself cannot be
// read, hence STREAM_READ_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Marshal, HeaderDamageTest,
    ::testing::Values(DamageCase{"bad magic", 0, 'X', 32, STREAM_DAMAGED},
                      DamageCase{"format 0", 4, 0, 32, STREAM_DAMAGED},
                      DamageCase{"newer format", 4, 2, 32, STREAM_NEWER_FORMAT},
                      DamageCase{"length 27", 12, 27, 32, STREAM_DAMAGED},
                      DamageCase{"length 0", 12, 0, 32, STREAM_DAMAGED},
                      DamageCase{"length past the data", 12, 33, 32, STREAM_DAMAGED},
                      DamageCase{"length huge", 15, 0xFF, 32, STREAM_DAMAGED},
                      DamageCase{"field cut off", 99, 0, 31, STREAM_DAMAGED},
                      DamageCase{"27 bytes", 99, 0, 27, STREAM_READ_FAILED}));

TEST(Marshal, NestedRecordsRoundTrip) {
    Rec outer;
    outer.id = 7;
    outer.name = "outer";
    outer.child = new Rec;
    outer.child->id = 8;
    outer.child->name = "";
    ByteStreamBuilder b;
    ASSERT_EQ(outer.serialize(b), STREAM_OK);

    Rec back;
    ByteStreamReader r(b.buffer(), b.size());
    ASSERT_EQ(back.deserialize(r), STREAM_OK);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(back.id, 7u);
    EXPECT_EQ(back.name, "outer");
    ASSERT_NE(back.child, nullptr);
    EXPECT_EQ(back.child->id, 8u);
    EXPECT_EQ(back.child->name, "");

    // A record whose class version the reader does not know.
    Rec newer;
    newer.version = 2;
    ByteStreamBuilder nb;
    newer.serialize(nb);
    Rec none;
    ByteStreamReader nr(nb.buffer(), nb.size());
    EXPECT_EQ(none.deserialize(nr), STREAM_UNKNOWN_VERSION);
}

TEST(Marshal, CountedWriteAndRead) {
    Rec obj;
    obj.id = 3;
    obj.name = "c";
    ByteStreamBuilder b;
    EXPECT_EQ(b.countedWrite(nullptr), STREAM_OK);
    EXPECT_EQ(b.countedWrite(&obj), STREAM_OK);
    ByteStreamBuilder alone;
    obj.serialize(alone);
    // A null object is written as a count of 0 alone, a real one as its size followed by the
    // record. Here obj takes 28 + 4 + 6 + 1 = 39 bytes, so the total is 47.
    ASSERT_EQ(b.size(), 4 + 4 + alone.size());
    EXPECT_EQ(std::vector<uint8_t>(b.buffer(), b.buffer() + 4), std::vector<uint8_t>(4, 0));
    uint32_t n;
    // Copies the stored little-endian count as it is, so n is right only on a little-endian host.
    std::memcpy(&n, b.buffer() + 4, 4);
    EXPECT_EQ(n, alone.size());

    ByteStreamReader r(b.buffer(), b.size());
    Rec a, c;
    bool present = true;
    EXPECT_EQ(countedRead(r, a, present), STREAM_OK);
    EXPECT_FALSE(present);
    EXPECT_EQ(countedRead(r, c, present), STREAM_OK);
    EXPECT_TRUE(present);
    EXPECT_EQ(c.id, 3u);
    EXPECT_EQ(r.remaining(), 0u);

    // A count beyond the data, and one that does not match the object.
    std::vector<uint8_t> bytes(b.buffer() + 4, b.buffer() + b.size());
    // The count goes from 39 to 40 while 39 bytes follow, so the read fails. The byte added below
    // makes 40 available, but the record ends after 39, which is a mismatch and not a shortage.
    bytes[0] += 1;
    ByteStreamReader longer(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(countedRead(longer, a, present), STREAM_READ_FAILED);
    bytes.push_back(0);
    ByteStreamReader mismatch(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(countedRead(mismatch, a, present), STREAM_DAMAGED);
}

}  // namespace
