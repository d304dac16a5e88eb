#pragma once
// The group tree of a limit or cable database: named groups below a root
// "/", each holding objects of one type, listed to clients like folders.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "model/FiberObjects.h"

namespace PSS {

struct GroupRow {
    GroupRow() = default;
    GroupRow(int k, int t, const std::string& n, int p, int o, int r)
        : key(k), type(t), name(n), parentKey(p), orderIndex(o), regionCodes(r) {}

    int key = -1;  // -1: not stored
    int type = 0;
    std::string name;
    int parentKey = -1;
    int orderIndex = 0;
    int regionCodes = 0;  // bit mask of the regions the group is shown in
};

// Table operations return SQLite codes (0 success) or -1 for their own
// checks; addGroup returns DAL codes. Nothing here starts a transaction.
class GroupsTable {
public:
    // Deepest group tree a walk follows; a deeper one is taken as damaged.
    static constexpr int MAX_DEPTH = 256;

    GroupsTable(sqlite3* db, const std::string& table, const char* className);
    virtual ~GroupsTable() = 0;

    // The table and its root (key 1, type 0, name "/", its own parent).
    int create();
    // Inserts a group under row.parentKey; the key is SQLite's.
    int insertRow(const GroupRow& row);
    int getRow(int key, GroupRow& row);
    int getRootKey(int& key);
    int getSubGroupKey(int type, const std::string& name, int parentKey, bool& found, int& key);
    // Children of any type within the region mask, by orderIndex.
    int getSubGroupKeys(int parentKey, int regionMask, std::vector<int>& keys);
    int hasSubgroups(int type, int key, int regionMask, bool& has);
    // Children of one type within the region mask, by orderIndex.
    int getSubGroups(int type, int parentKey, int regionMask, std::vector<GroupRow>& rows);
    // Appends the non-empty components between "/"s: "", "/" and "//" name the root.
    static void splitPath(const std::string& path, std::vector<std::string>& components);
    // Adds the last component of path below its existing parent. DAL code:
    // 2 null path, 6 no component, a missing parent or a bad name, else the
    // mapped result of the insert (5 for a group that exists).
    int addGroup(const char* path, int type, int orderIndex, int regionCodes);
    // Every component must be a group of `type`; only the root matches any.
    int getGroupKey(const char* path, int type, bool& found, int& key);
    // "/" for a group whose parent is the root, else "/A/B".
    int getCompleteParentPath(int key, std::string& path);

protected:
    // Objects of a leaf group that pass the derived table's filter.
    using LeafCount = std::function<int(int key, int& count)>;
    // Whether the child passes the derived table's own rule.
    using Accept = std::function<bool(const GroupRow& child)>;

    // A leaf is empty when leafCount gives 0; a group with children when
    // every child is empty (its own objects are not looked at).
    int isEmptyWalk(int key, int regionMask, const LeafCount& leafCount, bool& empty,
                    int depth = 0);
    // isEmptyWalk over a tree read beforehand (see listWalk).
    int isEmptyIn(const void* tree, int key, int regionMask, const LeafCount& leafCount,
                  bool& empty, int depth);
    // Appends the visible, non-empty children of type at path. DAL code.
    int listWalk(const char* path, int type, int regionMask, const LeafCount& leafCount,
                 const Accept& accept, Tarsel::FolderMetadataList& list);

    sqlite3* _db;
    std::string _table;
    const char* _cls;
};

}  // namespace PSS
