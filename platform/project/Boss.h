#pragma once
// One project of the store, opened for one command run: its database
// ("project.sql" in the project's folder) stays open from open until close().
// Every operation returns a DAL code (0 success; 13 when no project is open)
// unless said otherwise. Operations that take the master path keep the
// project's entry in the master database in step once their own change is
// committed.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project/Bounds.h"
#include "project/Core.h"
#include "project/LabelSet.h"
#include "project/ResultRow.h"
#include "project/TestSet.h"

namespace PSS {
class ResultFilter;
}
namespace Sql {
class Db;
}
namespace Tarsel {
class ResultSummaryList;
}

namespace Project {

class Boss {
public:
    static const char* const PROJECT_DB_NAME;     // "project.sql"
    static constexpr unsigned MAX_RESULTS = Bounds::MAX_PROJECT_RESULTS;
    static constexpr unsigned MAX_TEST_SETS = Bounds::MAX_TEST_SETS;
    static constexpr unsigned MAX_LABEL_SETS = Bounds::MAX_LABEL_SETS;

    Boss();
    ~Boss();  // closes
    Boss(const Boss&) = delete;
    Boss& operator=(const Boss&) = delete;

    // ---- master lookups (no project needs to be open) ----
    // 0 and the folder name, 4 when not listed, 13 when the master is missing.
    // With unitResults and unitBytes, the unit's usage too (MasterDB::getProjectDir).
    int getProjectDirFromMaster(const std::string& masterPath, const std::string& name,
                                std::string& folder, int* unitResults = nullptr,
                                long long* unitBytes = nullptr);

    // ---- opening, creating, closing ----
    // Where open gets its connection. KEPT: from the connections kept between
    // commands (Sql::Pool), for the store's own databases. OWN, OWN_READ_ONLY:
    // one of this Boss alone that close() closes, for a database elsewhere (a
    // drive's, a copy in "/tmp/"): nothing stays open on it after the command,
    // and a read-only one writes nothing, not even the rollback of a journal
    // left beside it (such a file does not open).
    enum Connection { KEPT, OWN, OWN_READ_ONLY };
    int openProject(const std::string& folderPath);  // "project.sql" in the folder
    int open(const std::string& folderPath, const std::string& dbFileName,
             Connection connection = KEPT);
    // A new empty project database (a file already there is replaced); with
    // makeFolder the folder is created first with `mode`. The Boss does not
    // open it.
    int create(const std::string& folderPath, bool makeFolder, unsigned mode);
    // The same with a named database file created with file mode `mode`.
    int create(const std::string& folderPath, const std::string& dbFileName, bool makeFolder,
               unsigned mode);
    // Safe in every state and more than once; an open transaction rolls back.
    void close();
    bool isOpen() const { return _db != nullptr; }
    // With on, each open leaves its read transaction open, so that the
    // reads that follow share its lock of the file instead of each taking
    // one; it ends at the first write, at endReads or at close. Only for a
    // caller that opens no other connection to the same file meanwhile:
    // the held lock would keep that one from committing.
    void holdReads(bool on) { _holdReads = on; }
    void endReads();

    Core* core() { return _core.get(); }
    const Core* core() const { return _core.get(); }
    // The folder as it was opened, without a trailing "/".
    const std::string& getProjectDir() const { return _dir; }
    std::string getFullProjectFilePath() const;
    std::string getName() const;

    // ---- the core (in memory until storeCore) ----
    void setName(const std::string& name);
    void setOpName(const std::string& name);
    void setSite(const std::string& site);
    void setEndNames(const std::string& end1, const std::string& end2);
    int setActiveEnd(int end);              // 1 or 2, else 6
    int setActiveTestSet(int id);           // 4 for a set the project lacks
    // Also moves the next label to the set's first label without a result.
    int setActiveLabelSet(int id);          // 4 for a set the project lacks
    int setNextLabel(const std::string& label);
    // Writes the core, its counters brought up to date from the result rows.
    int storeCore();
    // Renames the project here and in the master; the folder stays. 4 when
    // the master does not list the project, 5 when the new name is taken.
    int changeProjectName(const std::string& newName, const std::string& masterPath);
    // Copies the other open project's setup into this one: test sets and
    // label sets (a set of the same definition, or a test set of the same
    // kind and name, is replaced rather than added), operator, site, end
    // names, active end, active sets and next label. Not the name, not the
    // results. Writes the core too.
    int merge(Boss& other);

    // ---- test sets (each persists itself) ----
    // Stores a copy of the set under a new ID (given in id and set->getID()).
    int addTestSet(TestSet*& set, int& id);
    // Replaces the set of the same ID; 4 when there is none.
    int modifyTestSet(TestSet*& set);
    // 4 when there is none; a removed active set leaves no active set.
    int removeTestSet(int id);

