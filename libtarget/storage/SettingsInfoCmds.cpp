// The device and QEL information commands and the copper set-reference commands.
#include <limits>

#include "CmdShared.h"
#include "SettingsCmdShared.h"
#include "SettingsCmdSignal.h"
#include "SettingsCmds.h"
#include "SettingsDB.h"
#include "StorageIF.h"
#include "StorageUtils.h"
#include "board/Board.h"
#include "storageif/StorageCodes.h"
#include "trace/Trace.h"

namespace PSS {

namespace {

const unsigned CHAN = SettingsCmdShared::CHAN;

// The list the bytes hold: 0, or the DAL code of the failed read.
template <class List>
int readList(const char* name, const unsigned char* blob, unsigned size, List& list) {
    Marshal::ByteStreamReader r(blob, size);
    int st = list.deserialize(r);
    // A list that decodes but leaves bytes over is treated as damaged: with a blob of 120 bytes
    // whose list ends at byte 100, the 20 left over turn STREAM_OK into STREAM_DAMAGED.
    if (st == Marshal::STREAM_OK && r.remaining() != 0) st = Marshal::STREAM_DAMAGED;
    if (st != Marshal::STREAM_OK) {
        PSS_TRACE(CHAN, TRACE_DETAIL, name, "Deserialization failed.  status = %d", st);
        return mapStreamStatus(st);
    }
    return DAL_SUCCESS;
}

// A damaged database met by a store is set aside; the next use makes a new one.
int setAsideWhenDamaged(int dal, const std::string& path) {
    // Every code but DAL_CORRUPT, success included, passes through unchanged, so a database call
    // can be wrapped directly. The path must be that of the database the call used, since it is
    // the one marked bad.
    if (dal != DAL_CORRUPT) return dal;
    markBad(path);
    return DAL_NO_DATABASE;
}

// The clients' version strings: the time string's seconds; "" (no version
// held) is below every stored one, also a record stamped at or before 1970
// (a unit whose clock was reset), which 0 would never find newer.
std::list<long long> versionsOf(const std::list<std::string>& texts) {
    // The result has one entry per text in the same order, because the database calls take it
    // beside the id list and the two belong together by position.
    std::list<long long> out;
    for (const std::string& t : texts)
        out.push_back(t.empty() ? std::numeric_limits<long long>::min()
                                : (long long)SysinfoUser::fromSysinfoTime(t.c_str(), 0));
    return out;
}

}  // namespace

StoreDevInfo::StoreDevInfo(const unsigned char* blob, unsigned size, unsigned reqID)
    : BlobCmd("StoreDevInfo", 102, false, blob, size, reqID) {}

// Each step runs only while dal is DAL_SUCCESS, so the first failure decides the code, and the
// answer is made in every case.
void StoreDevInfo::run() {
    const std::string path = SettingsCmdShared::getRegInfoFile();
    Tarsel::DevInfoList list;
    // A null or empty blob is refused before the database is looked for, so a bad request does not
    // cause one to be made.
    int dal = !blob() || size() == 0 ? DAL_INVALID_ARGUMENT : SettingsCmdShared::ensureRegInfoDBExists();
    // The bytes are decoded before the store, so a damaged list changes nothing in the database.
    if (dal == DAL_SUCCESS) dal = readList(name, blob(), size(), list);
    if (dal == DAL_SUCCESS) dal = setAsideWhenDamaged(RegInfoDB::addDevInfo(path.c_str(), list), path);
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::StoreDevInfoResp(c, reqID, code);
    });
}

StoreQelInfo::StoreQelInfo(const unsigned char* blob, unsigned size, unsigned reqID)
    : BlobCmd("StoreQelInfo", 103, false, blob, size, reqID) {}

// Works as StoreDevInfo::run() does, but also tells listeners when the stored records changed.
void StoreQelInfo::run() {
    const std::string path = SettingsCmdShared::getRegInfoFile();
    Tarsel::QelInfoList list;
    // Stays false unless addQelInfo sets it, so a request refused earlier announces no change.
    bool changed = false;
    int dal = !blob() || size() == 0 ? DAL_INVALID_ARGUMENT : SettingsCmdShared::ensureRegInfoDBExists();
    if (dal == DAL_SUCCESS) dal = readList(name, blob(), size(), list);
    if (dal == DAL_SUCCESS)
        dal = setAsideWhenDamaged(RegInfoDB::addQelInfo(path.c_str(), list, changed), path);
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::StoreQelInfoResp(c, reqID, code);
        // Sent after the response and judged by the flag alone, not by the code.
        if (changed) SettingsCmdSignal::ModifiedQelInfoCacheSignal(c);
    });
}

// The two lists are parallel: the n-th version belongs to the n-th id. run() refuses lists of
// unequal length.
GetDevInfo::GetDevInfo(std::list<std::string> ids, std::list<std::string> versions, unsigned reqID)
    : Cmd("GetDevInfo", 104, false, reqID), _ids(std::move(ids)), _versions(std::move(versions)) {}

