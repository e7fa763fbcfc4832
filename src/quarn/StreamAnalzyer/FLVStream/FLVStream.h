// Stream reader of pushed FLV: video tags (AVC, Sorenson H.263, MPEG-4 Part 2) and audio
// tags (PCM, ADPCM, G.711, AAC) cut into frames. AVC frames come out in Annex-B form with
// the stored parameter sets in front of key frames that carry none; AAC frames come out
// as ADTS frames built from the last AAC sequence header.
#ifndef KAVRO_QUARN_STREAMANALZYER_FLVSTREAM_FLVSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_FLVSTREAM_FLVSTREAM_H

#include <cstdint>

#include "ESParse/ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/FrameArena.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

enum FLV_VIDEO_ENCODE_TYPE {
    FLV_CODECID_H263 = 2,
    FLV_CODECID_SCREEN = 3,
    FLV_CODECID_VP6 = 4,
    FLV_CODECID_VP6A = 5,
    FLV_CODECID_SCREEN2 = 6,
    FLV_CODECID_H264 = 7,
    FLV_CODECID_REALH263 = 8,
    FLV_CODECID_MPEG4 = 9
};

enum FLV_AUDIO_ENCODE_TYPE {
    FLV_ENCODE_TYPE_PCM_PLATFORM = 0,
    FLV_ENCODE_TYPE_ADPCM = 1,
    FLV_ENCODE_TYPE_PCM_LITTLE = 3,
    FLV_ENCODE_TYPE_G711A = 7,
    FLV_ENCODE_TYPE_G711U = 8,
    FLV_ENCODE_TYPE_AAC = 10
};

enum FLV_SOUND_FREQ {
    FLV_SOUND_FREQ_5500 = 0,
    FLV_SOUND_FREQ_11000 = 1,
    FLV_SOUND_FREQ_22000 = 2,
    FLV_SOUND_FREQ_44000 = 3
};

// The 11-byte tag header as read.
struct TAGHEADER {
    uint8_t frametype;   // tag type: 8 audio, 9 video, 18 script
    uint32_t datasize;   // 24 bits
    uint32_t timestamp;  // 24 bits with the extension byte as bits 24-31
    uint32_t streamID;   // 24 bits
};

struct VIDEOHEADER {
    int32_t codecID;
    int32_t frametype;
    int32_t avcpacktype;
    int32_t compotime;
};

struct AUDIOSPECONFIG {
    uint16_t audioObjectType : 5;
    uint16_t samplingFrequencyIndex : 4;
    uint16_t channelConfiguration : 4;
    uint16_t frameLengthFlag : 1;
    uint16_t dependsOnCoreCoder : 1;
    uint16_t extensionFlag : 1;
};

struct AACADTSHEADER {
    uint32_t syncword : 12;
    uint32_t ID : 1;
    uint32_t layer : 2;
    uint32_t protection_absent : 1;
    uint32_t profile : 2;
    uint32_t sampling_frequency_index : 4;
    uint32_t private_bit : 1;
    uint32_t channel_configuration : 3;
    uint32_t original_copy : 1;
    uint32_t home : 1;
    uint32_t copyright_identification_bit : 1;
    uint32_t copyright_identification_start : 1;
    uint32_t aac_frame_length : 13;
    uint32_t adts_buffer_fullness : 11;
    uint32_t num_of_raw_data_block_in_frame : 2;
};

// The bytes of a tag after its header, read where they lie: in one run, or, for a tag whose
// payload is copied into the frame anyway, in the kept tail and the new piece (so that a
// tag cut by the end of a piece need not be joined first).
class CTagBytes {
public:
    // One run that can also be pointed at (the payload given out as it is).
    CTagBytes(uint8_t* whole, uint32_t length) : m_pFirst(whole), m_nFirst(length), m_pSecond(nullptr), m_pWhole(whole) {}
    // The first `first` bytes at a, the rest at b.
    CTagBytes(const uint8_t* a, uint32_t first, const uint8_t* b)
        : m_pFirst(a), m_nFirst(first), m_pSecond(b), m_pWhole(nullptr)
    {
    }
    uint8_t operator[](uint64_t i) const { return i < m_nFirst ? m_pFirst[i] : m_pSecond[i - m_nFirst]; }
    uint32_t Be32At(uint64_t i) const
    {
        return (static_cast<uint32_t>((*this)[i]) << 24) | (static_cast<uint32_t>((*this)[i + 1]) << 16) |
               (static_cast<uint32_t>((*this)[i + 2]) << 8) | (*this)[i + 3];
    }
    // The bytes in one place; null when they lie in two.
    uint8_t* Whole() const { return m_pWhole; }
    // Appends the n bytes from i to the frame: the arena's answer.
    int AppendTo(CFrameArena& arena, uint64_t i, uint64_t n) const;

private:
    const uint8_t* m_pFirst;
    uint64_t m_nFirst;
    const uint8_t* m_pSecond;
    uint8_t* m_pWhole;
};

