#pragma once
// What the result commands share: creating a project, naming result files,
// reading result files, and the command journal with its replay at start-up.
#include <cstdint>
#include <list>
#include <string>

#include "project/Bounds.h"

namespace Marshal {
class ISerializable;
}
namespace Project {
class Boss;
class Core;
class ResultRow;
}  // namespace Project
namespace Tarsel {
class FiberResult;
class CopperResult;
}  // namespace Tarsel

namespace PSS {

class Cmd;

class ResultCmdShared {
public:
    static const char* className;  // "ResultCmdShared"
    static const unsigned CHAN = 5;
    static const unsigned MAX_PROJECTS = Project::Bounds::MAX_PROJECTS;
    // Kept records beyond this many wait in the journal's own name, and
    // journaling commands are refused until one has gone.
    static const int MAX_KEPT_JOURNALS = 100;

    // ---- projects ----
    // A new empty project named name: its folder (named by the master), its
    // database and its master entry. folder receives the folder name; with
    // a core pointer, *core receives a copy of the new core (the caller's).
    // The Boss is closed again. A DAL code: 6 empty name, 5 name listed,
    // 12 at 100 projects, 14 no free space, or the failing step's code
    // (the master lookup's own, 13 or 7, when it cannot tell).
    static int addProjectHelper(std::string name, Project::Boss& boss, std::string& folder,
                                Project::Core** core);
    // The folder of a new project at path (a full path), holding the mark
    // of a folder the master does not list yet, both synced. 0 or 10, with
    // nothing left at path.
    static int makeProjectFolder(const std::string& path);
    // Once the master lists the project in path: the mark goes.
    static void finishProjectFolder(const std::string& path);
    // A new empty "DEFAULT" in a marked folder of its own below rootDir
    // (folder set to its name), listed in master; the mark stays. Nothing
    // is left below rootDir when it fails.
    static int addDefaultProject(const std::string& rootDir, const std::string& master,
                                 std::string& folder);
    // At start-up, before anything opens or makes a project, and after a
    // master rebuild: every project folder that the master does not list and
    // that holds the mark is removed (a kill cut its making short), as is an
    // unlisted empty one; a listed folder loses the mark. Other unlisted
    // folders stay for a master rebuild. Nothing when the master does not
    // open.
    static void removeUnfinishedProjects();

    // The folder of the label files ("/microsd_userdata/labels/"); no state.
    static std::string getLabelsDir();
    // At start-up: each registered label file's size is made the size of the
    // file in the folder (a kill between a replacement and its entry's
    // commit leaves the new file under the old size).
    static void resyncLabelFileSizes();

    // ---- result file names ----
    // base and extension (from the last "." on, the dot included).
    static void separateFileExtension(std::string name, std::string& base, std::string& extension);
    // The version digit before the extension; false when there is none.
    static bool getIndexFromFilename(std::string fileName, int& index);
    // rmSpChar(result name) + "_" + the digit after the previous file's
    // (0 after 9, or without one) + ".tst". -1 for an empty result name.
    static int getNextFilename(const std::string& resultName, const std::string& prevFileName,
                               std::string& newFileName);
    // fileName itself when the folder holds no such file, else the first
    // free of base(1) ... base(10) + extension; -1 when all are taken.
    static int nextAvailableFileName(std::string dirPath, std::string fileName,
                                     std::string& freeName);
    // A new result read from a result file (the caller deletes it), or null
    // and 4 missing, 9 unknown version, 7 damaged or cut, 2 otherwise.
    static int getFiberResult(const char* path, Tarsel::FiberResult*& result);
    static int getCopperResult(const char* path, Tarsel::CopperResult*& result);

