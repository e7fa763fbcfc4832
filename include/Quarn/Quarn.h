#ifndef KAVRO_QUARN_H
#define KAVRO_QUARN_H

// Public numberings and records of the Quarn demuxer. Every numbering is a plain
// 32-bit integer constant; the muxer and the converter use the same frame kinds and
// codec numbers.

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* ------------------------------------------------------------------------------------
 * Result codes
 * ---------------------------------------------------------------------------------- */

typedef enum QN_RESULT {
    QN_SUCCESS = 0,
    QN_ERROR_INVALID_HANDLE = 1,
    QN_ERROR_FILE_TYPE_NOSUPPORT = 2,
    QN_ERROR_STREAM_NOSUPPORT = 3,
    QN_ERROR_THREAD_CREATE_FAILED = 4,
    QN_ERROR_THREAD_CLOSE_FAILED = 5,
    QN_ERROR_PARAMETER = 6,
    QN_ERROR_INDEX_OUTOFRANGE = 7,
    QN_ERROR_FILE_SIZE_ZERO = 8,
    QN_ERROR_BAD_FORMATTED = 9,
    QN_ERROR_FILE_READ = 10,
    QN_ERROR_FILE_OPEN = 11,
    QN_ERROR_BUFFER_OVERFLOW = 12,
    QN_ERROR_SYSTEM_OUT_OF_MEMORY = 13,
    QN_ERROR_LIST_EMPTY = 14,
    QN_ERROR_UNGET_STREAM_TYPE = 15, /* the input has not shown its format yet */
    QN_ERROR_EMPTY_PTR = 16,
    QN_ERROR_INVALID_INDEX = 17,
    QN_ERROR_LOG_CUT = 18,
    QN_ERROR_READ_FILE_END = 19
} QN_RESULT;

/* ------------------------------------------------------------------------------------
 * Source stream types (detector result, factory key, FrameInfo.streamType).
 * 0 asks for detection; 2 and 33 to 128 are unassigned.
 * ---------------------------------------------------------------------------------- */

typedef enum QN_STREAM_TYPE {
    QN_STREAM_TYPE_UNKNOWN = 0,
    QN_STREAM_TYPE_MPEG4 = 1,
    QN_STREAM_TYPE_KVPT = 3,
    QN_STREAM_TYPE_NEW = 4,
    QN_STREAM_TYPE_HB = 5,
    QN_STREAM_TYPE_AUDIO = 6,
    QN_STREAM_TYPE_PS = 7,
    QN_STREAM_TYPE_KVSTD = 8, /* the KAV container */
    QN_STREAM_TYPE_ASF = 9,
    QN_STREAM_TYPE_3GPP = 10,
    QN_STREAM_TYPE_RAW = 11,
    QN_STREAM_TYPE_TS = 12,
    QN_STREAM_TYPE_SVC = 13, /* KAV frames with scalable levels */
    QN_STREAM_TYPE_AVI = 14,
    QN_STREAM_TYPE_MP4 = 15,
    QN_STREAM_TYPE_CGI = 16,
    QN_STREAM_TYPE_WAV = 17,
    QN_STREAM_TYPE_FLV = 18,
    QN_STREAM_TYPE_MKV = 19,
    QN_STREAM_TYPE_RTP = 20,
    QN_STREAM_TYPE_RAW_MPEG4 = 21,
    QN_STREAM_TYPE_RAW_H264 = 22,
    QN_STREAM_TYPE_RAW_H265 = 23,
    QN_STREAM_TYPE_WMV = 24,
    QN_STREAM_TYPE_RAW_MPEG2 = 25,
    QN_STREAM_TYPE_RAW_SVAC = 26,
    QN_STREAM_TYPE_MOV = 27,
    QN_STREAM_TYPE_VOB = 28,
    QN_STREAM_TYPE_RAW_H263 = 29,
    QN_STREAM_TYPE_RM = 30,
    QN_STREAM_TYPE_KVPS = 31, /* the maker's PS variant */
    QN_STREAM_TYPE_RAW_AUDIO = 32,
    QN_STREAM_TYPE_HENGYI = 129,
    QN_STREAM_TYPE_HUANGHE = 130,
    QN_STREAM_TYPE_LANGCHI = 131,
    QN_STREAM_TYPE_TDWY = 132,
    QN_STREAM_TYPE_DALI = 133,
    QN_STREAM_TYPE_LVFF = 134,
    QN_STREAM_TYPE_H3C = 135,
    QN_STREAM_TYPE_FENGDA = 136,
    QN_STREAM_TYPE_MDVRX = 137,
    QN_STREAM_TYPE_PU8000 = 138,
    QN_STREAM_TYPE_DVR = 139,
    QN_STREAM_TYPE_IFV = 140,
    QN_STREAM_TYPE_264DV = 141,
    QN_STREAM_TYPE_ZWSJ = 142,
    QN_STREAM_TYPE_SANLI = 143,
    QN_STREAM_TYPE_HIK_PRIVATE = 144,
    QN_STREAM_TYPE_HIK_PS = 145,
    QN_STREAM_TYPE_STAR = 146,
    QN_STREAM_TYPE_LIYUAN = 147,
    QN_STREAM_TYPE_KAER = 148,
    QN_STREAM_TYPE_SSAV = 149,
    QN_STREAM_TYPE_QMAV = 150,
    QN_STREAM_TYPE_YOBU_PS = 151,
    QN_STREAM_TYPE_STAR_EX = 152,
    QN_STREAM_TYPE_DONGYANG = 153,
    QN_STREAM_TYPE_CREARO = 154,
    QN_STREAM_TYPE_MP3 = 155,
    QN_STREAM_TYPE_AAC_ADTS = 156,
    QN_STREAM_TYPE_XGZT = 157,
    QN_STREAM_TYPE_HBStreamV30 = 158,
    QN_STREAM_TYPE_LX = 159,
    QN_STREAM_TYPE_MP4VOD = 160, /* MP4 pushed in position-tagged pieces */
    QN_STREAM_TYPE_RAW_MJPEG = 161,
    QN_STREAM_TYPE_NEW_EX = 192,
    QN_STREAM_TYPE_NEW_EX1 = 193,
    QN_STREAM_TYPE_OLD = 194 /* the maker's old format family */
} QN_STREAM_TYPE;