class CFlvStream : public CStreamParseBase {
public:
    CFlvStream();
    ~CFlvStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_FLV; }
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                    ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                     ExtKVAVIFrameInfo& extension) override;
    void SeekClear() override;

    // The frame rate given to video frames whose parser finds none.
    int32_t GetFrameRateSetting() const { return m_nFrameRate; }

    // onMetaData frame rates are kept within this range.
    static const int32_t kMaxFrameRate = 1000;

    // The parameter sets of the last AVC sequence header, each behind 00 00 00 01.
    const uint8_t* GetSpsPps() const { return m_SpsPpsBuffer.GetBuffer(); }
    int GetSpsPpsLen() const { return m_SpsPpsBuffer.GetDataLen(); }
    // The configuration of the last AAC sequence header.
    AUDIOSPECONFIG GetAudioConfig() const { return m_audiospeconfig; }
    // The 7-byte ADTS header without CRC for rawLen raw bytes of AAC with this configuration.
    static void BuildAdtsHeader(const AUDIOSPECONFIG& config, uint32_t rawLen, uint8_t head[7]);

private:
    // A tag header at pos: tag type 8, 9 or 18, a data size that is not 0 and stream id 0.
    bool CheckFrameIDEX(CLogicData* logicData, int pos);
    // True when, before the claimed end of the tag at start, a tag follows whose own
    // PreviousTagSize checks out: the tag at start is false.
    bool RealTagFollows(CLogicData* logicData, int start, int64_t claimedEnd);
    // The tag's frame from its payload, which is in one place unless CopiedOut says it goes
    // into the frame.
    bool ParseTag(const TAGHEADER& tag, const CTagBytes& data, FrameInfo& frame);
    void ParseVideoTag(const TAGHEADER& tag, const CTagBytes& data, FrameInfo& frame);
    void ParseAudioTag(const TAGHEADER& tag, const CTagBytes& data, FrameInfo& frame);
    // True for the tags whose payload is copied into the frame (AVC pictures, AAC frames),
    // told by the first two payload bytes.
    static bool CopiedOut(const TAGHEADER& tag, uint8_t first, uint8_t second);
    void ParseScriptTag(const TAGHEADER& tag, uint8_t* data, FrameInfo& frame);
    void ParseAVCConfig(const uint8_t* record, uint32_t length);
    // Builds the Annex-B frame from the length bytes of an AVC payload from data[at] on
    // into m_framedata; false when the payload gives no frame.
    bool AssembleNalUnits(const CTagBytes& data, uint64_t at, uint32_t length, FrameInfo& frame);
    // Points the frame at the frame gathered in m_framedata, which keeps it until the next
    // parse.
    bool PublishFrame(FrameInfo& frame);

    // Frame counters of the helper, opened up for this reader.
    class CCounters : public CFrameHelper {
    public:
        int NextVideo() { return ++m_nVideoFrameNumber; }
        int NextAudio() { return ++m_nAudioFrameNumber; }
    };

    CDynamicBuffer m_SpsPpsBuffer;
    CCounters m_frameHelper;
    CESParser* m_hESParser;
    CFrameArena m_framedata;
    VIDEOHEADER m_videoheader;
    AUDIOSPECONFIG m_audiospeconfig;
    AACADTSHEADER m_aacadheader;
    int32_t m_nType;
    int32_t m_nFrameRate;
    bool m_bReordered = false;  // an AVC tag with a nonzero composition offset was seen
    int m_nResult;  // a failure met inside the tag loop (out of memory)
    CFrameEndSearch m_resync;
};

}}  // namespace Kavro::Quarn

#endif
