// The demuxer's logical input buffer: logical indices below the fix length address the
// fix buffer (the kept tail, plus bytes moved from the piece), any other index the
// caller's current piece, which is used in place.
#ifndef KAVRO_QUARN_MEMORY_LOGICBUFFER_H
#define KAVRO_QUARN_MEMORY_LOGICBUFFER_H

#include <cstdint>
#include <vector>

#include "Memory/BufferBase.h"
#include "Memory/DynamicBuffer.h"

namespace Kavro { namespace Quarn {

// Lifetime of the bytes it hands out: a pointer from GetData stays valid until the
// next JoinData or ClearBuffer. A block of the fix buffer that is replaced by a growth
// in between is kept alive until then, so frames that point into it stay readable.
//
// Cost: the kept tail is not copied back and forth between parses. When a parse keeps
// bytes from inside the fix buffer, the rest of the piece is moved behind them and the
// next join only moves the front mark; the fix buffer is compacted when the dropped
// front outgrows the kept part, and grows geometrically. A large frame that arrives
// in small pieces therefore costs time linear in its size.
class CLogicBuffer final : public IBufferBase {
public:
    CLogicBuffer();
    ~CLogicBuffer() override;
    CLogicBuffer(const CLogicBuffer&) = delete;
    CLogicBuffer& operator=(const CLogicBuffer&) = delete;

    int InitBuffer(int nSize) override;
    int JoinData(unsigned char* data, int length) override;
    int JoinData(Kavro::Memory::CPacket& packet) override;
    int GetPacketBuffer(int index, int length, Kavro::Memory::CPacket& packet) override;
    unsigned char* GetData(int index, int length) override;
    int GetPacket(int index, int length, std::deque<Kavro::Memory::CPacket>& packets) override;
    int Size() override;
    int MaxSize() override;
    unsigned char GetByte(int index) override;
    unsigned char operator[](int index) override;
    int SetCurParseIndex(int pos) override;
    int ClearBuffer() override;
    int MoveRemainBufferToFixBuffer() override;
    int SaveRemainData(int pos) override;
    bool IsIndexValid(int index) override;
    bool IsLengthValid(int length) override;
    bool IsParameterValid(int index, int length) override;
    int GetRemainData(unsigned char** data, int* length) override;
    int SetKeyPos(int streamStart, int frameStart) override;
    int GetKeyPos(int64_t& streamStart, int64_t& frameStart) override;
    int64_t GetDeletedLen() override;
    const unsigned char* GetRun(int index, int* length) override;

private:
    int FixLen() const { return m_fixBuffer.m_nDataLen - m_nFixBase; }
    unsigned char* FixData() const { return m_fixBuffer.m_pBuffer + m_nFixBase; }
    // Makes room for `need` bytes in the fix block (counted from its start); a replaced
    // block is kept until the next join or clear.
    int ReserveFix(int64_t need);
    // Moves the first n bytes of the piece to the end of the fix buffer.
    int MovePieceToFix(int n);
    void FreeRetired();
    void ClearRemain()
    {
        if (m_remainBuffer.m_nDataLen != 0 || m_remainBuffer.m_pSafeBuffer != nullptr) {
            m_remainBuffer.Clear();
        }
    }

public:
    bool m_bMemReAlloc_prevPointerChange;
    unsigned char* m_pNewBuffer;
    int32_t m_nNewBufferLen;
    CDynamicBuffer m_fixBuffer;
    CDynamicBuffer m_remainBuffer;
    uint32_t m_nNeedToDel;
    int64_t m_nFrameStartPos;
    int64_t m_nStreamStartPos;
    int64_t m_nHasDeletedDataLen;

private:
    int32_t m_nFixBase;        // bytes at the front of the fix block already dropped
    bool m_bTailInFix;         // the saved tail is fix[m_nTailPos...] (the piece moved in)
    int32_t m_nTailPos;
    std::vector<unsigned char*> m_retired;
};

}}  // namespace Kavro::Quarn

#endif