/* ------------------------------------------------------------------------------------
 * Frame kinds and sub-kinds. Key frames are the video sub-types 0, 8, 18 and 20;
 * 19 is the smart P frame.
 * ---------------------------------------------------------------------------------- */

typedef enum QN_FRAME_TYPE {
    QN_FRAME_TYPE_UNKNOWN = 0,
    QN_FRAME_TYPE_VIDEO = 1,
    QN_FRAME_TYPE_AUDIO = 2,
    QN_FRAME_TYPE_DATA = 3
} QN_FRAME_TYPE;

typedef enum QN_FRAME_SUB_TYPE {
    QN_FRAME_SUB_TYPE_DATA_INVALID = -1,
    QN_FRAME_SUB_TYPE_VIDEO_I_FRAME = 0,
    QN_FRAME_SUB_TYPE_VIDEO_P_FRAME = 1,
    QN_FRAME_SUB_TYPE_VIDEO_B_FRAME = 2,
    QN_FRAME_SUB_TYPE_VIDEO_S_FRAME = 3,
    QN_FRAME_SUB_TYPE_WATERMARK_TEXT = 4,
    QN_FRAME_SUB_TYPE_WATERMARK_JPEG = 5,
    QN_FRAME_SUB_TYPE_WATERMARK_BMP = 6,
    QN_FRAME_SUB_TYPE_DATA_INTL = 7,
    QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME = 8,
    QN_FRAME_SUB_TYPE_DATA_ITS = 9,
    QN_FRAME_SUB_TYPE_DATA_GPS = 10,
    QN_FRAME_SUB_TYPE_DATA_INTLEX = 11,
    QN_FRAME_SUB_TYPE_DATA_MOTION_FULL = 12,
    QN_FRAME_SUB_TYPE_DATA_MOTION_CARD = 13,
    QN_FRAME_SUB_TYPE_DATA_LIGHT = 14,
    QN_FRAME_SUB_TYPE_DATA_RAW = 15,
    QN_FRAME_SUB_TYPE_DATA_VIDEO_SYNOPSIS = 16,
    QN_FRAME_SUB_TYPE_DATA_SDP = 17,
    QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME = 18,
    QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME = 19,
    QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER = 20,
    QN_FRAME_SUB_TYPE_POPULATION_PIC_OVERLAY = 21,
    QN_FRAME_SUB_TYPE_DATA_OSD = 22,
    QN_FRAME_SUB_TYPE_SCENE_INFORMATION_TAGGING = 23,
    QN_FRAME_SUB_TYPE_DATA_WITH_LARGE_AMOUNT = 24,
    QN_FRAME_SUB_TYPE_DATA_CIPHER_AUXILIARY_FRAME = 25,
    QN_FRAME_SUB_TYPE_DATA_WITH_WATER_LEVEL_MONITOR = 26,
    QN_FRAME_SUB_TYPE_DATA_WITH_SOUND_DECIBEL = 27,
    QN_FRAME_SUB_TYPE_DATA_WITH_SMART_MOTION = 28,
    QN_FRAME_SUB_TYPE_KVOP_WITH_SMART = 29,
    QN_FRAME_SUB_TYPE_DATA_I_INDEX = 128,
    QN_FRAME_SUB_TYPE_DATA_MOTION = 129,
    QN_FRAME_SUB_TYPE_DATA_LABEL = 130,
    QN_FRAME_SUB_TYPE_DATA_SCREEN_CAPTION = 131,
    QN_FRAME_SUB_TYPE_DATA_EVENT = 132,
    QN_FRAME_SUB_TYPE_DATA_FILEHEAD = 255,
    QN_FRAME_SUB_TYPE_DATA_UNKOWN = 256
} QN_FRAME_SUB_TYPE;

/* Per-frame verification result (FrameInfo.errorFlags); a frame carries the last one set. */
typedef enum QN_ERROR_FLAGS {
    QN_ERROR_FLAGS_NOERROR = 0,
    QN_ERROR_FLAGS_TIMESTAND = 1,
    QN_ERROR_FLAGS_LENGTH = 2,
    QN_ERROR_FLAGS_HEAD_VERIFY = 3,
    QN_ERROR_FLAGS_DATA_VERIFY = 4,
    QN_ERROR_FLAGS_LOST_HEADER = 5,
    QN_ERROR_FLAGS_UNKNOWN = 6,
    QN_ERROR_FLAGS_LOSTFRAME = 7,
    QN_ERROR_FLAGS_WATERMARK = 8,
    QN_ERROR_FLAGS_CONTEXT = 9,
    QN_ERROR_FLAGS_NOSUPPORT = 10,
    QN_ERROR_FLAGS_FRAME_HALF_BAKED = 11,
    QN_ERROR_FLAGS_SUBTYPE_UNKNOWN = 12,
    QN_ERROR_FLAGS_DECRYPTION_FAILURE = 13
} QN_ERROR_FLAGS;

