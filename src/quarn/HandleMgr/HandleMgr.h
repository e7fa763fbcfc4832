// The process-wide table of demuxer handles. A handle is a slot number 1 to 4095; each
// slot owns its facade object through a reference count: the creator holds the first
// reference, every call on the handle one more for its duration, and the object is
// deleted when the count drops to 0.
#ifndef KAVRO_QUARN_HANDLEMGR_HANDLEMGR_H
#define KAVRO_QUARN_HANDLEMGR_HANDLEMGR_H

#include <atomic>
#include <cstdint>

#include "IAnalyzer/IGetError.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CStreamAnalyzer;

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
};

// The one table of the process, built when the library is loaded.
extern CHandleMgr g_handleMgr;

}}  // namespace Kavro::Quarn

#endif
