#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

// The static initialiser of the recursive kind sets the mutex up without any call that
// could fail.
CQNMutex::CQNMutex() : m_data(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}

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
