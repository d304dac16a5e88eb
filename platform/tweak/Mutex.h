#pragma once
// A plain non-recursive mutex. Statically initialised, so that a static one
// works even before its constructor has run.
#include <pthread.h>

class Mutex {
public:
    constexpr Mutex() {}
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    bool tryLock();

private:
    pthread_mutex_t _m = PTHREAD_MUTEX_INITIALIZER;
};
