/*
 * Wraps one pthread mutex: failures in lock and unlock are asserted, while tryLock turns any into
 * false.
 */
#include "tweak/Mutex.h"

#include "trace/Logger.h"

Mutex::~Mutex() { pthread_mutex_destroy(&_m); }

void Mutex::lock() {
    int rc = pthread_mutex_lock(&_m);
    TARSEL_ASSERT(rc == 0);
}

void Mutex::unlock() {
    int rc = pthread_mutex_unlock(&_m);
    TARSEL_ASSERT(rc == 0);
}

bool Mutex::tryLock() { return pthread_mutex_trylock(&_m) == 0; }