/* ------------------------------------------------------------------------------------
 * Codec numbers (frameEncodeType)
 * ---------------------------------------------------------------------------------- */

typedef enum QN_ENCODE_VIDEO_TYPE {
    QN_ENCODE_VIDEO_UNKNOWN = 0,
    QN_ENCODE_VIDEO_MPEG4 = 1,
    QN_ENCODE_VIDEO_HI_H264 = 2,
    QN_ENCODE_VIDEO_JPEG = 3,
    QN_ENCODE_VIDEO_KV_H264 = 4,
    QN_ENCODE_VIDEO_JPEG2000 = 6,
    QN_ENCODE_VIDEO_AVS = 7,
    QN_ENCODE_VIDEO_STD_H264 = 8,
    QN_ENCODE_VIDEO_MPEG2 = 9,
    QN_ENCODE_VIDEO_VNC = 10,
    QN_ENCODE_VIDEO_SVAC = 11,
    QN_ENCODE_VIDEO_KV_H265 = 12,
    QN_ENCODE_VIDEO_SVAC2 = 13,
    QN_ENCODE_VIDEO_H263 = 35,
    QN_ENCODE_VIDEO_PACKET = 36,
    QN_ENCODE_VIDEO_MSMPEG4V1 = 37,
    QN_ENCODE_VIDEO_MSMPEG4V2 = 38,
    QN_ENCODE_VIDEO_MSMPEG4V3 = 39,
    QN_ENCODE_VIDEO_WMV1 = 40,
    QN_ENCODE_VIDEO_WMV2 = 41,
    QN_ENCODE_VIDEO_RV10 = 42,
    QN_ENCODE_VIDEO_RV20 = 43,
    QN_ENCODE_VIDEO_RV30 = 44,
    QN_ENCODE_VIDEO_RV40 = 45,
    QN_ENCODE_VIDEO_FLV1 = 46,
    QN_ENCODE_VIDEO_FLASHSV = 47,
    QN_ENCODE_VIDEO_FLASHSV2 = 48,
    QN_ENCODE_VIDEO_VP6 = 49,
    QN_ENCODE_VIDEO_VP6A = 50,
    QN_ENCODE_VIDEO_VP6F = 51,
    QN_ENCODE_VIDEO_RAW_VIDEO = 52,
    QN_ENCODE_VIDEO_H261 = 53,
    QN_ENCODE_VIDEO_HIK_H264 = 129,
    QN_ENCODE_VIDEO_HIK_HKH4 = 130,
    QN_ENCODE_VIDEO_LY_N264 = 131
} QN_ENCODE_VIDEO_TYPE;

typedef enum QN_ENCODE_AUDIO_TYPE {
    QN_ENCODE_AUDIO_UNKNOWN = 0,
    QN_ENCODE_AUDIO_PCM = 7,
    QN_ENCODE_AUDIO_G729 = 8,
    QN_ENCODE_AUDIO_IMA = 9,
    QN_ENCODE_PCM_MULAW = 10,
    QN_ENCODE_AUDIO_G721 = 11,
    QN_ENCODE_PCM8_VWIS = 12,
    QN_ENCODE_MS_ADPCM = 13,
    QN_ENCODE_AUDIO_G711A = 14,
    QN_ENCODE_AUDIO_AMR = 15,
    QN_ENCODE_AUDIO_PCM16 = 16,
    QN_ENCODE_AUDIO_G711U = 22,
    QN_ENCODE_AUDIO_G723 = 25,
    QN_ENCODE_AUDIO_AAC = 26,
    QN_ENCODE_AUDIO_G726_40 = 27,
    QN_ENCODE_AUDIO_G726_32 = 28,
    QN_ENCODE_AUDIO_G726_24 = 29,
    QN_ENCODE_AUDIO_G726_16 = 30,
    QN_ENCODE_AUDIO_MP2 = 31,
    QN_ENCODE_AUDIO_OGG = 32,
    QN_ENCODE_AUDIO_MP3 = 33,
    QN_ENCODE_AUDIO_G722_1 = 34,
    QN_ENCODE_AUDIO_G722 = 35,
    QN_ENCODE_AUDIO_G722_1C_48 = 36,
    QN_ENCODE_AUDIO_AAC_LD = 37,
    QN_ENCODE_AUDIO_OPUS = 38,
    QN_ENCODE_AUDIO_G719 = 39,
    QN_ENCODE_AUDIO_G728 = 40,
    QN_ENCODE_AUDIO_G722_1_16 = 41,
    QN_ENCODE_AUDIO_G722_1_24 = 42,
    QN_ENCODE_AUDIO_G722_1C_24 = 43,
    QN_ENCODE_AUDIO_G722_1C_32 = 44,
    QN_ENCODE_AUDIO_TALK = 48,
    QN_ENCODE_AUDIO_AC3 = 49,
    QN_ENCODE_AUDIO_MPEGA = 129
} QN_ENCODE_AUDIO_TYPE;

/* Encryption kinds (FrameInfo.nEncryptType and key types); 1, 8 and 9 are decrypted. */
typedef enum QN_ENCRYPT {
    QN_ENCRYPT_UNKOWN = 0,
    QN_ENCRYPT_AES = 1,
    QN_ENCRYPT_DES = 2,
    QN_ENCRYPT_3DES = 3,
    QN_ENCRYPT_NEFU = 4,
    QN_ENCRYPT_RAPO = 5,
    QN_ENCRYPT_WUME = 6,
    QN_ENCRYPT_VIXA = 7,
    QN_ENCRYPT_AES256 = 8,
    QN_ENCRYPT_AES256_GDPR2 = 9,
    QN_ENCRYPT_SM1_ECB = 10,
    QN_ENCRYPT_SM1_OFB = 11,
    QN_ENCRYPT_SM4_ECB = 12,
    QN_ENCRYPT_SM4_OFB = 13,
    QN_ENCRYPT_TORVIS = 14
} QN_ENCRYPT;

