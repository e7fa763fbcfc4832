// Recursive mutex and its scoped lock.
#ifndef KAVRO_QUARN_TOOLS_QNMUTEX_H
#define KAVRO_QUARN_TOOLS_QNMUTEX_H

#include <pthread.h>

#include <atomic>

namespace Kavro { namespace Quarn {

// A recursive mutex held inside the object: creating it allocates nothing and cannot
// fail, so it always gives mutual exclusion. The thread that holds it may lock it again
// and must unlock it as often. A plain POSIX mutex with the holder and its depth beside
// it: taking it again costs no atomic operation, and the first lock costs what a plain
// mutex does.
class CQNMutex {
public:
    CQNMutex();
    virtual ~CQNMutex();
    CQNMutex(const CQNMutex&) = delete;
    CQNMutex& operator=(const CQNMutex&) = delete;

    void Lock()
    {
        const pthread_t self = pthread_self();
        // Only this thread ever stores its own id here: a match means it holds the mutex.
        if (m_holder.load(std::memory_order_relaxed) == self) {
            ++m_nDepth;
            return;
        }
        pthread_mutex_lock(&m_data);
        m_holder.store(self, std::memory_order_relaxed);
        m_nDepth = 1;
    }
    void Unlock()
    {
        if (--m_nDepth == 0) {
            m_holder.store(pthread_t(), std::memory_order_relaxed);
            pthread_mutex_unlock(&m_data);
        }
    }

private:
    pthread_mutex_t m_data;
    std::atomic<pthread_t> m_holder;  // the holding thread; pthread_t() when free
    unsigned m_nDepth;                // locks the holder has taken, written by it alone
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
