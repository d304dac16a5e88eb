// The methods of "/LimitManager" on a sample standard package: listings of
// groups, lists, "/Last Used", single reads, outlet configurations and
// measurement data, the argument checks, and the custom entries' stores,
// selections and removals with their bound of 20 per kind.
#include <zlib.h>

#include <functional>

#include "LimitKit.h"

using namespace LimitKit;

namespace {

using Names = std::vector<std::string>;

// Nothing is stored or selected before the first listing, so every name expected here comes from
// the sample package or from what the service puts into its new custom databases. Whole vectors
// are compared where the order matters to a client: "Last Used" first, then "Custom" where there
// is one, then the package's groups.
TEST_F(LimitBus, ANewUserListsGroupsCablesAndLimitsAtOnce) {
    Outcome o = fiberCableGroups("/");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(groupNames(o.bytes()), (Names{"Last Used", "Custom", "Fiber Cables 1", "Fiber Cables 2"}));

    o = ask("GetFiberLimitGroups", Args().s("/").u(1).u(3).u(31), "GetGroupsResponse");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(groupNames(o.bytes()), (Names{"Last Used", "Custom", "OTDR 1", "OTDR 2"}));
    o = ask("GetCopperSpecGroups", Args().s("/").u(1).u(500).u(0), "GetGroupsResponse");
    ASSERT_EQ(o.code(), OK);
    // No "Custom" group here, unlike the fiber limits and both cable listings: copper specs go
    // straight from the history to the package's groups.
    EXPECT_EQ(groupNames(o.bytes()), (Names{"Last Used", "Copper Specs 1", "Copper Specs 2"}));
    o = ask("GetCopperCableGroups", Args().s("/").u(1).u(0), "GetGroupsResponse");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(groupNames(o.bytes()), (Names{"Last Used", "Custom", "Copper Cables 1", "Copper Cables 2"}));

    o = fiberCables("/Fiber Cables 1");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(names<Tarsel::FiberList>(o.bytes()),
              (Names{"OM3 Multimode 50", "OM4 Multimode 50", "OS1 Singlemode", "Fiber Cable 1.1",
                     "Fiber Cable 1.2", "Fiber Cable 1.3"}));
    // The seeded history of the new custom database names standard cables.
    o = fiberCables("/Last Used");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(names<Tarsel::FiberList>(o.bytes()),
              (Names{"OM3 Multimode 50", "OM4 Multimode 50", "OS1 Singlemode"}));
    o = fiberLimits("/OTDR 1");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(names<Tarsel::FiberLimitList>(o.bytes()).front(), "General Fiber");
    o = ask("GetCopperSpecList", Args().s("/Copper Specs 1").u(1).u(250), "GetCopperSpecListResponse");
    ASSERT_EQ(o.code(), OK);
    // Copper specs are listed as plain strings, not as marshalled objects, so they are read with
    // strings(2) instead of bytes() and names<>().
    EXPECT_EQ(o.response.strings(2), (Names{"TIA Cat 6 Perm. Link", "Copper Spec 1.1", "Copper Spec 1.2"}));
    o = ask("GetCopperSpecList", Args().s("/Last Used").u(1).u(500), "GetCopperSpecListResponse");
    ASSERT_EQ(o.code(), OK);
    // The history asked with 500 names both links, while the listing asked with 250 above shows no
    // Cat 6A name.
    EXPECT_EQ(o.response.strings(2), (Names{"TIA Cat 6 Perm. Link", "TIA Cat 6A Perm. Link"}));
    o = copperCables("/Copper Cables 1");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(names<Tarsel::CopperCableList>(o.bytes()).front(), "Cat 6A U/UTP");
    o = outletConfigs();
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(names<Tarsel::CopperOutletConfigList>(o.bytes()), (Names{"Outlet 1", "Outlet 2"}));
}

// A hit must unmarshal into the type of its method; a miss must answer NOT_FOUND in the same
// response, with the byte array present but empty.
TEST_F(LimitBus, SingleReadsCarryTheObjectOrAnEmptyArray) {
    Outcome o = ask("GetFiberCable", Args().s("OS1 Singlemode"), "GetFiberCableResponse");
    Tarsel::Fiber cable;
    ASSERT_EQ(o.code(), OK);
    ASSERT_TRUE(unmarshal(o.bytes(), cable));
    EXPECT_EQ(cable.getFiberMode(), Tarsel::FIBER_MODE_SINGLEMODE);
    Tarsel::FiberLimit limit;
    // Limits are looked up by type and name together: this name is found under type 2, and the
    // same name under type 1 is one of the misses below.
    o = ask("GetFiberLimit", Args().u(2).s("TIA-568-C Multimode"), "GetFiberLimitResponse");
    ASSERT_EQ(o.code(), OK);
    ASSERT_TRUE(unmarshal(o.bytes(), limit));
    Tarsel::CopperLimit spec;
    o = ask("GetCopperSpec", Args().u(1).s("TIA Cat 6A Perm. Link").u(500), "GetCopperSpecResponse");
    ASSERT_EQ(o.code(), OK);
    ASSERT_TRUE(unmarshal(o.bytes(), spec));
    EXPECT_EQ(spec.getMaxFreqKHz(), 500);
    Tarsel::CopperOutletConfig config;
    o = ask("GetCopperOutletConfig", Args().s("Outlet 2"), "GetCopperOutletConfigResponse");
    ASSERT_EQ(o.code(), OK);
    ASSERT_TRUE(unmarshal(o.bytes(), config));

    // Each row is a well-formed request for something absent, so it must end in NOT_FOUND and not
    // in BAD_ARGS. "nope" and "*nope" cover a standard and a custom name; the starred form is the
    // one the stores below accept.
    struct Miss { const char* member; Args args; const char* response; };
    for (const Miss& m : std::vector<Miss>{
             {"GetFiberCable", Args().s("nope"), "GetFiberCableResponse"},
             {"GetFiberCable", Args().s("*nope"), "GetFiberCableResponse"},
             {"GetFiberLimit", Args().u(1).s("TIA-568-C Multimode"), "GetFiberLimitResponse"},
             {"GetCopperSpec", Args().u(1).s("nope").u(500), "GetCopperSpecResponse"},
             {"GetCopperCable", Args().s("nope").u(1), "GetCopperCableResponse"},
             {"GetCopperOutletConfig", Args().s("nope"), "GetCopperOutletConfigResponse"},
         }) {
        o = ask(m.member, m.args, m.response);
        EXPECT_EQ(o.code(), NOT_FOUND) << m.member;
        EXPECT_TRUE(o.bytes().empty()) << m.member;
    }
}

// The bytes are a zlib stream passed on without being inflated, and the last value of the response
// tells the client how large a buffer to inflate them into.
TEST_F(LimitBus, MeasurementDataTravelsAsStoredWithItsSize) {
    Outcome o = ask("GetCopperMeasData", Args().u(2).i(1).i(0), "GetCopperMeasDataResponse");
    ASSERT_EQ(o.code(), OK);
    ASSERT_EQ(o.response.signature, "uuayu");
    // Values are counted from zero: in "uuayu" the byte array is value 2 and the plain size is
    // value 3.
    EXPECT_EQ(o.response.u(3), 4096u);
    std::vector<uint8_t> plain(4096);
    // For uncompress, n is the capacity going in and the length coming out. A longer stream would
    // fail with Z_BUF_ERROR, and a shorter one would leave zeros at the end of plain, which the
    // comparison with 0x5a catches.
    uLongf n = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &n, o.bytes().data(), o.bytes().size()), Z_OK);
    EXPECT_EQ(plain, std::vector<uint8_t>(4096, 0x5a));

    // The first value is checked for range, where 0 and 6 are refused and 2 is taken. The negative
    // numbers after it are legal and simply match no data, hence NOT_FOUND.
    for (auto c : std::vector<std::pair<Args, uint32_t>>{{Args().u(2).i(-1).i(-7), NOT_FOUND},
                                                         {Args().u(0).i(1).i(0), BAD_ARGS},
                                                         {Args().u(6).i(1).i(0), BAD_ARGS}}) {
        o = ask("GetCopperMeasData", c.first, "GetCopperMeasDataResponse");
        EXPECT_EQ(o.code(), c.second);
        // A failure keeps the full signature, with an empty array and size 0, so a client can
        // parse the response before it looks at the code.
        EXPECT_EQ(o.response.signature, "uuayu");
        EXPECT_TRUE(o.bytes().empty());
        EXPECT_EQ(o.response.u(3), 0u);
    }
}

