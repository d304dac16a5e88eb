/*
 * Converts between a stored result's database row and the result summary that listings use, and
 * compares and dumps rows. Summary data enters through set(), which hands it to setSummaryFields()
 * and on to setCounts(); get() carries it back out with the row's key and uploaded mark. The label
 * set, size, file name and final flag belong to the row alone and take part in neither direction.
 */
#include "project/ResultRow.h"

#include "model/ResultSummary.h"

namespace Project {

// Fills every field, so none keeps its in-class default. The neighbouring unsigned arguments
// convert silently into one another, so a swapped pair still compiles.
ResultRow::ResultRow(int id, int64_t date, unsigned resultType, unsigned testVec,
                     const std::string& name, unsigned status, unsigned passed, unsigned starred,
                     unsigned failed, unsigned infoOnly, bool uploaded, int labelSetID,
                     unsigned size, const std::string& fileName, const Tarsel::ScaledInt& length,
                     const Tarsel::ScaledInt& headroom, bool final)
    : _id(id),
      _date(date),
      _resultType(resultType),
      _testVec(testVec),
      _name(name),
      _status(status),
      _passed(passed),
      _starred(starred),
      _failed(failed),
      _infoOnly(infoOnly),
      _uploaded(uploaded),
      _labelSetID(labelSetID),
      _size(size),
      _fileName(fileName),
      _length(length),
      _headroom(headroom),
      _final(final) {}

// Leaves the key, uploaded mark, label set, size, file name and final flag as they were, so an
// existing row can be refreshed without losing them.
void ResultRow::setSummaryFields(int64_t date, unsigned resultType, unsigned testVec,
                                 const std::string& name, unsigned status, unsigned passed,
                                 unsigned starred, unsigned failed, unsigned infoOnly,
                                 const Tarsel::ScaledInt& length,
                                 const Tarsel::ScaledInt& headroom) {
    _date = date;
    _resultType = resultType;
    _testVec = testVec;
    _name = name;
    _status = status;
    setCounts(passed, starred, failed, infoOnly);
    _length = length;
    _headroom = headroom;
}

void ResultRow::set(const Tarsel::ResultSummary& s) {
    setSummaryFields(int64_t(s.getTime()), s.getResultType(), s.getTestVec(), s.getResultName(),
                     s.getStatus(), s.getNumPassed(), s.getNumPassedStar(), s.getNumFailed(),
                     s.getNumDocOnlyTests(), s.getLength(), s.getHeadroom());
}

void ResultRow::get(Tarsel::ResultSummary& s) const {
    s.setResultName(_name);
    s.setResultType(_resultType);
    // Narrowing gives back exactly the date that set() widened from a 32-bit time.
    s.setTime(int32_t(_date));
    s.setTestVec(_testVec);
    s.setStatus(_status);
    s.setCounts(_passed, _starred, _failed, _infoOnly);
    s.setLength(_length);
    s.setHeadroom(_headroom);
    // A row not stored yet passes on its key of -1.
    s.setRowID(_id);
    s.setUploaded(_uploaded);
}

void ResultRow::setCounts(unsigned passed, unsigned starred, unsigned failed, unsigned infoOnly) {
    _passed = passed;
    _starred = starred;
    _failed = failed;
    _infoOnly = infoOnly;
}

// The key counts too: a row still at -1 differs from the same row holding key 7, even when all
// else matches.
bool ResultRow::operator==(const ResultRow& o) const {
    return _id == o._id && _date == o._date && _resultType == o._resultType &&
           _testVec == o._testVec && _name == o._name && _status == o._status &&
           _passed == o._passed && _starred == o._starred && _failed == o._failed &&
           _infoOnly == o._infoOnly && _uploaded == o._uploaded &&
           _labelSetID == o._labelSetID && _size == o._size && _fileName == o._fileName &&
           _length == o._length && _headroom == o._headroom && _final == o._final;
}

// Writes the same fields that operator== compares, so a new field belongs in both. The flags are
// not consulted.
void ResultRow::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeInt("id", _id);
    f.writeInt("date", _date);
    f.writeUnsigned("resultType", _resultType);
    f.writeUnsigned("testVec", _testVec);
    f.writeText("name", _name);
    f.writeUnsigned("status", _status);
    f.writeUnsigned("passed", _passed);
    f.writeUnsigned("starred", _starred);
    f.writeUnsigned("failed", _failed);
    f.writeUnsigned("infoOnly", _infoOnly);
    f.writeBool("uploaded", _uploaded);
    f.writeInt("labelSetID", _labelSetID);
    f.writeUnsigned("size", _size);
    f.writeText("fileName", _fileName);
    f.writeText("length", _length.toString());
    f.writeText("headroom", _headroom.toString());
    f.writeBool("final", _final);
}

}  // namespace Project
