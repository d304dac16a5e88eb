// The settings objects, the device and QEL records, the fiber references,
// the time strings, the board query and the settings files.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include <cstdio>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "board/Board.h"
#include "marshal/Marshal.h"
#include "model/FiberRef.h"
#include "model/JsonText.h"
#include "model/RegInfo.h"
#include "model/Settings.h"
#include "pfile/PFile.h"
#include "storageif/SettingsFile.h"
#include "storageif/StorageRoot.h"

using TestSupport::ScratchRoot;

namespace {
// Settings objects, device records and fiber references are passed through their bytes and
// compared, JSON text is parsed and merged, and settings files are written, read and merged below
// a scratch root. Much of the checking is about refusal: bad input must give an error and leave
// the caller's values as they were. The tests share one piece of state, this flag. The fsync below
// reads it on every call, and the last test raises it around a single write. It is atomic, so a
// sync on another thread may read it meanwhile.
std::atomic<bool> g_failFolderSync{false};
}  // namespace

// Folder syncs fail on demand (EIO, as a card may report); everything else
// goes to the C library's.
extern "C" int fsync(int fd) {
    // RTLD_NEXT finds the next fsync after this one in the search order, which is the C library's.
    // Calling fsync by name here would call this function again without end. The static makes the
    // lookup happen once.
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    // The flag is tested first, so ordinary runs skip the fstat. If fstat fails, the call goes on
    // to the real fsync, which reports the bad descriptor itself.
    if (g_failFolderSync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

template <class T>
std::vector<unsigned char> bytesOf(T& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(obj.serialize(b), Marshal::STREAM_OK);
    return std::vector<unsigned char>(b.buffer(), b.buffer() + b.size());
}

// The status is returned and not checked here, because some tests expect the read to be refused.
template <class T>
Marshal::StreamOpStatus readInto(T& obj, const std::vector<unsigned char>& bytes) {
    Marshal::ByteStreamReader r(bytes.data(), unsigned(bytes.size()));
    return obj.deserialize(r);
}

Json::Value json(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(Tarsel::parseJsonObject(text, v)) << text;
    return v;
}

TEST(JsonText, BoundsAndShape) {
    // The explicit lengths of 8 and 9 make the NULs part of the text: the object has 7 characters,
    // so 8 takes in one NUL. The deep case puts MAX_JSON_DEPTH arrays inside an object, one level
    // over the limit. The long one adds 8 characters around MAX_JSON_TEXT of them, so it is over
    // the limit by 8.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"{\"a\":1}", true},
        {std::string("{\"a\":1}\0", 8), true},       // one trailing NUL, as files hold it
        {std::string("{\"a\":1}\0\0", 9), false},
        {std::string("{\"a\":1}\0x", 9), false},
        {"[1,2]", false},                            // not an object
        {"{\"a\":1} {}", false},
        {"{\"a\":", false},
        {"", false},
        {std::string(Tarsel::MAX_JSON_DEPTH, '[').insert(0, "{\"a\":") +
             std::string(Tarsel::MAX_JSON_DEPTH, ']') + "}",
         false},
        {"{\"a\":\"" + std::string(Tarsel::MAX_JSON_TEXT, 'x') + "\"}", false},
    };
    for (const Case& c : cases) {
        // The value starts as 7, so that a refused parse can be seen to leave it untouched.
        Json::Value v(7);
        // The message shows at most 40 characters, which keeps a failure of the very long case
        // readable.
        EXPECT_EQ(Tarsel::parseJsonObject(c.text.data(), c.text.size(), v), c.ok) << c.text.substr(0, 40);
        if (!c.ok) {
            EXPECT_EQ(v, Json::Value(7));
        }
    }
    Json::Value t = json("{\"a\":{\"x\":1,\"y\":2},\"b\":[1]}");
    ASSERT_TRUE(Tarsel::mergeJsonObjects(t, json("{\"a\":{\"y\":3},\"b\":[2],\"c\":true}")));
    // Objects merge key by key, so x stays while y changes. Arrays are replaced whole: [1] becomes
    // [2] and not [1,2].
    EXPECT_EQ(t, json("{\"a\":{\"x\":1,\"y\":3},\"b\":[2],\"c\":true}"));
    Json::Value arr(Json::arrayValue);
    EXPECT_FALSE(Tarsel::mergeJsonObjects(t, arr));
}

TEST(SettingsObjects, CreateByTypeAndRoundTrip) {
    Tarsel::InstrumentSettings shared;
    Json::Value content = json("{\"locale\":3,\"units\":\"m\"}");
    ASSERT_TRUE(shared.fromJson(&content));
    Tarsel::DrovelSettings drovel;
    ASSERT_TRUE(drovel.fromJson(&content));
    Json::Value notObject(Json::arrayValue);
    // Both refusals leave the object as it was: it is serialized after them, and its copy must
    // still equal the first content.
    EXPECT_FALSE(drovel.fromJson(&notObject));
    EXPECT_FALSE(drovel.fromJson(nullptr));

    std::vector<unsigned char> sb = bytesOf(shared), db = bytesOf(drovel);
    Marshal::StreamOpStatus st = Marshal::STREAM_ERROR;
    std::unique_ptr<Tarsel::Settings> a(Tarsel::Settings::create(sb.data(), unsigned(sb.size()), st));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getSettingsType(), 0);
    EXPECT_EQ(a->toJson(), content);
    std::unique_ptr<Tarsel::Settings> b(Tarsel::Settings::create(db.data(), unsigned(db.size()), st));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getSettingsType(), 2);
    EXPECT_EQ(b->toJson(), content);

    // Anything else is no settings object: a list, a cut record, a record
    // with bytes after it.
    Tarsel::DevInfoList list;
    // The list is a sound record of another class, so create has to look at the type and not just
    // at whether the bytes decode.
    std::vector<unsigned char> other = bytesOf(list);
    std::vector<unsigned char> cut(sb.begin(), sb.end() - 1);
    std::vector<unsigned char> longer = sb;
    longer.push_back(0);
    for (const auto& bad : {other, cut, longer}) {
        st = Marshal::STREAM_OK;
        EXPECT_EQ(Tarsel::Settings::create(bad.data(), unsigned(bad.size()), st), nullptr);
        EXPECT_NE(st, Marshal::STREAM_OK);
    }
}

