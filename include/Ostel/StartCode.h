#ifndef KAVRO_OSTEL_STARTCODE_H
#define KAVRO_OSTEL_STARTCODE_H

// The one start-code search of the readers, cutters and writers: memchr finds each 01
// byte and only then are the two bytes before it looked at, so the long runs of slice
// data between start codes cost next to nothing.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace Kavro {

// Offset of the first start-code prefix 00 00 01 that lies wholly in the n bytes at p,
// or n when there is none.
inline size_t FindStartCode(const uint8_t* p, size_t n) {
    if (p == nullptr || n < 3) return n;
    size_t at = 2;
    while (at < n) {
        const void* one = memchr(p + at, 1, n - at);
        if (one == nullptr) return n;
        const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(one) - p);
        if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
        // This 01 cannot be one of the two zeros a later prefix needs.
        at = i + 3;
    }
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
