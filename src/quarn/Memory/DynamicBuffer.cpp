/*
 * Holds bytes in one heap block, which gives way to a larger one when an append does not fit.
 * AppendBuffer and ReAlloc pick the new capacity along fixed steps, Reserve by doubling, and
 * GrowTo then exchanges the blocks; a ReAlloc from capacity 0 goes through Init instead.
 * Allocations are nothrow and failures come back as codes. Lengths are int32 but sums are formed
 * in 64 bits, so a total beyond INT32_MAX is refused before it can wrap.
 */
#include "Memory/DynamicBuffer.h"

#include <cstring>
#include <new>

#include "Ostel/CopyBytes.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const int64_t kFirstCapacity = 16384;
const int64_t kDoublingLimit = 256000;
const int64_t kLinearStep = 65536;
const int64_t kMaxCapacity = INT32_MAX;

// From 16384 the steps are 32768, 65536, 131072, 262144, then 327680: 131072 is still under the
// limit, so it doubles past it.
int64_t NextCapacity(int64_t capacity)
{
    return capacity > kDoublingLimit ? capacity + kLinearStep : capacity * 2;
}

}  // namespace

CDynamicBuffer::CDynamicBuffer()
    : m_pBuffer(nullptr), m_pSafeBuffer(nullptr), m_nSafeLen(0), m_nMaxSize(0), m_nDataLen(0)
{
}

CDynamicBuffer::~CDynamicBuffer()
{
    delete[] m_pBuffer;
    delete[] m_pSafeBuffer;
}

int CDynamicBuffer::Init(unsigned int n)
{
    m_nDataLen = 0;
    if (m_pBuffer != nullptr && static_cast<int64_t>(m_nMaxSize) >= static_cast<int64_t>(n)) {
        return QN_SUCCESS;
    }
    if (m_pBuffer == nullptr && n == 0) {
        m_nMaxSize = 0;
        return QN_SUCCESS;
    }
    // The old block goes first, so a failure below loses it, unlike in GrowTo. The safe block is
    // not touched.
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nMaxSize = 0;
    if (static_cast<int64_t>(n) > kMaxCapacity) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    m_pBuffer = new (std::nothrow) unsigned char[n];
    if (m_pBuffer == nullptr) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    m_nMaxSize = static_cast<int32_t>(n);
    return QN_SUCCESS;
}

int CDynamicBuffer::Clear()
{
    m_nDataLen = 0;
    delete[] m_pSafeBuffer;
    m_pSafeBuffer = nullptr;
    m_nSafeLen = 0;
    return QN_SUCCESS;
}

int CDynamicBuffer::StaticAppendBuffer(const unsigned char* p, unsigned int n)
{
    if (p == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (static_cast<int64_t>(m_nDataLen) + n > m_nMaxSize) {
        return QN_ERROR_BUFFER_OVERFLOW;
    }
    if (m_pBuffer == nullptr) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (n > 0) {
        CopyBytes(m_pBuffer + m_nDataLen, p, n);
        m_nDataLen += static_cast<int32_t>(n);
    }
    return QN_SUCCESS;
}

// The new block is allocated before anything is released, so a failed growth leaves
// the buffer as it was.
int CDynamicBuffer::GrowTo(int64_t capacity, bool bSafeAppend)
{
    if (capacity > kMaxCapacity || capacity <= 0) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    unsigned char* block = new (std::nothrow) unsigned char[static_cast<size_t>(capacity)];
    if (block == nullptr) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (m_pBuffer != nullptr && m_nDataLen > 0) {
        std::memcpy(block, m_pBuffer, static_cast<size_t>(m_nDataLen));
    }
    // Just one previous block is kept: the one set aside by an earlier growth goes now, and
    // pointers into it end here.
    delete[] m_pSafeBuffer;
    if (bSafeAppend) {
        m_pSafeBuffer = m_pBuffer;
        m_nSafeLen = m_pBuffer != nullptr ? m_nDataLen : 0;
    } else {
        delete[] m_pBuffer;
        m_pSafeBuffer = nullptr;
        m_nSafeLen = 0;
    }
    if (m_pBuffer == nullptr) {
        m_nDataLen = 0;
    }
    m_pBuffer = block;
    m_nMaxSize = static_cast<int32_t>(capacity);
    return QN_SUCCESS;
}

int CDynamicBuffer::ReAlloc(bool bSafeAppend)
{
    if (m_nMaxSize == 0) {
        return Init(static_cast<unsigned int>(kFirstCapacity));
    }
    return GrowTo(NextCapacity(m_nMaxSize), bSafeAppend);
}

int CDynamicBuffer::AppendBuffer(const unsigned char* p, int n, bool bSafeAppend)
{
    if (p == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (n <= 0) {
        return QN_SUCCESS;
    }
    const int64_t need = static_cast<int64_t>(m_nDataLen) + n;
    if (need > m_nMaxSize || m_pBuffer == nullptr) {
        if (need > kMaxCapacity) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        // The capacity that growing step by step would reach, taken in one allocation.
        int64_t capacity = m_nMaxSize > 0 ? m_nMaxSize : kFirstCapacity;
        // With capacity 16384, 10000 bytes held and 60000 to add, need is 70000 and the loop stops
        // at 131072. A single GrowTo also matters in safe mode: a second one would free the block
        // the first had set aside, the one callers may still point into.
        while (capacity < need) {
            capacity = NextCapacity(capacity);
        }
        // The last step may overshoot the limit; need was checked against it above, so the clamped
        // capacity still fits.
        if (capacity > kMaxCapacity) {
            capacity = kMaxCapacity;
        }
        // Without bSafeAppend, p must not point into this buffer: a growth frees the old block
        // before the append below reads p.
        const int rc = GrowTo(capacity, bSafeAppend);
        if (rc != QN_SUCCESS) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    return StaticAppendBuffer(p, static_cast<unsigned int>(n));
}

void CDynamicBuffer::SetDataLen(int n)
{
    if (n < 0) {
        n = 0;
    }
    if (n > m_nMaxSize) {
        n = m_nMaxSize;
    }
    m_nDataLen = n;
}

unsigned char* CDynamicBuffer::DetachSafeBuffer()
{
    unsigned char* block = m_pSafeBuffer;
    // Forgotten here so that neither a later growth nor the destructor frees it a second time.
    m_pSafeBuffer = nullptr;
    m_nSafeLen = 0;
    return block;
}

int CDynamicBuffer::Reserve(unsigned int n, bool bSafeAppend)
{
    if (m_pBuffer != nullptr && static_cast<int64_t>(n) <= m_nMaxSize) {
        return QN_SUCCESS;
    }
    if (static_cast<int64_t>(n) > kMaxCapacity) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // At capacity 16384, asking for 20000 gives 32768, and asking for 100000 gives exactly 100000.
    int64_t capacity = static_cast<int64_t>(m_nMaxSize) * 2;
    if (capacity < kFirstCapacity) {
        capacity = kFirstCapacity;
    }
    if (capacity < static_cast<int64_t>(n)) {
        capacity = n;
    }
    if (capacity > kMaxCapacity) {
        capacity = kMaxCapacity;
    }
    return GrowTo(capacity, bSafeAppend);
}

}}  // namespace Kavro::Quarn
