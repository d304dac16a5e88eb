/*
 * Marshals and prints the folder entries of a group listing, and tells custom object names from
 * others. A record holds the entry count followed by name, parent path and subgroup flag for each
 * entry. Reading checks the count before it reserves memory, collects into a local vector and
 * hands that over only on success.
 */
#include "model/FiberObjects.h"

namespace Tarsel {

Marshal::StreamOpStatus FolderMetadataList::serialize(Marshal::IObjectWriter& writer) {
    return Marshal::record::write(writer, CLASS_VERSION, SERIAL_TYPE_ID,
                                  [this](Marshal::IObjectWriter& w) {
                                      w.writeU32(static_cast<uint32_t>(_items.size()));
                                      for (const Entry& e : _items) {
                                          w.writeString(e.name);
                                          w.writeString(e.parentPath);
                                          w.writeBool(e.hasSubgroups);
                                      }
                                      return Marshal::STREAM_OK;
                                  });
}

Marshal::StreamOpStatus FolderMetadataList::deserialize(Marshal::IObjectReader& reader) {
    std::vector<Entry> items;
    Marshal::StreamOpStatus st = Marshal::record::read(
        reader, CLASS_VERSION, SERIAL_TYPE_ID, [&items](Marshal::IObjectReader& r) {
            uint32_t n = 0;
            // Two string counts and a bool: 9 bytes at least per entry.
            if (!Marshal::readCount(r, n, 9)) return limitrec::failed(r);
            // Checked before reserve(), so a count above the limit costs no allocation and is
            // reported as damaged data, not as a failed read.
            if (n > MAX_LIST_COUNT) return Marshal::STREAM_DAMAGED;
            items.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                Entry e;
                if (!limitrec::readName(r, e.name) || !r.readString(e.parentPath) ||
                    !r.readBool(e.hasSubgroups))
                    return limitrec::failed(r);
                items.push_back(e);
            }
            return Marshal::STREAM_OK;
        });
    // The swap puts the new entries in place without copying them; the old ones go with the local
    // vector.
    if (st == Marshal::STREAM_OK) _items.swap(items);
    return st;
}

void FolderMetadataList::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeUnsigned("count", _items.size());
    for (const Entry& e : _items) {
        f.openLevel("folder");
        f.writeText("name", e.name);
        f.writeText("parentPath", e.parentPath);
        f.writeBool("hasSubgroups", e.hasSubgroups);
        f.closeLevel();
    }
}

// The empty check comes first so that name[0] is read only when there is a character: "*Mine" is
// custom, "Mine*" and "" are not.
bool isCustomObject(const std::string& name) { return !name.empty() && name[0] == '*'; }

}  // namespace Tarsel
