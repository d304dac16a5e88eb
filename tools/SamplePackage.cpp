/*
 * Writes a package of sample data: four databases, then two manifests that name them. build calls
 * one function per database and stops at the first failure, with the message in error and the
 * files made so far left in place. Those four functions share one course: open a builder, add
 * groups with their entries, and close the builder, which commits. Names, counts and contents
 * follow from Options and the loop indexes alone, so equal options give the builders equal input.
 */
#include "SamplePackage.h"

#include <vector>

#include "DBBuilders.h"
#include "pfile/PFile.h"

namespace SamplePackage {

namespace {

std::vector<uint8_t> definition(unsigned size, unsigned seed) {
    std::vector<uint8_t> d(size);
    // The bytes depend only on position and seed: seed 1 gives 7, 38, 69 and so on. As 7 is odd,
    // 256 seeds in a row all give different first bytes.
    for (unsigned i = 0; i < size; ++i) d[i] = uint8_t((i * 31 + seed * 7) & 0xff);
    return d;
}

// Fills obj and returns the same object, so a call can take its address in place. The pointer then
// refers to the caller's local, not to a copy.
template <class T>
T& defined(T& obj, const Options& o, unsigned seed) {
    obj.setDefinition(definition(o.definitionBytes, seed));
    return obj;
}

// Numbers in names start at 1: "OTDR" with g 0 gives "/OTDR 1". The string that creates a group is
// also the one that entries are added under.
std::string group(const char* kind, unsigned g) { return std::string("/") + kind + " " + std::to_string(g + 1); }

bool fail(std::string& error, const std::string& what) {
    error = what;
    return false;
}

bool fiberCables(const std::string& path, const Options& o, std::string& error) {
    void* b = limitDBExFiberCableDBBuilder(path.c_str(), 1, 0, 0);
    if (!b) return fail(error, "cannot create " + path);
    // Results are joined by OR, so one failure sticks while the remaining adds still run.
    int rc = 0;
    unsigned seed = 0;
    const char* known[] = {"OM3 Multimode 50", "OM4 Multimode 50", "OS1 Singlemode"};
    for (unsigned g = 0; g < o.groups; ++g) {
        const std::string gp = group("Fiber Cables", g);
        rc |= limitDBExAddFiberCableGroup(b, gp.c_str(), int(g), -1);
        // The known names go into the first group only, on top of the numbered ones: 2 groups of 4
        // give 3 + 8 = 11 cables.
        for (unsigned i = 0; g == 0 && i < 3; ++i) {
            Tarsel::Fiber c(known[i], i < 2 ? Tarsel::FIBER_MODE_MULTIMODE : Tarsel::FIBER_MODE_SINGLEMODE);
            rc |= limitDBExAddFiberCable(b, gp.c_str(), -1, &defined(c, o, ++seed));
        }
        for (unsigned i = 0; i < o.perGroup; ++i) {
            Tarsel::Fiber c("Fiber Cable " + std::to_string(g + 1) + "." + std::to_string(i + 1),
                            i % 2 ? Tarsel::FIBER_MODE_SINGLEMODE : Tarsel::FIBER_MODE_MULTIMODE);
            rc |= limitDBExAddFiberCable(b, gp.c_str(), -1, &defined(c, o, ++seed));
        }
    }
    // Called even after a failed add, so that the builder is not left open. Its own result counts
    // too, since the commit can fail after good adds.
    int closed = limitDBExDeFiberCableDBBuilder(b);
    return rc == 0 && closed == 0 ? true : fail(error, "fiber cables: an add or the commit failed");
}

bool fiberLimits(const std::string& path, const Options& o, std::string& error) {
    void* b = limitDBExFiberLimitDBBuilder(path.c_str(), 1, 0, 0);
    if (!b) return fail(error, "cannot create " + path);
    int rc = 0;
    // The databases start their seeds 100 apart, so their first entries carry different bytes.
    unsigned seed = 100;
    for (unsigned g = 0; g < o.groups; ++g) {
        const std::string otdr = group("OTDR", g), loss = group("Loss Length", g);
        rc |= limitDBExAddOTDRLimitGroup(b, otdr.c_str(), int(g), -1);
        rc |= limitDBExAddLossLengthLimitGroup(b, loss.c_str(), int(g), -1);
        // Entries come in pairs, one per kind of limit: 2 groups of 4 give 2 + 2 * 2 * 4 = 18
        // limits.
        if (g == 0) {
            Tarsel::FiberLimit a("General Fiber", Tarsel::FiberLimit::TYPE_OTDR, 3);
            Tarsel::FiberLimit c("TIA-568-C Multimode", Tarsel::FiberLimit::TYPE_LOSS_LENGTH, 2);
            rc |= limitDBExAddFiberLimit(b, otdr.c_str(), -1, &defined(a, o, ++seed));
            rc |= limitDBExAddFiberLimit(b, loss.c_str(), -1, &defined(c, o, ++seed));
        }
        for (unsigned i = 0; i < o.perGroup; ++i) {
            const std::string n = std::to_string(g + 1) + "." + std::to_string(i + 1);
            Tarsel::FiberLimit a("OTDR Limit " + n, Tarsel::FiberLimit::TYPE_OTDR, 1 + i % 3);
            Tarsel::FiberLimit c("Loss Limit " + n, Tarsel::FiberLimit::TYPE_LOSS_LENGTH, 1 + i % 3);
            rc |= limitDBExAddFiberLimit(b, otdr.c_str(), -1, &defined(a, o, ++seed));
            rc |= limitDBExAddFiberLimit(b, loss.c_str(), -1, &defined(c, o, ++seed));
        }
    }
    int closed = limitDBExDeFiberLimitDBBuilder(b);
    return rc == 0 && closed == 0 ? true : fail(error, "fiber limits: an add or the commit failed");
}

bool copperSpecs(const std::string& path, const Options& o, std::string& error) {
    void* b = copperSpecDBExCopperSpecDBBuilder(path.c_str(), 1, 0, 0);
    if (!b) return fail(error, "cannot create " + path);
    int rc = 0;
    unsigned seed = 200;
    const int freqs[] = {100, 250, 500};
    for (unsigned g = 0; g < o.groups; ++g) {
        const std::string gp = group("Copper Specs", g);
        rc |= copperSpecDBExAddLimitGroup(b, gp.c_str(), int(g), -1);
        if (g == 0) {
            Tarsel::CopperLimit a("TIA Cat 6A Perm. Link", 500), c("TIA Cat 6 Perm. Link", 250);
            rc |= copperSpecDBExAddCopperLimit(b, gp.c_str(), -1, &defined(a, o, ++seed));
            rc |= copperSpecDBExAddCopperLimit(b, gp.c_str(), -1, &defined(c, o, ++seed));
        }
        // The frequencies repeat after three entries: 100, 250, 500, then 100 again.
        for (unsigned i = 0; i < o.perGroup; ++i) {
            Tarsel::CopperLimit l("Copper Spec " + std::to_string(g + 1) + "." + std::to_string(i + 1),
                                  freqs[i % 3]);
            rc |= copperSpecDBExAddCopperLimit(b, gp.c_str(), -1, &defined(l, o, ++seed));
        }
    }
    // Outlet configurations belong to no group, so both are added even when groups is 0.
    for (unsigned i = 0; i < 2; ++i) {
        Tarsel::CopperOutletConfig c("Outlet " + std::to_string(i + 1));
        rc |= copperSpecDBExAddCopperOutletConfig(b, -1, &defined(c, o, ++seed));
    }
    // This block ignores Options: it stays at 4096 equal bytes whatever definitionBytes says.
    std::vector<uint8_t> lia(4096, 0x5a);
    rc |= copperSpecExAddLiaInitData(b, 1, lia.data(), unsigned(lia.size()));
    int closed = copperSpecDBExDeCopperSpecDBBuilder(b);
    return rc == 0 && closed == 0 ? true : fail(error, "copper specs: an add or the commit failed");
}

bool copperCables(const std::string& path, const Options& o, std::string& error) {
    void* b = copperCableDBExCopperCableDBBuilder(path.c_str(), 1, 0, 0);
    if (!b) return fail(error, "cannot create " + path);
    int rc = 0;
    unsigned seed = 300;
    for (unsigned g = 0; g < o.groups; ++g) {
        const std::string gp = group("Copper Cables", g);
        rc |= copperCableDBExAddTPCableGroup(b, gp.c_str(), int(g), -1);
        if (g == 0) {
            Tarsel::CopperCable c("Cat 6A U/UTP");
            rc |= copperCableDBExAddTPCopperCable(b, gp.c_str(), -1, &defined(c, o, ++seed));
        }
        for (unsigned i = 0; i < o.perGroup; ++i) {
            Tarsel::CopperCable c("Copper Cable " + std::to_string(g + 1) + "." + std::to_string(i + 1));
            rc |= copperCableDBExAddTPCopperCable(b, gp.c_str(), -1, &defined(c, o, ++seed));
        }
    }
    int closed = copperCableDBExDeCopperSpecDBBuilder(b);
    return rc == 0 && closed == 0 ? true : fail(error, "copper cables: an add or the commit failed");
}

}  // namespace

bool writeManifest(const std::string& path, const Tarsel::DatabasePackageManifest& manifest,
                   uint16_t sectionType) {
    // serialize works on a copy, which leaves the caller's const manifest untouched.
    Tarsel::DatabasePackageManifest copy = manifest;
    Marshal::ByteStreamBuilder bytes;
    if (copy.serialize(bytes) != Marshal::STREAM_OK) return false;
    PFile::Section section;
    // The section is complete before the file is opened, so a failure up to here leaves path
    // alone.
    if (section.set(sectionType, 1, 0, bytes.buffer(), bytes.size(), false, 0) != 0) return false;
    PFile::FileWriter writer;
    if (writer.open(path) != 0) return false;
    int rc = writer.write(section);
    // close stands first in the test so that it also runs after a failed write.
    return writer.close(true) == 0 && rc == 0;
}

bool build(const std::string& dir, const Options& o, std::string& error) {
    // "/p" and "/p/" both become "/p/". An empty dir stays empty, so the files go to the current
    // folder and not to "/".
    const std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    if (!fiberLimits(d + FIBER_LIMITS, o, error) || !copperSpecs(d + COPPER_SPECS, o, error) ||
        !fiberCables(d + FIBER_CABLES, o, error) || !copperCables(d + COPPER_CABLES, o, error))
        return false;
    Tarsel::DatabasePackageManifest limits, cables;
    limits.getSummary().name = cables.getSummary().name = "Sample";
    limits.getSummary().major = cables.getSummary().major = 1;
    // The descriptors hold bare file names without d, so the manifests do not depend on where the
    // folder lies.
    limits.getDescriptors().add(Tarsel::DB_FIBER_LIMITS, FIBER_LIMITS);
    limits.getDescriptors().add(Tarsel::DB_COPPER_SPECS, COPPER_SPECS);
    cables.getDescriptors().add(Tarsel::DB_FIBER_CABLES, FIBER_CABLES);
    cables.getDescriptors().add(Tarsel::DB_COPPER_CABLES, COPPER_CABLES);
    // Written last, so a database that fails never leaves a new manifest naming it.
    if (!writeManifest(d + LIMIT_MANIFEST, limits) || !writeManifest(d + CABLE_MANIFEST, cables))
        return fail(error, "cannot write the manifests in " + d);
    return true;
}

}  // namespace SamplePackage
