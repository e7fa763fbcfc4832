#ifndef KAVRO_BORLET_H
#define KAVRO_BORLET_H

// Public records, numberings and functions of the Borlet muxer. A handle is one container
// writer; frames go in as BLFrameInfo records and the container bytes come back through the
// data callbacks of the creation record, inside the call that produced them.
//
// Every record that crosses the interface is byte-packed with 64-bit pointers and native
// (little-endian) numbers; where a record begins with struct_size the caller sets it to the
// packed size asserted at the end of this header.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t BLint64;
typedef void* BL_HANDLE;

/* ------------------------------------------------------------------------------------
 * Numberings
 * ---------------------------------------------------------------------------------- */

typedef enum BL_STREAM_TYPE {
    BL_STREAM_TYPE_MP4 = 0,
    BL_STREAM_TYPE_ASF = 1,
    BL_STREAM_TYPE_AVI = 2,
    BL_STREAM_TYPE_KAV = 3,
    BL_STREAM_TYPE_FLV = 4,
    BL_STREAM_TYPE_STREAM_ASF = 5,
    BL_STREAM_TYPE_MOV = 6,
    BL_STREAM_TYPE_3GP = 7,
    BL_STREAM_TYPE_STREAM_FLV = 8,
    BL_STREAM_TYPE_RTP = 9,
    BL_STREAM_TYPE_TS = 10,
    BL_STREAM_TYPE_PS = 11,
    BL_STREAM_TYPE_MP4_NOSEEK = 12,
    BL_STREAM_TYPE_MKV = 13,
    BL_STREAM_TYPE_MP4_64 = 14,
    BL_STREAM_TYPE_MOV_64 = 15,
    BL_STREAM_TYPE_WAV = 16,
    BL_STREAM_TYPE_KVPS = 17,
    BL_STREAM_TYPE_PELMPS = 18,
    BL_STREAM_TYPE_KAV_STREAM = 19,
    BL_STREAM_TYPE_RZPS = 20,
    BL_STREAM_TYPE_RNOXPS = 21,
    BL_STREAM_TYPE_RNOXTS = 22,
    BL_STREAM_TYPE_RAWDATA = 23,
    BL_STREAM_TYPE_FIMBTS = 24,
    BL_STREAM_TYPE_KVTS = 25,
    BL_STREAM_TYPE_MP3 = 26
} BL_STREAM_TYPE;

typedef enum BL_FRAME_TYPE {
    BL_FRAME_TYPE_UNKNOW = 0,
    BL_FRAME_TYPE_VIDEO = 1,
    BL_FRAME_TYPE_AUDIO = 2,
    BL_FRAME_TYPE_EXT = 3 /* private data */
} BL_FRAME_TYPE;

typedef enum BL_FRAME_SUB_TYPE {
    BL_FRAME_SUB_TYPE_I = 0,
    BL_FRAME_SUB_TYPE_P = 1,
    BL_FRAME_SUB_TYPE_B = 2,
    BL_FRAME_SUB_TYPE_WATERMARK_TEXT = 4,
    BL_FRAME_SUB_TYPE_WATERMARK_JPEG = 5,
    BL_FRAME_SUB_TYPE_WATERMARK_BMP = 6,
    BL_FRAME_SUB_TYPE_DATA_INTL = 7,
    BL_FRAME_SUB_TYPE_JPEG_FRAME = 8,
    BL_FRAME_SUB_TYPE_DATA_INTLEX = 11,
    BL_FRAME_SUB_TYPE_DATA_RAW = 15,
    BL_FRAME_SUB_TYPE_DATA_VIDEO_SYNOPSIS = 16,
    BL_FRAME_SUB_TYPE_SMART_I = 18,
    BL_FRAME_SUB_TYPE_SMART_P = 19,
    BL_FRAME_SUB_TYPE_SMART_I_NORENDER = 20,
    BL_FRAME_SUB_TYPE_UNKNOW = 21
} BL_FRAME_SUB_TYPE;

