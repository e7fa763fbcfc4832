// AAC decoder entry layer: an ADTS AAC byte stream, cut anywhere, in; interleaved 16-bit PCM out.
#ifndef KAVRO_AUDIOCODECS_AACDEC_H
#define KAVRO_AUDIOCODECS_AACDEC_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

// Status numbers of the decoder entry layer.
enum AacDecStatus {
  kAacDecOk = 0,
  kAacDecNull = 1,
  kAacDecInLen = 2,
  kAacDecAlloc = 4,
  kAacDecFailed = 5,
  kAacDecMoreData = 6,
  kAacDecNoOutSize = 7,
  kAacDecCorrupt = 8,
};

// Results of the decoding core.
enum AacCoreResult {
  kAacCoreOk = 0,
  kAacCoreUnderflow = -1,     // more data needed
  kAacCoreNullPointer = -2,
  kAacCoreBadAdts = -3,
  kAacCoreInvalidFrame = -5,
  kAacCoreTooManyChannels = -13,
  kAacCoreSpectral = -24,
};

struct AacDecInfo {
  int bitRate;
  int nChans;
  int sampRate;
  int bitsPerSample;
  int outputSamps;
  int profile;
  int format;  // 1 ADTS
  int tnsUsed;
  int pnsUsed;
  int frameCount;
  int rawBlocksLeft;
};

struct AacDecCore;

constexpr int kAacDecStagingBytes = 12288;
constexpr int kAacDecFrameCapacity = 4608;
constexpr int kAacDecMinRoom = 4096;

struct AacDecState {
  AacDecInfo info;
  AacDecCore* core;         // the core's workspace
  unsigned char* staging;   // kAacDecStagingBytes
  int skipped;
  int staged;
  int OutSize;
  int outSizeSet;
  int firstFrameDone;
};

int AAC_DEC_Init(AacDecState** state);
int AAC_DEC_Reset(AacDecState** state);
int AAC_DEC_GetSize(AacDecState** state, int len, int* room);
// Whole-input decode. out->buflen, when positive, bounds the bytes written.
int AAC_DEC_Decode(AacDecState* state, const unsigned char* in, int len, AudioBuf* out);
int AAC_DEC_Decode_Frame(AacDecState* state, const unsigned char* in, int len, Audio_FrameInfo* out);
int AAC_DEC_Cleanup(AacDecState** state);
const char* AACDec_GetVersion();

// The decoding core. Finds the next ADTS frame in buf and decodes it. *skipped is the number of
// bytes before its sync word (all of them when there is none); on success *consumed covers the
// skipped bytes and the frame, pcm holds *samples interleaved samples (all channels) and info
// describes the frame.
AacDecCore* AacDecCoreOpen();
void AacDecCoreClose(AacDecCore* core);
int AacDecCoreDecode(AacDecCore* core, const unsigned char* buf, int len, int* skipped, int* consumed,
                     const short** pcm, int* samples, AacDecInfo* info);

} }

#endif
