// Shared and product settings, fiber references and the main-frame QEL file
// over the bus, with the files they leave on the card.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "SettingsKit.h"
#include "board/Board.h"
#include "model/FiberRef.h"
#include "model/RegInfo.h"
#include "pfile/PFile.h"

using namespace SettingsKit;

namespace {

const unsigned short SHARED = PSS::SharedSettingsDB::SECTION_TYPE;
const unsigned short DROVEL = PSS::DrovelSettingsFile::SECTION_TYPE;

const char* const REF_V2 =
    "{\"common\":{\"units\":\"m\",\"beep\":true},\"locales\":{\"3\":{\"units\":\"ft\"}}}";

class SharedSettings : public Bus {
protected:
    Outcome get() { return ask("GetSettings", Args().u(0), "GetSettingsResponse"); }
    Outcome store(const std::string& text) {
        return ask("StoreSettings", Args().ay(sharedBlob(text)), "StoreSettingsResponse");
    }
    Outcome init(uint32_t locale) {
        return ask("InitSharedSettings", Args().u(locale), "SharedSettingsStatusResponse");
    }
    Json::Value answered(const Outcome& o) {
        Tarsel::InstrumentSettings s;
        EXPECT_TRUE(decode(o.bytes(3), s));
        return s.toJson();
    }
    Json::Value working(unsigned short& version) {
        Json::Value v;
        EXPECT_TRUE(readSettings(sharedWorking(), SHARED, v, version));
        return v;
    }
    // A mounted drive for a put's input, beside a working copy made from the reference.
    std::string driveBesideAWorkingCopy() {
        const std::string drive = root.at("drive");
        root.addMount(drive);
        writeSettings(sharedRef(), SHARED, REF_V2, 2);
        EXPECT_EQ(init(3).code(), OK);
        return drive;
    }
    // The notification came, carried `content`, and went before the response.
    void changedBefore(const Outcome& o, const Json::Value& content) {
        int at = o.at("SharedSettingsChangedSignal");
        ASSERT_GE(at, 0);
        EXPECT_LT(at, o.responseAt());
        Tarsel::InstrumentSettings s;
        ASSERT_TRUE(decode(o.signals[at].bytes(0), s));
        EXPECT_EQ(s.toJson(), content);
        EXPECT_EQ(o.signals[at].signature, "ay");
    }
};

TEST_F(SharedSettings, InitGetStoreAndTheAutomergeOfANewerReference) {
    EXPECT_TRUE(isDir(root.shared() + "settings"));  // laid out at start-up
    Outcome o = get();
    EXPECT_EQ(o.code(), NEEDS_INIT);
    EXPECT_TRUE(o.bytes(3).empty());
    EXPECT_EQ(o.response.signature, "uuuay");
    EXPECT_EQ(init(0).code(), BAD_ARGS);
    EXPECT_EQ(init(3).code(), NEEDS_INIT);  // no reference yet
    EXPECT_FALSE(exists(sharedWorking()));

    writeSettings(sharedRef(), SHARED, REF_V2, 2);
    EXPECT_EQ(init(9).code(), INVALID);  // the reference has no such locale
    o = init(3);
    ASSERT_EQ(o.code(), OK);
    const Json::Value first = json("{\"units\":\"ft\",\"beep\":true,\"locale\":3}");
    changedBefore(o, first);
    unsigned short v = 0;
    EXPECT_EQ(working(v), first);
    EXPECT_EQ(v, 2);

    o = get();
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(answered(o), first);
    EXPECT_EQ(o.count("SharedSettingsChangedSignal"), 0);

    // The client's values win over the working copy's.
    o = store("{\"beep\":false}");
    ASSERT_EQ(o.code(), OK);
    const Json::Value stored = json("{\"units\":\"ft\",\"beep\":false,\"locale\":3}");
    changedBefore(o, stored);
    EXPECT_EQ(working(v), stored);
    EXPECT_EQ(v, 2);

    // A newer reference: the working copy's values win over it, its new
    // members come in, and the file takes its version, once.
    writeSettings(sharedRef(), SHARED,
                  "{\"common\":{\"units\":\"m\",\"beep\":true,\"contrast\":7},"
                  "\"locales\":{\"3\":{\"units\":\"yd\"}}}",
                  5);
    o = get();
    ASSERT_EQ(o.code(), OK);
    const Json::Value merged = json("{\"units\":\"ft\",\"beep\":false,\"contrast\":7,\"locale\":3}");
    changedBefore(o, merged);
    EXPECT_EQ(answered(o), merged);
    EXPECT_EQ(working(v), merged);
    EXPECT_EQ(v, 5);
    o = get();
    EXPECT_EQ(o.count("SharedSettingsChangedSignal"), 0);
    EXPECT_EQ(answered(o), merged);

    // An older reference changes nothing.
    writeSettings(sharedRef(), SHARED, REF_V2, 1);
    const std::string before = readFile(sharedWorking());
    o = get();
    EXPECT_EQ(answered(o), merged);
    EXPECT_EQ(readFile(sharedWorking()), before);
}

// A newer reference and the working copy, each within the bound, can merge
// into more than a settings file may hold: the working copy is answered and
// kept, with the warning of a merge that could not be written.
TEST_F(SharedSettings, AMergeOverTheBoundLeavesTheWorkingCopyAnswered) {
    const std::string theirs(150000, 'r'), mine(150000, 'w');
    writeSettings(sharedRef(), SHARED,
                  "{\"common\":{\"ref\":\"" + theirs + "\"},\"locales\":{\"3\":{}}}", 2);
    writeSettings(sharedWorking(), SHARED, "{\"locale\":3,\"mine\":\"" + mine + "\"}", 1);
    const std::string before = readFile(sharedWorking());
    for (int i = 0; i < 2; ++i) {
        Outcome o = get();
        ASSERT_EQ(o.code(), OK);
        EXPECT_GE(o.warn(3), 0);
        Json::Value a = answered(o);
        EXPECT_EQ(a["mine"].asString(), mine);
        EXPECT_FALSE(a.isMember("ref"));
        EXPECT_EQ(readFile(sharedWorking()), before);
    }
}

// A store whose merge with the working copy is over the bound is a request
// too large (4), not a failed write (5); the working copy stays.
TEST_F(SharedSettings, AStoreWhoseMergeIsOverTheBoundIsInvalid) {
    writeSettings(sharedWorking(), SHARED,
                  "{\"locale\":3,\"mine\":\"" + std::string(150000, 'w') + "\"}", 1);
    const std::string before = readFile(sharedWorking());
    EXPECT_EQ(store("{\"theirs\":\"" + std::string(150000, 't') + "\"}").code(), INVALID);
    EXPECT_EQ(readFile(sharedWorking()), before);
    EXPECT_EQ(store("{\"theirs\":\"t\"}").code(), OK);
}

TEST_F(SharedSettings, ADamagedWorkingCopyIsKeptAsideWhenTheClientsReplaceIt) {
    mkdirs(root.shared() + "settings");
    writeBytes(sharedWorking(), "not a settings file");
    EXPECT_EQ(get().code(), INVALID);
    Outcome o = store("{\"units\":\"m\"}");
    ASSERT_EQ(o.code(), OK);
    int warn = o.warn(2);
    ASSERT_GE(warn, 0);
    EXPECT_LT(warn, o.responseAt());
    unsigned short v = 0;
    EXPECT_EQ(working(v), json("{\"units\":\"m\"}"));
    EXPECT_EQ(v, PSS::SharedSettingsDB::CLASS_VERSION);
    EXPECT_EQ(readFile(root.shared() + "settings/.shared_settings.bad"), "not a settings file");
}

// Whatever a successful store leaves in the working copy, a newer reference
// still merges in: through the locale the copy names when the reference has
// it, through the reference's common part alone when not.
TEST_F(SharedSettings, ANewerReferenceMergesIntoWhateverAStoreLeft) {
    const char* const newer =
        "{\"common\":{\"units\":\"m\",\"beep\":true,\"contrast\":7},"
        "\"locales\":{\"3\":{\"units\":\"yd\",\"font\":2}}}";
    struct Case {
        const char* name;
        const char* before;  // "damaged", "missing" or "init"
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        {"over a damaged copy", "damaged", "{\"units\":\"km\"}",
         "{\"units\":\"km\",\"beep\":true,\"contrast\":7}"},
        {"before any init", "missing", "{\"units\":\"km\"}",
         "{\"units\":\"km\",\"beep\":true,\"contrast\":7}"},
        {"a locale that is no number", "init", "{\"locale\":\"fr\"}",
         "{\"units\":\"ft\",\"beep\":true,\"contrast\":7,\"locale\":\"fr\"}"},
        {"the locale dropped", "init", "{\"locale\":null}",
         "{\"units\":\"ft\",\"beep\":true,\"contrast\":7,\"locale\":null}"},
        {"a locale the reference lacks", "init", "{\"locale\":9}",
         "{\"units\":\"ft\",\"beep\":true,\"contrast\":7,\"locale\":9}"},
        {"the locale kept", "init", "{\"beep\":false}",
         "{\"units\":\"ft\",\"beep\":false,\"contrast\":7,\"font\":2,\"locale\":3}"},
    };
    mkdirs(root.shared() + "settings");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(sharedRef(), SHARED, REF_V2, 2);
        const std::string how = c.before;
        if (how == "damaged") writeBytes(sharedWorking(), "not a settings file");
        if (how == "missing") ::unlink(sharedWorking().c_str());
        if (how == "init") {
            ASSERT_EQ(init(3).code(), OK);
        }
        ASSERT_EQ(store(c.stored).code(), OK);
        writeSettings(sharedRef(), SHARED, newer, 5);
        Outcome o = get();
        ASSERT_EQ(o.code(), OK) << daemon->log();
        const Json::Value expected = json(c.expected);
        EXPECT_EQ(answered(o), expected);
        changedBefore(o, expected);
        unsigned short v = 0;
        EXPECT_EQ(working(v), expected);
        EXPECT_EQ(v, 5);
        o = get();  // merged once
        EXPECT_EQ(o.code(), OK);
        EXPECT_EQ(o.count("SharedSettingsChangedSignal"), 0);
        EXPECT_EQ(answered(o), expected);
    }
    // A newer reference that is no reference at all still fails the read.
    writeSettings(sharedRef(), SHARED, "{\"common\":7}", 6);
    EXPECT_EQ(get().code(), INVALID);
}

