#pragma once
// "/StorageManager" over the bus: its requests with their responses, the
// files a new instrument carries on its system and shared partitions (so
// that an inspection of a sound store answers 0), and one inspection by a
// daemon of its own for tests that stopped theirs. Header only: the storage
// and the crash tests share it.
#include <sys/stat.h>

#include <string>

#include "../results/ResultsKit.h"
#include "SamplePackage.h"
#include "storageif/SettingsFile.h"
#include "storageif/StorageStatus.h"

namespace StorageKit {

using namespace ResultsKit;

const char* const STORAGE_PATH = "/StorageManager";

enum InspectFlags : uint32_t { PROJECTS = 1, DRIVE = 2 };
// Client return code of a missing database.
const uint32_t NO_DB = 1;

inline Answer askStorage(BusClient& c, const std::string& member, const Args& tail) {
    return TestSupport::ask(c, STORAGE_PATH, member, tail);
}

inline uint32_t inspect(BusClient& c, uint32_t flags = PROJECTS, const std::string& drive = "") {
    return askStorage(c, "Inspect", Args().u(flags).s(drive)).code;
}

// A settings file as the settings manager writes it.
inline void writeSettingsFile(const std::string& path, unsigned short type) {
    makeDirs(path.substr(0, path.rfind('/')));
    Json::Value v(Json::objectValue);
    v["a"] = 1;
    ASSERT_EQ(PSS::writeJsonFile(path, type, v, 1, true), 0) << path;
}

// The reference settings and the package manifests of a new instrument,
// below top ("" on the instrument's own paths); with onlyMissing, only
// those that are not there.
inline void seedSystemFiles(const std::string& top, bool onlyMissing = false) {
    const std::string system = top + "/microsd_system/", shared = top + "/microsd_shared/";
    const std::string drovelRef = system + "data/settings/ref/drovel_settings.ref";
    const std::string sharedRef = shared + "settings/ref/shared_settings.ref";
    const std::string specs = system + "data/specs";
    if (!onlyMissing || !exists(drovelRef))
        writeSettingsFile(drovelRef, PSS::DrovelSettingsFile::SECTION_TYPE);
    if (!onlyMissing || !exists(sharedRef))
        writeSettingsFile(sharedRef, PSS::SharedSettingsDB::SECTION_TYPE);
    if (onlyMissing && exists(specs + "/specs.mf") && exists(specs + "/cables.mf")) return;
    makeDirs(specs);
    SamplePackage::Options small;
    small.groups = 1;
    small.perGroup = 1;
    std::string error;
    ASSERT_TRUE(SamplePackage::build(specs, small, error)) << error;
}
inline void seedSystemFiles(const ScratchRoot& root, bool onlyMissing = false) {
    seedSystemFiles(root.path(), onlyMissing);
}

// The code of an inspection of the projects by a daemon started for it.
inline uint32_t inspectWithOwnDaemon(const ScratchRoot& root, uint32_t flags = PROJECTS) {
    Daemon d(sharedBus().address(), root);
    EXPECT_TRUE(d.waitReady()) << d.log();
    uint32_t code;
    {
        BusClient c(sharedBus().address());
        code = inspect(c, flags);
    }
    EXPECT_EQ(d.stop(15, kGuard), 0) << d.log();
    return code;
}

}  // namespace StorageKit
