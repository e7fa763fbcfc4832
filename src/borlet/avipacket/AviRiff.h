#ifndef KAVRO_BORLET_AVIRIFF_H
#define KAVRO_BORLET_AVIRIFF_H

// The RIFF segments of an AVI file: the first ("AVI ", with the header list, movi and
// idx1) and each further OpenDML one ("AVIX", movi with its own ix00/ix01).

#include <cstdint>

#include "avipacket/AviObjects.h"

namespace Kavro { namespace Borlet {

// What both segment kinds share: the movi list, the chunk writer and the standard indexes.
class CAviSegment {
public:
    virtual ~CAviSegment() = default;

    // One chunk: "00dc" (video) or "01wb" (audio), its size, the data and a pad byte when
    // the size is odd; key marks a key frame.
    void WriteChunk(uint32_t frameType, const uint8_t* data, uint32_t size, bool key);
    uint32_t RiffSize() const { return m_nRiffSize; }
    // Bytes of the whole segment ("RIFF" and size included).
    uint64_t Length() const { return 8ull + m_nRiffSize; }
    uint64_t BaseOffset() const { return m_nBaseOffset; }
    // The super-index entries of the closed segment's ix00 (type 1) and ix01 (type 2).
    bool IxEntry(int32_t type, superindex_entry* entry) const;

protected:
    void Start(uint64_t base, uint64_t moviFourcc, AviOutput_t cb, void* user);
    void Output(const uint8_t* data, uint32_t size, uint64_t position);
    void WriteIxChunks();
    void WriteHeads(uint64_t riffPos, const char* riffType);
    virtual void AddIdx1(uint32_t, uint32_t, uint32_t, uint32_t) {}

    AviOutput_t m_cbOutput = nullptr;
    void* m_pUser = nullptr;
    uint64_t m_nBaseOffset = 0;
    uint64_t m_nMoviOffset = 0;   // position of the "LIST" of movi
    uint64_t m_nCurOffset = 0;    // bytes of the segment written so far
    uint32_t m_nFrameOffset = 4;  // next chunk relative to the "movi" fourcc
    uint32_t m_nRiffSize = 0;
    uint32_t m_nMoviSize = 4;
    uint64_t m_nIx00Offset = 0;
    uint64_t m_nIx01Offset = 0;
    CAviIxObject m_ix00Object;
    CAviIxObject m_ix01Object;
};

class CAviRiff : public CAviSegment {
public:
    // 6 without a callback.
    int32_t Init(const BLHeaderInfo* info, AviOutput_t cb, void* user);
    // Writes ix00/ix01 when the segment passed 1 GiB, then idx1, then the RIFF and movi
    // heads again.
    void EndInput();
    CAviHdrlList& Hdrl() { return m_hdrlList; }
    bool HasTailer() const { return m_bHasTailer; }

private:
    void AddIdx1(uint32_t tag, uint32_t key, uint32_t offset, uint32_t size) override;

    bool m_bHasTailer = false;
    CAviHdrlList m_hdrlList;
    CAviIdx1Object m_idx1Object;
};

class CAviXRiff : public CAviSegment {
public:
    // 6 without a callback.
    int32_t Init(uint64_t base, AviOutput_t cb, void* user);
    // Once: ix00 and ix01, then the 24-byte head again.
    void EndInput();

private:
    bool m_bClosed = false;
};

} }  // namespace Kavro::Borlet

#endif
