// Byte forms of the result-side records: round trips, the documented layout,
// and bytes that must be refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "model/FiberResultMetadata.h"
#include "model/ResultSummaryList.h"
#include "results_helpers.h"
#include "storageif/ResultFilter.h"

using namespace Tarsel;
using namespace ModelTest;
using Marshal::StreamOpStatus;

namespace {

// Little-endian writer for records built by hand, the way a client in
// another language builds them from docs/formats.md.
struct Hand {
    Bytes b;
    void u8(uint8_t v) { b.push_back(v); }
    // Low byte first whatever the host's byte order: 1550 is 0x060E and becomes 0E 06 00 00.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    void i64(int64_t v) {
        // The cast to unsigned comes before the shift, so negative values give their two's
        // complement bytes: -35 starts with DD and goes on with FF.
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    }
    // A 32-bit byte count and then the bytes, without a terminator. "ISO 14763" takes 4 + 9 = 13
    // bytes.
    void str(const std::string& s) {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    // A record header with its length patched in by end().
    size_t begin(uint8_t version, uint32_t type) {
        // Remembers where the record starts, because records nest and the length is known only at
        // the end. The header takes 4 + 1 + 1 + 2 + 4 + 16 = 28 bytes.
        size_t at = b.size();
        u32(0x4345524D);
        u8(1);
        u8(version);
        u8(0), u8(0);
        u32(type);
        // The first of these four words, at offset 12, is the length that end fills in. The other
        // three stay zero.
        for (int i = 0; i < 4; ++i) u32(0);
        return at;
    }
    // The length counts the header as well as the fields. Close inner records before the outer
    // one, so that the outer length includes them.
    void end(size_t at) {
        uint32_t n = uint32_t(b.size() - at);
        for (int i = 0; i < 4; ++i) b[at + 12 + i] = uint8_t(n >> (8 * i));
    }
    // A complete record of its own, header included: 28 + 8 + 4 = 40 bytes. The value is the
    // number without its decimal point, so 5021 at scale 1 is 502.1.
    void scaled(int64_t value, int32_t scale) {
        size_t at = begin(1, 0x00930001);
        i64(value);
        u32(uint32_t(scale));
        end(at);
    }
};

// Each kind of record, made from a sample and read into a fresh object.
struct Kind {
    // The name appears in failure messages, since the tests run the same loop over all kinds.
    const char* name;
    std::function<Bytes()> make;
    std::function<StreamOpStatus(Marshal::ByteStreamReader&)> read;
};

template <class T>
std::function<StreamOpStatus(Marshal::ByteStreamReader&)> readerOf() {
    // A new object for each call, so no read can profit from what an earlier one left behind.
    return [](Marshal::ByteStreamReader& r) {
        T obj;
        return obj.deserialize(r);
    };
}

ResultSummary sampleSummary() {
    FiberResult r;
    fillFiber(r, {FIBER_TEST_OTDR, FIBER_TEST_LOSS_LENGTH});
    ResultSummary s = r.getSummary();
    // Merging tests sets neither the row ID nor the uploaded mark. They are given values here so
    // that the round trip covers them too.
    s.setRowID(17);
    s.setUploaded(true);
    return s;
}

PSS::ResultFilter sampleFilter() {
    PSS::ResultFilter f;
    f.setResultType(RESULT_TYPE_FIBER);
    f.setUploaded(PSS::ResultFilter::UPLOADED_NOT);
    f.setNameContains("Rack 3");
    f.setDateRange(1600000000, 1800000000);
    f.setStatusMask(1u << VERDICT_FAIL);
    return f;
}

// The truncation and header tests loop over this list, so a record class added here is covered by
// both without further code.
std::vector<Kind> kinds() {
    return {
        {"FiberTest",
         [] {
             FiberTest t = fiberTest(FIBER_TEST_OTDR, VERDICT_PASS_STAR);
             t.addWarning(7);
             return bytesOf(t);
         },
         readerOf<FiberTest>()},
        {"CopperTest",
         [] {
             CopperTest t = copperTest(VERDICT_FAIL);
             return bytesOf(t);
         },
         readerOf<CopperTest>()},
        {"ResultSummary",
         [] {
             ResultSummary s = sampleSummary();
             return bytesOf(s);
         },
         readerOf<ResultSummary>()},
        {"ResultSummaryList",
         [] {
             ResultSummaryList l;
             l.add(sampleSummary());
             l.add(sampleSummary());
             // The total is independent of the two entries held and has to be stored as its own
             // field.
             l.setTotalCount(9);
             return bytesOf(l);
         },
         readerOf<ResultSummaryList>()},
        {"FiberResultMetadata",
         [] {
             FiberResult r;
             fillFiber(r, {FIBER_TEST_OTDR, FIBER_TEST_INSPECTION});
             FiberResultMetadata md;
             r.getMetadata(&md);
             return bytesOf(md);
         },
         readerOf<FiberResultMetadata>()},
        {"ResultFilter",
         [] {
             PSS::ResultFilter f = sampleFilter();
             return bytesOf(f);
         },
         readerOf<PSS::ResultFilter>()},
    };
}

// Uses EXPECT because the ASSERT macros cannot stand in a function that returns a value. Nothing
// may remain unread, so writer and reader have to agree on the length as well as on the fields.
template <class T>
T roundTrip(T& in) {
    Bytes b = bytesOf(in);
    Marshal::ByteStreamReader r(b.data(), unsigned(b.size()));
    T out;
    EXPECT_EQ(out.deserialize(r), Marshal::STREAM_OK);
    EXPECT_EQ(r.remaining(), 0u);
    return out;
}

}  // namespace

