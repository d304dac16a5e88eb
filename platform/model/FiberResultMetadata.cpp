/*
 * Marshals, prints and empties the short description of a fiber result. A record carries the
 * summary first, then a count and that many test entries. Both the summary and the entries are
 * read into locals and taken over together, so a failed read never pairs a new summary with old
 * tests. The write and read lambdas must keep the same field order.
 */
#include "model/FiberResultMetadata.h"

#include "model/ResultRecord.h"

namespace Tarsel {

namespace {
// type, time, verdict, limit name count, wavelength, warnings: the least a test entry takes.
const uint32_t MIN_TEST_INFO_BYTES = 24;
}  // namespace

void FiberResultMetadata::clear() {
    _summary = ResultSummary();
    _tests.clear();
}

Marshal::StreamOpStatus FiberResultMetadata::serialize(Marshal::IObjectWriter& writer) {
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        // The summary's status is kept and returned at the end. The entries are written even if it
        // failed, so a caller must go by the status and not by the presence of bytes.
        Marshal::StreamOpStatus st = _summary.serialize(w);
        w.writeU32(static_cast<uint32_t>(_tests.size()));
        for (const TestInfo& t : _tests) {
            w.writeU32(t.type);
            w.writeI32(t.time);
            w.writeU32(t.verdict);
            w.writeString(t.limitName);
            w.writeU32(t.wavelength);
            w.writeU32(t.numWarnings);
        }
        return st;
    });
}

Marshal::StreamOpStatus FiberResultMetadata::deserialize(Marshal::IObjectReader& reader) {
    ResultSummary summary;
    std::vector<TestInfo> tests;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&](Marshal::IObjectReader& r) {
            // The nested summary reads itself from the same reader, which leaves the position at
            // the test count; going on after a failure here would read the count from the wrong
            // place.
            Marshal::StreamOpStatus inner = summary.deserialize(r);
            if (inner != Marshal::STREAM_OK) return inner;
            uint32_t n = 0;
            // The least entry is six fields of 4 bytes, 24 in all, with an empty limit name
            // counting only its length. A new field in TestInfo's record changes this minimum too.
            if (!Marshal::readCount(r, n, MIN_TEST_INFO_BYTES)) return rec::failed(r);
            tests.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                TestInfo t;
                if (!(r.readU32(t.type) && r.readI32(t.time) && r.readU32(t.verdict) &&
                      r.readString(t.limitName) && r.readU32(t.wavelength) &&
                      r.readU32(t.numWarnings)))
                    return rec::failed(r);
                tests.push_back(t);
            }
            return Marshal::STREAM_OK;
        });
    if (st == Marshal::STREAM_OK) {
        // Reached only when the summary and all entries were read.
        _summary = summary;
        _tests.swap(tests);
    }
    return st;
}

void FiberResultMetadata::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.openLevel("summary");
    _summary.dump(f, flags);
    f.closeLevel();
    for (const TestInfo& t : _tests) {
        f.openLevel("test");
        f.writeText("type", fiberTestTypeName(t.type));
        f.writeInt("time", t.time);
        f.writeText("verdict", verdictName(t.verdict));
        f.writeText("limitName", t.limitName);
        f.writeUnsigned("wavelength", t.wavelength);
        f.writeUnsigned("numWarnings", t.numWarnings);
        f.closeLevel();
    }
}

}  // namespace Tarsel
