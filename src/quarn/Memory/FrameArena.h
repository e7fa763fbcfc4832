// Where a reader gathers its frames and hands them out in place: each frame is gathered
// behind the ones handed out before it, and they all stay readable until Release (the
// caller has read them), so no frame is copied on its way out. A block outgrown while
// frames handed out live in it is kept until then, and the frame being gathered goes on
// in a block of its own.
#ifndef KAVRO_QUARN_MEMORY_FRAMEARENA_H
#define KAVRO_QUARN_MEMORY_FRAMEARENA_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "Memory/DynamicBuffer.h"

namespace Kavro { namespace Quarn {

class CFrameArena {
public:
    // firstSize: the block made for the first bytes.
    explicit CFrameArena(unsigned int firstSize = 16384) : m_nFirstSize(firstSize) {}
    ~CFrameArena();
    CFrameArena(const CFrameArena&) = delete;
    CFrameArena& operator=(const CFrameArena&) = delete;

    void SetFirstSize(unsigned int n) { m_nFirstSize = n; }
    // The frame being gathered.
    uint8_t* Data() const { return m_block.GetBuffer() + m_nBase; }
    int Len() const { return m_block.GetDataLen() - m_nBase; }
    // Appends n bytes to the frame being gathered: 0, 6 for a null source, 13 when memory
    // runs out (nothing appended then).
    int Append(const uint8_t* p, int n)
    {
        // The common case: room behind the frame.
        const int len = m_block.GetDataLen();
        if (p != nullptr && n > 0 && m_block.GetBuffer() != nullptr && n <= m_block.GetMaxSize() - len) {
            std::memcpy(m_block.GetBuffer() + len, p, static_cast<size_t>(n));
            m_block.m_nDataLen = len + n;
            return 0;
        }
        return AppendGrowing(p, n);
    }
    // Forgets the frame being gathered.
    void Drop();
    // The frame gathered so far is handed out: it stays where it is until Release, and the
    // next one is gathered behind it.
    void Keep();
    // The frames handed out are no longer read: their room is taken back.
    void Release();

private:
    int AppendGrowing(const uint8_t* p, int n);

    CDynamicBuffer m_block;
    unsigned int m_nFirstSize;
    int32_t m_nBase = 0;              // start of the frame being gathered
    std::vector<uint8_t*> m_retired;  // blocks outgrown while frames handed out lived in them
};

} }  // namespace Kavro::Quarn

#endif
