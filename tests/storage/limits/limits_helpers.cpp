/*
 * Gives the limit tests their scratch files, repeatable test data and a view of a database from
 * outside the code under test. The SQL helpers open a connection of their own for each call on a
 * path, so they see only what has been committed to the file. Failures come back as plain values
 * such as -1, an empty string or an empty list, and it is up to the calling test to assert on
 * them.
 */
#include "limits_helpers.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "marshal/Marshal.h"

namespace LimitsTest {

ScratchDir::ScratchDir() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/limits-test-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    _dir = tmpl;
}

ScratchDir::~ScratchDir() {
    // Only plain files directly in the folder are removed; a subfolder would make the rmdir fail
    // and leave the folder behind.
    for (const std::string& n : listDir(_dir)) ::unlink(path(n).c_str());
    ::rmdir(_dir.c_str());
}

std::vector<uint8_t> bytes(size_t size, bool compressible) {
    // Seeding with the size makes the bytes the same on every run for a given size.
    std::mt19937 gen(static_cast<unsigned>(size));
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = compressible ? 'a' : static_cast<uint8_t>(gen());
    return v;
}

unsigned serializedSize(Marshal::ISerializable& obj) {
    Marshal::ByteStreamBuilder b;
    obj.serialize(b);
    return b.size();
}

Tarsel::FiberLimit limit(const std::string& name, Tarsel::FiberLimit::Type type, unsigned modes) {
    return Tarsel::FiberLimit(name, type, modes);
}

int execSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error and is not created by the helper.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return rc;
}

long long queryInt(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    // A query that fails and one without rows both leave -1, so a stored -1 cannot be told apart
    // from them.
    long long v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

long long queryInt(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    long long v = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        v = queryInt(db, sql);
    sqlite3_close(db);
    return v;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare whole listings.
    std::sort(out.begin(), out.end());
    return out;
}

template <class L>
std::vector<std::string> entryNames(const L& list) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < list.getCount(); ++i) out.push_back(list.get(i).getName());
    return out;
}

std::vector<std::string> names(const Tarsel::FiberList& l) { return entryNames(l); }
std::vector<std::string> names(const Tarsel::FiberLimitList& l) { return entryNames(l); }
std::vector<std::string> names(const Tarsel::CopperCableList& l) { return entryNames(l); }
// Folder entries carry a plain name field, so entryNames, which calls getName, does not fit them.
std::vector<std::string> names(const Tarsel::FolderMetadataList& l) {
    std::vector<std::string> out;
    for (const auto& e : l.items()) out.push_back(e.name);
    return out;
}
std::vector<std::string> names(const std::list<std::string>& l) { return {l.begin(), l.end()}; }

}  // namespace LimitsTest
