#pragma once
// One row of a project database per stored result: what the result's
// summary says, where its file is, and the store's own marks (uploaded,
// label set). Rows are keyed by the database; -1 is a row not stored yet.
#include <cstdint>
#include <string>

#include "model/ScaledInt.h"
#include "trace/Dump.h"

namespace Tarsel {
class ResultSummary;
}

namespace Project {

class ResultRow : public Dump::IDumpable {
public:
    enum ResultType { RESULT_COPPER = 1, RESULT_FIBER = 2 };

    ResultRow() = default;
    ResultRow(int id, int64_t date, unsigned resultType, unsigned testVec, const std::string& name,
              unsigned status, unsigned passed, unsigned starred, unsigned failed,
              unsigned infoOnly, bool uploaded, int labelSetID, unsigned size,
              const std::string& fileName, const Tarsel::ScaledInt& length,
              const Tarsel::ScaledInt& headroom, bool final);

    // The summary's part of the row, as a result summary gives it.
    void setSummaryFields(int64_t date, unsigned resultType, unsigned testVec,
                          const std::string& name, unsigned status, unsigned passed,
                          unsigned starred, unsigned failed, unsigned infoOnly,
                          const Tarsel::ScaledInt& length, const Tarsel::ScaledInt& headroom);
    // The same from a result's summary (its 32-bit time widened to the date).
    void set(const Tarsel::ResultSummary& summary);
    // What a listing carries for the row: its summary part, its key as the
    // row identifier and its uploaded mark.
    void get(Tarsel::ResultSummary& summary) const;

    int getID() const { return _id; }
    void setID(int id) { _id = id; }
    int64_t getDate() const { return _date; }
    void setDate(int64_t d) { _date = d; }
    unsigned getResultType() const { return _resultType; }
    void setResultType(unsigned t) { _resultType = t; }
    unsigned getTestVec() const { return _testVec; }
    void setTestVec(unsigned v) { _testVec = v; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& n) { _name = n; }
    unsigned getStatus() const { return _status; }
    void setStatus(unsigned s) { _status = s; }
    unsigned getNumPassed() const { return _passed; }
    unsigned getNumStarred() const { return _starred; }
    unsigned getNumFailed() const { return _failed; }
    unsigned getNumInfoOnly() const { return _infoOnly; }
    void setCounts(unsigned passed, unsigned starred, unsigned failed, unsigned infoOnly);
    // Tests the result holds: passed + passed-with-star + failed + info-only.
    unsigned getNumTests() const { return _passed + _starred + _failed + _infoOnly; }
    bool isUploaded() const { return _uploaded; }
    void setUploaded(bool u) { _uploaded = u; }
    int getLabelSetID() const { return _labelSetID; }
    void setLabelSetID(int id) { _labelSetID = id; }
    // The result file's allocated bytes.
    unsigned getSize() const { return _size; }
    void setSize(unsigned s) { _size = s; }
    // Bare name of the file in the project's folder.
    const std::string& getFileName() const { return _fileName; }
    void setFileName(const std::string& f) { _fileName = f; }
    const Tarsel::ScaledInt& getLength() const { return _length; }
    void setLength(const Tarsel::ScaledInt& v) { _length = v; }
    const Tarsel::ScaledInt& getHeadroom() const { return _headroom; }
    void setHeadroom(const Tarsel::ScaledInt& v) { _headroom = v; }
    bool isFinal() const { return _final; }
    void setFinal(bool f) { _final = f; }

    // Every field, the identifier included.
    bool operator==(const ResultRow& o) const;
    bool operator!=(const ResultRow& o) const { return !(*this == o); }

    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    int _id = -1;
    int64_t _date = 0;
    unsigned _resultType = 0;
    unsigned _testVec = 0;
    std::string _name;
    unsigned _status = 0;
    unsigned _passed = 0;
    unsigned _starred = 0;
    unsigned _failed = 0;
    unsigned _infoOnly = 0;
    bool _uploaded = false;
    int _labelSetID = 0;
    unsigned _size = 0;
    std::string _fileName;
    Tarsel::ScaledInt _length;
    Tarsel::ScaledInt _headroom;
    bool _final = false;
};

// Keys the database gives out are 1 and up; everything else means none.
inline bool isStoredKey(int id) { return id > 0; }

}  // namespace Project
