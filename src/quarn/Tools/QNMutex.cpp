#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

// The static initialiser sets the mutex up without any call that could fail.
CQNMutex::CQNMutex() : m_data(PTHREAD_MUTEX_INITIALIZER), m_holder(pthread_t()), m_nDepth(0) {}

CQNMutex::~CQNMutex() { pthread_mutex_destroy(&m_data); }

void CQNAutoMutexLock::Lock() {
    m_csMutex.Lock();
    m_bLocked = true;
}

void CQNAutoMutexLock::Unlock() {
    m_csMutex.Unlock();
    m_bLocked = false;
}

} }  // namespace Kavro::Quarn
