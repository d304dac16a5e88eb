/*
 * Carries a storage status between processes as a marshalled record, and prints it for traces. The
 * field order in serialize is the wire format, and deserialize reads the same order back. Both
 * pass a lambda for the fields to the record helpers, together with the class version and type id.
 * A failed read leaves the object as it was.
 */
#include "storageif/StorageStatus.h"

#include <utility>

#include "marshal/Record.h"

namespace PSS {

// The strings are taken by value and moved into place, so a caller passing temporaries pays for no
// extra copy.
StorageStatus::StorageStatus(long long capacity, long long used, long long resultBytes,
                             int resultCount, long long labelBytes, int labelCount,
                             bool spaceAvailable, std::string limitVersion,
                             std::string cableVersion, std::string limitFullVersion,
                             std::string cableFullVersion)
    : _capacity(capacity),
      _used(used),
      _resultBytes(resultBytes),
      _resultCount(resultCount),
      _labelBytes(labelBytes),
      _labelCount(labelCount),
      _spaceAvailable(spaceAvailable),
      _limitVersion(std::move(limitVersion)),
      _cableVersion(std::move(cableVersion)),
      _limitFullVersion(std::move(limitFullVersion)),
      _cableFullVersion(std::move(cableFullVersion)) {}

// Compares all eleven fields; a field added to the class must be added here too, or two differing
// statuses would compare equal.
bool StorageStatus::operator==(const StorageStatus& o) const {
    return _capacity == o._capacity && _used == o._used && _resultBytes == o._resultBytes &&
           _resultCount == o._resultCount && _labelBytes == o._labelBytes &&
           _labelCount == o._labelCount && _spaceAvailable == o._spaceAvailable &&
           _limitVersion == o._limitVersion && _cableVersion == o._cableVersion &&
           _limitFullVersion == o._limitFullVersion && _cableFullVersion == o._cableFullVersion;
}

Marshal::StreamOpStatus StorageStatus::serialize(Marshal::IObjectWriter& writer) {
    // The write calls return nothing that is checked here; the lambda reports STREAM_OK and the
    // helper's own status is what the caller gets.
    return Marshal::record::write(writer, CLASS_VERSION, SERIAL_TYPE_ID,
                                  [this](Marshal::IObjectWriter& w) {
                                      // Byte totals go out as 64-bit and the counts as 32-bit
                                      // values. Changing a width or the order breaks every reader
                                      // of this class version.
                                      w.writeI64(_capacity);
                                      w.writeI64(_used);
                                      w.writeI64(_resultBytes);
                                      w.writeI32(_resultCount);
                                      w.writeI64(_labelBytes);
                                      w.writeI32(_labelCount);
                                      w.writeBool(_spaceAvailable);
                                      w.writeString(_limitVersion);
                                      w.writeString(_cableVersion);
                                      w.writeString(_limitFullVersion);
                                      w.writeString(_cableFullVersion);
                                      return Marshal::STREAM_OK;
                                  });
}

Marshal::StreamOpStatus StorageStatus::deserialize(Marshal::IObjectReader& reader) {
    // The fields are read into a local object, so a record that ends halfway cannot leave this one
    // with a mix of new and old values.
    StorageStatus s;
    Marshal::StreamOpStatus st =
        Marshal::record::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&s](Marshal::IObjectReader& r) {
            // The chain stops at the first read that fails, so later fields are not read from a
            // stream already in error. Its order must match serialize exactly, since the fields
            // carry no tags to tell them apart.
            if (!r.readI64(s._capacity) || !r.readI64(s._used) || !r.readI64(s._resultBytes) ||
                !r.readI32(s._resultCount) || !r.readI64(s._labelBytes) ||
                !r.readI32(s._labelCount) || !r.readBool(s._spaceAvailable) ||
                !r.readString(s._limitVersion) || !r.readString(s._cableVersion) ||
                !r.readString(s._limitFullVersion) || !r.readString(s._cableFullVersion))
                return Marshal::record::failed(r);
            return Marshal::STREAM_OK;
        });
    // Checks the status of the whole record, not just the lambda's, before taking over the values.
    if (st == Marshal::STREAM_OK) *this = s;
    return st;
}

// The flags are ignored, so each dump level gives the same fields.
void StorageStatus::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeInt("capacity", _capacity);
    f.writeInt("used", _used);
    f.writeInt("resultBytes", _resultBytes);
    f.writeInt("resultCount", _resultCount);
    f.writeInt("labelBytes", _labelBytes);
    f.writeInt("labelCount", _labelCount);
    f.writeBool("spaceAvailable", _spaceAvailable);
    f.writeText("limitVersion", _limitVersion);
    f.writeText("cableVersion", _cableVersion);
    f.writeText("limitFullVersion", _limitFullVersion);
    f.writeText("cableFullVersion", _cableFullVersion);
}

}  // namespace PSS
