// Reads the two records of "/StorageManager" (the storage status and the
// trace channel table) over arbitrary bytes; the first byte picks which.
// Whatever reads back must write back to a record that reads the same again.
#include <cstdint>
#include <cstdlib>

#include "marshal/Marshal.h"
#include "storageif/StorageStatus.h"
#include "trace/ChannelTable.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

template <class T>
void roundTrip(const uint8_t* data, unsigned size) {
    Marshal::ByteStreamReader r(data, size);
    T obj;
    if (obj.deserialize(r) != Marshal::STREAM_OK) return;
    require(r.error() == 0);
    Marshal::ByteStreamBuilder b;
    require(obj.serialize(b) == Marshal::STREAM_OK);
    require(b.size() <= r.position());
    Marshal::ByteStreamReader again(b.buffer(), b.size());
    T back;
    require(back.deserialize(again) == Marshal::STREAM_OK);
    require(back == obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t* body = data + 1;
    unsigned n = static_cast<unsigned>(size - 1);
    if (data[0] % 2 == 0)
        roundTrip<PSS::StorageStatus>(body, n);
    else
        roundTrip<ChannelTable>(body, n);
    return 0;
}
