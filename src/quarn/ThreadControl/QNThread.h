// The demuxer's worker thread: an object whose InsideThreadProc runs on a thread of its
// own, started by BeginThread and waited for by CloseThread.
#ifndef KAVRO_QUARN_THREADCONTROL_QNTHREAD_H
#define KAVRO_QUARN_THREADCONTROL_QNTHREAD_H

#include <pthread.h>

#include <atomic>

namespace Kavro { namespace Quarn {

struct QN_THREAD_INFO {
    bool bCreated;
    bool bRun;
    pthread_t hThread;
};

class CQNThread {
public:
    CQNThread();
    // Waits for the thread; a derived class must close it in its own destructor already,
    // since the thread runs the derived object's InsideThreadProc.
    virtual ~CQNThread();
    CQNThread(const CQNThread&) = delete;
    CQNThread& operator=(const CQNThread&) = delete;

    // Runs on the thread. An object may delete itself as the last thing it does here
    // (ThreadProcReturning first): nothing touches it afterwards.
    virtual void InsideThreadProc() = 0;

    // Starts the thread; false when it cannot be created.
    bool BeginThread();
    // Waits for a started thread to end and forgets it; called on the thread itself it
    // detaches instead, so the thread never waits for itself. Answers 0.
    int CloseThread();

    // A thread was started and not yet closed.
    bool IsCreated() const { return m_threadInfo.bCreated; }
    // The started thread has not yet left InsideThreadProc.
    bool IsRunning() const { return m_threadInfo.bCreated && !m_bReturned.load(); }
    // The started thread has left InsideThreadProc (it may not have ended yet).
    bool HasReturned() const { return m_bReturned.load(); }
    // The calling thread is this object's thread.
    bool IsOwnThread() const;

protected:
    // Marks InsideThreadProc as over; called by it right before it returns.
    void ThreadProcReturning() { m_bReturned.store(true); }

    QN_THREAD_INFO m_threadInfo;

private:
    static void* ThreadMain(void* self);

    std::atomic<bool> m_bReturned;
    // The thread id, for the own-thread test from other threads.
    std::atomic<pthread_t> m_runningId;
    std::atomic<bool> m_bHasId;
};

}}  // namespace Kavro::Quarn

#endif
