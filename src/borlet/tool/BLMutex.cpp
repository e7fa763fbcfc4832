/*
 * Holds a recursive pthread mutex on the heap; if it cannot be allocated or initialised, the
 * pointer stays null and Lock and Unlock do nothing.
 */
#include "tool/BLMutex.h"

#include <new>

namespace Kavro { namespace Borlet {

CBLMutex::CBLMutex() {
    m_pData = new (std::nothrow) __JQ_MUTEX_DATA;
    if (m_pData == nullptr) return;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive: the owning thread may lock again, and must unlock as often as it locked.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&m_pData->mutex, &attr) != 0) {
        delete m_pData;
        m_pData = nullptr;
    }
    pthread_mutexattr_destroy(&attr);
}

CBLMutex::~CBLMutex() {
    if (m_pData == nullptr) return;
    pthread_mutex_destroy(&m_pData->mutex);
    delete m_pData;
    m_pData = nullptr;
}

void CBLMutex::Lock() {
    if (m_pData != nullptr) pthread_mutex_lock(&m_pData->mutex);
}

void CBLMutex::Unlock() {
    if (m_pData != nullptr) pthread_mutex_unlock(&m_pData->mutex);
}

} }  // namespace Kavro::Borlet
