#ifndef KAVRO_BORLET_DYNAMICBUFFER_H
#define KAVRO_BORLET_DYNAMICBUFFER_H

// The writers' growable byte buffer. Results are BL_ERR_TYPE codes.

#include <cstdint>

namespace Kavro { namespace Borlet {

class CDynamicBuffer {
public:
    CDynamicBuffer() = default;
    ~CDynamicBuffer() { Release(); }
    CDynamicBuffer(const CDynamicBuffer&) = delete;
    CDynamicBuffer& operator=(const CDynamicBuffer&) = delete;

    // Drops the old storage and allocates n cleared bytes; 4 when that fails.
    int32_t Init(uint32_t n);
    // Appends without growing: 6 for a null p, 4 when the bytes do not fit.
    int32_t StaticAppendBuffer(const uint8_t* p, uint32_t n);
    // Appends, growing as often as needed: 6 for a null p, 4 when growing fails.
    int32_t AppendBuffer(const uint8_t* p, uint32_t n);
    void Clear() { m_nDataLen = 0; }
    void Release();

    uint8_t* Data() const { return m_pBuffer; }
    int32_t Size() const { return m_nDataLen; }
    int32_t Capacity() const { return m_nMaxSize; }

    uint8_t* m_pBuffer = nullptr;
    int32_t m_nMaxSize = 0;
    int32_t m_nDataLen = 0;

private:
    // 16 KiB from empty, then doubling up to 256000 bytes, then by half again; never
    // below need bytes.
    int32_t ReAlloc(int64_t need = 0);
};

} }  // namespace Kavro::Borlet

#endif
