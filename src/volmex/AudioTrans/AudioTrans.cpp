#include "AudioTrans/AudioTrans.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Kavro {

namespace AudioCodecs {
struct AdapterFunctions;
// The suite's table of built-in codecs: null for a type it has no codec for.
const AdapterFunctions* FindAdapter(int type);
// The suite's option table: the values a codec type takes, by column.
const int* OptionRow(int type);
}  // namespace AudioCodecs

namespace Volmex {

namespace {

// Frame codec numbers (the demuxer's, equal to the muxer's).
const int kPcm8 = 7;
const int kG729 = 8;
const int kG711A = 14;
const int kPcm16 = 16;
const int kG711U = 22;
const int kAac = 26;
const int kMp2 = 31;
const int kG722 = 35;
const int kOpus = 38;

bool IsPcm(int codec)
{
    return codec == kPcm8 || codec == kPcm16;
}

// The decoder of a frame codec; -1 when there is none.
int DecoderOf(int codec)
{
    switch (codec) {
    case kG729: return Audio_G729_Dec;
    case kG711A: return Audio_G711a_Dec;
    case kG711U: return Audio_G711u_Dec;
    case kAac: return Audio_AAC_Dec;
    case 27: case 28: case 29: case 30: return Audio_G726_Dec;
    case 34: case 41: case 42: return Audio_G7221_Dec;
    case kG722: return Audio_G722_Dec;
    case kOpus: return Audio_OPUS_Dec;
    case kMp2: return Audio_MP2_Dec;
    case 33: return Audio_MP3_Dec;
    default: return -1;
    }
}

// The coded bit rate a codec number names, for frames that carry none: the G.726 numbers name
// their rate, and every G.722 stream decodes at 64 kbit/s. 0 for the others.
uint32_t CodedRateOf(int codec)
{
    switch (codec) {
    case 27: return 40000;
    case 28: return 32000;
    case 29: return 24000;
    case 30: return 16000;
    case kG722: return 64000;
    default: return 0;
    }
}

// True when the pieces of a codec frame list fit the bytes they describe.
bool ListFits(const Audio_FrameInfo& list, int64_t total)
{
    if (list.frame_number < 0 || list.frame_number > AUDIO_MAX_FRAMES_PER_CALL) {
        return false;
    }
    int64_t sum = 0;
    for (int i = 0; i < list.frame_number; ++i) {
        if (list.eachframe_length[i] <= 0) {
            return false;
        }
        sum += list.eachframe_length[i];
    }
    return sum <= total;
}

// Where the frequencies of an option table row begin, and how many slots they hold.
const int kRowFrequency = 13;
const int kRowFrequencySlots = 12;

// The rate an encoder type takes nearest to the given one (the higher of two as near); the
// rate itself when the type takes it or lists no rates.
UWORD32 NearestRateOf(int encoderType, UWORD32 rate)
{
    const int* row = AudioCodecs::OptionRow(encoderType);
    if (row == nullptr || row[kRowFrequency] == -1) {
        return rate;
    }
    UWORD32 best = rate;
    int64_t bestGap = -1;
    for (int i = 0; i < kRowFrequencySlots; ++i) {
        const int listed = row[kRowFrequency + i];
        if (listed <= 0) {
            continue;
        }
        const int64_t gap = std::llabs(static_cast<int64_t>(listed) - static_cast<int64_t>(rate));
        if (bestGap < 0 || gap < bestGap || (gap == bestGap && static_cast<UWORD32>(listed) > best)) {
            best = static_cast<UWORD32>(listed);
            bestGap = gap;
        }
    }
    return best;
}

// The Layer II bit rate for a rate and channel count: 64 kbit/s a channel at the half
// rates, 96 kbit/s a channel at the full ones. Both are listed for mono and stereo.
UWORD32 Mp2BitRateFor(UWORD32 rate, UWORD32 channels)
{
    const UWORD32 perChannel = rate < 32000 ? 64000 : 96000;
    return perChannel * (channels >= 2 ? 2 : 1);
}

// Empties a piece list, when there is one.
void ClearPieces(Audio_FrameInfo* out)
{
    if (out != nullptr) {
        out->frame_number = 0;
    }
}

}  // namespace

// Samples per channel in one coded frame, 0 for codecs without fixed frames.
int FrameSamplesOf(int encoderType)
{
    switch (encoderType) {
    case Audio_AAC_Enc: return 1024;
    case Audio_MP2_Enc: return 1152;
    default: return 0;
    }
}

// Samples of priming an encoder puts before the first input sample: the suite's AAC
// encoder (libavcodec's) primes one frame.
int EncoderDelayOf(int encoderType)
{
    return encoderType == Audio_AAC_Enc ? 1024 : 0;
}

int EncodedCodecOf(int encoderType)
{
    switch (encoderType) {
    case Audio_G711a_Enc: return kG711A;
    case Audio_G711u_Enc: return kG711U;
    case Audio_MP2_Enc: return kMp2;
    case Audio_MP3_Enc: return 33;
    case Audio_AAC_Enc: return kAac;
    default: return 0;
    }
}

bool CodecBuilt(int type)
{
    // Asked of the suite's table, not by configuring a handle, which would print.
    return type >= 0 && AudioCodecs::FindAdapter(type) != nullptr;
}

int EncoderOfCodec(int codec)
{
    switch (codec) {
    case kG711A: return Audio_G711a_Enc;
    case kG711U: return Audio_G711u_Enc;
    case kMp2: return Audio_MP2_Enc;
    case 33: return Audio_MP3_Enc;
    case kAac: return Audio_AAC_Enc;
    default: return -1;
    }
}

bool Mp2EncoderAvailable()
{
    return CodecBuilt(Audio_MP2_Enc);
}

CAudioTrans::CAudioTrans()
    : m_AudioResample(nullptr),
      m_DecodeHandle(nullptr),
      m_EncodeHandle(nullptr),
      m_nUse(0),
      m_bEncode(false),
      m_bDecode(false),
      m_bResample(false),
      m_ResampleBuffer(nullptr),
      m_ResampleBufLen(0),
      m_Pcm16(nullptr),
      m_Pcm16Len(0),
      m_nPreDecodetype(-1),
      m_nPreEncodetype(-1),
      m_pDecodeOut(nullptr),
      m_pEncodeOut(nullptr),
      m_nRefusedDecodetype(-1),
      m_nRefusedEncodetype(-1)
{
    std::memset(&m_DecodeFormat, 0, sizeof(m_DecodeFormat));
    std::memset(&m_EncodeFormat, 0, sizeof(m_EncodeFormat));
}

CAudioTrans::~CAudioTrans()
{
    DeInit();
    // Handles a failed de-initialisation left are dropped; the buffers are ours.
    ReleaseEncoder();
    ReleaseDecoder();
    if (m_AudioResample != nullptr) {
        Resample_deInit(m_AudioResample);
        m_AudioResample = nullptr;
    }
    ReleaseChannelResamplers();
    delete[] m_ResampleBuffer;
    delete[] m_Pcm16;
}

int CAudioTrans::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return 15;
    }
    const UWORD32 v = static_cast<UWORD32>(value);
    // Settings that take the value.
    static const struct {
        const char* key;
        UWORD32 AUDIO_CODEC_Config::*field;
        int use;
    } kValueKeys[] = {
        {"audio_frequency", &AUDIO_CODEC_Config::frequency, VX_AUDIO_USE_FREQUENCY},
        {"audio_channels", &AUDIO_CODEC_Config::channels, VX_AUDIO_USE_CHANNELS},
        {"audio_depth", &AUDIO_CODEC_Config::depth, VX_AUDIO_USE_DEPTH},
        {"audio_bitrate", &AUDIO_CODEC_Config::bitrate, VX_AUDIO_USE_BITRATE},
    };
    // Settings that choose the encoder; their value is not used.
    static const struct {
        const char* key;
        AUDIO_CODEC_TYPE type;
    } kEncoderKeys[] = {
        {"audio_encode_aac", Audio_AAC_Enc},
        {"audio_encode_mp2", Audio_MP2_Enc},
        {"audio_encode_mp3", Audio_MP3_Enc},
        {"audio_encode_G711A", Audio_G711a_Enc},
        {"audio_encode_G711U", Audio_G711u_Enc},
    };
    for (const auto& k : kValueKeys) {
        if (std::strcmp(key, k.key) == 0) {
            m_EncodeFormat.*k.field = v;
            m_nUse |= k.use;
            return 0;
        }
    }
    for (const auto& k : kEncoderKeys) {
        if (std::strcmp(key, k.key) == 0) {
            m_EncodeFormat.type = k.type;
            m_nUse |= VX_AUDIO_USE_TYPE;
            return 0;
        }
    }
    return 15;
}