void GetDevInfo::run() {
    Tarsel::DevInfoList out;
    // A reply holds at most one list's worth of records.
    int dal = _ids.size() != _versions.size() || _ids.size() > Tarsel::MAX_INFO_LIST
                  ? DAL_INVALID_ARGUMENT
                  : SettingsCmdShared::ensureRegInfoDBExists();
    // The read is not wrapped in setAsideWhenDamaged, so DAL_CORRUPT reaches the answer as it is
    // and the file is not marked bad here.
    if (dal == DAL_SUCCESS)
        dal = RegInfoDB::getDevInfo(SettingsCmdShared::getRegInfoFile().c_str(), _ids,
                                    versionsOf(_versions), out);
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        // The list is handed over whatever the code is; for a request refused before the read it
        // is empty.
        SettingsCmdSignal::GetDevInfoResp(c, reqID, code, &out);
    });
}

GetQelInfo::GetQelInfo(std::list<std::string> ids, std::list<std::string> versions, unsigned reqID)
    : Cmd("GetQelInfo", 105, false, reqID), _ids(std::move(ids)), _versions(std::move(versions)) {}

// The same steps as GetDevInfo::run(), with the QEL list and its own response.
void GetQelInfo::run() {
    Tarsel::QelInfoList out;
    // A reply holds at most one list's worth of records.
    int dal = _ids.size() != _versions.size() || _ids.size() > Tarsel::MAX_INFO_LIST
                  ? DAL_INVALID_ARGUMENT
                  : SettingsCmdShared::ensureRegInfoDBExists();
    if (dal == DAL_SUCCESS)
        dal = RegInfoDB::getQelInfo(SettingsCmdShared::getRegInfoFile().c_str(), _ids,
                                    versionsOf(_versions), out);
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::GetQelInfoResp(c, reqID, code, &out);
    });
}

RemoveRegInfo::RemoveRegInfo(std::string machineId, unsigned reqID)
    : Cmd("RemoveRegInfo", 108, false, reqID), _machineId(std::move(machineId)) {}

void RemoveRegInfo::run() {
    // The database is not ensured first, unlike in the store and get commands, so the code of
    // removeRegInfo alone decides the answer.
    int dal = RegInfoDB::removeRegInfo(SettingsCmdShared::getRegInfoFile().c_str(), _machineId);
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::RemoveRegInfoResp(c, reqID, code);
    });
}

StoreSetRef::StoreSetRef(long long timestamp, int type, int mainID, int remoteID,
                         const unsigned char* blob, unsigned size, unsigned origSize, unsigned reqID)
    : BlobCmd("StoreCopperSetRef", 86, false, blob, size, reqID),
      _timestamp(timestamp),
      _type(type),
      _mainID(mainID),
      _remoteID(remoteID),
      _origSize(origSize) {}

void StoreSetRef::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    BlobCmd::dump(f, flags);
    f.writeInt("_timestamp", _timestamp);
    f.writeInt("_type", _type);
    f.writeInt("_mainID", _mainID);
    f.writeInt("_remoteID", _remoteID);
    f.writeUnsigned("_origSize", _origSize);
}

// The arguments are checked first, then the database is ensured and the object added. The bytes
// are stored as given, with _origSize beside them.
void StoreSetRef::run() {
    const std::string path = SettingsCmdShared::getSetRefFile();
    int dal = DAL_SUCCESS;
    // What can never be fetched is not stored.
    if (!blob() || size() == 0 || size() > SetRefRow::MAX_OBJ_SIZE || !isValidCopperMediaType(_type))
        dal = DAL_INVALID_ARGUMENT;
    // Reached only with a usable object, so a refused request does not create a database.
    if (dal == DAL_SUCCESS) dal = SettingsCmdShared::ensureSetRefDBExists();
    if (dal == DAL_SUCCESS)
        dal = setAsideWhenDamaged(SetRefDB::addSetRef(path.c_str(), _timestamp, _type, _mainID,
                                                      _remoteID, blob(), size(), _origSize),
                                  path);
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        SettingsCmdSignal::StoreCopperSetRefResp(c, reqID, code);
    });
}

GetSetRef::GetSetRef(int type, int mainID, int remoteID, unsigned reqID)
    : Cmd("GetSetRef", 87, true, reqID), _type(type), _mainID(mainID), _remoteID(remoteID) {}

// Uses the same media type check as the store, so a type that could not have been stored is
// refused without touching the database.
void GetSetRef::run() {
    const std::string path = SettingsCmdShared::getSetRefFile();
    int dal = isValidCopperMediaType(_type) ? SettingsCmdShared::ensureSetRefDBExists()
                                            : DAL_INVALID_ARGUMENT;
    // This read is wrapped like a store: a corrupt database is marked bad and the client gets
    // DAL_NO_DATABASE.
    if (dal == DAL_SUCCESS)
        dal = setAsideWhenDamaged(
            SetRefDB::getSetRef(path.c_str(), _type, _mainID, _remoteID, _object, _origSize), path);
    // A failed read may have filled the members in part. Clearing both keeps the answer
    // consistent: null data, size 0 and original size 0 along with the error code.
    if (dal != DAL_SUCCESS) {
        _object.clear();
        _origSize = 0;
    }
    CmdShared::answer(*this, dal, [&](DBusConnection* c, unsigned code) {
        // The data() of an empty vector need not be null, so the null pointer is chosen explicitly
        // to mean that there is no object.
        SettingsCmdSignal::GetCopperSetRefResp(c, reqID, code, _object.empty() ? nullptr : _object.data(),
                                               unsigned(_object.size()), _origSize);
    });
}

}  // namespace PSS
