// The converter keeps no log; this stub answers the log-cut code.
#ifndef KAVRO_VOLMEX_VXLOG_H
#define KAVRO_VOLMEX_VXLOG_H

namespace Kavro { namespace Volmex {

class CVXLog {
public:
    static int CreateLog(const char* path, int pathLength, void* module, int level, void* writeInfo);
    static void SetSharedLibrary(bool shared) { m_bSharedLibrary = shared; }
    // The directory of the library's own file, ending with '/'; "./" when the loader
    // names none. Writes at most size - 1 characters and zero-fills the rest.
    static void GetModulePath(void* module, char* buffer, int size);

private:
    static bool m_bSharedLibrary;
};

}}  // namespace Kavro::Volmex

#endif
