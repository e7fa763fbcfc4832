/*
 * Allocates, fills and frees the library's byte buffers: a fixed block, a growable contiguous one
 * and a list of separate copies. Allocation failures come back as return values, not exceptions.
 * Growth moves the contiguous data, so an address taken from CDynamicBuffer before an append can
 * be stale after it, while a CLinkedBuffer block keeps its address until Clear.
 */
#include "Buffer/VXBuffer.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "Volmex/Volmex.h"

namespace Kavro { namespace Volmex {

CAutoBuffer::CAutoBuffer() : m_bHadInit(false), m_pBuffer(nullptr), m_nBufferLen(0) {}

CAutoBuffer::~CAutoBuffer()
{
    delete[] m_pBuffer;
}

// A failed allocation leaves m_bHadInit false, so Init may be tried again.
int CAutoBuffer::Init(int n)
{
    if (m_bHadInit || n <= 0) {
        return -1;
    }
    m_pBuffer = new (std::nothrow) unsigned char[static_cast<size_t>(n)];
    if (m_pBuffer == nullptr) {
        return -1;
    }
    std::memset(m_pBuffer, 0, static_cast<size_t>(n));
    m_nBufferLen = n;
    m_bHadInit = true;
    return 0;
}

CDynamicBuffer::CDynamicBuffer() : m_pBuffer(nullptr), m_nMaxSize(0), m_nDataLen(0) {}

CDynamicBuffer::~CDynamicBuffer()
{
    delete[] m_pBuffer;
}

int CDynamicBuffer::Init(int n)
{
    if (n < 0) {
        n = 0;
    }
    // The extra byte makes even n = 0 a real block; m_nMaxSize leaves it out. The old buffer is
    // freed only after this succeeds.
    unsigned char* fresh = new (std::nothrow) unsigned char[static_cast<size_t>(n) + 1];
    if (fresh == nullptr) {
        return VXERR_SysOutOfMem;
    }
    std::memset(fresh, 0, static_cast<size_t>(n) + 1);
    delete[] m_pBuffer;
    m_pBuffer = fresh;
    m_nMaxSize = n;
    m_nDataLen = 0;
    return 0;
}

int CDynamicBuffer::AppendBuffer(const unsigned char* data, int length)
{
    if (data == nullptr) {
        return 1;
    }
    if (length <= 0) {
        return 0;
    }
    const int64_t need = static_cast<int64_t>(m_nDataLen) + length;
    if (need > INT32_MAX) {
        return VXERR_SysOutOfMem;
    }
    if (need > m_nMaxSize) {
        int64_t size = m_nMaxSize;
        // Needing 40000 bytes from empty steps through 16384 and 32768 to 65536; from 262144 the
        // next step is 327680.
        while (size < need) {
            if (size == 0) {
                size = BUFFER_START_BASE;
            } else if (size <= DOUBLE_SIZE_THRELOD) {
                size *= 2;
            } else {
                size += REALLOC_STEP;
            }
        }
        // Near the int limit the rounded size no longer fits m_nMaxSize, so the exact need is
        // used.
        if (size > INT32_MAX) {
            size = need;
        }
        unsigned char* grown = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
        if (grown == nullptr) {
            return VXERR_SysOutOfMem;
        }
        std::memset(grown, 0, static_cast<size_t>(size));
        if (m_nDataLen > 0) {
            std::memcpy(grown, m_pBuffer, static_cast<size_t>(m_nDataLen));
        }
        delete[] m_pBuffer;
        m_pBuffer = grown;
        m_nMaxSize = static_cast<int>(size);
    }
    std::memcpy(m_pBuffer + m_nDataLen, data, static_cast<size_t>(length));
    m_nDataLen += length;
    return 0;
}

unsigned char* CLinkedBuffer::InsertBuffer(const unsigned char* data, int n)
{
    if (data == nullptr || n <= 0) {
        return nullptr;
    }
    unsigned char* copy = new (std::nothrow) unsigned char[static_cast<size_t>(n)];
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, data, static_cast<size_t>(n));
    // push_back can throw when its node cannot be allocated; the copy has no owner yet and must be
    // freed here.
    try {
        m_blocks.push_back(copy);
    } catch (...) {
        delete[] copy;
        return nullptr;
    }
    return copy;
}

void CLinkedBuffer::Clear()
{
    for (unsigned char* block : m_blocks) {
        delete[] block;
    }
    m_blocks.clear();
}

}}  // namespace Kavro::Volmex
