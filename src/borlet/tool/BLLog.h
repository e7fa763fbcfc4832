#ifndef KAVRO_BORLET_BLLOG_H
#define KAVRO_BORLET_BLLOG_H

// The muxer keeps no log; this stub answers the log-cut code.

#include <cstdint>

namespace Kavro { namespace Borlet {

class CBLLog {
public:
    static int32_t CreateLog(char* path, int32_t pathLength, void* module, int32_t level);
    static void SetSharedLibrary(bool shared) { m_bSharedLibrary = shared; }
    // The directory (with its separator) of the library file holding the muxer; "./" when
    // no path is known.
    static void GetModulePath(void* module, char* out, int32_t size);

private:
    static bool m_bSharedLibrary;
};

} }  // namespace Kavro::Borlet

#endif
