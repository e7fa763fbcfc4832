// MP3 entry layers: interleaved 16-bit PCM to MPEG audio Layer III frames (shine), and an MP3
// byte stream, cut anywhere and possibly carrying ID3 tags, back to 16-bit PCM.
#ifndef KAVRO_AUDIOCODECS_MP3_H
#define KAVRO_AUDIOCODECS_MP3_H

#include <cstdint>

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

struct MpaDecCore;

struct Mp3EncParams {
  int32_t sampleRate;
  int32_t bitRate;   // bit/s in; whole kbit/s after set-format
  int32_t channels;  // low 4 bits
  int32_t options;   // low 4 bits 1: no bit reservoir (the shine core always keeps one)
};

struct Mp3EncState {
  int configured;
  int version;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  int sampleRateIndex;
  int bitRateIndex;
  int sampleRate;
  int channels;
  int samplesPerFrame;  // all channels
  int largestFrame;     // bytes, the padding byte included
  int padded;           // the frame bytes have a remainder: some frames carry a padding byte
  int16_t staging[2304];
  int staged;
  // The core writes its bit stream in words, not in frames: bytes are held here until they
  // make a whole frame.
  unsigned char stream[4096];
  int streamBytes;
  void* shine;
};

constexpr int kMp3EncRoom = -9;  // the output room cannot take the frames the input completes

int MP3_enc_init(Mp3EncState** state);
int MP3_enc_setFormat(Mp3EncState* state, Mp3EncParams* params);
// room: the bytes out may take.
int MP3_enc(Mp3EncState* state, AudioBuf* in, unsigned char* out, int64_t room, int* outLen);
int MP3_enc_deInit(Mp3EncState* state);
const char* mp3Enc_GetVersion();

constexpr int kMp3StagingBytes = 2048;

struct Mp3DecState {
  unsigned char pTempBuf[kMp3StagingBytes];
  int staged;
  int element;    // 0 looking for a header, 1 ID3v2 tag, 2 ID3v1 tag, 3 MPEG audio frame
  int remaining;  // bytes of the element still to come
  int frameSize;
  unsigned char probe[10];
  int probed;
  int framesSeen;  // frames since the last reset; the first may be an Info frame
  // Encoder delay and padding from the Info frame's encoder tag, in samples per channel: the
  // decoded samples kept are those from `keepFrom` up to `keepUntil`.
  int64_t decoded;
  int64_t keepFrom;
  int64_t keepUntil;
  int room;        // output room of the frame-wise decode
  int untaken;     // input bytes the last plain decode left for want of room
  MpaDecCore* decoder;
};

int MP3_dec_init(Mp3DecState** state);
int MP3_dec_reset(Mp3DecState* state);
int MP3_dec_GetSize(Mp3DecState** state, int len, int* room);
// Whole-input decode. out->buflen, when positive, bounds the bytes written; the input it could
// not take is counted in state->untaken.
int MP3_dec(Mp3DecState* state, const unsigned char* in, int len, AudioBuf* out);
int MP3_dec_Frame(Mp3DecState* state, const unsigned char* in, int len, Audio_FrameInfo* out);
int MP3_dec_deInit(Mp3DecState* state);
const char* mp3Dec_GetVersion();

} }

#endif