TEST_F(SharedSettings, PutAndPullOnlyReachRegularFilesOfAMountedDrive) {
    const std::string drive = driveBesideAWorkingCopy();

    auto put = [&](const std::string& file) {
        return ask("PutSharedSettings", Args().s(file), "SharedSettingsStatusResponse");
    };
    auto pull = [&](const std::string& file) {
        return ask("PullSharedSettings", Args().s(file), "SharedSettingsStatusResponse");
    };

    // The input's values win; the version is the larger one.
    writeSettings(drive + "/in", SHARED, "{\"units\":\"km\",\"extra\":1}", 7);
    Outcome o = put(drive + "/in");
    ASSERT_EQ(o.code(), OK);
    unsigned short v = 0;
    EXPECT_EQ(working(v), json("{\"units\":\"km\",\"beep\":true,\"locale\":3,\"extra\":1}"));
    EXPECT_EQ(v, 7);
    EXPECT_GE(o.at("SharedSettingsChangedSignal"), 0);
    EXPECT_EQ(put(drive + "/none").code(), NOT_FOUND);

    // A pull cut short before left its temporary beside the file.
    writeFile(drive + "/.pss-AbC123.tmp", "half");
    ASSERT_EQ(pull(drive + "/out").code(), OK);
    EXPECT_EQ(readFile(drive + "/out"), readFile(sharedWorking()));
    EXPECT_FALSE(exists(drive + "/.pss-AbC123.tmp"));

    // Nothing outside a mounted drive, nothing of the service's own, no
    // folder, no link, no climbing out.
    mkdirs(drive + "/dir");
    mkdirs(root.at("elsewhere"));
    const std::string run = root.at("run");
    root.addPseudoMount(run);
    writeSettings(run + "/in", SHARED, "{\"units\":\"x\"}", 9);
    writeSettings(root.at("elsewhere/in"), SHARED, "{\"units\":\"x\"}", 9);
    ASSERT_EQ(::symlink(root.at("elsewhere/in").c_str(), (drive + "/link").c_str()), 0);
    writeSettings(root.at("tmp/in"), SHARED, "{\"units\":\"x\"}", 9);
    writeSettings(root.at("etc/in"), SHARED, "{\"units\":\"x\"}", 9);
    writeSettings(root.userdata() + "settings/in", SHARED, "{\"units\":\"x\"}", 9);
    const std::string refused[] = {
        root.at("elsewhere/in"), drive + "/link", drive + "/dir", root.at("tmp/in"),
        root.at("etc/in"), root.userdata() + "settings/in", sharedRef(),
        drive + "/../elsewhere/in", "in", "", run + "/in",
    };
    const std::string workingBefore = readFile(sharedWorking());
    for (const std::string& file : refused) {
        SCOPED_TRACE(file);
        uint32_t code = put(file).code();
        EXPECT_TRUE(code == BAD_ARGS || code == NOT_FOUND) << code;
    }
    // Off the drive, a file there and one not there get the same answer.
    EXPECT_EQ(put(root.at("etc/in")).code(), BAD_ARGS);
    EXPECT_EQ(put(root.at("etc/none")).code(), BAD_ARGS);
    EXPECT_EQ(readFile(sharedWorking()), workingBefore);
    const std::string refusedOut[] = {
        root.at("elsewhere/out"), root.at("tmp/out"), root.at("etc/passwd"),
        root.userdata() + "settings/drovel_settings", drive + "/dir", drive + "/link",
        drive + "/../elsewhere/out", root.at("nomount/out"), run + "/nologin",
    };
    const std::string linked = readFile(root.at("elsewhere/in"));
    for (const std::string& file : refusedOut) {
        SCOPED_TRACE(file);
        EXPECT_EQ(pull(file).code(), BAD_ARGS);
    }
    EXPECT_FALSE(exists(root.at("elsewhere/out")));
    EXPECT_FALSE(exists(root.at("etc/passwd")));
    EXPECT_FALSE(exists(run + "/nologin"));
    EXPECT_EQ(readFile(root.at("elsewhere/in")), linked);
}

