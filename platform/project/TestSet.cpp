/*
 * Turns test sets into records and back, with one class per known kind. The base class handles the
 * fields common to all kinds and calls the virtual writeBody, readBody and dumpBody for the rest.
 * Reading goes from readRecord through the shared template to makeTestSet, which picks the class,
 * and then to readCommon on the new object. A kind without a class of its own becomes a plain
 * TestSet that carries its body as raw bytes, so it can be written out again. Each write and read
 * pair must keep the same field order.
 */
#include "project/TestSet.h"

#include "project/Record.h"

namespace Project {

namespace {

// Never returns null, as readSetRecord requires. An unknown number is kept as the type of a plain
// TestSet, so serialize writes the same kind back.
std::unique_ptr<TestSet> makeTestSet(int type) {
    switch (type) {
        case TestSet::TYPE_OTDR:
            return std::unique_ptr<TestSet>(new OtdrTestSet());
        case TestSet::TYPE_COPPER:
            return std::unique_ptr<TestSet>(new CopperTestSet());
        case TestSet::TYPE_LOSS_LENGTH:
            return std::unique_ptr<TestSet>(new LossLengthTestSet());
        default:
            return std::unique_ptr<TestSet>(new TestSet(type));
    }
}

}  // namespace

// ---- TestSet ---------------------------------------------------------------

TestSet::TestSet(int type) : _type(type) {}

TestSet* TestSet::create(const unsigned char* bytes, unsigned size,
                  Marshal::StreamOpStatus& status) {
    return createSetFromBytes<TestSet>(bytes, size, status);
}

std::unique_ptr<TestSet> TestSet::readRecord(Marshal::IObjectReader& r, Marshal::StreamOpStatus& status) {
    return readSetRecord<TestSet>(r, status, SERIAL_TEST_SET, makeTestSet);
}

Marshal::StreamOpStatus TestSet::serialize(Marshal::IObjectWriter& writer) {
    return record::write(writer, CLASS_VERSION, SERIAL_TEST_SET, [this](Marshal::IObjectWriter& w) {
        // The kind must stay first, since readSetHead reads it before an object exists. The fields
        // after it follow the order in which readCommon reads them.
        w.writeI32(_type);
        w.writeI32(_id);
        w.writeU32(_moduleID);
        w.writeString(_name);
        w.writeBool(_customCable);
        w.writeBool(_customLimit);
        writeBody(w);
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus TestSet::deserialize(Marshal::IObjectReader& reader) {
    // Passing _type makes a record of another kind fail with STREAM_WRONG_TYPE, so the type of an
    // existing object never changes here.
    return deserializeSet(*this, reader, SERIAL_TEST_SET, _type);
}

Marshal::StreamOpStatus TestSet::readCommon(Marshal::IObjectReader& r, const Marshal::Header& h) {
    // The header has been read, and the kind (4 bytes) after it.
    uint32_t recordStart = r.position() - Marshal::Header::SIZE - 4;
    // The common fields are read into locals and stored only once the whole record has passed its
    // length check.
    int32_t id = -1;
    uint32_t module = 0;
    std::string name;
    bool cable = false, limit = false;
    if (!r.readI32(id) || !r.readU32(module) || !r.readString(name) || !r.readBool(cable) ||
        !r.readBool(limit)) {
        return record::failed(r);
    }
    // Counted from the first byte of the header, as the header's length is. If the record starts
    // at 100 and the reader is now at 140, used is 40; a length of 60 then leaves 20 bytes for the
    // body.
    uint32_t used = r.position() - recordStart;
    // Without this check the unsigned subtraction below would wrap round to a huge body size.
    if (h.getLength() < used) return Marshal::STREAM_DAMAGED;
    if (!readBody(r, h.getLength() - used)) return record::failed(r);
    // The kinds with their own readBody ignore the byte count they are given, so the record's
    // length is checked here, after the body.
    Marshal::StreamOpStatus st = h.checkLength(r, 0);
    if (st != Marshal::STREAM_OK) return st;
    _id = id;
    _moduleID = module;
    _name = name;
    _customCable = cable;
    _customLimit = limit;
    return Marshal::STREAM_OK;
}

void TestSet::writeBody(Marshal::IObjectWriter& w) const {
    // Writes back exactly the bytes readBody kept. A plain set that was never read has none and
    // ends after the common fields.
    if (!_opaque.empty()) w.writeBlock(_opaque.data(), uint32_t(_opaque.size()));
}

bool TestSet::readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) {
    std::vector<uint8_t> bytes;
    // An unknown kind cannot be parsed, so all the bytes the header leaves for the body are taken
    // as one block.
    if (!r.readBlock(bytes, bodyBytes)) return false;
    _opaque.swap(bytes);
    return true;
}

// The raw bytes of an unknown kind are left out of the dump; the type printed by dump() shows
// which kind it was.
void TestSet::dumpBody(Dump::IFormatter&) const {}

void TestSet::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeInt("id", _id);
    f.writeInt("type", _type);
    f.writeUnsigned("moduleID", _moduleID);
    f.writeText("name", _name);
    f.writeBool("customCable", _customCable);
    f.writeBool("customLimit", _customLimit);
    dumpBody(f);
}

std::vector<unsigned char> TestSet::toBytes() const {
    Marshal::ByteStreamBuilder b;
    // serialize is not const in the interface, but it only reads the set here, since writeBody is
    // const; hence the cast.
    const_cast<TestSet*>(this)->serialize(b);
    return std::vector<unsigned char>(b.buffer(), b.buffer() + b.size());
}

// ---- kinds -----------------------------------------------------------------

void OtdrTestSet::writeBody(Marshal::IObjectWriter& w) const {
    // Four 32-bit values in the order readBody expects. A change of order or number here makes
    // existing records unreadable unless the reader still handles the old layout.
    w.writeU32(_wavelengthMask);
    w.writeU32(_pulseWidthNs);
    w.writeU32(_rangeMeters);
    w.writeU32(_averagingSeconds);
}

// The layout is fixed, so the byte count is not needed. Values go to locals first, and a short
// read leaves the settings as they were.
bool OtdrTestSet::readBody(Marshal::IObjectReader& r, uint32_t) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (!r.readU32(a) || !r.readU32(b) || !r.readU32(c) || !r.readU32(d)) return false;
    _wavelengthMask = a;
    _pulseWidthNs = b;
    _rangeMeters = c;
    _averagingSeconds = d;
    return true;
}

void OtdrTestSet::dumpBody(Dump::IFormatter& f) const {
    f.writeUnsigned("wavelengthMask", _wavelengthMask);
    f.writeUnsigned("pulseWidthNs", _pulseWidthNs);
    f.writeUnsigned("rangeMeters", _rangeMeters);
    f.writeUnsigned("averagingSeconds", _averagingSeconds);
}

void CopperTestSet::writeBody(Marshal::IObjectWriter& w) const {
    // The limit name comes before the cable name. Both are strings, so swapping them on one side
    // would still read without an error and exchange the two.
    w.writeString(_limitName);
    w.writeString(_cableName);
    w.writeU32(_outletConfig);
}

bool CopperTestSet::readBody(Marshal::IObjectReader& r, uint32_t) {
    std::string limit, cable;
    uint32_t outlet = 0;
    // The reads stop at the first failure, and the members are assigned only when all three have
    // succeeded.
    if (!r.readString(limit) || !r.readString(cable) || !r.readU32(outlet)) return false;
    _limitName = limit;
    _cableName = cable;
    _outletConfig = outlet;
    return true;
}

void CopperTestSet::dumpBody(Dump::IFormatter& f) const {
    f.writeText("limitName", _limitName);
    f.writeText("cableName", _cableName);
    f.writeUnsigned("outletConfig", _outletConfig);
}

void LossLengthTestSet::writeBody(Marshal::IObjectWriter& w) const {
    // Mask, limit name, method: the string sits between the numbers, and readBody must take them
    // in this order.
    w.writeU32(_wavelengthMask);
    w.writeString(_limitName);
    w.writeU32(_referenceMethod);
}

bool LossLengthTestSet::readBody(Marshal::IObjectReader& r, uint32_t) {
    uint32_t mask = 0, method = 0;
    std::string limit;
    // As in the other kinds, a failed read returns before any member is changed.
    if (!r.readU32(mask) || !r.readString(limit) || !r.readU32(method)) return false;
    _wavelengthMask = mask;
    _limitName = limit;
    _referenceMethod = method;
    return true;
}

void LossLengthTestSet::dumpBody(Dump::IFormatter& f) const {
    f.writeUnsigned("wavelengthMask", _wavelengthMask);
    f.writeText("limitName", _limitName);
    f.writeUnsigned("referenceMethod", _referenceMethod);
}

}  // namespace Project