TEST(RegInfoRecords, RoundTripBoundsAndEquivalence) {
    Tarsel::DevInfo d;
    d.machineId = "007";
    d.updateTime = "2026-01-02T03:04:05Z";
    d.content = "serial 42";
    Tarsel::DevInfoList list;
    list.push_back(d);
    Tarsel::DevInfoList back;
    ASSERT_EQ(readInto(back, bytesOf(list)), Marshal::STREAM_OK);
    EXPECT_EQ(back, list);

    Tarsel::DevInfo other = d;
    other.updateTime = "2027-01-01T00:00:00Z";
    other.firstStored = true;
    // The update time and the firstStored flag differ here, yet the records count as equivalent.
    // Changing the content alone ends that.
    EXPECT_TRUE(other.hasEquivalentContent(d));
    other.content = "serial 43";
    EXPECT_FALSE(other.hasEquivalentContent(d));

    // Too many records, a too long field: neither written nor read.
    Tarsel::QelInfoList many;
    // The loop runs up to and including the limit, so it adds one record too many.
    for (unsigned i = 0; i <= Tarsel::MAX_INFO_LIST; ++i) many.push_back(Tarsel::QelInfo());
    Marshal::ByteStreamBuilder sink;
    EXPECT_NE(many.serialize(sink), Marshal::STREAM_OK);
    Tarsel::QelInfo q;
    q.machineId = std::string(Tarsel::MAX_MACHINE_ID + 1, 'm');
    // A second builder is used because the refused list may have left bytes in the first.
    Marshal::ByteStreamBuilder sink2;
    EXPECT_NE(q.serialize(sink2), Marshal::STREAM_OK);

    q.machineId = "A1";
    q.time = "2026-05-06T07:08:09Z";
    // The content is plain text that happens to look like JSON. Its quotes must be escaped on the
    // way out, and it must come back as the same string, not as a nested object.
    q.content = "{\"not\": \"parsed\"}";
    Tarsel::QelInfo fromText;
    std::string text = q.toJsonText();
    // The length takes in the NUL after the text, the one trailing NUL that the parser accepts.
    ASSERT_TRUE(fromText.fromText(text.c_str(), text.size() + 1));
    EXPECT_EQ(fromText, q);
    // A number where the machine ID should be text is refused, not converted.
    EXPECT_FALSE(fromText.fromString("{\"machineId\": 5, \"time\": \"\"}"));
}