int CAudioTrans::Malloc(int size, unsigned char** buffer, int* capacity)
{
    if (buffer == nullptr || capacity == nullptr || size < 0) {
        return 10;
    }
    if (*buffer != nullptr && *capacity >= size) {
        return 0;
    }
    unsigned char* grown = new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1];
    if (grown == nullptr) {
        return 10;
    }
    delete[] *buffer;
    *buffer = grown;
    *capacity = size;
    return 0;
}

int CAudioTrans::PCM8TOPCM16(QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->streamPointer == nullptr || frame->streamLen <= 0 ||
        frame->streamLen > INT_MAX / 2) {
        return 10;
    }
    const int n = frame->streamLen;
    if (m_Pcm16 == nullptr || m_Pcm16Len < n) {
        int16_t* grown = new (std::nothrow) int16_t[static_cast<size_t>(n)];
        if (grown == nullptr) {
            return 10;
        }
        delete[] m_Pcm16;
        m_Pcm16 = grown;
        m_Pcm16Len = n;
    }
    // Unsigned 8-bit samples are centred on 128: re-centre and scale to 16 bits.
    for (int i = 0; i < n; ++i) {
        m_Pcm16[i] = static_cast<int16_t>((static_cast<int>(frame->streamPointer[i]) - 128) * 256);
    }
    frame->streamPointer = reinterpret_cast<uint8_t*>(m_Pcm16);
    frame->streamLen = n * 2;
    frame->bitsPerSample = 16;
    frame->frameEncodeType = kPcm16;
    return 0;
}

