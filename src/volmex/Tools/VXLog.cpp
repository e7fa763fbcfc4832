#include "Tools/VXLog.h"

#include <dlfcn.h>

#include <cstring>

#include "Volmex/Volmex.h"

namespace Kavro { namespace Volmex {

bool CVXLog::m_bSharedLibrary = false;

int CVXLog::CreateLog(const char*, int, void*, int, void*)
{
    return VXERR_LogCut;
}

void CVXLog::GetModulePath(void* module, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    Dl_info info;
    std::memset(&info, 0, sizeof(info));
    const void* address = module != nullptr ? module : reinterpret_cast<const void*>(&CVXLog::GetModulePath);
    const char* name = nullptr;
    if (dladdr(address, &info) != 0) {
        name = info.dli_fname;
    }
    size_t keep = 0;
    if (name != nullptr) {
        const char* slash = std::strrchr(name, '/');
        const char* back = std::strrchr(name, '\\');
        if (back != nullptr && (slash == nullptr || back > slash)) {
            slash = back;
        }
        if (slash != nullptr) {
            keep = static_cast<size_t>(slash - name) + 1;
        }
    }
    if (keep == 0) {
        name = "./";
        keep = 2;
    }
    if (keep > static_cast<size_t>(size - 1)) {
        keep = static_cast<size_t>(size - 1);
    }
    std::memcpy(buffer, name, keep);
}

}}  // namespace Kavro::Volmex
