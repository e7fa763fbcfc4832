// The logical byte sequence every reader scans: the unparsed tail kept from earlier
// pieces followed by the caller's new piece, addressed by logical index from 0.
#ifndef KAVRO_QUARN_MEMORY_LOGICDATA_H
#define KAVRO_QUARN_MEMORY_LOGICDATA_H

#include <cstdint>

#include "Memory/BufferBase.h"

namespace Kavro { namespace Quarn {

// Forwards to its buffer manager, which the first JoinData creates. Without a manager
// sizes and bytes read as 0, GetData answers null and the tail operations -1.
//
// A reader ends each parse with SetCurParseIndex(pos): bytes pos to Size() - 1 are
// kept and seen at logical indices 0 onward after the next JoinData; GetDeletedLen()
// then has grown by pos (the absolute stream position of logical index 0). Pointers
// from GetData stay valid until the next JoinData or ClearBuffer.
class CLogicData {
public:
    CLogicData();
    virtual ~CLogicData();
    CLogicData(const CLogicData&) = delete;
    CLogicData& operator=(const CLogicData&) = delete;

    // 13 for null data or when the manager cannot be made; -1 when its buffers cannot be
    // set up; 12 when the kept tail and the piece together would exceed 2^31 - 1 bytes.
    int JoinData(unsigned char* data, int length);
    int Init(int nType);
    int GetMemType();
    int Size();
    int MaxSize();
    int64_t GetDeletedLen();
    unsigned char GetByte(int index);
    // The bytes from index on that lie in one place (the kept tail or the piece), read in
    // place and moving nothing: their address, with their count in *length; null and 0
    // outside the data.
    const unsigned char* GetRun(int index, int* length)
    {
        if (m_pBufferManager == nullptr) {
            *length = 0;
            return nullptr;
        }
        return m_pBufferManager->GetRun(index, length);
    }
    // length contiguous bytes from index; null when they are not all in the buffer.
    unsigned char* GetData(int index, int length);
    // The two bytes at index, big-endian; false when they are not in the buffer.
    bool GetShortValue(int index, uint16_t& value);
    int SetCurParseIndex(int pos);
    int SaveRemainData(int pos);
    int ClearBuffer();
    int GetRemainData(unsigned char** data, int* length);
    int SetKeyPos(int streamStart, int frameStart);
    int GetKeyPos(int64_t& streamStart, int64_t& frameStart);
    // Changes whenever the buffer is cleared, so that a reader that remembers absolute
    // positions between parses can tell they belong to another stream now.
    uint32_t GetClearCount() const { return m_nClearCount; }

    bool m_bMemReAlloc_prevPointerChange;
    IBufferBase* m_pBufferManager;
    int32_t m_nMemoryType;
    bool m_bHasInit;

private:
    uint32_t m_nClearCount;
};

}}  // namespace Kavro::Quarn

#endif