// A settings file whose one section claims `size` bytes of zeros, sparse on
// disk, every CRC right (docs/formats.md: PFile framing).
void writeSparseSettings(const std::string& path, uint16_t type, uint32_t size) {
    auto le = [](unsigned char* p, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    };
    static const unsigned char zeros[1 << 16] = {};
    uLong payload = crc32(0L, Z_NULL, 0), chunk = crc32(0L, zeros, sizeof zeros);
    for (uint32_t left = size; left; left -= std::min<uint32_t>(left, sizeof zeros))
        payload = left >= sizeof zeros ? crc32_combine(payload, chunk, sizeof zeros)
                                       : crc32(payload, zeros, left);
    unsigned char h[16 + 20] = {'P', 'F', 'I', 'L'};
    le(h + 4, 1, 2);
    le(h + 8, 1, 4);
    le(h + 12, uint32_t(crc32(0L, h, 12)), 4);
    unsigned char* s = h + 16;
    le(s, type, 2);
    le(s + 2, 1, 2);
    le(s + 4, 1, 2);
    le(s + 8, size, 4);
    le(s + 12, uint32_t(payload), 4);
    le(s + 16, uint32_t(crc32(0L, s, 16)), 4);
    writeBytes(path, std::string(reinterpret_cast<char*>(h), sizeof h));
    ASSERT_EQ(::truncate(path.c_str(), off_t(sizeof h) + off_t(size)), 0);
}

