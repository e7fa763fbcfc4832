// MP2 decoder entry layer: header search, free-format size search and frame assembly across
// calls; each assembled frame is decoded by libavcodec's MPEG audio decoder.
#include <algorithm>
#include <cstring>

#include "Common/CodecMemory.h"
#include "MP2/MpaCore.h"
#include "MP2/MpaHeader.h"
#include "MP2/Mp2.h"

namespace Kavro { namespace AudioCodecs {

namespace {

constexpr uint32_t kFreeFormatMask = 0xFFFE0C00u;  // sync, version, layer and sample rate

uint32_t Word(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Takes the header at the start of the assembly; false when it is not one.
bool TakeHeader(Mp2DecState* s) {
  MpaHeader h;
  if (!MpaParseHeader(s->assembly, &h)) return false;
  s->layer = h.layer;
  s->halfRate = h.version != 3;
  s->mpeg25 = h.version == 0;
  s->sampleRate = h.sampleRate;
  s->bitRate = h.kbps;
  s->channels = h.channels;
  s->mode = h.mode;
  s->protection = h.protection;
  s->padding = h.padding;
  if (h.kbps > 0) {
    s->expected = MpaHeaderFrameBytes(h);
  } else if (s->freeFormatSize > 0) {
    s->expected = s->freeFormatSize + (h.layer == 1 ? 4 * h.padding : h.padding);
  } else {
    s->expected = -1;
  }
  return true;
}

void DropByte(Mp2DecState* s) {
  std::memmove(s->assembly, s->assembly + 1, size_t(s->assembled - 1));
  s->assembled--;
}

// Copies input until the assembly holds `want` bytes; true when it does.
bool Fill(Mp2DecState* s, int want, const unsigned char* in, int len, int* pos) {
  const int n = std::min(want - s->assembled, len - *pos);
  if (n > 0) {
    std::memcpy(s->assembly + s->assembled, in + *pos, size_t(n));
    s->assembled += n;
    *pos += n;
  }
  return s->assembled >= want;
}

// Searches the bytes added from `start` on for the next free-format header; on a match the
// frame ends before it and the bytes behind it go back to the input.
void SearchFreeFormat(Mp2DecState* s, int start, int* pos) {
  const uint32_t first = Word(s->assembly) & kFreeFormatMask;
  for (int i = std::max(4, start - 3); i + 4 <= s->assembled; ++i) {
    if ((Word(s->assembly + i) & kFreeFormatMask) != first) continue;
    const int pad = s->layer == 1 ? 4 * s->padding : s->padding;
    if (i - pad < 4) continue;
    s->freeFormatSize = i - pad;
    std::memcpy(s->nextHeader, s->assembly + i, 4);
    s->haveNextHeader = 1;
    *pos -= s->assembled - (i + 4);
    s->assembled = i;
    TakeHeader(s);
    return;
  }
  if (s->assembled >= kMp2AssemblyBytes) {
    s->expected = 0;
    DropByte(s);
  }
}

// Decodes the assembled frame. A free-format frame goes to the decoder under the header of the
// smallest listed bit rate whose frame holds it, zero-filled up to that size.
int DecodeFrame(Mp2DecState* s, unsigned char* out, int64_t room, int* channels, int* rate) {
  unsigned char frame[kMp2AssemblyBytes + 256];
  std::memcpy(frame, s->assembly, size_t(s->assembled));
  int size = s->assembled;
  MpaHeader h;
  if (!MpaParseHeader(frame, &h)) return -1;
  if (h.kbps == 0) {
    int index = 1;
    for (; index < 15; ++index) {
      if (MpaFrameBytes(h.layer, h.version, MpaKbps(h.layer, h.version, index), h.sampleRate, 0) >= size) break;
    }
    if (index == 15) return -1;
    const int padded = MpaFrameBytes(h.layer, h.version, MpaKbps(h.layer, h.version, index), h.sampleRate, 0);
    if (padded > int(sizeof(frame))) return -1;
    frame[2] = static_cast<unsigned char>((index << 4) | (frame[2] & 0x0C) | (frame[2] & 1));
    std::memset(frame + size, 0, size_t(padded - size));
    size = padded;
  }
  return MpaDecFrame(s->core, frame, size, out, room, channels, rate);
}

// The framing loop of both decodes. It stops when the input is used up, or before a step that
// needs more output room than is left (minRoom: the frame-wise decode's fixed limit).
MpaRunResult Run(Mp2DecState* s, const unsigned char* in, int len, unsigned char* out, int64_t room, int64_t minRoom,
              AudioBuf* desc) {
  MpaRunResult r;
  int pos = 0;
  for (;;) {
    if (minRoom > 0 && (room - r.written < minRoom || pos >= len)) break;
    if (s->expected == 0) {
      if (s->haveNextHeader) {
        std::memcpy(s->assembly, s->nextHeader, 4);
        s->assembled = 4;
        s->haveNextHeader = 0;
      } else if (!Fill(s, 4, in, len, &pos)) {
        break;
      }
      if (!TakeHeader(s)) {
        DropByte(s);
        s->freeFormatSize = 0;
      }
      continue;
    }
    if (s->expected < 0) {
      const int start = s->assembled;
      Fill(s, kMp2AssemblyBytes, in, len, &pos);
      SearchFreeFormat(s, start, &pos);
      if (s->expected < 0) break;  // more input needed
      continue;
    }
    s->expected = std::min(s->expected, kMp2AssemblyBytes);
    if (!Fill(s, s->expected, in, len, &pos)) break;
    const int64_t need = int64_t(MpaFrameSamples(s->layer, s->halfRate ? 2 : 3)) * s->channels * 2;
    if (room - r.written < need) break;  // the frame stays assembled for the next call
    int channels = 0;
    int rate = 0;
    const int n = DecodeFrame(s, out + r.written, room - r.written, &channels, &rate);
    s->assembled = 0;
    s->expected = 0;
    if (n <= 0) continue;  // a frame that does not decode is dropped
    r.written += n;
    r.frames++;
    desc->fs = rate;
    desc->depth = 16;
    desc->channels = channels;
    desc->offset = 2 * channels;
  }
  r.taken = pos;
  return r;
}

}  // namespace

int MP2L2_dec_init(Mp2DecState** state) {
  if (!state) return -1;
  Mp2DecState* s = AcNew<Mp2DecState>();
  if (!s) return -2;
  s->core = MpaDecOpen(false);
  if (!s->core) {
    AcDelete(s);
    return -2;
  }
  *state = s;
  return 0;
}

int MP2L2_dec_reset(Mp2DecState* s) {
  if (!s) return -1;
  MpaDecCore* core = s->core;
  std::memset(s, 0, sizeof(*s));
  s->core = core;
  return 0;
}

int MP2L2_dec_GetSize(Mp2DecState** state, int len, int* room) {
  if (!state || !*state || !room) return -1;
  if (len == 0) return -2;
  const int64_t n = int64_t(len < 0 ? 0 : len) / 200 * 2304 + 13824;
  (*state)->room = static_cast<int>(std::min<int64_t>(n, INT32_MAX));
  *room = (*state)->room;
  return 0;
}

int MP2L2_dec(Mp2DecState* s, const unsigned char* in, int len, AudioBuf* out) {
  if (len < 1) return -10;
  if (!s || !in || !out || !out->pData) return -1;
  out->datalen = 0;
  const int64_t room = out->buflen > 0 ? out->buflen : INT32_MAX;
  MpaRunResult r = Run(s, in, len, static_cast<unsigned char*>(out->pData), room, 0, out);
  out->datalen = static_cast<int32_t>(r.written);
  s->untaken = len - r.taken;
  return 0;
}

int MP2L2_dec_Frame(Mp2DecState* s, const unsigned char* in, int len, Audio_FrameInfo* out) {
  if (len < 1) return -10;
  if (!s || !in || !out || !out->pData) return -1;
  out->datalen = 0;
  out->simple_number = 0;
  out->frame_number = 0;
  out->left_data = len;
  AudioBuf desc;
  std::memset(&desc, 0, sizeof(desc));
  MpaRunResult r = Run(s, in, len, static_cast<unsigned char*>(out->pData), s->room, kMp2MinRoom, &desc);
  DescribeMpaRun(r, desc, len, out);
  return 0;
}

int MP2L2_dec_deInit(Mp2DecState* s) {
  if (!s) return -1;
  MpaDecClose(s->core);
  AcDelete(s);
  return 0;
}

const char* MP2L2_dec_GetVersion() { return "317879"; }

} }