/* 2, 4 and 8 are H.264, 12 is H.265. */
typedef enum BL_ENCODE_VIDEO_TYPE {
    BL_ENCODE_VIDEO_UNKNOWN = 0,
    BL_ENCODE_VIDEO_MPEG4 = 1,
    BL_ENCODE_VIDEO_HI_H264 = 2,
    BL_ENCODE_VIDEO_JPEG = 3,
    BL_ENCODE_VIDEO_KV_H264 = 4,
    BL_ENCODE_VIDEO_JPEG2000 = 6,
    BL_ENCODE_VIDEO_AVS = 7,
    BL_ENCODE_VIDEO_STD_H264 = 8,
    BL_ENCODE_VIDEO_MPEG2 = 9,
    BL_ENCODE_VIDEO_VNC = 10,
    BL_ENCODE_VIDEO_SVAC = 11,
    BL_ENCODE_VIDEO_KV_H265 = 12,
    BL_ENCODE_VIDEO_SVAC2 = 13,
    BL_ENCODE_VIDEO_H263 = 35,
    BL_ENCODE_VIDEO_PACKET = 36,
    BL_ENCODE_VIDEO_MSMPEG4V1 = 37,
    BL_ENCODE_VIDEO_MSMPEG4V2 = 38,
    BL_ENCODE_VIDEO_MSMPEG4V3 = 39,
    BL_ENCODE_VIDEO_WMV1 = 40,
    BL_ENCODE_VIDEO_WMV2 = 41,
    BL_ENCODE_VIDEO_HIK_H264 = 129,
    BL_ENCODE_VIDEO_HIK_HKH4 = 130
} BL_ENCODE_VIDEO_TYPE;

typedef enum BL_ENCODE_AUDIO_TYPE {
    BL_ENCODE_AUDIO_UNKNOWN = 0,
    BL_ENCODE_AUDIO_PCM = 7,
    BL_ENCODE_AUDIO_G729 = 8,
    BL_ENCODE_AUDIO_IMA = 9,
    BL_ENCODE_PCM_MULAW = 10,
    BL_ENCODE_AUDIO_G721 = 11,
    BL_ENCODE_PCM8_VWIS = 12,
    BL_ENCODE_MS_ADPCM = 13,
    BL_ENCODE_AUDIO_G711A = 14,
    BL_ENCODE_AUDIO_AMR = 15,
    BL_ENCODE_AUDIO_PCM16 = 16,
    BL_ENCODE_AUDIO_G711U = 22,
    BL_ENCODE_AUDIO_G723 = 25,
    BL_ENCODE_AUDIO_AAC = 26, /* ADTS frames */
    BL_ENCODE_AUDIO_G726_40 = 27,
    BL_ENCODE_AUDIO_G726_32 = 28,
    BL_ENCODE_AUDIO_G726_24 = 29,
    BL_ENCODE_AUDIO_G726_16 = 30,
    BL_ENCODE_AUDIO_MP2 = 31,
    BL_ENCODE_AUDIO_OGG = 32,
    BL_ENCODE_AUDIO_MP3 = 33,
    BL_ENCODE_AUDIO_G722_1 = 34,
    BL_ENCODE_AUDIO_TALK = 48
} BL_ENCODE_AUDIO_TYPE;

typedef enum BL_ERR_TYPE {
    BL_ERR_NOERR = 0,
    BL_ERR_HANDLE_EMPTY = 1,
    BL_ERR_INIT_FAIL = 2,
    BL_ERR_PARAM_ERR = 3,
    BL_ERR_MEMORY_OUT = 4,
    BL_ERR_ENCODE_UNSUPPORT = 5,
    BL_ERR_EMPTY_POINTER = 6,
    BL_ERROR_UNSUPPORT = 7,
    BL_ERROR_LOG_CUT = 8
} BL_ERR_TYPE;

typedef enum BL_CAPACITY_TYPE {
    BL_CAPACITY_VIDEO = 0,
    BL_CAPACITY_AUDIO = 1
} BL_CAPACITY_TYPE;

typedef enum BL_ENCRYPT_TYPE {
    BL_ENCRYPT_AES = 0,
    BL_ENCRYPT_DES = 1,
    BL_ENCRYPT_3DES = 2
} BL_ENCRYPT_TYPE;