int CAudioTrans::DownMix(QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->streamPointer == nullptr || frame->streamLen <= 0 || frame->channels < 2) {
        return 10;
    }
    const int channels = frame->channels;
    const size_t count = static_cast<size_t>(frame->streamLen) / 2 / static_cast<size_t>(channels);
    try {
        if (m_Mono.size() < count) {
            m_Mono.resize(count);
        }
    } catch (...) {
        return 10;
    }
    // The input may lie in our own buffers; each sample frame is read before it is written.
    const uint8_t* src = frame->streamPointer;
    for (size_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c) {
            int16_t v;
            std::memcpy(&v, src + (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2, 2);
            sum += v;
        }
        const int32_t mixed = sum / channels;
        m_Mono[i] = static_cast<int16_t>(mixed > 32767 ? 32767 : (mixed < -32768 ? -32768 : mixed));
    }
    frame->streamPointer = reinterpret_cast<uint8_t*>(m_Mono.data());
    frame->streamLen = static_cast<int32_t>(count * 2);
    frame->channels = 1;
    return 0;
}

int CAudioTrans::InitResample()
{
    if (m_bResample) {
        return 0;
    }
    if (Resample_init(&m_AudioResample) != 0 || m_AudioResample == nullptr) {
        m_AudioResample = nullptr;
        return 15;
    }
    m_bResample = true;
    return 0;
}

int CAudioTrans::SetResampleFormat(AudioBuf* in, int rate)
{
    if (in == nullptr || m_AudioResample == nullptr) {
        return 15;
    }
    Resample_Format fmt;
    fmt.input_freq = in->fs;
    fmt.output_freq = rate;
    fmt.output_offset = in->offset;
    return Resample_setFormat(m_AudioResample, &fmt) == 0 ? 0 : 15;
}

void CAudioTrans::ReleaseChannelResamplers()
{
    for (Audio_Handle& state : m_ChannelResample) {
        Resample_deInit(state);
    }
    m_ChannelResample.clear();
}

int CAudioTrans::ResampleChannels(QN_FRAME_INFO* frame, int rate)
{
    // The resampler takes one channel: each channel has its own, all made together so
    // that their phases agree and each gives as many samples.
    const size_t channels = static_cast<size_t>(frame->channels);
    if (m_ChannelResample.size() != channels) {
        ReleaseChannelResamplers();
        for (size_t c = 0; c < channels; ++c) {
            Audio_Handle state = nullptr;
            if (Resample_init(&state) != 0 || state == nullptr) {
                ReleaseChannelResamplers();
                return 15;
            }
            m_ChannelResample.push_back(state);
        }
    }
    const size_t count = static_cast<size_t>(frame->streamLen) / 2 / channels;
    const int64_t room64 = static_cast<int64_t>(count) * rate / frame->samplesPerSec + 10;
    // As for one channel: the output must fit the buffer's int length.
    if (room64 * static_cast<int64_t>(channels) * 2 > INT_MAX - 16) {
        return 15;
    }
    const size_t room = static_cast<size_t>(room64);
    try {
        m_ChannelIn.resize(count);
        m_ChannelOut.resize(channels * room);
    } catch (...) {
        return 10;
    }
    size_t made = room;
    for (size_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(&m_ChannelIn[i], frame->streamPointer + (i * channels + c) * 2, 2);
        }
        Resample_Format fmt;
        fmt.input_freq = frame->samplesPerSec;
        fmt.output_freq = rate;
        fmt.output_offset = 2;
        AudioBuf in;
        std::memset(&in, 0, sizeof(in));
        in.pData = m_ChannelIn.data();
        in.datalen = static_cast<int32_t>(count * 2);
        in.fs = frame->samplesPerSec;
        in.channels = 1;
        in.depth = 16;
        in.offset = 2;
        AudioBuf out;
        std::memset(&out, 0, sizeof(out));
        out.pData = &m_ChannelOut[c * room];
        out.buflen = static_cast<int32_t>(room * 2);
        if (count == 0 || Resample_setFormat(m_ChannelResample[c], &fmt) != 0 ||
            Resample(m_ChannelResample[c], &in, &out) < 0) {
            return 15;
        }
        made = std::min(made, static_cast<size_t>(out.datalen > 0 ? out.datalen : 0) / 2);
    }
    const int64_t need = static_cast<int64_t>(made * channels * 2);
    if (need > INT_MAX - 16 || Malloc(static_cast<int>(need), &m_ResampleBuffer, &m_ResampleBufLen) != 0) {
        return 10;
    }
    for (size_t i = 0; i < made; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            std::memcpy(m_ResampleBuffer + (i * channels + c) * 2, &m_ChannelOut[c * room + i], 2);
        }
    }
    frame->streamPointer = m_ResampleBuffer;
    frame->streamLen = static_cast<int32_t>(need);
    frame->samplesPerSec = rate;
    return 0;
}

