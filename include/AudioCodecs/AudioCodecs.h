// Audio codec suite: one dispatcher over a registry of encoders and decoders, the records it
// shares with its callers, the PCM resampler and the exported Opus and G.723.1 entry points.
#ifndef KAVRO_AUDIOCODECS_AUDIOCODECS_H
#define KAVRO_AUDIOCODECS_AUDIOCODECS_H

#include <stdint.h>

// Functions exported from the shared library carry this mark; everything else stays hidden.
#define AC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t UWORD32;
typedef void* Audio_Handle;

// Even values are encoders, odd values decoders.
typedef enum {
  Audio_G711a_Enc = 0,
  Audio_G711a_Dec = 1,
  Audio_G711u_Enc = 2,
  Audio_G711u_Dec = 3,
  Audio_ADPCM_Enc = 4,
  Audio_ADPCM_Dec = 5,
  Audio_G726_Enc = 6,
  Audio_G726_Dec = 7,
  Audio_G728_Enc = 20,
  Audio_G728_Dec = 21,
  Audio_G729_Enc = 22,
  Audio_G729_Dec = 23,
  Audio_G7231_Enc = 24,
  Audio_G7231_Dec = 25,
  Audio_G722_Enc = 26,
  Audio_G722_Dec = 27,
  Audio_G7221_Enc = 28,
  Audio_G7221_Dec = 29,
  Audio_G719_Enc = 30,
  Audio_G719_Dec = 31,
  Audio_AMR_NB_Enc = 50,
  Audio_AMR_NB_Dec = 51,
  Audio_FDKAAC_Enc = 58,
  Audio_FDKAAC_Dec = 59,
  Audio_MP2_Enc = 60,
  Audio_MP2_Dec = 61,
  Audio_MP3_Enc = 62,
  Audio_MP3_Dec = 63,
  Audio_AAC_Enc = 64,
  Audio_AAC_Dec = 65,
  Audio_VORBIS_Enc = 66,
  Audio_VORBIS_Dec = 67,
  Audio_OPUS_Enc = 68,
  Audio_OPUS_Dec = 69
} AUDIO_CODEC_TYPE;

// Number of rows of the tables indexed by codec type (0..69).
#define AUDIO_CODEC_TYPE_COUNT 70

typedef enum {
  AUDIO_CODEC_OUT_BUFF_RELLOC = 2,
  AUDIO_CODEC_IN_LEN_ZERO = 1,
  AUDIO_CODEC_RUN_OK = 0,
  AUDIO_CODEC_ALLOC_FAILED = -1,
  AUDIO_CODEC_POINTER_NULL = -2,
  AUDIO_CODEC_IN_LEN_ERROR = -3,
  AUDIO_CODEC_MAIN_ERROR = -4,
  AUDIO_CODEC_BUFLEN_ERROR = -5,
  AUDIO_CODEC_SETCONF_ERROR = -6,
  AUDIO_CODEC_OFFSET_ERROR = -7,
  AUDIO_CODEC_CHANNEL_ERROR = -8,
  AUDIO_CODEC_BITRATE_ERROR = -9,
  AUDIO_CODEC_FREQUENCY_ERROR = -10,
  AUDIO_CODEC_BANDWIDTH_ERROR = -11,
  AUDIO_CODEC_TYPE_ERROR = -12,
  AUDIO_CODEC_DESTROY_ERROR = -13,
  AUDIO_CODEC_RESAMPLE = -14,
  AUDIO_CODEC_INBU_ERROR = -15,
  AUDIO_CODEC_OUTBUF_ERROR = -16,
  AUDIO_CODEC_CONFIG_ERROR = -17,
  AUDIO_CODEC_SUBSVN_ERROR = -18
} AUDIO_CODEC_RESULT;

// malloc_mode values
#define AUDIO_CODEC_MALLOC_OWNED 1  // the handle allocates and owns the output buffer
#define AUDIO_CODEC_MALLOC_QUERY 3  // size query made by the dispatcher itself

typedef struct {
  AUDIO_CODEC_TYPE type;
  UWORD32 frequency;
  UWORD32 channels;
  UWORD32 depth;
  UWORD32 offset;
  UWORD32 bitrate;
  UWORD32 malloc_mode;
  short* inbuf;
  UWORD32 inbuf_len;
  short* outbuf;
  UWORD32 outbuf_len;
  UWORD32 code_format;
  UWORD32 standard;
  UWORD32 Module_Enable;
  UWORD32 package_format;
  UWORD32 complexity;
  UWORD32 profile;
  UWORD32 block_size;
  UWORD32 enc_mode;
  UWORD32 block_switch;
  UWORD32 frame_size;
  UWORD32 mode;
  UWORD32 max_payload;
  UWORD32 packet_loss_perc;
  UWORD32 bandwidth;
  UWORD32 bitrate_Mode;
  UWORD32 inbandfec;
  UWORD32 variable_duration;
  void* reserve[10];
} AUDIO_CODEC_Config;

typedef struct {
  void* pData;
  int32_t fs;
  int32_t datalen;
  int32_t depth;
  int32_t offset;
  int32_t channels;
  int32_t buflen;
  int32_t sample_fmt;
  int32_t framelen;
  void* reserve[20];
} AudioBuf;