typedef enum BL_LOG_LEVEL {
    BL_LOG_LevelUnknown = 0,
    BL_LOG_LevelFatal = 1,
    BL_LOG_LevelError = 2,
    BL_LOG_LevelWarn = 3,
    BL_LOG_LevelInfo = 4,
    BL_LOG_LevelTrace = 5,
    BL_LOG_LevelDebug = 6
} BL_LOG_LEVEL;

/* ------------------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------------------- */

#pragma pack(push, 1)

typedef struct BLOutputData {
    uint32_t struct_size; /* 32 */
    uint8_t* data_pointer;
    int32_t data_size;    /* a callback may lower it to the number of bytes it took */
    int32_t offset_type;  /* 0 at the absolute position offset_pos64, 1 appended */
    uint32_t offset_pos;  /* low 32 bits of offset_pos64 */
    BLint64 offset_pos64;
} BLOutputData;

typedef struct BLVideoInfo {
    int32_t bVideo;
    int32_t videoencode; /* BL_ENCODE_VIDEO_TYPE */
    int32_t width;
    int32_t height;
    int32_t framerate;
    uint8_t reserved[108];
} BLVideoInfo;

typedef struct BLAudioInfo {
    int32_t bAudio;
    int32_t audioencode; /* BL_ENCODE_AUDIO_TYPE */
    int32_t channels;
    int32_t sampledepth; /* bits per sample */
    int32_t samplerate;  /* Hz */
    int32_t bitrate;     /* bit/s */
    uint8_t reserved[104];
} BLAudioInfo;

typedef struct BLOutputInfo {
    int32_t valid; /* 1 when the record describes a frame */
    int32_t frame_type;
    int32_t frame_subtype;
    BLint64 pts; /* milliseconds */
    BLint64 dts; /* milliseconds, -1 where the writer gives none */
    union {
        BLVideoInfo video;
        BLAudioInfo audio;
    } u;
} BLOutputInfo;

typedef void* (*BLMalloc_t)(int32_t size);
typedef void (*BLFree_t)(void* block, int32_t size);
typedef void (*BLDataCB_t)(BLOutputData* data, void* user);
typedef void (*BLDataCBEx_t)(BLOutputData* data, BLOutputInfo* info, void* user);

typedef struct BLCreateParam {
    uint32_t struct_size; /* 44; 43 or fewer ends before bl_datacbEx */
    void* user;
    BLMalloc_t bl_malloc; /* null selects the library's allocation */
    BLFree_t bl_free;     /* null selects the library's release */
    BLDataCB_t bl_datacb;
    BLDataCBEx_t bl_datacbEx;
} BLCreateParam;

typedef struct BLBlockInfo {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
    int32_t offset;
    int32_t reserved;
} BLBlockInfo;

typedef struct BLSplitInfo {
    int32_t flag;    /* non-zero when the picture is split */
    int32_t block_n; /* block rows */
    int32_t block_m; /* block columns */
    BLBlockInfo* pblock; /* block_n x block_m records */
} BLSplitInfo;

typedef struct BLFrameInfo {
    uint32_t struct_size; /* must be 268 */
    uint8_t* frame_pointer; /* payload; a writer may rewrite it in place (encryption) */
    uint32_t frame_size;
    uint32_t frame_type;     /* BL_FRAME_TYPE */
    uint32_t frame_sub_type; /* BL_FRAME_SUB_TYPE */
    uint32_t frame_encode;   /* BL_ENCODE_VIDEO_TYPE or BL_ENCODE_AUDIO_TYPE */
    uint32_t frame_time;     /* milliseconds; 0 lets the writer derive one */
    uint32_t frame_data;     /* seconds since 1970-01-01 UTC, 0 when unknown */
    uint32_t width;
    uint32_t heigth;
    uint32_t frame_rate;
    uint32_t deinter_lace;
    uint32_t sample_rate;
    uint32_t bit_per_sample;
    uint32_t channels;
    uint32_t bit_rate;
    uint8_t rtp_channel;
    uint8_t align;
    uint16_t encrypt_offset;
    uint32_t encrypt_datalen;
    uint32_t frame_seq; /* 0 lets the writer count */
    uint8_t lost_frame;
    uint8_t fisheye_Mode;
    uint16_t fisheye_Radius;
    uint16_t fisheye_CircleX;
    uint16_t fisheye_CircleY;
    uint8_t fisheye_Style;
    uint8_t reserved[126];
    uint16_t rate_value;       /* exact frame rate rate_value / rate_denominator, 0 when unknown */
    uint16_t rate_denominator;
    uint32_t decode_time;      /* milliseconds, when decode_time_valid is 1 */
    uint8_t decode_time_valid; /* 0: the writer derives the decode time as before */
    uint32_t nOSDLen;
    uint8_t* pOSDData;
    uint8_t allLevels;
    uint8_t levelOrder;
    uint8_t channel_count;
    uint8_t channel_id;
    BLSplitInfo split_info;
    uint32_t rotation_angle;
    uint16_t company_type;
    uint16_t tpstream_header_length;
} BLFrameInfo;

