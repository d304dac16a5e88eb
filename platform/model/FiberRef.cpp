/*
 * Marshals and prints a list of wavelength and value pairs for both reference kinds. The type id
 * given at construction goes into each write and read, so one implementation serves both classes.
 * The same entry limit holds in both directions.
 */
#include "model/FiberRef.h"

#include "marshal/Record.h"

namespace Tarsel {

namespace rec = Marshal::record;

Marshal::StreamOpStatus WavelengthValues::serialize(Marshal::IObjectWriter& writer) {
    // Tested before the record is begun: 64 entries are written, 65 return STREAM_ERROR with
    // nothing sent to the writer.
    if (entries.size() > MAX_REF_WAVELENGTHS) return Marshal::STREAM_ERROR;
    return rec::write(writer, CLASS_VERSION, _type, [this](Marshal::IObjectWriter& w) {
        w.writeU32(static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            w.writeU32(e.wavelength);
            w.writeDouble(e.value);
        }
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus WavelengthValues::deserialize(Marshal::IObjectReader& reader) {
    std::vector<Entry> read;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, _type, [&](Marshal::IObjectReader& r) {
            uint32_t n = 0;
            // An entry takes 12 bytes, 4 for the wavelength and 8 for the double.
            if (!Marshal::readCount(r, n, 12)) return rec::failed(r);
            if (n > MAX_REF_WAVELENGTHS) return Marshal::STREAM_DAMAGED;
            read.resize(n);
            for (Entry& e : read)
                if (!r.readU32(e.wavelength) || !r.readDouble(e.value)) return rec::failed(r);
            return Marshal::STREAM_OK;
        });
    // Entries read before a failure stay in the local vector and are dropped with it.
    if (st == Marshal::STREAM_OK) entries.swap(read);
    return st;
}

void WavelengthValues::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeUnsigned("count", entries.size());
    for (const Entry& e : entries) {
        f.openLevel("entry");
        f.writeUnsigned("wavelength", e.wavelength);
        f.writeDouble("value", e.value);
        f.closeLevel();
    }
}

}  // namespace Tarsel
