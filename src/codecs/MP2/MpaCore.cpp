// The libavcodec side of the MPEG audio entry layers.
#include "MP2/MpaCore.h"

#include <cstring>

#include "Common/AvLib.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

constexpr int kLayer2Samples = 1152;
// Capacity of the decoder's reused packet; longer frames are refused by MpaDecFrame.
constexpr int kLargestFrame = 2048;

// Nothing of the library reaches the standard streams: the offset lifts every level above what
// the logger prints.
constexpr int kQuiet = 190;

}  // namespace

// Owns its three library objects, which MpaEncClose frees. pts counts samples per channel,
// matching the time base of 1/sampleRate: 0, 1152, 2304.
struct MpaEncCore {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int channels = 0;
  int64_t pts = 0;
};

struct MpaDecCore {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
};

// Each stage runs only if the one before succeeded, and all failures meet at a single MpaEncClose,
// which copes with a partly built core.
MpaEncCore* MpaEncOpen(int sampleRate, int channels, int bitRate) {
  const AVCodec* codec = AvFind(&AvLib::avcodec_find_encoder_by_name, "mp2");
  if (!codec || channels < 1 || channels > 2) return nullptr;
  MpaEncCore* core = AcNew<MpaEncCore>();
  if (!core) return nullptr;
  core->channels = channels;
  core->ctx = Av().avcodec_alloc_context3(codec);
  core->frame = Av().av_frame_alloc();
  core->pkt = Av().av_packet_alloc();
  bool ok = core->ctx && core->frame && core->pkt;
  if (ok) {
    AVCodecContext* c = core->ctx;
    c->log_level_offset = kQuiet;
    c->sample_rate = sampleRate;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->bit_rate = bitRate;
    c->time_base = AVRational{1, sampleRate};
    Av().av_channel_layout_default(&c->ch_layout, channels);
    // MpaEncFrame copies a fixed 1152 samples per channel, so a codec opened with another frame
    // size is refused.
    ok = Av().avcodec_open2(c, codec, nullptr) >= 0 && c->frame_size == kLayer2Samples;
  }
  if (ok) {
    // Sample count, format and channel layout must be set before av_frame_get_buffer, which sizes
    // the buffer from them.
    core->frame->nb_samples = kLayer2Samples;
    core->frame->format = AV_SAMPLE_FMT_S16;
    core->frame->sample_rate = sampleRate;
    ok = Av().av_channel_layout_copy(&core->frame->ch_layout, &core->ctx->ch_layout) >= 0 &&
         Av().av_frame_get_buffer(core->frame, 0) >= 0;
  }
  if (!ok) {
    MpaEncClose(core);
    return nullptr;
  }
  return core;
}

int MpaEncFrame(MpaEncCore* core, const int16_t* samples, unsigned char* out, int64_t room) {
  // The encoder may still hold a reference to the previous frame's buffer; this call gives the
  // frame a buffer of its own in that case, so the copy below cannot alter data in use.
  if (!core || !samples || !out || Av().av_frame_make_writable(core->frame) < 0) return -1;
  // Interleaved samples lie in one plane, data[0]: 4608 bytes for stereo, 2304 for mono.
  std::memcpy(core->frame->data[0], samples, size_t(kLayer2Samples) * core->channels * 2);
  core->frame->pts = core->pts;
  core->pts += kLayer2Samples;
  if (Av().avcodec_send_frame(core->ctx, core->frame) < 0) return -1;
  // The Layer II encoder has no delay: each frame sent gives one packet.
  if (Av().avcodec_receive_packet(core->ctx, core->pkt) < 0) return -1;
  const int size = core->pkt->size;
  // A packet that does not fit is lost, because the encoder has already moved on. MP2L2_enc
  // therefore checks the room for whole frames beforehand.
  const bool fits = size > 0 && size <= room;
  if (fits) std::memcpy(out, core->pkt->data, size_t(size));
  Av().av_packet_unref(core->pkt);
  return fits ? size : -1;
}

