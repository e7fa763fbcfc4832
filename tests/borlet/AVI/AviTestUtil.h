// AVI writer test helpers: the shared writer sink, little-endian reads and a RIFF walker.
#ifndef KAVRO_TESTS_AVITESTUTIL_H
#define KAVRO_TESTS_AVITESTUTIL_H

#include <cstdint>
#include <string>

#include "TestUtil.h"
#include "WriterSink.h"
namespace avisink = blfix;

namespace avifix {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
inline std::string Cc(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// Position of the first chunk with the fourcc at or after `from`, walking the hdrl image
// byte by byte (the lists nest); npos when none.
inline size_t Find(const Bytes& b, const std::string& cc, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, cc.data(), 4) == 0) return i;
    return std::string::npos;
}

}  // namespace avifix

#endif