int CAudioTrans::AudioResample(QN_FRAME_INFO* frame, int rate)
{
    // Rates beyond any audio codec's are refused rather than sized for.
    const int kMaxRate = 384000;
    if (frame == nullptr || frame->streamPointer == nullptr || frame->streamLen <= 0 || rate <= 0 ||
        rate > kMaxRate || frame->samplesPerSec <= 0) {
        return 15;
    }
    if (frame->channels > 1) {
        // Interleaved 16-bit samples only; up to the most channels any encoder takes.
        const int kMaxChannels = 8;
        const bool pcm16 = frame->bitsPerSample == 16 || frame->bitsPerSample == 0;
        return pcm16 && frame->channels <= kMaxChannels ? ResampleChannels(frame, rate) : 15;
    }
    if (InitResample() != 0) {
        return 15;
    }
    AudioBuf in;
    std::memset(&in, 0, sizeof(in));
    in.pData = frame->streamPointer;
    in.datalen = frame->streamLen;
    in.fs = frame->samplesPerSec;
    in.channels = frame->channels;
    in.depth = frame->bitsPerSample != 0 ? frame->bitsPerSample : 16;
    in.offset = in.depth * in.channels / 8;
    if (SetResampleFormat(&in, rate) != 0) {
        return 15;
    }
    const int64_t need = static_cast<int64_t>(frame->streamLen) * rate / frame->samplesPerSec + 10;
    if (need > INT_MAX - 16) {
        return 15;
    }
    // The input may already lie in the resampler's buffer (a second pass at another rate).
    std::vector<uint8_t> copy;
    const uint8_t* src = frame->streamPointer;
    if (m_ResampleBuffer != nullptr && src >= m_ResampleBuffer && src < m_ResampleBuffer + m_ResampleBufLen) {
        try {
            copy.assign(src, src + frame->streamLen);
        } catch (...) {
            return 10;
        }
        in.pData = copy.data();
    }
    if (Malloc(static_cast<int>(need), &m_ResampleBuffer, &m_ResampleBufLen) != 0) {
        return 10;
    }
    AudioBuf out;
    std::memset(&out, 0, sizeof(out));
    out.pData = m_ResampleBuffer;
    out.buflen = m_ResampleBufLen;
    if (Resample(m_AudioResample, &in, &out) < 0) {
        return 15;
    }
    frame->streamPointer = m_ResampleBuffer;
    frame->streamLen = out.datalen;
    frame->samplesPerSec = out.fs;
    frame->channels = out.channels;
    return 0;
}

int CAudioTrans::SetDecodeFormat(QN_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return 2;
    }
    // A codec the suite has no decoder for is refused here, before the suite is asked.
    const int type = DecoderOf(frame->frameEncodeType);
    if (type < 0 || !CodecBuilt(type)) {
        return 2;
    }
    // The configuration is rebuilt from the frame; the handle keeps its own buffer.
    m_DecodeFormat.type = static_cast<AUDIO_CODEC_TYPE>(type);
    m_DecodeFormat.frequency = static_cast<UWORD32>(frame->samplesPerSec);
    m_DecodeFormat.channels = static_cast<UWORD32>(frame->channels);
    m_DecodeFormat.depth = static_cast<UWORD32>(frame->bitsPerSample);
    m_DecodeFormat.offset = static_cast<UWORD32>(frame->channels * frame->bitsPerSample / 8);
    m_DecodeFormat.bitrate = frame->audioBitrate != 0 ? frame->audioBitrate : CodedRateOf(frame->frameEncodeType);
    m_DecodeFormat.Module_Enable = 0;
    m_DecodeFormat.code_format = 0;
    m_DecodeFormat.standard = 0;
    return 0;
}

int CAudioTrans::InitDecode()
{
    if (m_DecodeHandle != nullptr) {
        return 0;
    }
    return Audio_Codecs_Init(&m_DecodeHandle) == 0 ? 0 : 15;
}

int CAudioTrans::InitEncode()
{
    if (m_EncodeHandle != nullptr) {
        return 0;
    }
    return Audio_Codecs_Init(&m_EncodeHandle) == 0 ? 0 : 15;
}

int CAudioTrans::ReleaseEncoder()
{
    int r = 0;
    if (m_EncodeHandle != nullptr) {
        r = Audio_Codecs_DeInit(&m_EncodeHandle);
        m_EncodeHandle = nullptr;
    }
    m_bEncode = false;
    m_pEncodeOut = nullptr;
    m_marks.clear();
    m_nFedSamples = 0;
    m_nCodedFrames = 0;
    m_nPieceTimes = 0;
    m_nTimeShift = 0;
    return r;
}

int CAudioTrans::ReleaseDecoder()
{
    int r = 0;
    if (m_DecodeHandle != nullptr) {
        r = Audio_Codecs_DeInit(&m_DecodeHandle);
        m_DecodeHandle = nullptr;
    }
    m_bDecode = false;
    m_pDecodeOut = nullptr;
    return r;
}

