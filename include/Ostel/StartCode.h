#ifndef KAVRO_OSTEL_STARTCODE_H
#define KAVRO_OSTEL_STARTCODE_H

// The one start-code search of the readers, cutters and writers. With AVX2 (where the
// processor has it) 64 bytes at a time are compared whole with the prefix. With SSE2, 32
// at a time: every prefix 00 00 01 has one of its two zeros at an odd offset, so only the
// odd offsets are compared with zero, and only where one is zero are the bytes around it
// looked at: slice data, where zeros are rare, costs a few instructions per block. The last bytes (and builds without SSE2) are
// searched one position at a time.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KAVRO_STARTCODE_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KAVRO_STARTCODE_AVX2 1
#endif

namespace Kavro {

namespace startcode_detail {

// The first prefix whose odd zero lies at offset at + k for a bit k of `odd`, or n.
inline size_t FirstAtOddZeros(const uint8_t* p, size_t at, uint64_t odd, size_t n) {
    while (odd != 0) {
        const size_t i = at + static_cast<size_t>(__builtin_ctzll(odd));
        if (p[i - 1] == 0 && p[i + 1] == 1) return i - 1;
        if (p[i + 1] == 0 && p[i + 2] == 1) return i;
        odd &= odd - 1;
    }
    return n;
}

#ifdef KAVRO_STARTCODE_AVX2
// The blocks of 64 bytes with AVX2, each compared whole with the prefix: the bytes at
// offsets k, k + 1 and k + 2 are loaded side by side, so a bit is set only where a prefix
// begins. The offset reached is left in *at.
// Bit i set where a prefix begins at q + i, for the 32 offsets from q (q[0..33] are read).
__attribute__((target("avx2"))) inline uint32_t PrefixesAvx2(const uint8_t* q) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i z0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), zero);
    const __m256i z1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1)), zero);
    const __m256i o2 =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2)), _mm256_set1_epi8(1));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(z0, z1), o2)));
}

__attribute__((target("avx2"))) inline size_t ScanAvx2(const uint8_t* p, size_t n, size_t* at) {
    size_t k = *at;
    for (; k + 66 <= n; k += 64) {
        const uint64_t hits =
            static_cast<uint64_t>(PrefixesAvx2(p + k)) | (static_cast<uint64_t>(PrefixesAvx2(p + k + 32)) << 32);
        if (hits != 0) {
            *at = k;
            return k + static_cast<size_t>(__builtin_ctzll(hits));
        }
    }
    *at = k;
    return n;
}

inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace startcode_detail

// Offset of the first start-code prefix 00 00 01 that lies wholly in the n bytes at p,
// or n when there is none.
inline size_t FindStartCode(const uint8_t* p, size_t n) {
    if (p == nullptr || n < 3) return n;
    size_t at = 0;
#ifdef KAVRO_STARTCODE_AVX2
    if (n >= 66 && startcode_detail::HasAvx2()) {
        const size_t found = startcode_detail::ScanAvx2(p, n, &at);
        if (found != n) return found;
    }
#endif
#ifdef KAVRO_STARTCODE_SSE2
    const __m128i zero = _mm_setzero_si128();
    // A zero at odd offset i may begin a prefix at i - 1 or at i; the block's offsets reach
    // at + 31, whose prefix ends at at + 33, inside the buffer. A prefix that begins before
    // `at` has its odd zero in an earlier block.
    for (; at + 34 <= n; at += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16));
        uint32_t odd = (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                        (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16)) &
                       0xAAAAAAAAu;
        if (odd != 0) {
            const size_t found = startcode_detail::FirstAtOddZeros(p, at, odd, n);
            if (found != n) return found;
        }
    }
#endif
    for (; at + 3 <= n; ++at)
        if (p[at + 2] == 1 && p[at + 1] == 0 && p[at] == 0) return at;
    return n;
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