    // ---- the command journal ----
    // Writes record as the journal file (one section) and syncs its folder.
    // 0; -1 when the file was not written; else the folder sync's code.
    // After a failure no record of its own is left at the path. A record
    // that nobody ended is moved aside first (keepJournal); when it cannot
    // be, it stays and the answer is -1 with nothing written.
    static int journalCmd(Marshal::ISerializable& record);
    // The same under the first free name of cmd-journal, cmd-journal(1) ...
    // cmd-journal(10), without syncs; path receives it. 0 or -1.
    static int journalCmd(Marshal::ISerializable& record, std::string& path);
    // Unlinks the journal file and syncs its folder; a missing file is fine.
    static void removeJournal();
    // Appends the journal files found (every name holding "cmd-journa",
    // except those set aside as damaged), in the folder's order.
    static void getJournalList(std::list<std::string>& paths);
    // At start-up, once requests are accepted: queues one recovery command
    // per readable journal file.
    static void replayJournalEntries();
    // 0 queued, or refused with the file left for the next start (set aside
    // as damaged when it can never be read); -1 or the reader's code.
    static int replayJournalCmd(std::string path);
    // The recovery command a record describes (owned by the caller), its
    // journal path set to path; null for bytes that are no record we run.
    static Cmd* create(const unsigned char* buffer, unsigned size, const std::string& path);
    // At start-up, before the replay and before anything else opens a
    // project: removes every temporary file a kill or a power loss left in
    // the folders the service writes (each project folder too), and, when no
    // live journal record remains (set-aside ones do not count), the result
    // files no row names that a cut-off store left: those not older than the
    // project's database as it was left, those named by rows that a commit
    // cut off had written (keyed past every committed key), and an older
    // version of a result whose row names a newer one.
    static void removeStrayResultFiles();
    // Row keys name rows of one project database only, and the records of
    // removals, moves and imports name their projects: a kept record must
    // not outlive the database it was written against. Called once the
    // master no longer lists projName as that database (deleted, or
    // rebuilt): every kept record naming projName ends. Project deletion
    // records are left alone.
    static void settleKeptJournals(const std::string& projName);
    // Before projName's database takes newName: every kept record naming
    // projName gets a copy naming newName under a free kept name (synced),
    // so that whichever name the master lists after a kill, that name's
    // record is there; the other finds no project and ends. A record that
    // names newName already meant an earlier project of that name and ends.
    // originals and copies receive the paths. 0, or -1 (no free name, a
    // write failed) with no copy left.
    static int copyKeptJournals(const std::string& projName, const std::string& newName,
                                std::list<std::string>& originals,
                                std::list<std::string>& copies);
    // Unlinks each journal file and syncs their folder.
    static void removeJournals(const std::list<std::string>& paths);
    // Before projName goes or its database is rebuilt (and again once the
    // rebuilt one is in place): each kept move record naming it on either
    // side that stopped halfway (a recorded source row's file gone from the
    // source) is run as at a start, so that the other project is left whole.
    static void finishKeptMoves(const std::string& projName);
    // Before projName's database is replaced by one rebuilt from its folder
    // (dir): for each kept move out of it that its database cannot judge
    // (the database does not read, or the move stopped halfway and could not
    // be finished), the result files in the destination's folder that no row
    // names and that dir does not hold get rows in the destination, unless
    // it holds their result. 0 (also when there is no master: nothing can be
    // named); the destination's code when it is listed but does not open,
    // or a row cannot be added: the rebuild must not go on.
    static int adoptKeptMovedFiles(const std::string& projName, const std::string& dir);
    // Before projName (whose folder is dir) goes: for each kept move into it
    // from another project, the recorded source rows' files that are in dir
    // and not in the source's folder go back there (synced), so that the
    // source's rows keep their files. 0 (also when the source is gone); the
    // source's code when its rows do not read, DAL_IO_ERROR when a file
    // cannot go back: the deletion must not go on.
    static int returnKeptMovedFiles(const std::string& projName, const std::string& dir);
    // The highest row key that a journal record holds of projName's
    // database (removals, and moves out of it); 0 when none.
    static int highestKeptKey(const std::string& projName);

    // ---- removing and moving stored results (ResultStoreShared.cpp) ----
    // Removes the rows (uncommitted, so a card too full for the databases'
    // journals refuses here, before anything is lost), deletes their result
    // files in order (one already gone counts as deleted), syncs the folder,
    // then commits. A file that cannot be deleted stops there with 10: its
    // row and the later ones stay with their files, the rows of the files
    // already gone go. consistent turns false only when rows stay whose
    // files are gone. fileStep and syncStep name the crash points passed
    // after each file and after the sync.
    static int deleteResults(Project::Boss& boss, const std::list<Project::ResultRow>& rows,
                             const char* cls, const char* fileStep, const char* syncStep,
                             bool& consistent);
    // Moves the results of rows from source to destination: the files into
    // its folder under their names (one already there counts as moved), the
    // folders synced, the rows added (not uploaded, in a label set of the
    // destination that holds them), then the source's rows of rows and of
    // alreadyMoved removed. A step that fails undoes the ones before it;
    // consistent turns false only when the undo fails too.
    static int moveResults(Project::Boss& source, Project::Boss& destination,
                           const std::list<Project::ResultRow>& rows,
                           const std::list<Project::ResultRow>& alreadyMoved, const char* cls,
                           bool& consistent);
    // The journal of a command that could not leave the store consistent,
    // kept for the replay at the next start under a name that the next
    // journaling command does not write over: the first free of
    // cmd-journal(1) ... cmd-journal(MAX_KEPT_JOURNALS). False when it stays
    // in the journal's own name (no free name, or the rename failed).
    static bool keepJournal();
    // The same for the record at path (a recovery's own file).
    static bool keepJournal(const std::string& path);
    // The first free of those names, as a path; empty when none is.
    static std::string freeKeptJournalPath();
    // A row's file name that names a file directly in its project's folder.
    static bool isResultFileName(const std::string& fileName);

