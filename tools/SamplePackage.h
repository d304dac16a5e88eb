#pragma once
// A standard limit package ("specs.mf" with the fiber limit and copper spec
// databases) and cable package ("cables.mf" with the fiber cable and copper
// cable databases) in one folder, built through the exported builder
// interface.
#include <cstdint>
#include <string>

#include "model/PackageManifest.h"

namespace SamplePackage {

const char* const FIBER_LIMITS = "fiber_limits.sql";
const char* const COPPER_SPECS = "copper_specs.sql";
const char* const FIBER_CABLES = "fiber_cables.sql";
const char* const COPPER_CABLES = "copper_cables.sql";
const char* const LIMIT_MANIFEST = "specs.mf";
const char* const CABLE_MANIFEST = "cables.mf";
// The section type of a manifest.
const uint16_t MANIFEST_SECTION = 101;

struct Options {
    unsigned groups = 2;            // groups of each kind at the top
    unsigned perGroup = 3;          // objects in each group, besides the well-known ones
    unsigned definitionBytes = 64;  // the definition block of each object
};

// Builds both packages into dir (which must exist); false with a reason.
bool build(const std::string& dir, const Options& options, std::string& error);

// Writes a manifest file: one section of the given type holding the marshalled manifest.
bool writeManifest(const std::string& path, const Tarsel::DatabasePackageManifest& manifest,
                   uint16_t sectionType = MANIFEST_SECTION);

}  // namespace SamplePackage
