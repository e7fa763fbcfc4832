#ifndef KAVRO_BORLET_MP4PACKET_H
#define KAVRO_BORLET_MP4PACKET_H

// The MP4 / MOV writer. Samples go out during the call that inputs them, at their final
// position, inside one mdat (or, in the no-seek mode, each behind its own mdat header);
// the index is kept as a box tree and written at the end into the free box reserved at the
// head when it fits there, else after the media data.

#include <vector>

#include "PackageImpl/MpegSystem.h"
#include "PackageImpl/Package.h"
#include "mp4packet/Box/HeaderBox.h"
#include "tool/BLMutex.h"
#include "tool/CodecConfig.h"
#include "tool/DynamicBuffer.h"

namespace Kavro { namespace Borlet {

class CMp4Packet : public CPackage {
public:
    CMp4Packet(uint32_t nType, BLCreateParamInner* param);
    ~CMp4Packet() override;

    int32_t Init() override;
    int32_t Deinit() override;
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) override;
    int32_t SetParam(const void* param, int32_t length) override;
    // The index of what has been written so far, to be written at the record's position
    // over a copy of the output: when it fits the reserved area, the whole head of the file
    // for position 0 (ftyp, free, moov and the mdat header with its current size); else
    // the moov for the end of the output, after the mdat header has gone out again with its
    // current size. Answers the size of the backup (0 when there is none yet); the bytes
    // stay valid until the next backup or the writer's destruction.
    int32_t GetFileHeader(BLOutputData* out) override;
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

private:
    int32_t InputVideoData(BLFrameInfo* frame);
    int32_t InputAudioData(BLFrameInfo* frame);
    int32_t InputExtData(BLFrameInfo* frame);
    // Hands the buffer out at the running position and advances it.
    int32_t OutputBuffer();
    int32_t OutputAt(const uint8_t* data, uint32_t size, uint64_t position, int64_t* written);
    // Hands out the listed units of frame at the running position, each behind its length;
    // written: the bytes taken.
    int32_t OutputUnits(const uint8_t* frame, int64_t* written);
    // Whether `bytes` more output (one sample, with its header in the no-seek mode) still
    // has 32-bit offsets and sizes where the mode has no others.
    bool FitsOffsets(uint64_t bytes) const;
    void DestroyBoxes();
    uint32_t CalcFrameTime(const BLFrameInfo* frame, uint32_t index, uint32_t length, uint32_t offsetMs);
    uint32_t CalcAudioFrameDuration(const BLFrameInfo* frame, uint32_t length) const;
    // Places an audio track's first sample against the first video sample.
    void PlaceAudioTrack(const BLFrameInfo* frame, uint32_t firstTime);

    CBLMutex m_lockData;
    CDynamicBuffer m_pOutBuffer;
    // The backup has its own buffer: a caller on another thread reads it after the call
    // returns, while frame steps go on filling the output buffer.
    CDynamicBuffer m_backupBuffer;
    uint64_t m_nFileOffset = 0;
    uint64_t m_nFreeOffset = 0;
    uint64_t m_nMdatOffset = 0;
    uint64_t m_nMoovOffset = 0;
    int32_t m_bVideo = 0;
    int32_t m_nVEncode = 0;
    int32_t m_bAudio = 0;
    int32_t m_bExt = 0;
    CBox_ftyp* m_pFtyp = nullptr;
    CBox_free* m_pFree = nullptr;
    CBox_moov* m_pMoov = nullptr;
    CBox_mdat* m_pMdat = nullptr;
    int32_t m_nLastAudioTime = -1;
    int32_t m_nLastAudioTimeEx = -1;
    bool m_bHaveAudioStamp = false;
    bool m_bHaveAudioStampEx = false;
    int32_t m_nAudioStampResidual = 0;
    int32_t m_nAudioStampResidualEx = 0;
    bool m_bsetBaseTime = false;
    bool m_bsetAngle = false;
    bool m_bTimestampFramerate = false;
    uint32_t m_nAacPriming = 0;  // samples of AAC priming an edit list skips
    uint32_t m_nMode = BoxMode_Mp4;
    bool m_bSamplePieces = false;  // samples go out unit by unit (see SetParam)
    bool m_bFrameWritable = false; // the next frame may be rewritten (see SetParam)
    bool m_bWritable = false;      // the frame going in may be rewritten
    std::vector<NalSpan> m_units;  // the units of the sample going out
    bool m_bHeaderWritten = false;
    bool m_bInBackup = false;  // the backup step is handing out the mdat header
    CDecodeOrder m_videoOrder;
    bool m_bVideoStarted = false;
    uint32_t m_nVideoStart = 0;    // presentation time of the first video sample, ms
    uint32_t m_nAudioPlaced = 0;   // audio channels whose start is placed, one bit each
};

} }  // namespace Kavro::Borlet

#endif
