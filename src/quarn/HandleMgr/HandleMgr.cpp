/*
 * Keeps facade objects reachable by number and decides when each one is deleted. The creation
 * functions build a facade, put it in a slot and hand the slot number back as a pointer; the
 * operations on an existing handle go through OnSlot, which runs them under that slot's own mutex.
 * An operation that takes the last reference only unlinks the object, and the deletion follows
 * once the mutex is free. No lock covers the whole table, so work on one slot does not hold up
 * another.
 */
#include "HandleMgr/HandleMgr.h"

#include <cstdint>
#include <new>

#include "Quarn/FileAnalyzer.h"
#include "Quarn/Quarn.h"
#include "Quarn/StreamAnalyzer.h"

namespace Kavro { namespace Quarn {

CHandleMgr g_handleMgr;

CHandleMgr::CHandleMgr()
{
    Init();
}

CHandleMgr::~CHandleMgr()
{
    // Objects still registered are neither ended nor deleted; the slot mutexes go with
    // the array.
}

// Overwrites every slot without looking at what it held, so it suits only an empty table: objects
// still registered would be forgotten, not deleted.
int CHandleMgr::Init()
{
    for (HANDLE_NODE& node : m_hParserArray) {
        CQNAutoMutexLock lock(node.csAccess);
        node.hParser.store(nullptr);
        node.nParserType = HANDLE_TYPE_FREE;
        node.nRefCount = -1;
        node.bDestroyed = false;
    }
    return QN_SUCCESS;
}

int CHandleMgr::Uninit()
{
    // Starts at 1 because slot 0 is never handed out. Objects go whatever their count, so no call
    // may still be using a facade here.
    for (int slot = 1; slot < kSlotCount; ++slot) {
        DelHandle(reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    }
    return QN_SUCCESS;
}

int CHandleMgr::SlotOf(void* handle)
{
    const intptr_t value = reinterpret_cast<intptr_t>(handle);
    // The range is checked at pointer width, before the cast to int, so a large value cannot be
    // cut down to a valid slot. A null handle is 0 and fails; 4095 passes and 4096 fails.
    if (value < 1 || value >= kSlotCount) {
        return -1;
    }
    return static_cast<int>(value);
}

int CHandleMgr::InsertParser(IGetError* parser, int type)
{
    if (parser == nullptr) {
        return -1;
    }
    for (int slot = 1; slot < kSlotCount; ++slot) {
        HANDLE_NODE& node = m_hParserArray[slot];
        // A cheap look that avoids locking occupied slots; it decides nothing by itself.
        if (node.hParser.load(std::memory_order_relaxed) != nullptr) {
            continue;
        }
        CQNAutoMutexLock lock(node.csAccess);
        // Another thread may have filled the slot between the first look and the lock; without
        // this second check its object would be overwritten.
        if (node.hParser.load() != nullptr) {
            continue;
        }
        node.hParser.store(parser);
        node.nParserType = type;
        node.nRefCount = 1;
        node.bDestroyed = false;
        return slot;
    }
    return -1;
}

template <class R, class Fn>
R CHandleMgr::OnSlot(void* handle, R invalid, Fn step)
{
    const int slot = SlotOf(handle);
    if (slot < 0) {
        return invalid;
    }
    HANDLE_NODE& node = m_hParserArray[slot];
    IGetError* doomed = nullptr;
    R result;
    {
        CQNAutoMutexLock lock(node.csAccess);
        result = step(node, doomed);
    }
    // Runs outside the lock, so a slow destructor does not block the slot. When the step unlinked
    // nothing, doomed is null and this does nothing.
    DeleteParser(doomed);
    return result;
}

void CHandleMgr::DeleteParser(IGetError* parser)
{
    // The object itself must tell its kind, since UnlinkLocked has already reset the slot's type.
    // A stream facade gives null here and is deleted directly.
    CFileAnalyzer* file = dynamic_cast<CFileAnalyzer*>(parser);
    if (file != nullptr && file->ReleaseOnOwnThread()) return;
    delete parser;
}

IGetError* CHandleMgr::AcquireParser(void* handle, int type)
{
    return OnSlot<IGetError*>(handle, nullptr, [type](HANDLE_NODE& node, IGetError*&) -> IGetError* {
        IGetError* parser = node.hParser.load();
        if (parser == nullptr || node.bDestroyed || node.nParserType != type) {
            return nullptr;
        }
        // Lookup and increment share one lock, so the count cannot reach 0 between them. The
        // caller owes one ReleaseRefCount for each non-null result.
        ++node.nRefCount;
        return parser;
    });
}

CStreamAnalyzer* CHandleMgr::GetStreamAnalzyer(void* handle)
{
    // The cast is valid because AcquireParser answers only for a slot registered with this type.
    return static_cast<CStreamAnalyzer*>(AcquireParser(handle, HANDLE_TYPE_STREAM));
}

CFileAnalyzer* CHandleMgr::GetFileAnalzyer(void* handle)
{
    return static_cast<CFileAnalyzer*>(AcquireParser(handle, HANDLE_TYPE_FILE));
}

// Leaves the deletion to OnSlot. Once the lock is released, the slot can be given to a new object.
IGetError* CHandleMgr::UnlinkLocked(HANDLE_NODE& node)
{
    IGetError* parser = node.hParser.load();
    node.nParserType = HANDLE_TYPE_FREE;
    node.nRefCount = -1;
    node.bDestroyed = false;
    node.hParser.store(nullptr);
    return parser;
}

bool CHandleMgr::ReleaseRefCount(void* handle)
{
    return OnSlot(handle, false, [this](HANDLE_NODE& node, IGetError*& doomed) {
        if (node.hParser.load() == nullptr) {
            return false;
        }
        // bDestroyed is not looked at, because calls running during a destroy must still return
        // their references. With the creator and two calls the count is 3; a destroy makes it 2,
        // and the second call to finish brings it to 0 and unlinks.
        if (--node.nRefCount <= 0) {
            doomed = UnlinkLocked(node);
        }
        return true;
    });
}

bool CHandleMgr::DelHandle(void* handle)
{
    return OnSlot(handle, false, [this](HANDLE_NODE& node, IGetError*& doomed) {
        if (node.hParser.load() == nullptr) {
            return false;
        }
        doomed = UnlinkLocked(node);
        return true;
    });
}

int CHandleMgr::DestroyAnalyzer(void* handle)
{
    return OnSlot(handle, static_cast<int>(QN_ERROR_INVALID_HANDLE), [this](HANDLE_NODE& node, IGetError*& doomed) {
        if (node.hParser.load() == nullptr || node.bDestroyed) {
            return static_cast<int>(QN_ERROR_INVALID_HANDLE);
        }
        // Set before the count drops, so a repeated destroy is refused and cannot take a reference
        // that belongs to a running call.
        node.bDestroyed = true;
        if (--node.nRefCount <= 0) {
            doomed = UnlinkLocked(node);
        }
        return static_cast<int>(QN_SUCCESS);
    });
}

int CHandleMgr::GetLastError(void* handle)
{
    return OnSlot(handle, static_cast<int>(QN_ERROR_INVALID_HANDLE), [](HANDLE_NODE& node, IGetError*&) {
        IGetError* parser = node.hParser.load();
        if (parser == nullptr || node.bDestroyed ||
            (node.nParserType != HANDLE_TYPE_STREAM && node.nParserType != HANDLE_TYPE_FILE)) {
            return static_cast<int>(QN_ERROR_INVALID_HANDLE);
        }
        // Read under the slot lock, which keeps the object from being unlinked meanwhile.
        return parser->GetLastError();
    });
}

void* CHandleMgr::CreateStream(bool bForced, int nType, int nBufferSize)
{
    CStreamAnalyzer* facade = new (std::nothrow) CStreamAnalyzer(nBufferSize);
    if (facade == nullptr) {
        return nullptr;
    }
    // nType counts only when forced; the overload without a type passes 0, which is ignored.
    const int initResult = bForced ? facade->InitEx(nType) : facade->Init();
    if (initResult != QN_SUCCESS) {
        delete facade;
        return nullptr;
    }
    const int slot = InsertParser(facade, HANDLE_TYPE_STREAM);
    if (slot < 0) {
        delete facade;
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(slot));
}

void* CHandleMgr::CreateStreamAnalyzer(int nType, int nBufferSize)
{
    return CreateStream(true, nType, nBufferSize);
}

void* CHandleMgr::CreateStreamAnalyzer(int nBufferSize)
{
    return CreateStream(false, 0, nBufferSize);
}

void* CHandleMgr::CreateFileParseHandle(int nType, const char* lpszFileName)
{
    CFileAnalyzer* facade = new (std::nothrow) CFileAnalyzer();
    if (facade == nullptr) {
        return nullptr;
    }
    // The file is opened before registration, so a failure can delete the facade directly: no
    // handle to it exists yet.
    if (facade->InitEx(nType, lpszFileName) != QN_SUCCESS) {
        delete facade;
        return nullptr;
    }
    const int slot = InsertParser(facade, HANDLE_TYPE_FILE);
    if (slot < 0) {
        delete facade;
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(slot));
}

template <class Start>
void* CHandleMgr::CreateFileFacade(Start start)
{
    CFileAnalyzer* facade = new (std::nothrow) CFileAnalyzer();
    if (facade == nullptr) {
        return nullptr;
    }
    // The handle exists while the facade starts its worker.
    const int slot = InsertParser(facade, HANDLE_TYPE_FILE);
    if (slot < 0) {
        delete facade;
        return nullptr;
    }
    void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(slot));
    // Raises the count to 2, so the facade outlives start even if the handle is destroyed
    // meanwhile. On failure DestroyAnalyzer lowers it to 1, and this reference, dropped on return,
    // deletes the object.
    CParserRef<CFileAnalyzer, HANDLE_TYPE_FILE> ref(handle);
    if (!ref || start(*facade) != QN_SUCCESS) {
        DestroyAnalyzer(handle);
        return nullptr;
    }
    return handle;
}

void* CHandleMgr::CreateFileAnalyzer(int nType, const char* lpszFileName, fFileIndex fileIndex, fFileInfo fileInfo,
                                     void* userData)
{
    return CreateFileFacade([&](CFileAnalyzer& facade) {
        return facade.Init(nType, lpszFileName, fileIndex, fileInfo, userData);
    });
}

void* CHandleMgr::CreateSliceAnalyzer(int nType, const char* lpszFileName, fFileIndex fileIndex, void* userData,
                                      int64_t sliceoffset, int64_t slicesize)
{
    return CreateFileFacade([&](CFileAnalyzer& facade) {
        // The range must be set before Init, which starts the worker.
        facade.SetSlice(sliceoffset, slicesize);
        return facade.Init(nType, lpszFileName, fileIndex, nullptr, userData);
    });
}

}}  // namespace Kavro::Quarn
