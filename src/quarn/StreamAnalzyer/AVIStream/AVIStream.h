// Stream reader of pushed AVI (RIFF "AVI " with OpenDML "AVIX" continuation segments):
// the header list gives the codecs, frame rate and picture size, then every stream
// chunk of the movi data becomes one frame. AAC chunks come out as ADTS frames.
#ifndef KAVRO_QUARN_STREAMANALZYER_AVISTREAM_AVISTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_AVISTREAM_AVISTREAM_H

#include <cstdint>

#include "ESParse/ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/CalculateTime.h"

namespace Kavro { namespace Quarn {

// RIFF records as they lie on the wire (little-endian, no padding).
#pragma pack(push, 1)

struct AVI_MAINAVIHEADER {
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrame;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};

struct AVI_RECT {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

struct AVI_AVISTREAMHEADER {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitalFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    AVI_RECT rcFrame;
};

struct AVI_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct AVI_WAVEFORMAT {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct AVI_INFOLIST {
    AVI_AVISTREAMHEADER streamHeader;
    int32_t nType;  // 0 video, 1 audio
    union {
        AVI_BITMAPINFOHEADER video;
        AVI_WAVEFORMAT audio;
    } format;
};

#pragma pack(pop)

static_assert(sizeof(AVI_MAINAVIHEADER) == 56, "avih record");
static_assert(sizeof(AVI_AVISTREAMHEADER) == 56, "strh record");
static_assert(sizeof(AVI_BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER");
static_assert(sizeof(AVI_WAVEFORMAT) == 18, "WAVEFORMATEX");

struct CodecIDItem {
    uint16_t formatTag;
    int32_t encodeType;
};

class CAVIStream : public CStreamParseBase {
public:
    CAVIStream();
    ~CAVIStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_AVI; }
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                    ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                     ExtKVAVIFrameInfo& extension) override;

    // Video encode type of a BITMAPINFOHEADER compression fourcc (first byte lowest).
    static int GetVideoEncodeType(uint32_t biCompression);
    // Video encode type of a stream header's fccHandler (upper-cased in place).
    static int GetVideoEncodeType(char* handler, int len);
    // Audio encode type of a WAVE format tag; 0 for an unlisted tag.
    static int GetAudioEncodeType(uint16_t formatTag);

    // A header list larger than this, or a header stage that has held this much input
    // without finding a header, ends the header stage without a header.
    static const int kMaxHeaderLen = 8 * 1024 * 1024;
    // Index and padding chunks larger than this are not skipped but scanned through.
    static const int64_t kMaxSkipLen = 64 * 1024 * 1024;

private:
    // The header stage over the whole buffer; true when it is over, with the position
    // from which the chunk loop starts.
    bool PreParse(CLogicData* logicData, int& framesFrom);
    bool ParseAVIInfoSection(const uint8_t* data, uint32_t len);
    void ParseInfoLists(const uint8_t* data, uint32_t len);
    bool ParseMoreList(CLogicData* logicData, int from);
    void SearchIndx(const uint8_t* data, uint32_t len);
    int ChunkLoop(CLogicData* logicData, int from);
    // True when a chunk whose claimed end is not here yet is followed, sooner, by real
    // chunks: its size is damaged.
    bool ClaimPassesNextChunk(CLogicData* logicData, int start, int32_t chunkSize);
    void SaveCounters();
    void RestoreCounters();

    AVI_INFOLIST m_infolist[3];
    AVI_MAINAVIHEADER m_mainAviHeader;
    int32_t m_videoEncodeType;
    int32_t m_audioEncodeType;
    int32_t m_nCurFrameType;
    int32_t m_nCurFrameSubType;
    int32_t m_nFrameRate;
    bool m_bHasGetAVIHeader;
    bool m_bHasPreParsed;
    bool m_bHasParseOver;
    int32_t m_nVideoFrameSeq;
    int32_t m_nAudioFrameSeq;
    int32_t m_nAviType;
    double m_nVideoTimeStamp;
    double m_nAudioTimeStamp;
    FrameInfo m_prevIframeInfo;
    CESParser* m_pESParser;
    CLinkedBuffer m_fixBuffer;
    uint8_t* m_pAudioCodecData;
    uint32_t m_nAudioCodecDataLen;
    uint32_t rateValue;
    uint32_t rateDenominator;
    CCalculateTime m_calRate;

    // Bytes of a skipped chunk that lie beyond the data seen so far.
    int64_t m_nPendingSkip;
    CFrameEndSearch m_resync;
    // Where the header scan resumes in a buffer that still starts at the stream start.
    int m_nPreScanPos;
    uint32_t m_nPreScanClear;
    int m_nResult;
    CDynamicBuffer m_scratch;
    struct Counters {
        int32_t videoSeq;
        int32_t audioSeq;
        double videoTime;
        double audioTime;
        FrameInfo prevIframe;
    } m_saved;
};

}}  // namespace Kavro::Quarn

#endif
