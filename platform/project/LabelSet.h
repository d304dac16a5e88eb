#pragma once
// Label sets: where the cable labels that name a project's tests come from.
// A sequential set runs from a start label to an end label, an
// auto-increment set counts up from a start label within a maximum length,
// a random set is an explicit list read from a label file (its labels live
// in the project database, not in the object).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "project/SetList.h"
#include "trace/Dump.h"

namespace Project {

class LabelSet : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr const char* LIST_ITEM_LABEL = "labelSet";
    enum Type { TYPE_SEQUENTIAL = 1, TYPE_AUTO_INCREMENT = 2, TYPE_RANDOM = 3 };
    static constexpr uint8_t CLASS_VERSION = 1;
    static constexpr unsigned MAX_LABELS = 5000;       // labels in one bounded set
    static constexpr unsigned MAX_LABEL_LENGTH = 60;   // bytes of one label

    // A new set read from client bytes, of the class its kind names; a kind
    // this store does not know gives a plain LabelSet. Null with the reason
    // in status.
    static LabelSet* create(const unsigned char* bytes, unsigned size,
                            Marshal::StreamOpStatus& status);
    static std::unique_ptr<LabelSet> readRecord(Marshal::IObjectReader& r,
                                                Marshal::StreamOpStatus& status);

    explicit LabelSet(int type = 0);
    ~LabelSet() override = default;
    virtual LabelSet* clone() const { return new LabelSet(*this); }

    int getID() const { return _id; }  // -1: not stored
    void setID(int id) { _id = id; }
    int getType() const { return _type; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& n) { _name = n; }
    // Result type the set labels (1 copper, 2 fiber; 0 any).
    unsigned getResultType() const { return _resultType; }
    void setResultType(unsigned t) { _resultType = t; }
    // Bit per test type planned for each label.
    uint32_t getTestTypeVec() const { return _testTypeVec; }
    void setTestTypeVec(uint32_t v) { _testTypeVec = v; }

    // Number of labels in the set; 0 for a set without an end.
    virtual unsigned size() const { return 0; }
    // A set with a known number of labels plans that many results.
    virtual bool isBounded() const { return false; }
    // Whether the label belongs to the set, as far as the object alone can
    // tell (a random set's labels are in the database).
    virtual bool contains(const std::string&) const { return false; }
    // Position of a label in the set's order, -1 when it is not one.
    virtual long long indexOf(const std::string&) const { return -1; }
    // The labels in order, at most max, beginning with `from` (the first
    // label when empty).
    virtual std::vector<std::string> labels(unsigned max, const std::string& from = "") const;
    // Same kind and the same settings (the ID aside).
    virtual bool sameDefinition(const LabelSet& o) const;
    // The label after `label` in the set's order; empty when there is none.
    virtual std::string next(const std::string& label) const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

protected:
    LabelSet(const LabelSet&) = default;
    virtual void writeBody(Marshal::IObjectWriter& w) const;
    virtual bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes);
    virtual void dumpBody(Dump::IFormatter& f) const;

private:
    template <class S, class M>
    friend std::unique_ptr<S> readSetRecord(Marshal::IObjectReader&, Marshal::StreamOpStatus&,
                                            uint32_t, M);
    template <class S>
    friend Marshal::StreamOpStatus deserializeSet(S&, Marshal::IObjectReader&, uint32_t, int32_t);
    Marshal::StreamOpStatus readCommon(Marshal::IObjectReader& r, const Marshal::Header& h);

    int _type;
    int _id = -1;
    std::string _name;
    unsigned _resultType = 0;
    uint32_t _testTypeVec = 0;
    std::vector<uint8_t> _opaque;
};

// Labels prefix + number, the number running from the start label's to the
// end label's (up or down), written with the start label's digit count.
class SequentialLabelSet : public LabelSet {
public:
    SequentialLabelSet() : LabelSet(TYPE_SEQUENTIAL) {}
    SequentialLabelSet(const std::string& start, const std::string& end)
        : LabelSet(TYPE_SEQUENTIAL), _start(start), _end(end) {}
    LabelSet* clone() const override { return new SequentialLabelSet(*this); }
    SequentialLabelSet(const SequentialLabelSet&) = default;