    // ---- the external drive (DriveShared.cpp) ----
    // 0 with exists telling whether mntPath (less one trailing "/" or "\"
    // not at its start) is the folder of an entry of the mount table; 2 when
    // the table cannot be read, 6 for a null path (exists untouched).
    static int externalDriveExists(char const* mntPath, bool& exists);
    // DAL_SUCCESS when a drive is mounted at path, DAL_DRIVE_ERROR when the
    // folder is the unit's own (no mount on it, or it is, lies in or holds
    // one of the service's folders: nothing may be written or removed
    // there), or the mount table's failure.
    static int requireMountedDrive(const std::string& path, const char* cmdName);
    // A device folder name that a client passes: exactly one path component.
    static bool isDeviceFolderName(const std::string& name);
    // A folder itself at path, not a link to one (a trailing "/" is
    // ignored: it would follow a link).
    static bool isRealFolder(std::string path);
    // path, which starts with base, is reached from base through folders
    // only: every level below base, path itself included, is a real folder.
    static bool isRealFolderBelow(const std::string& base, const std::string& path);
    // f_bsize * f_bfree of the file system holding path; false when statfs fails.
    static bool driveFreeBytes(const std::string& path, uint64_t& bytes);

    // ---- databases rebuilt from the files (RebuildShared.cpp) ----
    // The database of the project folder dirPath (a full path) rebuilt from
    // its result files under the name projName, written as "project.sql.tmp"
    // and moved over "project.sql" by a synced rename; with addToMaster the
    // master lists it afterwards. Of two files of one result the older is
    // removed, only once the new database is in place.
    static int buildProjectDB(std::string dirPath, std::string projName, bool ignoreErrors,
                              bool addToMaster);
    // The master database of the projects root rebuilt from the project
    // folders, keeping the operators and label files of the old one when it
    // opens, and always listing "DEFAULT".
    static int buildMasterDB(std::string rootDir, bool ignoreErrors);
    // 0 with the newer of two result files of dir in newer, or -1.
    static int determineNewerResult(std::string dir, std::string fileA, std::string fileB,
                                    std::string& newer);
    // Settles a clash of row with the row of the same result name in the
    // open project: the newer file's row stays; the older file's name goes
    // to losers, for the caller to remove once its change is durable.
    static int handleResultConstraint(Project::Boss& boss, Project::ResultRow row,
                                      std::string& dir, std::list<std::string>& losers);
    // Appends a copy of the core of each folder of dirs below rootDir;
    // folders skipped (with ignoreErrors) leave dirs.
    static int getProjectCores(std::string rootDir, std::list<std::string>& dirs,
                               std::list<Project::Core>& cores, bool ignoreErrors);
    // Appends the names of the sub-folders of path; 2 when it cannot be opened.
    static int getProjectDirs(std::string path, std::list<std::string>& dirs);
    // The row a rebuild makes of the result file file of dir; false when it
    // does not read (status: the reader's) or cannot be looked at.
    static bool rowOfFile(const std::string& dir, const std::string& file, Project::ResultRow& row,
                          int& status);
    // Appends the names in path that end in ".tst", of any kind.
    static void getResultList(char const* path, std::list<std::string>& files);
    // At start-up: the temporary databases a rebuild cut short left in folder.
    static void removeRebuildTemporaries(const std::string& folder);
    // Copies the result files of folder (a plain folder of ".tst" files)
    // into the open project under their own names, each as a new row; a
    // result the project holds already goes to skipped. With ignoreErrors a
    // file that cannot be read or entered is passed over, else its code ends
    // the walk.
    static int importResults(std::string folder, Project::Boss& boss, bool ignoreErrors,
                             std::list<Project::ResultRow>& skipped);
    // The project rebuild, then the master rebuild, for the host.
    static int rebuildAll(std::string dirPath, std::string projName, bool ignoreErrors,
                          bool addToMaster);
};

// Result rows in byte order of their result names.
bool cmpResultRowName(const Project::ResultRow& a, const Project::ResultRow& b);

// printf-style log callback of the sectioned-file writer: one trace line.
void traceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace PSS