/* Parameter types of QN_SetParam / QN_GetParam, with the block each one takes. */
typedef enum QN_PARAM_TYPE {
    QN_PARAM_RTPTYPE_PARSER = 0,                    /* QN_RTP_PARSER_PARAM */
    QN_PARAM_VOBTYPE_PARSER = 1,                    /* no block; accepted, no effect */
    QN_PARAM_DECRYPT_AES = 2,                       /* QN_DECRYPT_PARAM */
    QN_PARAM_DECRYPT_AES256 = 3,                    /* QN_DECRYPT_PARAM */
    QN_PARAM_DECRYPT_AES256_GDPR2 = 4,              /* QN_DECRYPT_PARAM */
    QN_PARAM_DECRYPT_GM_SM1_ECB = 5,                /* QN_DECRYPT_PARAM */
    QN_PARAM_DECRYPT_GM_SM1_OFB = 6,                /* QN_DECRYPT_PARAM */
    QN_PARAM_DECRYPT_GM_SM4_ECB = 7,                /* QN_DECRYPT_PARAM */
    QN_PARAM_DECRYPT_GM_SM4_OFB = 8,                /* QN_DECRYPT_PARAM */
    QN_PARAM_RAWAUDIO_PARSER = 9,                   /* QN_RAWAUDIO_PARSER_PARAM */
    QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK = 10, /* file option */
    QN_READ_BY_NO_INDEX = 11                        /* file option */
} QN_PARAM_TYPE;

/* ------------------------------------------------------------------------------------
 * Smaller numberings
 * ---------------------------------------------------------------------------------- */

typedef enum QN_PARSE_TYPE {
    QN_PARSE_TYPE_NOT_SUPPORT = 0,
    QN_PARSE_TYPE_ONLY_STREAM = 1,
    QN_PARSE_TYPE_ONLY_FILE = 2,
    QN_PARSE_TYPE_SUPPORT_ALL = 3
} QN_PARSE_TYPE;

/* Codes of the information callback. */
typedef enum QN_INFO {
    QN_INFO_UNKNOWN = 0,
    QN_INFO_VIDEO_ENCODE_NOT_SUPPOT = 1,
    QN_INFO_AUDIO_ENCODE_NOT_SUPPOT = 2
} QN_INFO;

typedef enum QN_DEINTERLACE {
    QN_DEINTERLACE_PAIR = 0,
    QN_DEINTERLACE_SINGLE = 1,
    QN_DEINTERLACE_NONE = 2
} QN_DEINTERLACE;

typedef enum QN_DIGEST_ALGORITHM {
    QN_DIGEST_ALGORITHM_UNKOWN = 0,
    QN_DIGEST_ALGORITHM_SHA1 = 1
} QN_DIGEST_ALGORITHM;

typedef enum QN_DIGTAL_SIGNATURE_ENCRYPT {
    QN_DIGTAL_SIGNATURE_ENCRYPT_UNKOWN = 0,
    QN_DIGTAL_SIGNATURE_ENCRYPT_RSA = 1
} QN_DIGTAL_SIGNATURE_ENCRYPT;

/* Frame-kind mask of index queries. */
typedef enum QN_INDEX_BIT_FLAG {
    QN_INDEX_BIT_FLAG_VIDEO_I = 1,
    QN_INDEX_BIT_FLAG_VIDEO_P = 2,
    QN_INDEX_BIT_FLAG_VIDEO_B = 4,
    QN_INDEX_BIT_FLAG_AUDIO = 8,
    QN_INDEX_BIT_FLAG_DATA = 16,
    QN_INDEX_BIT_FLAG_ALL = 0xFFFFFFFFu
} QN_INDEX_BIT_FLAG;

/* Seek modes of the file functions. */
typedef enum QN_SEEK {
    QN_SEEK_I_FRAME = 0,
    QN_SEEK_PRECISE_OFFSET = 1
} QN_SEEK;

typedef enum QN_LOG_LEVEL {
    QN_LOG_LevelUnknown = 0,
    QN_LOG_LevelFatal = 1,
    QN_LOG_LevelError = 2,
    QN_LOG_LevelWarn = 3,
    QN_LOG_LevelInfo = 4,
    QN_LOG_LevelTrace = 5,
    QN_LOG_LevelDebug = 6
} QN_LOG_LEVEL;

/* Elementary-stream kinds. */
typedef enum QN_ES_TYPE {
    QN_ES_UNKOWN = -1,
    QN_ES_MPEG4 = 0,
    QN_ES_H264 = 1,
    QN_ES_H265 = 2,
    QN_ES_MPEG2 = 3
} QN_ES_TYPE;

/* ------------------------------------------------------------------------------------
 * Small records
 * ---------------------------------------------------------------------------------- */

/* Calendar time: year in full, month 1-12. */
typedef struct QN_TIME {
    int32_t nYear;
    int32_t nMonth;
    int32_t nDay;
    int32_t nHour;
    int32_t nMinute;
    int32_t nSecond;
    int32_t nMilliSecond;
} QN_TIME;

/* Packed date of KAV frame heads, counted from the least significant bit;
 * year holds the year minus 2000. */
typedef struct QN_DATE_TIME {
    uint32_t second : 6;
    uint32_t minute : 6;
    uint32_t hour : 5;
    uint32_t day : 5;
    uint32_t month : 4;
    uint32_t year : 6;
} QN_DATE_TIME;

