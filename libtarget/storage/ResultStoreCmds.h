#pragma once
// The commands on stored results of "/ResultManager": storing fiber and
// copper tests, reading tests, metadata and summary listings, and renaming,
// removing, moving and marking results uploaded. A stored result is a row
// of its project's database and one result file in the project's folder;
// every command keeps the two in step, also when a step fails.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Cmd.h"
#include "model/CopperResult.h"
#include "model/FiberResult.h"
#include "model/FiberResultMetadata.h"
#include "model/ResultSummaryList.h"
#include "model/ResultTypes.h"
#include "project/Core.h"
#include "project/ResultRow.h"
#include "storageif/ResultFilter.h"

namespace Project {
class Boss;
}

namespace PSS {

// ---- storing tests ----------------------------------------------------------------

// What the two store commands share: the request, and the core of the
// project once the store succeeded.
class StoreTestCmd : public Cmd {
public:
    StoreTestCmd(const char* name, unsigned type, std::string projName, std::string resName,
                 const unsigned char* bytes, unsigned count, bool replace, bool remove,
                 bool autoLabelMode, unsigned reqID);
    // Both dump what the request asked and the core once stored.
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

    // Whether to advance the project's next label past the stored result:
    // only in auto label mode, and only for a result of the active label
    // set or when the active set counts up by itself. 0, or 1 when a label
    // set lookup failed.
    int setAdvanceNextLabel(Project::Boss& boss, int labelSetID, bool& advance);

    std::string _projName;
    std::string _resName;
    std::vector<unsigned char> _test;
    unsigned _testSize;
    bool _replace;
    bool _remove;
    bool _autoLabelMode;
    std::unique_ptr<Project::Core> _pCore;

protected:
    // Fiber only: the "ignoreWarnings" flag, dumped among the request's.
    virtual const bool* ignoreWarnings() const { return nullptr; }
};

class StoreFiberTest : public StoreTestCmd {
public:
    static const unsigned TYPE = 4;
    StoreFiberTest(std::string projName, std::string resName, const unsigned char* bytes,
                   unsigned count, bool replace, bool remove, bool ignoreWarnings,
                   bool autoLabelMode, unsigned reqID);
    void run() override;

    // Decodes the test and merges it into result (which then owns it).
    int mergeFiberTest(Tarsel::FiberResult*& result, const unsigned char* bytes, unsigned size,
                       int& mergeFlags, bool replace, bool ignoreWarnings);
    // Writes the result under path, then stores its row; replacing is the
    // row the new result takes the place of (with "remove"), or null.
    int writeFiberResult(Project::Boss& boss, Tarsel::FiberResult* result, std::string path,
                         Project::Core*& core, const Project::ResultRow* replacing);
    // The result's file, written in the temporary folder, measured against
    // the free space and copied to path; size is the copy's allocated bytes.
    int writeFiberResultFile(const char* path, uint32_t& size, Tarsel::FiberResult* result);

    bool _ignoreWarnings;

protected:
    const bool* ignoreWarnings() const override { return &_ignoreWarnings; }
};

class StoreCopperTest : public StoreTestCmd {
public:
    static const unsigned TYPE = 72;
    StoreCopperTest(std::string projName, std::string resName, const unsigned char* bytes,
                    unsigned count, bool replace, bool remove, bool autoLabelMode, unsigned reqID);
    void run() override;

    int mergeTest(Tarsel::CopperResult*& result, const unsigned char* bytes, unsigned size,
                  int& mergeFlags, bool replace);
    int writeResult(Project::Boss& boss, Tarsel::CopperResult* result, std::string path,
                    Project::Core*& core, const Project::ResultRow* replacing);
    int writeResultFile(const char* path, uint32_t& size, Tarsel::CopperResult* result);
};

// ---- reading ------------------------------------------------------------------------

class GetFiberTest : public Cmd {
public:
    static const unsigned TYPE = 3;
    GetFiberTest(std::string projName, std::string resName, Tarsel::FiberTestType type,
                 unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::string _resName;
    Tarsel::FiberTestType _type;
};

class GetCopperTest : public Cmd {
public:
    static const unsigned TYPE = 73;
    GetCopperTest(std::string projName, std::string resName, unsigned reqID);
    void run() override;

