/*
 * Writes the listing types as marshalled records, reads them back and dumps them through a
 * formatter. Each serialize hands record::write a lambda that writes the fields, and the matching
 * deserialize hands record::read one that reads them in the same order; the fields carry no tags,
 * so a change on one side must be made on the other. Lists nest: a count goes first, then each
 * element as a record of its own, down from devices to their projects. Each deserialize fills
 * temporaries and replaces the object's contents once the whole record has read, so a failed read
 * leaves the object as it was.
 */
#include "project/Lists.h"

#include "project/Record.h"

namespace Project {

namespace {

// A list of records: u32 count, then each element's own record.
template <class Vec>
Marshal::StreamOpStatus writeElements(Marshal::IObjectWriter& w, Vec& items) {
    // The count must match the number of element records that follow, because the reader has no
    // end marker to go by: three items give the count 3 and then three records.
    w.writeU32(uint32_t(items.size()));
    for (auto& item : items) {
        // The first element that fails ends the list. By then the count is written with fewer
        // records behind it, so the status has to reach the caller.
        Marshal::StreamOpStatus st = item.serialize(w);
        if (st != Marshal::STREAM_OK) return st;
    }
    return Marshal::STREAM_OK;
}

// T appears in no parameter, so callers name it, as in readElements<DPProject>. Container needs
// push_back and swap, which lets vectors and lists share this code.
template <class T, class Container>
Marshal::StreamOpStatus readElements(Marshal::IObjectReader& r, Container& out) {
    uint32_t count = 0;
    if (!r.readU32(count)) return record::failed(r);
    // The count comes from the stream, so it is tested before any element is built. Each element
    // is a record of its own and takes at least a header, which makes the header size the smallest
    // step to reckon with.
    if (!record::countFits(r, count, Marshal::Header::SIZE)) return Marshal::STREAM_DAMAGED;
    // Elements gather here first: if the third of five fails to read, out still holds what it held
    // before.
    Container items;
    for (uint32_t i = 0; i < count; ++i) {
        T item;
        Marshal::StreamOpStatus st = item.deserialize(r);
        if (st != Marshal::STREAM_OK) return st;
        items.push_back(item);
    }
    // The swap replaces the old contents of out; nothing is appended to them. A count of 0
    // therefore leaves out empty.
    out.swap(items);
    return Marshal::STREAM_OK;
}

// A list record of T elements; out changes only when the whole record reads
// (its length is checked after the elements).
template <class T, class Container>
Marshal::StreamOpStatus readList(Marshal::IObjectReader& reader, uint8_t version, uint32_t serial,
                                 Container& out) {
    // readElements swaps its result out as soon as the last element has read, which is before the
    // record's length is checked. This second temporary takes that early swap, so out waits for
    // the final status.
    Container items;
    Marshal::StreamOpStatus st = record::read(
        reader, version, serial,
        [&items](Marshal::IObjectReader& r, const Marshal::Header&) {
            return readElements<T>(r, items);
        });
    if (st == Marshal::STREAM_OK) out.swap(items);
    return st;
}

}  // namespace

// ---- ProjectRow ------------------------------------------------------------

bool ProjectRow::operator==(const ProjectRow& o) const {
    // Every field takes part, the folder included. A field added to the row must be added here
    // too, or rows that differ in it would compare equal.
    return name == o.name && site == o.site && folder == o.folder && numTests == o.numTests &&
           numPassed == o.numPassed && numStarred == o.numStarred && numFailed == o.numFailed &&
           numInfoOnly == o.numInfoOnly && numUploaded == o.numUploaded &&
           numResults == o.numResults && displayPercent == o.displayPercent &&
           totalResultSize == o.totalResultSize;
}

Marshal::StreamOpStatus ProjectRow::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_PROJECT_ROW,
                         [this](Marshal::IObjectWriter& w) {
                             // This order is the format: deserialize reads the three strings, the
                             // seven counters, the flag and the 64-bit size in just this sequence.
                             w.writeString(name);
                             w.writeString(site);
                             w.writeString(folder);
                             w.writeU32(numTests);
                             w.writeU32(numPassed);
                             w.writeU32(numStarred);
                             w.writeU32(numFailed);
                             w.writeU32(numInfoOnly);
                             w.writeU32(numUploaded);
                             w.writeU32(numResults);
                             w.writeBool(displayPercent);
                             w.writeU64(totalResultSize);
                             return Marshal::STREAM_OK;
                         });
}

