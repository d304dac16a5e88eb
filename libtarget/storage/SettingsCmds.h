#pragma once
// The commands of "/SettingsManager": shared and product settings, the fiber
// reference values, the main-frame QEL file, the device and QEL information
// and the copper set references. Each sends one response from its run.
#include <json/json.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Cmd.h"
#include "board/Board.h"
#include "model/FiberRef.h"
#include "model/RegInfo.h"
#include "model/Settings.h"

namespace PSS {

// A command holding a copy of the client's bytes.
class BlobCmd : public Cmd {
public:
    BlobCmd(const char* name, unsigned type, bool abortOK, const unsigned char* blob,
            unsigned size, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

protected:
    const unsigned char* blob() const { return _blob.empty() ? nullptr : _blob.data(); }
    unsigned size() const { return unsigned(_blob.size()); }
    std::vector<unsigned char> _blob;
};

// ---- shared settings (client codes, no mapping) ----

class InitSharedSettings : public Cmd {
public:
    InitSharedSettings(Tarsel::LocaleType locale, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    Tarsel::LocaleType _locale;
};

class GetSharedSettings : public Cmd {
public:
    GetSharedSettings(int type, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    int _type;
};

class StoreSharedSettings : public BlobCmd {
public:
    StoreSharedSettings(int type, const unsigned char* blob, unsigned size, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    int _type;
};

// The file must be on a mounted external drive (SettingsCmdShared::isExternalDriveFile).
class PullSharedSettings : public Cmd {
public:
    PullSharedSettings(const char* file, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    std::string _file;
};

class PutSharedSettings : public Cmd {
public:
    PutSharedSettings(const char* file, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    std::string _file;
};

// ---- product settings ----

class GetDrovelSettings : public Cmd {
public:
    GetDrovelSettings(int type, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    int _type;
};

class StoreDrovelSettings : public BlobCmd {
public:
    enum : int { STORED = 0, MERGE_FAILED = -1, UNREADABLE = -2, WRITE_FAILED = -3 };

    StoreDrovelSettings(int type, const unsigned char* blob, unsigned size, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    // Merges the object into the working copy and replaces it: STORED, or why not.
    int storeObjectInWorkingFile(Tarsel::DrovelSettings& object);

private:
    int _type;
};

// ---- fiber references: one sectioned file each, the client's bytes as the payload ----

template <class Obj>
struct FiberRefKind;

template <class Obj>
class GetFiberRef : public Cmd {
public:
    explicit GetFiberRef(unsigned reqID);
    void run() override;
    // 0 when the file's one section read into the object, 4 otherwise (also
    // for a file that is more than that one section).
    int getObjectFromFile(Obj& object);

private:
    std::unique_ptr<Obj> _object;
};

template <class Obj>
class StoreFiberRef : public BlobCmd {
public:
    StoreFiberRef(const unsigned char* blob, unsigned size, unsigned reqID);
    void run() override;
    // 0 when the file was replaced and synced, 4 otherwise.
    int storeObjectInFile();
};

typedef GetFiberRef<Tarsel::FiberPowerMap> GetPowMeterRef;
typedef StoreFiberRef<Tarsel::FiberPowerMap> StorePowMeterRef;
typedef GetFiberRef<Tarsel::FiberLossLengthRef> GetLossLengthRef;
typedef StoreFiberRef<Tarsel::FiberLossLengthRef> StoreLossLengthRef;
typedef GetFiberRef<FibDbus::OtdrLaunchComp> GetOtdrLaunchCompensation;
typedef StoreFiberRef<FibDbus::OtdrLaunchComp> StoreOtdrLaunchCompensation;

// ---- the main-frame QEL file ----

class MainFrameQelFile {
public:
    static const char* className;  // "MainFrameQelFile"
    static constexpr unsigned CHAN = 15;
    static constexpr unsigned short SECTION_TYPE = 109;

    // 0; -1 no file; -2 not exactly one readable section; -3 not a record's text.
    static int getQel(Tarsel::QelInfo& info, const std::string& path);
    // 0, or -1 (also for an empty text or path). The file is replaced whole.
    static int writeQel(const std::string& json, unsigned short version, const std::string& path,
                        bool sync);
    static int writeQel(const Tarsel::QelInfo& info, unsigned short version,
                        const std::string& path, bool sync);
    static int writeQel(const Tarsel::QelInfo& info, const std::string& path, bool sync);
    // 0; -1 no file; -2 not exactly one readable section of type 109; -3 text
    // that does not parse.
    static int extractJsonObject(const std::string& path, Json::Value& value,
                                 unsigned short& version);
};

class StoreMainframeQelInfo : public BlobCmd {
public:
    StoreMainframeQelInfo(const unsigned char* blob, unsigned size, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    int storeObjectInWorkingFile(Tarsel::QelInfo& record);
};

class GetMainframeQelInfo : public Cmd {
public:
    explicit GetMainframeQelInfo(unsigned reqID);
    void run() override;
};

// ---- device and QEL information ----

class StoreDevInfo : public BlobCmd {
public:
    StoreDevInfo(const unsigned char* blob, unsigned size, unsigned reqID);
    void run() override;
};

class StoreQelInfo : public BlobCmd {
public:
    StoreQelInfo(const unsigned char* blob, unsigned size, unsigned reqID);
    void run() override;
};

class GetDevInfo : public Cmd {
public:
    GetDevInfo(std::list<std::string> ids, std::list<std::string> versions, unsigned reqID);
    void run() override;

private:
    std::list<std::string> _ids, _versions;
};

class GetQelInfo : public Cmd {
public:
    GetQelInfo(std::list<std::string> ids, std::list<std::string> versions, unsigned reqID);
    void run() override;

private:
    std::list<std::string> _ids, _versions;
};

class RemoveRegInfo : public Cmd {
public:
    RemoveRegInfo(std::string machineId, unsigned reqID);
    void run() override;

private:
    std::string _machineId;
};

// ---- copper set references ----

class StoreSetRef : public BlobCmd {
public:
    StoreSetRef(long long timestamp, int type, int mainID, int remoteID, const unsigned char* blob,
                unsigned size, unsigned origSize, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    long long _timestamp;
    int _type, _mainID, _remoteID;
    unsigned _origSize;
};

class GetSetRef : public Cmd {
public:
    GetSetRef(int type, int mainID, int remoteID, unsigned reqID);
    void run() override;

private:
    int _type, _mainID, _remoteID;
    std::vector<unsigned char> _object;
    unsigned _origSize = 0;
};

}  // namespace PSS
