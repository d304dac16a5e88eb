#pragma once
// Where everything of the store lives: every fixed path of the service,
// formed from the storage root (PSS::rooted). No other code spells one.
// Folders end in "/" unless noted; each call builds a new string.
#include <string>
#include <vector>

namespace PSS {

class StorageLayout {
public:
    // ---- partitions and system files ----
    static std::string userRoot();        // "/microsd_userdata/"
    static std::string sharedRoot();      // "/microsd_shared/"
    static std::string systemRoot();      // "/microsd_system/"
    static std::string systemDataDir();   // "/microsd_system/data/"
    static std::string homeStorageDir();  // "/home/storage/"
    static std::string tmpDir();          // "/tmp/"
    static std::string etcDir();          // "/etc/"
    static std::string mountTable();      // "/etc/mtab"
    // The partitions' links as the mount check reads them, in its order:
    // "/microsd_userdata", "/microsd_system", "/microsd_shared".
    static std::vector<std::string> partitionLinks();

    // ---- the user partition's folders, in the order start-up makes them ----
    // Relative to userRoot(); "unofficial" has no trailing "/".
    static std::vector<std::string> userFolders();
    static constexpr const char* JOURNAL_FOLDER = "journal/";
    static constexpr const char* PROJECTS_FOLDER = "projects/";

    // ---- the command journal ----
    static std::string journalDir();                 // ".../journal/"
    static const char* journalName();                // "cmd-journal"
    static std::string journalPath();                // journalDir() + "cmd-journal"
    static std::string journalPath(unsigned n);      // "cmd-journal(N)"; n 0 is journalPath()
    static const char* journalNamePattern();         // basic regex a journal's name matches

    // ---- the project store ----
    static std::string projectsDir();                          // ".../projects/"
    static std::string masterDBPath();                         // ".../projects/master.sql"
    static constexpr const char* MASTER_DB_NAME = "master.sql";
    // What a rebuild writes beside a database before moving it over the
    // live one: "master.sql.tmp", "project.sql.tmp".
    static constexpr const char* REBUILD_SUFFIX = ".tmp";
    static std::string projectDir(const std::string& folder);  // projectsDir() + folder
    // In a new project's folder from its mkdir until the master lists the
    // project: a folder the master does not list that holds it was never
    // finished, and start-up removes it.
    static constexpr const char* UNLISTED_MARK = ".unlisted";
    // Beside projectsDir() while a clean replaces the store (no "/"): the old
    // store, moved aside in one step before it is removed, and the new one
    // until it is complete and moved in. Start-up removes either one left.
    static std::string projectsAsideDir();  // ".../.projects.old"
    static std::string projectsBuildDir();  // ".../.projects.new"
    static std::string labelsDir();                            // ".../labels/"

    // ---- limit and cable databases ----
    static std::string customDir();            // ".../custom/"
    static std::string customFiberCableDB();   // ".../custom/custom_fiber_cables.sql"
    static std::string customFiberLimitDB();   // ".../custom/custom_fiber_limits.sql"
    static std::string customCopperCableDB();  // ".../custom/custom_copper_cables.sql"
    static std::string customCopperSpecDB();   // ".../custom/custom_copper_limits.sql"
    // The user partition's "unofficial" folder made at start-up (no "/").
    static std::string userUnofficialDir();
    // The unofficial package on the system partition: ".../data/unofficial" (no "/").
    static std::string unofficialDir();
    // The package manifests under systemDataDir(), the unofficial or the standard one.
    static std::string limitManifest(bool unofficial);  // "unofficial/specs.mf" or "specs/specs.mf"
    static std::string cableManifest(bool unofficial);  // "unofficial/cables.mf" or "specs/cables.mf"
    // "/tmp/copper_limits.sql": used in place of the packaged copper specs when present.
    static std::string copperSpecOverrideDB();

    // ---- settings ----
    static std::string settingsDir();             // ".../microsd_userdata/settings/"
    static std::string sharedSettingsDir();       // ".../microsd_shared/settings/"
    static std::string sharedSettingsFile();      // ".../microsd_shared/settings/shared_settings"
    static std::string sharedSettingsRefFile();   // ".../microsd_shared/settings/ref/shared_settings.ref"
    static std::string productSettingsFile();     // ".../microsd_userdata/settings/drovel_settings"
    static std::string productSettingsRefFile();  // ".../microsd_system/data/settings/ref/drovel_settings.ref"
    static std::string powerMeterRefFile();       // ".../settings/power_meter_ref"
    static std::string lossLengthRefFile();       // ".../settings/loss_length_ref"
    static std::string launchCompFile();          // ".../settings/launch_comp"
    static std::string regInfoDB();               // ".../settings/reginfo.sql"
    static std::string setRefDB();                // "/home/storage/copper_setref.sql"
    // "qelinfo" under "/home/storage/" (onMainBoard) or "/microsd_shared/".
    static std::string mainFrameQelFile(bool onMainBoard);

    // ---- an external drive (below the folder a client names) ----
    static constexpr const char* DRIVE_FOLDER = "wrxfiles/";
    static constexpr const char* DRIVE_SETUPS_FOLDER = "project_setups/";
    static std::string driveDir(const std::string& drive);          // drive + "/wrxfiles/"
    static std::string driveProjectsDir(const std::string& drive);  // ".../wrxfiles/projects/"
    static std::string driveSetupsDir(const std::string& drive);    // ".../wrxfiles/project_setups/"

    // ---- temporary files ----
    // Before the root.
    static constexpr const char* STATISTICS_DB = "/tmp/storage_stat.sql";
    static std::string statisticsDB();       // the same below the root
    // tmpDir() + name: the staging copies of transfers.
    static std::string tmpFile(const std::string& name);
    // The private folders a setup passes through on the unit, made with
    // mkdtemp from tmpDir() + "storage-setup-XXXXXX".
    static constexpr const char* SETUP_STAGING_PREFIX = "storage-setup-";
    static std::string setupStagingTemplate();

    // Whether dir, resolved (as given, less a trailing "/", when it does not
    // resolve), is one of the service's own folders (the partitions,
    // "/home/storage/", "/etc/", "/tmp/") or lies below one; with
    // orHolding, also when one of them lies below dir. Here beside the paths
    // it lists, as the drive and the settings commands both refuse them.
    static bool isOwnFolder(const std::string& dir, bool orHolding);

    // Every folder in which the service writes files through temporaries:
    // the start-up sweep looks for leftovers there (and in each project folder).
    static std::vector<std::string> writableDirs();
};

}  // namespace PSS
