/*
 * Points the storage root at the scratch folder while the object lives, and counts open
 * descriptors.
 */
#include "scratch_helpers.h"

#include "storageif/StorageRoot.h"

namespace UtilsTest {

ScratchRoot::ScratchRoot() { PSS::setStorageRoot(TestSupport::ScratchRoot::path()); }

ScratchRoot::~ScratchRoot() { PSS::setStorageRoot(""); }

// Reading the folder takes a descriptor itself, so only compare two counts.
int openFdCount() { return static_cast<int>(listDir("/proc/self/fd").size()); }

}  // namespace UtilsTest
