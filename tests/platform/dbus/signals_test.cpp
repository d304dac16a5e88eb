// The response-signal builders, read back by a client on the private bus.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>

#include "BusClient.h"
#include "EventCmdSignal.h"
#include "GlueLoop.h"
#include "TestSupport.h"
#include "marshal/Marshal.h"
#include "sharedSignal.h"
#include "trace/Trace.h"

using namespace TestSupport;

namespace {

const char* const NAME = "test.signals";
const char* const PATH = "/Signals";
const char* const IFACE = "test.signals.iface";

// The loop needs a handler for its path, but these tests only send signals from it and make no
// calls, so no reply is built.
DBusHandlerResult ignore(DBusConnection*, DBusMessage*, void*) {
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Writes two numbers, or fails without writing anything.
class Thing : public Marshal::ISerializable {
public:
    explicit Thing(bool fail = false) : _fail(fail) {}
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& w) override {
        // Fails before the first write, so whatever bytes turn up in a signal after a failure
        // cannot come from here.
        if (_fail) return Marshal::STREAM_ERROR;
        w.writeU32(0xCAFE);
        w.writeI32(-2);
        return Marshal::STREAM_OK;
    }
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader&) override {
        return Marshal::STREAM_OK;
    }

private:
    bool _fail;
};

// The expected payload comes from the same serialize the builders call, so the tests check that
// the bytes travel unchanged and not how numbers are encoded. The status is ignored: pass only a
// Thing that does not fail.
std::vector<uint8_t> bytesOf(Thing& t) {
    Marshal::ByteStreamBuilder b;
    t.serialize(b);
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

class SignalBuilders : public ::testing::Test {
protected:
    // The loop is given the name before the client is built to listen to it, and runs before any
    // test body sends.
    SignalBuilders() : loop(NAME, PATH, ignore), client(sharedBus().address(), {NAME}) {
        loop.start();
    }
    // Sends through the builder and reads the signal back.
    Message roundTrip(const std::function<void(DBusConnection*)>& send, uint32_t reqID,
                      const char* member) {
        send(loop.conn());
        Message m;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // timeout the caller goes on with m as the wait left it.
        EXPECT_TRUE(client.waitSignal(reqID, m, member)) << member;
        return m;
    }
    // The order matters: members are built in the order they are declared, so the loop comes
    // before the client, and on the way out the client goes first.
    GlueLoop loop;
    BusClient client;
};

}  // namespace