int CAudioTrans::Decode(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    if (frame == nullptr || out == nullptr) {
        return 15;
    }
    AudioBuf in;
    std::memset(&in, 0, sizeof(in));
    in.pData = frame->streamPointer;
    in.datalen = frame->streamLen;
    in.fs = static_cast<int32_t>(m_DecodeFormat.frequency);
    in.depth = static_cast<int32_t>(m_DecodeFormat.depth);
    in.channels = static_cast<int32_t>(m_DecodeFormat.channels);
    in.offset = static_cast<int32_t>(m_DecodeFormat.offset);

    if (m_bDecode && m_nPreDecodetype != static_cast<int>(m_DecodeFormat.type) && ReleaseDecoder() != 0) {
        return 15;
    }
    if (!m_bDecode) {
        if (static_cast<int>(m_DecodeFormat.type) == m_nRefusedDecodetype) {
            return 15;  // refused once already; not asked again for every frame
        }
        m_DecodeFormat.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
        m_DecodeFormat.inbuf = reinterpret_cast<short*>(frame->streamPointer);
        m_DecodeFormat.inbuf_len = static_cast<UWORD32>(frame->streamLen > 0 ? frame->streamLen : 0);
        m_nPreDecodetype = static_cast<int>(m_DecodeFormat.type);
        if (InitDecode() != 0) {
            return 15;
        }
        if (Audio_Codecs_Config(&m_DecodeHandle, &m_DecodeFormat) != 0) {
            m_nRefusedDecodetype = static_cast<int>(m_DecodeFormat.type);
            ReleaseDecoder();
            return 15;
        }
        m_pDecodeOut = m_DecodeFormat.outbuf;
        m_bDecode = true;
    }
    Audio_FrameInfo pcm;
    std::memset(&pcm, 0, sizeof(pcm));
    pcm.pData = m_pDecodeOut;
    pcm.fs = static_cast<int32_t>(m_DecodeFormat.frequency);
    pcm.depth = static_cast<int32_t>(m_DecodeFormat.depth);
    pcm.channels = static_cast<int32_t>(m_DecodeFormat.channels);
    pcm.offset = static_cast<int32_t>(m_DecodeFormat.offset);
    const int r = Audio_Codecs_Main(&m_DecodeHandle, &in, &pcm);
    if (r == AUDIO_CODEC_OUT_BUFF_RELLOC) {
        m_pDecodeOut = pcm.pData;
    } else if (r != 0) {
        return 15;
    }
    if (pcm.datalen <= 0 || pcm.pData == nullptr) {
        return 0;
    }
    frame->streamPointer = static_cast<uint8_t*>(pcm.pData);
    frame->streamLen = pcm.datalen;
    frame->channels = pcm.channels > 0 ? pcm.channels : static_cast<int32_t>(m_DecodeFormat.channels);
    frame->bitsPerSample = pcm.depth > 0 ? pcm.depth : 16;
    frame->frameEncodeType = kPcm16;
    *out = pcm;
    return 0;
}

int CAudioTrans::SetEncodeFormat(QN_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return 2;
    }
    if (IsPcm(frame->frameEncodeType) && frame->bitsPerSample == 8 && PCM8TOPCM16(frame) != 0) {
        return 10;
    }
    if (!m_bEncode) {
        if ((m_nUse & VX_AUDIO_USE_FREQUENCY) == 0) {
            m_EncodeFormat.frequency = frame->samplesPerSec > 0 ? static_cast<UWORD32>(frame->samplesPerSec) : 8000;
        }
        if ((m_nUse & VX_AUDIO_USE_CHANNELS) == 0) {
            m_EncodeFormat.channels = frame->channels > 0 ? static_cast<UWORD32>(frame->channels) : 1;
        }
        if ((m_nUse & VX_AUDIO_USE_DEPTH) == 0) {
            m_EncodeFormat.depth = frame->bitsPerSample > 0 ? static_cast<UWORD32>(frame->bitsPerSample) : 16;
        }
        if ((m_nUse & VX_AUDIO_USE_BITRATE) == 0) {
            m_EncodeFormat.bitrate = frame->audioBitrate != 0 ? frame->audioBitrate : 24000;
        }
        if ((m_nUse & VX_AUDIO_USE_TYPE) == 0) {
            m_EncodeFormat.type = Audio_AAC_Enc;
        }
        SettleTarget();
    }
    // A mono target takes the channels mixed down, before any resampling.
    if (m_EncodeFormat.channels == 1 && frame->channels > 1 && frame->frameEncodeType == kPcm16 &&
        (frame->bitsPerSample == 16 || frame->bitsPerSample == 0) && DownMix(frame) != 0) {
        return 10;
    }
    if (!m_bEncode) {
        m_EncodeFormat.offset = static_cast<UWORD32>(frame->bitsPerSample * frame->channels / 8);
    }
    // A frame without a rate is taken to be at the target rate.
    if (frame->samplesPerSec <= 0) {
        frame->samplesPerSec = static_cast<int32_t>(m_EncodeFormat.frequency);
    }
    if (m_EncodeFormat.frequency != static_cast<UWORD32>(frame->samplesPerSec) &&
        AudioResample(frame, static_cast<int>(m_EncodeFormat.frequency)) != 0) {
        return 2;
    }
    return frame->frameEncodeType == kPcm16 ? 0 : 2;
}