// Each row is refused for its values alone, with argument types the method expects. For example,
// GetFiberLimitGroups takes 1, 3 and 31 in the first test and is refused here for a first value of
// 3 or a second of 4.
TEST_F(LimitBus, BadValuesAreAnsweredSixAndGroupPathsAreExact) {
    struct Case { const char* member; Args args; const char* response; };
    for (const Case& c : std::vector<Case>{
             {"GetFiberLimitGroups", Args().s("/").u(3).u(3).u(0), "GetGroupsResponse"},
             {"GetFiberLimitGroups", Args().s("/").u(1).u(4).u(0), "GetGroupsResponse"},
             {"GetFiberCableGroups", Args().s("/").u(3).u(32), "GetGroupsResponse"},
             {"GetFiberCableGroups", Args().s("").u(3).u(0), "GetGroupsResponse"},
             {"GetFiberLimitList", Args().s("/Last Used").u(1).u(0), "GetFiberLimitListResponse"},
             {"GetCopperSpecGroups", Args().s("/").u(3).u(500).u(40), "GetGroupsResponse"},
             {"GetCopperCableGroups", Args().s("/").u(0).u(0), "GetGroupsResponse"},
             {"GetCopperSpecList", Args().s("/").u(3).u(500), "GetCopperSpecListResponse"},
             {"GetFiberCable", Args().s(""), "GetFiberCableResponse"},
             {"SelectFiberLimit", Args().u(1).u(0).s("x"), "SelectFiberLimitResponse"},
             {"SelectCopperCable", Args().u(9).s("x"), "SelectCopperCableResponse"},
             {"RemoveFiberCable", Args().s(""), "RemoveFiberCableResponse"},
             {"RemoveCopperCable", Args().u(7).s("*x"), "RemoveCopperCableResponse"},
             {"StoreFiberCable", Args().ay({1, 2, 3}).u(0), "StoreFiberCableResponse"},
         }) {
        Outcome o = ask(c.member, c.args, c.response);
        // The call itself is accepted; the refusal travels as the code of the response, so a
        // client has to wait for that response to learn of it.
        EXPECT_EQ(o.accepted, 0) << c.member;
        EXPECT_EQ(o.code(), BAD_ARGS) << c.member;
    }
    // A failed listing still carries a list.
    Outcome o = ask("GetFiberCableGroups", Args().s("/").u(3).u(32), "GetGroupsResponse");
    EXPECT_EQ(groupNames(o.bytes()), Names{});
    // Only the exact "/Last Used" is the history: another spelling is a group of the package.
    ASSERT_EQ(ask("SelectFiberCable", Args().u(2).s("Fiber Cable 2.1"), "SelectFiberCableResponse").code(), OK);
    // This selection proves that the exact path reaches the history. Without it, the empty lists
    // expected for the other spellings could also mean that there is no history to show.
    EXPECT_EQ(names<Tarsel::FiberList>(fiberCables("/Last Used").bytes()).front(), "Fiber Cable 2.1");
    for (const char* path : {"/last used", "/Last Used/"})
        EXPECT_TRUE(names<Tarsel::FiberList>(fiberCables(path).bytes()).empty()) << path;
}

