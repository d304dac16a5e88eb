/*
 * Keeps a tree of named groups in one SQLite table, where a row points to its parent by key and
 * the root points to itself. Paths are split into names and resolved from the root downwards, one
 * query per name. Emptiness is decided at the leaves by a count the caller supplies: isEmptyWalk
 * queries the table group by group, while listWalk loads it once into a Tree and asks isEmptyIn.
 * Walks along the tree are bounded by MAX_DEPTH, so a damaged parent chain ends in an error.
 * Lookups return SQLite codes or -1; addGroup and listWalk translate them to DAL codes.
 */
#include "GroupsTable.h"

#include <algorithm>
#include <unordered_map>

#include "DBTables.h"
#include "StorageIF.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

using dbt::CHAN;
using dbt::SqlText;

GroupsTable::GroupsTable(sqlite3* db, const std::string& table, const char* className)
    : _db(db), _table(table), _cls(className) {
    TARSEL_ASSERT_FLUSH(db);
}

GroupsTable::~GroupsTable() {}

int GroupsTable::create() {
    SqlText sql(sqlite3_mprintf(
        "CREATE TABLE '%q' (key INTEGER PRIMARY KEY, type INTEGER, name TEXT, parentKey INTEGER, "
        "orderIndex INTEGER, regionCodes INTEGER, UNIQUE(type, name, parentKey))",
        _table.c_str()));
    int rc = Sql::exec(_db, sql.get());
    if (rc != SQLITE_OK) {
        DBT_TRACE_SQL(_cls, _db, rc);
        return rc;
    }
    // The root is key 1 with parentKey 1. getRootKey insists on this self-reference, and the child
    // queries exclude it with parentKey != key. Region codes of -1 have every bit set, so the root
    // matches any non-zero region mask.
    SqlText root(sqlite3_mprintf("INSERT INTO '%q' (key, type, name, parentKey, orderIndex, "
                                 "regionCodes) VALUES ('%i', '%i', '%q', '%i', '%i', '%i')",
                                 _table.c_str(), 1, 0, "/", 1, 0, -1));
    rc = Sql::exec(_db, root.get());
    if (rc != SQLITE_OK) DBT_TRACE_SQL(_cls, _db, rc);
    return rc;
}

// The key in row is ignored, as SQLite assigns one. Only the form of parentKey is checked here,
// not that such a group exists; addGroup makes sure of that by looking the parent up. A second
// group with the same type, name and parent breaks the UNIQUE rule and returns its error.
int GroupsTable::insertRow(const GroupRow& row) {
    if (!isValidKey(row.parentKey)) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid Key: %d", row.parentKey);
        return -1;
    }
    SqlText sql(sqlite3_mprintf(
        "INSERT INTO '%q' (type, name, parentKey, orderIndex, regionCodes) VALUES (?, ?, ?, ?, ?)",
        _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(_cls, _db, st.prepareResult());
        return st.prepareResult();
    }
    st.bind(1, row.type).bind(2, row.name).bind(3, row.parentKey).bind(4, row.orderIndex)
        .bind(5, row.regionCodes);
    int rc = st.run();
    if (rc != SQLITE_OK) DBT_TRACE_SQL(_cls, _db, rc);
    return rc;
}

namespace {

void fill(const Sql::Stmt& st, GroupRow& row) {
    row.key = st.colInt(0);
    row.type = st.colInt(1);
    row.name = st.colText(2);
    row.parentKey = st.colInt(3);
    row.orderIndex = st.colInt(4);
    row.regionCodes = st.colInt(5);
}

}  // namespace

int GroupsTable::getRow(int key, GroupRow& row) {
    if (!isValidKey(key)) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid Key.");
        return -1;
    }
    SqlText sql(sqlite3_mprintf("SELECT key, type, name, parentKey, orderIndex, regionCodes FROM "
                                "'%q' WHERE key = ?",
                                _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(_cls, _db, st.prepareResult());
        return st.prepareResult();
    }
    st.bind(1, key);
    int rc = st.step();
    if (rc == SQLITE_DONE) {
        PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "Row not found. Key = %d", key);
        return -1;
    }
    if (rc != SQLITE_ROW) {
        DBT_TRACE_SQL(_cls, _db, rc);
        return rc;
    }
    fill(st, row);
    // The key is the primary key, so the statement must be finished after one row. Any other
    // outcome is an error, although row has been filled by then.
    rc = st.step();
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) DBT_TRACE_SQL(_cls, _db, rc);
    return -1;
}

