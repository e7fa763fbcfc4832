// The process-wide table of demuxer handles. A handle is a slot number 1 to 4095; each
// slot owns its facade object through a reference count: the creator holds the first
// reference, every call on the handle one more for its duration, and the object is
// deleted when the count drops to 0.
#ifndef KAVRO_QUARN_HANDLEMGR_HANDLEMGR_H
#define KAVRO_QUARN_HANDLEMGR_HANDLEMGR_H

#include <atomic>
#include <cstdint>

#include "IAnalyzer/IGetError.h"
#include "Quarn/Quarn.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CStreamAnalyzer;
class CFileAnalyzer;

// Kinds of slot.
enum { HANDLE_TYPE_FREE = -1, HANDLE_TYPE_STREAM = 1, HANDLE_TYPE_FILE = 2 };

struct HANDLE_NODE {
    CQNMutex csAccess;
    // The facade object, null while the slot is free. Read without the lock only by the
    // free-slot scan, which checks again under the lock.
    std::atomic<IGetError*> hParser;
    int32_t nParserType;
    int32_t nRefCount;
    // The creator's reference has been dropped: the handle takes no new calls, and a
    // second destroy changes nothing.
    bool bDestroyed;
};

class CHandleMgr {
public:
    static const int kSlotCount = 4096;

    CHandleMgr();
    virtual ~CHandleMgr();
    CHandleMgr(const CHandleMgr&) = delete;
    CHandleMgr& operator=(const CHandleMgr&) = delete;

    int Init();
    int Uninit();

    // Stores the object in the lowest free slot with one reference; the slot number, or
    // -1 when every slot is taken.
    int InsertParser(IGetError* parser, int type);
    // Takes a reference on a live slot of the given kind and answers its object; null
    // for a handle out of range, free, destroyed or of another kind.
    IGetError* AcquireParser(void* handle, int type);
    CStreamAnalyzer* GetStreamAnalzyer(void* handle);
    CFileAnalyzer* GetFileAnalzyer(void* handle);
    // Drops one reference; the object is deleted when none is left. False for a handle
    // out of range or free.
    bool ReleaseRefCount(void* handle);
    // Empties the slot and deletes its object whatever its count; false for a handle out
    // of range or free.
    bool DelHandle(void* handle);
    // Drops the creator's reference, once per handle: 0 when it was dropped, 1 for a
    // handle out of range, free or already destroyed.
    int DestroyAnalyzer(void* handle);
    // The last error of the slot's facade without taking a reference; 1 for a handle out
    // of range, free or destroyed.
    int GetLastError(void* handle);

    void* CreateStreamAnalyzer(int nType, int nBufferSize);
    void* CreateStreamAnalyzer(int nBufferSize);
    // File handles: opened only; opened and parsed at once; parsed over a slice.
    void* CreateFileParseHandle(int nType, const char* lpszFileName);
    void* CreateFileAnalyzer(int nType, const char* lpszFileName, fFileIndex fileIndex, fFileInfo fileInfo,
                             void* userData);
    void* CreateSliceAnalyzer(int nType, const char* lpszFileName, fFileIndex fileIndex, void* userData,
                              int64_t sliceoffset, int64_t slicesize);

    HANDLE_NODE m_hParserArray[kSlotCount];

private:
    static int SlotOf(void* handle);
    // Marks the slot free and answers the object it held (to be deleted by the caller
    // once the slot lock is released). Called with the slot lock held.
    IGetError* UnlinkLocked(HANDLE_NODE& node);
    // Runs step(node, doomed) on the slot's node under its lock and deletes the object
    // step puts in doomed once the lock is released; `invalid` for a handle out of range.
    template <class R, class Fn>
    R OnSlot(void* handle, R invalid, Fn step);
    void* CreateStream(bool bForced, int nType, int nBufferSize);
    // Registers a file facade and runs its start-up under a reference of the creating
    // call; a failed start drops the creator's reference as QN_Destroy does.
    template <class Start>
    void* CreateFileFacade(Start start);
    // Deletes an object whose last reference went; a file facade on its own worker is
    // left for the worker to delete.
    static void DeleteParser(IGetError* parser);
};

// A reference on a handle's object of one kind, dropped when it goes out of scope.
template <class T, int kType>
class CParserRef {
public:
    explicit CParserRef(void* handle);
    ~CParserRef();
    CParserRef(const CParserRef&) = delete;
    CParserRef& operator=(const CParserRef&) = delete;

    T* operator->() const { return m_pParser; }
    explicit operator bool() const { return m_pParser != nullptr; }

private:
    void* m_handle;
    T* m_pParser;
};

// The one table of the process, built when the library is loaded.
extern CHandleMgr g_handleMgr;

template <class T, int kType>
CParserRef<T, kType>::CParserRef(void* handle)
    : m_handle(handle), m_pParser(static_cast<T*>(g_handleMgr.AcquireParser(handle, kType)))
{
}

template <class T, int kType>
CParserRef<T, kType>::~CParserRef()
{
    if (m_pParser != nullptr) g_handleMgr.ReleaseRefCount(m_handle);
}

}}  // namespace Kavro::Quarn

#endif
