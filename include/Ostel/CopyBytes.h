#ifndef KAVRO_OSTEL_COPYBYTES_H
#define KAVRO_OSTEL_COPYBYTES_H

// memcpy for the large copies of frames and output. glibc copies a large block with the
// processor's string-move instruction, and on some processors (AMD Zen among them) that
// instruction runs at a small fraction of its speed (about 3 GB/s against 50) when the
// destination lies 1 to 31 bytes past the source modulo a 4 KiB page. Such a copy goes in
// pieces small enough for glibc's vector loop, which has no such case.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Kavro {

inline void CopyBytes(void* dst, const void* src, size_t n)
{
    const size_t kPiece = 2048;  // glibc takes the string move only above this
    const uintptr_t distance = (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095;
    if (n <= kPiece || distance == 0 || distance >= 32) {
        std::memcpy(dst, src, n);
        return;
    }
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    // A size the compiler cannot see, so that each piece stays a call into glibc rather
    // than an inlined string move.
    size_t piece = kPiece;
    __asm__("" : "+r"(piece));
    for (; n > piece; n -= piece, d += piece, s += piece) {
        std::memcpy(d, s, piece);
    }
    std::memcpy(d, s, n);
}

}  // namespace Kavro

#endif
