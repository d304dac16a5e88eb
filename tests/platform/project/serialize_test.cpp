// Byte forms of the core and the lists: round trips, the header every
// record carries, and damaged bytes.
#include <algorithm>
#include <limits>

#include "ProjectFixture.h"
#include "model/ResultRecord.h"
#include "project/Lists.h"
#include "project/Record.h"

namespace {

using namespace ProjectTest;

// Turns objects into bytes, reads the bytes back and compares, then does the same with bytes cut
// short or altered. bytesOf is the way out of an object and readInto the way back, and between the
// two a test can change single bytes. For that the tests rely on fixed positions: the serial type
// from byte 8, the record's length from byte 12, and the count of a list from byte 28. Where a
// read of a core or a list fails, the object must keep what it held. The last tests cover the
// order of listings and the decimal numbers of ScaledInt.
std::vector<unsigned char> bytesOf(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return std::vector<unsigned char>(b.buffer(), b.buffer() + b.size());
}

// Passing an n below the size of the vector shows the reader a record that ends early, without a
// copy of the bytes. It must not be larger than the vector.
template <class T>
Marshal::StreamOpStatus readInto(const std::vector<unsigned char>& bytes, size_t n, T& out) {
    Marshal::ByteStreamReader r(bytes.data(), unsigned(n));
    return out.deserialize(r);
}

// Puts the type together with the low byte first: 34 12 00 00 in hex gives 0x1234. The bytes are
// widened before the shift, since a shift by 24 in a signed int could overflow. At least 12 bytes
// are needed.
uint32_t serialTypeOf(const std::vector<unsigned char>& bytes) {
    return uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
           uint32_t(bytes[11]) << 24;
}

Project::Core sampleCore() {
    Project::Core c;
    c.setProjectNumber(7);
    c.setChangeCount(42);
    c.setName("Tower B");
    c.setOperator("Ann");
    c.setEndNames("near", "far");
    c.setActiveEnd(2);
    c.setNextLabel("A3");
    Project::Core::Stats s;
    s.numResults = 3;
    // Needs 34 bits, so a size cut to 32 bits on the way would come back as 0 and be noticed.
    s.totalResultSize = 1ull << 33;
    // A negative time shows whether the sign survives.
    s.firstTimestamp = -5;
    c.setStats(s);
    std::unique_ptr<Project::OtdrTestSet> t(new Project::OtdrTestSet());
    t->setID(4);
    t->setWavelengthMask(1);
    // The list takes over ownership; t is empty after this line.
    c.getTestSetList().add(std::move(t));
    std::unique_ptr<Project::LabelSet> l(new Project::SequentialLabelSet("A1", "A9"));
    l->setID(2);
    c.getLabelSetList().add(std::move(l));
    return c;
}

TEST(ProjectBytes, CoreRoundTrips) {
    Project::Core in = sampleCore();
    std::vector<unsigned char> bytes = bytesOf(in);
    EXPECT_EQ(serialTypeOf(bytes), uint32_t(Project::SERIAL_CORE));
    Project::Core out;
    ASSERT_EQ(readInto(bytes, bytes.size(), out), Marshal::STREAM_OK);
    EXPECT_EQ(out.getProjectNumber(), 7u);
    EXPECT_EQ(out.getChangeCount(), 42u);
    EXPECT_EQ(out.getEnd2Name(), "far");
    EXPECT_EQ(out.getTotalResultSize(), 1ull << 33);
    EXPECT_EQ(out.getFirstTimestamp(), -5);
    ASSERT_EQ(out.getTestSetList().getCount(), 1u);
    // The list hands out base pointers, so the cast shows that reading rebuilt the concrete kind
    // of test set and not just its common part.
    EXPECT_NE(dynamic_cast<Project::OtdrTestSet*>(out.getTestSetList().get(0)), nullptr);
    ASSERT_EQ(out.getLabelSetList().getCount(), 1u);
    // A1 to A9 are nine labels, so the size shows that both ends of the sequence came back.
    EXPECT_EQ(out.getLabelSetList().get(0)->size(), 9u);
    // Writing the copy again and comparing all bytes also covers written fields that are not
    // checked one by one above.
    EXPECT_EQ(bytesOf(out), bytes);
}

TEST(ProjectBytes, DamagedCoreBytesFailAndLeaveTheObject) {
    Project::Core in = sampleCore();
    std::vector<unsigned char> bytes = bytesOf(in);
    // Covers each proper prefix, from no bytes at all to one byte short of the full record.
    for (size_t n = 0; n < bytes.size(); ++n) {
        Project::Core out;
        // A reader that filled the object while reading would have replaced this name in the
        // longer prefixes. The values may be taken over only once the whole record has been read.
        out.setName("untouched");
        EXPECT_NE(readInto(bytes, n, out), Marshal::STREAM_OK) << n;
        EXPECT_EQ(out.getName(), "untouched");
    }
    // Every single-byte change is either read or refused; never a crash.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::vector<unsigned char> bad = bytes;
        // XOR with a value other than zero changes the byte in each case. The status is not
        // checked, because a changed letter in a name, for instance, still makes a readable
        // record.
        bad[i] ^= 0xA5;
        Project::Core out;
        readInto(bad, bad.size(), out);
    }
    // A list count far beyond the data is refused before anything is allocated.
    std::vector<unsigned char> list = bytesOf(in.getTestSetList());
    // The count follows the header directly. These bytes claim 4294967295 elements, while the data
    // holds one.
    list[28] = list[29] = list[30] = list[31] = 0xFF;
    Project::TestSetList sets;
    EXPECT_NE(readInto(list, list.size(), sets), Marshal::STREAM_OK);
}