TEST_F(SignalBuilders, EachBuilderSendsItsLayout) {
    Thing thing;
    const std::vector<uint8_t> thingBytes = bytesOf(thing);
    // The same object through a const pointer, which selects the const overload; both must put the
    // same bytes on the bus.
    const Thing* constThing = &thing;
    unsigned char blob[] = {1, 2, 3};
    // Out of order and with an empty string in the middle, so that sorting the list or dropping
    // empty entries would show.
    std::list<std::string> names = {"b", "", "a"};

    // One row per builder. The signature spells out the layout: in "uuay" the first u is the
    // request id, the second the status, and ay the payload bytes. The check looks only at what
    // follows the id.
    struct Case {
        const char* member;
        std::function<void(DBusConnection*, const char*, uint32_t)> send;
        const char* signature;
        std::function<void(const Message&)> check;
    };
    const Case cases[] = {
        {"Status",
         [](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericStatusSend(c, PATH, IFACE, m, r, 6);
         },
         "uu", [](const Message& m) { EXPECT_EQ(m.u(1), 6u); }},
        {"Progress",
         [](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericProcessStatusPercentSend(c, PATH, IFACE, m, r, 0, 3, 1.0);
         },
         "uuud",
         [](const Message& m) {
             // The second of the two counts; the percentage comes last, as a double.
             EXPECT_EQ(m.u(2), 3u);
             EXPECT_EQ(m.d(3), 1.0);
         }},
        {"Blob",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericBlobSend(c, PATH, IFACE, m, r, 0, blob, 3);
         },
         "uuay",
         [](const Message& m) { EXPECT_EQ(m.bytes(2), (std::vector<uint8_t>{1, 2, 3})); }},
        {"StringList",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericStringListSend(c, PATH, IFACE, m, r, 0, names);
         },
         "uuas",
         [](const Message& m) {
             EXPECT_EQ(m.strings(2), (std::vector<std::string>{"b", "", "a"}));
         }},
        {"StringList1",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericStringList_1UINTSend(c, PATH, IFACE, m, r, 0, 42, names);
         },
         "uuuas",
         [](const Message& m) {
             // The extra number stands between the status and the list, which moves the strings
             // from argument 2 to 3.
             EXPECT_EQ(m.u(2), 42u);
             EXPECT_EQ(m.strings(3).size(), 3u);
         }},
        {"Object",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericObjectSend(c, PATH, IFACE, m, r, 0, &thing);
         },
         "uuay", [&](const Message& m) { EXPECT_EQ(m.bytes(2), thingBytes); }},
        {"ConstObject",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericObjectSend(c, PATH, IFACE, m, r, 0, constThing);
         },
         "uuay", [&](const Message& m) { EXPECT_EQ(m.bytes(2), thingBytes); }},
        {"ValueObject",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericObjectSend(c, PATH, IFACE, m, r, 0, 9u, &thing);
         },
         "uuuay",
         [&](const Message& m) {
             EXPECT_EQ(m.u(2), 9u);
             EXPECT_EQ(m.bytes(3), thingBytes);
         }},
        {"AddObject",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericAddObjectSend(c, PATH, IFACE, m, r, 0, -5, constThing);
         },
         "uuiay",
         [&](const Message& m) {
             // A negative value, so that sending it as unsigned would show, both here and in the
             // signature, which has i in this place.
             EXPECT_EQ(m.i(2), -5);
             EXPECT_EQ(m.bytes(3), thingBytes);
         }},
        {"Detailed",
         [&](DBusConnection* c, const char* m, uint32_t r) {
             PSS::genericAddOjectDetailedStatusSend(c, PATH, IFACE, m, r, 0, 4u, -1, &thing);
         },
         "uuuiay",
         [&](const Message& m) {
             // The two values differ in type and sign, so swapping them could not go unnoticed.
             EXPECT_EQ(m.u(2), 4u);
             EXPECT_EQ(m.i(3), -1);
             EXPECT_EQ(m.bytes(4), thingBytes);
         }},
    };
    uint32_t reqID = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // A fresh id for each row, 1001 for the first, so a late signal of one row is not taken
        // for the answer to the next.
        ++reqID;
        Message m = roundTrip([&](DBusConnection* conn) { c.send(conn, c.member, reqID); }, reqID,
                              c.member);
        EXPECT_EQ(m.signature, c.signature);
        EXPECT_EQ(m.path, PATH);
        EXPECT_EQ(m.iface, IFACE);
        // The checks pick arguments by position and type, so they run only on the expected layout;
        // a wrong one has already been recorded above.
        if (m.signature == c.signature) c.check(m);
    }
}

TEST_F(SignalBuilders, NoPayloadObjectOrListGivesEmptyArrays) {
    std::list<std::string> none;
    // The cast is needed because a bare nullptr fits both the const and the non-const overload.
    // Having no object is not a failure: the status 3 arrives as given, with an empty array.
    Message m = roundTrip(
        [](DBusConnection* c) { PSS::genericObjectSend(c, PATH, IFACE, "Null", 1, 3,
                                                static_cast<Marshal::ISerializable*>(nullptr)); },
        1, "Null");
    EXPECT_EQ(m.signature, "uuay");
    EXPECT_EQ(m.u(1), 3u);
    EXPECT_TRUE(m.bytes(2).empty());

    m = roundTrip(
        [&](DBusConnection* c) { PSS::genericStringListSend(c, PATH, IFACE, "None", 2, 0, none); },
        2, "None");
    EXPECT_EQ(m.signature, "uuas");
    EXPECT_TRUE(m.strings(2).empty());

    // A null pointer with a length of 8: the length must not be believed, or eight bytes would be
    // read from nowhere.
    m = roundTrip(
        [](DBusConnection* c) { PSS::genericBlobSend(c, PATH, IFACE, "NoBlob", 3, 0, nullptr, 8); },
        3, "NoBlob");
    EXPECT_TRUE(m.bytes(2).empty());
}

TEST_F(SignalBuilders, AFailedSerializationIsSentAsAFailureWithoutBytes) {
    Thing broken(true);
    Message m = roundTrip(
        [&](DBusConnection* c) { PSS::genericObjectSend(c, PATH, IFACE, "Broken", 5, 0, &broken); },
        5, "Broken");
    EXPECT_EQ(m.signature, "uuay");
    // The builder was called with status 0, so the 5 is put in by the failed serialization.
    EXPECT_EQ(m.u(1), 5u);  // the client code of a general failure
    EXPECT_TRUE(m.bytes(2).empty());

    // A command that failed already keeps its own code.
    m = roundTrip(
        [&](DBusConnection* c) { PSS::genericObjectSend(c, PATH, IFACE, "Broken2", 6, 2, &broken); },
        6, "Broken2");
    EXPECT_EQ(m.u(1), 2u);
}

