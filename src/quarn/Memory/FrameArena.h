// Where a reader gathers its frames and hands them out in place: each frame is gathered
// behind the ones handed out before it, and they all stay readable until Release (the
// caller has read them), so no frame is copied on its way out.
//
// The block is used as a ring. After a Release the room in front of the oldest byte still
// held (the frame being gathered) is free again. When a frame has been handed out and the
// room left is less than the usual frame needs, the next frame starts at the released
// front, or in another block of the same size when the front is too small (the old block
// is kept until Release): frames start where they fit and only a frame that outgrows the
// room expected for it moves. A frame larger than the block moves to a block twice its size;
// a parse whose frames fill four blocks goes on in blocks twice as large, up to 128 KiB.
#ifndef KAVRO_QUARN_MEMORY_FRAMEARENA_H
#define KAVRO_QUARN_MEMORY_FRAMEARENA_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "Ostel/CopyBytes.h"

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
    uint8_t* Data() const { return m_pBlock + m_nBase; }
    int Len() const { return m_nEnd - m_nBase; }
    // Appends n bytes to the frame being gathered: 0, 6 for a null source, 13 when memory
    // runs out (nothing appended then).
    int Append(const uint8_t* p, int n)
    {
        // The common case: room behind the frame.
        if (p != nullptr && n > 0 && n <= m_nLimit - m_nEnd) {
            CopyBytes(m_pBlock + m_nEnd, p, static_cast<size_t>(n));
            m_nEnd += n;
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

    // The block's size, for tests.
    int Capacity() const { return m_nCap; }

private:
    int AppendGrowing(const uint8_t* p, int n);
    // The size of the next block when frames handed out fill this one: the same, or twice
    // as large (up to 128 KiB) once one parse has filled four.
    int64_t NextBlockSize() const;
    // Goes on in a new block of the given size that holds the len bytes of the frame being
    // gathered; the old block is kept until Release when frames handed out live in it.
    int NewBlock(int64_t capacity, int32_t len);
    // The room a frame is expected to need: a quarter more than the mean of the last
    // frames handed out; 0 before the first.
    int64_t Expected() const;

    uint8_t* m_pBlock = nullptr;
    int32_t m_nCap = 0;
    int32_t m_nBase = 0;   // start of the frame being gathered
    int32_t m_nEnd = 0;    // end of the frame being gathered
    int32_t m_nLimit = 0;  // the frame being gathered may grow up to here
    // Start of the oldest bytes held since the last Release: frames handed out since then
    // lie from here on (m_bHanded), up to the frame being gathered.
    int32_t m_nHeld = 0;
    bool m_bHanded = false;   // a frame was handed out since the last Release
    bool m_bWrapped = false;  // gathering in front of m_nHeld
    unsigned int m_nFirstSize;
    static const int kSizes = 8;
    int32_t m_sizes[kSizes] = {};
    int64_t m_nSizeSum = 0;
    int m_nSizeCount = 0;
    int m_nSizeNext = 0;
    std::vector<uint8_t*> m_retired;  // blocks outgrown while frames handed out lived in them
};

} }  // namespace Kavro::Quarn

#endif
