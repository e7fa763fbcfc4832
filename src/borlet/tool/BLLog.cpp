/*
 * Refuses every log creation with BL_ERROR_LOG_CUT and finds the directory of the binary holding
 * this code by asking the dynamic linker where one of its own functions lies.
 */
#include "tool/BLLog.h"

#include <dlfcn.h>

#include <cstring>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

bool CBLLog::m_bSharedLibrary = false;

int32_t CBLLog::CreateLog(char*, int32_t, void*, int32_t) { return BL_ERROR_LOG_CUT; }

void CBLLog::GetModulePath(void*, char* out, int32_t size) {
    if (out == nullptr || size <= 0) return;
    std::memset(out, 0, static_cast<size_t>(size));
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&CBLLog::CreateLog), &info) == 0 || info.dli_fname == nullptr) {
        if (size >= 3) std::memcpy(out, "./", 2);
        return;
    }
    const char* path = info.dli_fname;
    const char* cut = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut == nullptr) return;
    size_t n = static_cast<size_t>(cut - path) + 1;
    // A directory longer than the buffer is cut to size - 1 bytes, so the zero left by the memset
    // still ends it.
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    std::memcpy(out, path, n);
}

} }  // namespace Kavro::Borlet
