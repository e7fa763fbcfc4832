#include "Memory/FrameArena.h"

#include <cstring>
#include <new>

#include "Ostel/CopyBytes.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {
const size_t kBlocksBeforeGrowth = 4;
const int64_t kLargestGrownBlock = 128 * 1024;
}  // namespace

CFrameArena::~CFrameArena()
{
    delete[] m_pBlock;
    for (uint8_t* block : m_retired) delete[] block;
}

int64_t CFrameArena::Expected() const
{
    return m_nSizeCount > 0 ? m_nSizeSum * 5 / (4 * m_nSizeCount) : 0;
}

int64_t CFrameArena::NextBlockSize() const
{
    // A parse whose frames fill several blocks goes on in larger ones, which leave fewer
    // unused ends behind.
    if (m_bHanded && m_retired.size() + 1 >= kBlocksBeforeGrowth && m_nCap < kLargestGrownBlock)
        return 2 * int64_t{m_nCap} < kLargestGrownBlock ? 2 * int64_t{m_nCap} : kLargestGrownBlock;
    return m_nCap;
}

int CFrameArena::NewBlock(int64_t capacity, int32_t len)
{
    if (capacity <= 0) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_bHanded) {
        try {
            m_retired.reserve(m_retired.size() + 1);
        } catch (...) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (block == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (len > 0) std::memcpy(block, m_pBlock + m_nBase, static_cast<size_t>(len));
    if (m_bHanded)
        m_retired.push_back(m_pBlock);
    else
        delete[] m_pBlock;
    m_pBlock = block;
    m_nCap = static_cast<int32_t>(capacity);
    m_nBase = 0;
    m_nEnd = len;
    m_nHeld = 0;
    m_bHanded = false;
    m_bWrapped = false;
    m_nLimit = m_nCap;
    return QN_SUCCESS;
}

int CFrameArena::AppendGrowing(const uint8_t* p, int n)
{
    if (p == nullptr) return QN_ERROR_PARAMETER;
    if (n <= 0) return QN_SUCCESS;
    const int32_t len = Len();
    const int64_t need = static_cast<int64_t>(len) + n;
    if (need > INT32_MAX) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (!m_bHanded && need <= m_nCap) {
        // Nothing handed out lives in the block: the frame moves to its front.
        if (m_nBase > 0 && len > 0) std::memmove(m_pBlock, m_pBlock + m_nBase, static_cast<size_t>(len));
        m_nBase = 0;
        m_nEnd = len;
        m_nHeld = 0;
        m_bWrapped = false;
        m_nLimit = m_nCap;
    } else if (m_bHanded && !m_bWrapped && need <= m_nHeld) {
        // The front, released, has room: the frame goes on there, in front of the frames
        // handed out since (which lie from m_nHeld on, so the two do not overlap).
        if (len > 0) std::memcpy(m_pBlock, m_pBlock + m_nBase, static_cast<size_t>(len));
        m_nBase = 0;
        m_nEnd = len;
        m_bWrapped = true;
        m_nLimit = m_nHeld;
    } else {
        // Another block: the first, one that holds a frame larger than this one, or, when
        // frames handed out since the last Release fill this one, a block of the same size
        // (this one is kept until then).
        int64_t capacity = m_nCap == 0 ? m_nFirstSize : NextBlockSize();
        if (!m_bHanded && m_nCap > 0) capacity = 2 * int64_t{m_nCap};
        if (capacity < need) capacity = 2 * need;
        if (capacity > INT32_MAX) capacity = need;
        if (NewBlock(capacity, len) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    CopyBytes(m_pBlock + m_nEnd, p, static_cast<size_t>(n));
    m_nEnd += n;
    return QN_SUCCESS;
}

void CFrameArena::Drop()
{
    m_nEnd = m_nBase;
    if (!m_bHanded) {
        // The block holds nothing that is still read.
        m_nBase = m_nEnd = m_nHeld = 0;
        m_bWrapped = false;
        m_nLimit = m_nCap;
    }
}

void CFrameArena::Keep()
{
    const int32_t size = Len();
    m_nSizeSum += size - m_sizes[m_nSizeNext];
    m_sizes[m_nSizeNext] = size;
    m_nSizeNext = (m_nSizeNext + 1) % kSizes;
    if (m_nSizeCount < kSizes) ++m_nSizeCount;
    if (!m_bHanded) {
        m_bHanded = true;
        m_nHeld = m_nBase;
    }
    m_nBase = m_nEnd;
    // Too little room for the next frame: it starts at the released front of the block
    // when that has room, else in another block (so that frames move
    // only when one outgrows the room expected for it). A block left so is full but for
    // less than the room expected.
    const int64_t expected = Expected();
    if (m_pBlock == nullptr || m_nLimit - m_nEnd >= expected) return;
    if (!m_bWrapped && m_nHeld >= expected) {
        m_nBase = m_nEnd = 0;
        m_bWrapped = true;
        m_nLimit = m_nHeld;
    } else {
        NewBlock(NextBlockSize(), 0);  // when there is no block to be had, the frame moves later
    }
}

void CFrameArena::Release()
{
    for (uint8_t* block : m_retired) delete[] block;
    m_retired.clear();
    m_bHanded = false;
    m_bWrapped = false;
    m_nLimit = m_nCap;
    if (m_nEnd == m_nBase) m_nBase = m_nEnd = 0;
    // The frame being gathered is all that is held now.
    m_nHeld = m_nBase;
}

} }  // namespace Kavro::Quarn
