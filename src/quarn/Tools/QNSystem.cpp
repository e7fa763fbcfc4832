#include "Tools/QNSystem.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {
const char kAdapterName[] = "libYZTAdapter64.so";
const char kAdapterSetting[] = "KAVRO_STORAGE_ADAPTER";
std::atomic<void*> g_moduleHandle{nullptr};

bool EndsWithSo(const char* path, size_t len) { return len >= 3 && std::memcmp(path + len - 3, ".so", 3) == 0; }
}  // namespace

void CQNSystem::GetModulePath(void*, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) return;
    std::memset(buffer, 0, static_cast<size_t>(size));
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&CQNSystem::GetModulePath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        if (size > 2) std::memcpy(buffer, "./", 2);
        return;
    }
    const char* path = info.dli_fname;
    const char* cut = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') cut = p;
    }
    if (cut == nullptr) return;
    const size_t dirLen = static_cast<size_t>(cut - path) + 1;
    if (dirLen >= static_cast<size_t>(size)) return;
    std::memcpy(buffer, path, dirLen);
}

void* CQNSystem::Load(const char* name)
{
    if (name == nullptr) return nullptr;
    const size_t nameLen = std::strlen(name);
    if (nameLen > static_cast<size_t>(kMaxPath)) return nullptr;
    char dir[kMaxPath];
    GetModulePath(nullptr, dir, kMaxPath);
    const size_t dirLen = std::strlen(dir);
    if (dirLen == 0 || dir[0] != '/') return nullptr;
    if (dirLen + nameLen > static_cast<size_t>(kMaxPath)) return nullptr;
    char joined[kMaxPath + 1];
    std::memcpy(joined, dir, dirLen);
    std::memcpy(joined + dirLen, name, nameLen + 1);
    return JQLoadLibrary(joined);
}

void* CQNSystem::JQLoadLibrary(const char* path)
{
    if (path == nullptr || path[0] != '/') return nullptr;
    const size_t len = strnlen(path, static_cast<size_t>(kMaxPath) + 1);
    if (len > static_cast<size_t>(kMaxPath) || !EndsWithSo(path, len)) return nullptr;
    return dlopen(path, RTLD_LAZY);
}

void* CQNSystem::GetProcAddress(void* handle, const char* name)
{
    if (handle == nullptr || name == nullptr) return nullptr;
    return dlsym(handle, name);
}

bool CQNSystem::FreeLibrary(void* handle) { return handle != nullptr && dlclose(handle) == 0; }

void CQNSystem::QNSleep(int ms)
{
    if (ms <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool CQNSystem::SetModuleHandle(void* handle)
{
    g_moduleHandle.store(handle);
    return true;
}

void* CQNSystem::LoadStorageAdapter()
{
    const char* setting = std::getenv(kAdapterSetting);
    if (setting != nullptr) return JQLoadLibrary(setting);
    return Load(kAdapterName);
}

int CQNLog::CreateLog(...) { return QN_ERROR_LOG_CUT; }

}}  // namespace Kavro::Quarn
