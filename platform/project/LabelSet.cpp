/*
 * Defines how each kind of label set counts, checks, stores and compares its labels. Most of it
 * rests on splitDigits, which cuts a label into a prefix and trailing digits; positions are then
 * worked out on the number and labels are rebuilt as prefix plus digits. The LabelSet base reads
 * and writes the fields common to all kinds and leaves the rest of the record to the virtual
 * writeBody and readBody. Ranges read from a record are stored unchecked, so the methods that
 * generate labels run validate first.
 */
#include "project/LabelSet.h"

#include <climits>

#include "project/Record.h"
#include "storageif/StorageCodes.h"

namespace Project {

namespace {

// The largest 18-digit number is just under 10^18 and an int64 holds about 9.2 * 10^18, so the
// differences and the +1 below cannot overflow.
const size_t MAX_SEQ_DIGITS = 18;  // fits an int64 with room for arithmetic

// Splits a label into everything before its trailing digits, and the digits.
void splitDigits(const std::string& label, std::string& prefix, std::string& digits) {
    // "A-007" gives "A-" and "007". A label without trailing digits gives empty digits, and one of
    // digits only gives an empty prefix.
    size_t i = label.size();
    while (i > 0 && label[i - 1] >= '0' && label[i - 1] <= '9') --i;
    prefix = label.substr(0, i);
    digits = label.substr(i);
}

// Does not check for overflow: callers pass at most MAX_SEQ_DIGITS digits. An empty string gives
// 0.
long long toNumber(const std::string& digits) {
    long long n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// The width is a minimum, so 7 at width 3 becomes "007" while 1000 stays "1000".
std::string padded(long long n, size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// a > b for decimal digit strings of any length.
bool greaterNumber(const std::string& a, const std::string& b) {
    // Without leading zeros the longer string is the greater number, and strings of equal length
    // compare as text just as they do as numbers: "0100" beats "99" because "100" is longer. All
    // zeros become an empty string, the smallest value.
    size_t ia = a.find_first_not_of('0'), ib = b.find_first_not_of('0');
    std::string sa = ia == std::string::npos ? "" : a.substr(ia);
    std::string sb = ib == std::string::npos ? "" : b.substr(ib);
    if (sa.size() != sb.size()) return sa.size() > sb.size();
    return sa > sb;
}

// An unknown type still gets an object: the plain LabelSet keeps the type number and carries the
// body as raw bytes.
std::unique_ptr<LabelSet> makeLabelSet(int type) {
    switch (type) {
        case LabelSet::TYPE_SEQUENTIAL:
            return std::unique_ptr<LabelSet>(new SequentialLabelSet());
        case LabelSet::TYPE_AUTO_INCREMENT:
            return std::unique_ptr<LabelSet>(new AutoIncrementLabelSet());
        case LabelSet::TYPE_RANDOM:
            return std::unique_ptr<LabelSet>(new RandomLabelSet());
        default:
            return std::unique_ptr<LabelSet>(new LabelSet(type));
    }
}

}  // namespace

// ---- LabelSet --------------------------------------------------------------

LabelSet::LabelSet(int type) : _type(type) {}

LabelSet* LabelSet::create(const unsigned char* bytes, unsigned size,
                  Marshal::StreamOpStatus& status) {
    return createSetFromBytes<LabelSet>(bytes, size, status);
}

std::unique_ptr<LabelSet> LabelSet::readRecord(Marshal::IObjectReader& r, Marshal::StreamOpStatus& status) {
    return readSetRecord<LabelSet>(r, status, SERIAL_LABEL_SET, makeLabelSet);
}

// The type goes first because the reader must know it to pick the class before the rest is read.
// The body comes last, since its size is whatever the record length leaves over.
Marshal::StreamOpStatus LabelSet::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_LABEL_SET, [this](Marshal::IObjectWriter& w) {
        w.writeI32(_type);
        w.writeI32(_id);
        w.writeString(_name);
        w.writeU32(_resultType);
        w.writeU32(_testTypeVec);
        writeBody(w);
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus LabelSet::deserialize(Marshal::IObjectReader& reader) {
    return deserializeSet(*this, reader, SERIAL_LABEL_SET, _type);
}

// Reads what follows the type, which has already been consumed, and never changes _type.
Marshal::StreamOpStatus LabelSet::readCommon(Marshal::IObjectReader& r, const Marshal::Header& h) {
    // The position is now past the header and the 4-byte type, so stepping back over both gives
    // the start of the record, from which its length counts.
    uint32_t recordStart = r.position() - Marshal::Header::SIZE - 4;
    int32_t id = -1;
    std::string name;
    uint32_t resultType = 0, vec = 0;
    if (!r.readI32(id) || !r.readString(name) || !r.readU32(resultType) || !r.readU32(vec)) {
        return record::failed(r);
    }
    uint32_t used = r.position() - recordStart;
    // Without this check the unsigned subtraction below would wrap to a huge body size. With a
    // length of 60 and 52 bytes used, the body gets 8.
    if (h.getLength() < used) return Marshal::STREAM_DAMAGED;
    if (!readBody(r, h.getLength() - used)) return record::failed(r);
    Marshal::StreamOpStatus st = h.checkLength(r, 0);
    if (st != Marshal::STREAM_OK) return st;
    // The common fields are taken over only after the body was read and the length check passed.
    _id = id;
    _name = name;
    _resultType = resultType;
    _testTypeVec = vec;
    return Marshal::STREAM_OK;
}

// Writes back the bytes readBody kept, so a set of an unknown kind survives a read and write
// unchanged.
void LabelSet::writeBody(Marshal::IObjectWriter& w) const {
    if (!_opaque.empty()) w.writeBlock(_opaque.data(), uint32_t(_opaque.size()));
}

bool LabelSet::readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) {
    std::vector<uint8_t> bytes;
    if (!r.readBlock(bytes, bodyBytes)) return false;
    _opaque.swap(bytes);
    return true;
}

void LabelSet::dumpBody(Dump::IFormatter&) const {}

void LabelSet::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeInt("id", _id);
    f.writeInt("type", _type);
    f.writeText("name", _name);
    f.writeUnsigned("resultType", _resultType);
    f.writeUnsigned("testTypeVec", _testTypeVec);
    f.writeUnsigned("size", size());
    dumpBody(f);
}

std::vector<std::string> LabelSet::labels(unsigned, const std::string&) const { return {}; }

std::string LabelSet::next(const std::string&) const { return std::string(); }

// _opaque tells sets of unknown kinds apart. The derived classes read their bodies into fields of
// their own, leave it empty, and compare those fields in their overrides.
bool LabelSet::sameDefinition(const LabelSet& o) const {
    return _type == o._type && _name == o._name && _resultType == o._resultType &&
           _testTypeVec == o._testTypeVec && _opaque == o._opaque;
}

// ---- SequentialLabelSet ----------------------------------------------------

int SequentialLabelSet::validate(const std::string& start, const std::string& end) {
    if (start.empty() || end.empty() || start.size() > MAX_LABEL_LENGTH ||
        end.size() > MAX_LABEL_LENGTH) {
        return PSS::DAL_INVALID_ARGUMENT;
    }
    std::string ps, ds, pe, de;
    splitDigits(start, ps, ds);
    splitDigits(end, pe, de);
    // Both labels need a number and the same prefix: "A1" to "B5" is no sequence.
    if (ds.empty() || de.empty() || ds.size() > MAX_SEQ_DIGITS || de.size() > MAX_SEQ_DIGITS ||
        ps != pe) {
        return PSS::DAL_INVALID_ARGUMENT;
    }
    long long a = toNumber(ds), b = toNumber(de);
    // Both ends count, in either direction: 7 to 10 and 10 to 7 are 4 labels each.
    long long count = (a <= b ? b - a : a - b) + 1;
    if (count > MAX_LABELS) return PSS::DAL_LIMIT_REACHED;
    // The end label must be written the way the sequence writes it.
    if (pe + padded(b, ds.size()) != end) return PSS::DAL_INVALID_ARGUMENT;
    return PSS::DAL_SUCCESS;
}

unsigned SequentialLabelSet::size() const {
    // setRange and readBody accept any two strings, so the range is checked on each call; 0 means
    // that it is not a valid sequence.
    if (validate(_start, _end) != PSS::DAL_SUCCESS) return 0;
    std::string p, ds, de;
    splitDigits(_start, p, ds);
    splitDigits(_end, p, de);
    long long a = toNumber(ds), b = toNumber(de);
    return unsigned((a <= b ? b - a : a - b) + 1);
}

std::string SequentialLabelSet::labelAt(unsigned i) const {
    if (i >= size()) return std::string();
    std::string p, ds, de;
    splitDigits(_start, p, ds);
    splitDigits(_end, p, de);
    long long a = toNumber(ds), b = toNumber(de);
    // Counts down when the end is the lower number: from "B10" to "B07", index 2 gives 8 and so
    // "B08".
    long long n = a <= b ? a + i : a - i;
    return p + padded(n, ds.size());
}

long long SequentialLabelSet::indexOf(const std::string& label) const {
    unsigned n = size();
    if (n == 0) return -1;
    std::string p, d, ps, ds, de;
    splitDigits(label, p, d);
    splitDigits(_start, ps, ds);
    splitDigits(_end, ps, de);
    if (p != ps || d.empty() || d.size() > MAX_SEQ_DIGITS) return -1;
    long long a = toNumber(ds), b = toNumber(de), v = toNumber(d);
    long long idx = a <= b ? v - a : a - v;
    if (idx < 0 || idx >= (long long)n) return -1;
    // The number alone is not enough: in "A001" to "A010" the label "A7" has index 6, but the set
    // writes it "A007", so it is not a member.
    return labelAt(unsigned(idx)) == label ? idx : -1;
}

std::vector<std::string> SequentialLabelSet::labels(unsigned max, const std::string& from) const {
    std::vector<std::string> out;
    unsigned n = size();
    long long first = from.empty() ? 0 : indexOf(from);
    // A `from` that is not in the set starts the list at the first label, the same as an empty
    // one.
    if (first < 0) first = 0;
    for (unsigned i = unsigned(first); i < n && out.size() < max; ++i) out.push_back(labelAt(i));
    return out;
}

std::string SequentialLabelSet::next(const std::string& label) const {
    long long i = indexOf(label);
    // Empty both for a label outside the set and for the last one; a sequence does not wrap.
    if (i < 0 || i + 1 >= (long long)size()) return std::string();
    return labelAt(unsigned(i + 1));
}

bool SequentialLabelSet::sameDefinition(const LabelSet& o) const {
    const SequentialLabelSet* s = dynamic_cast<const SequentialLabelSet*>(&o);
    return s && LabelSet::sameDefinition(o) && _start == s->_start && _end == s->_end;
}

void SequentialLabelSet::writeBody(Marshal::IObjectWriter& w) const {
    w.writeString(_start);
    w.writeString(_end);
}

bool SequentialLabelSet::readBody(Marshal::IObjectReader& r, uint32_t) {
    std::string a, b;
    if (!r.readString(a) || !r.readString(b)) return false;
    _start = a;
    _end = b;
    return true;
}

void SequentialLabelSet::dumpBody(Dump::IFormatter& f) const {
    f.writeText("start", _start);
    f.writeText("end", _end);
}

// ---- AutoIncrementLabelSet -------------------------------------------------

int AutoIncrementLabelSet::validate(const std::string& start, int maxLength) {
    if (start.empty() || start.size() > MAX_LABEL_LENGTH) return PSS::DAL_INVALID_ARGUMENT;
    // A maximum shorter than the start label would leave no room even for the first label.
    if (maxLength < int(start.size()) || maxLength > int(MAX_LABEL_LENGTH)) {
        return PSS::DAL_INVALID_ARGUMENT;
    }
    return PSS::DAL_SUCCESS;
}

std::string AutoIncrementLabelSet::next(const std::string& label) const {
    if (label.empty()) return _start;
    std::string p, d;
    splitDigits(label, p, d);
    if (d.empty()) {
        d = "1";
    } else {
        size_t i = d.size();
        // Adds one on the characters, carrying over nines, so the digits may be longer than any
        // integer type and keep their leading zeros: "099" becomes "100".
        while (i > 0) {
            if (d[i - 1] == '9') {
                d[i - 1] = '0';
                --i;
            } else {
                ++d[i - 1];
                break;
            }
        }
        // The carry ran off the front, so the number was all nines: "99" has become "00" and now
        // turns into "100".
        if (i == 0) d.insert(0, 1, '1');
    }
    std::string n = p + d;
    // With start "A98" and maximum length 3, "A99" would be followed by the 4-character "A100", so
    // the count returns to "A98".
    return int(n.size()) > _maxLength ? _start : n;
}

// Gives the number of next() steps from the start label, without walking them, or -1 for a label
// that counting cannot reach.
long long AutoIncrementLabelSet::indexOf(const std::string& label) const {
    if (label == _start) return 0;
    if (label.empty() || int(label.size()) > _maxLength) return -1;
    std::string ps, ds, p, d;
    splitDigits(_start, ps, ds);
    splitDigits(label, p, d);
    if (d.empty()) return -1;
    if (ds.empty()) {
        // "Cable" counts on as "Cable1": the label's prefix is the whole start.
        if (p != _start || d[0] == '0') return -1;
        // "Cable" itself is position 0 and "Cable1" is 1, so the number is the position. One too
        // long to convert still belongs to the set and gets LLONG_MAX.
        return d.size() > MAX_SEQ_DIGITS ? LLONG_MAX : toNumber(d);
    }
    // Counting never drops digits, so a shorter number than the start's is not in the set.
    if (p != ps || d.size() < ds.size()) return -1;
    // Digits are gained only by a carry, which puts a 1 in front: from "A09" the set reaches "A10"
    // and "A100", but never "A010".
    if (d.size() > ds.size() && d[0] == '0') return -1;
    // Compared as text because either number may be too long for toNumber.
    if (!greaterNumber(d, ds)) return -1;
    if (d.size() > MAX_SEQ_DIGITS) return LLONG_MAX;
    return toNumber(d) - toNumber(ds);
}

std::vector<std::string> AutoIncrementLabelSet::labels(unsigned max, const std::string& from) const {
    std::vector<std::string> out;
    if (validate(_start, _maxLength) != PSS::DAL_SUCCESS) return out;
    std::string cur = (from.empty() || !contains(from)) ? _start : from;
    while (out.size() < max) {
        out.push_back(cur);
        cur = next(cur);
        // Ends the list after the last label that fits, even below max: start "A7" with maximum
        // length 2 gives "A7", "A8" and "A9".
        if (cur == _start) break;  // wrapped
    }
    return out;
}

bool AutoIncrementLabelSet::sameDefinition(const LabelSet& o) const {
    const AutoIncrementLabelSet* s = dynamic_cast<const AutoIncrementLabelSet*>(&o);
    return s && LabelSet::sameDefinition(o) && _start == s->_start && _maxLength == s->_maxLength;
}

void AutoIncrementLabelSet::writeBody(Marshal::IObjectWriter& w) const {
    w.writeString(_start);
    w.writeI32(_maxLength);
}

bool AutoIncrementLabelSet::readBody(Marshal::IObjectReader& r, uint32_t) {
    std::string s;
    int32_t m = 0;
    if (!r.readString(s) || !r.readI32(m)) return false;
    _start = s;
    _maxLength = m;
    return true;
}

void AutoIncrementLabelSet::dumpBody(Dump::IFormatter& f) const {
    f.writeText("start", _start);
    f.writeInt("maxLength", _maxLength);
}

// ---- RandomLabelSet --------------------------------------------------------

bool RandomLabelSet::sameDefinition(const LabelSet& o) const {
    const RandomLabelSet* s = dynamic_cast<const RandomLabelSet*>(&o);
    // The label count is not compared: two sets with equal common fields and the same file name
    // are the same definition even if their counts differ.
    return s && LabelSet::sameDefinition(o) && _fileName == s->_fileName;
}

// Only the file name and the count travel in the record, so a reader of it does not get the labels
// themselves.
void RandomLabelSet::writeBody(Marshal::IObjectWriter& w) const {
    w.writeString(_fileName);
    w.writeU32(_count);
}

bool RandomLabelSet::readBody(Marshal::IObjectReader& r, uint32_t) {
    std::string f;
    uint32_t n = 0;
    if (!r.readString(f) || !r.readU32(n)) return false;
    _fileName = f;
    _count = n;
    return true;
}

void RandomLabelSet::dumpBody(Dump::IFormatter& f) const {
    f.writeText("fileName", _fileName);
    f.writeUnsigned("count", _count);
}

}  // namespace Project
