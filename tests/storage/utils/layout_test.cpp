// Every fixed path of the store, below a scratch root: the names the
// instrument's other programs and the stored files rely on.
#include <gtest/gtest.h>

#include <functional>

#include "StorageLayout.h"
#include "storageif/StorageRoot.h"

using PSS::StorageLayout;

// Compares each path function with a fixed string, since a changed name would cut the programs off
// from files that already exist. The root is process-wide, so the test moves through two states:
// first a scratch root, then the empty one.
TEST(StorageLayout, EveryPathIsTheRootFollowedByItsFixedName) {
    // The root is given with a trailing slash, yet the paths expected below have just one slash
    // after "/scratch/r". For example, masterDBPath must give
    // /scratch/r/microsd_userdata/projects/master.sql.
    PSS::setStorageRoot("/scratch/r/");
    struct Case {
        // A std::function holds both a plain function, named directly, and a lambda that supplies
        // an argument, so one table serves both kinds.
        std::function<std::string()> path;
        const char* expected;
    };
    // The trailing slash is part of what is checked, as it decides how a caller may append a name:
    // journalDir ends in one, while unofficialDir, userUnofficialDir and projectDir("3") do not.
    // journalPath gives the plain name both without an argument and for 0, and for 10 it adds
    // "(10)". In the two manifest functions, true selects the unofficial folder and false the
    // specs folder.
    const Case cases[] = {
        {StorageLayout::userRoot, "/microsd_userdata/"},
        {StorageLayout::sharedRoot, "/microsd_shared/"},
        {StorageLayout::systemRoot, "/microsd_system/"},
        {StorageLayout::systemDataDir, "/microsd_system/data/"},
        {StorageLayout::homeStorageDir, "/home/storage/"},
        {StorageLayout::tmpDir, "/tmp/"},
        {StorageLayout::mountTable, "/etc/mtab"},
        {StorageLayout::journalDir, "/microsd_userdata/journal/"},
        {[] { return StorageLayout::journalPath(); }, "/microsd_userdata/journal/cmd-journal"},
        {[] { return StorageLayout::journalPath(0); }, "/microsd_userdata/journal/cmd-journal"},
        {[] { return StorageLayout::journalPath(10); }, "/microsd_userdata/journal/cmd-journal(10)"},
        {StorageLayout::projectsDir, "/microsd_userdata/projects/"},
        {StorageLayout::masterDBPath, "/microsd_userdata/projects/master.sql"},
        {[] { return StorageLayout::projectDir("3"); }, "/microsd_userdata/projects/3"},
        {StorageLayout::labelsDir, "/microsd_userdata/labels/"},
        {StorageLayout::customDir, "/microsd_userdata/custom/"},
        {StorageLayout::customFiberCableDB, "/microsd_userdata/custom/custom_fiber_cables.sql"},
        {StorageLayout::customFiberLimitDB, "/microsd_userdata/custom/custom_fiber_limits.sql"},
        {StorageLayout::customCopperCableDB, "/microsd_userdata/custom/custom_copper_cables.sql"},
        {StorageLayout::customCopperSpecDB, "/microsd_userdata/custom/custom_copper_limits.sql"},
        {StorageLayout::userUnofficialDir, "/microsd_userdata/unofficial"},
        {StorageLayout::unofficialDir, "/microsd_system/data/unofficial"},
        {[] { return StorageLayout::limitManifest(true); }, "/microsd_system/data/unofficial/specs.mf"},
        {[] { return StorageLayout::limitManifest(false); }, "/microsd_system/data/specs/specs.mf"},
        {[] { return StorageLayout::cableManifest(true); }, "/microsd_system/data/unofficial/cables.mf"},
        {[] { return StorageLayout::cableManifest(false); }, "/microsd_system/data/specs/cables.mf"},
        {StorageLayout::copperSpecOverrideDB, "/tmp/copper_limits.sql"},
        {StorageLayout::settingsDir, "/microsd_userdata/settings/"},
        {StorageLayout::sharedSettingsDir, "/microsd_shared/settings/"},
        {StorageLayout::sharedSettingsFile, "/microsd_shared/settings/shared_settings"},
        {StorageLayout::sharedSettingsRefFile, "/microsd_shared/settings/ref/shared_settings.ref"},
        {StorageLayout::productSettingsFile, "/microsd_userdata/settings/drovel_settings"},
        {StorageLayout::productSettingsRefFile,
         "/microsd_system/data/settings/ref/drovel_settings.ref"},
        {StorageLayout::powerMeterRefFile, "/microsd_userdata/settings/power_meter_ref"},
        {StorageLayout::lossLengthRefFile, "/microsd_userdata/settings/loss_length_ref"},
        {StorageLayout::launchCompFile, "/microsd_userdata/settings/launch_comp"},
        {StorageLayout::regInfoDB, "/microsd_userdata/settings/reginfo.sql"},
        {StorageLayout::setRefDB, "/home/storage/copper_setref.sql"},
        {[] { return StorageLayout::mainFrameQelFile(true); }, "/home/storage/qelinfo"},
        {[] { return StorageLayout::mainFrameQelFile(false); }, "/microsd_shared/qelinfo"},
        {StorageLayout::statisticsDB, "/tmp/storage_stat.sql"},
        {[] { return StorageLayout::tmpFile("x.sql"); }, "/tmp/x.sql"},
    };
    // A failure prints both strings, which is enough to tell which row it was.
    for (const Case& c : cases) EXPECT_EQ(c.path(), std::string("/scratch/r") + c.expected);

    // On the instrument the root is empty: the paths are exactly the fixed ones.
    PSS::setStorageRoot("");
    // With the root cleared, a later test in the same process does not inherit /scratch/r either.
    EXPECT_EQ(StorageLayout::masterDBPath(), "/microsd_userdata/projects/master.sql");
    // These name the links themselves and so have no trailing slash, unlike userRoot and its
    // siblings. With a slash, the system would resolve the link and act on the folder behind it.
    EXPECT_EQ(StorageLayout::partitionLinks(),
              (std::vector<std::string>{"/microsd_userdata", "/microsd_system", "/microsd_shared"}));
    // A drive's folders follow the path the client gave, never the root.
    EXPECT_EQ(StorageLayout::driveProjectsDir("/media/usb/"), "/media/usb/wrxfiles/projects/");
    // The drive path may come with its trailing slash, as above, or without it, as here; either
    // way one slash stands before "wrxfiles".
    EXPECT_EQ(StorageLayout::driveSetupsDir("/media/usb"), "/media/usb/wrxfiles/project_setups/");
    // The names are relative to the user partition. Comparing vectors checks the order too, and
    // "unofficial" is the one entry without a slash, in line with userUnofficialDir.
    EXPECT_EQ(StorageLayout::userFolders(),
              (std::vector<std::string>{"journal/", "projects/", "custom/", "unofficial", "labels/",
                                        "settings/"}));
}