    // ---- label sets ----
    // New sets that this Boss owns (until it is destroyed); 6 for settings
    // that make no set, 12 for a sequence of more than 5000 labels.
    int createSeqLabelSet(const std::string& start, const std::string& end, unsigned resultType,
                          unsigned testTypeVec, LabelSet*& set);
    int createAILabelSet(const std::string& start, int maxLength, LabelSet*& set);
    int createRandomLabelSet(const std::string& name, const std::string& fileName, unsigned count,
                             unsigned resultType, unsigned testTypeVec, LabelSet*& set);
    // Store a copy of the set under a new ID (set->getID() gives it).
    int addSeqLabelSet(LabelSet* set, const std::string& masterPath);
    int addAILabelSet(LabelSet* set);
    // The labels (1 to 60 bytes each, at most 5000) become the set's.
    int addRandomLabelSet(LabelSet* set, const std::list<std::string>& labels,
                          const std::string& masterPath);
    // Replace the project's set of that ID (4 when none, 6 when the kind
    // differs). They take the set whatever the result, and delete it.
    int modSeqLabelSet(LabelSet* set, const std::string& masterPath);
    int modAILabelSet(LabelSet* set);
    int modRandomLabelSet(LabelSet* set, const std::string& masterPath);
    // 4 when none; rows of the set no longer belong to one; the core is
    // written too.
    int removeLabelSet(int id, const std::string& masterPath);
    // The set's labels in order (at most 5000).
    int getAllLabels(int labelSetID, std::list<std::string>& labels);
    // Up to max labels that have no result yet, from the set's cursor (the
    // project's next label when the set is the active one, else its first
    // label); nextIndex is the position of the first of them in the set.
    int getNextLabels(int labelSetID, int testSetID, int cableEnd, unsigned max,
                      std::list<std::string>& labels, int& nextIndex);
    int getActiveLabelSet(int& id);
    int getLabelSetType(int id, int& type);  // 4 when none
    // Label set for a new row: the active set when it holds the name, else
    // the first set that does; 0 when none.
    int determineResultRowLSID(const std::string& name, unsigned resultType, int& id);
    // The first set (by ID) that holds the name; 0 when none.
    int searchLabelSetsforMatch(const std::string& name, unsigned resultType, int& id);
    // Both an active test set and an active label set that exist.
    bool haveActiveConfiguration();
    int getNumRandomLabelRows(int labelSetID, int& rows);
    int getNumRandomLabelRows(int& rows);
    // Tests planned by bounded label sets, and tests of results outside them.
    int getNumTestsFromBoundedSets(unsigned& n);
    int getNumManualTests(unsigned& n);

    // ---- results ----
    int getNumResults(int& n);
    // 0 also when there is none: the row's ID is then -1.
    int getResultRow(const std::string& name, ResultRow& row);
    int resultExists(const std::string& name, bool& exists);
    // Every row in key order (uploaded ones left out with skipUploaded).
    int getResultRows(bool skipUploaded, std::list<ResultRow>& rows);
    // The key and file name of each result row of the database in
    // folderPath as it lies on the medium, a transaction cut off included:
    // its rollback journal is neither played nor touched. A DAL code.
    static int getResultFilesAsLeft(const std::string& folderPath,
                                    std::list<std::pair<int64_t, std::string>>& rows);
    // The highest result key the project ever gave (0 before the first).
    int getLastResultKey(int64_t& key);
    // The rows of those names / keys that exist, in the order asked.
    int getResultRows(const std::list<std::string>& names, std::list<ResultRow>& rows);
    int getResultRows(const std::list<int>& keys, std::list<ResultRow>& rows);
    // A page of rows: those that pass the filter, ordered by the field,
    // skipping offset, at most max (0: no limit).
    enum SortField { SORT_NAME = 0, SORT_DATE = 1, SORT_TYPE = 2, SORT_STATUS = 3, SORT_SIZE = 4 };
    int getResultRowsPage(int sortField, bool descending,
                          const std::function<bool(const ResultRow&)>& filter, unsigned max,
                          unsigned offset, std::list<ResultRow>& rows);
    // The summaries of the rows that pass the filter, ordered by the field
    // (PSS::ResultSortField) in the order (PSS::SortOrder), skipping offset,
    // at most max (0: no limit); the list's total is the number that passed.
    // 6 for an unknown field or order.
    int getResultSummaryList(unsigned sortField, unsigned sortOrder,
                             const PSS::ResultFilter& filter, unsigned max, unsigned offset,
                             Tarsel::ResultSummaryList& list);
    int getTimestampsFromDB(long& first, long& last);

