// The tweak framework: tweaks, their text and serialized forms, collections.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "marshal/Marshal.h"
#include "trace/Dump.h"
#include "tweak/Mutex.h"
#include "tweak/Tweak.h"

using Tarsel::Tweak;
using Tarsel::TweakCollection;

// The starting name is the literal text "empty", not an empty string.
TEST(Tweak, StartsUnnamedUnsetAndZero) {
    Tweak<unsigned int> t;
    EXPECT_EQ("empty", t.name);
    EXPECT_FALSE(t.set);
    EXPECT_EQ(0u, t.value);
    EXPECT_EQ(0u, t.effective());
}

struct LineCase {
    std::string name;
    bool set;
    unsigned value;
    std::string line;
};

// gtest finds this by argument lookup and uses it to describe a case; without it a failure would
// show the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name << (c.set ? " set" : " unset"); }

class TweakLine : public ::testing::TestWithParam<LineCase> {};

// The name is padded to 24 columns, then come the flag, four spaces and the value. A name of 17
// characters gets 7 spaces; one of 27 is not cut, gets none, and moves the rest to the right.
TEST_P(TweakLine, NameIn24ColumnsThenFlagThenValue) {
    const LineCase& c = GetParam();
    Tweak<unsigned int> t;
    t.name = c.name;
    t.set = c.set;
    t.value = c.value;
    EXPECT_EQ(c.line, t.getString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TweakLine,
    ::testing::Values(LineCase{"showHiddenFolders", false, 0, "showHiddenFolders       0    0"},
                      LineCase{"showHiddenFolders", true, 7, "showHiddenFolders       1    7"},
                      // A value that is not set reads as 0.
                      LineCase{"x", false, 9, std::string("x") + std::string(23, ' ') + "0    0"},
                      LineCase{"a-name-longer-than-24-chars", true, 1,
                               "a-name-longer-than-24-chars1    1"}));

struct SetCase {
    const char* text;
    bool accepted;
    unsigned value;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << "text '" << c.text << "'"; }

class TweakSetString : public ::testing::TestWithParam<SetCase> {};

// A refused text must leave the tweak as it was, unset and 0, so the flag and the value are
// checked besides the answer.
TEST_P(TweakSetString, TakesWholeNumbersOnly) {
    const SetCase& c = GetParam();
    Tweak<unsigned int> t;
    t.name = "t";
    EXPECT_EQ(c.accepted, t.setString("t", c.text)) << c.text;
    EXPECT_EQ(c.accepted, t.set) << c.text;
    EXPECT_EQ(c.value, t.value) << c.text;
}

// The edges are 4294967295, the largest 32-bit value, and one more, which must be refused and not
// wrapped to 0. A minus sign and a leading space are refused too, though strtoul would take both.
INSTANTIATE_TEST_SUITE_P(Cases, TweakSetString,
                         ::testing::Values(SetCase{"5", true, 5}, SetCase{"0x10", true, 16},
                                           SetCase{"4294967295", true, 4294967295u},
                                           SetCase{"4294967296", false, 0}, SetCase{"-1", false, 0},
                                           SetCase{"", false, 0}, SetCase{"3x", false, 0},
                                           SetCase{" 3", false, 0}));

TEST(Tweak, SetStringForAnotherNameChangesNothing) {
    Tweak<unsigned int> t;
    t.name = "mine";
    // The text is a valid number, so only the name can be the reason for the refusal.
    EXPECT_FALSE(t.setString("other", "3"));
    EXPECT_FALSE(t.set);
}

TEST(Tweak, SerializesNameThenValueAndReadsThemBack) {
    Tweak<unsigned int> out;
    out.name = "showHiddenFolders";
    out.value = 42;
    Marshal::ByteStreamBuilder b;
    ASSERT_EQ(Marshal::STREAM_OK, out.serialize(b));
    // Four bytes of length, the 17 characters and four bytes of value: there is no room for a
    // terminator or for the set flag.
    EXPECT_EQ(4u + 17u + 4u, b.size());

    Tweak<unsigned int> in;
    Marshal::ByteStreamReader r(b.buffer(), b.size());
    EXPECT_EQ(Marshal::STREAM_OK, in.deserialize(r));
    EXPECT_EQ("showHiddenFolders", in.name);
    EXPECT_EQ(42u, in.value);
}

TEST(Tweak, ShortStreamFailsWithReadStatus) {
    Tweak<unsigned int> out;
    out.name = "n";
    out.value = 9;
    Marshal::ByteStreamBuilder b;
    out.serialize(b);
    // The whole stream is 4 + 1 + 4 = 9 bytes, so cuts of 0 to 8 end inside the length, before the
    // value, or within it. Each must fail without leaving a partly read value.
    for (unsigned cut = 0; cut < b.size(); ++cut) {
        Tweak<unsigned int> in;
        Marshal::ByteStreamReader r(b.buffer(), cut);
        EXPECT_EQ(-3, static_cast<int>(in.deserialize(r))) << cut;
        EXPECT_EQ(0u, in.value) << cut;
    }
}

TEST(TweakCollection, NamesItsTweaksAndFindsThem) {
    Tweak<unsigned int> a;
    Tweak<bool> b;
    TweakCollection c("Mine");
    // addToMap names the tweak and keeps its address, as find shows below. The tweaks are declared
    // before the collection and so outlive it.
    c.addToMap("alpha", &a, "first");
    c.addToMap("beta", &b, "second");
    EXPECT_EQ("Mine", c.getName());
    EXPECT_EQ("alpha", a.name);
    EXPECT_EQ(&a, c.find("alpha"));
    EXPECT_EQ(nullptr, c.find("gamma"));
    EXPECT_EQ("second", c.getDescription("beta"));
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), c.names());
    EXPECT_TRUE(c.setString("beta", "true"));
    EXPECT_TRUE(b.effective());
    EXPECT_FALSE(c.setString("gamma", "1"));
    // Each tweak reads text by its own type: the bool takes "true", while "no" is not a number for
    // alpha.
    EXPECT_FALSE(c.setString("alpha", "no"));

    std::string text = Dump::toString(c);
    EXPECT_NE(std::string::npos, text.find("\"Mine\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"alpha\"")) << text;
}

TEST(Mutex, SerialisesItsHolders) {
    static Mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                m.lock();
                // A plain increment reads, adds and writes back; without the lock, threads would
                // overwrite each other's results and the total would miss 4 x 10000.
                ++counter;
                m.unlock();
            }
        });
    // Joined before the counter is read, and before the locals the threads refer to go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(40000, counter);
    EXPECT_TRUE(m.tryLock());
    // The mutex is not recursive: even the thread that holds it is refused. One unlock is enough,
    // as only the first tryLock took it.
    EXPECT_FALSE(m.tryLock());
    m.unlock();
}
