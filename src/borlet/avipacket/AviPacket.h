#ifndef KAVRO_BORLET_AVIPACKET_H
#define KAVRO_BORLET_AVIPACKET_H

// The AVI writer: one video stream (MPEG-4, H.264, H.265 or MJPEG) and one audio stream
// (G.711, µ-law, PCM16 or AAC) in RIFF "AVI " with an idx1, continued past 1 GiB in
// OpenDML "AVIX" segments indexed by ix00/ix01 and the super indexes. Every piece goes to
// the plain data callback at its absolute position; the tail writes the indexes and
// rewrites the heads and the header list in place.

#include <cstdint>

#include "PackageImpl/Package.h"
#include "avipacket/AviRiff.h"

namespace Kavro { namespace Borlet {

class CAviPacket : public CPackage {
public:
    CAviPacket(uint32_t nType, BLCreateParamInner* param);
    ~CAviPacket() override;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t size) override;
    // 5 for a codec not taken or a second video codec; 3 for a frame of 2 GiB or more or
    // once the super index is full; 6 when an AVIX segment could not be created.
    int32_t InputData(BLFrameInfo* frame, uint32_t size) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t size) override;
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const override;

    CAviHdrlList& Hdrl() { return m_mainRiff.Hdrl(); }
    uint32_t SegmentCount() const { return 1 + m_nExtRiffCount; }

private:
    static void RiffCallback(void* user, uint8_t* data, uint32_t size, uint64_t position);
    CAviSegment* Current();
    void InputVideo(const BLFrameInfo* f);
    void InputAudio(const BLFrameInfo* f);
    bool SetUpAudio(const BLFrameInfo* f);
    void WriteAudioChunk(const uint8_t* data, uint32_t size);
    void AddSuperEntries(const CAviSegment& closed);
    void SwitchSegment();

    CAviRiff m_mainRiff;
    CAviXRiff* m_pExtRiff = nullptr;
    uint32_t m_nExtRiffCount = 0;
    uint64_t m_nCurRiffOffset = 0;
    uint32_t m_nVideoEncodeType = 0;
    bool m_bStarted = false;
    bool m_bExtFailed = false;
    bool m_bIndexFull = false;
    bool m_bTailed = false;
};

} }  // namespace Kavro::Borlet

#endif