// Finds the root by its name and accepts it only if it is the single row named "/", is its own
// parent and has a valid key. The parameter key is written only when all of this holds.
int GroupsTable::getRootKey(int& key) {
    SqlText sql(sqlite3_mprintf("SELECT key, parentKey FROM '%q' WHERE name = '/'", _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(_cls, _db, st.prepareResult());
        return st.prepareResult();
    }
    int rc = st.step();
    if (rc == SQLITE_DONE) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Root group not found.");
        return -1;
    }
    if (rc != SQLITE_ROW) {
        DBT_TRACE_SQL(_cls, _db, rc);
        return rc;
    }
    // Both columns are copied before the next step, which moves the statement off this row.
    int k = st.colInt(0), parent = st.colInt(1);
    rc = st.step();
    if (rc == SQLITE_ROW) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Encountered more than one row");
        return -1;
    }
    if (rc != SQLITE_DONE) {
        DBT_TRACE_SQL(_cls, _db, rc);
        return rc;
    }
    if (k != parent) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Root's Parent Key not equal to self: KEY:%d PKEY:%d", k,
                  parent);
        return -1;
    }
    if (!isValidKey(k)) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid Key: %d", k);
        return -1;
    }
    key = k;
    return SQLITE_OK;
}

int GroupsTable::getSubGroupKey(int type, const std::string& name, int parentKey, bool& found,
                                int& key) {
    found = false;
    SqlText sql(sqlite3_mprintf(
        "SELECT key FROM '%q' WHERE type = '%i' AND parentKey = '%i' AND name = '%q'",
        _table.c_str(), type, parentKey, name.c_str()));
    // release() gives up the text, so the call takes it over; hasSubgroups passes its text in the
    // same way.
    int rc = getKeyUnique(_db, sql.release(), 0, key, true);
    // A missing group is no error: the code is SQLITE_OK with found false, so callers have to test
    // both.
    found = rc == SQLITE_OK && isValidKey(key);
    return rc;
}

int GroupsTable::getSubGroupKeys(int parentKey, int regionMask, std::vector<int>& keys) {
    keys.clear();
    if (!isValidKey(parentKey)) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid Key: %d", parentKey);
        return -1;
    }
    // Without parentKey != key the root would be its own child, and a walk from it would descend
    // into itself until MAX_DEPTH. The type is not filtered, so a walk over these keys crosses
    // groups of every type.
    SqlText sql(sqlite3_mprintf("SELECT key FROM '%q' WHERE parentKey = ? AND parentKey != key AND "
                                "regionCodes & ? ORDER BY orderIndex ASC",
                                _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(_cls, _db, st.prepareResult());
        return st.prepareResult();
    }
    st.bind(1, parentKey).bind(2, regionMask);
    int rc = st.each([&] {
        keys.push_back(st.colInt(0));
        return true;
    });
    if (rc != SQLITE_OK) DBT_TRACE_SQL(_cls, _db, rc);
    return rc;
}

int GroupsTable::hasSubgroups(int type, int key, int regionMask, bool& has) {
    int count = 0;
    int rc = genericGetCount(
        _db,
        sqlite3_mprintf("SELECT COUNT(1) FROM '%q' WHERE type = '%i' AND parentKey = '%i' AND "
                        "parentKey != key AND regionCodes & '%i'",
                        _table.c_str(), type, key, regionMask),
        count, true);
    // A failed count reads as no subgroups, so the return code has to be looked at first.
    has = rc == SQLITE_OK && count > 0;
    return rc;
}

int GroupsTable::getSubGroups(int type, int parentKey, int regionMask,
                              std::vector<GroupRow>& rows) {
    rows.clear();
    if (!isValidKey(parentKey)) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid Key: %d", parentKey);
        return -1;
    }
    SqlText sql(sqlite3_mprintf(
        "SELECT key, type, name, parentKey, orderIndex, regionCodes FROM '%q' WHERE type = ? AND "
        "parentKey = ? AND parentKey != key AND regionCodes & ? ORDER BY orderIndex ASC",
        _table.c_str()));
    Sql::Stmt st(_db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(_cls, _db, st.prepareResult());
        return st.prepareResult();
    }
    st.bind(1, type).bind(2, parentKey).bind(3, regionMask);
    int rc = st.each([&] {
        rows.emplace_back();
        fill(st, rows.back());
        return true;
    });
    if (rc != SQLITE_OK) {
        DBT_TRACE_SQL(_cls, _db, rc);
        // Rows read before a failure are dropped, so the caller gets the full list or an empty
        // one.
        rows.clear();
    }
    return rc;
}

