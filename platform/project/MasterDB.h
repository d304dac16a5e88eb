#pragma once
// The master database "master.sql": the projects (name, folder, summary),
// the operator names and the label files. Every function uses the database
// for the one operation; the first argument is its path.
// Results are DAL codes (0 success, 13 when the database is missing) unless
// said otherwise. The connection itself is kept between operations while the
// file stays the same one.
#include <sqlite3.h>

#include <chrono>
#include <list>
#include <string>

#include "project/Lists.h"

namespace Project {

class Core;

class MasterDB {
public:
    // Schema version written into the version table of every database of
    // the store (master and projects).
    static const int _schemaVersion;
    static constexpr unsigned MAX_LABEL_FILES = 500;

    // A new, empty master database (a file already at the path is
    // replaced). An SQLite result: SQLITE_OK (0) on success.
    static int create(const std::string& path);

    // 0 and the folder, 4 when the name is not listed. With unitResults
    // and unitBytes, also what getTotalResultUsage answers, read with the
    // folder in one look at the file.
    static int getProjectDir(const std::string& path, const std::string& name,
                             std::string& folder, int* unitResults = nullptr,
                             long long* unitBytes = nullptr);
    static int getNumProjects(const std::string& path, int& count);
    // The lowest folder number that no project of the master uses and that
    // does not exist beside the master database; 12 when maxProjects are
    // listed already.
    static int getNextAvailableProjectDir(const std::string& path, std::string& folder,
                                          int maxProjects);

    // 5 when the name or the folder is taken; 6 for a name that is empty or
    // over its bound (Bounds::fileNameFits) or a folder name that is not one
    // path component.
    static int addEmptyProject(const std::string& path, const std::string& name,
                               const std::string& folder);
    // The core's name in that folder with the core's summary. With replace,
    // an entry of the same name is brought up to date (folder included);
    // without, an existing name gives 5.
    static int addProject(const std::string& path, const Core& core, const std::string& folder,
                          bool replace);
    static int deleteProject(const std::string& path, const std::string& name);  // 4 unknown
    static int getProjectList(const std::string& path, ProjectSummaryList& list);
    // Brings the summary of the core's entry in line with the core; 4 when
    // the master does not list the core's name.
    static int labelSetChange(const std::string& path, const Core& core);
    // The same for a change the project's own database is about to commit
    // (4 when the master does not list the core's name). While usage is
    // held, it is written later, without looking the entry up: with the next
    // write of the master or read of its summaries by this process, or by
    // writeUsage; a kill before that is made good by resyncUsage at the next
    // start.
    static int updateUsage(const std::string& path, const Core& core);
    // Only for a process that is the one writer of the store: another's
    // writes between would be overwritten.
    static void holdUsage(bool hold);
    // Whether changes wait to be written, and since when.
    static bool usageWaiting(std::chrono::steady_clock::time_point* since = nullptr);
    // Writes the waiting changes in one transaction; a DAL code. Changes that
    // could not be written wait still, unless their master is gone, damaged
    // or of another version.
    static int writeUsage();
    // Brings every project's summary in the master in line with the
    // project's own database, which is the truth: the two are written in
    // separate transactions, and a power loss between them leaves the master
    // behind or ahead. Projects that do not open are passed over.
    static int resyncUsage(const std::string& path);
    // Renames an entry; 4 unknown, 5 when the new name is taken.
    static int renameProject(const std::string& path, const std::string& oldName,
                             const std::string& newName);

    // Operators, in the order they were added; 5 for a name already listed,
    // 4 when deleting one that is not; adding: 6 for a name over
    // Bounds::MAX_NAME_BYTES, 12 when Bounds::MAX_OPERATORS are listed.
    static int addOperator(const std::string& path, const std::string& name);
    static int deleteOperator(const std::string& path, const std::string& name);
    static int getOperatorList(const std::string& path, std::list<std::string>& names);

    // Results on the unit and their bytes, from the projects' summaries.
    static int getTotalResultUsage(const std::string& path, int& count, long long& bytes);

    // Label files, by bare name, in the order they were added.
    static int getLabelFileList(const std::string& path, std::list<std::string>& names);
    static int getLabelFileRows(const std::string& path, std::list<LabelFileRow>& rows);
    static int getLabelFileUsage(const std::string& path, int& count, long long& totalSize);
    static int labelFileExists(const std::string& path, const std::string& name, bool& exists);
    // 6 for a name that is not a bare file name, 5 when registered, 12 when
    // MAX_LABEL_FILES are registered.
    // With replace, an entry of the name goes first, in the same transaction:
    // a replaced file is never left unlisted.
    static int insertLabelFile(const std::string& path, const std::string& name, int size,
                               bool replace = false);
    static int removeLabelFile(const std::string& path, const std::string& name);  // 4 unknown
    // The size of a registered file, in place (its order kept); 4 unknown.
    static int setLabelFileSize(const std::string& path, const std::string& name, int size);
    static int removeAllLabelFiles(const std::string& path);

    // Opens the master for one operation: 13 when there is no file, 7 when
    // it is not a master database of this store.
    static int open(const std::string& path, sqlite3*& db);
};

// Reads on a master database handle the caller opened. SQLite results.
class ProjectTable {
public:
    // Every project entry, in name order.
    static int getRows(sqlite3* db, std::list<ProjectRow>& rows);
    static int isDirNameUsed(sqlite3* db, const std::string& folder, bool& used);
};

// A client-given folder or file name is usable only as one path component.
bool isBareName(const std::string& name);

}  // namespace Project
