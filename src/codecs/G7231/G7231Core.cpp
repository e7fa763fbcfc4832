#include "G7231/G7231Core.h"

#include <cstring>

#include "Common/AvLib.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// Nothing of the library reaches the standard streams.
constexpr int kQuiet = 190;

}  // namespace

struct G7231Core {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  bool encoder = false;
  int64_t pts = 0;
};

G7231Core* G7231CoreOpen(bool encoder) {
  const AVCodec* codec = encoder ? AvFind(&AvLib::avcodec_find_encoder_by_name, "g723_1")
                                 : AvFind(&AvLib::avcodec_find_decoder_by_name, "g723_1");
  if (!codec) return nullptr;
  G7231Core* core = AcNew<G7231Core>();
  if (!core) return nullptr;
  core->encoder = encoder;
  core->ctx = Av().avcodec_alloc_context3(codec);
  core->frame = Av().av_frame_alloc();
  core->pkt = Av().av_packet_alloc();
  bool ok = core->ctx && core->frame && core->pkt;
  if (ok) {
    AVCodecContext* c = core->ctx;
    c->log_level_offset = kQuiet;
    c->sample_rate = 8000;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->time_base = AVRational{1, 8000};
    Av().av_channel_layout_default(&c->ch_layout, 1);
    if (encoder) c->bit_rate = 6300;
    ok = Av().avcodec_open2(c, codec, nullptr) >= 0;
  }
  if (ok && encoder) {
    core->frame->nb_samples = kG7231FrameSamples;
    core->frame->format = AV_SAMPLE_FMT_S16;
    core->frame->sample_rate = 8000;
    ok = Av().av_channel_layout_copy(&core->frame->ch_layout, &core->ctx->ch_layout) >= 0 &&
         Av().av_frame_get_buffer(core->frame, 0) >= 0;
  }
  if (ok && !encoder) ok = Av().av_new_packet(core->pkt, kG7231MaxFrame) >= 0;
  if (!ok) {
    G7231CoreClose(core);
    return nullptr;
  }
  return core;
}

int G7231CoreEncode(G7231Core* core, const int16_t* samples, unsigned char* out) {
  if (!core || !core->encoder || !samples || !out || Av().av_frame_make_writable(core->frame) < 0) return -1;
  std::memcpy(core->frame->data[0], samples, sizeof(int16_t) * kG7231FrameSamples);
  core->frame->pts = core->pts;
  core->pts += kG7231FrameSamples;
  if (Av().avcodec_send_frame(core->ctx, core->frame) < 0) return -1;
  if (Av().avcodec_receive_packet(core->ctx, core->pkt) < 0) return -1;
  const int size = core->pkt->size;
  const bool fits = size > 0 && size <= kG7231MaxFrame;
  if (fits) std::memcpy(out, core->pkt->data, size_t(size));
  Av().av_packet_unref(core->pkt);
  return fits ? size : -1;
}

bool G7231CoreDecode(G7231Core* core, const unsigned char* frame, int size, int16_t* samples) {
  if (!core || core->encoder || !frame || size < 1 || size > kG7231MaxFrame || !samples) return false;
  std::memcpy(core->pkt->data, frame, size_t(size));
  std::memset(core->pkt->data + size, 0, size_t(kG7231MaxFrame - size));
  core->pkt->size = size;
  if (Av().avcodec_send_packet(core->ctx, core->pkt) < 0) return false;
  bool got = false;
  while (Av().avcodec_receive_frame(core->ctx, core->frame) == 0) {
    AVFrame* f = core->frame;
    // Mono: the planar form is laid out as the packed one.
    if (!got && f->nb_samples == kG7231FrameSamples &&
        (f->format == AV_SAMPLE_FMT_S16 || f->format == AV_SAMPLE_FMT_S16P)) {
      std::memcpy(samples, f->data[0], sizeof(int16_t) * kG7231FrameSamples);
      got = true;
    }
    Av().av_frame_unref(f);
  }
  return got;
}

void G7231CoreClose(G7231Core* core) {
  if (!core) return;
  Av().av_frame_free(&core->frame);
  Av().av_packet_free(&core->pkt);
  Av().avcodec_free_context(&core->ctx);
  AcDelete(core);
}

} }
