#pragma once
// The summary of one stored result: its name and kind and what its tests
// add up to. A result keeps its summary in step with its tests; the result
// file carries it in a section of its own so that listings, uploads and
// rebuilds can read it without the tests.
#include <cstdint>
#include <string>

#include "marshal/Marshal.h"
#include "model/ResultTypes.h"
#include "model/ScaledInt.h"
#include "trace/Dump.h"

namespace Tarsel {

class ResultSummary : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_RESULT_SUMMARY;
    static constexpr uint8_t CLASS_VERSION = 1;

    ResultSummary() = default;

    const std::string& getResultName() const { return _resultName; }
    void setResultName(const std::string& name) { _resultName = name; }
    ResultType getResultType() const { return static_cast<ResultType>(_resultType); }
    void setResultType(unsigned type) { _resultType = type; }
    // Time of the result's latest test (seconds since 1970, 32 bits).
    int32_t getTime() const { return _time; }
    void setTime(int32_t t) { _time = t; }
    // Bit (1 << test type) for each kind of test the result holds.
    unsigned getTestVec() const { return _testVec; }
    void setTestVec(unsigned v) { _testVec = v; }
    // The worst verdict of the tests (TestVerdict); VERDICT_NONE without tests.
    unsigned getStatus() const { return _status; }
    void setStatus(unsigned s) { _status = s; }

    unsigned getNumPassed() const { return _numPassed; }
    unsigned getNumPassedStar() const { return _numPassedStar; }
    unsigned getNumFailed() const { return _numFailed; }
    unsigned getNumDocOnlyTests() const { return _numDocOnly; }
    unsigned getNumTests() const { return _numPassed + _numPassedStar + _numFailed + _numDocOnly; }
    void setCounts(unsigned passed, unsigned passedStar, unsigned failed, unsigned docOnly);

    // The longest length any test measured, and the smallest headroom (the
    // margin to the limit) of the tests that have one.
    const ScaledInt& getLength() const { return _length; }
    void setLength(const ScaledInt& v) { _length = v; }
    const ScaledInt& getHeadroom() const { return _headroom; }
    void setHeadroom(const ScaledInt& v) { _headroom = v; }

    // The project store's marks, which a listing carries to the client: the
    // row's identifier (what MarkUploadedResults files list) and its
    // uploaded flag. A result file always holds -1 and false.
    int getRowID() const { return _rowID; }
    void setRowID(int id) { _rowID = id; }
    bool isUploaded() const { return _uploaded; }
    void setUploaded(bool u) { _uploaded = u; }

    // The values a result's tests determine (type, time, test vector,
    // status, counts, length, headroom) are equal; name and marks aside.
    bool sameTestValues(const ResultSummary& o) const;
    bool operator==(const ResultSummary& o) const;
    bool operator!=(const ResultSummary& o) const { return !(*this == o); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the summary is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::string _resultName;
    unsigned _resultType = RESULT_TYPE_NONE;
    int32_t _time = 0;
    unsigned _testVec = 0;
    unsigned _status = VERDICT_NONE;
    unsigned _numPassed = 0;
    unsigned _numPassedStar = 0;
    unsigned _numFailed = 0;
    unsigned _numDocOnly = 0;
    ScaledInt _length;
    ScaledInt _headroom;
    int _rowID = -1;
    bool _uploaded = false;
};

}  // namespace Tarsel
