/*
 * Turns arbitrary slices of an ADTS stream into PCM by collecting them in a staging buffer kept in
 * the state between calls. AAC_DEC_Decode and AAC_DEC_Decode_Frame check their arguments, describe
 * the caller's buffer in an OutView and hand over to Run, which feeds staged bytes to
 * AacDecCoreDecode and maps its results to status numbers. A frame cut by the end of the input
 * stays staged and is completed by the next call, so one state serves one stream at a time.
 * AAC_DEC_Init comes first, AAC_DEC_GetSize must precede the frame-wise decode, and
 * AAC_DEC_Cleanup ends the state.
 */
#include "AAC/AacDec.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// Where one decode call writes: the leading fields shared by AudioBuf and Audio_FrameInfo.
struct OutView {
  unsigned char* data;
  int32_t* fs;
  int32_t* datalen;
  int32_t* depth;
  int32_t* offset;
  int32_t* channels;
  long long room;  // bytes that may be written, -1 without limit
};

// Tests the 12 sync bits and the two layer bits, which are 0 in ADTS. FF F1 and FF F9 pass, while
// FF FB, an MPEG layer III header, does not.
bool IsAdtsStart(const unsigned char* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

void FreeParts(AacDecCore* core, unsigned char* staging) {
  AacDecCoreClose(core);
  AcFreeBytes(staging);
}

// Shared body of both decode operations. fi is set for the frame-wise decode.
int Run(AacDecState* s, const unsigned char* in, int len, OutView& o, Audio_FrameInfo* fi, int capacity) {
  int taken = 0;
  int status = kAacDecOk;
  long long outLen = 0;
  for (;;) {
    int copy = len - taken;
    if (copy > capacity - s->staged) copy = capacity - s->staged;
    // Negative when a whole-input decode, with its larger capacity, left more staged than a
    // frame-wise call allows; nothing is taken then.
    if (copy < 0) copy = 0;
    std::memcpy(s->staging + s->staged, in + taken, size_t(copy));
    s->staged += copy;
    taken += copy;
    if (fi) fi->left_data = len - taken;

    const int before = s->staged;
    int pos = 0;
    // The bare-header test reads up to p[8], so nine bytes must be there. Eight or fewer stay
    // staged for later input.
    while (s->staged - pos > 8) {
      // Checked before decoding, so that a frame is not consumed when the caller has no room left
      // for it.
      if (fi && (o.room < kAacDecMinRoom || fi->frame_number >= AUDIO_MAX_FRAMES_PER_CALL)) break;
      const unsigned char* p = s->staging + pos;
      if (IsAdtsStart(p) && IsAdtsStart(p + 7)) {  // a bare header: an empty frame
        pos += 7;
        continue;
      }
      int skipped = 0, consumed = 0, samples = 0;
      const short* pcm = nullptr;
      int r = AacDecCoreDecode(s->core, p, s->staged - pos, &skipped, &consumed, &pcm, &samples, &s->info);
      s->skipped = skipped;
      if (r == kAacCoreOk) {
        pos += consumed;
        status = kAacDecOk;
        // The first decoded frame only reports its format; its samples are not delivered. Reset
        // clears the flag, so this happens again for the next stream.
        if (!s->firstFrameDone) {
          s->firstFrameDone = 1;
        } else if (samples > 0) {
          const long long bytes = static_cast<long long>(samples) * 2;
          if (o.room >= 0 && bytes > o.room) {
            status = kAacDecFailed;  // the frame does not fit the caller's room
            break;
          }
          std::memcpy(o.data + outLen, pcm, size_t(bytes));
          outLen += bytes;
          if (o.room >= 0) o.room -= bytes;
          if (fi) {
            fi->frame_number++;
            fi->simple_number += samples;
          }
        }
        *o.fs = s->info.sampRate;
        *o.depth = 16;
        *o.channels = s->info.nChans;
        *o.offset = 2 * s->info.nChans;
        continue;
      }
      if (r == kAacCoreInvalidFrame) {
        // Steps past the two sync bytes, otherwise the next search would find the same bad frame
        // again. The clamp after the loop covers a step beyond the staged data.
        pos += skipped + 2;
        status = kAacDecInLen;
        continue;
      }
      if (r == kAacCoreBadAdts) {
        pos += skipped + 7;
        status = kAacDecInLen;
        continue;
      }
      if (r == kAacCoreUnderflow) {
        // Drops the bytes ahead of the sync word but keeps the partial frame, which moves to the
        // front of the staging buffer.
        pos += skipped;
        status = kAacDecMoreData;
      } else if (r == kAacCoreNullPointer) {
        status = kAacDecNull;
      } else if (r == kAacCoreSpectral) {
        pos = s->staged;
        status = kAacDecCorrupt;
      } else {
        pos += skipped + 7;
        status = kAacDecFailed;
      }
      break;
    }
    if (pos > s->staged) pos = s->staged;
    if (pos < 0 || s->staged < 0 || s->staged > before || s->staged > kAacDecStagingBytes) return kAacDecFailed;
    std::memmove(s->staging, s->staging + pos, size_t(s->staged - pos));
    s->staged -= pos;
    *o.datalen = static_cast<int32_t>(outLen);

    const bool full = fi && (o.room < kAacDecMinRoom || fi->frame_number >= AUDIO_MAX_FRAMES_PER_CALL);
    if (taken >= len || full) {
      // Counts input not yet copied to staging. With 10000 bytes given, 4608 taken and the output
      // full, it is 5392 and the caller goes on from byte 4608; passing taken bytes again would
      // stage them twice. 0 does not mean that staging is empty.
      if (fi) fi->left_data = len - taken;
      return status;
    }
    if (s->staged >= capacity && status == kAacDecMoreData) {
      std::fputs("the aac_infile's freamlen is error!!!", stdout);
      s->staged = 0;  // the frame can never be completed here
      return kAacDecFailed;
    }
    if (copy == 0 && pos == 0) return status;  // no progress possible
  }
}

}  // namespace

