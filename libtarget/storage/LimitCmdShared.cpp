/*
 * Finds the database file a cable or limit command should open, and sets files aside when they
 * turn out damaged. A custom name or group leads to a custom database, which ensure() creates when
 * needed; other names go through a package manifest to a file in the manifest's own folder. Copper
 * specs may instead come from an override file in /tmp. After a command meets a corrupt database,
 * the handleCorrupt functions mark the custom file alone or the manifest with its listed files.
 * The only lasting state is on disk, in the files and their bad markers, so a later call can get a
 * different answer.
 */
#include "LimitCmdShared.h"

#include <sys/stat.h>
#include <unistd.h>

#include "CopperSpecDB.h"
#include "LimitDB.h"
#include "StorageIF.h"
#include "StorageLayout.h"
#include "StorageUtils.h"
#include "model/FiberObjects.h"
#include "pfile/PFile.h"
#include "storageif/StorageCodes.h"
#include "trace/Logger.h"
#include "trace/TraceBuffer.h"

namespace PSS {

const char* LimitCmdShared::className = "LimitCmdShared";

namespace {

const unsigned CHAN = LimitCmdShared::CHAN;
const char* const CLS = LimitCmdShared::className;
// The first section of a manifest file has to be of one of these two types; with another type
// getManifestFromFile() marks the file bad.
const uint16_t MANIFEST_SECTION_A = 101;
const uint16_t MANIFEST_SECTION_B = 102;

// The unofficial manifest is tried first, and the standard one only when the first check gives 0.
// If the unofficial one has just a bad marker, the check gives 2, the fallback is skipped and the
// result is DAL_ERROR, so a damaged unofficial package does not quietly give way to the standard
// one. The path is filled in even on failure.
int chooseManifest(bool limits, std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                   std::string& path) {
    path = limits ? StorageLayout::limitManifest(true) : StorageLayout::cableManifest(true);
    int check = LimitCmdShared::checkForManifestFile(path);
    if (check == 0) {
        path = limits ? StorageLayout::limitManifest(false) : StorageLayout::cableManifest(false);
        check = LimitCmdShared::checkForManifestFile(path);
    }
    if (check != 1) return DAL_ERROR;
    return LimitCmdShared::getManifestFromFile(manifest, path);
}

// Decides how much to set aside. The kind matters only for custom databases, and dbPath only for
// recognising the override file; the standard package is looked up again through its manifest.
void handleCorrupt(bool limits, bool isCustom, Tarsel::ResultType kind, const std::string& dbPath) {
    const char* what = limits ? "Limit" : "Cable";
    if (isCustom) {
        if (limits)
            LimitCmdShared::markBadCustomLimitDB(kind);
        else
            LimitCmdShared::markBadCustomCableDB(kind);
        return;
    }
    // The override file belongs to no package. Going on from here would mark a package whose own
    // files were not the ones that failed.
    if (limits && LimitCmdShared::isSpecOverride(dbPath)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Spec db in /tmp is damaged: no package is set aside");
        return;
    }
    std::unique_ptr<Tarsel::DatabasePackageManifest> manifest;
    std::string path;
    int rc = LimitCmdShared::getManifest(limits ? Tarsel::MANIFEST_LIMITS : Tarsel::MANIFEST_CABLES,
                                         manifest, path);
    // A manifest of a newer version may be intact, so nothing is marked in this case.
    if (rc == DAL_NEWER_VERSION) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Manifest has unknown version");
    } else if (rc != DAL_SUCCESS || !manifest) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "%s db does not exist or is marked bad.", what);
    } else {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "%s db exists:%s  Marking bad.", what, path.c_str());
        // One damaged database takes the whole package out of use, because the manifest goes with
        // it.
        LimitCmdShared::markManifestBad(*manifest, path);
    }
}

// 0 when the file is there or set aside, else the creation's code. A copper
// database that is there gets the groups of media 2 when it lacks them (a
// failure there is left to the command that reads it).
typedef int (*Create)(const char*, bool, int, int, int);
// May be null: the fiber databases pass no repair, and ensure() then leaves an existing file as it
// is.
typedef void (*Repair)(const char*);