// A drive file is refused by its section's header: one above the settings'
// bound, or of another kind, is never read into memory.
TEST_F(SharedSettings, PutRefusesAnOversizeInputBeforeReadingIt) {
    const std::string drive = driveBesideAWorkingCopy();
    const std::string before = readFile(sharedWorking());
    const uint32_t big = 512u << 20;
    const struct {
        uint16_t type;
        uint32_t size;
    } files[] = {{SHARED, big}, {DROVEL, big}, {SHARED, uint32_t(Tarsel::MAX_JSON_TEXT) + 2}};
    for (const auto& f : files) {
        SCOPED_TRACE(std::to_string(f.type) + "/" + std::to_string(f.size));
        writeSparseSettings(drive + "/in", f.type, f.size);
        const long peak = peakKiB(daemon->pid());
        Outcome o = ask("PutSharedSettings", Args().s(drive + "/in"), "SharedSettingsStatusResponse");
        EXPECT_EQ(o.code(), INVALID);
        EXPECT_LT(peakKiB(daemon->pid()) - peak, 64 * 1024);  // far below the section's size
        EXPECT_EQ(readFile(sharedWorking()), before);
    }
}

struct Damaged {
    const char* what;
    std::string bytes;
};

// The bytes of a one-section file made into files that are not exactly their
// one section: a count above what the file holds, bytes after the section, or
// a second section.
std::vector<Damaged> notOneSection(const std::string& one) {
    const std::string section = one.substr(16);
    // The file header with another section count, its CRC made again.
    auto counted = [&](uint32_t count) {
        std::string h = one.substr(0, 16);
        for (int i = 0; i < 4; ++i) h[8 + i] = char(count >> (8 * i));
        uint32_t c = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(h.data()), 12));
        for (int i = 0; i < 4; ++i) h[12 + i] = char(c >> (8 * i));
        return h;
    };
    return {
        {"count 2, one section", counted(2) + section},
        {"a byte after the section", one + "x"},
        {"two sections", counted(2) + section + section},
    };
}