// One kind of custom entry, as a client stores, lists, selects and removes it.
struct Kind {
    const char* what;
    // Builds the marshalled object to store. Only the fiber limits look at variant, since their
    // type is part of the object; the cable makers ignore it.
    std::function<Bytes(const std::string& name, unsigned variant)> make;
    const char* store;  // member; its args: bytes, then storeTail, then force
    Args storeTail;
    const char* list;
    Args listTail;  // after the group path
    const char* remove;
    Args removeHead;  // before the name
    // Decodes the bytes of the list response, so it has to match the object type that make
    // produces.
    std::function<Names(const Bytes&)> listed;
    bool ownCountForOther;  // another limit type or media counts apart
    // Empty for fiber limits although they count apart: their other class is chosen by variant 1
    // in make, not by an argument.
    Args otherTail;         // the store tail of that other class
};

// The table that lets one test body run over all three kinds. storeTail, listTail and removeHead
// of a row must point at the same class, or entries would be stored in one place and looked for in
// another.
std::vector<Kind> kinds() {
    return {
        {"fiber limit",
         [](const std::string& n, unsigned v) {
             // Variant 0 makes the OTDR limits that this row lists and removes with type 1; any
             // other value makes a loss/length limit, which is counted apart.
             Tarsel::FiberLimit l(n, v ? Tarsel::FiberLimit::TYPE_LOSS_LENGTH : Tarsel::FiberLimit::TYPE_OTDR, 3);
             return marshalled(l);
         },
         "StoreFiberLimit", Args(), "GetFiberLimitList", Args().u(1).u(3), "RemoveFiberLimit",
         Args().u(1), names<Tarsel::FiberLimitList>, true, Args()},
        {"fiber cable",
         [](const std::string& n, unsigned) {
             Tarsel::Fiber c(n, Tarsel::FIBER_MODE_MULTIMODE);
             return marshalled(c);
         },
         "StoreFiberCable", Args(), "GetFiberCableList", Args().u(3), "RemoveFiberCable", Args(),
         names<Tarsel::FiberList>, false, Args()},
        {"copper cable",
         [](const std::string& n, unsigned) {
             // The media is not set on the object: it goes as an argument, 1 in the tails of this
             // row and 2 for the other class.
             Tarsel::CopperCable c(n);
             return marshalled(c);
         },
         "StoreCopperCable", Args().u(1), "GetCopperCableList", Args().u(1), "RemoveCopperCable",
         Args().u(1), names<Tarsel::CopperCableList>, true, Args().u(2)},
    };
}