TEST(FiberRefs, TypesAreToldApart) {
    Tarsel::FiberPowerMap pm;
    // The value -3.25 is exact in binary, so the comparison for equality is not upset by rounding.
    pm.entries.push_back({1310, -3.25});
    std::vector<unsigned char> bytes = bytesOf(pm);
    Tarsel::FiberPowerMap pmBack;
    ASSERT_EQ(readInto(pmBack, bytes), Marshal::STREAM_OK);
    EXPECT_EQ(pmBack, pm);
    Tarsel::FiberLossLengthRef ll;
    FibDbus::OtdrLaunchComp lc;
    // The bytes are a valid power map, so only their type can make the other two classes refuse
    // them.
    EXPECT_NE(readInto(ll, bytes), Marshal::STREAM_OK);
    EXPECT_NE(readInto(lc, bytes), Marshal::STREAM_OK);
    Tarsel::FiberPowerMap empty;
    // Even an empty map writes bytes, so it can be told apart from no record at all.
    EXPECT_GT(bytesOf(empty).size(), 0u);
}

TEST(Board, TimeStringsAndHardwareConfig) {
    // INT32_MAX is the last time that the 32-bit result can hold.
    for (time_t t : {time_t(0), time_t(1700000000), time_t(951782400) /* 2000-02-29 */,
                     time_t(INT32_MAX)}) {
        std::string s = SysinfoUser::toSysinfoTime(t);
        // The second argument is what comes back for text that cannot be read. None of the times
        // here is -7, so a failed parse cannot pass for a right answer.
        EXPECT_EQ(SysinfoUser::fromSysinfoTime(s.c_str(), -7), int32_t(t)) << s;
    }
    // Among these are a day that February lacks, a missing T, a missing Z and an hour of 24. Each
    // breaks one rule in text that otherwise looks right.
    for (const char* bad : {"", "2026-02-30T00:00:00Z", "2026-01-01 00:00:00Z",
                            "2026-01-01T00:00:00", "2026-01-01T24:00:00Z", "x"})
        EXPECT_EQ(SysinfoUser::fromSysinfoTime(bad, -7), -7) << bad;
    EXPECT_EQ(SysinfoUser::fromSysinfoTime(nullptr, 3), 3);

    ScratchRoot root;
    PSS::setStorageRoot(root.path());
    // The file does not exist yet, and a missing file counts as 0, just as unreadable text does
    // below.
    EXPECT_EQ(ArmUtils::getMainBoardHardwareConfig(), 0);
    for (auto c : {std::make_pair("1\n", 1), std::make_pair("0", 0), std::make_pair("junk", 0)}) {
        // Opening with "w" empties the file, so nothing of the previous value remains.
        FILE* f = std::fopen(root.at("etc/mainboard-hwconfig").c_str(), "w");
        std::fputs(c.first, f);
        std::fclose(f);
        EXPECT_EQ(ArmUtils::getMainBoardHardwareConfig(), c.second) << c.first;
    }
    // The root is shared by the whole process, so it is reset before the scratch folder goes away.
    PSS::setStorageRoot("");
}