const char* AACDec_GetVersion() { return "317861"; }

int AAC_DEC_Init(AacDecState** state) {
  if (!state) return kAacDecNull;
  AacDecState* s = AcNew<AacDecState>();
  AacDecCore* core = s ? AacDecCoreOpen() : nullptr;
  unsigned char* staging = core ? AcAllocBytes(kAacDecStagingBytes) : nullptr;
  // Each allocation is tried only after the one before it succeeded, and the caller's pointer is
  // written only when all three did.
  if (!s || !core || !staging) {
    FreeParts(core, staging);
    AcDelete(s);
    return kAacDecAlloc;
  }
  s->core = core;
  s->staging = staging;
  *state = s;
  return kAacDecOk;
}

int AAC_DEC_Reset(AacDecState** state) {
  if (!state) return kAacDecNull;
  AacDecState* s = *state;
  if (!s) return kAacDecAlloc;
  // The new buffers are made first: when that fails the decoder stays as it was.
  AacDecCore* core = AacDecCoreOpen();
  unsigned char* staging = core ? AcAllocBytes(kAacDecStagingBytes) : nullptr;
  if (!core || !staging) {
    FreeParts(core, staging);
    return kAacDecAlloc;
  }
  FreeParts(s->core, s->staging);
  // Also forgets the staged bytes and the output size, so AAC_DEC_GetSize has to be called again
  // before AAC_DEC_Decode_Frame.
  std::memset(s, 0, sizeof(*s));
  s->core = core;
  s->staging = staging;
  return kAacDecOk;
}

int AAC_DEC_GetSize(AacDecState** state, int len, int* room) {
  if (!state || !*state || !room) return kAacDecNull;
  if (len <= 0) return kAacDecInLen;
  // One 2048-byte block for every 13 input bytes, plus one: 1300 bytes give 101 * 2048 = 206848.
  // The product is formed in 64 bits because it passes INT_MAX from a length of 13631475 on.
  long long size = (static_cast<long long>(static_cast<unsigned int>(len)) / 13 + 1) * 2048;
  // Room for one whole frame at least, whatever length the first input had.
  if (size < kAacDecMinRoom) size = kAacDecMinRoom;
  if (size > INT_MAX) size = INT_MAX;
  (*state)->OutSize = static_cast<int>(size);
  (*state)->outSizeSet = 1;
  *room = (*state)->OutSize;
  return kAacDecOk;
}

int AAC_DEC_Decode(AacDecState* s, const unsigned char* in, int len, AudioBuf* out) {
  if (!s || !s->core || !s->staging || !in || !out || !out->pData) return kAacDecNull;
  if (len <= 0) return kAacDecInLen;
  // Without a positive buflen the room is -1 and Run writes unchecked, so the caller must have
  // sized pData for the whole output.
  OutView o{static_cast<unsigned char*>(out->pData), &out->fs, &out->datalen, &out->depth, &out->offset,
            &out->channels, out->buflen > 0 ? static_cast<long long>(out->buflen) : -1};
  out->datalen = 0;
  return Run(s, in, len, o, nullptr, kAacDecStagingBytes);
}

int AAC_DEC_Decode_Frame(AacDecState* s, const unsigned char* in, int len, Audio_FrameInfo* out) {
  if (!s || !s->core || !s->staging || !in || !out || !out->pData) return kAacDecNull;
  if (len <= 0) return kAacDecInLen;
  out->datalen = 0;
  out->simple_number = 0;
  out->frame_number = 0;
  out->left_data = 0;
  if (!s->outSizeSet || s->OutSize < kAacDecMinRoom) {
    std::fputs("aacDecHandle->OutSize is not setted,Please call AAC_DEC_GetSize to set ", stdout);
    return kAacDecNoOutSize;
  }
  // A caller that says how large its buffer is gets no more than that.
  const long long room = out->buflen > 0 && out->buflen < s->OutSize ? out->buflen : s->OutSize;
  OutView o{static_cast<unsigned char*>(out->pData), &out->fs, &out->datalen, &out->depth, &out->offset,
            &out->channels, room};
  // A buflen below kAacDecMinRoom decodes nothing: Run stages input, stops before the first frame
  // and returns with frame_number 0.
  return Run(s, in, len, o, out, kAacDecFrameCapacity);
}

// Clears the caller's pointer, so a second call returns kAacDecNull instead of freeing twice.
int AAC_DEC_Cleanup(AacDecState** state) {
  if (!state || !*state) return kAacDecNull;
  FreeParts((*state)->core, (*state)->staging);
  AcDelete(*state);
  *state = nullptr;
  return kAacDecOk;
}

} }
