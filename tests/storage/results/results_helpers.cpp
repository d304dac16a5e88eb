/*
 * Sets the scratch root before the start-up layout is made in it, and afterwards clears the root
 * and statvfs overrides.
 */
#include "results_helpers.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "StorageUtils.h"
#include "storageif/StorageRoot.h"

namespace ResultsTest {

void Scratch::SetUp() {
    PSS::setStorageRoot(root.path());
    ASSERT_TRUE(PSS::createFileSystem());
}

void Scratch::TearDown() {
    PSS::setStatvfsFunction(nullptr);
    PSS::setStorageRoot("");
}

}  // namespace ResultsTest