// Empty components are skipped: "/A//B/" gives "A" and "B", and "/" gives none. Names are
// appended, so components should come in empty.
void GroupsTable::splitPath(const std::string& path, std::vector<std::string>& components) {
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

int GroupsTable::addGroup(const char* path, int type, int orderIndex, int regionCodes) {
    if (!path) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "group is null");
        return DAL_ERROR;
    }
    int rootKey = -1;
    int rc = getRootKey(rootKey);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    std::vector<std::string> parts;
    splitPath(path, parts);
    // A path without components names the root, which create has already made. Only the new last
    // name is checked for validity, since the earlier ones must match stored groups anyway.
    if (parts.empty() || !dbt::isValidName(parts.back())) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid group path, %s", path);
        return DAL_INVALID_ARGUMENT;
    }
    int parent = rootKey;
    // Resolves all names but the last: for "/A/B/C" it looks up A below the root and B below A,
    // and C is then inserted below B. Missing parents are not created, and they must have the same
    // type as the new group.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        bool found = false;
        int key = -1;
        rc = getSubGroupKey(type, parts[i], parent, found, key);
        if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
        if (!found) {
            PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "Unknown group:%s", parts[i].c_str());
            PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Invalid group path, %s", path);
            return DAL_INVALID_ARGUMENT;
        }
        parent = key;
    }
    // The -1 only fills the key field, which insertRow does not store.
    rc = insertRow(GroupRow(-1, type, parts.back(), parent, orderIndex, regionCodes));
    return sqliteToDAL(rc, __FILE__, __LINE__);
}

// A path without names, such as "/", yields the root's key. An unknown name returns SQLITE_OK with
// found false and leaves key as it was; a null path or a failed query returns an error code.
int GroupsTable::getGroupKey(const char* path, int type, bool& found, int& key) {
    found = false;
    if (!path) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "name is null");
        return -1;
    }
    std::vector<std::string> parts;
    splitPath(path, parts);
    int rootKey = -1;
    int rc = getRootKey(rootKey);
    if (rc != SQLITE_OK) {
        DBT_TRACE_SQL(_cls, _db, rc);
        return -1;
    }
    int current = rootKey;
    for (const std::string& part : parts) {
        bool f = false;
        int k = -1;
        rc = getSubGroupKey(type, part, current, f, k);
        if (rc != SQLITE_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, _cls, "getSubGroupKey returned error code: %d", rc);
            return rc;
        }
        if (!f) {
            PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "Group: %s Not Found", part.c_str());
            return SQLITE_OK;
        }
        current = k;
    }
    key = current;
    found = true;
    return SQLITE_OK;
}

// Builds the path of the group's parent, without the group's own name: for C in "/A/B/C" the
// result is "/A/B", and for a group directly below the root it is "/". The parameter path is
// written only on success.
int GroupsTable::getCompleteParentPath(int key, std::string& path) {
    int rootKey = -1;
    int rc = getRootKey(rootKey);
    if (rc != SQLITE_OK) return rc;
    GroupRow row;
    rc = getRow(key, row);
    if (rc != SQLITE_OK) return rc;
    std::string result;
    int parent = row.parentKey;
    // Climbs until the root's key is reached. Parents that form a ring never lead there, so the
    // depth limit is what ends the loop on such a tree.
    for (int depth = 0; parent != rootKey; ++depth) {
        if (depth >= MAX_DEPTH) {
            PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Group tree deeper than %d at key %d", MAX_DEPTH,
                      key);
            return SQLITE_CORRUPT;
        }
        GroupRow p;
        rc = getRow(parent, p);
        if (rc != SQLITE_OK) return rc;
        // The climb meets the nearest parent first, so each name goes in front: "/B", then "/A/B".
        result = "/" + p.name + result;
        parent = p.parentKey;
    }
    path = result.empty() ? "/" : result;
    return SQLITE_OK;
}

