/*
 * Marshals and dumps the device and QEL records and the lists of them, and converts a QEL record
 * to and from JSON text. Text lengths are checked before a record is written and again while it is
 * read, against the same limits. Lists pass the reader or writer on to each record in turn.
 * Whatever is read, from bytes or from JSON, goes into a temporary first, so a refused input
 * leaves the object unchanged.
 */
#include "model/RegInfo.h"

#include "marshal/Record.h"
#include "model/JsonText.h"

namespace Tarsel {

namespace rec = Marshal::record;

namespace {

// A counted string of at most max bytes.
bool readBounded(Marshal::IObjectReader& r, std::string& s, uint32_t max) {
    uint32_t count = 0;
    if (!r.readU32(count)) return false;
    // The count includes the closing NUL, so an empty string has count 1 and 0 is damaged. For a
    // max of 63 the counts 1 to 64 pass. This also ensures that there is a last byte to test
    // below.
    if (count == 0 || count > max + 1) {
        r.setError(Marshal::STREAM_DAMAGED);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!r.readBlock(bytes, count)) return false;
    if (bytes.back() != 0) {
        r.setError(Marshal::STREAM_DAMAGED);
        return false;
    }
    s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
    // A NUL inside the text is refused too. By now s is already assigned, so callers pass a field
    // of a temporary record, which they drop on failure.
    if (s.find('\0') != std::string::npos) {
        r.setError(Marshal::STREAM_DAMAGED);
        return false;
    }
    return true;
}

bool tooLong(const std::string& s, uint32_t max) { return s.size() > max; }

}  // namespace

Marshal::StreamOpStatus DevInfo::serialize(Marshal::IObjectWriter& writer) {
    // Checked before anything is written: a field over its limit would make a record that
    // deserialize refuses.
    if (tooLong(machineId, MAX_MACHINE_ID) || tooLong(updateTime, MAX_TIME_TEXT) ||
        tooLong(firstStoredTime, MAX_TIME_TEXT) || tooLong(content, MAX_RECORD_CONTENT))
        return Marshal::STREAM_ERROR;
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        Marshal::writeCountedString(w, machineId);
        Marshal::writeCountedString(w, updateTime);
        w.writeBool(firstStored);
        Marshal::writeCountedString(w, firstStoredTime);
        Marshal::writeCountedString(w, content);
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus DevInfo::deserialize(Marshal::IObjectReader& reader) {
    DevInfo d;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&](Marshal::IObjectReader& r) {
            // Same order as in serialize; the first read that fails ends the chain.
            bool ok = readBounded(r, d.machineId, MAX_MACHINE_ID) &&
                      readBounded(r, d.updateTime, MAX_TIME_TEXT) && r.readBool(d.firstStored) &&
                      readBounded(r, d.firstStoredTime, MAX_TIME_TEXT) &&
                      readBounded(r, d.content, MAX_RECORD_CONTENT);
            return ok ? Marshal::STREAM_OK : rec::failed(r);
        });
    if (st == Marshal::STREAM_OK) *this = d;
    return st;
}

void DevInfo::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("machineId", machineId);
    f.writeText("updateTime", updateTime);
    f.writeBool("firstStored", firstStored);
    f.writeText("firstStoredTime", firstStoredTime);
    // For the content just its length in bytes is dumped, which may be up to 65536.
    f.writeUnsigned("content", content.size());
}

std::string QelInfo::toJsonText() const {
    Json::Value v(Json::objectValue);
    v["machineId"] = machineId;
    v["time"] = time;
    v["content"] = content;
    // Qualified because the member of the same name hides the free function here.
    return Tarsel::toJsonText(v);
}

bool QelInfo::fromText(const char* text, size_t size) {
    Json::Value v;
    if (!parseJsonObject(text, size, v)) return false;
    // On a non-const value, operator[] adds a missing member as null. A missing id or time
    // therefore fails the string test below, while a missing content counts as null and becomes an
    // empty string. A number is refused for any of the three.
    const Json::Value& id = v["machineId"];
    const Json::Value& t = v["time"];
    const Json::Value& c = v["content"];
    if (!id.isString() || !t.isString() || !(c.isString() || c.isNull())) return false;
    QelInfo q;
    q.machineId = id.asString();
    q.time = t.asString();
    q.content = c.isString() ? c.asString() : std::string();
    // The limits serialize applies, so a record accepted from JSON is not later refused there for
    // its length.
    if (tooLong(q.machineId, MAX_MACHINE_ID) || tooLong(q.time, MAX_TIME_TEXT) ||
        tooLong(q.content, MAX_RECORD_CONTENT))
        return false;
    // A "\u0000" in the text is a NUL the record cannot carry: its readers
    // would take the bytes it makes for damaged.
    for (const std::string* s : {&q.machineId, &q.time, &q.content})
        if (s->find('\0') != std::string::npos) return false;
    *this = q;
    return true;
}

