// The converter's recursive lock and its scoped lock object.
#ifndef KAVRO_VOLMEX_VXMUTEX_H
#define KAVRO_VOLMEX_VXMUTEX_H

#include <pthread.h>

namespace Kavro { namespace Volmex {

struct __VX_MUTEX_DATA {
    pthread_mutex_t mutex;
};

// A recursive pthread mutex. When its data cannot be allocated the object does no
// locking at all, which still serves single-threaded callers.
class CVXMutex {
public:
    CVXMutex();
    virtual ~CVXMutex();
    CVXMutex(const CVXMutex&) = delete;
    CVXMutex& operator=(const CVXMutex&) = delete;

    void Lock();
    void Unlock();

private:
    __VX_MUTEX_DATA* m_pData;
};

// Locks on construction, unlocks on destruction while it still holds the lock.
class CVXAutoMutexLock {
public:
    explicit CVXAutoMutexLock(CVXMutex& mutex);
    virtual ~CVXAutoMutexLock();
    CVXAutoMutexLock(const CVXAutoMutexLock&) = delete;
    CVXAutoMutexLock& operator=(const CVXAutoMutexLock&) = delete;

    void Lock();  // locks again after Unlock
    void Unlock();

private:
    CVXMutex& m_csMutex;
    bool m_bLocked;
};

}}  // namespace Kavro::Volmex

#endif
