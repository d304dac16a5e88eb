/*
 * Holds commands in a list that is filled at the back and drained from the front, with a separate
 * way to put an entry first whatever the length. Waiting entries can also leave from the middle,
 * by identity through remove() or by an abort, which spares those that droppable() rejects. A
 * check such as empty() and the step that relies on it must run under one hold of the caller's
 * lock.
 */
#include "CmdQueue.h"

#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 0;

// An entry that an abort or a shutdown may drop while it waits.
bool droppable(const boost::shared_ptr<Cmd>& cmd) { return cmd->abortOK && !cmd->keepQueued; }
}  // namespace

const char* CmdQueue::className = "CmdQueue";

CmdQueue::CmdQueue() = default;
CmdQueue::~CmdQueue() = default;

bool CmdQueue::empty() const { return _queue.empty(); }

size_t CmdQueue::size() const { return _queue.size(); }

// The test is >= because addToFront_NoCheck() can take the list past 25 entries.
bool CmdQueue::full() const {
    unsigned count = 0;
    for (auto it = _queue.begin(); it != _queue.end(); ++it) ++count;
    if (count >= CAPACITY) {
        PSS_TRACE(CHAN, TRACE_WARNING, className, "Queue is full");
        return true;
    }
    return false;
}

bool CmdQueue::add(boost::shared_ptr<Cmd> cmd) {
    if (full()) return false;
    _queue.push_back(cmd);
    return true;
}

void CmdQueue::addToFront_NoCheck(boost::shared_ptr<Cmd> cmd) { _queue.push_front(cmd); }

// The queue must not be empty: front() of an empty list is undefined, whereas getNext() then
// returns a null pointer.
boost::shared_ptr<Cmd> CmdQueue::peekNext() const { return _queue.front(); }

boost::shared_ptr<Cmd> CmdQueue::getNext() {
    boost::shared_ptr<Cmd> cmd;
    if (_queue.empty()) return cmd;
    cmd = _queue.front();
    _queue.pop_front();
    return cmd;
}

bool CmdQueue::remove(boost::shared_ptr<Cmd> cmd) {
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        if (it->get() == cmd.get()) {
            _queue.erase(it);
            return true;
        }
    }
    return false;
}

void CmdQueue::abort() {
    for (auto it = _queue.begin(); it != _queue.end();) {
        if (droppable(*it)) {
            PSS_TRACE(CHAN, TRACE_DETAIL, className, "removing cmd from queue\n");
            it = _queue.erase(it);
        } else {
            ++it;
        }
    }
}

// True means the command was found, not that it was dropped: one that droppable() rejects stays
// queued.
bool CmdQueue::abort(unsigned reqID) {
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        // A pending abort answer carries the abort request's identifier, not
        // a command's: an abort never names it.
        if ((*it)->keepQueued || (*it)->reqID != reqID) continue;
        PSS_TRACE(CHAN, TRACE_DETAIL, className, "Found command.");
        if (droppable(*it)) {
            _queue.erase(it);
            PSS_TRACE(CHAN, TRACE_DETAIL, className, "Aborted command.");
        }
        return true;
    }
    return false;
}

}  // namespace PSS
