// Stream reader of an MP4 file pushed in position-tagged pieces, one piece per parse
// call, each behind a 20-byte MP4_VOD_HEADER. The pieces of the moov box come first;
// from it an index of every sample in file-offset order is built, and the media pieces
// after it give the samples' bytes: H.264/H.265 frames in start-code form with the
// parameter sets before key frames, AAC frames behind an ADTS header. A piece that does
// not continue the previous one is a seek: the frames restart at the first key frame at
// or after its position.
#ifndef KAVRO_QUARN_STREAMANALZYER_MP4VOD_MP4VODSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_MP4VOD_MP4VODSTREAM_H

#include <cstdint>
#include <vector>

#include "FileAnalzyer/MP4/MoovBox.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct MP4_VOD_HEADER {
    uint8_t nMP4D[4];       // "MP4D"
    uint32_t nlen;          // piece length with this header, little-endian
    uint8_t chFlag;         // 1: a piece of the moov box; else media data
    uint8_t chlocation[7];  // file position of the payload, 56-bit little-endian
    uint32_t res;
};
#pragma pack(pop)
static_assert(sizeof(MP4_VOD_HEADER) == 20, "MP4_VOD_HEADER is 20 bytes");

// One sample of the kept tracks, in file-offset order.
struct MP4VOD_FrameInfo {
    int64_t nPos;               // file offset; 0 marks an empty entry
    uint32_t nSize;             // the sample's own size
    int32_t nTimeStamp;         // presentation time, ms
    int32_t nDecodeTimeStamp;   // decode time, ms
    uint32_t nSampleCount;      // samples in the sample's chunk
    uint32_t nSampleSeq;        // position in that chunk, from 0
    uint32_t nSeq;              // sample number in its track
    uint32_t nExtLen;           // header put before it: parameter sets, ADTS
    uint8_t chFrameType;        // 1 video, 2 audio
    uint8_t chKey;              // 1 for a video I frame
    uint8_t chChannel;          // sound track: 0 first, 1 second
    uint8_t chFrameRate;        // low byte of the frame rate
    uint8_t bDecodeTime;        // the track has presentation offsets
};

struct MP4VOD_KeyIndexInfo {
    int64_t nPos;
    uint32_t nIndex;  // position in the sample index
};

class CMP4VODStream : public CStreamParseBase {
public:
    // The moov box is taken up to this size.
    static constexpr int64_t kMaxMoovSize = int64_t(256) << 20;
    // A constant-size track is cut to this many samples (no file size bounds it here).
    static constexpr int64_t kMaxConstantSamples = int64_t(4) << 20;
    static constexpr size_t kHeaderLen = sizeof(MP4_VOD_HEADER);

    CMP4VODStream();
    ~CMP4VODStream() override;

    // One piece per call: 0; 6 for a piece under 20 bytes, a first moov piece without
    // "moov", media before the moov is complete, no key frame at or after a jump, an
    // empty index entry; 13 when the index cannot be made.
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_MP4VOD; }
    // Hands out a chunk group still being collected.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;

    bool CheckFrameID(int) override { return true; }
    bool IsBorderID(int) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return false; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }

    // For tests: the sample index built from the moov box.
    const std::vector<MP4VOD_FrameInfo>& Index() const { return m_pIndexInfo; }

private:
    // The attributes every frame of a track carries, from its first sample.
    struct TrackAttr {
        bool set = false;
        int32_t encodeType = 0;
        int32_t width = 0, height = 0;
        int32_t samplesPerSec = 0, bitsPerSample = 0, channels = 0;
        const uint8_t* config = nullptr;  // AudioSpecificConfig of a sound track
        int configLen = 0;
    };

    int MoovParser(const uint8_t* payload, int64_t len);
    int BuildIndex();
    int FrameParser(const uint8_t* payload, int64_t len, int64_t pos);
    int InputFrameData(const uint8_t* payload, int64_t len, int64_t pos);
    // The sample of entry n is whole: its frame is made and sent or collected.
    int InputFrame(int64_t n, const uint8_t* sample);
    // The header put before a sample: the parameter sets before an H.264/H.265 key frame
    // that does not carry them, the ADTS header before AAC.
    void ChooseHeader(const MP4VOD_FrameInfo& e, const TrackAttr& t, const uint8_t* sample, const uint8_t*& header,
                      int& headerLen);
    void VideoAudioSynchro(int64_t n, const FrameInfo& frame);
    void SortAndSendData();
    void Send(const FrameInfo& frame);
    void Restart();
    const TrackAttr& Attr(const MP4VOD_FrameInfo& e) const;

    bool m_bDataHasCallBack = false;
    int64_t m_nMoovSize = 0;
    bool m_bMoovParserOver = false;
    int64_t m_nCurrentPos = 0;
    QN_FILE_INFO m_fileInfo{};
    // Header and sample of the frame being made.
    CDynamicBuffer m_pBuffer;
    // Bytes of the sample cut by the end of a piece, and how many are still to come;
    // a sample above the demuxer's frame cap is passed over without being kept.
    CDynamicBuffer m_remainBuffer;
    int64_t m_nNeedSize = 0;
    bool m_bSkipSample = false;
    // Frames handed out during this call; released at the start of the next.
    CLinkedBuffer m_outBuffer;
    // Frames of the chunk group being collected.
    CLinkedBuffer m_fixBuffer;
    struct GroupFrame {
        int64_t nFromStart;  // entry number from the group's first
        FrameInfo frame;
    };
    std::vector<GroupFrame> m_frameInfoData;
    TrackAttr m_track[3];
    uint8_t m_aacADTS[32] = {};
    const uint8_t* m_pVideoSPSPPS = nullptr;
    int m_nVideoSPSPPSLen = 0;
    std::vector<MP4VOD_FrameInfo> m_pIndexInfo;
    int64_t m_nIndexFrameInfo = -1;
    std::vector<MP4VOD_KeyIndexInfo> m_pKeyIndexInfo;
    std::vector<uint8_t> m_dynamicMoovData;
    CMoovBox m_moovBox;
    IFrameCallBack* m_pMP4VODFrameCallBack = nullptr;
    // The chunk group: entries m_nFrameStart to m_nGroupEnd - 1, of which the first
    // m_nCurrenChunkCount are the rest of the first chunk.
    int64_t m_nFrameStart = -1;
    int64_t m_nGroupEnd = 0;
    int64_t m_nCurrenChunkCount = 0;
    int64_t m_nGroupBytes = 0;
};

} }  // namespace Kavro::Quarn

#endif