/* Defog parameters. */
typedef struct QN_FOG_THROUGH {
    int32_t bIsExist; /* 1 when the frame carried defog parameters */
    int32_t nMode;
    int32_t nIntension;
    int32_t nAirLightMode;
    int32_t nAirLightIntesion;
} QN_FOG_THROUGH;

/* Custom change applied to a frame's payload. */
typedef struct QN_DATA_CUSTOM_CHANGE {
    uint8_t chType;
    uint8_t chLength;
    uint8_t chValue;
    uint8_t nReserved;
} QN_DATA_CUSTOM_CHANGE;

/* One OSD entry found in an SVAC2 picture. */
typedef struct QN_SVAC2_OSD_INFO {
    uint8_t chExternsion_id;
    uint8_t chExtension_length;
    uint8_t chSub_type;
    uint8_t chCode_type;
    uint8_t chAlign_type;
    uint8_t chChar_size;
    uint8_t chChar_type;
    uint8_t chTop_low8;
    uint8_t chTop_high8;
    uint8_t chLeft_low8;
    uint8_t chLeft_high8;
    uint8_t chLen;
    uint8_t chRes[3];
    uint8_t chOsd_data[243];
} QN_SVAC2_OSD_INFO;

/* Position of one frame in a file. */
typedef struct QN_INDEX_INFO {
    int64_t streamOffset; /* file position of the payload */
    int64_t frameOffset;  /* file position of the frame */
    int64_t index;        /* number of the entry */
    uint8_t reserved[56];
} QN_INDEX_INFO;

/* What a file reader learned about a whole file. */
typedef struct QN_FILE_INFO {
    uint32_t filesize;
    uint32_t createtime;
    uint32_t duration;
    uint32_t framenum;
    uint32_t videonum;
    uint32_t audionum;
    uint32_t keyframenum;
    uint32_t maxframesize;
    int64_t filesize64;
    int64_t fileStartTime;
    int64_t fileEndTime;
    uint8_t bPureAudio; /* 1 for a file without video */
    uint8_t reserved[71];
} QN_FILE_INFO;

/* ------------------------------------------------------------------------------------
 * Parameter blocks of QN_SetParam / QN_GetParam
 * ---------------------------------------------------------------------------------- */

typedef struct QN_RTP_PARSER_PARAM {
    uint32_t struct_size;
    uint32_t encode_type;
    uint32_t payload_type;
    uint32_t audio_sample_rate;
    uint32_t audio_channels;
    uint32_t channel_count;
    uint32_t channel_id;
    uint32_t discard_flag;
    uint32_t audio_payload_type;
    uint32_t audio_encode_type;
    uint32_t deinter_lace;
    uint32_t frame_rate;
} QN_RTP_PARSER_PARAM;

typedef struct QN_RAWAUDIO_PARSER_PARAM {
    uint32_t structSize;
    uint32_t encodetype;
    uint32_t sampleRate;
    uint16_t bitsPerSample;
    uint16_t channels;
    uint8_t reserved[8];
} QN_RAWAUDIO_PARSER_PARAM;

/* A public key point. */
typedef struct QN_PUBLICKEY_PARAM {
    uint8_t x[32];
    uint8_t y[32];
} QN_PUBLICKEY_PARAM;

/* Decryption key block; QN_SetParam takes it only with a length of exactly 64. */
typedef struct QN_DECRYPT_PARAM {
    uint8_t* pKey;
    int32_t nKeyLen;
    uint8_t* pKeyId; /* key id or key-encryption-key id */
    int32_t nKeyIdLen;
    bool bSetPublicKey;
    QN_PUBLICKEY_PARAM* pPublicKey;
    uint8_t nReserved[19];
} QN_DECRYPT_PARAM;

typedef struct QN_INIT_INFO {
    uint8_t* modulePath;
    void* moduleHandle; /* handle of the loaded library module */
    uint8_t reserved[56];
} QN_INIT_INFO;

/* Reserved record of the logging set-up. */
typedef struct QN_WRITE_FILE_INFO {
    int64_t nReserved[150];
} QN_WRITE_FILE_INFO;

/* ------------------------------------------------------------------------------------
 * Public frame record (natural alignment)
 * ---------------------------------------------------------------------------------- */

