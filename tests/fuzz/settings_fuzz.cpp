// Reads the settings-side records over arbitrary bytes: settings objects,
// device and QEL lists, QEL text, fiber references, and settings files
// built around the input. The first byte picks what; whatever reads back
// must write back to a record that reads the same again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/Board.h"
#include "marshal/Marshal.h"
#include "model/FiberRef.h"
#include "model/JsonText.h"
#include "model/RegInfo.h"
#include "model/Settings.h"
#include "pfile/PFile.h"
#include "storageif/SettingsFile.h"

namespace {

// Aborts instead of returning an error, because the fuzzer counts only a crash as a finding.
// Unlike assert, it stays in force when NDEBUG is set.
void require(bool ok) {
    if (!ok) std::abort();
}

// The lambda runs on the first call only, so every input of the run reuses one path. The exit
// handler captures nothing and reads the static keep, which is built before the handler is
// registered and so is still alive when it runs.
const std::string& scratchFile() {
    static std::string path = [] {
        char tmpl[] = "/tmp/settings-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        static std::string keep(tmpl);
        std::atexit([] {
            ::unlink((keep + "/s").c_str());
            ::rmdir(keep.c_str());
        });
        return keep + "/s";
    }();
    return path;
}

// T needs a default constructor, deserialize, serialize and ==. Refused input is a normal end;
// once input is accepted, each later step has to succeed.
template <class T>
void roundTrip(const uint8_t* data, unsigned size) {
    Marshal::ByteStreamReader r(data, size);
    T obj;
    if (obj.deserialize(r) != Marshal::STREAM_OK) return;
    Marshal::ByteStreamBuilder b;
    require(obj.serialize(b) == Marshal::STREAM_OK);
    Marshal::ByteStreamReader again(b.buffer(), b.size());
    T back;
    require(back.deserialize(again) == Marshal::STREAM_OK);
    require(back == obj);
}

void settingsObject(const uint8_t* data, unsigned size) {
    Marshal::StreamOpStatus st = Marshal::STREAM_ERROR;
    std::unique_ptr<Tarsel::Settings> s(Tarsel::Settings::create(size ? data : nullptr, size, st));
    // The pointer and the status must agree: an object with an error, or STREAM_OK without an
    // object, aborts.
    require((s != nullptr) == (st == Marshal::STREAM_OK));
    if (!s) return;
    Json::Value v = s->toJson();
    require(v.isObject());
    Marshal::ByteStreamBuilder b;
    require(s->serialize(b) == Marshal::STREAM_OK);
    std::unique_ptr<Tarsel::Settings> back(Tarsel::Settings::create(b.buffer(), b.size(), st));
    // Settings objects are compared through their JSON, so v is taken before the object is written
    // out.
    require(back && back->toJson() == v);
}

void settingsFile(const uint8_t* data, unsigned size, unsigned short type) {
    PFile::FileWriter w;
    PFile::Section s;
    if (w.open(scratchFile()) != 0) std::abort();
    // The input becomes the payload of a well-formed section, so the reader gets past the
    // container and meets the arbitrary bytes in the settings themselves.
    s.set(type, 1, 1, size ? data : nullptr, size, false, 3);
    w.write(s);
    if (w.close(false) != 0) std::abort();
    Json::Value v;
    unsigned short version = 0;
    if (PSS::readJsonFile(scratchFile(), type, v, version) != 0) return;
    require(v.isObject());
    Tarsel::QelInfo q;
    q.fromText(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is nothing to choose by. The limit of 1 MiB also lets the size
    // fit an unsigned without loss.
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t* body = data + 1;
    unsigned n = static_cast<unsigned>(size - 1);
    // The remainder picks the reader: a first byte of 14 gives 6, the QEL text, and 15 gives 7,
    // which falls to the default, the settings file.
    switch (data[0] % 8) {
        case 0: settingsObject(body, n); break;
        case 1: roundTrip<Tarsel::DevInfoList>(body, n); break;
        case 2: roundTrip<Tarsel::QelInfoList>(body, n); break;
        case 3: roundTrip<Tarsel::QelInfo>(body, n); break;
        case 4: roundTrip<Tarsel::FiberPowerMap>(body, n); break;
        case 5: roundTrip<FibDbus::OtdrLaunchComp>(body, n); break;
        case 6: {
            Tarsel::QelInfo q;
            if (q.fromText(reinterpret_cast<const char*>(body), n)) {
                std::string text = q.toJsonText();
                Tarsel::QelInfo back;
                require(back.fromText(text.c_str(), text.size()) && back == q);
                // What the service answers with: its bytes must read back.
                Marshal::ByteStreamBuilder b;
                require(q.serialize(b) == Marshal::STREAM_OK);
                Marshal::ByteStreamReader r(b.buffer(), b.size());
                Tarsel::QelInfo read;
                require(read.deserialize(r) == Marshal::STREAM_OK && read == q);
            }
            // The copy ends in a NUL, which the raw input lacks. This call runs whether or not the
            // text was read as a QEL, and its result is dropped: only a crash counts.
            std::string s(reinterpret_cast<const char*>(body), n);
            SysinfoUser::fromSysinfoTime(s.c_str(), 0);
            break;
        }
        default: settingsFile(body, n, PSS::SharedSettingsDB::SECTION_TYPE); break;
    }
    return 0;
}
