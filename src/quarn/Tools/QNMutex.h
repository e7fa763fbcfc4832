// Recursive mutex and its scoped lock.
#ifndef KAVRO_QUARN_TOOLS_QNMUTEX_H
#define KAVRO_QUARN_TOOLS_QNMUTEX_H

#include <pthread.h>

namespace Kavro { namespace Quarn {

// A recursive POSIX mutex held inside the object: creating it allocates nothing and
// cannot fail, so it always gives mutual exclusion. The thread that holds it may lock
// it again and must unlock it as often.
class CQNMutex {
public:
    CQNMutex();
    virtual ~CQNMutex();
    CQNMutex(const CQNMutex&) = delete;
    CQNMutex& operator=(const CQNMutex&) = delete;

    void Lock() { pthread_mutex_lock(&m_data); }
    void Unlock() { pthread_mutex_unlock(&m_data); }

private:
    pthread_mutex_t m_data;
};

// Locks on construction; unlocks on destruction when still held.
class CQNAutoMutexLock {
public:
    explicit CQNAutoMutexLock(CQNMutex& csMutex) : m_csMutex(csMutex), m_bLocked(true) { m_csMutex.Lock(); }
    virtual ~CQNAutoMutexLock()
    {
        if (m_bLocked)
            m_csMutex.Unlock();
    }
    CQNAutoMutexLock(const CQNAutoMutexLock&) = delete;
    CQNAutoMutexLock& operator=(const CQNAutoMutexLock&) = delete;

    void Lock();
    void Unlock();

private:
    CQNMutex& m_csMutex;
    bool m_bLocked;
};

} }  // namespace Kavro::Quarn

#endif
