// The decoding core behind the AAC decoder entry layer: ADTS sync and framing checks here, the
// frame itself decoded by libavcodec's AAC decoder.
#include <cmath>
#include <cstring>

#include "AAC/AacDec.h"
#include "AAC/AdtsHeader.h"
#include "Common/AvLib.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {
constexpr int kMaxSamples = 2048 * 2;  // one frame of up to 2048 samples, two channels
}

// Owns the three libavcodec objects. The PCM handed out points into this struct, so it holds only
// until the next decode or close.
struct AacDecCore {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  short pcm[kMaxSamples];
};

namespace {

// The libav free functions accept null objects and clear the pointers, which lets AacDecCoreOpen
// use this on a half-built core.
void FreeCodec(AacDecCore* core) {
  Av().av_frame_free(&core->frame);
  Av().av_packet_free(&core->pkt);
  Av().avcodec_free_context(&core->ctx);
}

short ToS16(float v) {
  float x = v * 32768.0f;
  // Written as a negation because every comparison with NaN is false. At the other end 1.0 scales
  // to 32768 and is cut to 32767, while 0.5 gives 16384.
  if (!(x > -32768.0f)) return -32768;  // also NaN
  if (x >= 32767.0f) return 32767;
  return static_cast<short>(std::lrintf(x));
}

}  // namespace

AacDecCore* AacDecCoreOpen() {
  const AVCodec* codec = AvFind(&AvLib::avcodec_find_decoder, AV_CODEC_ID_AAC);
  if (!codec) return nullptr;
  AacDecCore* core = AcNew<AacDecCore>();
  if (!core) return nullptr;
  core->ctx = Av().avcodec_alloc_context3(codec);
  core->pkt = Av().av_packet_alloc();
  core->frame = Av().av_frame_alloc();
  if (!core->ctx || !core->pkt || !core->frame) {
    FreeCodec(core);
    AcDelete(core);
    return nullptr;
  }
  core->ctx->log_level_offset = 190;  // nothing reaches the standard streams (see the encoder core)
  if (Av().avcodec_open2(core->ctx, codec, nullptr) < 0) {
    FreeCodec(core);
    AcDelete(core);
    return nullptr;
  }
  return core;
}

void AacDecCoreClose(AacDecCore* core) {
  if (!core) return;
  FreeCodec(core);
  AcDelete(core);
}

int AacDecCoreDecode(AacDecCore* core, const unsigned char* buf, int len, int* skipped, int* consumed,
                     const short** pcm, int* samples, AacDecInfo* info) {
  if (!core || !buf || !skipped || !consumed || !pcm || !samples || !info) return kAacCoreNullPointer;
  *consumed = 0;
  *samples = 0;
  int i = 0;
  while (i + 1 < len && !(buf[i] == 0xFF && (buf[i + 1] & 0xF0) == 0xF0)) ++i;
  if (i + 1 >= len) {
    *skipped = len < 0 ? 0 : len;
    return kAacCoreUnderflow;
  }
  *skipped = i;
  const unsigned char* h = buf + i;
  const int avail = len - i;
  if (avail < kAdtsHeaderBytes) return kAacCoreUnderflow;
  // Unpacks the ADTS header. FF F1 50 80 2E 7F FC gives layer 0, no CRC, profile 1, rate index 4,
  // two channels and a length of 46 * 8 + 3 = 371 bytes, header included.
  const int layer = (h[1] >> 1) & 0x03;
  const bool crc = (h[1] & 0x01) == 0;
  const int profile = h[2] >> 6;
  const int rateIndex = (h[2] >> 2) & 0x0F;
  const int chanConfig = ((h[2] & 0x01) << 2) | (h[3] >> 6);
  const int frameLength = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
  const int headerBytes = crc ? 9 : 7;
  // The length limit grows with the channels, 1024 bytes for mono and 2048 for stereo. It also
  // rejects channel configuration 0, whose limit is 0.
  if (layer != 0 || profile == 2 || rateIndex > 11 || chanConfig > 7 || frameLength == 0 ||
      frameLength > 1024 * chanConfig || frameLength < headerBytes)
    return kAacCoreBadAdts;
  if (chanConfig > 2) return kAacCoreTooManyChannels;
  // *skipped is already set, so Run can discard what precedes the sync word and wait for the rest
  // of the frame.
  if (avail < frameLength) return kAacCoreUnderflow;

  // av_new_packet adds the zeroed padding that libavcodec's bitstream readers may read beyond the
  // data; the caller's buffer promises none.
  if (Av().av_new_packet(core->pkt, frameLength) < 0) return kAacCoreInvalidFrame;
  std::memcpy(core->pkt->data, h, size_t(frameLength));
  int r = Av().avcodec_send_packet(core->ctx, core->pkt);
  // The packet is reference counted, so the decoder keeps what it needs and pkt is free for the
  // next frame.
  Av().av_packet_unref(core->pkt);
  if (r < 0) return kAacCoreInvalidFrame;
  r = Av().avcodec_receive_frame(core->ctx, core->frame);
  int count = 0;
  // The header's values serve when the decoder wants more input before it gives a frame; the call
  // then succeeds with 0 samples.
  int channels = chanConfig;
  int rate = AdtsRateOfIndex(rateIndex);
  if (r == 0) {
    AVFrame* f = core->frame;
    // The decoded frame wins over the header, since HE-AAC can double the rate and turn a mono
    // stream into stereo.
    channels = f->ch_layout.nb_channels;
    rate = f->sample_rate;
    const long long total = static_cast<long long>(f->nb_samples) * channels;
    if (channels < 1 || channels > 2 || total > kMaxSamples || f->format != AV_SAMPLE_FMT_FLTP) {
      Av().av_frame_unref(f);
      return kAacCoreInvalidFrame;
    }
    for (int ch = 0; ch < channels; ++ch) {
      const float* plane = reinterpret_cast<const float*>(f->extended_data[ch]);
      // Planar floats become interleaved shorts: in stereo, sample 3 of channel 1 goes to index 7.
      for (int k = 0; k < f->nb_samples; ++k) core->pcm[k * channels + ch] = ToS16(plane[k]);
    }
    count = static_cast<int>(total);
    Av().av_frame_unref(f);
  } else if (r != AVERROR(EAGAIN)) {
    return kAacCoreInvalidFrame;
  }
  *consumed = i + frameLength;
  *pcm = core->pcm;
  *samples = count;
  // Counts 1024 samples a frame: 371 bytes at 44100 Hz give 371 * 8 * 44100 / 1024 = 127821 bits a
  // second.
  info->bitRate = static_cast<int>(static_cast<long long>(frameLength) * 8 * rate / 1024);
  info->nChans = channels;
  info->sampRate = rate;
  info->bitsPerSample = 16;
  info->outputSamps = count;
  info->profile = profile;
  info->format = 1;
  info->tnsUsed = 0;
  info->pnsUsed = 0;
  info->frameCount++;
  info->rawBlocksLeft = 0;
  return kAacCoreOk;
}

} }