void CAudioTrans::SettleTarget()
{
    // Values taken from the source are brought to ones the encoder takes, so that it has
    // none to replace: the nearest rate it codes; for Layer II a bit rate by rate and
    // channels (the source's bit rate is another codec's); for AAC the suite's own
    // replacement, twice the rate, where the source's bit rate lies outside what it takes.
    const int type = static_cast<int>(m_EncodeFormat.type);
    if ((m_nUse & VX_AUDIO_USE_FREQUENCY) == 0) {
        m_EncodeFormat.frequency = NearestRateOf(type, m_EncodeFormat.frequency);
    }
    if ((m_nUse & VX_AUDIO_USE_BITRATE) != 0) {
        return;
    }
    const uint64_t rate = m_EncodeFormat.frequency;
    const uint64_t bits = m_EncodeFormat.bitrate;
    if (type == Audio_MP2_Enc) {
        m_EncodeFormat.bitrate = Mp2BitRateFor(m_EncodeFormat.frequency, m_EncodeFormat.channels);
    } else if (type == Audio_AAC_Enc && (bits < 8000 || bits > 384000 || bits < rate || bits > rate * 6)) {
        m_EncodeFormat.bitrate = static_cast<UWORD32>(rate * 2);
    }
}

int CAudioTrans::Encode(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    if (frame == nullptr || out == nullptr) {
        return 15;
    }
    std::memset(out, 0, sizeof(*out));
    AudioBuf in;
    std::memset(&in, 0, sizeof(in));
    auto describe = [&]() {
        if (frame->streamPointer != nullptr && frame->streamLen > 0) {
            in.pData = frame->streamPointer;
            in.datalen = frame->streamLen;
            in.fs = static_cast<int32_t>(m_EncodeFormat.frequency);
            in.depth = static_cast<int32_t>(m_EncodeFormat.depth);
            in.channels = static_cast<int32_t>(m_EncodeFormat.channels);
            in.offset = static_cast<int32_t>(m_EncodeFormat.offset);
        }
    };
    describe();

    if (m_bEncode && m_nPreEncodetype != static_cast<int>(m_EncodeFormat.type) && ReleaseEncoder() != 0) {
        return 15;
    }
    if (!m_bEncode) {
        // A codec the suite lacks, or one it refused to configure, is not asked again: the
        // suite would print its lines for every frame.
        const int type = static_cast<int>(m_EncodeFormat.type);
        if (!CodecBuilt(type) || type == m_nRefusedEncodetype) {
            return 15;
        }
        m_EncodeFormat.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
        m_EncodeFormat.block_switch = 2;
        m_EncodeFormat.inbuf = reinterpret_cast<short*>(frame->streamPointer);
        m_EncodeFormat.inbuf_len = static_cast<UWORD32>(frame->streamLen > 0 ? frame->streamLen : 0);
        m_nPreEncodetype = static_cast<int>(m_EncodeFormat.type);
        if (InitEncode() != 0) {
            return 15;
        }
        int r = Audio_Codecs_Config(&m_EncodeHandle, &m_EncodeFormat);
        if (r == AUDIO_CODEC_RESAMPLE) {
            // The codec replaced values it does not take: start over with a new handle
            // and bring this frame's PCM to the rate it chose.
            ReleaseEncoder();
            if (InitEncode() != 0) {
                return 15;
            }
            if (static_cast<UWORD32>(frame->samplesPerSec) != m_EncodeFormat.frequency &&
                AudioResample(frame, static_cast<int>(m_EncodeFormat.frequency)) != 0) {
                ReleaseEncoder();
                return 15;
            }
            describe();
            m_EncodeFormat.inbuf = reinterpret_cast<short*>(frame->streamPointer);
            m_EncodeFormat.inbuf_len = static_cast<UWORD32>(frame->streamLen > 0 ? frame->streamLen : 0);
            r = Audio_Codecs_Config(&m_EncodeHandle, &m_EncodeFormat);
        }
        if (r != 0) {
            m_nRefusedEncodetype = type;
            ReleaseEncoder();
            return 15;
        }
        m_pEncodeOut = m_EncodeFormat.outbuf;
        m_bEncode = true;
    }
    out->pData = m_pEncodeOut;
    out->fs = static_cast<int32_t>(m_EncodeFormat.frequency);
    out->depth = static_cast<int32_t>(m_EncodeFormat.depth);
    out->channels = static_cast<int32_t>(m_EncodeFormat.channels);
    out->offset = static_cast<int32_t>(m_EncodeFormat.offset);
    const int r = Audio_Codecs_Main(&m_EncodeHandle, &in, out);
    if (r == AUDIO_CODEC_OUT_BUFF_RELLOC) {
        m_pEncodeOut = out->pData;
    } else if (r != 0) {
        out->frame_number = 0;
        out->datalen = 0;
        return 15;
    }
    if (in.offset > 0) {
        MarkSource(frame->timeStamp, in.datalen / in.offset);
    }
    return TakeCoded(frame, out);
}

