/*
 * Writes one RIFF segment through an output callback that takes absolute positions. Init puts out
 * the heads with provisional sizes, WriteChunk appends media chunks while it counts the sizes and
 * collects index entries in memory, and EndInput writes the indexes and then the heads again with
 * the final sizes. The running offsets and sizes in CAviSegment tie these steps together, so
 * whatever appends bytes must move them too. IxEntry gives usable positions once WriteIxChunks has
 * run.
 */
#include "avipacket/AviRiff.h"

#include <cstring>

#include "tool/ByteOrder.h"

namespace Kavro { namespace Borlet {

namespace {
const uint32_t kOneGiB = 0x40000000u;
}

void CAviSegment::Start(uint64_t base, uint64_t moviFourcc, AviOutput_t cb, void* user) {
    m_cbOutput = cb;
    m_pUser = user;
    m_nBaseOffset = base;
    // Both counts start at 4 because they include the "movi" fourcc itself.
    m_nFrameOffset = 4;
    m_nMoviSize = 4;
    m_ix00Object.Init(1, moviFourcc);
    m_ix01Object.Init(2, moviFourcc);
}

void CAviSegment::Output(const uint8_t* data, uint32_t size, uint64_t position) {
    if (m_cbOutput != nullptr && size != 0) m_cbOutput(m_pUser, const_cast<uint8_t*>(data), size, position);
}

void CAviSegment::WriteChunk(uint32_t frameType, const uint8_t* data, uint32_t size, bool key) {
    const bool video = frameType == BL_FRAME_TYPE_VIDEO;
    const uint32_t tag = AviFourcc(video ? "00dc" : "01wb");
    uint8_t head[8];
    LSB_uint32_to_memory(head, tag);
    LSB_uint32_to_memory(head + 4, size);
    const uint64_t at = m_nBaseOffset + m_nCurOffset;
    Output(head, 8, at);
    Output(data, size, at + 8);
    const uint32_t pad = size & 1;
    if (pad != 0) {
        static const uint8_t zero = 0;
        Output(&zero, 1, at + 8 + size);
    }

    // The standard index points at the chunk's data, 8 bytes past its head: the first chunk has
    // offset 4 and its entry holds 12. The idx1 entry below keeps the 4.
    stdindex_entry ix = {m_nFrameOffset + 8, size};
    // Bit 31 of the size marks a frame that is not a key frame, so a chunk must stay below 2 GiB.
    if (video && !key) ix.size |= 0x80000000u;
    (video ? m_ix00Object : m_ix01Object).InputEntry(&ix, sizeof ix);
    AddIdx1(tag, (!video || key) ? 0x10 : 0, m_nFrameOffset, size);

    // The pad byte counts in the lengths but not in the chunk head or the indexes: 5 data bytes
    // move the offsets by 14.
    const uint32_t len = 8 + size + pad;
    m_nCurOffset += len;
    m_nFrameOffset += len;
    m_nMoviSize += len;
    m_nRiffSize += len;
}

void CAviSegment::WriteIxChunks() {
    m_nIx00Offset = m_nBaseOffset + m_nCurOffset;
    for (CAviIxObject* ix : {&m_ix00Object, &m_ix01Object}) {
        // Taken before the index is written, as IxEntry later hands out its start.
        if (ix == &m_ix01Object) m_nIx01Offset = m_nBaseOffset + m_nCurOffset;
        const uint32_t len = ix->GetBufferLen();
        Output(ix->GetBuffer(), len, m_nBaseOffset + m_nCurOffset);
        m_nCurOffset += len;
        m_nFrameOffset += len;
        m_nMoviSize += len;
        m_nRiffSize += len;
    }
}

void CAviSegment::WriteHeads(uint64_t riffPos, const char* riffType) {
    uint8_t riff[12];
    LSB_uint32_to_memory(riff, AviFourcc("RIFF"));
    LSB_uint32_to_memory(riff + 4, m_nRiffSize);
    LSB_uint32_to_memory(riff + 8, AviFourcc(riffType));
    uint8_t movi[12];
    LSB_uint32_to_memory(movi, AviFourcc("LIST"));
    LSB_uint32_to_memory(movi + 4, m_nMoviSize);
    LSB_uint32_to_memory(movi + 8, AviFourcc("movi"));
    // In an AVIX segment the movi head directly follows the RIFF head, so 24 bytes go out at once;
    // in the first one the header list lies between.
    if (m_nMoviOffset == riffPos + 12) {
        uint8_t both[24];
        std::memcpy(both, riff, 12);
        std::memcpy(both + 12, movi, 12);
        Output(both, 24, riffPos);
    } else {
        Output(riff, 12, riffPos);
        Output(movi, 12, m_nMoviOffset);
    }
}

bool CAviSegment::IxEntry(int32_t type, superindex_entry* entry) const {
    const CAviIxObject& ix = type == 1 ? m_ix00Object : m_ix01Object;
    if (ix.GetEntryCount() == 0) return false;
    entry->offset = type == 1 ? m_nIx00Offset : m_nIx01Offset;
    entry->size = ix.GetBufferLen();
    entry->duration = ix.GetEntryCount();
    return true;
}

// ---- first segment ----

int32_t CAviRiff::Init(const BLHeaderInfo* info, AviOutput_t cb, void* user) {
    if (cb == nullptr) return BL_ERR_EMPTY_POINTER;
    const uint32_t hdrlLen = CAviHdrlList::kSize;
    m_nMoviOffset = 12 + hdrlLen;
    Start(0, m_nMoviOffset + 8, cb, user);
    // "AVI " (4), the header list and the movi head (12); "RIFF" and the size field do not count.
    m_nRiffSize = hdrlLen + 16;
    m_hdrlList.Init(12, info, cb, user);
    m_idx1Object.Init();
    // The RIFF head, the header list and the movi head in file order, in one piece.
    uint8_t head[12 + CAviHdrlList::kSize + 12];
    LSB_uint32_to_memory(head, AviFourcc("RIFF"));
    LSB_uint32_to_memory(head + 4, m_nRiffSize);
    LSB_uint32_to_memory(head + 8, AviFourcc("AVI "));
    std::memcpy(head + 12, m_hdrlList.Image(), hdrlLen);
    LSB_uint32_to_memory(head + 12 + hdrlLen, AviFourcc("LIST"));
    LSB_uint32_to_memory(head + 16 + hdrlLen, m_nMoviSize);
    LSB_uint32_to_memory(head + 20 + hdrlLen, AviFourcc("movi"));
    Output(head, sizeof head, 0);
    m_nCurOffset = m_nMoviOffset + 12;
    return BL_ERR_NOERR;
}

void CAviRiff::AddIdx1(uint32_t tag, uint32_t key, uint32_t offset, uint32_t size) {
    Avi_Idx1Entry e = {tag, key, offset, size};
    m_idx1Object.InputEntry(&e, sizeof e);
}

void CAviRiff::EndInput() {
    if (!m_bHasTailer) {
        // The ix chunks belong to movi and raise its size, so they must precede idx1, which lies
        // behind movi and raises the RIFF size alone.
        if (m_nRiffSize > kOneGiB) WriteIxChunks();
        const uint32_t len = m_idx1Object.GetBufferLen();
        Output(m_idx1Object.GetBuffer(), len, m_nBaseOffset + m_nCurOffset);
        m_nCurOffset += len;
        m_nRiffSize += len;
        m_bHasTailer = true;
    }
    WriteHeads(0, "AVI ");
}

// ---- AVIX segments ----

int32_t CAviXRiff::Init(uint64_t base, AviOutput_t cb, void* user) {
    if (cb == nullptr) return BL_ERR_EMPTY_POINTER;
    Start(base, base + 20, cb, user);
    m_nMoviOffset = base + 12;
    m_nRiffSize = 16;
    // Relative to the base, unlike the movi position above.
    m_nCurOffset = 24;
    WriteHeads(base, "AVIX");
    return BL_ERR_NOERR;
}

void CAviXRiff::EndInput() {
    if (m_bClosed) return;
    m_bClosed = true;
    WriteIxChunks();
    WriteHeads(m_nBaseOffset, "AVIX");
}

} }  // namespace Kavro::Borlet
