#ifndef KAVRO_BORLET_FLVPACKET_H
#define KAVRO_BORLET_FLVPACKET_H

// The FLV writer: H.264 or H.265 video with AAC, G.711 or PCM audio, as a file (its tail
// rewrites the header and onMetaData at position 0) or as a stream (no tail). Nothing goes
// out before the first key frame that carries its parameter sets; that frame brings the
// FLV header, onMetaData and the video sequence header in front of its own tag.
//
// Time: a video tag carries the frame's decode time rebased to the first key frame and
// the composition offset PTS - DTS; frames without a time follow a frame-counter clock
// that stays anchored across rate changes. Audio runs on its own clock, exact from the
// samples (or bytes) written, started at the first audio frame's own time when it has one.

#include <cstdint>
#include <vector>

#include "PackageImpl/Package.h"
#include "tool/CalculateTime.h"

namespace Kavro { namespace Borlet {

class CFlvPacket : public CPackage {
public:
    CFlvPacket(uint32_t nType, BLCreateParamInner* param);
    ~CFlvPacket() override;

    int32_t Init() override;
    int32_t Deinit() override;
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) override;
    // The first output block (FLV header, onMetaData, sequence header); after the tail
    // with the final header and onMetaData.
    int32_t GetFileHeader(BLOutputData* out) override;
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

private:
    int32_t InputVideoData(BLFrameInfo* frame);
    int32_t InputAudioData(BLFrameInfo* frame);
    int32_t InputAacData(BLFrameInfo* frame, uint8_t head);
    bool TakeParameterSets(const BLFrameInfo* frame);
    uint64_t VideoTime(const BLFrameInfo* frame, int32_t* cts);
    uint64_t CounterClock(uint64_t frameNum) const;
    uint64_t AudioTime() const;
    void AdvanceAudio(uint64_t units, uint64_t unitsPerSec);
    void StartAudio(const BLFrameInfo* frame);

    // Building output in m_pOutBuffer.
    bool Reserve(uint64_t extra);
    void Put8(uint32_t v);
    void Put16(uint32_t v);
    void Put24(uint32_t v);
    void Put32(uint32_t v);
    void PutDouble(double v);
    void PutBytes(const uint8_t* p, size_t n);
    void PutTagHead(uint8_t type, uint32_t dataSize, uint64_t time);
    void PutTagEnd(uint32_t dataSize);
    void PutFileHead();
    void PutMetaData();
    void PutSequenceHeader();
    void PutAvcRecord();
    void PutHvcRecord();
    uint32_t SequenceHeaderSize() const;
    int32_t Flush();

    uint8_t* m_pOutBuffer;
    uint32_t m_nBufferSize;
    uint32_t m_nUsed;
    uint64_t m_nFileOffset;

    // Parameter sets without start codes.
    std::vector<uint8_t> m_vps;
    std::vector<uint8_t> m_sps;
    std::vector<uint8_t> m_pps;
    uint8_t m_hvcHead[23];

    uint8_t m_bVideoFlag;
    uint8_t m_bAudioFlag;
    bool m_bAacConfigSent;
    uint32_t m_nVideoEncodeType;
    uint32_t m_nVFrameNum;

    // Video clock.
    bool m_bTimed;            // the first key frame came with a time
    uint64_t m_nTimeBase;     // its decode time, unwrapped
    uint32_t m_nLastRawTime;  // the last frame's raw decode time, for unwrapping
    uint64_t m_nUnwrapped;    // that time on 64 bits
    uint64_t m_nLastVTime;    // the last video tag's time
    uint64_t m_nAnchorTime;   // counter clock: time and frame number of the last rate change
    uint64_t m_nAnchorNum;
    uint32_t m_nClockRate;

    // Audio clock.
    bool m_bAudioStarted;
    uint64_t m_nAudioStart;     // ms of the current run
    uint64_t m_nAudioUnits;     // samples (AAC) or bytes written in the current run
    uint64_t m_nAudioUnitsPerSec;
    int32_t m_nCurAudioChannel;

    // onMetaData values.
    double m_dDuration;
    double m_dWidth;
    double m_dHeight;
    double m_dFrameRate;
    double m_dVCodecId;
    double m_dSampleRate;
    double m_dSampleSize;
    uint8_t m_bChannel;
    double m_dACodecId;
    double m_dFileSize;

    std::vector<uint8_t> m_header;  // the copy for GetFileHeader
    CCalculateTime m_oCalTime;
};

} }  // namespace Kavro::Borlet

#endif
