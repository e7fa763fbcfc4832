/*
 * Declares a mutex whose state lies behind a pointer, and a guard that locks it on construction
 * and unlocks it when the scope ends, be it by return or exception.
 */
#ifndef KAVRO_BORLET_BLMUTEX_H
#define KAVRO_BORLET_BLMUTEX_H

// A recursive POSIX mutex and its scoped lock.

#include <pthread.h>

namespace Kavro { namespace Borlet {

struct __JQ_MUTEX_DATA {
    pthread_mutex_t mutex;
};

class CBLMutex {
public:
    CBLMutex();
    ~CBLMutex();
    CBLMutex(const CBLMutex&) = delete;
    CBLMutex& operator=(const CBLMutex&) = delete;

    void Lock();
    void Unlock();

private:
    __JQ_MUTEX_DATA* m_pData = nullptr;  // null when it could not be made
};

class CBLAutoMutexLock {
public:
    explicit CBLAutoMutexLock(CBLMutex& m) : m_csMutex(m) {
        m_csMutex.Lock();
        m_bLocked = true;
    }
    ~CBLAutoMutexLock() {
        if (m_bLocked) m_csMutex.Unlock();
    }
    CBLAutoMutexLock(const CBLAutoMutexLock&) = delete;
    CBLAutoMutexLock& operator=(const CBLAutoMutexLock&) = delete;

    // Meant to follow an Unlock: m_bLocked is a flag and not a depth, so the destructor gives back
    // one level.
    void Lock() {
        m_csMutex.Lock();
        m_bLocked = true;
    }
    void Unlock() {
        m_csMutex.Unlock();
        m_bLocked = false;
    }

private:
    CBLMutex& m_csMutex;
    bool m_bLocked = false;
};

} }  // namespace Kavro::Borlet

#endif
