/*
 * Cuts interleaved 16-bit PCM of any length into encoder-sized frames and appends the coded frames
 * to the caller's buffer. AAC_Enc_Init makes an empty state, AAC_Enc_SetFormat opens and
 * configures the encoder core, and the encode calls then gather samples in s->pcm, passing them on
 * through EncodeStaged whenever inputSamples are there. A remainder stays staged between calls
 * until a flush pads and codes it. The bound functions tell how many bytes a call may write, and
 * the variants without a room argument rely on them.
 */
#include "AAC/AacEnc.h"

#include <cstring>

#include "AAC/AdtsHeader.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

constexpr int kSamplesPerChannel = 1024;

// The largest frame the core can hand out: ADTS caps a frame at 8191 bytes, while the
// core's own nominal maximum (768 bytes a channel) is exceeded by loud transients.
constexpr int kFrameBound = kAdtsMaxFrameBytes;
// Packets a flush can still give: the encoder's delay, at most two frames, and one more for
// the staged rest.
constexpr int kFlushFrames = 3;

// Encodes the staged frame at out + *outlen, within room bytes from out. 0; -5 when
// the frame would not fit (nothing written); -9 when the core fails.
int EncodeStaged(AacEncState* s, unsigned char* out, int room, int* outlen) {
  int n = AacEncCoreEncode(s->encoder, s->pcm, s->inputSamples, out + *outlen, room - *outlen);
  if (n == kAacEncCoreNoRoom) return AUDIO_CODEC_BUFLEN_ERROR;
  if (n < 0) return AUDIO_CODEC_BITRATE_ERROR;
  *outlen += n;
  return AUDIO_CODEC_RUN_OK;
}

int RoomOf(long long bound) { return bound > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bound); }

}  // namespace

const char* AACEnc_GetVersion() { return "317862"; }

int AAC_Enc_Init(AacEncState** state) {
  if (!state) return AUDIO_CODEC_POINTER_NULL;
  AacEncState* s = AcNew<AacEncState>();
  if (!s) return AUDIO_CODEC_ALLOC_FAILED;
  *state = s;
  return AUDIO_CODEC_RUN_OK;
}

int AAC_Enc_SetFormat(AacEncParams* params, AacEncState** state) {
  if (!params || !state || !*state) return AUDIO_CODEC_POINTER_NULL;
  if (params->channels < 1 || params->channels > 6) return AUDIO_CODEC_CHANNEL_ERROR;
  AacEncState* s = *state;
  // Whatever an earlier configuration left is released, also after a failed one.
  AcFreeBytes(s->pcm);
  s->pcm = nullptr;
  AacEncCoreClose(s->encoder);
  s->encoder = nullptr;
  // Done after the old buffer and encoder are released, as it wipes the pointers to them. A
  // failure further down leaves s->encoder null, and encoding is refused until a later
  // configuration succeeds.
  std::memset(s, 0, sizeof(*s));
  const int channels = params->channels;
  s->pcm = reinterpret_cast<short*>(AcAllocBytes(sizeof(short) * size_t(channels) * kSamplesPerChannel));
  if (!s->pcm) return AUDIO_CODEC_ALLOC_FAILED;
  // Counted in samples over all channels, as are staged and inputSamples: 2048 for stereo.
  s->capacity = channels * kSamplesPerChannel;
  int inputSamples = 0;
  int maxOutput = 0;
  s->encoder = AacEncCoreOpen(params->sampleRate, channels, &inputSamples, &maxOutput);
  if (!s->encoder) return AUDIO_CODEC_ALLOC_FAILED;
  s->channels = channels;
  s->frameBytes = 2 * channels;
  s->inputSamples = inputSamples;
  s->maxOutputBytes = maxOutput;
  s->config = s->encoder;
  // options packs two values: 0x21 means object type 2 and block switch 1.
  const int objectType = (params->options >> 4) & 0x0F;
  const int blockSwitch = params->options & 0x0F;
  s->blockSwitch = blockSwitch;
  // The core takes the rate for one channel, so 128000 for stereo is passed as 64000.
  if (!AacEncCoreConfigure(s->encoder, objectType, params->bitRate / channels, blockSwitch)) {
    AacEncCoreClose(s->encoder);
    s->encoder = nullptr;
    s->config = nullptr;
    return AUDIO_CODEC_SETCONF_ERROR;
  }
  return AUDIO_CODEC_RUN_OK;
}

long long AAC_Enc_OutputBound(const AacEncState* s, long long inBytes, int offset, int maxFrames) {
  if (!s || !s->encoder || s->inputSamples <= 0 || inBytes < 0 || offset < s->frameBytes || s->frameBytes <= 0) return 0;
  // offset is the distance in bytes between sample groups. Packed input counts every short; with a
  // wider distance only the first s->channels samples of each group count.
  const long long samples = offset == s->frameBytes ? inBytes / 2 : inBytes / offset * s->channels;
  // Staged samples count too. In stereo with 2048 samples a frame, 1000 staged and 8192 packed
  // bytes make (1000 + 4096) / 2048 = 2 frames. A negative maxFrames sets no cap.
  long long frames = (s->staged + samples) / s->inputSamples;
  if (maxFrames >= 0 && frames > maxFrames) frames = maxFrames;
  return frames * kFrameBound;
}

long long AAC_Enc_FlushBound(const AacEncState* s) { return s && s->encoder ? kFlushFrames * kFrameBound : 0; }

