/*
 * Runs one libavcodec encoder or decoder per call and collects its output in a vector. Each public
 * function builds its own Context, so nothing carries over between calls, and Open configures it
 * before any data goes in. Input is then sent piece by piece, with the output drained after each
 * send, and a null send at the end releases what the codec still holds. A failed open, or a failed
 * send of input, returns an empty vector and drops what was collected before it.
 */
#include "AvPeer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace avpeer {

namespace {

// Owns all three objects, so an early return needs no cleanup. Pass it by reference, since a copy
// would free them twice.
struct Context {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Context() {
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
  }
};

// Opens as mono; rate, layout and format must be set before avcodec_open2. A codec name the
// library does not know arrives here as a null codec and gives false.
bool Open(Context& c, const AVCodec* codec, int rate, int64_t bitRate, int bitsPerCodedSample) {
  if (!codec || !c.pkt || !c.frame) return false;
  c.ctx = avcodec_alloc_context3(codec);
  if (!c.ctx) return false;
  c.ctx->sample_rate = rate;
  av_channel_layout_default(&c.ctx->ch_layout, 1);
  c.ctx->bit_rate = bitRate;
  if (bitsPerCodedSample) c.ctx->bits_per_coded_sample = bitsPerCodedSample;
  if (av_codec_is_encoder(codec)) c.ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  return avcodec_open2(c.ctx, codec, nullptr) == 0;
}

void TakeFrames(Context& c, std::vector<int16_t>& out) {
  while (avcodec_receive_frame(c.ctx, c.frame) == 0) {
    // Reads one plane as 16-bit samples, so this suits mono decoders with S16 output;
    // DecodePackets has its own loop for float and more channels.
    const int16_t* s = reinterpret_cast<const int16_t*>(c.frame->data[0]);
    out.insert(out.end(), s, s + c.frame->nb_samples);
    av_frame_unref(c.frame);
  }
}

void TakePackets(Context& c, std::vector<uint8_t>& out) {
  while (avcodec_receive_packet(c.ctx, c.pkt) == 0) {
    out.insert(out.end(), c.pkt->data, c.pkt->data + c.pkt->size);
    av_packet_unref(c.pkt);
  }
}

}  // namespace

std::vector<int16_t> Decode(const std::string& decoder, const std::vector<uint8_t>& data, int rate,
                            int bitsPerCodedSample, size_t packetBytes) {
  Context c;
  std::vector<int16_t> out;
  if (!Open(c, avcodec_find_decoder_by_name(decoder.c_str()), rate, 0, bitsPerCodedSample)) return out;
  for (size_t pos = 0; pos < data.size(); pos += packetBytes) {
    const size_t n = std::min(packetBytes, data.size() - pos);
    // av_new_packet adds the zeroed padding that decoders may read past the end, which a pointer
    // into data would lack.
    if (av_new_packet(c.pkt, static_cast<int>(n)) != 0) return {};
    std::memcpy(c.pkt->data, data.data() + pos, n);
    const int r = avcodec_send_packet(c.ctx, c.pkt);
    av_packet_unref(c.pkt);
    if (r != 0) return {};
    TakeFrames(c, out);
  }
  avcodec_send_packet(c.ctx, nullptr);
  TakeFrames(c, out);
  return out;
}

std::vector<int16_t> DecodePackets(const std::string& decoder, const std::vector<std::vector<uint8_t>>& packets,
                                   int rate, int channels, int* outRate) {
  Context c;
  std::vector<int16_t> out;
  if (!Open(c, avcodec_find_decoder_by_name(decoder.c_str()), rate, 0, 0)) return out;
  auto take = [&]() {
    while (avcodec_receive_frame(c.ctx, c.frame) == 0) {
      const AVFrame* f = c.frame;
      const int ch = f->ch_layout.nb_channels;
      const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
      const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format));
      for (int i = 0; i < f->nb_samples; ++i) {
        for (int k = 0; k < ch; ++k) {
          // Planar audio has a plane per channel; packed audio interleaves in plane 0, where frame
          // 3, channel 1 of stereo is index 7.
          const int plane = planar ? k : 0;
          const int index = planar ? i : i * ch + k;
          double v = 0;
          if (packed == AV_SAMPLE_FMT_FLT) v = reinterpret_cast<const float*>(f->extended_data[plane])[index] * 32768.0;
          else if (packed == AV_SAMPLE_FMT_S16) v = reinterpret_cast<const int16_t*>(f->extended_data[plane])[index];
          // A float of 1.0 scales to 32768 and is held at 32767 instead of leaving the 16-bit
          // range.
          out.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v))));
        }
      }
      if (outRate) *outRate = f->sample_rate;
      av_frame_unref(c.frame);
    }
  };
  // Open asked for one channel, and the layout has to be in place before opening, so another count
  // needs a new context.
  if (c.ctx->ch_layout.nb_channels != channels) {
    avcodec_free_context(&c.ctx);
    c.ctx = avcodec_alloc_context3(avcodec_find_decoder_by_name(decoder.c_str()));
    if (!c.ctx) return {};
    c.ctx->sample_rate = rate;
    av_channel_layout_default(&c.ctx->ch_layout, channels);
    if (avcodec_open2(c.ctx, avcodec_find_decoder_by_name(decoder.c_str()), nullptr) != 0) return {};
  }
  for (const auto& p : packets) {
    if (av_new_packet(c.pkt, static_cast<int>(p.size())) != 0) return {};
    std::memcpy(c.pkt->data, p.data(), p.size());
    const int r = avcodec_send_packet(c.ctx, c.pkt);
    av_packet_unref(c.pkt);
    if (r != 0) return {};
    take();
  }
  avcodec_send_packet(c.ctx, nullptr);
  take();
  return out;
}

std::vector<uint8_t> Encode(const std::string& encoder, const std::vector<int16_t>& pcm, int rate, int64_t bitRate) {
  Context c;
  std::vector<uint8_t> out;
  if (!Open(c, avcodec_find_encoder_by_name(encoder.c_str()), rate, bitRate, 0)) return out;
  // A frame_size of 0 means the encoder takes any count, so 1024 is used; the last chunk may be
  // shorter.
  const int frameSize = c.ctx->frame_size > 0 ? c.ctx->frame_size : 1024;
  for (size_t pos = 0; pos < pcm.size(); pos += frameSize) {
    const int n = static_cast<int>(std::min<size_t>(frameSize, pcm.size() - pos));
    // The encoder may still hold the previous buffer, so each round drops this reference and
    // allocates a new one. The fields below come first because av_frame_get_buffer sizes the
    // buffer from them.
    av_frame_unref(c.frame);
    c.frame->nb_samples = n;
    c.frame->format = AV_SAMPLE_FMT_S16;
    c.frame->sample_rate = rate;
    av_channel_layout_default(&c.frame->ch_layout, 1);
    if (av_frame_get_buffer(c.frame, 0) != 0) return {};
    std::memcpy(c.frame->data[0], pcm.data() + pos, n * sizeof(int16_t));
    if (avcodec_send_frame(c.ctx, c.frame) != 0) return {};
    TakePackets(c, out);
  }
  avcodec_send_frame(c.ctx, nullptr);
  TakePackets(c, out);
  return out;
}

}  // namespace avpeer