void MpaEncClose(MpaEncCore* core) {
  if (!core) return;
  // The library's free functions accept null objects, so this also serves an open that failed
  // halfway.
  Av().av_frame_free(&core->frame);
  Av().av_packet_free(&core->pkt);
  Av().avcodec_free_context(&core->ctx);
  AcDelete(core);
}

MpaDecCore* MpaDecOpen(bool layer3) {
  const AVCodec* codec = AvFind(&AvLib::avcodec_find_decoder_by_name, layer3 ? "mp3" : "mp2");
  if (!codec) return nullptr;
  MpaDecCore* core = AcNew<MpaDecCore>();
  if (!core) return nullptr;
  core->ctx = Av().avcodec_alloc_context3(codec);
  core->frame = Av().av_frame_alloc();
  core->pkt = Av().av_packet_alloc();
  bool ok = core->ctx && core->frame && core->pkt;
  if (ok) {
    core->ctx->log_level_offset = kQuiet;
    // This is only a request: the decoder may still deliver planar samples, and MpaDecFrame
    // handles both layouts.
    core->ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    ok = Av().avcodec_open2(core->ctx, codec, nullptr) >= 0 && Av().av_new_packet(core->pkt, kLargestFrame) >= 0;
  }
  if (!ok) {
    MpaDecClose(core);
    return nullptr;
  }
  return core;
}

// Decodes one whole frame to interleaved 16-bit PCM and returns the bytes written, which is 0 if
// the decoder gave no samples. On -1, out may already hold part of the output.
int MpaDecFrame(MpaDecCore* core, const unsigned char* frame, int size, unsigned char* out, int64_t room,
                int* channels, int* rate) {
  if (!core || !frame || size < 4 || size > kLargestFrame || !out) return -1;
  // The packet keeps its buffer (and the zero padding behind it) across frames.
  std::memcpy(core->pkt->data, frame, size_t(size));
  // Clears what a longer earlier frame left behind this one.
  std::memset(core->pkt->data + size, 0, size_t(kLargestFrame - size));
  // Only the stated size shrinks; the buffer keeps its 2048 bytes for the next frame.
  core->pkt->size = size;
  if (Av().avcodec_send_packet(core->ctx, core->pkt) < 0) {
    // Drops the decoder's internal state after a refused packet, so the next frame starts afresh.
    Av().avcodec_flush_buffers(core->ctx);
    return -1;
  }
  int written = 0;
  for (;;) {
    int r = Av().avcodec_receive_frame(core->ctx, core->frame);
    // EAGAIN means the decoder wants another packet, which is the normal end of this loop.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    AVFrame* f = core->frame;
    const int ch = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    const int64_t bytes = int64_t(n) * ch * 2;
    const bool planar = f->format == AV_SAMPLE_FMT_S16P;
    // The size is compared with what remains of room before anything is written; a stereo frame of
    // 1152 samples needs 4608 bytes.
    if (ch < 1 || ch > 2 || (!planar && f->format != AV_SAMPLE_FMT_S16) || bytes > room - written) {
      Av().av_frame_unref(f);
      return -1;
    }
    int16_t* dst = reinterpret_cast<int16_t*>(out + written);
    if (planar) {
      for (int c = 0; c < ch; ++c) {
        const int16_t* src = reinterpret_cast<const int16_t*>(f->extended_data[c]);
        // Interleaves one channel at a time: in stereo, sample 5 of channel 1 lands at index 5 * 2
        // + 1 = 11.
        for (int i = 0; i < n; ++i) dst[i * ch + c] = src[i];
      }
    } else {
      std::memcpy(dst, f->data[0], size_t(bytes));
    }
    written += static_cast<int>(bytes);
    *channels = ch;
    *rate = f->sample_rate;
    Av().av_frame_unref(f);
  }
  return written;
}

// Accepts null and a partly built core, as MpaDecOpen needs on its failure path.
void MpaDecClose(MpaDecCore* core) {
  if (!core) return;
  Av().av_frame_free(&core->frame);
  Av().av_packet_free(&core->pkt);
  Av().avcodec_free_context(&core->ctx);
  AcDelete(core);
}

} }
