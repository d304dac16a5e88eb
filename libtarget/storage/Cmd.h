#pragma once
// The base of every command object, and the event record of the event thread.
#include <atomic>

#include "trace/Dump.h"

namespace PSS {

class Cmd : public Dump::IDumpable {
public:
    Cmd(char const* name, unsigned type, bool abortOK, unsigned reqID);

    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    ~Cmd() override;
    // The whole work of the command, on the worker thread: sends the
    // response signal and stores status.
    virtual void run() = 0;

    unsigned type;
    bool abortOK;
    unsigned reqID;
    int status;
    char const* name;
    // The service's own answer to an accepted abort request: neither an
    // abort nor a shutdown may drop it, and an abort never names it, so
    // that every accepted abort is answered. False unless a subclass sets it.
    bool keepQueued;
    // The command may replace or remove a database file: the kept
    // connections are looked at after it, so that a removed file's space
    // comes free. True unless a command that never does clears it.
    bool replacesDatabases;
    // The command stores results and begins its project's next result file
    // and journal ahead (FileIO::prepareTemporary, Sql::prepareJournal).
    // Before any other command, the files begun ahead go: only a run of
    // stores keeps them, and nothing else ever finds a temporary of a
    // command that is done. False unless a store sets it.
    bool storesResults;

    // Raised by the event thread for the running command; cleared by the
    // worker after every command.
    static std::atomic<bool> _abortFlag;
};

class BossEvent : public Dump::IDumpable {
public:
    static const char* className;
    enum : unsigned { BLANK = 0, ABORT = 1, SHUTDOWN = 2 };

    BossEvent(unsigned type, unsigned data1, unsigned data2);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    ~BossEvent() override;

    unsigned priority;
    unsigned type;
    unsigned data1;
    unsigned data2;
};

bool operator<(BossEvent const& a, BossEvent const& b);
bool operator>(BossEvent const& a, BossEvent const& b);

}  // namespace PSS
