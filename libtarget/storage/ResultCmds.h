#pragma once
// The commands of "/ResultManager" and the journal records that guard the
// commands changing the store in several steps. Each command runs once on
// the worker and answers with one response signal; a journal record becomes
// a command again when the journal is replayed at start-up, and answers
// nobody.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Cmd.h"
#include "marshal/Marshal.h"
#include "model/ResultTypes.h"
#include "project/Core.h"
#include "project/Lists.h"
#include "project/TestSet.h"

namespace PSS {

// ---- projects -----------------------------------------------------------------

class AddProject : public Cmd {
public:
    static const unsigned TYPE = 24;
    AddProject(std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _name;
    std::unique_ptr<Project::Core> _pCore;
};

class CloneProject : public Cmd {
public:
    static const unsigned TYPE = 25;
    CloneProject(std::string projName, std::string newProjName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    std::string _projName;
    std::string _newProjName;
    std::unique_ptr<Project::Core> _pCore;

private:
    int clone();
};

class SetProjectName : public Cmd {
public:
    static const unsigned TYPE = 32;
    SetProjectName(std::string projName, std::string newName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    std::string _projName;
    std::string _newName;
    std::unique_ptr<Project::Core> _pCore;
};

class GetProject : public Cmd {
public:
    static const unsigned TYPE = 23;
    GetProject(std::string projName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::unique_ptr<Project::Core> _pCore;
};

class GetProjectList : public Cmd {
public:
    static const unsigned TYPE = 19;
    explicit GetProjectList(unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    Project::ProjectSummaryList _projList;
};

class DeleteProject : public Cmd {
public:
    static const unsigned TYPE = 41;
    DeleteProject(std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    std::string _name;

private:
    int remove();
};

// ---- operators ------------------------------------------------------------------

class AddOperator : public Cmd {
public:
    static const unsigned TYPE = 26;
    AddOperator(std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _name;
};

class DeleteOperator : public Cmd {
public:
    static const unsigned TYPE = 26;  // the same number as AddOperator
    DeleteOperator(std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _name;
};

class GetOperatorList : public Cmd {
public:
    static const unsigned TYPE = 20;
    explicit GetOperatorList(unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::list<std::string> _opList;
};

// Named "SetOperatorName" in traces and statistics.
class SetOperator : public Cmd {
public:
    static const unsigned TYPE = 33;
    SetOperator(std::string projName, std::string opName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::string _opName;
    std::unique_ptr<Project::Core> _pCore;
};

// ---- test sets and cable ends -------------------------------------------------------

class AddTestSet : public Cmd {
public:
    static const unsigned TYPE = 31;
    AddTestSet(std::string projName, const unsigned char* bytes, unsigned count, unsigned reqID);
    ~AddTestSet() override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    int validateTestSet();

    std::string _projName;
    std::vector<unsigned char> _testSet;
    unsigned _testSetSize;
    int _newObjectID;
    Project::TestSet* _pTestSet;  // ours, unless the store took it
    std::unique_ptr<Project::Core> _pCore;

private:
    int add();
};

class ModifyTestSet : public Cmd {
public:
    static const unsigned TYPE = 39;
    ModifyTestSet(std::string projName, const unsigned char* bytes, unsigned count,
                  unsigned reqID);
    ~ModifyTestSet() override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    int validateTestSet();

    std::string _projName;
    std::vector<unsigned char> _testSet;
    unsigned _testSetSize;
    Project::TestSet* _pTestSet;
    std::unique_ptr<Project::Core> _pCore;

private:
    int modify();
};

class DeleteTestSet : public Cmd {
public:
    static const unsigned TYPE = 43;
    DeleteTestSet(std::string projName, int id, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    std::string _projName;
    int _id;
    std::unique_ptr<Project::Core> _pCore;
};

class SetActiveTestSet : public Cmd {
public:
    static const unsigned TYPE = 35;
    SetActiveTestSet(std::string projName, int id, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    int _id;
    std::unique_ptr<Project::Core> _pCore;
};

class SetActiveEnd : public Cmd {
public:
    static const unsigned TYPE = 36;
    SetActiveEnd(std::string projName, Tarsel::CableEnd end, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    Tarsel::CableEnd _end;  // any value a client sent; only 1 and 2 are used
    std::unique_ptr<Project::Core> _pCore;
};

class SetEndNames : public Cmd {
public:
    static const unsigned TYPE = 38;
    SetEndNames(std::string projName, std::string end1Name, std::string end2Name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::string _end1Name;
    std::string _end2Name;
    std::unique_ptr<Project::Core> _pCore;
};

// ---- journal records ------------------------------------------------------------------

// What every journal record shares: it is written to the journal by the
// command it guards and, read back at start-up, runs as a command that
// cannot be aborted, answers nobody and removes the journal file it came
// from once it has done its work.
class JournalRecord : public Cmd, public Marshal::ISerializable {
public:
    // Subsystem 145 in the upper half of a record's serial type identifier.
    static const uint32_t SUBSYSTEM = 145;
    static uint32_t serialTypeID(unsigned type) { return (SUBSYSTEM << 16) + type; }

    JournalRecord(const char* name, unsigned type, unsigned reqID);

    // The file the record was read from; empty in a record being written.
    const std::string& getJournalPath() const { return _journalPath; }
    void setJournalPath(const std::string& path) { _journalPath = path; }

protected:
    // Every record begins with its header (this class's serial type and
    // classVersion) and the request identifier; body writes the rest. The
    // header's length is filled in at the end.
    Marshal::StreamOpStatus writeRecord(Marshal::IObjectWriter& w, uint8_t classVersion,
                                        const std::function<void(Marshal::IObjectWriter&)>& body);
    // Reads and checks that header, then the identifier into id, then body
    // reads the rest (false: it could not), then the length is checked. The
    // caller takes over what it read only after STREAM_OK.
    Marshal::StreamOpStatus readRecord(Marshal::IObjectReader& r, uint8_t classVersion,
                                       uint32_t& id,
                                       const std::function<bool(Marshal::IObjectReader&)>& body);

    // The end of every recovery run: after a success the journal file goes
    // (its folder synced), after a failure it stays for the next start when
    // keep is true; the status is the mapped code. Completing a removal or
    // a move is safe whenever it happens; an undo that takes a whole project
    // is not, once the project has been in use: such records pass false.
    void endRecovery(int dal, bool keep = true);

    std::string _journalPath;
};

// Guards DeleteProject: at start-up a project that the master no longer
// lists loses its folder; one that it still lists is kept whole.
class DeleteProjectRecovery : public JournalRecord {
public:
    static const unsigned TYPE = 42;
    static const uint8_t CLASS_VERSION = 1;

    DeleteProjectRecovery();
    DeleteProjectRecovery(std::string projName, std::string dirPath, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;

    std::string _projName;
    std::string _dirPath;

private:
    int folderIsOrphan(bool& orphan);
};

}  // namespace PSS
