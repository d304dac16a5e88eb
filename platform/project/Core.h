#pragma once
// The core record of a project: its name and setup (operator, cable ends,
// active test set and label set, next label), its test sets and label sets,
// and the counters the store keeps in step with its result rows. Commands
// copy it and send it to clients marshalled.
#include <cstdint>
#include <string>

#include "marshal/Marshal.h"
#include "project/LabelSet.h"
#include "project/TestSet.h"
#include "trace/Dump.h"

namespace Project {

class Core : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    Core() = default;
    Core(const Core&) = default;
    Core& operator=(const Core&) = default;

    // The two values "ProjectChanged" sends before the core: the number of
    // the project's folder (0 for a project outside the numbered folders),
    // and a counter that goes up with every change the store writes.
    uint32_t getProjectNumber() const { return _projectNumber; }
    void setProjectNumber(uint32_t n) { _projectNumber = n; }
    uint32_t getChangeCount() const { return _changeCount; }
    void setChangeCount(uint32_t n) { _changeCount = n; }

    const std::string& getName() const { return _name; }
    void setName(const std::string& v) { _name = v; }
    const std::string& getSite() const { return _site; }
    void setSite(const std::string& v) { _site = v; }
    const std::string& getOperator() const { return _operator; }
    void setOperator(const std::string& v) { _operator = v; }
    const std::string& getEnd1Name() const { return _end1Name; }
    const std::string& getEnd2Name() const { return _end2Name; }
    void setEndNames(const std::string& e1, const std::string& e2) {
        _end1Name = e1;
        _end2Name = e2;
    }
    int getActiveEnd() const { return _activeEnd; }  // 1 or 2
    void setActiveEnd(int e) { _activeEnd = e; }
    int getActiveTestSet() const { return _activeTestSet; }  // -1: none
    void setActiveTestSet(int id) { _activeTestSet = id; }
    int getActiveLabelSet() const { return _activeLabelSet; }  // -1: none
    void setActiveLabelSet(int id) { _activeLabelSet = id; }
    const std::string& getNextLabel() const { return _nextLabel; }
    void setNextLabel(const std::string& v) { _nextLabel = v; }

    // Counters over the result rows (tests are the passed, passed-with-star,
    // failed and info-only tests of the results). numTests is the number of
    // tests the project plans: those its bounded label sets call for plus
    // those of results outside them.
    uint32_t getNumTests() const { return _numTests; }
    uint32_t getNumPassed() const { return _numPassed; }
    uint32_t getNumStarred() const { return _numStarred; }
    uint32_t getNumFailed() const { return _numFailed; }
    uint32_t getNumInfoOnly() const { return _numInfoOnly; }
    uint32_t getNumUploaded() const { return _numUploaded; }
    uint32_t getNumResults() const { return _numResults; }
    uint64_t getTotalResultSize() const { return _totalResultSize; }
    // Dates of the oldest and newest result (seconds; 0 without results).
    int32_t getFirstTimestamp() const { return _firstTimestamp; }
    int32_t getLastTimestamp() const { return _lastTimestamp; }
    // True when a bounded label set gives the project a planned total.
    bool displayPercentComplete() const { return _displayPercent; }

    struct Stats {
        uint32_t numTests = 0, numPassed = 0, numStarred = 0, numFailed = 0, numInfoOnly = 0,
                 numUploaded = 0, numResults = 0;
        uint64_t totalResultSize = 0;
        int32_t firstTimestamp = 0, lastTimestamp = 0;
        bool displayPercent = false;
    };
    Stats getStats() const;
    void setStats(const Stats& s);
    void setTimestamps(int32_t first, int32_t last) {
        _firstTimestamp = first;
        _lastTimestamp = last;
    }

    TestSetList& getTestSetList() { return _testSets; }
    const TestSetList& getTestSetList() const { return _testSets; }
    LabelSetList& getLabelSetList() { return _labelSets; }
    const LabelSetList& getLabelSetList() const { return _labelSets; }

    bool containsCustomCables() const;
    bool containsCustomLimits() const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    uint32_t _projectNumber = 0;
    uint32_t _changeCount = 0;
    std::string _name;
    std::string _site;
    std::string _operator;
    std::string _end1Name;
    std::string _end2Name;
    int _activeEnd = 1;
    int _activeTestSet = -1;
    int _activeLabelSet = -1;
    std::string _nextLabel;
    uint32_t _numTests = 0;
    uint32_t _numPassed = 0;
    uint32_t _numStarred = 0;
    uint32_t _numFailed = 0;
    uint32_t _numInfoOnly = 0;
    uint32_t _numUploaded = 0;
    uint32_t _numResults = 0;
    uint64_t _totalResultSize = 0;
    int32_t _firstTimestamp = 0;
    int32_t _lastTimestamp = 0;
    bool _displayPercent = false;
    TestSetList _testSets;
    LabelSetList _labelSets;
};

}  // namespace Project
