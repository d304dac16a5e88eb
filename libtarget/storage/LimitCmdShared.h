#pragma once
// Where the cable and limit databases live and how they are kept usable:
// the package manifests (the unofficial package before the standard one),
// the databases they list, the custom databases made on demand, and setting
// damaged ones aside. Every path is built anew on each call. Results are DAL
// codes unless said otherwise.
#include <memory>
#include <string>

#include "model/PackageManifest.h"
#include "model/ResultTypes.h"

namespace PSS {

class LimitCmdShared {
public:
    static const char* className;  // "LimitCmdShared"
    static const unsigned CHAN = 10;

    // ---- naming ----
    // Exactly "/Last Used" or "/Custom".
    static bool isCustomGroup(const std::string& groupPath);
    static bool isCustomObject(const std::string& name);
    // The region mask of one region code (0 to 31); 0 for any other code.
    static int convertRegionCodeToVector(unsigned regionCode);
    // A file name a manifest may list: one path component, not "." or "..",
    // no control characters.
    static bool isPlainFileName(const std::string& name);

    // ---- paths ----
    static void getCustomFiberCableDBPath(std::string& path);
    static std::string getCustomFiberCableDBPath();
    static void getCustomFiberLimitDBPath(std::string& path);
    static std::string getCustomFiberLimitDBPath();
    static std::string getCustomCopperCableDBPath();
    static std::string getCustomCopperSpecDBPath();
    static std::string getCustomDir();
    static std::string getUnofficialDir();

    // ---- manifests ----
    // 1 the file exists, 2 only its bad marker does, 0 neither.
    static int checkForManifestFile(const std::string& path);
    // 0 with the manifest; 10 when the file does not open or its first
    // section is not a manifest section; the stream status's code (8 of an
    // unknown version). Only damaged content is set aside, never a file that
    // failed to open or read for a passing reason.
    static int getManifestFromFile(std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                   const std::string& path);
    // The unofficial manifest, else (when it has neither file nor bad marker)
    // the standard one: 2 when there is none. path gets the one chosen.
    static int getLimitManifest(std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                std::string& path);
    static int getCableManifest(std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                std::string& path);
    static int getManifest(unsigned type, std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                           std::string& path);
    // Sets the manifest and every database it lists aside.
    static void markManifestBad(const Tarsel::DatabasePackageManifest& manifest,
                                const std::string& path);

    // ---- database locations ----
    // The packaged database of that type: 0 with dbPath; 7 when the manifest
    // lists none (or no plain file name) or the file is missing.
    static int getDBFileFromManifest(unsigned manifestType, unsigned dbType, std::string& dbPath);
    static int getStandardFiberLimitDBPath(std::string& path);
    static int getStandardFiberCableDBPath(std::string& path);
    static int getStandardCopperCableDBPath(std::string& path);
    // "/tmp/copper_limits.sql" when it is usable (isSpecOverride), else the package's.
    static int getStandardCopperSpecDBPath(std::string& path);
    // The override file is used only when it is a regular file (not a link)
    // of root or of this service, not writable by others.
    static bool specOverrideUsable();
    static bool isSpecOverride(const std::string& path);

    // The database of a named object or a group: the custom one (ensured;
    // path filled in whatever the result) or the standard one.
    static int getLimitDBFromObjectName(const std::string& name, std::string& dbPath,
                                        Tarsel::ResultType kind);
    static int getLimitDBFromGroupName(const std::string& groupPath, std::string& dbPath,
                                       Tarsel::ResultType kind);
    static int getCableDBFromObjectName(const std::string& name, std::string& dbPath,
                                        Tarsel::ResultType kind);
    static int getCableDBFromGroupName(const std::string& groupPath, std::string& dbPath,
                                       Tarsel::ResultType kind);

    // ---- custom databases and damage ----
    // 0 when the file is there or set aside; else the creation's code (a
    // failed creation leaves no file).
    static int ensureCustomLimitDBExists(Tarsel::ResultType kind);
    static int ensureCustomCableDBExists(Tarsel::ResultType kind);
    static void markBadCustomLimitDB(Tarsel::ResultType kind);
    static void markBadCustomCableDB(Tarsel::ResultType kind);
    // A database that answered 7: a custom one is set aside alone; a
    // standard one with its whole package, unless it is the override file,
    // which is never a reason to set a package aside.
    static void handleCorruptLimitDB(bool isCustom, Tarsel::ResultType kind,
                                     const std::string& dbPath);
    static void handleCorruptCableDB(bool isCustom, Tarsel::ResultType kind,
                                     const std::string& dbPath);
};

// Creates the two custom fiber databases when they are missing (start-up).
bool CreateCustomDatabases();

}  // namespace PSS
