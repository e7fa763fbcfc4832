#include "Memory/FrameArena.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

CFrameArena::~CFrameArena()
{
    for (uint8_t* block : m_retired) delete[] block;
}

int CFrameArena::AppendGrowing(const uint8_t* p, int n)
{
    if (p == nullptr) return QN_ERROR_PARAMETER;
    if (n <= 0) return QN_SUCCESS;
    if (m_block.GetMaxSize() == 0 && m_block.Init(m_nFirstSize) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (static_cast<int64_t>(m_block.GetDataLen()) + n > m_block.GetMaxSize() && m_nBase > 0) {
        // Frames handed out live in the block: the frame being gathered moves on to a block
        // of its own, of the same size where it fits.
        const int64_t frame = static_cast<int64_t>(Len()) + n;
        int64_t capacity = m_block.GetMaxSize();
        if (capacity < frame) capacity = 2 * frame;
        if (capacity > INT32_MAX) capacity = frame;
        if (frame > INT32_MAX) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        try {
            m_retired.reserve(m_retired.size() + 1);
        } catch (...) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        uint8_t* old = m_block.MoveToNewBlock(static_cast<unsigned>(capacity), m_nBase);
        if (old == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        m_retired.push_back(old);
        m_nBase = 0;
    }
    const int64_t need = static_cast<int64_t>(m_block.GetDataLen()) + n;
    if (need > INT32_MAX || m_block.Reserve(static_cast<unsigned>(need), false) != QN_SUCCESS)
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    return m_block.StaticAppendBuffer(p, static_cast<unsigned>(n)) == QN_SUCCESS ? QN_SUCCESS
                                                                                 : QN_ERROR_SYSTEM_OUT_OF_MEMORY;
}

void CFrameArena::Drop()
{
    if (m_nBase > 0)
        m_block.SetDataLen(m_nBase);
    else
        m_block.Clear();
}

void CFrameArena::Keep() { m_nBase = m_block.GetDataLen(); }

void CFrameArena::Release()
{
    for (uint8_t* block : m_retired) delete[] block;
    m_retired.clear();
    if (m_nBase == 0) return;
    // The frame being gathered moves to the front of the block.
    const int len = Len();
    if (len > 0) std::memmove(m_block.GetBuffer(), Data(), static_cast<size_t>(len));
    m_nBase = 0;
    m_block.SetDataLen(len);
}

} }  // namespace Kavro::Quarn
