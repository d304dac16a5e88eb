/*
 * Reads and writes the manifest record, finds a descriptor by its database type and builds the
 * version text. Serialize and deserialize share one field order: three version numbers, name,
 * customer version, descriptor count, then a type and file name for each descriptor. Reading fills
 * a temporary manifest that replaces this one only on success.
 */
#include "model/PackageManifest.h"

#include "marshal/Record.h"
#include "model/LimitRecord.h"

namespace Tarsel {

// The pointer leads into the list's vector, so it holds only until the list is changed.
const DatabaseDescriptor* DatabaseDescriptorList::getDescriptor(DATABASE_TYPE type) const {
    for (const DatabaseDescriptor& d : _items)
        if (d.getType() == type) return &d;
    return nullptr;
}

void DatabasePackageManifestSummary::getFullVersionString(std::string& out) const {
    std::string numbers = std::to_string(major) + "." + std::to_string(minor) + "." +
                          std::to_string(build);
    // With the name "Base" and 2, 5, 17 this gives "Base 2.5.17"; without a name, "2.5.17".
    out = name.empty() ? numbers : name + " " + numbers;
}

Marshal::StreamOpStatus DatabasePackageManifest::serialize(Marshal::IObjectWriter& writer) {
    return Marshal::record::write(
        writer, CLASS_VERSION, SERIAL_PACKAGE_MANIFEST, [this](Marshal::IObjectWriter& w) {
            w.writeU32(_summary.major);
            w.writeU32(_summary.minor);
            w.writeU32(_summary.build);
            w.writeString(_summary.name);
            w.writeString(_customer.version);
            w.writeU32(_descriptors.getCount());
            for (unsigned i = 0; i < _descriptors.getCount(); ++i) {
                // The unsigned index picks the overload by position, not the one by type; it stays
                // below getCount(), so the result is not null.
                const DatabaseDescriptor* d = _descriptors.getDescriptor(i);
                w.writeU32(d->getType());
                w.writeString(d->getFileName());
            }
            return Marshal::STREAM_OK;
        });
}

Marshal::StreamOpStatus DatabasePackageManifest::deserialize(Marshal::IObjectReader& reader) {
    DatabasePackageManifest t;
    Marshal::StreamOpStatus st = Marshal::record::read(
        reader, CLASS_VERSION, SERIAL_PACKAGE_MANIFEST, [&t](Marshal::IObjectReader& r) {
            uint32_t n = 0;
            if (!r.readU32(t._summary.major) || !r.readU32(t._summary.minor) ||
                !r.readU32(t._summary.build) || !limitrec::readName(r, t._summary.name) ||
                !limitrec::readName(r, t._customer.version) || !r.readU32(n))
                return limitrec::failed(r);
            if (n > MAX_MANIFEST_DESCRIPTORS) return Marshal::STREAM_DAMAGED;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t type = 0;
                std::string file;
                if (!r.readU32(type) || !limitrec::readName(r, file)) return limitrec::failed(r);
                // The type number is not checked against the known ones: an unlisted number is
                // kept and written back unchanged.
                t._descriptors.add(static_cast<DATABASE_TYPE>(type), file);
            }
            return Marshal::STREAM_OK;
        });
    if (st == Marshal::STREAM_UNKNOWN_VERSION) return Marshal::STREAM_NEWER_FORMAT;
    if (st == Marshal::STREAM_OK) *this = t;
    return st;
}

}  // namespace Tarsel