typedef struct QN_FRAME_INFO {
    int32_t frameType;       /* QN_FRAME_TYPE */
    int32_t frameSubType;    /* QN_FRAME_SUB_TYPE */
    int32_t frameEncodeType; /* QN_ENCODE_VIDEO_TYPE or QN_ENCODE_AUDIO_TYPE */
    int32_t streamType;      /* QN_STREAM_TYPE */
    uint8_t* streamPointer;  /* elementary-stream payload */
    int32_t streamLen;
    uint8_t* framePointer;   /* the whole frame in the source container */
    int32_t frameLen;
    QN_TIME frameTime;
    int32_t timeStamp;       /* milliseconds; the presentation time */
    int32_t frameSeq;
    int32_t frameRate;
    int32_t width;
    int32_t height;
    int32_t deinterlace;     /* QN_DEINTERLACE */
    int32_t mediaFlag;
    int32_t samplesPerSec;
    int32_t bitsPerSample;
    int32_t channels;
    int32_t errorFlags;      /* QN_ERROR_FLAGS */
    QN_FOG_THROUGH fogThrough;
    uint8_t allLevels;
    uint8_t levelOrder;
    uint16_t companyType;
    uint16_t tpStreamHeaderLen;
    uint8_t totalChannels;
    uint8_t curChannel;
    int32_t nEncryptType;    /* QN_ENCRYPT */
    int32_t nEncryptLen;
    QN_DATA_CUSTOM_CHANGE customChangeInfo;
    uint16_t rateValue;
    uint16_t rateDenominator;
    uint16_t n_slice;
    uint16_t m_slice;
    uint16_t srcPicWidth;
    uint16_t srcPicHeight;
    uint16_t sliceInfoOffset;
    uint16_t sliceInfoLength;
    uint8_t fishEyeGain;
    uint8_t fishEyeDenoiseLevel;
    uint8_t fishInstallStyle;
    uint8_t fishEyeCorrectMode;
    uint16_t fishEyeCircleX;
    uint16_t fishEyeCircleY;
    uint16_t fishEyeRadius;
    uint16_t encryptOffset;
    int32_t pictrueStructure;
    uint8_t ratioWidth;
    uint8_t ratioHeigth;
    uint8_t ratioEncodeWidth;
    uint8_t ratioEncodeHeight;
    uint32_t digtalSignatureSamplenlen;
    uint16_t digtalSignatureEncdeclen;
    uint8_t digtalSignatureDigestType;  /* QN_DIGEST_ALGORITHM */
    uint8_t digtalSignatureEncryptType; /* QN_DIGTAL_SIGNATURE_ENCRYPT */
    uint8_t* digtalSignatureEncdecDataPtr;
    uint8_t rotationAngle;
    uint8_t svacEncryptKeyLen;
    uint16_t svacEncryptDataLen;
    uint8_t* svacEncryptKeyData;
    uint32_t audioBitrate;
    uint8_t* extDataPtr;
    uint32_t extDataLen;
    uint8_t bFrameNum;
    uint8_t osdExtDataLen;
    uint8_t incompleteFrameFlag;
    uint8_t resv[1];
    uint8_t* osdExtDataPtr;
    uint32_t refIFrameSeq;
    uint32_t encryptCheckSum;
    uint8_t encryptNonse[2];
    uint16_t programCount;
    uint16_t programNum;
    uint8_t nSliceSensor;
    uint8_t mSliceSensor;
    uint16_t slicePosOffset;
    uint16_t slicePosLength;
    uint8_t nOverLayPicPurpose;
    uint8_t nOverLayPicAction;
    uint8_t nOverLayPicCodeFormat;
    uint8_t nReserved2[1];
    uint16_t nOsdTopLeftCornercoordinateX;
    uint16_t nOsdTopLeftCornercoordinateY;
    uint8_t nOsdWordSize;
    uint8_t nOsdWordAlignment;
    uint16_t nB5HeadEncryptCrc16;
    uint8_t nB5HeadIV[16];
    uint8_t nB5HeadEncryptVKid[16];
    uint32_t nOsdRgbaValue;
    uint8_t nB6HeadGmIv[16];
    uint32_t nB6HeadVekEncryptType;
    uint8_t nB6HeadVkekVersion[20];
    uint8_t nB6HeadVek[16];
    int32_t nVideoBitDepth;
    uint32_t nYuvTimeStamp;
    QN_SVAC2_OSD_INFO* pSvacOsdInfo;
    int32_t nSvacOsdNum;
    int32_t cropBeforeWidth;
    int32_t cropBeforeHeight;
    uint8_t bPrivacyEnable;
    uint8_t nReserved[131];
    int32_t decodeTimeStamp; /* milliseconds, when decodeTimeFlag is 1 */
    uint8_t decodeTimeFlag;  /* 1: the source carries a decode time apart from timeStamp */
    uint8_t nReserved3[3];
} QN_FRAME_INFO;

#ifdef __cplusplus
#define QN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QN_STATIC_ASSERT(sizeof(QN_TIME) == 28, "QN_TIME is seven 32-bit values");
QN_STATIC_ASSERT(sizeof(QN_DATE_TIME) == 4, "QN_DATE_TIME is one 32-bit value");
QN_STATIC_ASSERT(sizeof(QN_FOG_THROUGH) == 20, "QN_FOG_THROUGH size");
QN_STATIC_ASSERT(sizeof(QN_DATA_CUSTOM_CHANGE) == 4, "QN_DATA_CUSTOM_CHANGE size");
QN_STATIC_ASSERT(sizeof(QN_SVAC2_OSD_INFO) == 258, "QN_SVAC2_OSD_INFO has no gaps");
QN_STATIC_ASSERT(sizeof(QN_INDEX_INFO) == 80, "QN_INDEX_INFO size");
QN_STATIC_ASSERT(sizeof(QN_FILE_INFO) == 128, "QN_FILE_INFO size");
QN_STATIC_ASSERT(sizeof(QN_RTP_PARSER_PARAM) == 48, "QN_RTP_PARSER_PARAM size");
QN_STATIC_ASSERT(sizeof(QN_RAWAUDIO_PARSER_PARAM) == 24, "QN_RAWAUDIO_PARSER_PARAM size");
QN_STATIC_ASSERT(sizeof(QN_PUBLICKEY_PARAM) == 64, "QN_PUBLICKEY_PARAM size");
QN_STATIC_ASSERT(sizeof(QN_DECRYPT_PARAM) == 64, "QN_DECRYPT_PARAM is 64 bytes");
QN_STATIC_ASSERT(sizeof(QN_INIT_INFO) == 72, "QN_INIT_INFO size");
QN_STATIC_ASSERT(sizeof(QN_WRITE_FILE_INFO) == 1200, "QN_WRITE_FILE_INFO size");
QN_STATIC_ASSERT(sizeof(QN_FRAME_INFO) == 552, "QN_FRAME_INFO is 552 bytes");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, frameTime) == 44, "QN_FRAME_INFO layout");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, fogThrough) == 116, "QN_FRAME_INFO layout");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, osdExtDataPtr) == 248, "QN_FRAME_INFO layout");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, nB5HeadEncryptCrc16) == 286, "QN_FRAME_INFO layout");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, pSvacOsdInfo) == 392, "QN_FRAME_INFO layout");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, nReserved) == 413, "QN_FRAME_INFO layout");
QN_STATIC_ASSERT(offsetof(QN_FRAME_INFO, decodeTimeStamp) == 544, "QN_FRAME_INFO layout");