namespace {

// A list of one element whose record carries one byte more than its
// elements: they read, the record's length does not.
template <class List>
void expectUntouchedByALongerRecord(List one, List& target) {
    std::vector<unsigned char> bytes = bytesOf(one);
    bytes.push_back(0);
    // Only this one byte is raised, without a carry, so the record must be short enough for it to
    // be below 255; at 255 it would wrap to 0.
    ++bytes[12];  // the record's length
    // Callers pass a target of two elements against one in the bytes, so 0 would reveal a cleared
    // list, 1 a replaced one and 3 an appended one.
    const size_t before = target.getCount();
    EXPECT_NE(readInto(bytes, bytes.size(), target), Marshal::STREAM_OK);
    EXPECT_EQ(target.getCount(), before);
}

}  // namespace

TEST(ProjectBytes, AListThatFailsToReadIsLeftAsItWas) {
    Project::ProjectSummaryList projects, twoProjects;
    Project::ProjectRow row;
    row.name = "A";
    projects.items().push_back(row);
    twoProjects.items() = {row, row};
    expectUntouchedByALongerRecord(projects, twoProjects);

    Project::DeviceProjectList devices, twoDevices;
    devices.items().push_back(Project::DPDevice("SN1"));
    twoDevices.items() = {Project::DPDevice("SN1"), Project::DPDevice("SN2")};
    expectUntouchedByALongerRecord(devices, twoDevices);

    Project::ProjectSetupsList setups, twoSetups;
    setups.add(Project::DPProject("a", 0, 20, 0, 0));
    twoSetups.add(Project::DPProject("a", 0, 20, 0, 0));
    twoSetups.add(Project::DPProject("b", 0, 20, 0, 0));
    expectUntouchedByALongerRecord(setups, twoSetups);
}