// Success does not promise that the file exists, so a caller still has to cope with a failed open.
// The path is checked anew on each call, and creation happens only when neither file nor marker is
// there.
int ensure(const std::string& path, Create create, Repair repair) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", path.c_str());
    // A marker without a file means the database was set aside, and it is not created again here.
    // When both exist, the file counts and the next branch handles it.
    if (isMarkedBad(path) && !fileExists(path)) return DAL_SUCCESS;
    if (fileExists(path)) {
        if (repair) repair(path.c_str());
        return DAL_SUCCESS;
    }
    // The creation functions answer with SQLite codes, which are translated here so that callers
    // see only DAL codes.
    return sqliteToDAL(create(path.c_str(), true, 0, 0, 0), __FILE__, __LINE__);
}

// The kind has to be fiber or copper. The choice below knows just these two, so a third kind added
// to the enum needs its own branch here and in customCablePath().
std::string customLimitPath(Tarsel::ResultType kind) {
    TARSEL_ASSERT_FLUSH(kind == Tarsel::RESULT_TYPE_FIBER || kind == Tarsel::RESULT_TYPE_COPPER);
    return kind == Tarsel::RESULT_TYPE_FIBER ? StorageLayout::customFiberLimitDB()
                                             : StorageLayout::customCopperSpecDB();
}

std::string customCablePath(Tarsel::ResultType kind) {
    TARSEL_ASSERT_FLUSH(kind == Tarsel::RESULT_TYPE_FIBER || kind == Tarsel::RESULT_TYPE_COPPER);
    return kind == Tarsel::RESULT_TYPE_FIBER ? StorageLayout::customFiberCableDB()
                                             : StorageLayout::customCopperCableDB();
}

}  // namespace

// The comparison is exact and case-sensitive: "/Custom" matches, but "/Custom/" and "/Custom/A" do
// not and are looked up in the standard database.
bool LimitCmdShared::isCustomGroup(const std::string& groupPath) {
    return groupPath == "/Last Used" || groupPath == "/Custom";
}

bool LimitCmdShared::isCustomObject(const std::string& name) { return Tarsel::isCustomObject(name); }

// Region code n becomes a mask with bit n set: 0 gives 1 and 5 gives 32. A result of 0 matches no
// region bit.
int LimitCmdShared::convertRegionCodeToVector(unsigned regionCode) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so larger codes leave before the
    // shift.
    if (regionCode > 31) return 0;
    // The shift is done on an unsigned 1 so that code 31 can reach the top bit; as an int that
    // mask is negative, so test it with a bitwise and, not with a greater-than-zero comparison.
    return static_cast<int>(1u << regionCode);
}

// Guards each name taken from a manifest before it is joined to a folder. "cables.db" and "a..b"
// pass, while "../cables.db" fails on the slash.
bool LimitCmdShared::isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // Reading the bytes as unsigned char matters: where plain char is signed, a UTF-8 byte such as
    // 0xC3 would be negative, fall below 0x20 and get the name refused.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

void LimitCmdShared::getCustomFiberCableDBPath(std::string& path) {
    path = StorageLayout::customFiberCableDB();
}
std::string LimitCmdShared::getCustomFiberCableDBPath() { return StorageLayout::customFiberCableDB(); }
void LimitCmdShared::getCustomFiberLimitDBPath(std::string& path) {
    path = StorageLayout::customFiberLimitDB();
}
std::string LimitCmdShared::getCustomFiberLimitDBPath() { return StorageLayout::customFiberLimitDB(); }
std::string LimitCmdShared::getCustomCopperCableDBPath() {
    return StorageLayout::customCopperCableDB();
}
std::string LimitCmdShared::getCustomCopperSpecDBPath() { return StorageLayout::customCopperSpecDB(); }
std::string LimitCmdShared::getCustomDir() { return StorageLayout::customDir(); }
std::string LimitCmdShared::getUnofficialDir() { return StorageLayout::unofficialDir(); }

// The file is looked at before its marker, so the answer is 1 when both exist.
int LimitCmdShared::checkForManifestFile(const std::string& path) {
    TraceBuffer::trace(CHAN, TRACE_ENTRY, "%s::%s() - Checking for manifest: %s", CLS, __func__,
                       path.c_str());
    if (fileExists(path)) return 1;
    return isMarkedBad(path) ? 2 : 0;
}