// Decides whether a group has content below it within the region mask. A group with matching
// children is judged by them alone, and objects attached to it directly are not counted. The depth
// limit stops the recursion if the parent keys form a ring.
int GroupsTable::isEmptyWalk(int key, int regionMask, const LeafCount& leafCount, bool& empty,
                             int depth) {
    // Set before anything can fail, so after an error it says nothing; the return code comes
    // first.
    empty = true;
    if (depth > MAX_DEPTH) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Group tree deeper than %d at key %d", MAX_DEPTH, key);
        return SQLITE_CORRUPT;
    }
    std::vector<int> children;
    int rc = getSubGroupKeys(key, regionMask, children);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "isEmpty returned error code: %d", rc);
        return rc;
    }
    // A group whose children all lie outside the region mask gets here too and is judged by its
    // own objects.
    if (children.empty()) {
        int count = 0;
        rc = leafCount(key, count);
        if (rc != SQLITE_OK) {
            PSS_TRACE(CHAN, TRACE_ERROR, _cls, "isEmpty returned error code: %d", rc);
            return rc;
        }
        empty = count == 0;
        return SQLITE_OK;
    }
    for (int child : children) {
        bool childEmpty = true;
        rc = isEmptyWalk(child, regionMask, leafCount, childEmpty, depth + 1);
        if (rc != SQLITE_OK) return rc;
        // One child with content settles the answer, which saves the queries for the remaining
        // children.
        if (!childEmpty) {
            empty = false;
            break;
        }
    }
    return SQLITE_OK;
}

namespace {

// The whole group tree read at once, for a listing that would otherwise ask
// for each group's children, parents and counts one statement at a time.
struct Tree {
    struct Node {
        GroupRow row;
        int64_t region = 0;  // regionCodes as SQLite compares it
        // Positions in nodes rather than pointers, which would dangle when the vector grows.
        std::vector<size_t> children;  // by orderIndex, then key
    };
    std::vector<Node> nodes;
    std::unordered_map<int, size_t> byKey;

    const Node* find(int key) const {
        auto it = byKey.find(key);
        return it == byKey.end() ? nullptr : &nodes[it->second];
    }
    // Widening keeps the sign, so a mask of -1 covers all 64 bits, as it does in an SQLite
    // comparison.
    static bool inRegion(const Node& n, int mask) { return (n.region & int64_t(mask)) != 0; }
};

// Reads all groups in one statement and then links them in memory. Types and regions are not
// filtered here, so the users of the tree must do that themselves.
int loadTree(sqlite3* db, const std::string& table, const char* cls, Tree& tree) {
    SqlText sql(sqlite3_mprintf(
        "SELECT key, type, name, parentKey, orderIndex, regionCodes FROM '%q' ORDER BY key",
        table.c_str()));
    Sql::Stmt st(db, sql.get());
    if (!st.ok()) {
        DBT_TRACE_SQL(cls, db, st.prepareResult());
        return st.prepareResult();
    }
    int rc = st.each([&] {
        tree.nodes.emplace_back();
        fill(st, tree.nodes.back().row);
        // The row's own field is an int; the 64-bit copy keeps bits that would be lost there.
        tree.nodes.back().region = st.colInt64(5);
        return true;
    });
    if (rc != SQLITE_OK) {
        DBT_TRACE_SQL(cls, db, rc);
        return rc;
    }
    // All keys are indexed before any linking, because a child may have a lower key than its
    // parent and so come earlier in the list.
    for (size_t i = 0; i < tree.nodes.size(); ++i) tree.byKey.emplace(tree.nodes[i].row.key, i);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const GroupRow& r = tree.nodes[i].row;
        // Skips the root's link to itself, as the SQL queries do with parentKey != key.
        if (r.parentKey == r.key) continue;
        // A group whose parent does not exist stays in nodes but becomes nobody's child, so no
        // walk downwards reaches it.
        auto it = tree.byKey.find(r.parentKey);
        if (it != tree.byKey.end()) tree.nodes[it->second].children.push_back(i);
    }
    // The rows arrived ordered by key, and a stable sort keeps that order among equal orderIndex
    // values.
    for (Tree::Node& n : tree.nodes)
        std::stable_sort(n.children.begin(), n.children.end(), [&](size_t a, size_t b) {
            return tree.nodes[a].row.orderIndex < tree.nodes[b].row.orderIndex;
        });
    return SQLITE_OK;
}

}  // namespace

// Does the work of isEmptyWalk on the loaded tree and must keep to the same rules; only the leaf
// counts still go to the database. The tree comes as const void* because its type is local to this
// file's unnamed namespace.
int GroupsTable::isEmptyIn(const void* t, int key, int regionMask, const LeafCount& leafCount,
                           bool& empty, int depth) {
    const Tree& tree = *static_cast<const Tree*>(t);
    empty = true;
    if (depth > MAX_DEPTH) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Group tree deeper than %d at key %d", MAX_DEPTH, key);
        return SQLITE_CORRUPT;
    }
    const Tree::Node* node = tree.find(key);
    bool leaf = true;
    if (node) {
        for (size_t c : node->children) {
            const Tree::Node& child = tree.nodes[c];
            // Skipped before leaf is cleared, so a group with children only in other regions still
            // counts as a leaf.
            if (!Tree::inRegion(child, regionMask)) continue;
            leaf = false;
            bool childEmpty = true;
            int rc = isEmptyIn(t, child.row.key, regionMask, leafCount, childEmpty, depth + 1);
            if (rc != SQLITE_OK) return rc;
            if (!childEmpty) {
                empty = false;
                break;
            }
        }
    }
    if (!leaf) return SQLITE_OK;
    // Reached for a group without children in the region, and also for a key the tree does not
    // hold.
    int count = 0;
    int rc = leafCount(key, count);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "isEmpty returned error code: %d", rc);
        return rc;
    }
    empty = count == 0;
    return SQLITE_OK;
}

