#pragma once
// Bounded first-in-first-out list of commands. Takes no lock: the command
// manager guards each queue with its own mutex.
#include <boost/shared_ptr.hpp>
#include <list>

#include "Cmd.h"

namespace PSS {

class CmdQueue {
public:
    static const char* className;
    static const unsigned CAPACITY = 25;

    CmdQueue();
    ~CmdQueue();

    bool empty() const;
    bool full() const;
    bool add(boost::shared_ptr<Cmd> cmd);
    void addToFront_NoCheck(boost::shared_ptr<Cmd> cmd);
    boost::shared_ptr<Cmd> peekNext() const;
    boost::shared_ptr<Cmd> getNext();
    bool remove(boost::shared_ptr<Cmd> cmd);
    void abort();
    bool abort(unsigned reqID);
    size_t size() const;

private:
    std::list<boost::shared_ptr<Cmd>> _queue;
};

}  // namespace PSS
