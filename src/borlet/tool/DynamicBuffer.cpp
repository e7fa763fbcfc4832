/*
 * Collects bytes appended piece by piece in one contiguous heap block. The two append calls differ
 * in what happens when the block is full: one refuses, the other moves the contents to a larger
 * block through ReAlloc. A failed append leaves the stored bytes and their length as they were.
 */
#include "tool/DynamicBuffer.h"

#include <cstring>
#include <limits>
#include <new>

#include "Borlet/Borlet.h"
#include "Ostel/CopyBytes.h"

namespace Kavro { namespace Borlet {

void CDynamicBuffer::Release() {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nMaxSize = 0;
    m_nDataLen = 0;
}

// Releasing first means a failure leaves the buffer empty. For n of 0 one byte is still allocated,
// so the pointer is non-null while the capacity stays 0.
int32_t CDynamicBuffer::Init(uint32_t n) {
    Release();
    if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return BL_ERR_MEMORY_OUT;
    m_pBuffer = new (std::nothrow) uint8_t[n == 0 ? 1 : n];
    if (m_pBuffer == nullptr) return BL_ERR_MEMORY_OUT;
    std::memset(m_pBuffer, 0, n == 0 ? 1 : n);
    m_nMaxSize = static_cast<int32_t>(n);
    return BL_ERR_NOERR;
}

int32_t CDynamicBuffer::StaticAppendBuffer(const uint8_t* p, uint32_t n) {
    if (p == nullptr) return BL_ERR_EMPTY_POINTER;
    // The sum is formed in 64 bits, so a large n cannot wrap around and pass the test.
    if (m_pBuffer == nullptr || static_cast<uint64_t>(m_nDataLen) + n > static_cast<uint64_t>(m_nMaxSize))
        return BL_ERR_MEMORY_OUT;
    if (n != 0) CopyBytes(m_pBuffer + m_nDataLen, p, n);
    m_nDataLen += static_cast<int32_t>(n);
    return BL_ERR_NOERR;
}

int32_t CDynamicBuffer::AppendBuffer(const uint8_t* p, uint32_t n) {
    if (p == nullptr) return BL_ERR_EMPTY_POINTER;
    if (n == 0) return BL_ERR_NOERR;
    const uint64_t need = static_cast<uint64_t>(m_nDataLen) + n;
    if (need > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return BL_ERR_MEMORY_OUT;
    // Growing frees the old block before the copy below, so p must not point into this buffer.
    if ((m_pBuffer == nullptr || need > static_cast<uint64_t>(m_nMaxSize)) &&
        ReAlloc(static_cast<int64_t>(need)) != BL_ERR_NOERR)
        return BL_ERR_MEMORY_OUT;
    CopyBytes(m_pBuffer + m_nDataLen, p, n);
    m_nDataLen = static_cast<int32_t>(need);
    return BL_ERR_NOERR;
}

int32_t CDynamicBuffer::ReAlloc(int64_t need) {
    const int32_t keep = m_pBuffer != nullptr ? m_nDataLen : 0;
    // 16 KiB from empty, doubling up to 256000 bytes, half again above: growth stays
    // geometric, so a large frame costs a few steps, and one copy, not one per 64 KiB.
    int64_t next = m_pBuffer != nullptr ? m_nMaxSize : 0;
    // From empty with need at 300000, next runs 16384, 32768, 65536, 131072, 262144 and stops at
    // 393216.
    do {
        next = next == 0 ? 16384 : next <= 256000 ? next * 2 : next + next / 2;
    } while (next < need);
    if (next > std::numeric_limits<int32_t>::max()) next = std::numeric_limits<int32_t>::max();
    if (next < need || (m_pBuffer != nullptr && next <= m_nMaxSize)) return BL_ERR_MEMORY_OUT;
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(next)];
    if (grown == nullptr) return BL_ERR_MEMORY_OUT;
    // Only a first block is cleared; after later growth the bytes past the kept data are
    // uninitialised.
    if (m_pBuffer == nullptr) {
        std::memset(grown, 0, static_cast<size_t>(next));
    } else if (keep > 0) {
        std::memcpy(grown, m_pBuffer, static_cast<size_t>(keep));
    }
    delete[] m_pBuffer;
    m_pBuffer = grown;
    m_nMaxSize = static_cast<int32_t>(next);
    m_nDataLen = keep;
    return BL_ERR_NOERR;
}

} }  // namespace Kavro::Borlet