// A drive file must be exactly the one section its header counts.
TEST_F(SharedSettings, PutRefusesAnInputThatIsNotOneWholeSection) {
    const std::string drive = driveBesideAWorkingCopy();
    const std::string before = readFile(sharedWorking());
    writeSettings(drive + "/one", SHARED, "{\"units\":\"km\"}", 7);
    for (const auto& f : notOneSection(readFile(drive + "/one"))) {
        SCOPED_TRACE(f.what);
        writeBytes(drive + "/in", f.bytes);
        Outcome o = ask("PutSharedSettings", Args().s(drive + "/in"), "SharedSettingsStatusResponse");
        EXPECT_EQ(o.code(), INVALID);
        EXPECT_EQ(readFile(sharedWorking()), before);
    }
    Outcome o = ask("PutSharedSettings", Args().s(drive + "/one"), "SharedSettingsStatusResponse");
    EXPECT_EQ(o.code(), OK);
}

class ProductSettings : public Bus {
protected:
    Outcome get() { return ask("GetSettings", Args().u(2), "GetSettingsResponse"); }
    Outcome store(const std::string& text) {
        return ask("StoreSettings", Args().ay(drovelBlob(text)), "StoreSettingsResponse");
    }
    Json::Value answered(const Outcome& o) {
        Tarsel::DrovelSettings s;
        EXPECT_TRUE(decode(o.bytes(3), s));
        return s.toJson();
    }
    Json::Value working(unsigned short& version) {
        Json::Value v;
        EXPECT_TRUE(readSettings(drovelWorking(), DROVEL, v, version));
        return v;
    }
};

TEST_F(ProductSettings, ReadStoreAndRecoveryFromTheReference) {
    writeSettings(drovelWorking(), DROVEL, "{\"a\":9}", 3);
    EXPECT_EQ(get().code(), NOT_FOUND);  // no reference, whatever the working copy

    writeSettings(drovelRef(), DROVEL, "{\"a\":1,\"b\":2}", 3);
    ASSERT_EQ(::unlink(drovelWorking().c_str()), 0);
    Outcome o = get();  // restored by the pair check, silently
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(answered(o), json("{\"a\":1,\"b\":2}"));
    EXPECT_EQ(o.at("WarnErr"), -1);
    EXPECT_EQ(o.response.u(2), 2u);

    o = store("{\"b\":5,\"c\":6}");
    ASSERT_EQ(o.code(), OK);
    unsigned short v = 0;
    EXPECT_EQ(working(v), json("{\"a\":1,\"b\":5,\"c\":6}"));
    EXPECT_EQ(v, 3);

    // An older working copy takes the reference's new members and version.
    writeSettings(drovelRef(), DROVEL, "{\"a\":1,\"b\":2,\"d\":4}", 4);
    EXPECT_EQ(answered(get()), json("{\"a\":1,\"b\":5,\"c\":6,\"d\":4}"));
    EXPECT_EQ(working(v)["d"], 4);
    EXPECT_EQ(v, 4);

    // Damaged: restored from the reference after a warning, kept aside.
    writeBytes(drovelWorking(), "garbage");
    o = get();
    ASSERT_EQ(o.code(), OK);
    ASSERT_GE(o.warn(1), 0);
    EXPECT_LT(o.warn(1), o.responseAt());
    EXPECT_EQ(answered(o), json("{\"a\":1,\"b\":2,\"d\":4}"));
    EXPECT_EQ(readFile(root.userdata() + "settings/.drovel_settings.bad"), "garbage");

    // A store over a damaged copy recovers first and keeps the client's values.
    writeBytes(drovelWorking(), "garbage again");
    o = store("{\"z\":1}");
    ASSERT_EQ(o.code(), OK);
    EXPECT_GE(o.warn(1), 0);
    EXPECT_EQ(working(v), json("{\"a\":1,\"b\":2,\"d\":4,\"z\":1}"));

    // A store over a readable copy never brings the reference back.
    writeSettings(drovelWorking(), DROVEL, "{\"mine\":true}", 0);
    o = store("{\"z\":2}");
    ASSERT_EQ(o.code(), OK);
    EXPECT_EQ(o.at("WarnErr"), -1);
    EXPECT_EQ(working(v), json("{\"mine\":true,\"z\":2}"));
    EXPECT_EQ(v, Tarsel::DrovelSettings::CLASS_VERSION);

    // A blob that is no settings object makes no command.
    EXPECT_EQ(client->accept(PATH, "StoreSettings", Args().u(nextID()).ay({1, 2, 3})), 1);
    Tarsel::DevInfoList list;
    EXPECT_EQ(client->accept(PATH, "StoreSettings", Args().u(nextID()).ay(bytesOf(list))), 1);
    EXPECT_EQ(client->accept(PATH, "GetSettings", Args().u(nextID()).u(1)), 1);
}

