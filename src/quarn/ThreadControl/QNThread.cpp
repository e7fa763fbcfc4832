#include "ThreadControl/QNThread.h"

namespace Kavro { namespace Quarn {

CQNThread::CQNThread() : m_bReturned(false), m_runningId(pthread_t()), m_bHasId(false)
{
    m_threadInfo.bCreated = false;
    m_threadInfo.bRun = false;
    m_threadInfo.hThread = pthread_t();
}

CQNThread::~CQNThread()
{
    CloseThread();
}

void* CQNThread::ThreadMain(void* self)
{
    CQNThread* thread = static_cast<CQNThread*>(self);
    thread->m_runningId.store(pthread_self());
    thread->m_bHasId.store(true);
    thread->InsideThreadProc();
    return nullptr;
}

bool CQNThread::BeginThread()
{
    m_bReturned.store(false);
    // Marked before the thread exists, so that the thread itself never sees it change.
    m_threadInfo.bCreated = true;
    m_threadInfo.bRun = true;
    pthread_t id;
    if (pthread_create(&id, nullptr, &CQNThread::ThreadMain, this) != 0) {
        m_threadInfo.bCreated = false;
        m_threadInfo.bRun = false;
        return false;
    }
    m_threadInfo.hThread = id;
    return true;
}

bool CQNThread::IsOwnThread() const
{
    return m_bHasId.load() && pthread_equal(m_runningId.load(), pthread_self()) != 0;
}

int CQNThread::CloseThread()
{
    if (IsOwnThread()) {
        // The thread ends the object itself: it goes on alone and is never waited for.
        pthread_detach(pthread_self());
        m_bHasId.store(false);
        m_threadInfo.bCreated = false;
        m_threadInfo.bRun = false;
        return 0;
    }
    if (!m_threadInfo.bCreated) return 0;
    m_threadInfo.bRun = false;
    pthread_join(m_threadInfo.hThread, nullptr);
    m_bHasId.store(false);
    m_threadInfo.hThread = pthread_t();
    m_threadInfo.bCreated = false;
    return 0;
}

}}  // namespace Kavro::Quarn
