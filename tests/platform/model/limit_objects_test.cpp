// The limit and cable records: round trips, the name bound, and readers that
// refuse short, long and inconsistent bytes without changing the object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "marshal/Marshal.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"
#include "trace/Dump.h"

namespace {

// Gives the object's bytes, which the tests compare instead of fields. EXPECT is used because a
// gtest ASSERT cannot stand in a function that returns a value; after a failed write the bytes so
// far are still returned.
std::vector<uint8_t> written(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    EXPECT_EQ(Marshal::STREAM_OK, obj.serialize(b));
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

// Holds factories and not objects, because the test needs fresh instances of differing types. A
// field left at its default in full would pass the round trip even if it were never stored, so
// give a new field a value of its own there.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<Marshal::ISerializable>()> full;   // with every field set
    std::function<std::unique_ptr<Marshal::ISerializable>()> empty;  // default
};

// The lambdas take def by value since they outlive this function. Its 0 and 255 make sure that a
// definition is handled as bytes, not as text ending at a NUL. A kind added here is covered by the
// round-trip test without further code.
std::vector<Kind> kinds() {
    auto def = std::vector<uint8_t>{1, 2, 3, 0, 255};
    return {
        {"Fiber", [def] { auto f = std::make_unique<Tarsel::Fiber>("OM4", Tarsel::FIBER_MODE_MULTIMODE); f->setDefinition(def); return std::unique_ptr<Marshal::ISerializable>(std::move(f)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::Fiber()); }},
        {"FiberLimit", [def] { auto l = std::make_unique<Tarsel::FiberLimit>("TIA", Tarsel::FiberLimit::TYPE_LOSS_LENGTH, 3u); l->setDefinition(def); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::FiberLimit()); }},
        {"CopperLimit", [def] { auto l = std::make_unique<Tarsel::CopperLimit>("Cat 6", -250); l->setDefinition(def); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::CopperLimit()); }},
        {"CopperCable", [def] { auto c = std::make_unique<Tarsel::CopperCable>("U/UTP"); c->setDefinition(def); return std::unique_ptr<Marshal::ISerializable>(std::move(c)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::CopperCable()); }},
        {"CopperOutletConfig", [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::CopperOutletConfig("RJ45")); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::CopperOutletConfig()); }},
        {"FiberList", [def] { auto l = std::make_unique<Tarsel::FiberList>(); l->addFiber(new Tarsel::Fiber("a", Tarsel::FIBER_MODE_BOTH)); l->addFiber(new Tarsel::Fiber("b", Tarsel::FIBER_MODE_SINGLEMODE)); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::FiberList()); }},
        {"FiberLimitList", [] { auto l = std::make_unique<Tarsel::FiberLimitList>(); l->addFiberLimit(new Tarsel::FiberLimit("x", Tarsel::FiberLimit::TYPE_OTDR, 1)); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::FiberLimitList()); }},
        {"CopperCableList", [] { auto l = std::make_unique<Tarsel::CopperCableList>(); l->addCopperCable(Tarsel::CopperCable("c")); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::CopperCableList()); }},
        {"CopperOutletConfigList", [] { auto l = std::make_unique<Tarsel::CopperOutletConfigList>(); l->addCopperOutletConfig(Tarsel::CopperOutletConfig("o")); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::CopperOutletConfigList()); }},
        {"FolderMetadataList", [] { auto l = std::make_unique<Tarsel::FolderMetadataList>(); l->addFolderMetadata("Custom", "/", false); l->addFolderMetadata("B", "/A", true); return std::unique_ptr<Marshal::ISerializable>(std::move(l)); },
         [] { return std::unique_ptr<Marshal::ISerializable>(new Tarsel::FolderMetadataList()); }},
    };
}

