// Growable byte buffer of the demuxer. Results are QN_RESULT codes.
#ifndef KAVRO_QUARN_MEMORY_DYNAMICBUFFER_H
#define KAVRO_QUARN_MEMORY_DYNAMICBUFFER_H

#include <cstdint>

namespace Kavro { namespace Quarn {

// A block of m_nMaxSize bytes of which the first m_nDataLen are valid. In safe mode a
// growth keeps the previous block (m_pSafeBuffer, m_nSafeLen valid bytes) alive until
// the next growth or Clear, so that pointers taken into it before the growth still
// read the same bytes.
class CDynamicBuffer {
public:
    CDynamicBuffer();
    ~CDynamicBuffer();
    CDynamicBuffer(const CDynamicBuffer&) = delete;
    CDynamicBuffer& operator=(const CDynamicBuffer&) = delete;

    // Data length 0. Keeps the block when its capacity is already at least n; otherwise
    // replaces it with a block of n bytes, left unwritten so that pages nobody fills
    // cost no memory (13 when that allocation fails: no block then).
    int Init(unsigned int n);
    // Data length 0 and the safe block freed; the data block and its capacity stay.
    int Clear();
    // Copies n bytes to the end without growing: 6 null source, 12 no room, 13 no block.
    int StaticAppendBuffer(const unsigned char* p, unsigned int n);
    // One growth step: 16384 from nothing, doubling up to 256000, then 65536 more.
    int ReAlloc(bool bSafeAppend);
    // Appends n bytes, growing as needed along the steps of ReAlloc: 6 null source,
    // 0 without change for n <= 0, 13 when a growth fails.
    int AppendBuffer(const unsigned char* p, int n, bool bSafeAppend);

    unsigned char* GetBuffer() const { return m_pBuffer; }
    int GetDataLen() const { return m_nDataLen; }
    int GetMaxSize() const { return m_nMaxSize; }
    // Sets the number of valid bytes (clamped to 0..capacity), for data written in place.
    void SetDataLen(int n);

    // Gives up the safe block to the caller, who frees it with delete[]; null when none.
    unsigned char* DetachSafeBuffer();
    // Makes room for n bytes in all, in one allocation of at least n and at least twice
    // the capacity (so that repeated small appends cost linear time); the data is kept
    // and the previous block treated as in ReAlloc. 0 when there is room already,
    // 13 when the allocation fails or n is beyond what an int32 length can hold.
    int Reserve(unsigned int n, bool bSafeAppend);

    unsigned char* m_pBuffer;
    unsigned char* m_pSafeBuffer;
    int32_t m_nSafeLen;
    int32_t m_nMaxSize;
    int32_t m_nDataLen;

private:
    int GrowTo(int64_t capacity, bool bSafeAppend);
};

}}  // namespace Kavro::Quarn

#endif
