#include "StreamAnalzyer/RTPStream/RTPDecodeTime.h"

#include <algorithm>
#include <limits>

namespace Kavro { namespace Quarn {

namespace {

const size_t kKept = CRTPDecodeTime::kMaxDepth + 1;

int32_t TicksToMs(int64_t ticks)
{
    const int64_t n = ticks * 1000;
    return static_cast<int32_t>(n >= 0 ? n / 90000 : -((-n + 89999) / 90000));
}

}  // namespace

void CRTPDecodeTime::SetDepth(int depth)
{
    m_nDeclared = depth < 0 ? -1 : std::min(depth, int{kMaxDepth});
    m_nDepth = std::max(m_nDepth, m_nDeclared);
}

bool CRTPDecodeTime::Place(int64_t ticks, int32_t& ms)
{
    const auto at = std::upper_bound(m_largest.begin(), m_largest.end(), ticks);
    const size_t later = static_cast<size_t>(m_largest.end() - at);
    if (m_largest.size() == kKept && later == kKept) {
        // Before every time kept: the stamps start a new line rather than reorder.
        m_largest.clear();
        m_bHaveLast = false;
    } else if (m_nDeclared != 0 && later > static_cast<size_t>(m_nDepth)) {
        // Deeper reordering than declared or seen so far.
        m_nDepth = static_cast<int>(later);
    }
    m_largest.insert(std::upper_bound(m_largest.begin(), m_largest.end(), ticks), ticks);
    if (m_largest.size() > kKept) m_largest.erase(m_largest.begin());
    if (m_nDepth == 0) return false;
    const size_t n = m_largest.size();
    const size_t depth = static_cast<size_t>(m_nDepth);
    // Until depth + 1 pictures are in, the first decode times crowd in after the smallest.
    int32_t decode = TicksToMs(n > depth ? m_largest[n - 1 - depth] : m_largest.front());
    if (m_bHaveLast && decode <= m_nLastMs && m_nLastMs < std::numeric_limits<int32_t>::max()) decode = m_nLastMs + 1;
    m_bHaveLast = true;
    m_nLastMs = decode;
    ms = decode;
    return true;
}

}}  // namespace Kavro::Quarn
