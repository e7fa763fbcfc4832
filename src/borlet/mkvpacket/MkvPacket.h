#ifndef KAVRO_BORLET_MKVPACKET_H
#define KAVRO_BORLET_MKVPACKET_H

// The Matroska writer: one video track (H.264 or MPEG-4 Part 2) and at most one AAC track,
// laid out at fixed positions: the EBML header and Segment head, a 500-byte SeekHead area,
// a 500-byte area for Info, Tracks and a Void, the Clusters (one per nominal second of
// video), then the Cues. Track entries, Seek positions, Cues and the Segment size go out at
// the tail into the places kept for them, so the receiver must write at positions.

#include <cstdint>
#include <vector>

#include "PackageImpl/Package.h"
#include "mkvpacket/Objects/MkvElements.h"
#include "tool/BLMutex.h"

namespace Kavro { namespace Borlet {

class CMkvPacket : public CPackage {
public:
    static const uint32_t kWorkBuffer = 2 * 1024 * 1024;
    static const uint32_t kEbmlHeadLen = 47;
    static const uint32_t kSegmentData = 59;   // Seek and Cue positions count from here
    static const uint32_t kFirstCluster = 1059;

    CMkvPacket(uint32_t nType, BLCreateParamInner* param);
    ~CMkvPacket() override;

    int32_t Init() override;
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) override;
    int32_t GetFileHeader(BLOutputData*) override { return BL_ERR_NOERR; }
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

private:
    struct Cluster {
        uint64_t pos;       // of its ID
        uint64_t dataSize;  // bytes of blocks
        uint32_t timecode;
    };

    void DeleteObjects();
    void ResetState();
    int32_t InputVideoData(BLFrameInfo* f);
    int32_t InputAudioData(BLFrameInfo* f);
    int32_t SetupVideoTrack(BLFrameInfo* f, uint32_t* skip);
    int32_t SetupAudioTrack(BLFrameInfo* f, const uint8_t* adts);
    // The video clock: starts a cluster when one is due and answers the frame's time
    // relative to its cluster.
    int32_t AdvanceVideoClock(uint32_t rate, int16_t* rel);
    int32_t StartCluster(uint64_t timecode);
    // Writes one block of the frame bytes that lie in the work buffer at kMaxBlockHead.
    int32_t WriteBlock(uint8_t track, int16_t rel, uint8_t flags, uint64_t frameLen);
    int32_t Reserve(uint64_t n);
    int32_t Output(const uint8_t* data, uint64_t size, uint64_t position);
    int32_t WriteTracks(uint64_t cuesEnd, uint64_t* tracksPos, uint64_t* tracksLen);

    CBLMutex m_lockData;
    uint8_t* m_pBuffer = nullptr;  // the work buffer, from the creation record's allocation
    uint32_t m_nBufferLen = 0;

    CMetaseekBox* m_Metaseek = nullptr;
    CClusters* m_Clusters = nullptr;
    CSegInfo* m_SegInfo = nullptr;
    CTracks* m_VTracks = nullptr;
    CTracks* m_ATracks = nullptr;
    CTracks* m_Tracks = nullptr;

    bool m_bHeader = false;
    int32_t m_bVideo = 0;
    int32_t m_bAudio = 0;
    uint32_t m_nVEncode = 0;
    uint32_t m_nAEncode = 0;
    uint32_t m_nSampleRate = 0;
    int64_t m_nVideoNum = 0;
    int64_t m_nAudioNum = 0;     // AAC frames written
    int64_t m_nPrevTime = 0;     // ms of the last video key frame
    int64_t m_nAudioStart = 0;   // ms of the first AAC frame

    // The video clock runs at the nominal rate from its anchor, moved on every rate change.
    uint32_t m_nRate = 0;
    int64_t m_nAnchorNum = 0;
    int64_t m_nAnchorTime = 0;

    std::vector<Cluster> m_clusters;
    std::vector<MKV_CUE> m_cues;
    std::vector<uint8_t> m_codecPrivate;
};

} }  // namespace Kavro::Borlet

#endif