void CAudioTrans::MarkSource(int64_t stampMs, int64_t samples)
{
    if (samples <= 0) {
        return;
    }
    m_marks.push_back({m_nFedSamples, stampMs});
    m_nFedSamples += samples;
    // Marks older than the earliest sample a coded frame still to come may begin with.
    const int64_t needed = m_nCodedFrames * FrameSamplesOf(m_EncodeFormat.type) - EncoderDelayOf(m_EncodeFormat.type);
    while (m_marks.size() > 1 && m_marks[1].firstSample <= needed) {
        m_marks.erase(m_marks.begin());
    }
}

int64_t CAudioTrans::TimeOfSample(int64_t sample) const
{
    if (m_marks.empty() || m_EncodeFormat.frequency == 0) {
        return 0;
    }
    size_t j = 0;
    while (j + 1 < m_marks.size() && m_marks[j + 1].firstSample <= sample) {
        ++j;
    }
    const int64_t rate = m_EncodeFormat.frequency;
    const int64_t offset = sample - m_marks[j].firstSample;
    // Rounded toward minus infinity, so the priming before the first sample stays behind it.
    const int64_t ms = offset >= 0 ? offset * 1000 / rate : -((-offset * 1000 + rate - 1) / rate);
    return m_marks[j].stampMs + ms;
}

int CAudioTrans::TakeCoded(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    m_nPieceTimes = 0;
    if (out->datalen <= 0 || out->pData == nullptr) {
        out->frame_number = 0;
        return 0;
    }
    if (!ListFits(*out, out->datalen)) {
        // A frame list that does not describe the output is not trusted: one piece.
        out->frame_number = 1;
        out->eachframe_length[0] = out->datalen;
    }
    // Each coded frame holds the samples from its index times the frame length, less the
    // encoder's delay.
    const int frameSamples = FrameSamplesOf(m_EncodeFormat.type);
    if (m_pieceTimes.empty() || m_pLastCoded == nullptr) {
        try {
            m_pieceTimes.resize(AUDIO_MAX_FRAMES_PER_CALL);
            m_pLastCoded.reset(new QN_FRAME_INFO());
        } catch (...) {
            return 15;
        }
    }
    for (int i = 0; i < out->frame_number && i < AUDIO_MAX_FRAMES_PER_CALL && frameSamples > 0; ++i) {
        int64_t ms = TimeOfSample((m_nCodedFrames + i) * frameSamples - EncoderDelayOf(m_EncodeFormat.type));
        // A stream that starts sooner than the priming lasts cannot go before 0: all its
        // frames move by the same amount, so that none repeats a time.
        if (m_nCodedFrames + i == 0 && ms < 0) {
            m_nTimeShift = -ms;
        }
        m_pieceTimes[i] = ms + m_nTimeShift;
        m_nPieceTimes = i + 1;
    }
    m_nCodedFrames += out->frame_number;
    frame->streamPointer = static_cast<uint8_t*>(out->pData);
    frame->streamLen = out->datalen;
    frame->bitsPerSample = static_cast<int32_t>(m_EncodeFormat.depth);
    frame->channels = static_cast<int32_t>(m_EncodeFormat.channels);
    frame->samplesPerSec = static_cast<int32_t>(m_EncodeFormat.frequency);
    frame->audioBitrate = m_EncodeFormat.bitrate;
    frame->frameEncodeType = EncodedCodecOf(m_EncodeFormat.type);
    *m_pLastCoded = *frame;
    m_pLastCoded->streamPointer = nullptr;
    m_pLastCoded->streamLen = 0;
    return 0;
}

int CAudioTrans::Flush(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    if (frame == nullptr || out == nullptr) {
        return 15;
    }
    std::memset(out, 0, sizeof(*out));
    m_nPieceTimes = 0;
    // Only an encoder that keeps samples back has anything left.
    if (!m_bEncode || m_EncodeHandle == nullptr) {
        return 0;
    }
    AudioBuf in;
    std::memset(&in, 0, sizeof(in));
    // Layer II holds the samples short of a whole frame: silence completes it.
    std::vector<uint8_t> silence;
    if (m_EncodeFormat.type == Audio_MP2_Enc) {
        const int64_t frameSamples = FrameSamplesOf(Audio_MP2_Enc);
        const int64_t held = m_nFedSamples - m_nCodedFrames * frameSamples;
        if (held <= 0 || held >= frameSamples || m_EncodeFormat.offset == 0) {
            return 0;
        }
        try {
            silence.assign(static_cast<size_t>((frameSamples - held) * m_EncodeFormat.offset), 0);
        } catch (...) {
            return 15;
        }
        in.pData = silence.data();
        in.datalen = static_cast<int32_t>(silence.size());
        in.fs = static_cast<int32_t>(m_EncodeFormat.frequency);
        in.depth = static_cast<int32_t>(m_EncodeFormat.depth);
        in.channels = static_cast<int32_t>(m_EncodeFormat.channels);
        in.offset = static_cast<int32_t>(m_EncodeFormat.offset);
    } else if (m_EncodeFormat.type != Audio_AAC_Enc) {
        return 0;
    }
    if (m_pLastCoded != nullptr) {
        *frame = *m_pLastCoded;
    } else {
        std::memset(frame, 0, sizeof(*frame));
    }
    out->pData = m_pEncodeOut;
    out->fs = static_cast<int32_t>(m_EncodeFormat.frequency);
    out->depth = static_cast<int32_t>(m_EncodeFormat.depth);
    out->channels = static_cast<int32_t>(m_EncodeFormat.channels);
    out->offset = static_cast<int32_t>(m_EncodeFormat.offset);
    const int r = Audio_Codecs_Main(&m_EncodeHandle, &in, out);
    if (r == AUDIO_CODEC_OUT_BUFF_RELLOC) {
        m_pEncodeOut = out->pData;
    } else if (r != 0) {
        out->frame_number = 0;
        out->datalen = 0;
        return 15;
    }
    return TakeCoded(frame, out);
}