TEST(ProjectBytes, EmptyListsStillWriteTheirHeader) {
    Project::ProjectSummaryList projects;
    Project::DeviceProjectList devices;
    Project::ProjectSetupsList setups;
    Project::TestSetList testSets;
    Project::LabelSetList labelSets;
    struct Case {
        Marshal::ISerializable* obj;
        uint32_t type;
    };
    Case cases[] = {{&projects, Project::SERIAL_PROJECT_SUMMARY_LIST},
                    {&devices, Project::SERIAL_DEVICE_PROJECT_LIST},
                    {&setups, Project::SERIAL_PROJECT_SETUPS_LIST},
                    {&testSets, Project::SERIAL_TEST_SET_LIST},
                    {&labelSets, Project::SERIAL_LABEL_SET_LIST}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = bytesOf(*c.obj);
        ASSERT_EQ(bytes.size(), Marshal::Header::SIZE + 4);  // header and a zero count
        EXPECT_EQ(serialTypeOf(bytes), c.type);
        // The bytes go back into the object that wrote them: a list without elements is a valid
        // record, not an error.
        Marshal::ByteStreamReader r(bytes.data(), unsigned(bytes.size()));
        EXPECT_EQ(c.obj->deserialize(r), Marshal::STREAM_OK);
    }
    Project::Core empty;
    EXPECT_GT(bytesOf(empty).size(), Marshal::Header::SIZE);
}

TEST(ProjectBytes, ListingsRoundTrip) {
    Project::ProjectSummaryList projects;
    Project::ProjectRow p;
    p.name = "A";
    p.folder = "3";
    p.numResults = 9;
    p.displayPercent = true;
    // Lies beyond 4294967295, so a size squeezed into 32 bits would break the comparison.
    p.totalResultSize = 123456789012ull;
    projects.items().push_back(p);
    std::vector<unsigned char> bytes = bytesOf(projects);
    Project::ProjectSummaryList back;
    ASSERT_EQ(readInto(bytes, bytes.size(), back), Marshal::STREAM_OK);
    ASSERT_EQ(back.getCount(), 1u);
    EXPECT_EQ(back.items()[0], p);

    Project::DeviceProjectList devices;
    Project::DPDevice d("SN123", 500);
    d.addProject(Project::DPProject("Tower", 12, 500, -1, -1));
    d.addProject(Project::DPProject("Hall", 3, 400, -1, -1));
    devices.items().push_back(d);
    devices.items().push_back(Project::DPDevice("SN9"));
    bytes = bytesOf(devices);
    Project::DeviceProjectList devBack;
    ASSERT_EQ(readInto(bytes, bytes.size(), devBack), Marshal::STREAM_OK);
    ASSERT_EQ(devBack.getCount(), 2u);
    EXPECT_EQ(devBack.items()[0], d);

    Project::ProjectSetupsList setups;
    // Sorting by name, or by time with the newest first, would swap these two, so the comparison
    // below notices either.
    setups.add(Project::DPProject("b", 0, 10, 2, 1));
    setups.add(Project::DPProject("a", 0, 20, 0, 0));
    bytes = bytesOf(setups);
    Project::ProjectSetupsList setBack;
    ASSERT_EQ(readInto(bytes, bytes.size(), setBack), Marshal::STREAM_OK);
    EXPECT_EQ(setBack.items(), setups.items());  // insertion order kept
}

TEST(ProjectBytes, ListingOrderIsTimeThenName) {
    Project::DPProject older("z", 1, 10, -1, -1), newer("a", 1, 20, -1, -1),
        sameTime("b", 1, 20, -1, -1);
    // Time decides first: 10 comes before 20 although z follows a. Only at the equal time of 20
    // does the name decide, a before b.
    EXPECT_TRUE(older < newer);
    EXPECT_TRUE(newer < sameTime);
    EXPECT_FALSE(sameTime < newer);
    std::vector<Project::DPProject> v{older, sameTime, newer};
    // Sorting ascending through reverse iterators puts the largest at the front: b at 20, a at 20,
    // z at 10. Names at the same time therefore run backwards too.
    std::sort(v.rbegin(), v.rend());  // descending, as the listings sort
    EXPECT_EQ(v.front().getName(), "b");
    EXPECT_EQ(v.back().getName(), "z");
    EXPECT_TRUE(Project::DPDevice("x", 1) < Project::DPDevice("a", 2));
    Json::Value j = newer.toJson();
    EXPECT_EQ(j["name"].asString(), "a");
    EXPECT_EQ(j["time"].asInt64(), 20);
    EXPECT_EQ(j["testSets"].asInt(), -1);
}

