// The audio transcoder: brings the audio of one demuxer frame to a codec a target
// container carries (decode to 16-bit PCM, widen 8-bit PCM, resample, encode to G.711,
// MP2, MP3 or AAC) through the audio codec suite.
#ifndef KAVRO_VOLMEX_AUDIOTRANS_H
#define KAVRO_VOLMEX_AUDIOTRANS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "Borlet/Borlet.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Volmex {

// Bits of CAudioTrans::m_nUse: which encode values were set explicitly.
enum : uint64_t {
    VX_AUDIO_USE_FREQUENCY = 1,
    VX_AUDIO_USE_CHANNELS = 2,
    VX_AUDIO_USE_DEPTH = 4,
    VX_AUDIO_USE_BITRATE = 8,
    VX_AUDIO_USE_TYPE = 16
};

// Samples per channel of one coded frame of an encoder type, 0 without fixed frames.
int FrameSamplesOf(int encoderType);
// Samples of priming an encoder type puts before the first input sample.
int EncoderDelayOf(int encoderType);

// The codec number a frame carries after encoding with an encoder type; 0 for others.
int EncodedCodecOf(int encoderType);

// True when the codec suite has a codec of this AUDIO_CODEC_TYPE built in.
bool CodecBuilt(int type);
// The encoder type that gives a frame codec; -1 when there is none.
int EncoderOfCodec(int codec);
// True when the codec suite has an MP2 encoder.
bool Mp2EncoderAvailable();

class CAudioTrans {
public:
    CAudioTrans();
    virtual ~CAudioTrans();
    CAudioTrans(const CAudioTrans&) = delete;
    CAudioTrans& operator=(const CAudioTrans&) = delete;

    // Sets a target value and marks it explicit; 15 for a key it does not know.
    int SetParam(const char* key, long value);

    // The operations converters use. On success the frame points at the new audio (valid
    // until the next call on the transcoder) and describes it; out lists its codec frames.
    int OutDecode(QN_FRAME_INFO* frame, Audio_FrameInfo* out);
    int OutEncode(QN_FRAME_INFO* frame, Audio_FrameInfo* out);
    int OutDecodeandEncode(QN_FRAME_INFO* frame, Audio_FrameInfo* out);
    // Transcodes to the asked codec (14, 22, 26 or 31) and gives the codec frames to the
    // writer itself.
    int UserSetAudio(BL_HANDLE writer, int codec, QN_FRAME_INFO* frame);

    // At the end of the input: the codec frames the encoder still holds, described as
    // for OutEncode (call until the list is empty). Answers 0, or 15 when the suite fails.
    int Flush(QN_FRAME_INFO* frame, Audio_FrameInfo* out);
    // The time (ms) of the first source sample the coded frame `index` of the last output
    // holds, from the source frames' time stamps and the encoder's delay; false without.
    bool PieceTime(int index, int64_t& ms) const;

    // Steps.
    int PCM8TOPCM16(QN_FRAME_INFO* frame);
    // Mixes 16-bit PCM of several channels down to mono: the mean of each sample frame.
    int DownMix(QN_FRAME_INFO* frame);
    int AudioResample(QN_FRAME_INFO* frame, int rate);
    int SetDecodeFormat(QN_FRAME_INFO* frame);
    int Decode(QN_FRAME_INFO* frame, Audio_FrameInfo* out);
    int SetEncodeFormat(QN_FRAME_INFO* frame);
    int Encode(QN_FRAME_INFO* frame, Audio_FrameInfo* out);
    int InitDecode();
    int InitEncode();
    int InitResample();
    int SetResampleFormat(AudioBuf* in, int rate);
    int Malloc(int size, unsigned char** buffer, int* capacity);
    int DeInit();

    // The encoder's target (type, frequency, channels, depth, bitrate).
    const AUDIO_CODEC_Config& EncodeFormat() const { return m_EncodeFormat; }
    uint64_t ExplicitValues() const { return m_nUse; }
    bool EncoderConfigured() const { return m_bEncode; }

private:
    // Free the codec handle and clear its state; the codec suite's answer (0 when freed).
    int ReleaseEncoder();
    int ReleaseDecoder();
    // Brings the target values taken from the source to ones the encoder takes.
    void SettleTarget();
    // Resamples interleaved 16-bit PCM of several channels, each through its own resampler.
    int ResampleChannels(QN_FRAME_INFO* frame, int rate);
    void ReleaseChannelResamplers();

    AUDIO_CODEC_Config m_DecodeFormat;
    AUDIO_CODEC_Config m_EncodeFormat;
    Audio_Handle m_AudioResample;
    Audio_Handle m_DecodeHandle;
    Audio_Handle m_EncodeHandle;
    uint64_t m_nUse;
    bool m_bEncode;
    bool m_bDecode;
    bool m_bResample;
    unsigned char* m_ResampleBuffer;
    int m_ResampleBufLen;
    int16_t* m_Pcm16;
    int m_Pcm16Len;
    int m_nPreDecodetype;
    int m_nPreEncodetype;
    // The handles' own output buffers, as last handed out.
    void* m_pDecodeOut;
    void* m_pEncodeOut;
    void MarkSource(int64_t stampMs, int64_t samples);
    int64_t TimeOfSample(int64_t sample) const;
    int TakeCoded(QN_FRAME_INFO* frame, Audio_FrameInfo* out);

    // The sample clock of the encoder's input: where each source frame began and its stamp.
    struct SourceMark {
        int64_t firstSample;
        int64_t stampMs;
    };
    std::vector<SourceMark> m_marks;
    int64_t m_nFedSamples = 0;
    int64_t m_nCodedFrames = 0;
    // The coded frames' times and the description of the last coded output, made with
    // the first coded output: a conversion that never encodes carries none of it.
    std::vector<int64_t> m_pieceTimes;
    int m_nPieceTimes = 0;
    int64_t m_nTimeShift = 0;
    std::unique_ptr<QN_FRAME_INFO> m_pLastCoded;
    // The codec types the suite refused to configure, -1 for none.
    int m_nRefusedDecodetype;
    int m_nRefusedEncodetype;
    // Mixed-down PCM; grows, never shrinks.
    std::vector<int16_t> m_Mono;
    // One resampler per channel of multi-channel PCM, with one channel's samples before and
    // after; the buffers grow, never shrink.
    std::vector<Audio_Handle> m_ChannelResample;
    std::vector<int16_t> m_ChannelIn;
    std::vector<int16_t> m_ChannelOut;
};

}}  // namespace Kavro::Volmex

#endif