#undef QN_STATIC_ASSERT

/* ------------------------------------------------------------------------------------
 * Functions
 * ---------------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the static message of a result code in *text and answers QN_SUCCESS;
 * answers QN_ERROR_PARAMETER without writing when text is null. */
int QN_ErrorToString(int error, const char** text);

/* ---- Stream handles ---------------------------------------------------------------
 * A handle is a slot number 1 to 4095 of the demuxer's handle table carried in a void*;
 * a null handle stands for failure. Frames queued by one QN_ParseData must be taken
 * before the next QN_ParseData on the same handle; the records and the bytes they point
 * at stay valid until then (records may point into the caller's bytes, so take them
 * before those bytes are freed or reused). The demuxer keeps no reference to the bytes
 * of a QN_ParseData once it returns, only its own copy of the unparsed tail, so the
 * caller may free them at once. Calls on one handle must not overlap; different handles
 * may be used from different threads at once. */

/* Information callback: code (QN_INFO), data, its length, user value. */
typedef void (*fQNInfoCallback)(int nCode, char* pData, int nLen, void* pUser);

/* A stream handle that detects the source format from the data; null on failure. */
void* QN_CreateQuarn(int nBufferSize);
/* A stream handle for stream type nType (QN_STREAM_TYPE; 0 detects); null on failure. */
void* QN_CreateQuarnEx(int nType, int nBufferSize);
/* Empties the queue of frames not yet taken, appends the bytes (used in place, and may
 * be rewritten) and parses. 0; 6 for null data or a length not above 0; 1 for a handle
 * that is not open; 15 while the format is not yet known (the bytes are kept, up to
 * 4 MiB); 3 when no reader exists for the type; 13 when the reader cannot start; or
 * the reader's own code. */
int QN_ParseData(void* handle, unsigned char* stream, int length);
/* The next queued frame: 0, or 14 when none is left (the record is then filled from
 * cleared frame records); 6 for a null record; 1 for a handle that is not open. */
int QN_GetOneFrame(void* handle, QN_FRAME_INFO* frameInfo);
/* Has the reader hand on the frame it still holds, from the kept tail only; 15 when no
 * reader exists yet. Frames still queued are not dropped; take them first, as before a
 * parse, since the flush may reuse the kept bytes they point into. */
int QN_FlushBuffer(void* handle);
/* Drops the queued frames and the kept input; the reader stays. */
int QN_ClearBuffer(void* handle);
/* The input kept for the next parse. */
int QN_GetRemainData(void* handle, unsigned char** dataPointer, int* sizePointer);
/* The recognised or forced stream type, 0 while none is known; 6 for a null pointer;
 * for a handle that is not open stores 0 and answers 1. */
int QN_GetStreamType(void* handle, int* streamType);
/* Type 1: the AES key (replacing an earlier one); type 8: key-id key records of 49
 * bytes (1, 16 bytes of key id, 32 bytes of key), added to those given before. Both
 * take effect from the next parse. Other types, a null key or a length not above 0: 6,
 * and keys given before stay. */
int QN_StreamEncryptKey(void* handle, unsigned int type, unsigned char* key, int keylen);
int QN_SetInfoProcCallback(void* handle, fQNInfoCallback pInfoCallback, void* userData);
/* Parameter blocks by QN_PARAM_TYPE: 0 QN_RTP_PARSER_PARAM (at least 48 bytes), 2 to 8
 * QN_DECRYPT_PARAM (exactly 64 bytes), 9 QN_RAWAUDIO_PARSER_PARAM (at least 24 bytes);
 * 1 and unknown types are accepted and change nothing. On a handle whose format is not
 * yet known, types 0 and 9 detect it first and answer 15 (or 3) when no reader can be
 * made; nothing is stored then. Types 10 and 11 take a file handle (1 for any other),
 * need no block and take effect from the next pass: 10 is handed to the file reader,
 * 11 makes the pass the begin/end read. */
int QN_SetParam(void* handle, int nParamType, const void* pParam, int nParamLength);
/* Type 0 with *nParamLength at least 48 fills a QN_RTP_PARSER_PARAM from the reader
 * and sets *nParamLength to 48; other types set it to 0. */
int QN_GetParam(void* handle, int nParamType, void* pParam, int* nParamLength);
/* Drops the creator's reference: 0, or 1 for a handle that is not open (a second
 * destroy included). The object goes when the last call on it ends. */
int QN_Destroy(void* handle);
/* The last error of a handle's object; 1 for a handle that is not open. */
int QN_GetLastError(void* handle);
/* The parse kind (QN_PARSE_TYPE) of a stream type, 0 when the type is not listed. */
int QN_GetParseType(int streamType, int* parseType);
/* The demuxer's version text. */
const char* QN_GetVersion(void);
/* There is no logging: answers QN_ERROR_LOG_CUT. */
int QN_CreatePrintLog(char* pLogPath, int nLogPathLength, void* hModule, int logLevel,
                      QN_WRITE_FILE_INFO* pWriteFileInfo);
int QN_ReleaseLibrary(void);

