#pragma once
// Listing records of the store: a project's entry in the master database,
// the project list, label-file entries, and the device and setup listings of
// an external drive. Every list serializes to at least its record header.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <json/value.h>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace Project {

// A project's entry in the master database: its name, folder and the
// summary of its core.
class ProjectRow : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    std::string name;
    std::string site;
    std::string folder;  // folder name under the projects root
    uint32_t numTests = 0;
    uint32_t numPassed = 0;
    uint32_t numStarred = 0;
    uint32_t numFailed = 0;
    uint32_t numInfoOnly = 0;
    uint32_t numUploaded = 0;
    uint32_t numResults = 0;
    bool displayPercent = false;
    uint64_t totalResultSize = 0;

    bool operator==(const ProjectRow& o) const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
};

// The projects of the master database, in name order.
class ProjectSummaryList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    std::vector<ProjectRow>& items() { return _rows; }
    const std::vector<ProjectRow>& items() const { return _rows; }
    unsigned getCount() const { return unsigned(_rows.size()); }
    void clear() { _rows.clear(); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::vector<ProjectRow> _rows;
};

// A label file's entry in the master database.
struct LabelFileRow {
    std::string name;  // bare name in the label-file folder
    uint32_t size = 0; // allocated bytes when it was imported
};

// A project in a listing: on a drive (count of result files, newest
// change) or of a setup (test sets, label sets).
class DPProject : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    DPProject() = default;
    DPProject(const std::string& name, int count, long time, int testSets, int labelSets)
        : _name(name), _count(count), _time(time), _testSets(testSets), _labelSets(labelSets) {}

    const std::string& getName() const { return _name; }
    int getCount() const { return _count; }
    long getTime() const { return _time; }
    int getNumTestSets() const { return _testSets; }
    int getNumLabelSets() const { return _labelSets; }

    // Older first, then by name: a descending sort lists the newest first.
    bool operator<(const DPProject& o) const;
    bool operator==(const DPProject& o) const;

    Json::Value toJson() const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::string _name;
    int _count = 0;
    long _time = 0;
    int _testSets = -1;
    int _labelSets = -1;
};

// An instrument's folder on a drive and the projects in it.
class DPDevice : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    DPDevice() = default;
    explicit DPDevice(const std::string& name, long time = 0) : _name(name), _time(time) {}

    const std::string& getName() const { return _name; }
    long getTime() const { return _time; }
    void setTime(long t) { _time = t; }
    std::vector<DPProject>& getProjects() { return _projects; }
    const std::vector<DPProject>& getProjects() const { return _projects; }
    void addProject(const DPProject& p) { _projects.push_back(p); }

    // Older first, then by name.
    bool operator<(const DPDevice& o) const;
    bool operator==(const DPDevice& o) const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::string _name;
    long _time = 0;
    std::vector<DPProject> _projects;
};

class DeviceProjectList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    std::vector<DPDevice>& items() { return _devices; }
    const std::vector<DPDevice>& items() const { return _devices; }
    unsigned getCount() const { return unsigned(_devices.size()); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::vector<DPDevice> _devices;
};

// Project records in the order they were added.
class ProjectSetupsList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    void add(const DPProject& p) { _items.push_back(p); }
    std::list<DPProject>& items() { return _items; }
    const std::list<DPProject>& items() const { return _items; }
    unsigned getCount() const { return unsigned(_items.size()); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::list<DPProject> _items;
};

}  // namespace Project