TEST(LimitObjects, EveryKindReadsBackWhatItWroteAndRefusesEveryShorterForm) {
    for (const Kind& k : kinds()) {
        auto full = k.full();
        std::vector<uint8_t> bytes = written(*full);
        auto back = k.empty();
        Marshal::ByteStreamReader r(bytes.data(), static_cast<unsigned>(bytes.size()));
        ASSERT_EQ(Marshal::STREAM_OK, back->deserialize(r)) << k.name;
        // Writing the copy again and comparing bytes checks the stored fields without knowing the
        // type.
        EXPECT_EQ(bytes, written(*back)) << k.name;
        EXPECT_EQ(0u, r.remaining()) << k.name;

        // An empty object still writes its record header.
        EXPECT_GE(written(*k.empty()).size(), Marshal::Header::SIZE) << k.name;

        // Taken after the good read, so back holds real content to lose. The same object then
        // meets each shorter form, from 0 bytes to one less than the whole, with no good read in
        // between to restore it before the final comparison.
        std::vector<uint8_t> untouched = written(*back);
        for (size_t n = 0; n < bytes.size(); ++n) {
            Marshal::ByteStreamReader cut(bytes.data(), static_cast<unsigned>(n));
            // The status depends on the cut: too few bytes for the header fail differently from a
            // header whose length runs past the end. So only success is ruled out.
            EXPECT_NE(Marshal::STREAM_OK, back->deserialize(cut)) << k.name << " " << n;
        }
        EXPECT_EQ(untouched, written(*back)) << k.name;
    }
}

TEST(LimitObjects, NamesAndCountsAreBounded) {
    // The name bound belongs to the reading side: writing 256 characters still gives STREAM_OK,
    // and deserialize refuses them.
    Tarsel::CopperCable longName(std::string(256, 'n'));
    std::vector<uint8_t> bytes = written(longName);
    Tarsel::CopperCable back;
    Marshal::ByteStreamReader r(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(Marshal::STREAM_DAMAGED, back.deserialize(r));

    // A list claiming more entries than its bytes can hold is refused before reading.
    Tarsel::FiberList list;
    std::vector<uint8_t> lb = written(list);
    // The entry count follows the 28-byte header. Setting its two low bytes turns 0 into 65535,
    // while no entry follows.
    lb[Marshal::Header::SIZE] = 0xFF;
    lb[Marshal::Header::SIZE + 1] = 0xFF;
    Marshal::ByteStreamReader lr(lb.data(), static_cast<unsigned>(lb.size()));
    EXPECT_EQ(Marshal::STREAM_READ_FAILED, list.deserialize(lr));

    // A definition count beyond the bytes.
    Tarsel::Fiber f("f", Tarsel::FIBER_MODE_SINGLEMODE);
    std::vector<uint8_t> fb = written(f);
    // The definition is empty, so its count ends the record, and the last byte is the highest one:
    // changing it alone makes the count huge.
    fb[fb.size() - 1] = 0x7F;  // the definition count's last byte
    Marshal::ByteStreamReader fr(fb.data(), static_cast<unsigned>(fb.size()));
    EXPECT_NE(Marshal::STREAM_OK, Tarsel::Fiber().deserialize(fr));
}

TEST(LimitObjects, ModesTypesAndCustomNames) {
    Tarsel::FiberLimit l("x", Tarsel::FiberLimit::TYPE_OTDR, Tarsel::FIBER_MODE_MULTIMODE);
    EXPECT_FALSE(l.isFiberModeSupported(1));
    EXPECT_TRUE(l.isFiberModeSupported(2));
    // 3 has the bits of both 1 and 2. A limit for 2 alone must refuse it, so testing for overlap,
    // 2 & 3 = 2, would give the wrong answer.
    EXPECT_FALSE(l.isFiberModeSupported(3));
    // Only a leading asterisk marks a custom object.
    EXPECT_TRUE(Tarsel::isCustomObject("*Mine"));
    EXPECT_FALSE(Tarsel::isCustomObject("Mine*"));
    EXPECT_FALSE(Tarsel::isCustomObject(""));
    std::string text = Dump::toString(l);
    EXPECT_NE(std::string::npos, text.find("\"limitType\""));
    EXPECT_NE(std::string::npos, text.find("\"x\""));
}

}  // namespace
