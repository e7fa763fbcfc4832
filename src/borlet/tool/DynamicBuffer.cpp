#include "tool/DynamicBuffer.h"

#include <cstring>
#include <limits>
#include <new>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

void CDynamicBuffer::Release() {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nMaxSize = 0;
    m_nDataLen = 0;
}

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
    if (m_pBuffer == nullptr || static_cast<uint64_t>(m_nDataLen) + n > static_cast<uint64_t>(m_nMaxSize))
        return BL_ERR_MEMORY_OUT;
    if (n != 0) std::memcpy(m_pBuffer + m_nDataLen, p, n);
    m_nDataLen += static_cast<int32_t>(n);
    return BL_ERR_NOERR;
}

int32_t CDynamicBuffer::AppendBuffer(const uint8_t* p, uint32_t n) {
    if (p == nullptr) return BL_ERR_EMPTY_POINTER;
    if (n == 0) return BL_ERR_NOERR;
    const uint64_t need = static_cast<uint64_t>(m_nDataLen) + n;
    if (need > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return BL_ERR_MEMORY_OUT;
    while (m_pBuffer == nullptr || need > static_cast<uint64_t>(m_nMaxSize)) {
        if (ReAlloc() != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
    }
    std::memcpy(m_pBuffer + m_nDataLen, p, n);
    m_nDataLen = static_cast<int32_t>(need);
    return BL_ERR_NOERR;
}

int32_t CDynamicBuffer::ReAlloc() {
    if (m_nMaxSize == 0 || m_pBuffer == nullptr) {
        const int32_t keep = m_nDataLen;
        if (Init(16384) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
        m_nDataLen = keep > 0 && m_nMaxSize >= keep ? keep : 0;
        return BL_ERR_NOERR;
    }
    int64_t next = m_nMaxSize <= 256000 ? int64_t{m_nMaxSize} * 2 : int64_t{m_nMaxSize} + 65536;
    if (next > std::numeric_limits<int32_t>::max()) next = std::numeric_limits<int32_t>::max();
    if (next <= m_nMaxSize) return BL_ERR_MEMORY_OUT;
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(next)];
    if (grown == nullptr) return BL_ERR_MEMORY_OUT;
    if (m_nDataLen > 0) std::memcpy(grown, m_pBuffer, static_cast<size_t>(m_nDataLen));
    delete[] m_pBuffer;
    m_pBuffer = grown;
    m_nMaxSize = static_cast<int32_t>(next);
    return BL_ERR_NOERR;
}

} }  // namespace Kavro::Borlet