TEST(ResultRecords, RoundTripsKeepEveryField) {
    // Edge values for the fields: a negative time, the largest 32-bit warning and, below, a limit
    // name with a zero byte in it, which a reader stopping at the first zero would cut short.
    FiberTest ft = fiberTest(FIBER_TEST_POWER_METER, VERDICT_FAIL, -5);
    ft.addWarning(1);
    ft.addWarning(0xFFFFFFFF);
    ft.setLimitName(std::string("a\0b", 3));
    EXPECT_EQ(roundTrip(ft), ft);

    FiberTest bare(FIBER_TEST_INSPECTION);  // no headroom, no warnings, empty limit
    EXPECT_EQ(roundTrip(bare), bare);

    CopperTest ct = copperTest(VERDICT_INFO_ONLY);
    ct.setWiremapFaults(0x5);
    EXPECT_EQ(roundTrip(ct), ct);

    ResultSummary s = sampleSummary();
    EXPECT_EQ(roundTrip(s), s);

    ResultSummaryList list;
    list.add(s);
    list.setTotalCount(40);
    EXPECT_EQ(roundTrip(list), list);

    FiberResult r;
    fillFiber(r, {FIBER_TEST_OTDR, FIBER_TEST_LOSS_LENGTH, FIBER_TEST_POWER_METER});
    FiberResultMetadata md;
    r.getMetadata(&md);
    // Makes sure that the comparison after it works on a filled list, since two empty ones would
    // be equal too.
    EXPECT_EQ(md.getTests().size(), 3u);
    EXPECT_EQ(roundTrip(md), md);

    PSS::ResultFilter f = sampleFilter();
    EXPECT_EQ(roundTrip(f), f);
}

TEST(ResultRecords, EmptyObjectsStillWriteTheirHeader) {
    ResultSummaryList list;
    FiberResultMetadata md;
    PSS::ResultFilter f;
    ResultSummary s;
    for (Marshal::ISerializable* obj : std::vector<Marshal::ISerializable*>{&list, &md, &f, &s}) {
        Bytes b = bytesOf(*obj);
        ASSERT_GE(b.size(), Marshal::Header::SIZE);
        Marshal::ByteStreamReader r(b.data(), unsigned(b.size()));
        // The zeros are placeholders that deserialize overwrites with what the bytes say.
        Marshal::Header h(0, 0, 0);
        ASSERT_EQ(h.deserialize(r), Marshal::STREAM_OK);
        EXPECT_EQ(h.getLength(), b.size());
    }
    // The empty list is its header, the total and a zero count.
    EXPECT_EQ(bytesOf(list).size(), Marshal::Header::SIZE + 8);
}

