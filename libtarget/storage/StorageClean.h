#pragma once
// Taking the stores back to the state of a new instrument ("FactoryClean")
// and removing one chosen kind of data ("RemoveData").
#include "Cmd.h"

namespace PSS {

class FactoryClean : public Cmd {
public:
    FactoryClean(bool keepSetRef, unsigned reqID);
    void run() override;

    // Removes the settings working copies, the fiber references, the command
    // journal, every project, the custom databases, the label files, the
    // unofficial packages, the device and QEL information database and,
    // unless keepSetRef, the copper set references; then syncs. Something
    // that is not there counts as removed. 0, or 10 when something stayed
    // (the later steps are still taken).
    static int clean(bool keepSetRef);

private:
    bool _keepSetRef;
};

// 1 to 14 name what goes (docs/formats.md, "Storage layout"); anything else is 6.
class RemoveData : public Cmd {
public:
    RemoveData(int database, unsigned reqID);
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    void run() override;

private:
    int remove() const;
    int _database;
};

}  // namespace PSS