/* ---- File handles -----------------------------------------------------------------
 * A file handle opens a whole file (a local path or "yzt://user:password@host:port/name"),
 * recognises its format unless the caller names it, and runs one pass over it on a
 * worker thread of its own: the indexing pass (the whole file or a slice), or with
 * QN_SetParam(QN_READ_BY_NO_INDEX) the begin/end read. The index and file-information
 * callbacks run on that thread; their first argument is an opaque value standing for
 * the handle's object, not the handle. When the pass has ended, with its result stored
 * as the handle's last error, the index callback is called once more with null records
 * and progress 100 (the end signal). While the pass runs the caller may ask for
 * progress, query the index and read frames from another thread; frame reads and seeks
 * must not overlap each other. Any function, QN_Destroy included, may be called from
 * inside the callbacks; a handle destroyed there takes no more callbacks, and its
 * object goes once the pass has returned. QN_Destroy from another thread stops the
 * pass and waits for it. The file functions answer 1 for a handle that is not an open
 * file handle. */

/* Index callback: object, frame record (null with the end signal), index record (null
 * with the end signal), progress 0-100, user value. The records are valid during the
 * call only. */
typedef int (*fFileIndex)(void* pFileAnalyzer, QN_FRAME_INFO* pFrameInfo, QN_INDEX_INFO* pIndexInfo, int nProcess,
                          void* pUser);
/* File-information callback, once per pass that learned it: object, summary, user value. */
typedef int (*fFileInfo)(void* pFileAnalyzer, QN_FILE_INFO* pFileInfo, void* pUser);

/* A file handle for stream type nType (0 recognises the format when needed), opened but
 * not yet parsed (see QN_FileParser); null when the file cannot be opened. */
void* QN_CreateFileHandle(int nType, char* file);
/* File handles whose pass starts at once; null when the file cannot be opened, its
 * format is not recognised or not read (the unrecognised file is read once to its end),
 * or the worker cannot start. */
void* QN_CreateFileParser(char* file, fFileIndex fileIndex, void* userData);
void* QN_CreateFileParserEx(int nType, char* file, fFileIndex fileIndex, void* userData);
void* QN_CreateFileParserEx1(int nType, char* file, fFileIndex fileIndex, fFileInfo fileInfo, void* userData);
/* As QN_CreateFileParser for slicesize bytes from sliceoffset (a size of 0 parses
 * nothing); negative values parse the whole file. */
void* QN_CreateSliceParser(char* file, fFileIndex fileIndex, void* userData, int64_t sliceoffset, int64_t slicesize);
/* Starts the pass of a handle made by QN_CreateFileHandle: 0; 2 when the format is not
 * recognised (detection runs once) or not read; 4 while a pass of the handle still runs
 * or when no thread can start; 11 when the file is no longer open (a pass has ended). */
int QN_FileParser(void* handle, fFileIndex fileIndex, fFileInfo fileInfo, void* userData);
/* Progress of the pass, 0 to 100; 100 once it has ended. */
int QN_GetProcess(void* handle, int* process);
/* Index entries whose kind is in flags (QN_INDEX_BIT_FLAG); 6 before a pass has made
 * an index. */
int QN_GetIndexCount(void* handle, int flags, int* indexCount);
/* Up to structCount index records of the kinds in flags into indexInfo; *indexCount the
 * number written. frameInfo is not used. */
int QN_GetAllIndex(void* handle, int flags, QN_INDEX_INFO* indexInfo, QN_FRAME_INFO* frameInfo, int structCount,
                   int* indexCount);
/* Index record nIndex into indexInfo (14 for an empty index, 17 outside it); frameInfo
 * is not written. */
int QN_GetOneIndex(void* handle, int nIndex, QN_INDEX_INFO* indexInfo, QN_FRAME_INFO* frameInfo);
/* The frame of index record indexInfo->index, read from the file: its bytes stay valid
 * until the next QN_GetFrameByIndex or QN_GetOneIndex on the handle. 6 for null records;
 * 10 when the file cannot be read there. */
int QN_GetFrameByIndex(void* handle, QN_INDEX_INFO* indexInfo, QN_FRAME_INFO* frameInfo);
/* The next frame in file order from the read position, with its file offset: 0; 19 at
 * the end; -1 before the file is known (and during an indexing pass); 6 for null
 * pointers. The bytes stay valid until the next read or seek. */
int QN_FileReadOneFrame(void* handle, int64_t* pFrameOffset, QN_FRAME_INFO* frameInfo);
/* Moves the read position to the key frame at or before time milliseconds from the
 * start; -1 when the file gives no way to find it. */
int QN_FileSeekByTime(void* handle, unsigned int time);
/* Moves the read position to fileOffset (QN_SEEK_PRECISE_OFFSET) or to the key frame at
 * or before it (QN_SEEK_I_FRAME); -1 when that fails. */
int QN_FileSeekByOffset(void* handle, int64_t fileOffset, int seekType);
/* A key for the reader of the next pass (keys given later do not reach a running one):
 * type 1 an AES key (replacing a waiting one), 8 key-id key records, 9 to 13 one
 * QN_DECRYPT_PARAM record (keylen at least 64; the key, key id and public key are
 * copied, and the copies wiped when handed on). 6 for other types, a null key or a
 * length not above 0. */
int QN_FileEncryptKey(void* handle, unsigned int type, unsigned char* key, int keylen);
/* The forced or recognised stream type (recognising the format first when needed, once);
 * 6 for a null pointer; for a handle that is not an open file handle stores 0 and
 * answers 1. */
int QN_GetFileStreamType(void* handle, int* streamType);
/* Hands the module handle of initInfo (when given) to the demuxer; answers 0. */
int QN_LoadLibrary(QN_INIT_INFO* initInfo);

#ifdef __cplusplus
}
#endif

#endif
