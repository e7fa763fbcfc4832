/*
 * Presents the unparsed tail of earlier input and the caller's current piece as one run of
 * indexes. JoinData starts a view, the read methods work on it, and SaveRemainData sets where the
 * next view begins; the front is dropped only by the following join. A tail that begins in the fix
 * buffer stays there, while one that begins in the piece is copied to the remain buffer, which the
 * join swaps in. The piece is borrowed and must stay readable while the view is in use.
 */
#include "Memory/LogicBuffer.h"

#include <cstring>
#include <utility>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const unsigned int kInitialCapacity = 16384;

// CDynamicBuffer cannot be copied, so its fields are exchanged one by one. A field added to that
// class has to be added here too, or the blocks and their lengths come apart.
void SwapBuffers(CDynamicBuffer& a, CDynamicBuffer& b)
{
    std::swap(a.m_pBuffer, b.m_pBuffer);
    std::swap(a.m_pSafeBuffer, b.m_pSafeBuffer);
    std::swap(a.m_nSafeLen, b.m_nSafeLen);
    std::swap(a.m_nMaxSize, b.m_nMaxSize);
    std::swap(a.m_nDataLen, b.m_nDataLen);
}

}  // namespace

CLogicBuffer::CLogicBuffer()
    : m_bMemReAlloc_prevPointerChange(false),
      m_pNewBuffer(nullptr),
      m_nNewBufferLen(0),
      m_nNeedToDel(0),
      m_nFrameStartPos(0),
      m_nStreamStartPos(0),
      m_nHasDeletedDataLen(0),
      m_nFixBase(0),
      m_bTailInFix(false),
      m_nTailPos(0)
{
}

CLogicBuffer::~CLogicBuffer()
{
    FreeRetired();
}

void CLogicBuffer::FreeRetired()
{
    for (unsigned char* block : m_retired) {
        delete[] block;
    }
    m_retired.clear();
}

// The requested size is ignored. Blocks already larger than the initial capacity are kept, and the
// stream counters are left as they are.
int CLogicBuffer::InitBuffer(int)
{
    m_nFixBase = 0;
    m_bTailInFix = false;
    m_nTailPos = 0;
    int rc = m_fixBuffer.Init(kInitialCapacity);
    if (rc != QN_SUCCESS) {
        return rc;
    }
    return m_remainBuffer.Init(kInitialCapacity);
}