// Read and written back out, the text of these settings is longer than the
// client's (each 0.1 at full precision): past the bound it could not be read
// back, so the blob makes no command and the working copy stays as it was.
TEST_F(ProductSettings, SettingsWhoseTextGrowsPastTheBoundAreRefused) {
    writeSettings(drovelRef(), DROVEL, "{\"p\":1}", 1);
    writeSettings(drovelWorking(), DROVEL, "{\"p\":2}", 1);
    std::string text = "{\"big\":[";
    while (text.size() < Tarsel::MAX_JSON_TEXT - 16) text += "0.1,";
    text += "0.1],\"p\":3}";
    ASSERT_LE(text.size(), Tarsel::MAX_JSON_TEXT);
    Marshal::ByteStreamBuilder b;
    Marshal::Header h(Tarsel::DrovelSettings::CLASS_VERSION, Tarsel::DrovelSettings::SERIAL_TYPE_ID, 0);
    ASSERT_EQ(h.serialize(b), Marshal::STREAM_OK);
    Marshal::writeCountedString(b, text);
    ASSERT_EQ(h.serializeLength(b), Marshal::STREAM_OK);
    const std::string before = readFile(drovelWorking());
    EXPECT_EQ(client->accept(PATH, "StoreSettings",
                             Args().u(nextID()).ay(Bytes(b.buffer(), b.buffer() + b.size()))),
              1);
    EXPECT_EQ(readFile(drovelWorking()), before);
}

TEST_F(ProductSettings, AMissingReferenceFailsAndTouchesNothing) {
    EXPECT_EQ(get().code(), NOT_FOUND);
    writeBytes(root.userdata() + "settings/drovel_settings", "garbage");
    Outcome o = store("{\"z\":1}");
    EXPECT_EQ(o.code(), INVALID);
    EXPECT_EQ(readFile(drovelWorking()), "garbage");
}

// The three fiber reference values share one road.
struct FiberKind {
    const char* store;
    const char* storeResp;
    const char* get;
    const char* getResp;
    const char* file;
    uint16_t section, version;
    std::function<Bytes(double)> make;
};

TEST_F(Bus, FiberReferencesAreStoredAsTheClientSentThem) {
    auto value = [](auto obj, double v) {
        obj.entries.push_back({1550, v});
        return bytesOf(obj);
    };
    const FiberKind kinds[] = {
        {"StorePowerMeterRef", "StorePowerMeterRefResp", "GetPowerMeterRef", "GetPowerMeterRefResp",
         "power_meter_ref", 108, 0, [&](double v) { return value(Tarsel::FiberPowerMap(), v); }},
        {"StoreLossLengthRef", "StoreLossLengthRefResponse", "GetLossLengthRef",
         "GetLossLengthRefResp", "loss_length_ref", 107, 1,
         [&](double v) { return value(Tarsel::FiberLossLengthRef(), v); }},
        {"StoreOtdrLaunchComp", "StoreOtdrLaunchCompResponse", "GetOtdrLaunchComp",
         "GetOtdrLaunchCompResponse", "launch_comp", 106, 0,
         [&](double v) { return value(FibDbus::OtdrLaunchComp(), v); }},
    };
    for (size_t k = 0; k < 3; ++k) {
        const FiberKind& kind = kinds[k];
        SCOPED_TRACE(kind.store);
        const std::string file = root.userdata() + "settings/" + kind.file;
        Outcome o = ask(kind.get, Args(), kind.getResp);
        EXPECT_EQ(o.code(), NOT_FOUND);
        EXPECT_EQ(o.bytes().size(), 32u);  // a default object still goes out

        const Bytes bytes = kind.make(-3.5);
        ASSERT_EQ(ask(kind.store, Args().ay(bytes), kind.storeResp).code(), OK);
        PFile::FileReader r;
        PFile::Section s;
        ASSERT_EQ(r.open(file), 0);
        ASSERT_EQ(r.read(s, true), 0);
        EXPECT_EQ(s.getType(), kind.section);
        EXPECT_EQ(s.getVersion(), kind.version);
        EXPECT_EQ(Bytes(s.getData(), s.getData() + s.getSize()), bytes);
        EXPECT_EQ(r.read(s, true), PFile::PFILE_END);
        o = ask(kind.get, Args(), kind.getResp);
        EXPECT_EQ(o.code(), OK);
        EXPECT_EQ(o.bytes(), bytes);

        // Another kind's bytes, or bytes with more after the record: refused, file kept.
        const std::string before = readFile(file);
        Bytes longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(ask(kind.store, Args().ay(kinds[(k + 1) % 3].make(1)), kind.storeResp).code(),
                  BAD_ARGS);
        EXPECT_EQ(ask(kind.store, Args().ay(longer), kind.storeResp).code(), BAD_ARGS);
        EXPECT_EQ(client->accept(PATH, kind.store, Args().u(nextID()).ay({})), 1);
        EXPECT_EQ(readFile(file), before);
    }
}

