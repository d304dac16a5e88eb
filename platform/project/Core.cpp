/*
 * Moves a project's core record between memory, its marshalled form and a readable dump, and
 * copies its counters in and out as one Stats value. serialize and deserialize are mirror images:
 * the scalar fields go first in one fixed order, then the test set list, then the label set list.
 * Reading fills a separate Core, which replaces the current one only when the whole record was
 * read. Nothing here works the counters out from the sets; they are carried as they were last set.
 */
#include "project/Core.h"

#include "project/Record.h"

namespace Project {

// Stats holds each counter, both timestamps and the percent flag, but neither the project number
// nor the change count. A counter added to the class has to be copied here and in setStats, or a
// get and set round trip resets it to the Stats default.
Core::Stats Core::getStats() const {
    Stats s;
    s.numTests = _numTests;
    s.numPassed = _numPassed;
    s.numStarred = _numStarred;
    s.numFailed = _numFailed;
    s.numInfoOnly = _numInfoOnly;
    s.numUploaded = _numUploaded;
    s.numResults = _numResults;
    s.totalResultSize = _totalResultSize;
    s.firstTimestamp = _firstTimestamp;
    s.lastTimestamp = _lastTimestamp;
    s.displayPercent = _displayPercent;
    return s;
}

// Replaces all the counters at once, timestamps included, so a caller that wants to alter one
// value starts from getStats rather than from an empty Stats, whose zeros would wipe the rest.
void Core::setStats(const Stats& s) {
    _numTests = s.numTests;
    _numPassed = s.numPassed;
    _numStarred = s.numStarred;
    _numFailed = s.numFailed;
    _numInfoOnly = s.numInfoOnly;
    _numUploaded = s.numUploaded;
    _numResults = s.numResults;
    _totalResultSize = s.totalResultSize;
    _firstTimestamp = s.firstTimestamp;
    _lastTimestamp = s.lastTimestamp;
    _displayPercent = s.displayPercent;
}

// Stops at the first test set that uses a custom cable; an empty list gives false.
bool Core::containsCustomCables() const {
    for (unsigned i = 0; i < _testSets.getCount(); ++i) {
        if (_testSets.get(i)->usesCustomCable()) return true;
    }
    return false;
}

bool Core::containsCustomLimits() const {
    for (unsigned i = 0; i < _testSets.getCount(); ++i) {
        if (_testSets.get(i)->usesCustomLimit()) return true;
    }
    return false;
}

// The order of the writes is the record's format: deserialize reads the values by position, so a
// field moved, added or dropped here needs the same change there.
Marshal::StreamOpStatus Core::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_CORE, [this](Marshal::IObjectWriter& w) {
        w.writeU32(_projectNumber);
        w.writeU32(_changeCount);
        w.writeString(_name);
        w.writeString(_site);
        w.writeString(_operator);
        w.writeString(_end1Name);
        w.writeString(_end2Name);
        w.writeI32(_activeEnd);
        w.writeI32(_activeTestSet);
        w.writeI32(_activeLabelSet);
        w.writeString(_nextLabel);
        w.writeU32(_numTests);
        w.writeU32(_numPassed);
        w.writeU32(_numStarred);
        w.writeU32(_numFailed);
        w.writeU32(_numInfoOnly);
        w.writeU32(_numUploaded);
        w.writeU32(_numResults);
        w.writeU64(_totalResultSize);
        w.writeI32(_firstTimestamp);
        w.writeI32(_lastTimestamp);
        w.writeBool(_displayPercent);
        // A failure in the test sets ends the record early, and the label sets are not written.
        Marshal::StreamOpStatus st = _testSets.serialize(w);
        if (st != Marshal::STREAM_OK) return st;
        return _labelSets.serialize(w);
    });
}

Marshal::StreamOpStatus Core::deserialize(Marshal::IObjectReader& reader) {
    // Everything is read into this local, so a record that breaks off halfway leaves the current
    // object as it was.
    Core c;
    Marshal::StreamOpStatus st = record::read(
        reader, CLASS_VERSION, SERIAL_CORE, [&c](Marshal::IObjectReader& r, const Marshal::Header&) {
            int32_t end = 0, ts = 0, ls = 0;
            // The || chain reads left to right and stops at the first failed read, which keeps the
            // order of serialize.
            if (!r.readU32(c._projectNumber) || !r.readU32(c._changeCount) ||
                !r.readString(c._name) || !r.readString(c._site) || !r.readString(c._operator) ||
                !r.readString(c._end1Name) || !r.readString(c._end2Name) || !r.readI32(end) ||
                !r.readI32(ts) || !r.readI32(ls) || !r.readString(c._nextLabel) ||
                !r.readU32(c._numTests) || !r.readU32(c._numPassed) ||
                !r.readU32(c._numStarred) || !r.readU32(c._numFailed) ||
                !r.readU32(c._numInfoOnly) || !r.readU32(c._numUploaded) ||
                !r.readU32(c._numResults) || !r.readU64(c._totalResultSize) ||
                !r.readI32(c._firstTimestamp) || !r.readI32(c._lastTimestamp) ||
                !r.readBool(c._displayPercent)) {
                return record::failed(r);
            }
            c._activeEnd = end;
            c._activeTestSet = ts;
            c._activeLabelSet = ls;
            Marshal::StreamOpStatus inner = c._testSets.deserialize(r);
            if (inner != Marshal::STREAM_OK) return inner;
            return c._labelSets.deserialize(r);
        });
    // The copy takes over the project number and change count from the record too.
    if (st == Marshal::STREAM_OK) *this = c;
    return st;
}

void Core::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeUnsigned("projectNumber", _projectNumber);
    f.writeUnsigned("changeCount", _changeCount);
    f.writeText("name", _name);
    f.writeText("site", _site);
    f.writeText("operator", _operator);
    f.writeText("end1Name", _end1Name);
    f.writeText("end2Name", _end2Name);
    f.writeInt("activeEnd", _activeEnd);
    f.writeInt("activeTestSet", _activeTestSet);
    f.writeInt("activeLabelSet", _activeLabelSet);
    f.writeText("nextLabel", _nextLabel);
    f.writeUnsigned("numTests", _numTests);
    f.writeUnsigned("numPassed", _numPassed);
    f.writeUnsigned("numStarred", _numStarred);
    f.writeUnsigned("numFailed", _numFailed);
    f.writeUnsigned("numInfoOnly", _numInfoOnly);
    f.writeUnsigned("numUploaded", _numUploaded);
    f.writeUnsigned("numResults", _numResults);
    f.writeUnsigned("totalResultSize", _totalResultSize);
    f.writeInt("firstTimestamp", _firstTimestamp);
    f.writeInt("lastTimestamp", _lastTimestamp);
    f.writeBool("displayPercentComplete", _displayPercent);
    f.openLevel("testSets");
    _testSets.dump(f, flags);
    f.closeLevel();
    f.openLevel("labelSets");
    _labelSets.dump(f, flags);
    f.closeLevel();
}

}  // namespace Project