#define AUDIO_MAX_FRAMES_PER_CALL 100

typedef struct {
  void* pData;
  int32_t fs;
  int32_t datalen;
  int32_t depth;
  int32_t offset;
  int32_t channels;
  int32_t buflen;
  int32_t simple_number;
  int32_t frame_number;
  int32_t left_data;
  int32_t eachframe_length_in[AUDIO_MAX_FRAMES_PER_CALL];
  int32_t eachframe_length[AUDIO_MAX_FRAMES_PER_CALL];
  int32_t reserved[20];
} Audio_FrameInfo;

typedef struct {
  int32_t input_freq;
  int32_t output_freq;
  int32_t output_offset;
} Resample_Format;

// Dispatcher. Every function answers an AUDIO_CODEC_RESULT.
const char* Audio_Codecs_GetVersion(void);
int Audio_Codecs_Init(Audio_Handle* phandle);
int Audio_Codecs_Config(Audio_Handle* phandle, AUDIO_CODEC_Config* cfg);
int Audio_Codecs_Main(Audio_Handle* phandle, AudioBuf* in, Audio_FrameInfo* out);
int Audio_Codecs_Control(Audio_Handle* phandle, int cmd, AUDIO_CODEC_Config* cfg, char** version);
// Frees the handle and clears *phandle.
int Audio_Codecs_DeInit(Audio_Handle* phandle);

// Resampler: mono signed 16-bit PCM, fixed point, streaming across calls.
AC_EXPORT int Resample_init(void** state);
AC_EXPORT int Resample_setFormat(void* state, Resample_Format* fmt);
AC_EXPORT int Resample(void* state, AudioBuf* in, AudioBuf* out);
AC_EXPORT int Resample_deInit(void* state);
AC_EXPORT int Fir_lp_filter(void* state, int sample, short* out);

// Opus entry layer over libopus. Records are passed by pointer; a state is created by the Init
// call into *state and every other call takes that address.
typedef struct {
  int32_t sampleRate;        // 8000, 12000, 16000, 24000 or 48000 Hz
  int32_t channels;          // 1 or 2
  int32_t bitRate;           // per channel, bit/s
  int32_t application;       // 0 voice, 1 audio, 2 restricted low delay
  int32_t bitRateMode;       // 0 variable, else constant
  int32_t bandwidth;         // 0 narrowband .. 4 fullband, 5 automatic
  int32_t frameDuration;     // tenths of a millisecond: 25, 50, 100, 200, 400 or 600
  int32_t maxPayload;        // largest packet in bytes
  int32_t complexity;        // 0 to 10
  int32_t inbandFec;
  int32_t dtx;
  int32_t packetLoss;        // expected loss in percent, 0 to 100
  int32_t variableDuration;  // 0 the frame duration above, else variable
  int32_t header;            // 1: an 8-byte header (BE32 length, BE32 final range) before each packet
} OpusEncParams;

typedef struct {
  int32_t sampleRate;
  int32_t channels;
  int32_t header;
} OpusDecParams;

// Answer of the Opus decoders for a packet that the output room cannot take (nothing is written
// for it).
#define OPUS_DEC_ROOM_ERROR (-16)

AC_EXPORT int OPUS_Enc_Init(void** state);
AC_EXPORT int OPUS_Enc_SetFormat(void** state, OpusEncParams* params);
// out must hold (max payload + 8) bytes for every packet the input completes.
AC_EXPORT int OPUS_Enc_Encode(void** state, AudioBuf* in, unsigned char* out, int* outLen);
AC_EXPORT int OPUS_Enc_Encode_Frame(void** state, AudioBuf* in, Audio_FrameInfo* out);
AC_EXPORT int OPUS_Enc_DeInit(void** state);
AC_EXPORT int OPUS_Dec_Init(void** state);
AC_EXPORT int OPUS_Dec_SetFormat(void** state, OpusDecParams* params);
AC_EXPORT int OPUS_Dec_GetSize(void** state, int len, int* room);
// out->buflen, when positive, is the room at out->pData; otherwise it must hold 5760 samples
// per channel for every packet the input completes.
AC_EXPORT int OPUS_Dec_Decode(void** state, unsigned char* in, int len, AudioBuf* out);
AC_EXPORT int OPUS_Dec_Decode_Frame(void** state, Audio_FrameInfo* in, Audio_FrameInfo* out);
AC_EXPORT int OPUS_Dec_DeInit(void** state);
AC_EXPORT const char* OPUS_CODEC_GetVersion(void);

// G.723.1 decoder: 24-, 20-, 4- and 1-octet frames to 240 samples (480 bytes) each, 8000 Hz mono.
// out->buflen, when positive, is the room at out->pData.
#define G723_DEC_ROOM_ERROR (-4)
AC_EXPORT int g723dec_init(void** state);
AC_EXPORT int g723dec_reset(void* state);
AC_EXPORT int g723dec(void* state, unsigned char* in, int len, AudioBuf* out);
AC_EXPORT int g723dec_deInit(void** state);
AC_EXPORT const char* g723Dec_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
