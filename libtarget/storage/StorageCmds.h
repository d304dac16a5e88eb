#pragma once
// The trace, tweak and storage-status commands of "/StorageManager". Each
// sends one response from its run.
#include <memory>
#include <string>

#include "Cmd.h"

namespace PSS {

class StorageStatus;

// Trace settings; -1 leaves one unchanged. A value out of range stops the
// run with 6, the settings before it applied.
class TraceCfg : public Cmd {
public:
    TraceCfg(int maxcmds, int dumplevel, int flushtoerrlog, int maxentries, int forceassert,
             unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    int apply() const;
    int _maxcmds;
    int _dumplevel;
    int _flushtoerrlog;
    int _maxentries;
    int _forceassert;
};

class SetAutoFlush : public Cmd {
public:
    SetAutoFlush(bool value, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    bool _value;
};

class FlushTraceBuffer : public Cmd {
public:
    FlushTraceBuffer(bool trim, bool forceToErrorLog, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    bool _trim;
    bool _forceToErrorLog;
};

class SetTraceChan : public Cmd {
public:
    SetTraceChan(int chan, unsigned sev, unsigned value, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    int _chan;
    unsigned _sev;
    unsigned _value;
};

class DumpTraceChannels : public Cmd {
public:
    explicit DumpTraceChannels(unsigned reqID);
    void run() override;
};

// "show-hidden-folders": a non-zero value sets the tweak to 1, 0 clears it.
class Tweak : public Cmd {
public:
    Tweak(std::string name, unsigned value, std::string second, unsigned reqID);
    void run() override;

private:
    std::string _name;
    unsigned _value;
    std::string _second;  // carried, never read
};

// The figures of the user partition, the stored results and label files,
// and the installed package versions.
class GetStorageStatus : public Cmd {
public:
    explicit GetStorageStatus(unsigned reqID);
    ~GetStorageStatus() override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    // The figures of the steps; the first failure's client code.
    unsigned gather();

    std::unique_ptr<StorageStatus> _status;
    long long _capacity = 0;
    long long _used = 0;
    long long _resultBytes = 0;
    int _resultCount = 0;
    long long _labelBytes = 0;
    int _labelCount = 0;
    std::string _limitVersion;
    std::string _limitFullVersion;
    std::string _cableVersion;
    std::string _cableFullVersion;
};

}  // namespace PSS