TEST_F(SignalBuilders, TextThatIsNotUtf8IsRepairedNotFatal) {
    // The channel is set before the sending, because the repair must leave a warning that the
    // snapshot below can find.
    TraceBuffer::instance().setChan(19, TRACE_WARNING, 1);
    // In order: plain text, a valid two-byte character, a byte that UTF-8 never uses, an overlong
    // form, a three-byte character cut after two, and a surrogate.
    std::list<std::string> names = {"plain", "caf\xC3\xA9", "bad\xFFname", "\xC0\xAF", "cut\xE2\x82",
                                    "\xED\xA0\x80"};
    Message m = roundTrip(
        [&](DBusConnection* c) { PSS::genericStringListSend(c, PATH, IFACE, "Names", 7, 0, names); },
        7, "Names");
    ASSERT_EQ(m.signature, "uuas");
    // U+FFFD in UTF-8. Each bad byte is replaced by one of its own: the cut character left two
    // bytes and gives two, the surrogate has three and gives three.
    const std::string R = "\xEF\xBF\xBD";
    EXPECT_EQ(m.strings(2), (std::vector<std::string>{"plain", "caf\xC3\xA9", "bad" + R + "name",
                                                      R + R, "cut" + R + R, R + R + R}));
    bool traced = false;
    for (const std::string& line : TraceBuffer::instance().snapshot())
        if (line.find("not valid UTF-8") != std::string::npos) traced = true;
    EXPECT_TRUE(traced);
    // Valid text comes back as it was.
    EXPECT_EQ(PSS::toValidUtf8ForBus("ok"), "ok");
}

TEST_F(SignalBuilders, WarningAndBareSignals) {
    // The caller gives only the id; the empty string and the 1 checked below are filled in by
    // eventSend.
    PSS::eventSend(loop.conn(), PATH, 3);
    Message m;
    ASSERT_TRUE(client.waitSignal(3, m, "WarnErr"));
    EXPECT_EQ(m.iface, "com.quorvalis.tarsel.warnerr");
    EXPECT_EQ(m.path, PATH);
    EXPECT_EQ(m.signature, "usu");
    EXPECT_EQ(m.s(1), "");
    EXPECT_EQ(m.u(2), 1u);

    PSS::genericSend(loop.conn(), PATH, IFACE, "Bare");
    // A bare signal has no arguments and so no id to wait for; it is found by its member name.
    ASSERT_TRUE(client.waitFor([](const Message& x) { return x.member == "Bare"; }, m));
    EXPECT_EQ(m.signature, "");
}

TEST_F(SignalBuilders, AbortResponseCarriesTheTargetSecond) {
    PSS::EventCmdSignal::AbortRequestResp(loop.conn(), 11, 22);
    Message m;
    ASSERT_TRUE(client.waitSignal(11, m, "AbortRequestResponse"));
    EXPECT_EQ(m.path, "/EventManager");
    EXPECT_EQ(m.iface, "com.quorvalis.tarsel.storage.eventhandler");
    EXPECT_EQ(m.signature, "uu");
    // The request id 11 comes first, as in the other responses, and the target 22 after it; the
    // other way round, the wait for 11 would fail.
    EXPECT_EQ(m.u(1), 22u);
}

