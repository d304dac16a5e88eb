#pragma once
// The label commands of "/ResultManager": the label sets of a project (add,
// replace, delete, choose the active one, set the next label, list labels)
// and the label files from which random sets are made (list, import,
// delete). Each runs once on the worker and answers with one response.
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Cmd.h"
#include "model/ResultTypes.h"
#include "project/Core.h"
#include "project/LabelSet.h"

namespace Project {
class Boss;
}

namespace PSS {

// What a client may store here (docs/formats.md, "Label sets and label files").
struct LabelBounds {
    static const unsigned MAX_LABEL = Project::LabelSet::MAX_LABEL_LENGTH;  // bytes of a label
    static const unsigned MAX_SET_NAME = 255;   // bytes of a label set's name
    static const unsigned MAX_FILE_NAME = 255;  // bytes of a label file's name
    static const unsigned MAX_LABELS = Project::LabelSet::MAX_LABELS;  // labels of one set
    // The largest label file a random set can be made from.
    static const unsigned MAX_FILE_BYTES = 310000;
};

// A label file's name that stays inside the label folder and fits the bound.
bool isLabelFileName(const std::string& name);

// ---- label sets -------------------------------------------------------------------

class AddSeqLabelSet : public Cmd {
public:
    static const unsigned TYPE = 27;
    AddSeqLabelSet(std::string projName, std::string start, std::string end,
                   Tarsel::ResultType resType, unsigned testTypeVec, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    std::string _projName;
    std::string _start;
    std::string _end;
    Tarsel::ResultType _resType;
    unsigned _testTypeVec;
    int _newObjectID;
    std::unique_ptr<Project::Core> _pCore;
};

class AddAILabelSet : public Cmd {
public:
    static const unsigned TYPE = 28;
    // The length as the client sent it: one the store cannot hold is
    // refused before it becomes an int.
    AddAILabelSet(std::string projName, std::string startLabel, uint32_t maxLength,
                  unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::string _startLabel;
    int _maxLength;
    bool _lengthFits;
    int _newObjectID;
    std::unique_ptr<Project::Core> _pCore;
};

// Label-file status sent with the response (StorageDbus::LabelFileStatusCode).
class AddRandomLabelSet : public Cmd {
public:
    static const unsigned TYPE = 29;
    AddRandomLabelSet(std::string projName, std::string name, std::string fileName,
                      Tarsel::ResultType resType, unsigned testTypeVec, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    // Reading a label file. Each gives a DAL code and sets the file status.
    // Reads the whole file (size: its byte size) into labels, in file order.
    static int grabLabels(const std::string& path, off_t& size, std::list<std::string>& labels,
                          unsigned& status);
    // Splits length bytes into labels appended to the list.
    static int validateLabelData(std::list<std::string>& labels, const unsigned char* data,
                                 long length, unsigned& status);
    // One label at the start of data: 0 when a line end follows it within
    // maximum bytes, else 7 with illegal (a byte that is neither printable
    // nor a line end) or noLineEnd set.
    static int getNextValidLabel(const unsigned char* data, long length, int maximum,
                                 int& labelLength, bool& illegal, bool& noLineEnd);
    // The likely fault of a file too big to read: its 60-byte blocks.
    static int scanForErrors(const std::string& path, unsigned& status);
    // Spaces and tabs off both ends; labels of nothing else dropped.
    static void trimWhitespace(std::list<std::string>& labels);

    std::string _projName;
    std::string _name;
    std::string _fileName;
    Tarsel::ResultType _resType;
    unsigned _testTypeVec;
    int _newObjectID;
    std::unique_ptr<Project::Core> _pCore;
    unsigned _code;

private:
    int add();
};

class SetActiveLabelSet : public Cmd {
public:
    static const unsigned TYPE = 34;
    SetActiveLabelSet(std::string projName, int id, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    int _id;
    std::unique_ptr<Project::Core> _pCore;
};

class SetNextLabel : public Cmd {
public:
    static const unsigned TYPE = 37;
    SetNextLabel(std::string projName, std::string label, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::string _label;
    std::unique_ptr<Project::Core> _pCore;
};

class ModifyLabelSet : public Cmd {
public:
    static const unsigned TYPE = 40;
    ModifyLabelSet(std::string projName, const unsigned char* bytes, unsigned count,
                   unsigned reqID);
    ~ModifyLabelSet() override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    // Hands the set to the store by its kind; 6 for a kind it does not know.
    int add(Project::Boss& boss);

    std::string _projName;
    std::vector<unsigned char> _labelSet;
    unsigned _labelSetSize;
    Project::LabelSet* _pLabelSet;  // ours until the store takes it
    std::unique_ptr<Project::Core> _pCore;

private:
    int modify();
};

class DeleteLabelSet : public Cmd {
public:
    static const unsigned TYPE = 44;
    DeleteLabelSet(std::string projName, int labelSetID, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    std::string _projName;
    int _labelSetID;
    std::unique_ptr<Project::Core> _pCore;
};

class GetLabelList : public Cmd {
public:
    static const unsigned TYPE = 21;
    GetLabelList(std::string projName, int labelSetID, int testSetID, int cableEnd,
                 unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    int _labelSetID;
    int _testSetID;
    int _cableEnd;
    int _nextLabelIndex;
    std::list<std::string> _labels;
};

// ---- label files ------------------------------------------------------------------

class GetLabelFileList : public Cmd {
public:
    static const unsigned TYPE = 22;
    explicit GetLabelFileList(unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::list<std::string> _labelFiles;
};

class ImportLabelFile : public Cmd {
public:
    static const unsigned TYPE = 30;
    ImportLabelFile(std::string path, bool force, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _path;
    bool _force;

private:
    int import();
};

class DeleteLabelFile : public Cmd {
public:
    static const unsigned TYPE = 45;
    DeleteLabelFile(std::string fileName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _fileName;
};

}  // namespace PSS