TEST(ResultRecords, FiberTestFromTheDocumentedBytes) {
    Hand h;
    size_t at = h.begin(1, 0x00930101);
    h.u32(2);           // loss/length
    h.u32(1700000123);  // time
    h.u32(2);           // pass with star
    h.str("ISO 14763");
    h.u32(1550);
    h.scaled(5021, 1);  // 502.1 m
    h.scaled(-35, 2);   // -0.35 dB
    h.u8(1);            // has headroom
    h.scaled(115, 2);
    h.u32(2);
    h.u32(11);
    h.u32(12);
    // The length comes to 190 bytes: 28 for the header, 12 for three words, 13 for the name, 4 for
    // the wavelength, 120 for three scaled values, 1 for the flag and 12 for the warnings with
    // their count.
    h.end(at);

    // Starts as an error, so the OK expected below has to be set by the call.
    StreamOpStatus st = Marshal::STREAM_ERROR;
    std::unique_ptr<FiberTest> t(
        FiberTest::createFromSerializedObject(st, h.b.data(), unsigned(h.b.size())));
    ASSERT_EQ(st, Marshal::STREAM_OK);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getType(), FIBER_TEST_LOSS_LENGTH);
    EXPECT_EQ(t->getTime(), 1700000123);
    EXPECT_EQ(t->getVerdict(), VERDICT_PASS_STAR);
    EXPECT_EQ(t->getLimitName(), "ISO 14763");
    EXPECT_EQ(t->getWavelength(), 1550u);
    EXPECT_EQ(t->getLength(), ScaledInt(5021, 1));
    EXPECT_EQ(t->getLoss(), ScaledInt(-35, 2));
    EXPECT_TRUE(t->hasHeadroom());
    EXPECT_EQ(t->getHeadroom(), ScaledInt(115, 2));
    EXPECT_EQ(t->getWarnings(), (std::vector<uint32_t>{11, 12}));
    // And our own writer gives back the same bytes.
    EXPECT_EQ(bytesOf(*t), h.b);
}

TEST(ResultRecords, CopperTestFromTheDocumentedBytes) {
    Hand h;
    size_t at = h.begin(1, 0x00930102);
    h.u32(1);
    h.u32(1700000456);
    h.u32(3);
    // Limit name and cable name follow each other in the same form. They differ here, so a reader
    // that mixed them up would fail the check of the cable name.
    h.str("Cat 6A Channel");
    h.str("Cat 6A F/UTP");
    h.scaled(921, 1);
    h.u8(1);
    h.scaled(-12, 1);
    h.u32(0x10);
    h.end(at);

    CopperTest t;
    Marshal::ByteStreamReader r(h.b.data(), unsigned(h.b.size()));
    ASSERT_EQ(t.deserialize(r), Marshal::STREAM_OK);
    EXPECT_EQ(t.getVerdict(), VERDICT_FAIL);
    EXPECT_EQ(t.getCableName(), "Cat 6A F/UTP");
    EXPECT_EQ(t.getHeadroom(), ScaledInt(-12, 1));
    EXPECT_EQ(t.getWiremapFaults(), 0x10u);
    EXPECT_EQ(bytesOf(t), h.b);
}

// Every prefix of every record is refused with a status, and leaves the
// object as it was.
TEST(ResultRecords, EveryTruncationIsRefused) {
    for (const Kind& k : kinds()) {
        Bytes full = k.make();
        // Starts at zero bytes and stops one short of the full record, so cuts fall inside the
        // header, nested records and counts as well as between fields.
        for (size_t n = 0; n < full.size(); ++n) {
            Marshal::ByteStreamReader r(full.data(), unsigned(n));
            StreamOpStatus st = k.read(r);
            EXPECT_NE(st, Marshal::STREAM_OK) << k.name << " cut to " << n;
        }
        // The counterpart: the uncut bytes are accepted, so the refusals above are due to the cut
        // alone.
        Marshal::ByteStreamReader whole(full.data(), unsigned(full.size()));
        EXPECT_EQ(k.read(whole), Marshal::STREAM_OK) << k.name;
    }
}

TEST(ResultRecords, FailedReadLeavesTheObjectAsItWas) {
    ResultSummary s = sampleSummary();
    Bytes b = bytesOf(s);
    ResultSummary target;
    target.setResultName("kept");
    // One byte short, so nearly all fields can be read before the failure. None of them may reach
    // the target.
    Marshal::ByteStreamReader r(b.data(), unsigned(b.size() - 1));
    EXPECT_NE(target.deserialize(r), Marshal::STREAM_OK);
    EXPECT_EQ(target.getResultName(), "kept");

    PSS::ResultFilter f = sampleFilter();
    Bytes fb = bytesOf(f);
    PSS::ResultFilter g;
    Marshal::ByteStreamReader fr(fb.data(), unsigned(fb.size() - 3));
    EXPECT_NE(g.deserialize(fr), Marshal::STREAM_OK);
    // The target was never set up, so unchanged means equal to a new filter.
    EXPECT_EQ(g, PSS::ResultFilter());
}