TEST(ProjectBytes, ScaledIntRoundTripsAndCompares) {
    Tarsel::ScaledInt v(-150, 2);
    // The second number counts decimals, so -150 with 2 is -1.50 and the trailing zero is kept. A
    // negative one appends zeros: 12 with -2 is 1200.
    EXPECT_EQ(v.toString(), "-1.50");
    EXPECT_EQ(Tarsel::ScaledInt(5, 3).toString(), "0.005");
    EXPECT_EQ(Tarsel::ScaledInt(12, -2).toString(), "1200");
    // isSameAs compares the numbers, and both are -1.5. The operator == also looks at how they are
    // stored, so 150 hundredths and 15 tenths differ.
    EXPECT_TRUE(v.isSameAs(Tarsel::ScaledInt(-15, 1)));
    EXPECT_FALSE(v == Tarsel::ScaledInt(-15, 1));
    EXPECT_FALSE(v.isSameAs(Tarsel::ScaledInt(-151, 2)));
    std::vector<unsigned char> bytes = bytesOf(v);
    Tarsel::ScaledInt back;
    ASSERT_EQ(readInto(bytes, bytes.size(), back), Marshal::STREAM_OK);
    EXPECT_EQ(back, v);
    EXPECT_NE(readInto(bytes, bytes.size() - 1, back), Marshal::STREAM_OK);
}

// A file or a client may carry any scale: far ones print as an exponent
// (not as two billion zeros) and compare without overflow.
TEST(ProjectBytes, ScaledIntOfAFarScaleStaysSmall) {
    const int32_t most = std::numeric_limits<int32_t>::max();
    const int32_t least = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(Tarsel::ScaledInt(5, most).toString(), "5e-2147483647");
    // The exponent is the negated scale, and 2147483648 does not fit an int32_t, so the negation
    // needs a wider type.
    EXPECT_EQ(Tarsel::ScaledInt(-5, least).toString(), "-5e2147483648");
    // A scale of 64 is still written out in full, with 63 zeros ahead of the digit.
    EXPECT_EQ(Tarsel::ScaledInt(5, 64).toString(), "0." + std::string(63, '0') + "5");
    // The two scales lie 4294967295 apart, more than an int32_t holds, so their difference has to
    // be taken in a wider type as well.
    EXPECT_FALSE(Tarsel::ScaledInt(1, most).isSameAs(Tarsel::ScaledInt(1, least)));
    EXPECT_FALSE(Tarsel::ScaledInt(1, least).isSameAs(Tarsel::ScaledInt(2, most)));
    EXPECT_TRUE(Tarsel::ScaledInt(1, most).isSameAs(Tarsel::ScaledInt(1, most)));

    // A large value brought to a scale 20 digits further no longer fits 128 bits.
    const int64_t big = std::numeric_limits<int64_t>::max();
    // The order is the sign expected for a against b. In the first case big is about 9.2e18;
    // brought to scale 20 it would be 9.2e38, past the signed 128-bit limit of about 1.7e38, so
    // the answer must come without that product. The second case swaps the sides and the third
    // turns the sign.
    struct Case {
        Tarsel::ScaledInt a, b;
        int order;
    } cases[] = {
        {{big, 0}, {1, 20}, 1},
        {{1, 20}, {big, 0}, -1},
        {{-big, 0}, {1, 20}, -1},
        {{big, 0}, {big, 30}, 1},
        {{big, 10}, {big, 30}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toString() + " against " + c.b.toString());
        EXPECT_EQ(Tarsel::rec::compareScaled(c.a, c.b), c.order);
        // The equality test has to agree with the order: a product that overflowed must not make
        // two different numbers look the same.
        EXPECT_FALSE(c.a.isSameAs(c.b));
    }
}

}  // namespace