// The steps build on each other: refused stores must leave the count at zero, twenty good ones
// fill it, and a removal opens one place again. The kinds run one after another on the same
// databases, so a bound shared between them would fail the second kind.
TEST_F(LimitBus, CustomEntriesAreBoundedTwentyPerKindAndReplacedOnlyWithForce) {
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.what);
        auto store = [&](const std::string& name, uint32_t force, const Args& tail, unsigned variant = 0) {
            return ask(k.store, Args().ay(k.make(name, variant)).then(tail).u(force),
                       std::string(k.store) + "Response").code();
        };
        auto custom = [&]() {
            return k.listed(ask(k.list, Args().s("/Custom").then(k.listTail), std::string(k.list) + "Response").bytes());
        };
        // A custom name has to start with '*'; this one is refused before it can use up a place.
        EXPECT_EQ(store("plain", 0, k.storeTail), BAD_ARGS);
        // The explicit length of 5 keeps the NUL and the 'x' in the string. Built from the literal
        // alone, it would end at the NUL and become the valid name "*e1".
        EXPECT_EQ(store(std::string("*e1\0x", 5), 0, k.storeTail), BAD_ARGS) << "no bus name holds a NUL";
        EXPECT_EQ(store("*e1\xff\xfe", 0, k.storeTail), BAD_ARGS) << "nor bytes that are not UTF-8";
        for (int i = 1; i <= 20; ++i) ASSERT_EQ(store("*e" + std::to_string(i), 0, k.storeTail), OK) << i;
        EXPECT_EQ(store("*e21", 0, k.storeTail), LIMIT_REACHED);
        // With the count already at 20 the answer is EXISTS, not LIMIT_REACHED: a name that is
        // taken is reported ahead of the bound.
        EXPECT_EQ(store("*e3", 0, k.storeTail), EXISTS);
        // Replacing adds no entry, so it works while the kind is full, and the size below stays
        // 20.
        EXPECT_EQ(store("*e3", 7, k.storeTail), OK);  // any non-zero force
        Names listed = custom();
        EXPECT_EQ(listed.size(), 20u);
        EXPECT_EQ(listed.front(), "*e3");  // the replaced entry sorts first
        // The other type of limit, the other media: a count of its own.
        if (k.ownCountForOther) {
            // Variant 1 switches the type of a fiber limit, and otherTail switches the media of a
            // copper cable. Either way the store must pass although the first class is full.
            EXPECT_EQ(store("*other", 0, k.otherTail, 1), OK);
        }
        EXPECT_EQ(ask(k.remove, Args().then(k.removeHead).s("*e3"), std::string(k.remove) + "Response").code(), OK);
        EXPECT_EQ(ask(k.remove, Args().then(k.removeHead).s("*e3"), std::string(k.remove) + "Response").code(),
                  NOT_FOUND);
        // 20 less the removed "*e3"; "*other" must not show up in this listing, or the size would
        // be 20.
        EXPECT_EQ(custom().size(), 19u);
        // The same name that met LIMIT_REACHED above now fits, so a removal really gives its place
        // back.
        EXPECT_EQ(store("*e21", 0, k.storeTail), OK);
    }
    // A standard entry is never removed.
    EXPECT_EQ(ask("RemoveFiberCable", Args().s("OS1 Singlemode"), "RemoveFiberCableResponse").code(), NOT_FOUND);
    EXPECT_EQ(fiberCables("/Fiber Cables 1").code(), OK);
}