int AAC_Enc_Encode(AacEncState* s, AudioBuf* in, unsigned char* out, int* outlen) {
  if (!s || !in) return AUDIO_CODEC_POINTER_NULL;
  // The room is computed, not given: out must hold at least AAC_Enc_OutputBound bytes for this
  // input.
  const long long bound = in->datalen > 0 ? AAC_Enc_OutputBound(s, in->datalen, in->offset, -1) : 0;
  return AAC_Enc_EncodeRoom(s, in, out, RoomOf(bound), outlen);
}

int AAC_Enc_EncodeRoom(AacEncState* s, AudioBuf* in, unsigned char* out, int room, int* outlen) {
  if (!s || !in || !in->pData || !out || !outlen) return AUDIO_CODEC_POINTER_NULL;
  if (in->channels != s->channels || s->channels < 1 || s->channels > 6) return AUDIO_CODEC_CHANNEL_ERROR;
  if (in->offset < 2 * s->channels) return AUDIO_CODEC_OFFSET_ERROR;
  // Input must consist of whole sample groups, otherwise the strided loop would read past the end
  // of the data.
  if (in->datalen <= 0 || in->datalen % in->offset != 0) return AUDIO_CODEC_IN_LEN_ERROR;
  if (!s->encoder || !s->pcm) return AUDIO_CODEC_BITRATE_ERROR;
  *outlen = 0;
  const unsigned char* src = static_cast<const unsigned char*>(in->pData);
  const bool tight = in->offset == s->frameBytes;
  if (tight) {
    int work = in->datalen / 2;
    while (work > 0) {
      // Fills no further than the frame buffer. In stereo, 3000 samples into an empty buffer code
      // one frame of 2048 and leave 952 staged.
      int take = s->capacity - s->staged;
      if (take > work) take = work;
      std::memcpy(s->pcm + s->staged, src, size_t(take) * 2);
      s->staged += take;
      src += size_t(take) * 2;
      work -= take;
      if (s->staged >= s->inputSamples) {
        // Cleared before the call so that a failed frame is dropped and the next call starts at
        // the front of the buffer. After an error *outlen still counts the frames already written.
        s->staged = 0;
        if (int r = EncodeStaged(s, out, room, outlen)) return r;
      }
    }
  } else {
    int work = in->datalen;
    while (work > 0) {
      // Copies one sample group and then steps by offset, leaving out whatever lies between
      // groups.
      std::memcpy(s->pcm + s->staged, src, size_t(s->frameBytes));
      s->staged += s->channels;
      src += in->offset;
      work -= in->offset;
      if (s->staged >= s->inputSamples) {
        s->staged = 0;
        if (int r = EncodeStaged(s, out, room, outlen)) return r;
      }
    }
  }
  return AUDIO_CODEC_RUN_OK;
}

int AAC_Enc_Encode_flush(AacEncState* s, unsigned char* out, int* outlen) {
  return AAC_Enc_Encode_flushRoom(s, out, RoomOf(AAC_Enc_FlushBound(s)), outlen);
}

int AAC_Enc_Encode_flushRoom(AacEncState* s, unsigned char* out, int room, int* outlen) {
  if (!s || !out || !outlen) return AUDIO_CODEC_POINTER_NULL;
  if (!s->encoder || !s->pcm) return AUDIO_CODEC_BITRATE_ERROR;
  *outlen = 0;
  if (s->staged > 0) {
    // The core is given a full frame, so the missing samples are filled with silence.
    std::memset(s->pcm + s->staged, 0, size_t(s->capacity - s->staged) * 2);
    if (int r = EncodeStaged(s, out, room, outlen)) return r;
  }
  // The staged samples are coded once: a second flush does not repeat them.
  s->staged = 0;
  // Null input asks the core for frames it still holds back. A call that returns 0 bytes adds
  // nothing.
  const int calls = s->blockSwitch == 0 ? 4 : 1;
  for (int i = 0; i < calls; ++i) {
    int n = AacEncCoreEncode(s->encoder, nullptr, 0, out + *outlen, room - *outlen);
    if (n == kAacEncCoreNoRoom) return AUDIO_CODEC_BUFLEN_ERROR;
    if (n < 0) return AUDIO_CODEC_BITRATE_ERROR;
    *outlen += n;
  }
  return AUDIO_CODEC_RUN_OK;
}

int AAC_Enc_GetSize(AacEncState* s, int inLen, int* outSize) {
  if (!s || !outSize) return AUDIO_CODEC_POINTER_NULL;
  if (inLen <= 0) return AUDIO_CODEC_IN_LEN_ERROR;
  if (s->channels < 1 || s->channels > 6) return AUDIO_CODEC_CHANNEL_ERROR;
  // Estimates one frame per 2048 input bytes plus one, at 768 bytes a channel: 20480 bytes in
  // stereo give 11 * 2 * 768 = 16896. AAC_Enc_OutputBound reckons with the larger kFrameBound
  // instead.
  long long n = ((static_cast<long long>(inLen) >> 11) + 1) * s->channels * 768;
  // Per channel this is five frames of 768 bytes, or two, which matches the flush: the staged
  // frame plus four calls or one.
  const long long floor = s->channels * (s->blockSwitch == 0 ? 3840LL : 1536LL);
  if (n < floor) n = floor;
  *outSize = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
  return AUDIO_CODEC_RUN_OK;
}

int AAC_Enc_DeInit(AacEncState* s) {
  if (!s) return AUDIO_CODEC_POINTER_NULL;
  // Read before the state is deleted. A state without a valid channel count is released all the
  // same and only the return value differs; the caller must drop its pointer in both cases.
  const bool configured = s->channels >= 1 && s->channels <= 6;
  AacEncCoreClose(s->encoder);
  AcFreeBytes(s->pcm);
  AcDelete(s);
  return configured ? AUDIO_CODEC_RUN_OK : AUDIO_CODEC_CHANNEL_ERROR;
}

} }
