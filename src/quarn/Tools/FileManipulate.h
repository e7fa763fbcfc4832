// File objects: the interface every file reader reads through, and the reference-counted
// handle that shares one object between the facade and its readers.
#ifndef KAVRO_QUARN_TOOLS_FILEMANIPULATE_H
#define KAVRO_QUARN_TOOLS_FILEMANIPULATE_H

#include <cstdint>
#include <map>

#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class IFileManipulate {
public:
    enum OPEN_MODE { READ_ONLY = 0, WRITE_ONLY = 1, READ_WRITE = 2, READ_WRITE_SUPER = 3, WRITE_SUPER = 4 };
    enum MOVE_MODE { QN_FILE_BEGIN = 0, QN_FILE_CURRENT = 1, QN_FILE_END = 2 };

    virtual ~IFileManipulate() {}
    virtual bool OpenFile(const char* path, OPEN_MODE mode) = 0;
    virtual bool CloseFile() = 0;
    virtual bool IsOpen() = 0;
    virtual long WriteFile(const char* data, long len) = 0;
    virtual long ReadFile(void* buffer, long len) = 0;
    virtual int64_t GetSize() = 0;
    virtual bool SetPos(long offset, MOVE_MODE origin) = 0;
    virtual long GetPos() { return 0; }
    virtual const char* GetFileName() const = 0;
};

// The process-wide reference counts of shared objects. The one lock also covers the
// destruction of an object whose count reaches 0.
class CRefCountHelper {
public:
    static void addRef(void* p);
    template <typename T>
    static void releaseRef(T* p)
    {
        CQNAutoMutexLock lock(Lock());
        auto& refs = Map();
        auto it = refs.find(p);
        if (it == refs.end()) return;
        if (--it->second > 0) return;
        refs.erase(it);
        delete p;
    }
    // References held on p (0 when none); for checks.
    static long Count(const void* p);

private:
    static CQNMutex& Lock();
    static std::map<const void*, long>& Map();
};

template <typename T>
class CQNSmartPtr {
public:
    explicit CQNSmartPtr(T* p = nullptr) : m_p(p) { CRefCountHelper::addRef(m_p); }
    CQNSmartPtr(const CQNSmartPtr& other) : m_p(other.m_p) { CRefCountHelper::addRef(m_p); }
    virtual ~CQNSmartPtr()
    {
        try {
            CRefCountHelper::releaseRef(m_p);
        } catch (...) {
        }
    }
    CQNSmartPtr& operator=(const CQNSmartPtr& other)
    {
        if (this != &other) {
            CRefCountHelper::releaseRef(m_p);
            m_p = other.m_p;
            CRefCountHelper::addRef(m_p);
        }
        return *this;
    }

    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    bool IsNull() const { return m_p == nullptr; }

private:
    T* m_p;
};

typedef CQNSmartPtr<IFileManipulate> IFileManipPtr;

}}  // namespace Kavro::Quarn

#endif
