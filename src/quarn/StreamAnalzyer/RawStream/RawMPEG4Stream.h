// Reader of raw MPEG-4 Part 2 video with the maker's audio blocks (00 00 01 F0 heads)
// interleaved; CRawMPEG4StreamEx reads the variant with 16-byte audio heads.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWMPEG4STREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWMPEG4STREAM_H

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct KVOLD_STREAM_AUDIO_HEADER {
    uint32_t ID;  // the bytes 00 00 01 F0
    uint8_t type;
    uint8_t samples;
    uint16_t nDataLen;
};
struct KVOLD_STREAM_AUDIO_HEADER_EX {
    uint32_t ID;
    uint8_t type;
    uint8_t samples;
    uint16_t nDataLen;
    uint8_t reserver[8];
};
#pragma pack(pop)

// Sampling rates by the audio head's index.
extern const int gsk_AudioSampleMap[14];

// The group-of-VOP time code (the three bytes after 00 00 01 B3) is the time since the
// stream start, not a date: it goes into the frame's time (year 0) and, as milliseconds,
// its time stamp.
void ReadGroupTime(uint8_t b0, uint8_t b1, uint8_t b2, FrameInfo& frame);

class CRawMPEG4Stream : public CStreamParseBase, public CFrameHelper {
public:
    CRawMPEG4Stream();
    ~CRawMPEG4Stream() override = default;

    int GetType() override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

    virtual bool BuildAudioFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame);
    virtual bool FrameLengthVerify(CLogicData* logicData, int frameStartPos, int frameLen);

    // Video frames shorter than this wait for more input, except at the end of the input.
    static const int kMinFrameBytes = 100;

protected:
    bool BuildVideoFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame);
    // Reads the heads at the start of a video frame into it; answers where the search
    // for its end starts, -1 when the heads are not all here yet.
    int ReadHeads(CLogicData* logicData, int frameStartPos, FrameInfo& frame);
    bool BuildAudioBlock(CLogicData* logicData, int frameStartPos, FrameInfo& frame, int headLen);

    CMPEG4ESParser m_mpeg4ESParser;
    CFrameEndSearch m_endSearch;
    FrameInfo m_headFrame;  // what the heads of the frame being searched told
    int m_nWidth;
    int m_nHeight;
    bool m_bFlushing;
    unsigned char m_flushMark[4];
};

class CRawMPEG4StreamEx : public CRawMPEG4Stream {
public:
    bool BuildAudioFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame) override;
    bool FrameLengthVerify(CLogicData* logicData, int frameStartPos, int frameLen) override;
};

} }  // namespace Kavro::Quarn

#endif