int GroupsTable::listWalk(const char* path, int type, int regionMask, const LeafCount& leafCount,
                          const Accept& accept, Tarsel::FolderMetadataList& list) {
    // One read transaction for the whole listing: each statement would
    // otherwise take and drop the file's lock by itself.
    Sql::Transaction read(_db, false);
    bool found = false;
    int key = -1;
    // A null path comes back as an error code here, so path is not null in the trace below.
    int rc = getGroupKey(path, type, found, key);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    if (!found) {
        PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "Unknown Group Path: %s", path);
        return DAL_INVALID_ARGUMENT;
    }
    Tree tree;
    rc = loadTree(_db, _table, _cls, tree);
    if (rc != SQLITE_OK) {
        PSS_TRACE(CHAN, TRACE_ERROR, _cls, "getSubGroups returned error code: %d", rc);
        return sqliteToDAL(rc, __FILE__, __LINE__);
    }
    int rootKey = -1;
    rc = getRootKey(rootKey);
    if (rc != SQLITE_OK) return sqliteToDAL(rc, __FILE__, __LINE__);
    std::vector<const Tree::Node*> children;
    // The node's children are already sorted, so the listing comes out by orderIndex and then key.
    // The type is checked for the listed groups, whereas isEmptyIn looks below them through groups
    // of every type.
    if (const Tree::Node* node = tree.find(key))
        for (size_t c : node->children) {
            const Tree::Node& child = tree.nodes[c];
            if (child.row.type == type && Tree::inRegion(child, regionMask)) children.push_back(&child);
        }
    PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "numRows = %d", static_cast<int>(children.size()));
    // Every child shares the path of the listed group, made once.
    bool havePath = false;
    std::string parentPath;
    for (const Tree::Node* node : children) {
        const GroupRow& child = node->row;
        bool empty = true;
        rc = isEmptyIn(&tree, child.key, regionMask, leafCount, empty, 0);
        // Children added before a failure stay in list, so its content counts only when the return
        // code is DAL_SUCCESS.
        if (rc != SQLITE_OK) {
            DBT_TRACE_SQL(_cls, _db, rc);
            return sqliteToDAL(rc, __FILE__, __LINE__);
        }
        if (empty) continue;
        // Built at the first child with content, so a listing that turns out empty does not climb
        // the tree.
        if (!havePath) {
            std::string result;
            // The climb starts at the listed group itself, so its name is included: listing "/A/B"
            // gives "/A/B" for all children, and listing the root gives "/".
            for (int depth = 0, at = key; at != rootKey; ++depth) {
                const Tree::Node* p = tree.find(at);
                if (depth >= MAX_DEPTH || !p) {
                    PSS_TRACE(CHAN, TRACE_ERROR, _cls, "Broken group tree at key %d", child.key);
                    // p is set when the depth limit was hit, which is reported as a corrupt
                    // database; a parent key without a row is reported as -1.
                    return sqliteToDAL(p ? SQLITE_CORRUPT : -1, __FILE__, __LINE__);
                }
                result = "/" + p->row.name + result;
                at = p->row.parentKey;
            }
            parentPath = result.empty() ? "/" : result;
            havePath = true;
        }
        bool has = false;
        // Tells whether the child can be opened further. Subgroups count here by type and region
        // alone, even if they are empty themselves.
        for (size_t c : node->children) {
            const Tree::Node& sub = tree.nodes[c];
            if (sub.row.type == type && Tree::inRegion(sub, regionMask)) {
                has = true;
                break;
            }
        }
        // The caller's filter comes last, so it sees only groups that have content.
        if (!accept(child)) continue;
        list.addFolderMetadata(child.name, parentPath, has);
        PSS_TRACE(CHAN, TRACE_DETAIL, _cls, "%d, %s, %d, %d, %d", child.key, child.name.c_str(),
                  child.parentKey, child.orderIndex, child.regionCodes);
    }
    return DAL_SUCCESS;
}

}  // namespace PSS