    // Stores the row under its result name: a row of that name is replaced
    // (keeping its key), otherwise a new key is given (12 at 5000 rows). With
    // advance the next label moves on past the result, in the same
    // transaction.
    int addResultRow(const ResultRow& row, bool advance, const std::string& masterPath);
    // New rows under keys of this project (their own IDs are not used); 3 if
    // a name is taken, 12 beyond 5000 rows; all or nothing.
    int addResultRows(const std::list<ResultRow>& rows, const std::string& masterPath);
    // Removes the rows (by key; by name for a row without one).
    int removeResults(const std::list<ResultRow>& rows, const std::string& masterPath);
    // 4 when the old name has no row, 5 when the new name has one.
    int renameResult(const std::string& oldName, const std::string& newName,
                     const std::string& newFileName, unsigned size, const std::string& masterPath);
    int markUploadedResults(const std::list<unsigned>& ids, const std::string& masterPath);
    // Moves out of rows those whose names this project holds (into dups);
    // destRows receives this project's rows of those names.
    int splitOutDuplicates(std::list<ResultRow>& rows, std::list<ResultRow>& dups,
                           std::list<ResultRow>& destRows);

    // ---- batches ----
    int startTransaction();
    int addResultRow_NoTransaction(const ResultRow& row);     // 3 for a name taken
    int updateResultRow_NoTransaction(const ResultRow& row);  // by key; 4 none, 3 name taken
    // Moves the next label past labels of the active set that have results.
    int updateActiveCursor();
    int updateTimestamps();
    // Rows added from now on get keys above last (a new database starts at
    // 1): keys that records outside the database still hold stay unused.
    int reserveResultKeys(int last);
    int commitTransaction();
    // Undoes the batch, the core in memory included.
    int rollbackTransaction();

private:
    typedef std::map<int, int> IdMap;
    // The steps of merge, inside its transaction: the test sets, the label
    // sets (ids maps the other project's set IDs to those here), then the
    // core's own fields.
    int mergeTestSets(const Core& src, IdMap& ids);
    int mergeLabelSets(Boss& other, IdMap& ids);
    int mergeCore(const Core& src, const IdMap& testSetIDs, const IdMap& labelSetIDs);
    // The labels of a random label set, replaced whole.
    int replaceRandomLabels(int id, const std::list<std::string>& labels);
    int requireOpen() const;
    // open with a connection of this Boss's own.
    int openOwn(const std::string& path, bool readOnly);
    // The version and the core of the database just opened.
    int checkAndLoad();
    int loadCore(Core& core);
    int checkCoreBounds();
    int writeCore();
    int refreshStats();
    // The counters after one row came in (and, with old, one of its name went
    // out); rowsBefore is what the table held before, counted in the same
    // transaction.
    int countIn(const ResultRow& row, const ResultRow* old, int rowsBefore);
    int loadTestSets(TestSetList& list);
    int loadLabelSets(LabelSetList& list);
    int insertResult(const ResultRow& row, int* rowsBefore = nullptr);
    int countResults(int& n);
    int labelSetHolds(const LabelSet& set, const std::string& name, unsigned resultType,
                      bool& holds);
    int firstFreeLabel(const LabelSet& set, const std::string& from, std::string& label,
                       long long& index);
    int advanceNextLabel(const std::string& storedName);
    int insertLabelSet(LabelSet& set, const std::list<std::string>* labels);
    int replaceLabelSet(std::unique_ptr<LabelSet> set, int kind, const std::string& masterPath);
    int addLabelSetChecked(LabelSet* set, int kind, const std::list<std::string>* labels,
                           const std::string& masterPath);
    int insertTestSet(const TestSet& set, int& id);
    int updateMaster(const std::string& masterPath);
    // After a rollback: the core as committed, and the master's usage of
    // the project set back to it when a change rolled back had updated it.
    int reloadCommitted();
    // Runs body in a transaction of its own unless a batch is open; on
    // failure the core is reloaded from the database.
    int inTransaction(const std::function<int()>& body);
    bool hasResult(const std::string& name);

    std::unique_ptr<Sql::Db> _conn;  // from the pool, back to it on close (unless _own)
    bool _own = false;               // _conn is this Boss's alone
    sqlite3* _db;                    // its handle
    bool _batch;
    bool _holdReads = false;
    bool _reading = false;  // open's read transaction is still open
    std::string _dir;
    std::string _dbFile;
    std::unique_ptr<Core> _core;
    // The master given usage of a change not yet committed; empty otherwise.
    std::string _usageMaster;
    std::vector<std::unique_ptr<LabelSet>> _created;  // sets made by create*LabelSet
};

}  // namespace Project