// A fiber object may arrive with mode bits that no listing asks for (none,
// or only bits outside singlemode and multimode); it still takes one of the 20.
TEST_F(LimitBus, CustomEntriesOfAnyModeCountAgainstTheBound) {
    struct Case { const char* what; const char* store; std::function<Bytes(const std::string&, unsigned)> make; };
    const std::vector<Case> cases{
        {"fiber limit", "StoreFiberLimit",
         [](const std::string& n, unsigned modes) {
             Tarsel::FiberLimit l(n, Tarsel::FiberLimit::TYPE_OTDR, modes);
             return marshalled(l);
         }},
        {"fiber cable", "StoreFiberCable",
         [](const std::string& n, unsigned mode) {
             Tarsel::Fiber c(n, Tarsel::FIBER_MODE_NONE);
             c.setFiberMode(mode);
             return marshalled(c);
         }},
    };
    // Taken in turn by i % 5, each value is used for four of the twenty entries. The eight with 0
    // or 4 match no listing by singlemode or multimode, so a count made through such a listing
    // would see 12 and let a 21st entry in.
    const unsigned modes[] = {0, 4, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = [&](const std::string& name, unsigned mode) {
            return ask(c.store, Args().ay(c.make(name, mode)).u(0), std::string(c.store) + "Response").code();
        };
        for (int i = 0; i < 20; ++i) ASSERT_EQ(store("*m" + std::to_string(i), modes[i % 5]), OK) << i;
        EXPECT_EQ(store("*next", 3), LIMIT_REACHED);
        // The bound also holds for a new entry that no listing would show.
        EXPECT_EQ(store("*next", 0), LIMIT_REACHED);
    }
}

// A selection is recorded without checking that the name exists: "*never stored" is answered OK,
// and the name is dropped only when the history is listed. A null head marks that case.
TEST_F(LimitBus, SelectionsHeadTheHistoryWithoutALookup) {
    struct Case { const char* member; Args args; std::function<Names()> history; const char* head; };
    std::vector<Case> cases{
        {"SelectFiberLimit", Args().u(1).u(1).s("*never stored"),
         [&] { return names<Tarsel::FiberLimitList>(fiberLimits("/Last Used").bytes()); }, nullptr},
        {"SelectFiberLimit", Args().u(1).u(1).s("OTDR Limit 1.1"),
         [&] { return names<Tarsel::FiberLimitList>(fiberLimits("/Last Used").bytes()); }, "OTDR Limit 1.1"},
        {"SelectCopperSpec", Args().u(1).u(500).s("Copper Spec 2.3"),
         [&] {
             return ask("GetCopperSpecList", Args().s("/Last Used").u(1).u(500), "GetCopperSpecListResponse")
                 .response.strings(2);
         },
         "Copper Spec 2.3"},
        {"SelectCopperCable", Args().u(1).s("Copper Cable 1.2"),
         [&] { return names<Tarsel::CopperCableList>(copperCables("/Last Used").bytes()); }, "Copper Cable 1.2"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ask(c.member, c.args, std::string(c.member) + "Response").code(), OK) << c.member;
        // The history is read through a function so that the listing is asked for after the
        // selection, not while the table is built.
        Names h = c.history();
        // Must come before h.front(), which is undefined on an empty vector. For the unknown name
        // it also shows that the other entries are still listed.
        ASSERT_FALSE(h.empty()) << c.member;
        // An entry that no database holds is left out of the listing.
        if (c.head) {
            EXPECT_EQ(h.front(), c.head) << c.member;
        } else {
            EXPECT_EQ(std::count(h.begin(), h.end(), "*never stored"), 0);
        }
    }
}

}  // namespace
