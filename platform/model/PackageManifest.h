#pragma once
// The manifest of a database package: which database files the package
// holds (each named relative to the manifest's folder), the package's
// version and the customer's version. docs/formats.md gives the bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marshal/Marshal.h"

namespace Tarsel {

enum MANIFEST_TYPE : unsigned {
    MANIFEST_LIMITS = 1,  // fiber limits and copper specs
    MANIFEST_CABLES = 2,  // fiber cables and copper cables
};

enum DATABASE_TYPE : unsigned {
    DB_FIBER_LIMITS = 1,
    DB_COPPER_SPECS = 2,
    DB_FIBER_CABLES = 3,
    DB_COPPER_CABLES = 4,
};

const uint32_t SERIAL_PACKAGE_MANIFEST = 0x00930221;
// Most descriptors a manifest may hold.
const uint32_t MAX_MANIFEST_DESCRIPTORS = 16;

class DatabaseDescriptor {
public:
    DatabaseDescriptor(DATABASE_TYPE type, const std::string& fileName)
        : _type(type), _fileName(fileName) {}
    DATABASE_TYPE getType() const { return _type; }
    // Relative to the manifest's folder.
    const std::string& getFileName() const { return _fileName; }

private:
    DATABASE_TYPE _type;
    std::string _fileName;
};

class DatabaseDescriptorList {
public:
    unsigned getCount() const { return static_cast<unsigned>(_items.size()); }
    // Null past the end.
    const DatabaseDescriptor* getDescriptor(unsigned index) const {
        return index < _items.size() ? &_items[index] : nullptr;
    }
    // The first of that type; null when there is none.
    const DatabaseDescriptor* getDescriptor(DATABASE_TYPE type) const;
    void add(DATABASE_TYPE type, const std::string& fileName) { _items.emplace_back(type, fileName); }
    void clear() { _items.clear(); }

private:
    std::vector<DatabaseDescriptor> _items;
};

class DatabasePackageManifestSummary {
public:
    uint32_t major = 0, minor = 0, build = 0;
    std::string name;
    // "name major.minor.build", or the numbers alone without a name.
    void getFullVersionString(std::string& out) const;
};

class CustomerDatabaseVersion {
public:
    std::string version;
    void getVersionString(std::string& out) const { out = version; }
};

class DatabasePackageManifest : public Marshal::ISerializable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    DatabaseDescriptorList& getDescriptors() { return _descriptors; }
    const DatabaseDescriptorList& getDescriptors() const { return _descriptors; }
    DatabasePackageManifestSummary& getSummary() { return _summary; }
    const DatabasePackageManifestSummary& getSummary() const { return _summary; }
    CustomerDatabaseVersion& getCustomerVersion() { return _customer; }
    const CustomerDatabaseVersion& getCustomerVersion() const { return _customer; }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the manifest is left as it was; a class version other than
    // ours gives STREAM_NEWER_FORMAT.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;

private:
    DatabaseDescriptorList _descriptors;
    DatabasePackageManifestSummary _summary;
    CustomerDatabaseVersion _customer;
};

}  // namespace Tarsel