Marshal::StreamOpStatus ProjectRow::deserialize(Marshal::IObjectReader& reader) {
    ProjectRow p;
    Marshal::StreamOpStatus st = record::read(
        reader, CLASS_VERSION, SERIAL_PROJECT_ROW,
        [&p](Marshal::IObjectReader& r, const Marshal::Header&) {
            // The chain stops at the first read that fails, so no later field is filled from a
            // stream already in error. p may be half filled then, and is dropped.
            if (!r.readString(p.name) || !r.readString(p.site) || !r.readString(p.folder) ||
                !r.readU32(p.numTests) || !r.readU32(p.numPassed) || !r.readU32(p.numStarred) ||
                !r.readU32(p.numFailed) || !r.readU32(p.numInfoOnly) ||
                !r.readU32(p.numUploaded) || !r.readU32(p.numResults) ||
                !r.readBool(p.displayPercent) || !r.readU64(p.totalResultSize)) {
                return record::failed(r);
            }
            return Marshal::STREAM_OK;
        });
    if (st == Marshal::STREAM_OK) *this = p;
    return st;
}

void ProjectRow::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("name", name);
    f.writeText("site", site);
    f.writeText("folder", folder);
    f.writeUnsigned("numTests", numTests);
    f.writeUnsigned("numPassed", numPassed);
    f.writeUnsigned("numStarred", numStarred);
    f.writeUnsigned("numFailed", numFailed);
    f.writeUnsigned("numInfoOnly", numInfoOnly);
    f.writeUnsigned("numUploaded", numUploaded);
    f.writeUnsigned("numResults", numResults);
    // The label in the dump is longer than the field's name, displayPercent; a search of dumps has
    // to use the label.
    f.writeBool("displayPercentComplete", displayPercent);
    f.writeUnsigned("totalResultSize", totalResultSize);
}

// ---- ProjectSummaryList ----------------------------------------------------

Marshal::StreamOpStatus ProjectSummaryList::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_PROJECT_SUMMARY_LIST,
                         [this](Marshal::IObjectWriter& w) { return writeElements(w, _rows); });
}

Marshal::StreamOpStatus ProjectSummaryList::deserialize(Marshal::IObjectReader& reader) {
    return readList<ProjectRow>(reader, CLASS_VERSION, SERIAL_PROJECT_SUMMARY_LIST, _rows);
}

void ProjectSummaryList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeUnsigned("count", _rows.size());
    for (const auto& p : _rows) {
        f.openLevel("project");
        p.dump(f, flags);
        f.closeLevel();
    }
}

// ---- DPProject -------------------------------------------------------------

bool DPProject::operator<(const DPProject& o) const {
    // The name decides between equal times. The other fields are ignored, so this order is coarser
    // than operator==: with the same name and time but counts 3 and 4, neither entry is less than
    // the other, yet they are not equal.
    if (_time != o._time) return _time < o._time;
    return _name < o._name;
}

bool DPProject::operator==(const DPProject& o) const {
    return _name == o._name && _count == o._count && _time == o._time &&
           _testSets == o._testSets && _labelSets == o._labelSets;
}

Json::Value DPProject::toJson() const {
    Json::Value v(Json::objectValue);
    v["name"] = _name;
    v["count"] = _count;
    // The cast picks one integer overload of Json::Value; a plain long may match none of them
    // exactly and be ambiguous.
    v["time"] = Json::Int64(_time);
    v["testSets"] = _testSets;
    v["labelSets"] = _labelSets;
    return v;
}