// Opens the file, reads its first section and deserializes that. Each failure either marks the
// file bad or leaves it in place, depending on whether its content is at fault.
int LimitCmdShared::getManifestFromFile(std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                        const std::string& path) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "Extracting manifest from: %s", path.c_str());
    // Emptied first, so that a caller's earlier manifest does not survive a failed call.
    manifest.reset();
    PFile::FileReader reader;
    int rc = reader.open(path);
    if (rc != PFile::PFILE_OK) {
        reader.close();
        // A passing failure (no descriptor left, an I/O error) keeps the file.
        if (rc == PFile::PFILE_ERROR) return DAL_IO_ERROR;
        // A format newer than this reader knows is not damage, so the file stays usable for
        // software that understands it.
        if (rc == PFile::PFILE_NEWER_FORMAT) return DAL_NEWER_VERSION;
        markBad(path);
        return DAL_IO_ERROR;
    }
    PFile::Section section;
    rc = reader.read(section, true);
    reader.close();
    if (rc == PFile::PFILE_ERROR) return DAL_IO_ERROR;
    // A plain read error has already returned, so what remains is bad content or a section of the
    // wrong type.
    if (rc != PFile::PFILE_OK ||
        (section.getType() != MANIFEST_SECTION_A && section.getType() != MANIFEST_SECTION_B)) {
        markBad(path);
        return DAL_IO_ERROR;
    }
    std::unique_ptr<Tarsel::DatabasePackageManifest> m(new Tarsel::DatabasePackageManifest);
    Marshal::ByteStreamReader bytes(section.getData(), section.getSize());
    int st = m->deserialize(bytes);
    if (st != Marshal::STREAM_OK) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Deserialization failed.");
        int dal = mapStreamStatus(st);
        // Other codes, among them that of a newer version, are passed on without marking the file.
        if (dal == DAL_CORRUPT || dal == DAL_ERROR) markBad(path);
        return dal;
    }
    // The result is handed over only once it is complete; until then the caller's pointer stays
    // empty.
    manifest.swap(m);
    return DAL_SUCCESS;
}

int LimitCmdShared::getLimitManifest(std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                     std::string& path) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    return chooseManifest(true, manifest, path);
}

int LimitCmdShared::getCableManifest(std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                     std::string& path) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    return chooseManifest(false, manifest, path);
}

int LimitCmdShared::getManifest(unsigned type,
                                std::unique_ptr<Tarsel::DatabasePackageManifest>& manifest,
                                std::string& path) {
    if (type == Tarsel::MANIFEST_LIMITS) return getLimitManifest(manifest, path);
    if (type == Tarsel::MANIFEST_CABLES) return getCableManifest(manifest, path);
    PSS_TRACE(CHAN, TRACE_ERROR, CLS, "Unknown manifest type. | %s:%d", __FILE__, __LINE__);
    return DAL_ERROR;
}

// The manifest is marked before its databases, so lookups stop finding the package even if a later
// step is cut short.
void LimitCmdShared::markManifestBad(const Tarsel::DatabasePackageManifest& manifest,
                                     const std::string& path) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "%s", path.c_str());
    markBad(path);
    std::string folder, name;
    split(path, folder, name);
    // Without a folder the listed names would be taken relative to the working directory, so only
    // the manifest itself is marked.
    if (folder.empty()) return;
    const Tarsel::DatabaseDescriptorList& list = manifest.getDescriptors();
    for (unsigned i = 0; i < list.getCount(); ++i) {
        const Tarsel::DatabaseDescriptor* d = list.getDescriptor(i);
        // Only files of the package's own folder are ever renamed.
        if (d && isPlainFileName(d->getFileName())) markBad(folder + d->getFileName());
    }
}