    // DAL code: 0, 6 when the two labels make no sequence, 12 when it holds
    // more than MAX_LABELS labels.
    static int validate(const std::string& start, const std::string& end);

    const std::string& getStart() const { return _start; }
    const std::string& getEnd() const { return _end; }
    void setRange(const std::string& start, const std::string& end) {
        _start = start;
        _end = end;
    }
    std::string labelAt(unsigned i) const;

    unsigned size() const override;
    bool isBounded() const override { return true; }
    bool contains(const std::string& label) const override { return indexOf(label) >= 0; }
    long long indexOf(const std::string& label) const override;
    std::vector<std::string> labels(unsigned max, const std::string& from = "") const override;
    bool sameDefinition(const LabelSet& o) const override;
    std::string next(const std::string& label) const override;

protected:
    void writeBody(Marshal::IObjectWriter& w) const override;
    bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) override;
    void dumpBody(Dump::IFormatter& f) const override;

private:
    std::string _start;
    std::string _end;
};

// Counts up the trailing number of the start label ("Cable" counts on as
// "Cable1", "Cable2", ...); a label longer than the maximum length wraps
// back to the start label.
class AutoIncrementLabelSet : public LabelSet {
public:
    AutoIncrementLabelSet() : LabelSet(TYPE_AUTO_INCREMENT) {}
    AutoIncrementLabelSet(const std::string& start, int maxLength)
        : LabelSet(TYPE_AUTO_INCREMENT), _start(start), _maxLength(maxLength) {}
    LabelSet* clone() const override { return new AutoIncrementLabelSet(*this); }
    AutoIncrementLabelSet(const AutoIncrementLabelSet&) = default;

    // DAL code: 0, or 6 for an empty or too long start label or a maximum
    // length outside [length of the start label, MAX_LABEL_LENGTH].
    static int validate(const std::string& start, int maxLength);

    const std::string& getStart() const { return _start; }
    int getMaxLength() const { return _maxLength; }

    bool contains(const std::string& label) const override { return indexOf(label) >= 0; }
    long long indexOf(const std::string& label) const override;
    std::vector<std::string> labels(unsigned max, const std::string& from = "") const override;
    bool sameDefinition(const LabelSet& o) const override;
    std::string next(const std::string& label) const override;

protected:
    void writeBody(Marshal::IObjectWriter& w) const override;
    bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) override;
    void dumpBody(Dump::IFormatter& f) const override;

private:
    std::string _start;
    int _maxLength = 0;
};

// Labels from a label file; the object holds the file's name and the count.
class RandomLabelSet : public LabelSet {
public:
    RandomLabelSet() : LabelSet(TYPE_RANDOM) {}
    RandomLabelSet(const std::string& name, const std::string& fileName, unsigned count)
        : LabelSet(TYPE_RANDOM), _fileName(fileName), _count(count) {
        setName(name);
    }
    LabelSet* clone() const override { return new RandomLabelSet(*this); }
    RandomLabelSet(const RandomLabelSet&) = default;

    const std::string& getFileName() const { return _fileName; }
    void setCount(unsigned n) { _count = n; }

    unsigned size() const override { return _count; }
    bool isBounded() const override { return true; }
    bool sameDefinition(const LabelSet& o) const override;

protected:
    void writeBody(Marshal::IObjectWriter& w) const override;
    bool readBody(Marshal::IObjectReader& r, uint32_t bodyBytes) override;
    void dumpBody(Dump::IFormatter& f) const override;

private:
    std::string _fileName;
    unsigned _count = 0;
};

// The label sets of a project, in the order of their IDs.
class LabelSetList : public SetList<LabelSet, SERIAL_LABEL_SET_LIST> {};

}  // namespace Project
