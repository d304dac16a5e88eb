// Reads the limit and cable records over arbitrary bytes, as the limit
// commands do with what clients send. The first byte picks the record;
// whatever reads back must write bytes that read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "marshal/Marshal.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"
#include "trace/Dump.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint8_t> written(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    require(obj.serialize(b) == Marshal::STREAM_OK);
    return std::vector<uint8_t>(b.buffer(), b.buffer() + b.size());
}

template <class T>
void roundTrip(const uint8_t* data, unsigned size) {
    Marshal::ByteStreamReader r(data, size);
    T obj;
    if (obj.deserialize(r) != Marshal::STREAM_OK) return;
    require(r.error() == 0);
    (void)Dump::toString(obj);
    std::vector<uint8_t> once = written(obj);
    require(once.size() <= r.position());
    Marshal::ByteStreamReader again(once.data(), static_cast<unsigned>(once.size()));
    T back;
    require(back.deserialize(again) == Marshal::STREAM_OK);
    require(written(back) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t* body = data + 1;
    unsigned n = static_cast<unsigned>(size - 1);
    switch (data[0] % 10) {
        case 0: roundTrip<Tarsel::Fiber>(body, n); break;
        case 1: roundTrip<Tarsel::FiberLimit>(body, n); break;
        case 2: roundTrip<Tarsel::FiberList>(body, n); break;
        case 3: roundTrip<Tarsel::FiberLimitList>(body, n); break;
        case 4: roundTrip<Tarsel::FolderMetadataList>(body, n); break;
        case 5: roundTrip<Tarsel::CopperLimit>(body, n); break;
        case 6: roundTrip<Tarsel::CopperCable>(body, n); break;
        case 7: roundTrip<Tarsel::CopperOutletConfig>(body, n); break;
        case 8: roundTrip<Tarsel::CopperCableList>(body, n); break;
        default: roundTrip<Tarsel::CopperOutletConfigList>(body, n); break;
    }
    return 0;
}