TEST(ResultRecords, HeaderOfAnotherTypeOrVersion) {
    for (const Kind& k : kinds()) {
        Bytes good = k.make();
        Bytes otherType = good;
        // Flips one bit, so 0x01 becomes 0x41. A type that does not fit is reported as such and
        // not as damage.
        otherType[8] ^= 0x40;  // serial type identifier, low byte
        Marshal::ByteStreamReader r1(otherType.data(), unsigned(otherType.size()));
        EXPECT_EQ(k.read(r1), Marshal::STREAM_WRONG_TYPE) << k.name;

        Bytes otherVersion = good;
        otherVersion[5] = 2;  // class version
        Marshal::ByteStreamReader r2(otherVersion.data(), unsigned(otherVersion.size()));
        EXPECT_EQ(k.read(r2), Marshal::STREAM_UNKNOWN_VERSION) << k.name;

        Bytes longer = good;  // the header's length says more than the fields take
        longer.push_back(0);
        // The extra byte now belongs to the record but to none of its fields. Only the low length
        // byte is raised, so a sample whose length ends in 0xFF would need a carry into the next
        // byte.
        longer[12] = uint8_t(longer[12] + 1);
        Marshal::ByteStreamReader r3(longer.data(), unsigned(longer.size()));
        EXPECT_EQ(k.read(r3), Marshal::STREAM_DAMAGED) << k.name;
    }
}

// Client bytes for StoreFiberTest: null and a status for whatever is wrong.
TEST(ResultRecords, CreateFromSerializedObjectRefusesBadBytes) {
    FiberTest t = fiberTest(FIBER_TEST_OTDR, VERDICT_PASS);
    t.addWarning(3);
    Bytes good = bytesOf(t);

    Bytes trailing = good;
    trailing.push_back(0);
    Bytes hugeCount = good;  // the warning count, the last u32 before the one warning
    // Eight bytes from the end: four for the count and four for the one warning. With all bits set
    // the count claims 4294967295 warnings while four bytes are left.
    size_t countAt = good.size() - 8;
    hugeCount[countAt] = hugeCount[countAt + 1] = hugeCount[countAt + 2] =
        hugeCount[countAt + 3] = 0xFF;
    Bytes badBool = good;  // hasHeadroom sits right before the headroom record
    // Counted back from the end: 8 bytes for the warnings, 40 for the headroom record and 1 for
    // the flag itself.
    size_t boolAt = good.size() - 8 - 40 - 1;
    // Guards the offset. If the layout or the sample changes, the test stops here instead of
    // altering some other byte.
    ASSERT_EQ(badBool[boolAt], 1);
    badBool[boolAt] = 2;
    Bytes shortRecord(good.begin(), good.end() - 4);  // cut, and the header says so
    // With the length corrected the header agrees with the bytes present, and the shortage appears
    // only when the last warning is read. That gives a failed read, while the same cut without the
    // correction counts as damage.
    shortRecord[12] = uint8_t(shortRecord.size());
    shortRecord[13] = uint8_t(shortRecord.size() >> 8);
    CopperTest c = copperTest(VERDICT_PASS);
    Bytes copper = bytesOf(c);

    struct Case {
        const char* what;
        Bytes bytes;
        StreamOpStatus status;
    } cases[] = {
        {"nothing", {}, Marshal::STREAM_READ_FAILED},
        {"header only", Bytes(good.begin(), good.begin() + 28), Marshal::STREAM_DAMAGED},
        {"cut in the limit name", Bytes(good.begin(), good.begin() + 45), Marshal::STREAM_DAMAGED},
        {"cut before the last warning", Bytes(good.begin(), good.end() - 4),
         Marshal::STREAM_DAMAGED},
        {"a record whose fields end early", shortRecord, Marshal::STREAM_READ_FAILED},
        {"a byte after the test", trailing, Marshal::STREAM_DAMAGED},
        {"a warning count beyond the bytes", hugeCount, Marshal::STREAM_READ_FAILED},
        {"a bool that is neither 0 nor 1", badBool, Marshal::STREAM_DAMAGED},
        {"a copper test", copper, Marshal::STREAM_WRONG_TYPE},
    };
    for (const Case& c : cases) {
        // Starts as OK, so each refusal has to set the status itself.
        StreamOpStatus st = Marshal::STREAM_OK;
        FiberTest* got = FiberTest::createFromSerializedObject(
            st, c.bytes.empty() ? nullptr : c.bytes.data(), unsigned(c.bytes.size()));
        EXPECT_EQ(got, nullptr) << c.what;
        EXPECT_EQ(st, c.status) << c.what;
        // Does nothing for the expected null pointer; it frees the object if a case was accepted
        // after all.
        delete got;
    }
}
