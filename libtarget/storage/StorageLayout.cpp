/*
 * Composes the service's paths in layers: a fixed literal goes through rooted once, folders are
 * joined onto that result with combine, and file names come last. A method built on another one
 * must not call rooted again, since the root is already in front. The drive methods are the
 * exception: they start from the caller's folder and add no root. Nothing is cached, so each call
 * composes its path anew. Only isOwnFolder looks at the file system, to resolve links before it
 * compares paths.
 */
#include "StorageLayout.h"

#include "StorageIF.h"
#include "storageif/StorageRoot.h"

namespace PSS {

namespace {

const char* const USER = "/microsd_userdata/";
const char* const SHARED = "/microsd_shared/";
const char* const SYSTEM = "/microsd_system/";
const char* const SYSTEM_DATA = "/microsd_system/data/";
const char* const HOME_STORAGE = "/home/storage/";
const char* const TMP = "/tmp/";

const char* const CUSTOM_FOLDER = "custom/";
const char* const UNOFFICIAL = "unofficial";
const char* const LABELS_FOLDER = "labels/";
const char* const SETTINGS_FOLDER = "settings/";
const char* const JOURNAL_NAME = "cmd-journal";

// Joins with exactly one "/" and keeps the end of rel, so "labels/" gives a path ending in "/" and
// "unofficial" one without.
std::string user(const std::string& rel) { return combine(rooted(USER), rel); }
std::string settings(const char* name) { return combine(StorageLayout::settingsDir(), name); }

}  // namespace

std::string StorageLayout::userRoot() { return rooted(USER); }
std::string StorageLayout::sharedRoot() { return rooted(SHARED); }
std::string StorageLayout::systemRoot() { return rooted(SYSTEM); }
std::string StorageLayout::systemDataDir() { return rooted(SYSTEM_DATA); }
std::string StorageLayout::homeStorageDir() { return rooted(HOME_STORAGE); }
std::string StorageLayout::tmpDir() { return rooted(TMP); }
std::string StorageLayout::etcDir() { return rooted("/etc/"); }
std::string StorageLayout::mountTable() { return rooted("/etc/mtab"); }

std::vector<std::string> StorageLayout::partitionLinks() {
    // Spelled without a trailing "/", because readlink on "/microsd_userdata/" would follow the
    // link to its folder and fail instead of returning the link's text.
    return {rooted("/microsd_userdata"), rooted("/microsd_system"), rooted("/microsd_shared")};
}

std::vector<std::string> StorageLayout::userFolders() {
    // createFileSystem compares each entry with PROJECTS_FOLDER to give that folder its own
    // treatment, so the entry has to stay the same text as the constant.
    return {JOURNAL_FOLDER, PROJECTS_FOLDER, CUSTOM_FOLDER, UNOFFICIAL, LABELS_FOLDER,
            SETTINGS_FOLDER};
}

std::string StorageLayout::journalDir() { return user(JOURNAL_FOLDER); }
const char* StorageLayout::journalName() { return JOURNAL_NAME; }
std::string StorageLayout::journalPath() { return combine(journalDir(), JOURNAL_NAME); }
std::string StorageLayout::journalPath(unsigned n) {
    // Number 0 is the live journal under its bare name, so "cmd-journal(0)" is never formed; 3
    // gives "cmd-journal(3)".
    if (n == 0) return journalPath();
    return journalPath() + "(" + std::to_string(n) + ")";
}
// Any name holding "cmd-journa", as the replay has always taken them
// (set-aside copies are told apart by the caller).
const char* StorageLayout::journalNamePattern() { return "cmd-journal*"; }

std::string StorageLayout::projectsDir() { return user(PROJECTS_FOLDER); }
// Plain concatenation is enough here because projectsDir() ends in "/".
std::string StorageLayout::masterDBPath() { return projectsDir() + MASTER_DB_NAME; }
std::string StorageLayout::projectDir(const std::string& folder) { return projectsDir() + folder; }
std::string StorageLayout::projectsAsideDir() { return user(".projects.old"); }
// Sits beside "projects/" on the user partition because createProjectsStore renames it into place,
// and a rename cannot cross file systems.
std::string StorageLayout::projectsBuildDir() { return user(".projects.new"); }
std::string StorageLayout::labelsDir() { return user(LABELS_FOLDER); }

std::string StorageLayout::customDir() { return user(CUSTOM_FOLDER); }
std::string StorageLayout::customFiberCableDB() { return user("custom/custom_fiber_cables.sql"); }
std::string StorageLayout::customFiberLimitDB() { return user("custom/custom_fiber_limits.sql"); }
std::string StorageLayout::customCopperCableDB() { return user("custom/custom_copper_cables.sql"); }
std::string StorageLayout::customCopperSpecDB() { return user("custom/custom_copper_limits.sql"); }
std::string StorageLayout::userUnofficialDir() { return user(UNOFFICIAL); }
std::string StorageLayout::unofficialDir() { return combine(systemDataDir(), UNOFFICIAL); }
std::string StorageLayout::limitManifest(bool unofficial) {
    return combine(systemDataDir(), unofficial ? "unofficial/specs.mf" : "specs/specs.mf");
}
std::string StorageLayout::cableManifest(bool unofficial) {
    return combine(systemDataDir(), unofficial ? "unofficial/cables.mf" : "specs/cables.mf");
}
std::string StorageLayout::copperSpecOverrideDB() { return rooted("/tmp/copper_limits.sql"); }

std::string StorageLayout::settingsDir() { return user(SETTINGS_FOLDER); }
std::string StorageLayout::sharedSettingsDir() { return combine(sharedRoot(), SETTINGS_FOLDER); }
std::string StorageLayout::sharedSettingsFile() {
    return combine(sharedRoot(), "settings/shared_settings");
}
std::string StorageLayout::sharedSettingsRefFile() {
    return combine(sharedRoot(), "settings/ref/shared_settings.ref");
}
std::string StorageLayout::productSettingsFile() { return settings("drovel_settings"); }
std::string StorageLayout::productSettingsRefFile() {
    return combine(systemDataDir(), "settings/ref/drovel_settings.ref");
}
std::string StorageLayout::powerMeterRefFile() { return settings("power_meter_ref"); }
std::string StorageLayout::lossLengthRefFile() { return settings("loss_length_ref"); }
std::string StorageLayout::launchCompFile() { return settings("launch_comp"); }
std::string StorageLayout::regInfoDB() { return settings("reginfo.sql"); }
std::string StorageLayout::setRefDB() { return combine(homeStorageDir(), "copper_setref.sql"); }
std::string StorageLayout::mainFrameQelFile(bool onMainBoard) {
    return combine(onMainBoard ? homeStorageDir() : sharedRoot(), "qelinfo");
}

std::string StorageLayout::driveDir(const std::string& drive) {
    // combine accepts the drive with or without its trailing "/": "/media/usb" and "/media/usb/"
    // both give "/media/usb/wrxfiles/".
    return combine(drive, DRIVE_FOLDER);
}
std::string StorageLayout::driveProjectsDir(const std::string& drive) {
    return combine(driveDir(drive), PROJECTS_FOLDER);
}
std::string StorageLayout::driveSetupsDir(const std::string& drive) {
    return combine(driveDir(drive), DRIVE_SETUPS_FOLDER);
}

std::string StorageLayout::statisticsDB() { return rooted(STATISTICS_DB); }
std::string StorageLayout::tmpFile(const std::string& name) { return combine(tmpDir(), name); }
std::string StorageLayout::setupStagingTemplate() {
    // mkdtemp requires the six X at the very end and overwrites them in place, so nothing may
    // follow them and the caller passes a writable copy.
    return tmpDir() + SETUP_STAGING_PREFIX + "XXXXXX";
}

bool StorageLayout::isOwnFolder(const std::string& dir, bool orHolding) {
    // Both sides are brought to one form, since the partition roots are links and their spelled
    // paths would not match a resolved dir. isWithin also wants no trailing "/", so the fallback
    // strips them: "/tmp//" becomes "/tmp", while "/" alone is kept.
    auto settled = [](const std::string& path) {
        std::string r = resolvedPath(path);
        if (!r.empty()) return r;
        r = path;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        return r;
    };
    const std::string d = settled(dir);
    const std::string own[] = {userRoot(), sharedRoot(), systemRoot(),
                               homeStorageDir(), etcDir(), tmpDir()};
    for (const std::string& o : own) {
        const std::string r = settled(o);
        // With nothing in front of the fixed paths and no links involved, "/home/storage/x"
        // matches by the first test. "/home" matches only with orHolding, by the second, because
        // "/home/storage" lies below it.
        if (isWithin(d, r) || (orHolding && isWithin(r, d))) return true;
    }
    return false;
}

// A folder that newly receives files through temporaries has to be added here, or the start-up
// sweep leaves its leftovers behind. sharedRoot() and homeStorageDir() are listed for files
// written directly in them, such as the one mainFrameQelFile names.
std::vector<std::string> StorageLayout::writableDirs() {
    return {journalDir(),  projectsDir(),       labelsDir(),  customDir(),
            settingsDir(), sharedSettingsDir(), sharedRoot(), homeStorageDir(),
            tmpDir()};
}

}  // namespace PSS
