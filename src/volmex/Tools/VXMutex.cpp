#include "Tools/VXMutex.h"

#include <new>

namespace Kavro { namespace Volmex {

CVXMutex::CVXMutex() : m_pData(new (std::nothrow) __VX_MUTEX_DATA)
{
    if (m_pData == nullptr) {
        return;
    }
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    ok = ok && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
    ok = ok && pthread_mutex_init(&m_pData->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) {
        delete m_pData;
        m_pData = nullptr;
    }
}

CVXMutex::~CVXMutex()
{
    if (m_pData != nullptr) {
        pthread_mutex_destroy(&m_pData->mutex);
        delete m_pData;
        m_pData = nullptr;
    }
}

void CVXMutex::Lock()
{
    if (m_pData != nullptr) {
        pthread_mutex_lock(&m_pData->mutex);
    }
}

void CVXMutex::Unlock()
{
    if (m_pData != nullptr) {
        pthread_mutex_unlock(&m_pData->mutex);
    }
}

CVXAutoMutexLock::CVXAutoMutexLock(CVXMutex& mutex) : m_csMutex(mutex), m_bLocked(true)
{
    m_csMutex.Lock();
}

CVXAutoMutexLock::~CVXAutoMutexLock()
{
    if (m_bLocked) {
        m_csMutex.Unlock();
    }
}

void CVXAutoMutexLock::Lock()
{
    // Taken again only after an Unlock, so that the destructor's one release balances.
    if (!m_bLocked) {
        m_csMutex.Lock();
        m_bLocked = true;
    }
}

void CVXAutoMutexLock::Unlock()
{
    if (m_bLocked) {
        m_csMutex.Unlock();
        m_bLocked = false;
    }
}

}}  // namespace Kavro::Volmex