// Whatever the values and their alignment, a signal never takes more bytes
// on the bus than the stack counts for it (the sender's name included).
TEST_F(SignalBuilders, TheSizeOfASignalIsNeverUnderCounted) {
    // Turned on before the first signal is sent. The check that wireBytes is above 0 catches a
    // size that was never measured, which would otherwise pass as small enough.
    client.measureWireBytes(true);
    // Each broken string holds three bad bytes, which grow to nine when repaired, so a count made
    // on the text as given would come out too low.
    const std::list<std::string> ones(1000, "a"), empties(1000, ""), broken(300, "\xFF\xFE\xFF");
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    // D-Bus aligns a double to 8 bytes and a string's length to 4, so the padding depends on what
    // stands before. An empty string takes 5 bytes, its length and a NUL, and the double after it
    // needs 3 more; in a list, each "a" takes 6 bytes and 2 of padding before the next.
    const std::function<void(PSS::Signal&)> shapes[] = {
        [](PSS::Signal&) {},
        [](PSS::Signal& s) { s.code(0).s("").d(1.5); },
        [](PSS::Signal& s) { s.code(0).s("a").d(1.5).s("abc").d(2.5); },
        [&](PSS::Signal& s) { s.code(0).bytes(five, 1).d(1.5).bytes(five, 5).d(2.5).b(true); },
        [&](PSS::Signal& s) { s.code(0).bytes(nullptr, 0).i(-1).strings(nullptr).d(0); },
        [&](PSS::Signal& s) { s.code(0).strings(ones).d(1).strings(empties).u(7); },
        [&](PSS::Signal& s) { s.code(0).s("\xFF\xFF").strings(broken).b(false); },
    };
    uint32_t id = 0x5100;
    for (const auto& shape : shapes) {
        PSS::Signal signal(PATH, IFACE, "Shape");
        // The id goes in ahead of the shape, because the wait below looks for it. The first shape
        // adds nothing, so its signal is the id alone.
        signal.u(++id);
        shape(signal);
        const size_t counted = signal.maxWireBytes();
        signal.send(loop.conn());
        Message m;
        ASSERT_TRUE(client.waitSignal(id, m, "Shape"));
        EXPECT_GT(m.wireBytes, 0u);
        // An upper bound is enough: counting too much only refuses a signal early, while counting
        // too little would let one out that the bus does not accept. Ids start at 0x5101, so the
        // shapes are numbered from 1.
        EXPECT_LE(m.wireBytes, counted) << "shape " << id - 0x5100 << ": " << m.signature;
    }
}

// A signal the bus would refuse goes out as a failure with its strings and
// arrays empty, and the connection stays on the bus; the largest one the
// stack lets through arrives whole.
TEST_F(SignalBuilders, ASignalOverTheBusLimitGoesOutAsAFailureAndTheSenderStays) {
    const size_t limit = PSS::MAX_SIGNAL_BYTES;
    const std::vector<unsigned char> big(limit, 0x5A);
    // Short enough as bytes, over the limit once each byte is repaired.
    const std::list<std::string> broken(12, std::string(1u << 20, '\xFF'));
    const std::string text(limit, 'a');
    // The flag whole tells whether the signal must arrive untouched, with code 0 and its payload,
    // or emptied, with code 5.
    struct Case {
        const char* what;
        std::function<void(PSS::Signal&)> add;
        bool whole;
    };
    // The first case stays 1024 bytes below the limit, which leaves room for the header and the
    // three numbers around the array; the second takes the whole limit for the array and so goes
    // over.
    const Case cases[] = {
        {"bytes at the limit", [&](PSS::Signal& s) { s.bytes(big.data(), unsigned(limit - 1024)); },
         true},
        {"bytes over it", [&](PSS::Signal& s) { s.bytes(big.data(), unsigned(limit)); }, false},
        {"strings that grow when repaired", [&](PSS::Signal& s) { s.strings(broken); }, false},
        {"one long string", [&](PSS::Signal& s) { s.s(text).strings(broken); }, false},
    };
    uint32_t id = 0x5200;
    for (const Case& c : cases) {
        PSS::Signal signal(PATH, IFACE, "Large");
        signal.u(++id).code(0);
        c.add(signal);
        // A number after the payload: it must still arrive as 77 when the strings and arrays are
        // emptied, so the layout the client expects is kept.
        signal.u(77);
        signal.send(loop.conn());
        Message m;
        ASSERT_TRUE(client.waitSignal(id, m, "Large")) << c.what;
        EXPECT_EQ(m.u(1), c.whole ? 0u : 5u) << c.what;
        EXPECT_EQ(m.u(m.args.size() - 1), 77u) << c.what;
        // Goes over the payload only, leaving out the id and code in front and the 77 at the end.
        // The long string case has two such arguments, and both must be empty, not just the one
        // that was too long.
        for (size_t k = 2; k + 1 < m.args.size(); ++k) {
            const bool empty = m.args[k].bytes.empty() && m.args[k].strings.empty() &&
                               m.args[k].s.empty();
            EXPECT_EQ(empty, !c.whole) << c.what << ", argument " << k;
        }
        // A bus drops a sender whose message breaks its limits, and the name would go with the
        // connection.
        EXPECT_TRUE(client.nameHasOwner(NAME)) << c.what;
    }
    // And it goes on sending.
    PSS::genericStatusSend(loop.conn(), PATH, IFACE, "After", ++id, 0);
    Message m;
    EXPECT_TRUE(client.waitSignal(id, m, "After"));
}