// Databases lie beside their manifest: with a manifest in "/a/b/" that lists "c.db", dbPath
// becomes "/a/b/c.db". A listed file that is missing counts as corruption of the package, not as a
// plain absence.
int LimitCmdShared::getDBFileFromManifest(unsigned manifestType, unsigned dbType,
                                          std::string& dbPath) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    std::unique_ptr<Tarsel::DatabasePackageManifest> manifest;
    std::string path;
    int rc = getManifest(manifestType, manifest, path);
    if (rc != DAL_SUCCESS || !manifest) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "getManifest returned %d", rc);
        // An empty manifest with a success code is turned into an error, so callers never get
        // DAL_SUCCESS without a path.
        return rc != DAL_SUCCESS ? rc : DAL_ERROR;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Found manifest: %s", path.c_str());
    const Tarsel::DatabaseDescriptor* d =
        manifest->getDescriptors().getDescriptor(static_cast<Tarsel::DATABASE_TYPE>(dbType));
    if (!d || !isPlainFileName(d->getFileName())) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "DatabaseDescriptor not found.");
        return DAL_CORRUPT;
    }
    std::string folder, name;
    split(path, folder, name);
    // Set before the file is checked, so dbPath names the expected file even when the result is
    // DAL_CORRUPT because it is missing.
    dbPath = folder + d->getFileName();
    PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "full database filepath:%s", dbPath.c_str());
    if (!fileExists(dbPath)) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Could not find file.");
        return DAL_CORRUPT;
    }
    return DAL_SUCCESS;
}

int LimitCmdShared::getStandardFiberLimitDBPath(std::string& path) {
    return getDBFileFromManifest(Tarsel::MANIFEST_LIMITS, Tarsel::DB_FIBER_LIMITS, path);
}
int LimitCmdShared::getStandardFiberCableDBPath(std::string& path) {
    return getDBFileFromManifest(Tarsel::MANIFEST_CABLES, Tarsel::DB_FIBER_CABLES, path);
}
int LimitCmdShared::getStandardCopperCableDBPath(std::string& path) {
    return getDBFileFromManifest(Tarsel::MANIFEST_CABLES, Tarsel::DB_COPPER_CABLES, path);
}
// The override is examined on each call, so two calls can return different files. Pass the path
// that was really opened to handleCorruptLimitDB(), not a freshly fetched one.
int LimitCmdShared::getStandardCopperSpecDBPath(std::string& path) {
    if (specOverrideUsable()) {
        PSS_TRACE(CHAN, TRACE_DETAIL, CLS, "Found spec db in /tmp");
        path = StorageLayout::copperSpecOverrideDB();
        return DAL_SUCCESS;
    }
    return getDBFileFromManifest(Tarsel::MANIFEST_LIMITS, Tarsel::DB_COPPER_SPECS, path);
}

bool LimitCmdShared::specOverrideUsable() {
    struct stat st;
    // lstat() describes a link itself instead of its target, so a link fails the regular-file test
    // below.
    if (::lstat(StorageLayout::copperSpecOverrideDB().c_str(), &st) != 0) return false;
    // Only write permission for others counts: mode 0644 or 0664 passes, 0666 does not.
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH)) return false;
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Compares the path alone and not the state of the file, so the answer holds even after the
// override has been removed or changed.
bool LimitCmdShared::isSpecOverride(const std::string& path) {
    return path == StorageLayout::copperSpecOverrideDB();
}

// The name picks custom or standard, and kind picks fiber or copper. The other three lookups
// follow the same pattern with groups or cables. The custom branch needs no assertion of its own,
// as customLimitPath() checks the kind.
int LimitCmdShared::getLimitDBFromObjectName(const std::string& name, std::string& dbPath,
                                             Tarsel::ResultType kind) {
    if (isCustomObject(name)) {
        dbPath = customLimitPath(kind);
        return ensureCustomLimitDBExists(kind);
    }
    TARSEL_ASSERT_FLUSH(kind == Tarsel::RESULT_TYPE_FIBER || kind == Tarsel::RESULT_TYPE_COPPER);
    return kind == Tarsel::RESULT_TYPE_FIBER ? getStandardFiberLimitDBPath(dbPath)
                                             : getStandardCopperSpecDBPath(dbPath);
}

int LimitCmdShared::getLimitDBFromGroupName(const std::string& groupPath, std::string& dbPath,
                                            Tarsel::ResultType kind) {
    if (isCustomGroup(groupPath)) {
        dbPath = customLimitPath(kind);
        return ensureCustomLimitDBExists(kind);
    }
    TARSEL_ASSERT_FLUSH(kind == Tarsel::RESULT_TYPE_FIBER || kind == Tarsel::RESULT_TYPE_COPPER);
    return kind == Tarsel::RESULT_TYPE_FIBER ? getStandardFiberLimitDBPath(dbPath)
                                             : getStandardCopperSpecDBPath(dbPath);
}