typedef struct BLHeaderInfo {
    uint32_t struct_size;
    BLVideoInfo video;
    BLAudioInfo audio;
    uint32_t pre_header_len;
    uint32_t timestamp_base; /* 0xFFFFFFFF gives none */
    uint32_t use_system_time;
    uint32_t sync_time_scale;
    uint8_t TevikOsdCreated;
    uint8_t nTevikOSDLen;
    uint8_t nExtHeaderDataCheckType;   /* 0 none chosen, else 1 + the check kind */
    uint8_t nUnableExtHeaderDataCheck; /* 1 switches the payload check off */
    uint8_t reserved[104];
} BLHeaderInfo;

typedef struct BLTailerInfo {
    uint32_t struct_size;
} BLTailerInfo;

typedef struct BLVideoConstraint {
    uint32_t encode_type; /* 0 means any, as for every field */
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
    uint32_t reserved[4];
} BLVideoConstraint;

typedef struct BLAudioConstraint {
    uint32_t encode_type;
    uint32_t sample_rate;
    uint32_t bit_per_sample;
    uint32_t channels;
    uint32_t bit_rate;
    uint32_t reserved[3];
} BLAudioConstraint;

typedef struct BL_WRITE_FILE_INFO {
    int64_t nReserved[150];
} BL_WRITE_FILE_INFO;

#pragma pack(pop)

/* The RTP block, in natural alignment (no writer takes it yet). */
typedef struct BLRtpPackageParam {
    uint32_t struct_size; /* 96 */
    uint32_t max_packet_length;
    uint32_t sequence_number;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t audio_sample;
    uint32_t payload_type;
    uint8_t* extension_data;
    uint32_t extension_data_length;
    uint8_t* custom_data;
    uint32_t custom_data_length;
    uint32_t rtp_packet_all_output_flag;
    uint32_t audio_payload_type;
    uint8_t* audio_custom_data;
    uint32_t audio_custom_data_length;
    uint32_t audio_sequence_number;
    uint32_t audio_timestamp;
    uint32_t audio_ssrc;
} BLRtpPackageParam;

/* ------------------------------------------------------------------------------------
 * Functions. Every function that takes a handle answers BL_ERR_HANDLE_EMPTY (1) for a
 * null handle.
 * ---------------------------------------------------------------------------------- */

/* The muxer's version text; valid for the life of the library. */
const char* BL_GetVersion(void);

/* Creates the writer for a BL_STREAM_TYPE; null for a type without a writer, a null
 * creation record or exhausted memory. */
BL_HANDLE BL_CreateHandle(uint32_t nType, BLCreateParam* pCreateParam);

/* Destroys the writer without writing its tail. */
int32_t BL_DestroyHandle(BL_HANDLE handle);

/* Runs the writer's initialisation and header step; 3 when either fails. */
int32_t BL_CreateHeader(BL_HANDLE handle, BLHeaderInfo* pHeader);

/* One frame; 3 for a null record or a struct_size other than 268, else the writer's code. */
int32_t BL_InputFrame(BL_HANDLE handle, BLFrameInfo* pFrame);

/* Runs the writer's tail step and its de-initialisation; 3 when either fails. */
int32_t BL_CreateTailer(BL_HANDLE handle, BLTailerInfo* pTailer);

