/*
 * Sets the defaults a command starts from, and the order that lets a shutdown overtake waiting
 * aborts in CmdMgr's event heap.
 */
#include "Cmd.h"

#include "storageif/StorageCodes.h"

namespace PSS {

std::atomic<bool> Cmd::_abortFlag{false};

Cmd::Cmd(char const* name_, unsigned type_, bool abortOK_, unsigned reqID_)
    : type(type_),
      abortOK(abortOK_),
      reqID(reqID_),
      status(0),
      name(name_),
      keepQueued(false),
      replacesDatabases(true),
      storesResults(false) {}

Cmd::~Cmd() = default;

void Cmd::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("name", name ? name : "");
    f.writeUnsigned("type", type);
    f.writeBool("abortOK", abortOK);
    f.writeUnsigned("reqID", reqID);
    // Written as a number and again as text; the cast turns a negative status into a large number.
    f.writeUnsigned("status", static_cast<unsigned>(status));
    f.writeText("status", StorageDbus::cmdRcToString(static_cast<unsigned>(status)));
}

const char* BossEvent::className = "BossEvent";

// With three aborts of priority 0 waiting, a shutdown of priority 1 moves to the heap's front.
BossEvent::BossEvent(unsigned type_, unsigned data1_, unsigned data2_)
    : priority(type_ == SHUTDOWN ? 1u : 0u), type(type_), data1(data1_), data2(data2_) {}

BossEvent::~BossEvent() = default;

void BossEvent::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeText("ClassName", className);
    f.openLevel();
    f.writeUnsigned("priority", priority);
    f.writeUnsigned("type", type);
    f.writeUnsigned("data1", data1);
    f.writeUnsigned("data2", data2);
    f.closeLevel();
}

// The heap calls in CmdMgr keep the largest event in front by this; equal priorities have no set
// order.
bool operator<(BossEvent const& a, BossEvent const& b) { return a.priority < b.priority; }
bool operator>(BossEvent const& a, BossEvent const& b) { return a.priority > b.priority; }

}  // namespace PSS