int LimitCmdShared::getCableDBFromObjectName(const std::string& name, std::string& dbPath,
                                             Tarsel::ResultType kind) {
    if (isCustomObject(name)) {
        dbPath = customCablePath(kind);
        return ensureCustomCableDBExists(kind);
    }
    TARSEL_ASSERT_FLUSH(kind == Tarsel::RESULT_TYPE_FIBER || kind == Tarsel::RESULT_TYPE_COPPER);
    return kind == Tarsel::RESULT_TYPE_FIBER ? getStandardFiberCableDBPath(dbPath)
                                             : getStandardCopperCableDBPath(dbPath);
}

int LimitCmdShared::getCableDBFromGroupName(const std::string& groupPath, std::string& dbPath,
                                            Tarsel::ResultType kind) {
    if (isCustomGroup(groupPath)) {
        dbPath = customCablePath(kind);
        return ensureCustomCableDBExists(kind);
    }
    TARSEL_ASSERT_FLUSH(kind == Tarsel::RESULT_TYPE_FIBER || kind == Tarsel::RESULT_TYPE_COPPER);
    return kind == Tarsel::RESULT_TYPE_FIBER ? getStandardFiberCableDBPath(dbPath)
                                             : getStandardCopperCableDBPath(dbPath);
}

int LimitCmdShared::ensureCustomLimitDBExists(Tarsel::ResultType kind) {
    if (kind == Tarsel::RESULT_TYPE_FIBER)
        return ensure(customLimitPath(kind), Create(&LimitDB::createLimitDB), nullptr);
    // The lambda captures nothing and so converts to the Repair pointer. Its true selects the spec
    // database, where the cable version below passes false; the result is dropped on purpose,
    // since the file itself is there.
    return ensure(customLimitPath(kind), Create(&CopperSpecDB::createSpecDB),
                  [](const char* p) { (void)CopperSpecDB::addMissingCustomGroups(p, true); });
}

int LimitCmdShared::ensureCustomCableDBExists(Tarsel::ResultType kind) {
    if (kind == Tarsel::RESULT_TYPE_FIBER)
        return ensure(customCablePath(kind), Create(&LimitDB::createCableDB), nullptr);
    return ensure(customCablePath(kind), Create(&CopperSpecDB::createCableDB),
                  [](const char* p) { (void)CopperSpecDB::addMissingCustomGroups(p, false); });
}

void LimitCmdShared::markBadCustomLimitDB(Tarsel::ResultType kind) { markBad(customLimitPath(kind)); }
void LimitCmdShared::markBadCustomCableDB(Tarsel::ResultType kind) { markBad(customCablePath(kind)); }

void LimitCmdShared::handleCorruptLimitDB(bool isCustom, Tarsel::ResultType kind,
                                          const std::string& dbPath) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    handleCorrupt(true, isCustom, kind, dbPath);
}

void LimitCmdShared::handleCorruptCableDB(bool isCustom, Tarsel::ResultType kind,
                                          const std::string& dbPath) {
    PSS_TRACE(CHAN, TRACE_ENTRY, CLS, "");
    handleCorrupt(false, isCustom, kind, dbPath);
}

// Covers the fiber databases only; the copper ones come into being through ensure(). Bad markers
// are not consulted here, so a database that was set aside and has no file is created anew, which
// ensure() would not do.
bool CreateCustomDatabases() {
    const std::string limits = StorageLayout::customFiberLimitDB();
    // Zero is SQLite's success code. If the limit database cannot be created, the cable database
    // is not attempted.
    if (!fileExists(limits) && LimitDB::createLimitDB(limits.c_str(), true, 0, 0, 0) != 0)
        return false;
    const std::string cables = StorageLayout::customFiberCableDB();
    if (!fileExists(cables)) return LimitDB::createCableDB(cables.c_str(), true, 0, 0, 0) == 0;
    return true;
}

}  // namespace PSS
