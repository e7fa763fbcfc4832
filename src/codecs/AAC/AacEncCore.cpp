// The encoding core behind the AAC encoder entry layer: libavcodec's native AAC encoder, fed
// planar float samples, with the ADTS header written here.
#include <cstring>

#include "AAC/AacEnc.h"
#include "AAC/AdtsHeader.h"
#include "Common/AvLib.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

struct AacEncCore {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int sampleRate = 0;
  int channels = 0;
  int rateIndex = -1;
  int objectType = 0;
  int64_t pts = 0;
  bool held = false;  // pkt holds a frame that did not fit its room
};

namespace {

constexpr int kFrameSamples = 1024;

void FreeCodec(AacEncCore* core) {
  Av().av_frame_free(&core->frame);
  Av().av_packet_free(&core->pkt);
  Av().avcodec_free_context(&core->ctx);
}

// Writes the packet in pkt as one ADTS frame at out + *written: 0, -1 for a packet ADTS
// cannot carry, kAacEncCoreNoRoom when it does not fit (it stays held).
int Place(AacEncCore* core, unsigned char* out, int room, int* written) {
  const int total = core->pkt->size + kAdtsHeaderBytes;
  if (core->pkt->size <= 0 || total > kAdtsMaxFrameBytes) {
    Av().av_packet_unref(core->pkt);
    core->held = false;
    return -1;
  }
  if (total > room - *written) {
    core->held = true;
    return kAacEncCoreNoRoom;
  }
  WriteAdtsHeader(out + *written, core->objectType, core->rateIndex, core->channels, total);
  std::memcpy(out + *written + kAdtsHeaderBytes, core->pkt->data, core->pkt->size);
  *written += total;
  Av().av_packet_unref(core->pkt);
  core->held = false;
  return 0;
}

// Appends the packets the encoder has ready; answers bytes written, -1 or
// kAacEncCoreNoRoom.
int Drain(AacEncCore* core, unsigned char* out, int room) {
  int written = 0;
  for (;;) {
    int r = Av().avcodec_receive_packet(core->ctx, core->pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return written;
    if (r < 0) return -1;
    if ((r = Place(core, out, room, &written)) != 0) return r;
  }
}

}  // namespace

AacEncCore* AacEncCoreOpen(int sampleRate, int channels, int* inputSamples, int* maxOutputBytes) {
  const int index = AdtsRateIndex(sampleRate);
  if (index < 0 || channels < 1 || channels > 6) return nullptr;
  if (!AvFind(&AvLib::avcodec_find_encoder, AV_CODEC_ID_AAC)) return nullptr;
  AacEncCore* core = AcNew<AacEncCore>();
  if (!core) return nullptr;
  core->sampleRate = sampleRate;
  core->channels = channels;
  core->rateIndex = index;
  if (inputSamples) *inputSamples = channels * kFrameSamples;
  if (maxOutputBytes) *maxOutputBytes = channels * 768;
  return core;
}

bool AacEncCoreConfigure(AacEncCore* core, int objectType, int bitRatePerChannel, int blockSwitch) {
  if (!core) return false;
  if (objectType != 0 && objectType != 1 && objectType != 3) return false;
  if (blockSwitch < 0 || blockSwitch > 2) return false;
  if (bitRatePerChannel < 0 || int64_t(bitRatePerChannel) > int64_t(core->sampleRate) * 6) return false;
  FreeCodec(core);
  core->held = false;
  const AVCodec* codec = AvFind(&AvLib::avcodec_find_encoder, AV_CODEC_ID_AAC);
  if (!codec) return false;
  core->ctx = Av().avcodec_alloc_context3(codec);
  core->frame = Av().av_frame_alloc();
  core->pkt = Av().av_packet_alloc();
  if (!core->ctx || !core->frame || !core->pkt) {
    FreeCodec(core);
    return false;
  }
  AVCodecContext* c = core->ctx;
  // The library writes nothing to the standard streams. The offset lifts every level above
  // what the logger prints while staying inside the byte the logger keeps of a level.
  c->log_level_offset = 190;
  c->sample_rate = core->sampleRate;
  // The layouts of the ADTS channel configurations 1 to 6.
  static const uint64_t kLayouts[6] = {AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_SURROUND,
                                       AV_CH_LAYOUT_4POINT0, AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK};
  if (Av().av_channel_layout_from_mask(&c->ch_layout, kLayouts[core->channels - 1]) < 0) {
    FreeCodec(core);
    return false;
  }
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = int64_t(bitRatePerChannel) * core->channels;
  c->time_base = AVRational{1, core->sampleRate};
  if (objectType == 1) {
    c->profile = FF_PROFILE_AAC_MAIN;
    Av().av_opt_set_int(c->priv_data, "aac_pred", 1, 0);
  } else if (objectType == 3) {
    c->profile = FF_PROFILE_AAC_LTP;
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  } else {
    c->profile = FF_PROFILE_AAC_LOW;
  }
  if (Av().avcodec_open2(c, codec, nullptr) < 0 || c->frame_size != kFrameSamples) {
    FreeCodec(core);
    return false;
  }
  core->frame->nb_samples = kFrameSamples;
  core->frame->format = AV_SAMPLE_FMT_FLTP;
  core->frame->sample_rate = core->sampleRate;
  if (Av().av_channel_layout_copy(&core->frame->ch_layout, &c->ch_layout) < 0 || Av().av_frame_get_buffer(core->frame, 0) < 0) {
    FreeCodec(core);
    return false;
  }
  core->objectType = objectType;
  core->pts = 0;
  return true;
}

int AacEncCoreEncode(AacEncCore* core, const short* samples, int count, unsigned char* out, int room) {
  if (!core || !core->ctx || !out) return -1;
  if (core->held) {
    // The frame that did not fit last time goes first. A new frame that then finds no
    // room stays held in turn, for the next call.
    int written = 0;
    if (int r = Place(core, out, room, &written)) return r;
    const int n = AacEncCoreEncode(core, samples, count, out + written, room - written);
    if (n == kAacEncCoreNoRoom) return written;
    return n < 0 ? n : n + written;
  }
  if (samples) {
    if (count != core->channels * kFrameSamples) return -1;
    if (Av().av_frame_make_writable(core->frame) < 0) return -1;
    for (int ch = 0; ch < core->channels; ++ch) {
      float* plane = reinterpret_cast<float*>(core->frame->extended_data[ch]);
      for (int i = 0; i < kFrameSamples; ++i) plane[i] = samples[i * core->channels + ch] / 32768.0f;
    }
    core->frame->pts = core->pts;
    core->pts += kFrameSamples;
    if (Av().avcodec_send_frame(core->ctx, core->frame) < 0) return -1;
  } else {
    // An empty call flushes the encoder's delay.
    int r = Av().avcodec_send_frame(core->ctx, nullptr);
    if (r < 0 && r != AVERROR_EOF) return -1;
  }
  return Drain(core, out, room);
}

void AacEncCoreClose(AacEncCore* core) {
  if (!core) return;
  FreeCodec(core);
  AcDelete(core);
}

} }