    std::string _projName;
    std::string _resName;
};

class GetFiberTestMD : public Cmd {
public:
    static const unsigned TYPE = 2;
    GetFiberTestMD(std::string projName, std::string resName, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    std::string _resName;
    Tarsel::FiberResultMetadata _md;
};

// "GetResultSummaryList".
class GetResultMD : public Cmd {
public:
    static const unsigned TYPE = 1;
    GetResultMD(std::string projName, ResultSortField rsf, SortOrder rso,
                const ResultFilter& filter, unsigned maxResMD, unsigned offset, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

    std::string _projName;
    ResultSortField _rsf;
    SortOrder _rso;
    ResultFilter _filter;
    unsigned _maxResMD;
    unsigned _offset;
};

// ---- changing stored results ------------------------------------------------------------

class RenameResult : public Cmd {
public:
    static const unsigned TYPE = 62;
    RenameResult(std::string projName, std::string oldName, std::string newName, bool force,
                 unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    // The result of oldPath, renamed, written straight to newPath (synced);
    // size is the new file's allocated bytes.
    int renameFiberResultInFile(std::string oldPath, std::string newPath, std::string newName,
                                uint32_t& size);
    int renameCopperResultInFile(std::string oldPath, std::string newPath, std::string newName,
                                 uint32_t& size);

    std::string _projName;
    std::string _oldName;
    std::string _newName;
    bool _force;
    std::unique_ptr<Project::Core> _pCore;

private:
    int rename(Project::Boss& boss);
};

// "RemoveResults".
class DeleteResults : public Cmd {
public:
    static const unsigned TYPE = 5;
    // names: every result when empty; the command owns the list.
    DeleteResults(std::string projName, std::list<std::string>* names, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    int getRowsFromSrc(Project::Boss& boss, std::list<Project::ResultRow>& rows);

    std::string _projName;
    std::unique_ptr<std::list<std::string>> _resultNames;
    std::unique_ptr<Project::Core> _pCore;

private:
    int remove(Project::Boss& boss);
};

class MoveResults : public Cmd {
public:
    static const unsigned TYPE = 63;
    // names: every result when empty; the command owns the list.
    MoveResults(std::string srcProj, std::string destProj, std::list<std::string>* names,
                bool force, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs();

    int openProjects(Project::Boss& source, Project::Boss& destination);
    int getRowsFromSrc(Project::Boss& source, std::list<Project::ResultRow>& rows);
    // Deletes the destination's results of the given rows (files, folder
    // sync, rows).
    int removeRowsFromDest(Project::Boss& destination, std::list<Project::ResultRow>& rows);
    // Moves the files into the destination's folder and the rows into its
    // database, then removes the source's rows; undone when a step fails.
    int moveRowsAndFiles(Project::Boss& source, Project::Boss& destination,
                         std::list<Project::ResultRow>& rows);

    std::string _srcProj;
    std::string _destProj;
    std::unique_ptr<std::list<std::string>> _resultNames;
    bool _force;
    std::list<std::string> _duplicates;
    std::unique_ptr<Project::Core> _pSrcCore;
    std::unique_ptr<Project::Core> _pDestCore;

private:
    int move(Project::Boss& source, Project::Boss& destination,
             std::list<Project::ResultRow>& dups);
    bool _consistent = true;
};

class MarkUploadedResults : public Cmd {
public:
    static const unsigned TYPE = 59;
    // The most bytes an uploaded-results file may have: far more than the
    // identifiers of every result the unit can hold.
    static const unsigned MAX_FILE_SIZE = 1024 * 1024;

    MarkUploadedResults(std::string projName, std::string filePath, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    // The identifiers the file lists; false when it is not such a file.
    bool getRowIDs(std::list<unsigned>& ids);

    std::string _projName;
    std::string _filePath;
    std::unique_ptr<Project::Core> _pCore;
};

}  // namespace PSS