Marshal::StreamOpStatus DPProject::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_DP_PROJECT, [this](Marshal::IObjectWriter& w) {
        w.writeString(_name);
        w.writeI32(_count);
        // The time is written as 64 bits whatever the width of long, so the record's layout does
        // not depend on the platform.
        w.writeI64(_time);
        // Both set counts start at -1 in a default-built entry, so they are written signed.
        w.writeI32(_testSets);
        w.writeI32(_labelSets);
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus DPProject::deserialize(Marshal::IObjectReader& reader) {
    std::string name;
    int32_t count = 0, ts = 0, ls = 0;
    int64_t time = 0;
    Marshal::StreamOpStatus st = record::read(
        reader, CLASS_VERSION, SERIAL_DP_PROJECT,
        [&](Marshal::IObjectReader& r, const Marshal::Header&) {
            if (!r.readString(name) || !r.readI32(count) || !r.readI64(time) || !r.readI32(ts) ||
                !r.readI32(ls)) {
                return record::failed(r);
            }
            return Marshal::STREAM_OK;
        });
    // The entry is rebuilt through its constructor from the locals, so it changes in one step and
    // after success alone.
    if (st == Marshal::STREAM_OK) *this = DPProject(name, count, long(time), ts, ls);
    return st;
}

void DPProject::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("name", _name);
    f.writeInt("count", _count);
    f.writeInt("time", _time);
    f.writeInt("testSets", _testSets);
    f.writeInt("labelSets", _labelSets);
}

// ---- DPDevice --------------------------------------------------------------

bool DPDevice::operator<(const DPDevice& o) const {
    if (_time != o._time) return _time < o._time;
    return _name < o._name;
}

bool DPDevice::operator==(const DPDevice& o) const {
    return _name == o._name && _time == o._time && _projects == o._projects;
}

Marshal::StreamOpStatus DPDevice::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_DP_DEVICE, [this](Marshal::IObjectWriter& w) {
        w.writeString(_name);
        w.writeI64(_time);
        // The projects go inside the device's own record, after its name and time, and a failure
        // in one of them becomes the status of the whole device.
        return writeElements(w, _projects);
    });
}

Marshal::StreamOpStatus DPDevice::deserialize(Marshal::IObjectReader& reader) {
    DPDevice d;
    Marshal::StreamOpStatus st = record::read(
        reader, CLASS_VERSION, SERIAL_DP_DEVICE,
        [&d](Marshal::IObjectReader& r, const Marshal::Header&) {
            // The stream holds 64 bits while the member is a long, so the value is read into a
            // local of the exact type and then converted.
            int64_t time = 0;
            if (!r.readString(d._name) || !r.readI64(time)) return record::failed(r);
            d._time = long(time);
            return readElements<DPProject>(r, d._projects);
        });
    if (st == Marshal::STREAM_OK) *this = d;
    return st;
}

void DPDevice::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeText("name", _name);
    f.writeInt("time", _time);
    // Unlike the lists' dumps, this one writes no count before the projects.
    for (const auto& p : _projects) {
        f.openLevel("project");
        p.dump(f, flags);
        f.closeLevel();
    }
}

// ---- DeviceProjectList -----------------------------------------------------

Marshal::StreamOpStatus DeviceProjectList::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_DEVICE_PROJECT_LIST,
                         [this](Marshal::IObjectWriter& w) { return writeElements(w, _devices); });
}

Marshal::StreamOpStatus DeviceProjectList::deserialize(Marshal::IObjectReader& reader) {
    return readList<DPDevice>(reader, CLASS_VERSION, SERIAL_DEVICE_PROJECT_LIST, _devices);
}

void DeviceProjectList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeUnsigned("count", _devices.size());
    for (const auto& d : _devices) {
        f.openLevel("device");
        d.dump(f, flags);
        f.closeLevel();
    }
}

// ---- ProjectSetupsList -----------------------------------------------------

Marshal::StreamOpStatus ProjectSetupsList::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_PROJECT_SETUPS_LIST,
                         [this](Marshal::IObjectWriter& w) { return writeElements(w, _items); });
}

Marshal::StreamOpStatus ProjectSetupsList::deserialize(Marshal::IObjectReader& reader) {
    // The elements are read in stream order and pushed at the back, so the order in which they
    // were added survives the round trip.
    return readList<DPProject>(reader, CLASS_VERSION, SERIAL_PROJECT_SETUPS_LIST, _items);
}

void ProjectSetupsList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeUnsigned("count", _items.size());
    for (const auto& p : _items) {
        f.openLevel("project");
        p.dump(f, flags);
        f.closeLevel();
    }
}

}  // namespace Project