/* The writer's file head, where it keeps one. */
int32_t BL_GetBackup(BL_HANDLE handle, BLOutputData* backup);

/* Text options of the MP4/MOV and PS writers; 0 for the others, 3 for a null block. */
int32_t BL_SetParam(BL_HANDLE handle, uint32_t nParamType, const void* pParam, uint32_t nParamLength);

/* Reports an empty block: sets *pParamLength to 0. */
int32_t BL_GetParam(BL_HANDLE handle, uint32_t nParamType, void* pParam, uint32_t* pParamLength);

/* Payload encryption (KAV writer only); a null key or zero length switches it off. */
int32_t BL_SetEncryptType(BL_HANDLE handle, int32_t type, uint8_t* key, int32_t keylen);

/* The writer's constant table of BLVideoConstraint (type 0) or BLAudioConstraint (type 1). */
int32_t BL_GetPacketCapacity(BL_HANDLE handle, BL_CAPACITY_TYPE type, const void** capacity,
                             int32_t* capacity_count);

/* The muxer keeps no log: answers BL_ERROR_LOG_CUT (8). */
int32_t BL_CreatePrintLog(char* pLogPath, int32_t nLogPathLength, void* hModule, int32_t logLevel,
                          BL_WRITE_FILE_INFO* pWriteFileInfo);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define BL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define BL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
BL_STATIC_ASSERT(sizeof(BLOutputData) == 32, "BLOutputData is 32 bytes");
BL_STATIC_ASSERT(sizeof(BLVideoInfo) == 128, "BLVideoInfo is 128 bytes");
BL_STATIC_ASSERT(sizeof(BLAudioInfo) == 128, "BLAudioInfo is 128 bytes");
BL_STATIC_ASSERT(sizeof(BLOutputInfo) == 156, "BLOutputInfo is 156 bytes");
BL_STATIC_ASSERT(sizeof(BLCreateParam) == 44, "BLCreateParam is 44 bytes");
BL_STATIC_ASSERT(sizeof(BLBlockInfo) == 16, "BLBlockInfo is 16 bytes");
BL_STATIC_ASSERT(sizeof(BLSplitInfo) == 20, "BLSplitInfo is 20 bytes");
BL_STATIC_ASSERT(sizeof(BLFrameInfo) == 268, "BLFrameInfo is 268 bytes");
BL_STATIC_ASSERT(sizeof(BLHeaderInfo) == 384, "BLHeaderInfo is 384 bytes");
BL_STATIC_ASSERT(sizeof(BLTailerInfo) == 4, "BLTailerInfo is 4 bytes");
BL_STATIC_ASSERT(sizeof(BLVideoConstraint) == 32, "BLVideoConstraint is 32 bytes");
BL_STATIC_ASSERT(sizeof(BLAudioConstraint) == 32, "BLAudioConstraint is 32 bytes");
BL_STATIC_ASSERT(sizeof(BL_WRITE_FILE_INFO) == 1200, "BL_WRITE_FILE_INFO is 1200 bytes");
BL_STATIC_ASSERT(sizeof(BLRtpPackageParam) == 96, "BLRtpPackageParam is 96 bytes");
BL_STATIC_ASSERT(offsetof(BLFrameInfo, encrypt_offset) == 70, "BLFrameInfo layout");
BL_STATIC_ASSERT(offsetof(BLFrameInfo, reserved) == 89, "BLFrameInfo layout");
BL_STATIC_ASSERT(offsetof(BLFrameInfo, rate_value) == 215, "BLFrameInfo layout");
BL_STATIC_ASSERT(offsetof(BLFrameInfo, rate_denominator) == 217, "BLFrameInfo layout");
BL_STATIC_ASSERT(offsetof(BLFrameInfo, decode_time) == 219, "BLFrameInfo layout");
BL_STATIC_ASSERT(offsetof(BLFrameInfo, split_info) == 240, "BLFrameInfo layout");
BL_STATIC_ASSERT(offsetof(BLHeaderInfo, TevikOsdCreated) == 276, "BLHeaderInfo layout");
BL_STATIC_ASSERT(offsetof(BLCreateParam, bl_datacbEx) == 36, "BLCreateParam layout");
#undef BL_STATIC_ASSERT

#endif