// A stored fiber reference or QEL file that is not exactly its one section
// reads as no value, and reads again once the stored bytes are back.
TEST_F(Bus, StoredValueFilesReadOnlyAsOneWholeSection) {
    Tarsel::FiberPowerMap power;
    power.entries.push_back({1310, -2.5});
    Tarsel::FiberLossLengthRef loss;
    FibDbus::OtdrLaunchComp launch;
    Tarsel::QelInfo q;
    q.machineId = "M-1";
    q.time = "2026-03-04T05:06:07Z";
    const struct {
        const char *store, *storeResp, *get, *getResp;
        std::string file;
        Bytes value;
        size_t emptyReply;  // the bytes a get answers when it finds no value
    } kinds[] = {
        {"StorePowerMeterRef", "StorePowerMeterRefResp", "GetPowerMeterRef", "GetPowerMeterRefResp",
         root.userdata() + "settings/power_meter_ref", bytesOf(power), 32},
        {"StoreLossLengthRef", "StoreLossLengthRefResponse", "GetLossLengthRef",
         "GetLossLengthRefResp", root.userdata() + "settings/loss_length_ref",
         bytesOf(loss), 32},
        {"StoreOtdrLaunchComp", "StoreOtdrLaunchCompResponse", "GetOtdrLaunchComp",
         "GetOtdrLaunchCompResponse", root.userdata() + "settings/launch_comp",
         bytesOf(launch), 32},
        {"StoreMainFrameQelInfo", "StoreMainFrameQelInfoResponse", "GetMainFrameQelInfo",
         "GetMainFrameQelInfoResponse", root.shared() + "qelinfo", bytesOf(q), 0},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.get);
        ASSERT_EQ(ask(kind.store, Args().ay(kind.value), kind.storeResp).code(), OK);
        const std::string one = readFile(kind.file);
        for (const auto& f : notOneSection(one)) {
            SCOPED_TRACE(f.what);
            writeBytes(kind.file, f.bytes);
            Outcome o = ask(kind.get, Args(), kind.getResp);
            EXPECT_EQ(o.code(), NOT_FOUND);
            EXPECT_EQ(o.bytes().size(), kind.emptyReply);
        }
        writeBytes(kind.file, one);
        Outcome o = ask(kind.get, Args(), kind.getResp);
        EXPECT_EQ(o.code(), OK);
        EXPECT_EQ(o.bytes(), kind.value);
    }
}

