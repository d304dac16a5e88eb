#pragma once
// What the limit database tests share: a scratch folder, objects with a
// definition of a chosen size, raw SQL on a database file, and list readers.
#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "model/CopperObjects.h"
#include "model/FiberObjects.h"

namespace LimitsTest {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return _dir + "/" + name; }
    const std::string& dir() const { return _dir; }

private:
    std::string _dir;
};

// A connection to a database file, for the forms that take one.
struct Conn {
    explicit Conn(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~Conn() { sqlite3_close(db); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    sqlite3* db = nullptr;
};

// size bytes; random ones do not compress, repeated ones do.
std::vector<uint8_t> bytes(size_t size, bool compressible = false);

// The serialized size of an object.
unsigned serializedSize(Marshal::ISerializable& obj);
// Gives obj a definition that makes its serialized size exactly `size`.
template <class T>
void sizeTo(T& obj, unsigned size, bool compressible = false) {
    obj.setDefinition({});
    unsigned base = serializedSize(obj);
    obj.setDefinition(bytes(size - base, compressible));
}

Tarsel::FiberLimit limit(const std::string& name, Tarsel::FiberLimit::Type type, unsigned modes);

// Runs SQL on a database file; SQLite code.
int execSql(const std::string& path, const std::string& sql);
// The first column of the first row of a query, as an integer (-1 when none).
long long queryInt(const std::string& path, const std::string& sql);
// The same on an open connection.
long long queryInt(sqlite3* db, const std::string& sql);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::vector<std::string> listDir(const std::string& dir);

std::vector<std::string> names(const Tarsel::FiberList& list);
std::vector<std::string> names(const Tarsel::FiberLimitList& list);
std::vector<std::string> names(const Tarsel::CopperCableList& list);
std::vector<std::string> names(const Tarsel::FolderMetadataList& list);
std::vector<std::string> names(const std::list<std::string>& list);

}  // namespace LimitsTest
