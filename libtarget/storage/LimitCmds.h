/*
 * Turns each request about limits, cables or copper data into an object that keeps its arguments
 * as members from construction until run is called. LimitCmd adds tracing and check helpers to
 * Cmd, and LimitStoreCmd adds the marshalled bytes and the force flag that the stores share.
 * Commands with separate arguments to check declare a const validateArgs; the stores and
 * GetCopperOutletConfigs have none. Commands that list limits, cables or specs split the reading
 * into getFromDB and getFromHistory, one for each kind of source. Strings and bytes are held by
 * value, so a command doesn't depend on the caller's buffers staying alive.
 */
#pragma once
// The commands of "/LimitManager": group listings, lists (a group of a
// database, or the recently used entries of "/Last Used"), single reads,
// selections, stores and removals of fiber limits and cables, copper specs
// and cables, outlet configurations and measurement data. Each sends one
// response from its run.
#include <string>
#include <vector>

#include "Cmd.h"
#include "model/CopperObjects.h"
#include "model/FiberObjects.h"
#include "model/ResultTypes.h"

namespace PSS {

// The constructors of Cmd are inherited, so subclasses initialise this layer just as they would
// Cmd itself. It adds helpers but no state of its own.
class LimitCmd : public Cmd {
public:
    using Cmd::Cmd;

protected:
    // The result object at detail level, under "name::method".
    void traceResult(const char* method, const Dump::IDumpable& obj) const;
    // A check that failed: traced, false.
    bool invalid(const char* fmt, int value) const;
    // Both overloads return false, so a validateArgs can report and fail in one return statement.
    // The other overload takes a format with room for one int; this one is for checks with no
    // number to show.
    bool invalid(const char* msg) const;
};

// A command holding a copy of the client's marshalled object.
class LimitStoreCmd : public LimitCmd {
public:
    // data has to stay valid only during construction, because the command keeps its own copy.
    // force and reqID are adjacent and convert into each other silently, so swapped arguments
    // would still compile.
    LimitStoreCmd(const char* name, unsigned type, const unsigned char* data, unsigned length,
                  bool force, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

protected:
    // The object read from the bytes: 0, or the code to answer (6 for
    // damaged or oversized bytes).
    int unmarshal(Marshal::ISerializable& obj, unsigned maxSize);
    // Stays in marshalled form until unmarshal reads it, so damaged bytes turn into an answer code
    // instead of failing the construction.
    std::vector<unsigned char> _data;
    bool _force;
};

// ---- fiber ----

class GetFiberLimitGroupMD : public LimitCmd {
public:
    // regionCode and reqID are both unsigned and adjacent, so the compiler can't catch a swap. The
    // same holds for the other group listings below.
    GetFiberLimitGroupMD(std::string groupPath, Tarsel::FiberLimit::Type type,
                         Tarsel::FiberMode mode, unsigned regionCode, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    std::string _dPath;
    Tarsel::FiberLimit::Type _type;
    Tarsel::FiberMode _mode;
    unsigned _regionCode;
};

class GetFiberCableGroupMD : public LimitCmd {
public:
    GetFiberCableGroupMD(std::string groupPath, Tarsel::FiberMode mode, unsigned regionCode,
                         unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    std::string _dPath;
    Tarsel::FiberMode _mode;
    unsigned _regionCode;
};

// Unlike the group listing, this takes no region: a region narrows the groups, while the entries
// are picked by group path, limit type and fiber mode.
class GetFiberLimits : public LimitCmd {
public:
    GetFiberLimits(std::string groupPath, Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode,
                   unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;
    void getFromDB();
    void getFromHistory();

private:
    std::string _gPath;
    Tarsel::FiberLimit::Type _type;
    Tarsel::FiberMode _mode;
};

class GetFiberCables : public LimitCmd {
public:
    GetFiberCables(std::string groupPath, Tarsel::FiberMode mode, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;
    void getFromDB();
    void getFromHistory();

private:
    std::string _gPath;
    Tarsel::FiberMode _mode;
};

// The name alone doesn't identify a limit, because different limit types can share one. The
// history seeds in LimitDB.cpp, for example, hold "ISO/IEC 14763-3" under type 1 and again under
// type 2.
class GetFiberLimit : public LimitCmd {
public:
    GetFiberLimit(Tarsel::FiberLimit::Type type, std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::FiberLimit::Type _type;
    std::string _name;
};

class GetFiberCable : public LimitCmd {
public:
    GetFiberCable(std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    std::string _name;
};

// Holds the three values that LimitDB::addFiberLimitToHistory takes beside the database path. The
// mode is needed here, though not in GetFiberLimit, because a history entry records the mode along
// with type and name.
class SelectFiberLimit : public LimitCmd {
public:
    SelectFiberLimit(Tarsel::FiberLimit::Type type, Tarsel::FiberMode mode, std::string name,
                     unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::FiberLimit::Type _type;
    Tarsel::FiberMode _mode;
    std::string _name;
};

class SelectFiberCable : public LimitCmd {
public:
    SelectFiberCable(Tarsel::FiberMode mode, std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::FiberMode _mode;
    std::string _name;
};

// Takes no type, mode or name, since the marshalled object carries them; LimitDB::addFiberLimit
// likewise asks the limit object for all three.
class StoreFiberLimit : public LimitStoreCmd {
public:
    StoreFiberLimit(const unsigned char* data, unsigned length, bool force, unsigned reqID);
    void run() override;
};

class StoreFiberCable : public LimitStoreCmd {
public:
    StoreFiberCable(const unsigned char* data, unsigned length, bool force, unsigned reqID);
    void run() override;
};

// Needs the type with the name, as GetFiberLimit does, but no mode: LimitDB::removeFiberLimit
// works from type and name too.
class RemoveFiberLimit : public LimitCmd {
public:
    RemoveFiberLimit(Tarsel::FiberLimit::Type type, std::string name, unsigned reqID);
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::FiberLimit::Type _type;
    std::string _name;
};

class RemoveFiberCable : public LimitCmd {
public:
    RemoveFiberCable(std::string name, unsigned reqID);
    void run() override;
    bool validateArgs() const;

private:
    std::string _name;
};

// ---- copper ----

class GetCopperSpecGroupMD : public LimitCmd {
public:
    // maxFreq, regionCode and reqID are three integers in a row that convert into each other, so
    // check their order at each call.
    GetCopperSpecGroupMD(std::string groupPath, Tarsel::CopperMedia media, int maxFreq,
                         unsigned regionCode, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    std::string _dPath;
    Tarsel::CopperMedia _media;
    int _maxFreq;
    unsigned _regionCode;
};

class GetCopperCableGroupMD : public LimitCmd {
public:
    GetCopperCableGroupMD(std::string groupPath, Tarsel::CopperMedia media, unsigned regionCode,
                          unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    std::string _dPath;
    Tarsel::CopperMedia _mediaType;
    unsigned _regionCode;
};

// maxFreq is part of the request beside the media, so a caller has to supply both even when it
// wants the recently used specs.
class GetCopperSpecs : public LimitCmd {
public:
    GetCopperSpecs(std::string groupPath, Tarsel::CopperMedia media, int maxFreq, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;
    void getFromDB();
    void getFromHistory();

private:
    std::string _gPath;
    Tarsel::CopperMedia _media;
    int _maxFreq;
};

class GetCopperCables : public LimitCmd {
public:
    GetCopperCables(std::string groupPath, Tarsel::CopperMedia media, unsigned reqID);
    void run() override;
    bool validateArgs() const;
    void getFromDB();
    void getFromHistory();

private:
    std::string _gPath;
    Tarsel::CopperMedia _media;
};

class GetCopperSpec : public LimitCmd {
public:
    GetCopperSpec(std::string name, Tarsel::CopperMedia media, int maxFreq, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    // Holds the media argument despite its name. Members are initialised in the order declared
    // here, not in the order of the constructor's parameters, where the name comes first.
    Tarsel::CopperMedia _type;
    std::string _name;
    int _maxFreq;
};

class GetCopperCable : public LimitCmd {
public:
    GetCopperCable(std::string name, Tarsel::CopperMedia media, unsigned reqID);
    void run() override;
    bool validateArgs() const;

private:
    std::string _name;
    Tarsel::CopperMedia _media;
};

class GetCopperOutletConfig : public LimitCmd {
public:
    GetCopperOutletConfig(std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    std::string _name;
};

class GetCopperOutletConfigs : public LimitCmd {
public:
    // Explicit, because a constructor with one unsigned parameter would otherwise let any number
    // convert into a command.
    explicit GetCopperOutletConfigs(unsigned reqID);
    void run() override;
};

class GetCopperMeasData : public LimitCmd {
public:
    // All four parameters are integers that convert implicitly, so a wrong order compiles without
    // an error. id and version are signed, while type and reqID are not.
    GetCopperMeasData(unsigned type, int id, int version, unsigned reqID);
    void run() override;
    bool validateArgs() const;

private:
    unsigned _type;
    int _id;
    int _version;
};

class SelectCopperSpec : public LimitCmd {
public:
    // Media comes first and the name last, whereas GetCopperSpec starts with the name.
    SelectCopperSpec(Tarsel::CopperMedia media, int maxFreq, std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::CopperMedia _type;
    int _maxFreq;
    std::string _name;
};

class SelectCopperCable : public LimitCmd {
public:
    SelectCopperCable(Tarsel::CopperMedia media, std::string name, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::CopperMedia _type;
    std::string _name;
};

// The media travels beside the object's bytes, unlike in the fiber stores. The inherited dump
// belongs to LimitStoreCmd and can't see _media; showing it there takes an override in this class.
class StoreCopperCable : public LimitStoreCmd {
public:
    StoreCopperCable(const unsigned char* data, unsigned length, Tarsel::CopperMedia media,
                     bool force, unsigned reqID);
    void run() override;

private:
    Tarsel::CopperMedia _media;
};

// As with the fiber removals, no dump is declared, so the inherited one describes this command.
class RemoveCopperCable : public LimitCmd {
public:
    RemoveCopperCable(Tarsel::CopperMedia media, std::string name, unsigned reqID);
    void run() override;
    bool validateArgs() const;

private:
    Tarsel::CopperMedia _media;
    std::string _name;
};

}  // namespace PSS
