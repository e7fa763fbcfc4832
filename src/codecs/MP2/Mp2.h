// MP2 entry layers: interleaved 16-bit PCM to MPEG audio Layer II frames, and an MPEG audio byte
// stream, cut anywhere, back to PCM.
#ifndef KAVRO_AUDIOCODECS_MP2_H
#define KAVRO_AUDIOCODECS_MP2_H

#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

struct MpaEncCore;
struct MpaDecCore;

constexpr int kMp2FrameSamples = 1152;
constexpr int kMp2AssemblyBytes = 1792;
constexpr int kMp2MinRoom = 4608;  // one stereo frame of PCM

struct Mp2EncParams {
  int32_t sampleRate;
  int32_t bitRate;  // bit/s
  int32_t channels;
};

struct Mp2EncState {
  int configured;
  int channels;
  int sampleRate;
  int bitRate;  // whole kbit/s x 1000
  int halfRate;
  int bitRateIndex;
  int sampleRateIndex;
  int largestFrame;  // bytes, the padding byte included
  int16_t staging[2 * kMp2FrameSamples];
  int staged;  // samples per channel
  MpaEncCore* core;
};

// Answers of the encoder (the table of the entry layer, and the room check).
constexpr int kMp2EncRoom = -7;  // the output room cannot take the frames the input completes

int MP2L2_enc_init(Mp2EncState** state);
int MP2L2_enc_setFormat(Mp2EncState* state, const Mp2EncParams* params);
// room: the bytes out may take.
int MP2L2_enc(Mp2EncState* state, AudioBuf* in, unsigned char* out, int64_t room, int* outLen);
int MP2L2_enc_deInit(Mp2EncState* state);
const char* MP2L2_enc_GetVersion();

struct Mp2DecState {
  unsigned char assembly[kMp2AssemblyBytes];
  int assembled;
  int expected;  // 0 no header, -1 free-format size searched, above 0 bytes of the frame
  unsigned char nextHeader[4];
  int haveNextHeader;
  int freeFormatSize;  // without the padding
  int layer;           // 1, 2 or 3
  int halfRate;
  int mpeg25;
  int sampleRate;
  int bitRate;  // kbit/s, 0 for free format
  int channels;
  int mode;
  int protection;
  int padding;
  int room;     // output room of the frame-wise decode
  int untaken;  // input bytes the last plain decode left for want of room
  MpaDecCore* core;
};

int MP2L2_dec_init(Mp2DecState** state);
int MP2L2_dec_reset(Mp2DecState* state);
int MP2L2_dec_GetSize(Mp2DecState** state, int len, int* room);
// Whole-input decode. out->buflen, when positive, bounds the bytes written; the input it could
// not take is counted in state->untaken.
int MP2L2_dec(Mp2DecState* state, const unsigned char* in, int len, AudioBuf* out);
int MP2L2_dec_Frame(Mp2DecState* state, const unsigned char* in, int len, Audio_FrameInfo* out);
int MP2L2_dec_deInit(Mp2DecState* state);
const char* MP2L2_dec_GetVersion();

} }

#endif
