/*
 * Holds the criteria that select results, moves them to and from their marshalled form, and tests
 * single results against them. A filter is filled by its setters or by deserialize, checked by
 * validate, then applied by matches. Neither the setters nor deserialize judge the criteria, so
 * validate has to come before matches.
 */
#include "storageif/ResultFilter.h"

#include "model/ResultSummary.h"

namespace PSS {

// Rests on SORT_BY_SIZE being the highest value: a field added after it is refused until this
// bound moves.
bool isValidSortField(unsigned field) { return field <= SORT_BY_SIZE; }

bool isValidSortOrder(unsigned order) { return order == SORT_ASCENDING || order == SORT_DESCENDING; }

void ResultFilter::setDateRange(int64_t from, int64_t to) {
    _useDateRange = true;
    _dateFrom = from;
    _dateTo = to;
}

// The dates go back to zero because operator== compares them even when the range is off.
void ResultFilter::clearDateRange() {
    _useDateRange = false;
    _dateFrom = 0;
    _dateTo = 0;
}

bool ResultFilter::validate() const {
    if (_resultType != TYPE_ANY && _resultType != Tarsel::RESULT_TYPE_COPPER &&
        _resultType != Tarsel::RESULT_TYPE_FIBER)
        return false;
    if (_uploaded > UPLOADED_ONLY) return false;
    if (_useDateRange && _dateFrom > _dateTo) return false;
    // STATUS_MASK_ALL has bits 1 to 4, so a mask of 0x21 (bits 0 and 5) is refused and 0x06
    // passes.
    if (_statusMask & ~STATUS_MASK_ALL) return false;
    if (_nameContains.size() > MAX_NAME_FRAGMENT) return false;
    if (_nameContains.find('\0') != std::string::npos) return false;
    return true;
}

bool ResultFilter::matches(unsigned resultType, bool uploaded, const std::string& name,
                           int64_t date, unsigned status) const {
    if (_resultType != TYPE_ANY && resultType != _resultType) return false;
    if (_uploaded == UPLOADED_NOT && uploaded) return false;
    if (_uploaded == UPLOADED_ONLY && !uploaded) return false;
    if (!_nameContains.empty() && name.find(_nameContains) == std::string::npos) return false;
    if (_useDateRange && (date < _dateFrom || date > _dateTo)) return false;
    // Shifting a 32-bit value by 32 or more is undefined, so the range test comes first. With mask
    // 0x06, status 2 gives 4 and passes, while status 3 gives 8 and fails. Status 0 fails every
    // valid nonzero mask.
    if (_statusMask != 0 && (status >= 32 || !(_statusMask & (1u << status)))) return false;
    return true;
}

bool ResultFilter::matches(const Tarsel::ResultSummary& s) const {
    return matches(s.getResultType(), s.isUploaded(), s.getResultName(), s.getTime(),
                   s.getStatus());
}

bool ResultFilter::operator==(const ResultFilter& o) const {
    return _resultType == o._resultType && _uploaded == o._uploaded &&
           _nameContains == o._nameContains && _useDateRange == o._useDateRange &&
           _dateFrom == o._dateFrom && _dateTo == o._dateTo && _statusMask == o._statusMask;
}

Marshal::StreamOpStatus ResultFilter::serialize(Marshal::IObjectWriter& w) {
    Marshal::Header h(CLASS_VERSION, SERIAL_TYPE_ID, 0);
    Marshal::StreamOpStatus st = h.serialize(w);
    if (st != Marshal::STREAM_OK) return st;
    // deserialize reads the fields in this same order. The dates are written even when the range
    // is off, so the layout does not depend on the flag.
    w.writeU32(_resultType);
    w.writeU32(_uploaded);
    w.writeString(_nameContains);
    w.writeBool(_useDateRange);
    w.writeI64(_dateFrom);
    w.writeI64(_dateTo);
    w.writeU32(_statusMask);
    return h.serializeLength(w);
}

Marshal::StreamOpStatus ResultFilter::deserialize(Marshal::IObjectReader& r) {
    Marshal::Header h(0, 0, 0);
    Marshal::StreamOpStatus st = h.deserialize(r);
    if (st != Marshal::STREAM_OK) return st;
    st = h.check(CLASS_VERSION, SERIAL_TYPE_ID);
    if (st != Marshal::STREAM_OK) {
        r.setError(st);
        return st;
    }
    // Reading into a temporary, copied over once the length check has passed, keeps this filter
    // unchanged when a read fails halfway.
    ResultFilter f;
    if (!(r.readU32(f._resultType) && r.readU32(f._uploaded) && r.readString(f._nameContains) &&
          r.readBool(f._useDateRange) && r.readI64(f._dateFrom) && r.readI64(f._dateTo) &&
          r.readU32(f._statusMask)))
        return r.error() ? Marshal::StreamOpStatus(r.error()) : Marshal::STREAM_READ_FAILED;
    st = h.checkLength(r, 0);
    if (st != Marshal::STREAM_OK) return st;
    *this = f;
    return Marshal::STREAM_OK;
}

void ResultFilter::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeUnsigned("resultType", _resultType);
    f.writeUnsigned("uploaded", _uploaded);
    f.writeText("nameContains", _nameContains);
    f.writeBool("useDateRange", _useDateRange);
    if (_useDateRange) {
        f.writeInt("dateFrom", _dateFrom);
        f.writeInt("dateTo", _dateTo);
    }
    f.writeUnsigned("statusMask", _statusMask);
}

}  // namespace PSS
