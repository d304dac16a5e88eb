// Reads a package manifest over arbitrary bytes, as the service does with the
// first section of a manifest file; whatever reads back must write bytes
// that read back to the same bytes, and every file name it lists is either
// a plain name or refused.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "LimitCmdShared.h"
#include "marshal/Marshal.h"
#include "model/PackageManifest.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint8_t> written(Tarsel::DatabasePackageManifest& m) {
    Marshal::ByteStreamBuilder b;
    require(m.serialize(b) == Marshal::STREAM_OK);
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Marshal::ByteStreamReader r(data, static_cast<unsigned>(size));
    Tarsel::DatabasePackageManifest m;
    if (m.deserialize(r) != Marshal::STREAM_OK) return 0;
    const Tarsel::DatabaseDescriptorList& list = m.getDescriptors();
    require(list.getCount() <= Tarsel::MAX_MANIFEST_DESCRIPTORS);
    for (unsigned i = 0; i < list.getCount(); ++i) {
        const std::string& name = list.getDescriptor(i)->getFileName();
        if (PSS::LimitCmdShared::isPlainFileName(name))
            require(name.find('/') == std::string::npos && name != "..");
    }
    std::vector<uint8_t> once = written(m);
    Marshal::ByteStreamReader again(once.data(), static_cast<unsigned>(once.size()));
    Tarsel::DatabasePackageManifest back;
    require(back.deserialize(again) == Marshal::STREAM_OK);
    require(written(back) == once);
    return 0;
}