bool QelInfo::fromString(const char* text) {
    if (!text) return false;
    // The scan gives up after MAX_JSON_TEXT + 1 characters, so an endless text is not followed
    // further. A text that long reaches fromText with n = 262145 and no NUL at its end, and the
    // parser refuses it as too long.
    size_t n = 0;
    while (n <= MAX_JSON_TEXT && text[n] != '\0') ++n;
    return fromText(text, n);
}

Marshal::StreamOpStatus QelInfo::serialize(Marshal::IObjectWriter& writer) {
    if (tooLong(machineId, MAX_MACHINE_ID) || tooLong(time, MAX_TIME_TEXT) ||
        tooLong(content, MAX_RECORD_CONTENT))
        return Marshal::STREAM_ERROR;
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        Marshal::writeCountedString(w, machineId);
        Marshal::writeCountedString(w, time);
        Marshal::writeCountedString(w, content);
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus QelInfo::deserialize(Marshal::IObjectReader& reader) {
    QelInfo q;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&](Marshal::IObjectReader& r) {
            bool ok = readBounded(r, q.machineId, MAX_MACHINE_ID) &&
                      readBounded(r, q.time, MAX_TIME_TEXT) &&
                      readBounded(r, q.content, MAX_RECORD_CONTENT);
            return ok ? Marshal::STREAM_OK : rec::failed(r);
        });
    if (st == Marshal::STREAM_OK) *this = q;
    return st;
}

void QelInfo::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("machineId", machineId);
    f.writeText("time", time);
    f.writeUnsigned("content", content.size());
}

template <class T, uint32_t TYPE>
Marshal::StreamOpStatus InfoList<T, TYPE>::serialize(Marshal::IObjectWriter& writer) {
    // Deserialize accepts no more than MAX_INFO_LIST records, so a longer list is refused before
    // anything is written.
    if (_items.size() > MAX_INFO_LIST) return Marshal::STREAM_ERROR;
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        w.writeU32(static_cast<uint32_t>(_items.size()));
        for (T& item : _items) {
            // A record with a text over its limit returns STREAM_ERROR, and that ends the whole
            // list.
            Marshal::StreamOpStatus st = item.serialize(w);
            if (st != Marshal::STREAM_OK) return st;
        }
        return Marshal::STREAM_OK;
    });
}

template <class T, uint32_t TYPE>
Marshal::StreamOpStatus InfoList<T, TYPE>::deserialize(Marshal::IObjectReader& reader) {
    std::vector<T> items;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&](Marshal::IObjectReader& r) {
            uint32_t n = 0;
            if (!Marshal::readCount(r, n, Marshal::Header::SIZE)) return rec::failed(r);
            // Refused before the reserve and before the first record is read; 100 records pass,
            // 101 do not.
            if (n > MAX_INFO_LIST) return Marshal::STREAM_DAMAGED;
            items.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                T item;
                Marshal::StreamOpStatus inner = item.deserialize(r);
                // One bad record fails the list with that record's own status; those read before
                // it are dropped with the local vector.
                if (inner != Marshal::STREAM_OK) return inner;
                items.push_back(item);
            }
            return Marshal::STREAM_OK;
        });
    // Iterators and references into the list taken before a successful read are invalid
    // afterwards: the old records leave with the local vector.
    if (st == Marshal::STREAM_OK) _items.swap(items);
    return st;
}

template <class T, uint32_t TYPE>
void InfoList<T, TYPE>::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeUnsigned("count", _items.size());
    for (const T& item : _items) {
        f.openLevel("record");
        item.dump(f, flags);
        f.closeLevel();
    }
}

// The list's marshalling and dump bodies are in this source file, so other files can link only
// against the instances made here. The type numbers must match those of DevInfoList and
// QelInfoList; a list of another record type needs its own line.
template class InfoList<DevInfo, 0x00930304>;
template class InfoList<QelInfo, 0x00930306>;

}  // namespace Tarsel
