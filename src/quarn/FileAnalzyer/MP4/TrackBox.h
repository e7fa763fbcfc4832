// One track of a moov box: its sample tables walked in step, one sample per call, and
// a table of the samples already walked for reads by sample number.
#ifndef KAVRO_QUARN_FILEANALZYER_MP4_TRACKBOX_H
#define KAVRO_QUARN_FILEANALZYER_MP4_TRACKBOX_H

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/MP4/SampleTables.h"
#include "IAnalyzer/FrameInfo.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

struct TRACK_FRAME_ENTRY {
    uint32_t frameSubType;
    uint32_t frameRate;
    uint64_t sampleOffset;
    uint32_t sampleSize;  // bit 31: a sync sample of a video track with a sync table
    uint32_t timeStamp;   // presentation time, milliseconds
    QN_TIME frameTime;
    uint16_t rateValue;
    uint16_t rateDenominator;
    int32_t decodeTimeStamp;  // milliseconds
};

class CTrackBox {
public:
    enum { kVideo = 0, kAudio = 1, kHint = 2, kOther = 0xFFFFFFFF };
    // Samples of one track that are indexed at most.
    static constexpr int64_t kMaxFrames = int64_t(1) << 24;

    // The bytes consumed (0 for a track that cannot be read: no trak, no mdia, a tkhd
    // running past the data). fileSize bounds constant-size sample counts; -1 for none.
    // maxConstantSamples, when not -1, cuts a constant-size track to that many samples;
    // without frameTable the samples walked are not kept for GetFrameByIndex.
    uint64_t Parse(const uint8_t* trak, uint64_t length, int64_t fileSize = -1, int64_t maxConstantSamples = -1,
                   bool frameTable = true);
    void SetMvhdCreateTime(const QN_TIME& t) { m_nMvhdCreateTime = t; }
    // The next sample: 0; 17 once when the samples run out, 6 after that or without
    // the tables.
    int GetCurFrame(FrameInfo* frame, QN_INDEX_INFO* index);
    int SkipFrame();
    // A sample already walked, by its 1-based number: 0, 17 out of range, 16 no table.
    int GetFrameByIndex(int64_t n, FILE_INDEX_INFO* out) const;
    void ResetIndex();

    uint32_t GetTrackType() const { return m_nTrackType; }
    // Decode time of the next sample in milliseconds.
    int64_t GetTimeStamp() const;
    uint32_t GetDuration() const { return m_nDuration; }
    int64_t GetFrameCount() const { return m_nFrameCount; }
    int64_t GetWalked() const { return m_nCurIndex - 1; }
    uint32_t GetKeyFrameCount() const;
    int64_t GetMaxFrameSize() const;
    const uint8_t* GetCodecData() const { return m_pStsd ? m_pStsd->GetCodecData() : nullptr; }
    int GetCodecLen() const { return m_pStsd ? m_pStsd->GetCodecLen() : 0; }
    int32_t GetEncodeType() const { return m_nEncodeType; }

private:
    bool HasTables() const;
    void FillTrackFields(FrameInfo& f) const;
    // Moves every cursor by one sample; false when the sizes run out.
    bool Step(int64_t& size, int64_t& offset, int64_t& dts, int64_t& pts);
    void ComputeRate(int64_t n, bool sync);
    void ParseStbl(const uint8_t* stbl, uint64_t length);
    void DropTables();

    int64_t m_nCurIndex = 1;
    uint64_t m_nTimeStamp = 0;
    uint32_t m_nTimeScale = 0;
    uint32_t m_nTimeBase = 0;
    uint32_t m_nDuration = 0;
    uint32_t m_nTrackType = kOther;
    int64_t m_nChunkOffset = 0;
    int64_t m_nChunkSubIndex = 0;
    int64_t m_nSamplesInChunk = 0;
    int64_t m_nFrameCount = 0;
    int64_t m_nNextKeyIndex = 0;
    std::vector<TRACK_FRAME_ENTRY> m_lsFrame;
    std::unique_ptr<CStsdBox> m_pStsd;
    std::unique_ptr<CStcoBox> m_pStco;
    std::unique_ptr<CSttsBox> m_pStts;
    std::unique_ptr<CStssBox> m_pStss;
    std::unique_ptr<CStszBox> m_pStsz;
    std::unique_ptr<CStscBox> m_pStsc;
    std::unique_ptr<CCttsBox> m_pCtts;
    uint32_t m_nStssCount = 0;
    bool m_bHasStss = false;
    bool m_bHasCtts = false;
    bool m_bEnded = false;
    int32_t m_nEncodeType = 0;
    uint32_t m_nFrameRate = 0;
    double rotation = 0;
    QN_TIME m_nMvhdCreateTime{};
    QN_TIME m_spTime{};
    uint32_t m_nRateValue = 0;
    uint32_t m_nRateDenominator = 0;
    uint32_t m_nWidth = 0, m_nHeight = 0, m_nSamplesPerSec = 0, m_nBitsPerSample = 0, m_nChannel = 0;
};

} }  // namespace Kavro::Quarn

#endif
