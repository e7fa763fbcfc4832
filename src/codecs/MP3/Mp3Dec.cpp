// MP3 decoder entry layer: ID3 tags are skipped and Layer III frames staged one at a time across
// calls; each frame is decoded by libavcodec's fixed-point MP3 decoder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Common/CodecMemory.h"
#include "MP2/MpaCore.h"
#include "MP2/MpaHeader.h"
#include "MP3/Mp3.h"

namespace Kavro { namespace AudioCodecs {

namespace {

enum Element { kSeek = 0, kId3v2 = 1, kId3v1 = 2, kFrame = 3 };

// The element the probe starts, with its size; 0 when the probe starts none.
int Examine(const unsigned char* p, int* element) {
  if (p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;  // not a syncsafe size
    const int size = (p[6] << 21 | p[7] << 14 | p[8] << 7 | p[9]) + 10 + ((p[5] & 0x10) ? 10 : 0);
    *element = kId3v2;
    return size;
  }
  if (p[0] == 'T' && p[1] == 'A' && p[2] == 'G') {
    *element = kId3v1;
    return 128;
  }
  MpaHeader h;
  if (!MpaParseHeader(p, &h) || h.layer != 3 || h.kbps <= 0) return 0;
  *element = kFrame;
  return MpaHeaderFrameBytes(h);
}

uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// True for the Info or Xing frame an encoder puts first: it describes the stream and holds no
// audio. Its encoder tag, when there is one, gives the delay and padding to cut.
bool TakeInfoFrame(Mp3DecState* s, const unsigned char* f, int size) {
  MpaHeader h;
  if (!MpaParseHeader(f, &h)) return false;
  const int side = h.version == 3 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  int at = 4 + (h.protection ? 2 : 0) + side;
  if (at + 8 > size) return false;
  if (std::memcmp(f + at, "Info", 4) != 0 && std::memcmp(f + at, "Xing", 4) != 0) return false;
  const uint32_t flags = Be32(f + at + 4);
  at += 8;
  int64_t frames = 0;
  if (flags & 1) {
    if (at + 4 > size) return true;
    frames = Be32(f + at);
    at += 4;
  }
  at += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  // Encoder name (9 bytes), then 12 bytes of levels and flags, then 12 bits each of delay and
  // padding.
  if (at + 24 > size) return true;
  const unsigned char* tag = f + at;
  if (std::memcmp(tag, "LAME", 4) != 0 && std::memcmp(tag, "Lavf", 4) != 0 && std::memcmp(tag, "Lavc", 4) != 0)
    return true;
  const int delay = (tag[21] << 4) | (tag[22] >> 4);
  const int padding = ((tag[22] & 0x0F) << 8) | tag[23];
  // The decoder's own delay of 529 samples is part of what the tag counts.
  s->keepFrom = delay + 529;
  if (frames > 0) s->keepUntil = frames * MpaFrameSamples(3, h.version) - padding + 529;
  return true;
}

// Cuts the decoded samples to the part the encoder tag keeps; answers the bytes that stay.
int Trim(Mp3DecState* s, unsigned char* pcm, int bytes, int channels) {
  const int64_t frame = int64_t(channels) * 2;
  const int64_t count = bytes / frame;
  const int64_t from = std::max<int64_t>(0, std::min(count, s->keepFrom - s->decoded));
  const int64_t until = std::max(from, std::min(count, s->keepUntil - s->decoded));
  s->decoded += count;
  if (from > 0) std::memmove(pcm, pcm + from * frame, size_t((until - from) * frame));
  return static_cast<int>((until - from) * frame);
}

// Decodes the staged frame into out; false when the room cannot take it (the frame stays
// staged).
bool DecodeStaged(Mp3DecState* s, unsigned char* out, int64_t room, MpaRunResult* r, AudioBuf* desc) {
  MpaHeader h;
  MpaParseHeader(s->pTempBuf, &h);
  const int64_t need = int64_t(MpaFrameSamples(3, h.version)) * h.channels * 2;
  if (room - r->written < need) return false;
  const bool info = s->framesSeen++ == 0 && TakeInfoFrame(s, s->pTempBuf, s->staged);
  int channels = 0;
  int rate = 0;
  int n = info ? 0 : MpaDecFrame(s->decoder, s->pTempBuf, s->staged, out + r->written, room - r->written,
                                 &channels, &rate);
  if (n > 0) n = Trim(s, out + r->written, n, channels);
  s->staged = 0;
  s->element = kSeek;
  if (n > 0) {
    r->written += n;
    r->frames++;
    desc->depth = 16;
    desc->channels = channels;
    desc->fs = rate;
    desc->offset = channels * 2;
  }
  return true;
}

MpaRunResult Run(Mp3DecState* s, const unsigned char* in, int len, unsigned char* out, int64_t room, int64_t minRoom,
              AudioBuf* desc) {
  MpaRunResult r;
  int pos = 0;
  for (;;) {
    if (minRoom > 0 && room - r.written < minRoom) break;
    if (s->element == kSeek) {
      const int n = std::min(10 - s->probed, len - pos);
      std::memcpy(s->probe + s->probed, in + pos, size_t(n));
      s->probed += n;
      pos += n;
      if (s->probed < 10) break;
      int element = kSeek;
      const int size = Examine(s->probe, &element);
      if (size < 10) {
        std::memmove(s->probe, s->probe + 1, 9);
        s->probed = 9;
        continue;
      }
      s->element = element;
      s->remaining = size - 10;
      s->probed = 0;
      if (element == kFrame) {
        std::memcpy(s->pTempBuf, s->probe, 10);
        s->staged = 10;
      }
      continue;
    }
    if (s->element != kFrame) {
      const int n = std::min(s->remaining, len - pos);
      pos += n;
      s->remaining -= n;
      if (s->remaining > 0) break;
      s->element = kSeek;
      continue;
    }
    const int n = std::min(s->remaining, len - pos);
    std::memcpy(s->pTempBuf + s->staged, in + pos, size_t(n));
    s->staged += n;
    s->remaining -= n;
    pos += n;
    if (s->remaining > 0) break;
    if (!DecodeStaged(s, out, room, &r, desc)) break;
  }
  r.taken = pos;
  return r;
}

}  // namespace

int MP3_dec_init(Mp3DecState** state) {
  if (!state) return -1;
  Mp3DecState* s = AcNew<Mp3DecState>();
  if (!s) {
    std::puts("malloc decoder invalid");
    return -1;
  }
  s->keepUntil = INT64_MAX;
  s->decoder = MpaDecOpen(true);
  if (!s->decoder) {
    std::puts("malloc decoder invalid");
    AcDelete(s);
    return -1;
  }
  *state = s;
  return 0;
}

int MP3_dec_reset(Mp3DecState* s) {
  if (!s) return -2;
  MpaDecCore* decoder = s->decoder;
  const int room = s->room;
  std::memset(s, 0, sizeof(*s));
  s->decoder = decoder;
  s->room = room;
  s->keepUntil = INT64_MAX;
  return 0;
}

int MP3_dec_GetSize(Mp3DecState** state, int len, int* room) {
  if (!state || !*state || !room) return -1;
  if (len == 0) return -2;
  const int64_t n = int64_t(len < 0 ? 0 : len) / 200 * 2304 + 13824;
  (*state)->room = static_cast<int>(std::min<int64_t>(n, INT32_MAX));
  *room = (*state)->room;
  return 0;
}

int MP3_dec(Mp3DecState* s, const unsigned char* in, int len, AudioBuf* out) {
  if (!s || !in || !out || !out->pData) return -2;
  if (len <= 0) return -3;
  out->datalen = 0;
  const int64_t room = out->buflen > 0 ? out->buflen : INT32_MAX;
  MpaRunResult r = Run(s, in, len, static_cast<unsigned char*>(out->pData), room, 0, out);
  out->datalen = static_cast<int32_t>(r.written);
  s->untaken = len - r.taken;
  return 0;
}

int MP3_dec_Frame(Mp3DecState* s, const unsigned char* in, int len, Audio_FrameInfo* out) {
  if (!s || !in || !out || !out->pData) return -2;
  if (len <= 0) return -3;
  out->datalen = 0;
  out->simple_number = 0;
  out->frame_number = 0;
  out->left_data = len;
  AudioBuf desc;
  std::memset(&desc, 0, sizeof(desc));
  MpaRunResult r = Run(s, in, len, static_cast<unsigned char*>(out->pData), s->room, 4608, &desc);
  DescribeMpaRun(r, desc, len, out);
  return 0;
}

int MP3_dec_deInit(Mp3DecState* s) {
  if (!s) return -2;
  MpaDecClose(s->decoder);
  AcDelete(s);
  return 0;
}

const char* mp3Dec_GetVersion() { return "317883"; }

} }
