// The handle behind an Audio_Handle, its registry nodes and the table that fills the nodes.
#ifndef KAVRO_AUDIOCODECS_REGISTRY_H
#define KAVRO_AUDIOCODECS_REGISTRY_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

typedef int (*NodeInitFn)(void** codecState);
typedef const char* (*NodeVersionFn)(void** codecState);
typedef int (*NodeConfigFn)(void** codecState, AUDIO_CODEC_Config* cfg);
typedef int (*NodeEncodeFn)(void** codecState, AudioBuf* in, Audio_FrameInfo* out);
typedef int (*NodeDecodeFn)(void** codecState, unsigned char* in, int inLen, Audio_FrameInfo* out);
typedef int (*NodeDestroyFn)(void** codecState);

// The five functions of one codec adapter. An encoder fills `encode`, a decoder `decode`.
struct AdapterFunctions {
  NodeInitFn init;
  NodeVersionFn getVersion;
  NodeConfigFn config;
  NodeEncodeFn encode;
  NodeDecodeFn decode;
  NodeDestroyFn destroy;
};

struct AUDIO_CODEC_Node {
  AUDIO_CODEC_TYPE type;
  NodeInitFn init;
  NodeVersionFn getVersion;
  NodeConfigFn config;
  NodeEncodeFn encode;
  NodeDecodeFn decode;
  NodeDestroyFn destroy;
  AUDIO_CODEC_Node* next;
};

constexpr int kEncoderCount = 11;
constexpr int kDecoderCount = 11;
// Registration order of the two lists.
extern const AUDIO_CODEC_TYPE kEncoderOrder[kEncoderCount];
extern const AUDIO_CODEC_TYPE kDecoderOrder[kDecoderCount];

struct AUDIO_CODEC_Handle {
  unsigned int configured;
  unsigned int type;
  unsigned int kind;  // 0 encoder, 1 decoder, 255 none
  unsigned int malloc_mode;
  short* inbuf;
  short* outbuf;  // owned in malloc mode 1
  UWORD32 inbuf_len;
  UWORD32 outbuf_len;
  AUDIO_CODEC_Node encNodes[kEncoderCount];
  AUDIO_CODEC_Node decNodes[kDecoderCount];
  void* codec_state;
  AUDIO_CODEC_Node* enc_node;
  AUDIO_CODEC_Node* enc_list;
  AUDIO_CODEC_Node* dec_node;
  AUDIO_CODEC_Node* dec_list;
};

constexpr unsigned int kKindEncoder = 0;
constexpr unsigned int kKindDecoder = 1;
constexpr unsigned int kKindNone = 255;

// The adapter of a codec type, or null when the type has no adapter built into this library.
const AdapterFunctions* FindAdapter(int type);

// Fill a node's functions from its type. 0 for registered types and for the reserved types
// that have no codec (functions left empty), -1 for any other value.
int Audio_Codec_Mode_Enc(AUDIO_CODEC_Node* node);
int Audio_Codec_Mode_Dec(AUDIO_CODEC_Node* node);

// The version string each codec type is expected to report ("0" for types without a codec).
const char* ExpectedSubVersion(int type);

} }

#endif
