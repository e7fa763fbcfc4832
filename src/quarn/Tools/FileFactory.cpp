/*
 * Opens the file a path names and hands it out in a counted handle; a failed open yields the null
 * object, so callers need no separate error path. Also holds the lock and table behind those
 * handles.
 */
#include "Tools/FileFactory.h"

#include <cstring>
#include <new>

#include "Tools/QNConvert.h"
#include "Tools/QNFile.h"
#include "Tools/YZTFile.h"

namespace Kavro { namespace Quarn {

// Built when the library is loaded.
CQNMutex& CRefCountHelper::Lock()
{
    static CQNMutex s_lock;
    return s_lock;
}

std::map<const void*, long>& CRefCountHelper::Map()
{
    static std::map<const void*, long> s_refMap;
    return s_refMap;
}

namespace {
struct RefTablesAtLoad {
    // Calling Count constructs the lock and the map during static initialisation, not at the first
    // handle.
    RefTablesAtLoad() { CRefCountHelper::Count(nullptr); }
} g_refTablesAtLoad;
}  // namespace

void CRefCountHelper::addRef(void* p)
{
    CQNAutoMutexLock lock(Lock());
    // A new key starts at 0, so the first handle brings it to 1.
    ++Map()[p];
}

long CRefCountHelper::Count(const void* p)
{
    CQNAutoMutexLock lock(Lock());
    auto it = Map().find(p);
    return it == Map().end() ? 0 : it->second;
}

namespace {
IFileManipPtr NullObject() { return IFileManipPtr(new (std::nothrow) CNullFileManip()); }

IFileManipPtr OpenStorageFile(const char* path)
{
    URLInfo url;
    if (!CQNConvert::ParseUrl(path, url)) return NullObject();
    __YZTConfig config;
    std::memset(&config, 0, sizeof config);
    // config borrows these character pointers, so url must stay alive and unchanged until the file
    // object is constructed.
    config.address = url.strIP.c_str();
    config.port = static_cast<uint32_t>(url.nPort);
    config.userName = url.strUserName.c_str();
    config.password = url.strPassword.c_str();
    CYZTFile* file = new (std::nothrow) CYZTFile(config);
    // The adapter has taken what it needs of the credentials.
    WipeString(url.strPassword);
    std::memset(&config, 0, sizeof config);
    if (file == nullptr) return NullObject();
    // Held before opening, so the early return on failure also deletes the file object.
    IFileManipPtr held(file);
    if (!file->OpenFile(path, IFileManipulate::READ_ONLY)) return NullObject();
    return held;
}
}  // namespace

IFileManipPtr CFileFactory::createFileManipObj(const char* path, IFileManipulate::OPEN_MODE mode)
{
    if (path == nullptr) return NullObject();
    if (std::strncmp(path, "yzt://", 6) == 0) {
        // Storage paths can only be read; other modes get the null object before the URL is
        // parsed.
        if (mode != IFileManipulate::READ_ONLY) return NullObject();
        return OpenStorageFile(path);
    }
    CQNFile* file = new (std::nothrow) CQNFile();
    if (file == nullptr) return NullObject();
    IFileManipPtr held(file);
    if (!file->OpenFile(path, mode)) return NullObject();
    return held;
}

}}  // namespace Kavro::Quarn
