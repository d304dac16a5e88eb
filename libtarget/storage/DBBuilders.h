#pragma once
// Builders of the standard cable and limit databases, for the outside tool
// that makes the packages: a builder replaces the file at its path with an
// empty standard database, keeps one transaction open while groups and
// objects are added, and commits them all when it is closed. Results are DAL
// codes. The C interface below is what the tool calls.
#include <sqlite3.h>

#include "marshal/Marshal.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"

namespace PSS {

class DBBuilder {
public:
    typedef int (*Create)(sqlite3*, bool, int, int, int);
    DBBuilder(const char* cls, Create create) : _cls(cls), _create(create) {}
    ~DBBuilder() { close(); }
    DBBuilder(const DBBuilder&) = delete;
    DBBuilder& operator=(const DBBuilder&) = delete;

    // Removes any file at path and creates the tables: 0, or 2.
    int open(const char* path, int version1, int version2, int version3);
    // Commits (rolls back after a failed open) and closes: the commit's code; 0 when nothing was open.
    int close();

protected:
    // 6 for a null argument, 2 when closed, else add(db) passed through sqliteToDAL.
    template <class F>
    int add(const void* arg, F f) {
        if (!arg) return 6;
        if (!_db) return 2;
        return mapped(f(_db));
    }
    static int mapped(int dal);
    const char* _cls;

private:
    Create _create;
    sqlite3* _db = nullptr;
    bool _error = false;
};

class FiberCableDBBuilder : public DBBuilder {
public:
    FiberCableDBBuilder();
    int addFiberCableGroup(const char* groupPath, int orderIndex, int regionCodes);
    int addFiberCable(const char* groupPath, int orderIndex, Tarsel::Fiber* cable);
};

class FiberLimitDBBuilder : public DBBuilder {
public:
    FiberLimitDBBuilder();
    int addOTDRLimitGroup(const char* groupPath, int orderIndex, int regionCodes);
    int addLossLengthLimitGroup(const char* groupPath, int orderIndex, int regionCodes);
    int addFiberLimit(const char* groupPath, int orderIndex, Tarsel::FiberLimit* limit);
};

class CopperCableDBBuilder : public DBBuilder {
public:
    CopperCableDBBuilder();
    int addTPCableGroup(const char* path, int orderIndex, int regionCodes);
    int addTPCable(const char* group, int orderIndex, Tarsel::CopperCable* cable);
};

class CopperSpecDBBuilder : public DBBuilder {
public:
    CopperSpecDBBuilder();
    int addLimitGroup(const char* path, int orderIndex, int regionCodes);
    int addCopperTPLimit(const char* group, int orderIndex, Tarsel::CopperLimit* limit);
    int addOutletConfig(int orderIndex, Tarsel::CopperOutletConfig* config);
    // Type 1 to 5; data as it is to be stored, with the size before compression.
    int addMeasObject(unsigned type, unsigned id, unsigned version, const unsigned char* data,
                      unsigned size, unsigned origSize);
};

}  // namespace PSS

extern "C" {
void* limitDBExFiberCableDBBuilder(const char* path, int version1, int version2, int version3);
int limitDBExAddFiberCableGroup(void* builder, const char* groupPath, int orderIndex, int regionCodes);
int limitDBExAddFiberCable(void* builder, const char* groupPath, int orderIndex, Tarsel::Fiber* cable);
int limitDBExDeFiberCableDBBuilder(void* builder);
void* limitDBExFiberLimitDBBuilder(const char* path, int version1, int version2, int version3);
int limitDBExAddOTDRLimitGroup(void* builder, const char* groupPath, int orderIndex, int regionCodes);
int limitDBExAddLossLengthLimitGroup(void* builder, const char* groupPath, int orderIndex,
                                     int regionCodes);
int limitDBExAddFiberLimit(void* builder, const char* groupPath, int orderIndex,
                           Tarsel::FiberLimit* limit);
int limitDBExDeFiberLimitDBBuilder(void* builder);

void* copperSpecDBExCopperSpecDBBuilder(const char* path, int version1, int version2, int version3);
int copperSpecDBExAddLimitGroup(void* builder, const char* path, int orderIndex, int regionCodes);
int copperSpecDBExAddCopperLimit(void* builder, const char* group, int orderIndex,
                                 Tarsel::CopperLimit* limit);
int copperSpecDBExAddCopperOutletConfig(void* builder, int orderIndex,
                                        Tarsel::CopperOutletConfig* config);
int copperSpecExAddLiaInitData(void* builder, unsigned id, unsigned char* data, unsigned size);
int copperSpecExAddMeasDataLimit(void* builder, Marshal::ISerializable* object, unsigned type);
int copperSpecExAddCalLimits(void* builder, unsigned id, Marshal::ISerializable* object);
int copperSpecDBExDeCopperSpecDBBuilder(void* builder);
void* copperCableDBExCopperCableDBBuilder(const char* path, int version1, int version2, int version3);
int copperCableDBExAddTPCableGroup(void* builder, const char* path, int orderIndex, int regionCodes);
int copperCableDBExAddTPCopperCable(void* builder, const char* group, int orderIndex,
                                    Tarsel::CopperCable* cable);
// The cable builder's delete.
int copperCableDBExDeCopperSpecDBBuilder(void* cableBuilder);
}
