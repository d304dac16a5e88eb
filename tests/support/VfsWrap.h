#pragma once
// A test's own SQLite VFS: the system's, with its removal of files replaced,
// registered as the default before anything opens a database.
#include <sqlite3.h>

namespace TestSupport {

// Copies the default VFS into vfs under name with xDelete replaced by del;
// system is the VFS copied, for del to call. True once registered.
inline bool wrapDefaultVfs(sqlite3_vfs& vfs, const char* name,
                           int (*del)(sqlite3_vfs*, const char*, int), sqlite3_vfs*& system) {
    system = sqlite3_vfs_find(nullptr);
    if (!system) return false;
    vfs = *system;
    vfs.zName = name;
    vfs.pNext = nullptr;
    vfs.xDelete = del;
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
}

}  // namespace TestSupport