bool CAudioTrans::PieceTime(int index, int64_t& ms) const
{
    if (index < 0 || index >= m_nPieceTimes) {
        return false;
    }
    ms = m_pieceTimes[index];
    return true;
}

int CAudioTrans::OutDecode(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    if (SetDecodeFormat(frame) != 0 || Decode(frame, out) != 0) {
        return 2;
    }
    return 0;
}

int CAudioTrans::OutEncode(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    ClearPieces(out);
    if (SetEncodeFormat(frame) != 0 || Encode(frame, out) != 0) {
        ClearPieces(out);
        return 2;
    }
    return 0;
}

int CAudioTrans::OutDecodeandEncode(QN_FRAME_INFO* frame, Audio_FrameInfo* out)
{
    ClearPieces(out);
    if (SetDecodeFormat(frame) != 0 || Decode(frame, out) != 0) {
        ClearPieces(out);
        return 2;
    }
    // What the decoder produced is PCM, not a list of coded frames for the writer.
    ClearPieces(out);
    if (SetEncodeFormat(frame) != 0) {
        return 4;
    }
    Encode(frame, out);
    return 0;
}

int CAudioTrans::UserSetAudio(BL_HANDLE writer, int codec, QN_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return 2;
    }
    Audio_FrameInfo list;
    std::memset(&list, 0, sizeof(list));
    if (codec != frame->frameEncodeType || (frame->samplesPerSec != 8000 && (codec == kG711A || codec == kG711U))) {
        switch (codec) {
        case kG711A:
        case kG711U:
            m_EncodeFormat.type = codec == kG711A ? Audio_G711a_Enc : Audio_G711u_Enc;
            m_EncodeFormat.frequency = 8000;
            m_EncodeFormat.channels = 1;
            m_EncodeFormat.depth = 16;
            m_EncodeFormat.bitrate = 64000;
            m_nUse |= VX_AUDIO_USE_FREQUENCY | VX_AUDIO_USE_CHANNELS | VX_AUDIO_USE_BITRATE | VX_AUDIO_USE_TYPE;
            break;
        case kAac:
            m_EncodeFormat.type = Audio_AAC_Enc;
            m_nUse |= VX_AUDIO_USE_TYPE;
            break;
        case kMp2:
            m_EncodeFormat.type = Audio_MP2_Enc;
            m_nUse |= VX_AUDIO_USE_TYPE;
            break;
        default:
            break;
        }
        const int r = IsPcm(frame->frameEncodeType) ? OutEncode(frame, &list) : OutDecodeandEncode(frame, &list);
        if (r != 0) {
            return r;
        }
    } else {
        list.frame_number = 1;
        list.eachframe_length[0] = frame->streamLen;
    }
    if (frame->streamPointer == nullptr || !ListFits(list, frame->streamLen)) {
        return 0;
    }
    uint8_t* at = frame->streamPointer;
    for (int i = 0; i < list.frame_number; ++i) {
        BLFrameInfo rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.struct_size = sizeof(BLFrameInfo);
        rec.frame_type = BL_FRAME_TYPE_AUDIO;
        rec.frame_sub_type = 0;
        rec.frame_pointer = at;
        rec.frame_size = static_cast<uint32_t>(list.eachframe_length[i]);
        rec.frame_encode = static_cast<uint32_t>(frame->frameEncodeType);
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
        rec.channel_count = frame->totalChannels;
        rec.channel_id = frame->curChannel;
        frame->streamLen = list.eachframe_length[i];
        if (BL_InputFrame(writer, &rec) != 0) {
            return 2;
        }
        at += list.eachframe_length[i];
    }
    return 0;
}

int CAudioTrans::DeInit()
{
    if (m_EncodeHandle != nullptr && ReleaseEncoder() != 0) {
        return 15;
    }
    if (m_DecodeHandle != nullptr && ReleaseDecoder() != 0) {
        return 15;
    }
    if (m_AudioResample != nullptr) {
        const int r = Resample_deInit(m_AudioResample);
        m_AudioResample = nullptr;
        m_bResample = false;
        if (r != 0) {
            return 15;
        }
    }
    ReleaseChannelResamplers();
    return 0;
}

}}  // namespace Kavro::Volmex