TEST_F(Bus, MainFrameQelFileFollowsTheBoardAndIsReadByItsSize) {
    Outcome o = ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse");
    EXPECT_EQ(o.code(), NOT_FOUND);
    EXPECT_TRUE(o.bytes().empty());

    Tarsel::QelInfo q;
    q.machineId = "M-1";
    q.time = "2026-03-04T05:06:07Z";
    q.content = "qel";
    o = ask("StoreMainFrameQelInfo", Args().ay(bytesOf(q)), "StoreMainFrameQelInfoResponse");
    ASSERT_EQ(o.code(), OK);
    int note = o.at("ModifiedMainframeQelInfo");
    ASSERT_GE(note, 0);
    EXPECT_GT(note, o.responseAt());

    const std::string file = root.shared() + "qelinfo";
    PFile::FileReader r;
    PFile::Section s;
    ASSERT_EQ(r.open(file), 0);
    ASSERT_EQ(r.read(s, true), 0);
    r.close();
    EXPECT_EQ(s.getType(), 109);
    EXPECT_EQ(s.getVersion(), Tarsel::QelInfo::CLASS_VERSION);
    ASSERT_GT(s.getSize(), 0u);
    EXPECT_EQ(s.getData()[s.getSize() - 1], 0);
    o = ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse");
    ASSERT_EQ(o.code(), OK);
    Tarsel::QelInfo back;
    ASSERT_TRUE(decode(o.bytes(), back));
    EXPECT_EQ(back, q);

    // A payload without its NUL is read by its size.
    {
        PFile::FileWriter w;
        PFile::Section t;
        std::string text = q.toJsonText();
        ASSERT_EQ(w.open(file), 0);
        t.set(109, 1, 1, text.data(), uint32_t(text.size()), false, 3);
        ASSERT_EQ(w.write(t), 0);
        ASSERT_EQ(w.close(true), 0);
    }
    EXPECT_EQ(ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse").code(), OK);
    // A NUL escaped in its text is one no record carries: the file is none.
    {
        PFile::FileWriter w;
        PFile::Section t;
        const std::string text = R"({"machineId":"M\u0000-1","time":"t","content":"c"})";
        ASSERT_EQ(w.open(file), 0);
        t.set(109, 1, 1, text.data(), uint32_t(text.size()), false, 3);
        ASSERT_EQ(w.write(t), 0);
        ASSERT_EQ(w.close(true), 0);
    }
    EXPECT_EQ(ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse").code(), NOT_FOUND);

    // Another board keeps the file in "/home/storage/".
    writeBytes(root.at("etc/mainboard-hwconfig"), "1\n");
    EXPECT_EQ(ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse").code(), NOT_FOUND);
    // A file that cannot be put in place is a failure, without the notice.
    mkdirs(root.at("home/storage/qelinfo/x"));
    o = ask("StoreMainFrameQelInfo", Args().ay(bytesOf(q)), "StoreMainFrameQelInfoResponse");
    EXPECT_EQ(o.code(), IO_ERROR);
    EXPECT_EQ(o.at("ModifiedMainframeQelInfo"), -1);
    ASSERT_EQ(::rmdir(root.at("home/storage/qelinfo/x").c_str()), 0);
    ASSERT_EQ(::rmdir(root.at("home/storage/qelinfo").c_str()), 0);
    EXPECT_EQ(ask("StoreMainFrameQelInfo", Args().ay(bytesOf(q)), "StoreMainFrameQelInfoResponse").code(), OK);
    EXPECT_TRUE(exists(root.at("home/storage/qelinfo")));
    // Read back from the board's place.
    EXPECT_EQ(ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse").code(), OK);
    EXPECT_EQ(ask("StoreMainFrameQelInfo", Args().ay({1, 2}), "StoreMainFrameQelInfoResponse").code(),
              BAD_ARGS);
}

// Escaped, a record within its fields' bounds can grow past what the file's
// reader takes: it is refused, and the stored record stays readable.
TEST_F(Bus, AMainFrameQelRecordTooLongOnceEscapedIsRefused) {
    Tarsel::QelInfo q;
    q.machineId = "M-1";
    q.time = "2026-03-04T05:06:07Z";
    q.content = "qel";
    ASSERT_EQ(ask("StoreMainFrameQelInfo", Args().ay(bytesOf(q)), "StoreMainFrameQelInfoResponse").code(),
              OK);
    Tarsel::QelInfo big = q;
    big.content = std::string(60000, '\x01');
    ASSERT_GT(big.toJsonText().size(), Tarsel::MAX_JSON_TEXT);
    Outcome o = ask("StoreMainFrameQelInfo", Args().ay(bytesOf(big)), "StoreMainFrameQelInfoResponse");
    EXPECT_EQ(o.code(), BAD_ARGS);
    EXPECT_EQ(o.at("ModifiedMainframeQelInfo"), -1);
    o = ask("GetMainFrameQelInfo", Args(), "GetMainFrameQelInfoResponse");
    ASSERT_EQ(o.code(), OK);
    Tarsel::QelInfo back;
    ASSERT_TRUE(decode(o.bytes(), back));
    EXPECT_EQ(back, q);
}

}  // namespace
