#ifndef KAVRO_OSTEL_STARTCODE_H
#define KAVRO_OSTEL_STARTCODE_H

// The one start-code search of the readers, cutters and writers. Sixteen positions are
// tested at a time: a prefix 00 00 01 starts where the byte, the byte after it and the one
// after that read 00, 00 and 01, so three overlapping loads and compares find every prefix
// in a block with no false hits, and the long runs of slice data between start codes
// cost a few instructions per 16 bytes. Without SSE2, memchr finds each 01 byte and only
// then are the two bytes before it looked at.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KAVRO_STARTCODE_SSE2 1
#endif

namespace Kavro {

// Offset of the first start-code prefix 00 00 01 that lies wholly in the n bytes at p,
// or n when there is none.
inline size_t FindStartCode(const uint8_t* p, size_t n) {
    if (p == nullptr || n < 3) return n;
    size_t at = 0;
#ifdef KAVRO_STARTCODE_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // Positions at .. at+15 are tested with bytes up to at+17, all inside the buffer.
    for (; at + 18 <= n; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 2));
        const __m128i hit =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)), _mm_cmpeq_epi8(c, one));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    }
    for (; at + 3 <= n; ++at)
        if (p[at + 2] == 1 && p[at + 1] == 0 && p[at] == 0) return at;
    return n;
#else
    at = 2;
    while (at < n) {
        const void* one = memchr(p + at, 1, n - at);
        if (one == nullptr) return n;
        const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(one) - p);
        if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
        // This 01 cannot be one of the two zeros a later prefix needs.
        at = i + 3;
    }
    return n;
#endif
}

// Offset of the first prefix 00 00 01 at or after `from` that lies wholly in the n bytes
// at p, or n when there is none.
inline size_t NextStartCode(const uint8_t* p, size_t n, size_t from) {
    return from >= n ? n : from + FindStartCode(p + from, n - from);
}

// Offset of the first 4-byte start code 00 00 00 01 at or after `from` that lies wholly
// in the n bytes at p, or n when there is none.
inline size_t NextLongStartCode(const uint8_t* p, size_t n, size_t from) {
    for (size_t j = NextStartCode(p, n, from + 1); j < n; j = NextStartCode(p, n, j + 1)) {
        if (p[j - 1] == 0) return j - 1;
    }
    return n;
}

// NextStartCode in the length type of a caller's loop: the offset of the next prefix at
// or after `from` in the len bytes at p, or len (0 for a negative length). The step of
// every start-code loop: for (i = NextCode(p, n, 0); i + 4 <= n; i = NextCode(p, n, i + 1)).
template <typename N, typename F>
inline N NextCode(const uint8_t* p, N len, F from) {
    if (!(len > 0)) return N(0);
    const int64_t at = static_cast<int64_t>(from);
    return static_cast<N>(NextStartCode(p, static_cast<size_t>(len), at > 0 ? static_cast<size_t>(at) : 0));
}

}  // namespace Kavro

#endif
