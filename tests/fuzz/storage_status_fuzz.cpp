// Reads the two records of "/StorageManager" (the storage status and the
// trace channel table) over arbitrary bytes; the first byte picks which.
// Whatever reads back must write back to a record that reads the same again.
#include <cstdint>

#include "RoundTrip.h"
#include "storageif/StorageStatus.h"
#include "trace/ChannelTable.h"

using FuzzKit::roundTrip;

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