TEST(SettingsFiles, ReadWriteLocalizeMerge) {
    ScratchRoot root;
    const std::string path = root.at("tmp/shared");
    Json::Value ref = json(
        "{\"common\":{\"units\":\"m\",\"beep\":true},"
        "\"locales\":{\"3\":{\"units\":\"ft\"},\"4\":{}}}");
    Json::Value out;
    // The common values come first and those of locale 3 go over them: units turns from m to ft,
    // beep stays, and the locale number is added.
    ASSERT_TRUE(PSS::SharedSettingsDB::extractLocalizedSharedSettings(&ref, 3, out));
    EXPECT_EQ(out, json("{\"units\":\"ft\",\"beep\":true,\"locale\":3}"));
    Json::Value again;
    // This form gets no locale number. It takes the 3 from the settings extracted before, so
    // extracting again changes nothing.
    ASSERT_TRUE(PSS::SharedSettingsDB::extractLocalizedSharedSettings(&out, &ref, again));
    EXPECT_EQ(again, out);
    EXPECT_FALSE(PSS::SharedSettingsDB::extractLocalizedSharedSettings(&ref, 9, out));

    ASSERT_TRUE(PSS::SharedSettingsDB::writeSettingsPFile(path, out, 5));
    Json::Value read(Json::objectValue);
    unsigned short v = 0;
    ASSERT_EQ(PSS::SharedSettingsDB::readSettingsPFile(path, &read, &v), 0);
    EXPECT_EQ(read, out);
    EXPECT_EQ(v, 5);
    // The product's reader does not take the shared file, and a failed read
    // leaves the version alone.
    unsigned short dv = 77;
    EXPECT_NE(PSS::DrovelSettingsFile::getObjectVersion(path, dv), 0);
    EXPECT_EQ(dv, 77);

    // A payload without a NUL and one cut short are both read as text of
    // their size or refused, never past it.
    for (std::string payload : {std::string("{\"a\":1}"), std::string("{\"a\":")}) {
        PFile::FileWriter w;
        PFile::Section s;
        ASSERT_EQ(w.open(path), 0);
        // The size leaves out the NUL that std::string keeps after its text, so the section holds
        // none and the reader must go by the size.
        s.set(PSS::SharedSettingsDB::SECTION_TYPE, 2, 1, payload.data(), uint32_t(payload.size()),
              false, 3);
        ASSERT_EQ(w.write(s), 0);
        ASSERT_EQ(w.close(true), 0);
        v = 9;
        // The last character tells the two payloads apart: the whole one ends in a brace, the cut
        // one in a colon.
        bool whole = payload.back() == '}';
        EXPECT_EQ(PSS::SharedSettingsDB::readSettingsPFile(path, &read, &v) == 0, whole);
        // The version follows the payload: 2 from the section after a good read, still 9 after a
        // refused one.
        EXPECT_EQ(v, whole ? 2 : 9);
    }
    // The longest text the bound allows still reads, with its NUL or without.
    for (size_t nul : {1, 0}) {
        // The quotes, key and braces take 8 characters, so this text has exactly MAX_JSON_TEXT.
        // With its NUL the section is one byte larger and must still read, so the bound applies to
        // the text without the NUL.
        std::string text = "{\"a\":\"" + std::string(Tarsel::MAX_JSON_TEXT - 8, 'x') + "\"}";
        ASSERT_EQ(text.size(), Tarsel::MAX_JSON_TEXT);
        PFile::FileWriter w;
        PFile::Section s;
        ASSERT_EQ(w.open(path), 0);
        s.set(PSS::SharedSettingsDB::SECTION_TYPE, 3, 1, text.c_str(), uint32_t(text.size() + nul),
              false, 3);
        ASSERT_EQ(w.write(s), 0);
        ASSERT_EQ(w.close(true), 0);
        EXPECT_EQ(PSS::SharedSettingsDB::readSettingsPFile(path, &read, &v), 0) << nul;
        EXPECT_EQ(v, 3);
    }

    const std::string dref = root.at("tmp/dref"), dwork = root.at("tmp/dwork");
    Tarsel::DrovelSettings ds;
    Json::Value refContent = json("{\"a\":1,\"b\":2}"), workContent = json("{\"a\":5}");
    ASSERT_TRUE(ds.fromJson(&refContent));
    ASSERT_EQ(PSS::DrovelSettingsFile::writeSettings(ds, 4, dref, true), 0);
    ASSERT_TRUE(ds.fromJson(&workContent));
    ASSERT_EQ(PSS::DrovelSettingsFile::writeSettings(ds, 2, dwork, true), 0);
    // The result goes into the second file. Its own values win, so a stays 5, while b is filled in
    // from the reference. The version becomes the reference's 4, not the 2 it had.
    ASSERT_EQ(PSS::DrovelSettingsFile::mergeFiles(dref, dwork), 0);
    Json::Value merged;
    ASSERT_EQ(PSS::DrovelSettingsFile::extractJsonObject(dwork, merged, v), 0);
    EXPECT_EQ(merged, json("{\"a\":5,\"b\":2}"));
    EXPECT_EQ(v, 4);
}

// The new file is in place when only its folder's sync fails: a read finds
// it, so the write is done, not failed.
TEST(SettingsFiles, AWriteWhoseFolderSyncAloneFailsIsWritten) {
    ScratchRoot root;
    const std::string path = root.at("tmp/settings");
    Json::Value old = json("{\"a\":1}"), now = json("{\"a\":2}");
    // An older file is put in place first, so the read at the end can tell a replaced file from
    // one that was left alone.
    ASSERT_TRUE(PSS::SharedSettingsDB::writeSettingsPFile(path, old, 1));
    g_failFolderSync = true;
    // The result is kept and checked only after the flag is down again, so the failure cannot
    // reach any other sync.
    const bool written = PSS::SharedSettingsDB::writeSettingsPFile(path, now, 2);
    g_failFolderSync = false;
    EXPECT_TRUE(written);
    Json::Value back;
    unsigned short version = 0;
    ASSERT_EQ(PSS::SharedSettingsDB::readSettingsPFile(path, &back, &version), 0);
    EXPECT_EQ(back, now);
    EXPECT_EQ(version, 2);
}

}  // namespace