// need counts from the start of the block, including any dropped front before m_nFixBase.
int CLogicBuffer::ReserveFix(int64_t need)
{
    if (need <= m_fixBuffer.m_nMaxSize && m_fixBuffer.m_pBuffer != nullptr) {
        return QN_SUCCESS;
    }
    if (need > INT32_MAX) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // The slot is reserved before the growth, so the push_back below cannot throw and lose the
    // only pointer to the detached block.
    try {
        m_retired.reserve(m_retired.size() + 1);
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    const int rc = m_fixBuffer.Reserve(static_cast<unsigned int>(need), true);
    if (rc != QN_SUCCESS) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    unsigned char* old = m_fixBuffer.DetachSafeBuffer();
    if (old != nullptr) {
        m_retired.push_back(old);
    }
    return QN_SUCCESS;
}

// Moves n bytes from the front of the piece to the end of the fix data. The seam shifts but every
// logical index still names the same byte. n must not exceed m_nNewBufferLen; this is not checked
// here.
int CLogicBuffer::MovePieceToFix(int n)
{
    if (n <= 0) {
        return QN_SUCCESS;
    }
    if (n <= m_fixBuffer.m_nMaxSize - m_fixBuffer.m_nDataLen && m_fixBuffer.m_pBuffer != nullptr) {
        // Room behind the fix data: the common case of a small piece.
        unsigned char* to = m_fixBuffer.m_pBuffer + m_fixBuffer.m_nDataLen;
        if (n <= 8) {
            for (int k = 0; k < n; ++k)
                to[k] = m_pNewBuffer[k];
        } else {
            std::memcpy(to, m_pNewBuffer, static_cast<size_t>(n));
        }
        m_fixBuffer.m_nDataLen += n;
        m_pNewBuffer += n;
        m_nNewBufferLen -= n;
        return QN_SUCCESS;
    }
    const int rc = ReserveFix(static_cast<int64_t>(m_fixBuffer.m_nDataLen) + n);
    if (rc != QN_SUCCESS) {
        return rc;
    }
    if (m_fixBuffer.StaticAppendBuffer(m_pNewBuffer, static_cast<unsigned int>(n)) != QN_SUCCESS) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    m_pNewBuffer += n;
    m_nNewBufferLen -= n;
    return QN_SUCCESS;
}

int CLogicBuffer::JoinData(unsigned char* data, int length)
{
    if (data == nullptr) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (length < 0) {
        return QN_ERROR_PARAMETER;
    }
    // These conditions together mean that the move below would have nothing to drop, free or
    // count, so only the piece is replaced.
    if (m_bTailInFix && m_nTailPos == 0 && m_nFixBase == 0 && m_nNeedToDel == 0 && m_retired.empty() &&
        m_fixBuffer.m_pSafeBuffer == nullptr && m_remainBuffer.m_nDataLen == 0 &&
        m_remainBuffer.m_pSafeBuffer == nullptr && static_cast<int64_t>(m_fixBuffer.m_nDataLen) + length <= INT32_MAX) {
        // The last parse kept all it saw, in place: nothing moves.
        m_bTailInFix = false;
        m_pNewBuffer = data;
        m_nNewBufferLen = length;
        return QN_SUCCESS;
    }
    if (MoveRemainBufferToFixBuffer() != QN_SUCCESS) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // Checked after the move, when the fix data is just the kept tail.
    if (static_cast<int64_t>(FixLen()) + length > INT32_MAX) {
        // The piece is refused; the kept tail stays the whole view.
        m_pNewBuffer = data;
        m_nNewBufferLen = 0;
        return QN_ERROR_BUFFER_OVERFLOW;
    }
    m_pNewBuffer = data;
    m_nNewBufferLen = length;
    return QN_SUCCESS;
}

int CLogicBuffer::MoveRemainBufferToFixBuffer()
{
    // Frames of the previous parse are no longer valid from here on.
    FreeRetired();
    if (m_bTailInFix) {
        // The tail already is the back of the fix buffer: drop the front in place.
        const int32_t base = m_nFixBase + m_nTailPos;
        const int32_t kept = m_fixBuffer.m_nDataLen - base;
        // The tail is moved to the front only when it is no longer than what is dropped, so the
        // copying stays in proportion to the input and the ranges cannot overlap. With 100 bytes,
        // base 70 moves 30 bytes; base 20 moves none and only records the new base.
        if (base >= kept) {
            if (kept > 0) {
                std::memmove(m_fixBuffer.m_pBuffer, m_fixBuffer.m_pBuffer + base, static_cast<size_t>(kept));
            }
            m_fixBuffer.m_nDataLen = kept;
            m_nFixBase = 0;
        } else {
            m_nFixBase = base;
        }
        if (m_fixBuffer.m_pSafeBuffer != nullptr) {
            delete[] m_fixBuffer.DetachSafeBuffer();
        }
    } else {
        // The saved tail becomes the fix data without a copy, and the old fix block is reused for
        // a later tail.
        SwapBuffers(m_fixBuffer, m_remainBuffer);
        m_nFixBase = 0;
    }
    ClearRemain();
    m_bTailInFix = false;
    m_nTailPos = 0;
    m_nNewBufferLen = 0;
    // Counted at the join and not when the tail is saved, because a parse may save more than once
    // and its indexes stay relative to the old start until now.
    m_nHasDeletedDataLen += m_nNeedToDel;
    m_nNeedToDel = 0;
    return QN_SUCCESS;
}

int CLogicBuffer::JoinData(Kavro::Memory::CPacket&)
{
    return -1;
}

int CLogicBuffer::GetPacketBuffer(int, int, Kavro::Memory::CPacket&)
{
    return QN_SUCCESS;
}

int CLogicBuffer::GetPacket(int, int, std::deque<Kavro::Memory::CPacket>&)
{
    return -1;
}

int CLogicBuffer::Size()
{
    return FixLen() + m_nNewBufferLen;
}

int CLogicBuffer::MaxSize()
{
    return (m_fixBuffer.m_nMaxSize - m_nFixBase) + m_nNewBufferLen;
}

bool CLogicBuffer::IsIndexValid(int index)
{
    // Size() itself is accepted as the end position: SaveRemainData takes it to mean that nothing
    // is kept. It is not a readable index, hence the stricter tests in GetByte and GetRun.
    return index >= 0 && index <= Size();
}

bool CLogicBuffer::IsLengthValid(int length)
{
    return length >= 0 && length <= Size();
}

bool CLogicBuffer::IsParameterValid(int index, int length)
{
    return IsIndexValid(index) && IsLengthValid(length) &&
           static_cast<int64_t>(index) + length <= Size();
}

unsigned char CLogicBuffer::GetByte(int index)
{
    // An index outside the data reads as 0, which a caller cannot tell from a real zero byte.
    if (index < 0 || index >= Size()) {
        return 0;
    }
    const int fixLen = FixLen();
    if (index < fixLen) {
        return FixData()[index];
    }
    return m_pNewBuffer[index - fixLen];
}

const unsigned char* CLogicBuffer::GetRun(int index, int* length)
{
    *length = 0;
    if (index < 0 || index >= Size()) {
        return nullptr;
    }
    // A run ends at the seam, since nothing is moved here. With 10 fix bytes and a piece of 90,
    // index 4 gives 6 bytes and index 10 gives 90; the caller asks again for the rest.
    const int fixLen = FixLen();
    if (index < fixLen) {
        *length = fixLen - index;
        return FixData() + index;
    }
    *length = m_nNewBufferLen - (index - fixLen);
    return m_pNewBuffer + (index - fixLen);
}

unsigned char CLogicBuffer::operator[](int index)
{
    return GetByte(index);
}

unsigned char* CLogicBuffer::GetData(int index, int length)
{
    if (m_pNewBuffer == nullptr || !IsParameterValid(index, length)) {
        return nullptr;
    }
    const int fixLen = FixLen();
    if (index >= fixLen) {
        return m_pNewBuffer + (index - fixLen);
    }
    // With 10 fix bytes and a piece of 100, index 6 and length 20 end at 26: 16 bytes move,
    // leaving 26 and 84, and Size() is still 110.
    const int64_t end = static_cast<int64_t>(index) + length;
    if (end > fixLen) {
        // The run straddles the fix buffer and the piece: make it contiguous by moving
        // the missing bytes from the front of the piece.
        const int missing = static_cast<int>(end - fixLen);
        // The fix block is about to be replaced. Addresses handed out earlier still read the old
        // block, which ReserveFix retires until the next join or clear.
        if (m_nFixBase + end > m_fixBuffer.m_nMaxSize) {
            m_bMemReAlloc_prevPointerChange = true;
        }
        if (MovePieceToFix(missing) != QN_SUCCESS) {
            return nullptr;
        }
    }
    return FixData() + index;
}

int CLogicBuffer::SaveRemainData(int pos)
{
    if (m_pNewBuffer == nullptr) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // Tested before anything changes, so a bad position leaves an earlier saved tail in place.
    if (!IsIndexValid(pos)) {
        return QN_ERROR_PARAMETER;
    }
    // A later call in the same parse replaces the tail an earlier one saved.
    ClearRemain();
    m_bTailInFix = false;
    m_nTailPos = 0;
    const int fixLen = FixLen();
    if (pos < fixLen) {
        // Keep the tail where it is: the rest of the piece moves behind it, and the
        // next join only drops the front.
        if (MovePieceToFix(m_nNewBufferLen) != QN_SUCCESS) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        m_bTailInFix = true;
        m_nTailPos = pos;
    } else {
        // With 10 fix bytes and a piece of 100, position 60 copies the last 50 bytes, while
        // position 6 would take the branch above and keep 104 in place. The fix data is left alone
        // here, so frames pointing into it stay readable until the next join.
        const int offset = pos - fixLen;
        if (m_remainBuffer.AppendBuffer(m_pNewBuffer + offset, m_nNewBufferLen - offset, false) != QN_SUCCESS) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    m_nNeedToDel = static_cast<uint32_t>(pos);
    return QN_SUCCESS;
}

int CLogicBuffer::SetCurParseIndex(int pos)
{
    return SaveRemainData(pos);
}

int CLogicBuffer::GetRemainData(unsigned char** data, int* length)
{
    if (data == nullptr || length == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    // The address is borrowed from whichever buffer holds the tail, and holds only until the next
    // save, join or clear.
    if (m_bTailInFix) {
        *data = FixData() + m_nTailPos;
        *length = FixLen() - m_nTailPos;
    } else {
        *data = m_remainBuffer.m_pBuffer;
        *length = m_remainBuffer.m_nDataLen;
    }
    return QN_SUCCESS;
}

int CLogicBuffer::SetKeyPos(int streamStart, int frameStart)
{
    m_nStreamStartPos = streamStart;
    m_nFrameStartPos = frameStart;
    return QN_SUCCESS;
}

int CLogicBuffer::GetKeyPos(int64_t& streamStart, int64_t& frameStart)
{
    // Turns view positions into stream positions: once 900 bytes have been dropped, position 50 is
    // stream byte 950. The sum is taken at the call, so positions set for one view have to be read
    // before the next join.
    streamStart = m_nStreamStartPos + m_nHasDeletedDataLen;
    frameStart = m_nFrameStartPos + m_nHasDeletedDataLen;
    return QN_SUCCESS;
}

int64_t CLogicBuffer::GetDeletedLen()
{
    return m_nHasDeletedDataLen;
}

int CLogicBuffer::ClearBuffer()
{
    FreeRetired();
    // The data blocks keep their capacity for the next stream; only lengths and safe blocks go.
    m_fixBuffer.Clear();
    m_remainBuffer.Clear();
    m_nFixBase = 0;
    m_bTailInFix = false;
    m_nTailPos = 0;
    m_nHasDeletedDataLen = 0;
    m_nNeedToDel = 0;
    m_nStreamStartPos = 0;
    m_nFrameStartPos = 0;
    m_nNewBufferLen = 0;
    // With no piece, GetData and SaveRemainData refuse to work until the next JoinData.
    m_pNewBuffer = nullptr;
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
