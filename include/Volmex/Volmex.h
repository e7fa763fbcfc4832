#ifndef KAVRO_VOLMEX_H
#define KAVRO_VOLMEX_H

// The conversion interface of libvolmex.so. A caller opens a conversion for one target
// container, pushes the source bytes in whatever pieces it has, ends the input and
// closes the handle; the converted bytes come back through the callbacks given at open
// time (inside the call that produced them) or go to the output file named at open.
// Every function answers a VXERR_ code unless its comment says otherwise.

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

// Functions of the conversion interface are the only symbols libvolmex.so exports.
#if defined(__GNUC__)
#define VX_EXPORT __attribute__((visibility("default")))
#else
#define VX_EXPORT
#endif

#ifdef __cplusplus
#define VX_API extern "C" VX_EXPORT
#else
#define VX_API VX_EXPORT
#endif

/* A conversion handle: the slot number 1 to 4095 carried in a pointer; 0 is never
 * handed out. */
typedef void* VXHANDLE;

/* ------------------------------------------------------------------------------------
 * Numberings
 * ---------------------------------------------------------------------------------- */

/* Result codes. Memory exhaustion is answered as VXERR_BufferOverFlow. */
enum {
    VXERR_NoError = 0,
    VXERR_InvalidHandle = 1,
    VXERR_NoSupport = 2,
    VXERR_Thread = 3,
    VXERR_Param = 4,
    VXERR_FileOpen = 5,
    VXERR_FileRead = 6,
    VXERR_FileWrite = 7,
    VXERR_Format = 8,
    VXERR_BufferOverFlow = 9,
    VXERR_SysOutOfMem = 10,
    VXERR_NoIDRFrame = 11,
    VXERR_NoOutPut = 12,
    VXERR_ErrorOrder = 13,
    VXERR_KeyError = 14,
    VXERR_InputParam = 15,
    VXERR_LogCut = 16
};

/* Target containers. */
typedef enum _VX_TYPE {
    VX_NONE = -1,
    VX_TS = 0,
    VX_PS = 1,
    VX_RTP = 2,
    VX_MP4 = 3,
    VX_RZPS = 4,
    VX_PELMPS = 5,
    VX_FLV = 6,
    VX_ASF_FILE = 7,
    VX_ASF_STREAM = 8,
    VX_FLV_STREAM = 9,
    VX_MP4_NOSEEK = 10,
    VX_KAV_FILE = 11,
    VX_KAV_STREAM = 12,
    VX_AVI_FILE = 13,
    VX_AVI_STREAM = 14,
    VX_TS_NEW = 15,
    VX_PS_NEW = 16,
    VX_MOV = 17,
    VX_MP464 = 18,
    VX_MOV64 = 19,
    VX_WAV_FILE = 20,
    VX_KVPS = 21,
    VX_KVPS_STREAM = 22,
    VX_RNOXPS = 23,
    VX_RNOXTS = 24,
    VX_RAW = 25, /* the demuxer's frames themselves, unpackaged */
    VX_FIMBTS = 26,
    VX_KAV_PACKET = 27,
    VX_KVTS = 28,
    VX_AAC = 29, /* ADTS AAC */
    VX_MP3 = 30
} VX_TYPE;

/* Source formats of VX_OpenProc: 0 detects the format from the data; every other value
 * is the demuxer's stream type. */
typedef enum _VX_SRC_TYPE {
    VX_SRC_STREAM_TYPE_UNKNOWN = 0,
    VX_SRC_STREAM_TYPE_MPEG4 = 1,
    VX_SRC_STREAM_TYPE_KVPT = 3,
    VX_SRC_STREAM_TYPE_NEW = 4,
    VX_SRC_STREAM_TYPE_HB = 5,
    VX_SRC_STREAM_TYPE_AUDIO = 6,
    VX_SRC_STREAM_TYPE_PS = 7,
    VX_SRC_STREAM_TYPE_KVSTD = 8,
    VX_SRC_STREAM_TYPE_ASF = 9,
    VX_SRC_STREAM_TYPE_3GPP = 10,
    VX_SRC_STREAM_TYPE_RAW = 11,
    VX_SRC_STREAM_TYPE_TS = 12,
    VX_SRC_STREAM_TYPE_SVC = 13,
    VX_SRC_STREAM_TYPE_AVI = 14,
    VX_SRC_STREAM_TYPE_MP4 = 15,
    VX_SRC_STREAM_TYPE_CGI = 16,
    VX_SRC_STREAM_TYPE_WAV = 17,
    VX_SRC_STREAM_TYPE_FLV = 18,
    VX_SRC_STREAM_TYPE_MKV = 19,
    VX_SRC_STREAM_TYPE_RTP = 20,
    VX_SRC_STREAM_TYPE_RAW_MPEG4 = 21,
    VX_SRC_STREAM_TYPE_RAW_H264 = 22,
    VX_SRC_STREAM_TYPE_RAW_H265 = 23,
    VX_SRC_STREAM_TYPE_WMV = 24,
    VX_SRC_STREAM_TYPE_RAW_MPEG2 = 25,
    VX_SRC_STREAM_TYPE_RAW_SVAC = 26,
    VX_SRC_STREAM_TYPE_MOV = 27,
    VX_SRC_STREAM_TYPE_VOB = 28,
    VX_SRC_STREAM_TYPE_RAW_H263 = 29,
    VX_SRC_STREAM_TYPE_RM = 30,
    VX_SRC_STREAM_TYPE_KVPS = 31,
    VX_SRC_STREAM_TYPE_HENGYI = 129,
    VX_SRC_STREAM_TYPE_HUANGHE = 130,
    VX_SRC_STREAM_TYPE_LANGCHI = 131,
    VX_SRC_STREAM_TYPE_TDWY = 132,
    VX_SRC_STREAM_TYPE_DALI = 133,
    VX_SRC_STREAM_TYPE_LVFF = 134,
    VX_SRC_STREAM_TYPE_H3C = 135,
    VX_SRC_STREAM_TYPE_FENGDA = 136,
    VX_SRC_STREAM_TYPE_MDVRX = 137,
    VX_SRC_STREAM_TYPE_PU8000 = 138,
    VX_SRC_STREAM_TYPE_DVR = 139,
    VX_SRC_STREAM_TYPE_IFV = 140,
    VX_SRC_STREAM_TYPE_264DV = 141,
    VX_SRC_STREAM_TYPE_ZWSJ = 142,
    VX_SRC_STREAM_TYPE_SANLI = 143,
    VX_SRC_STREAM_TYPE_HIK_PRIVATE = 144,
    VX_SRC_STREAM_TYPE_HIK_PS = 145,
    VX_SRC_STREAM_TYPE_STAR = 146,
    VX_SRC_STREAM_TYPE_LIYUAN = 147,
    VX_SRC_STREAM_TYPE_KAER = 148,
    VX_SRC_STREAM_TYPE_SSAV = 149,
    VX_SRC_STREAM_TYPE_QMAV = 150,
    VX_SRC_STREAM_TYPE_YOBU_PS = 151,
    VX_SRC_STREAM_TYPE_STAR_EX = 152,
    VX_SRC_STREAM_TYPE_DONGYANG = 153,
    VX_SRC_STREAM_TYPE_CREARO = 154
} VX_SRC_STREAM_TYPE;

/* Audio codec numbers (the demuxer's). */
typedef enum _VX_AUDIO_ENCODE {
    VX_ENCODE_AUDIO_UNKNOWN = 0,
    VX_ENCODE_AUDIO_PCM = 7,
    VX_ENCODE_AUDIO_G729 = 8,
    VX_ENCODE_AUDIO_IMA = 9,
    VX_ENCODE_PCM_MULAW = 10,
    VX_ENCODE_AUDIO_G721 = 11,
    VX_ENCODE_PCM8_VWIS = 12,
    VX_ENCODE_MS_ADPCM = 13,
    VX_ENCODE_AUDIO_G711A = 14,
    VX_ENCODE_AUDIO_AMR = 15,
    VX_ENCODE_AUDIO_PCM16 = 16,
    VX_ENCODE_AUDIO_G711U = 22,
    VX_ENCODE_AUDIO_G723 = 25,
    VX_ENCODE_AUDIO_AAC = 26,
    VX_ENCODE_AUDIO_G726_40 = 27,
    VX_ENCODE_AUDIO_G726_32 = 28,
    VX_ENCODE_AUDIO_G726_24 = 29,
    VX_ENCODE_AUDIO_G726_16 = 30,
    VX_ENCODE_AUDIO_MP2 = 31,
    VX_ENCODE_AUDIO_OGG = 32,
    VX_ENCODE_AUDIO_MP3 = 33,
    VX_ENCODE_AUDIO_G722_1 = 34,
    VX_ENCODE_AUDIO_G722 = 35,
    VX_ENCODE_AUDIO_G722_1C_48 = 36,
    VX_ENCODE_AUDIO_AAC_LD = 37,
    VX_ENCODE_AUDIO_OPUS = 38,
    VX_ENCODE_AUDIO_G719 = 39,
    VX_ENCODE_AUDIO_G728 = 40,
    VX_ENCODE_AUDIO_G722_1_16 = 41,
    VX_ENCODE_AUDIO_G722_1_24 = 42,
    VX_ENCODE_AUDIO_G722_1C_24 = 43,
    VX_ENCODE_AUDIO_G722_1C_32 = 44,
    VX_ENCODE_AUDIO_TALK = 48
} VX_AUDIO_ENCODE;

/* Codes of a conversion's information callback. */
typedef enum _VX_INFO_CODE {
    VX_INFO_Unknown = 0,
    VX_INFO_VideoParseNoSupport = 1,
    VX_INFO_AudioParseNoSupport = 2
} VX_INFO_CODE;

/* ------------------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------------------- */

#pragma pack(push, 4)

typedef struct VX_Video_INFO {
    unsigned int nEncodeType;
    unsigned int nWidth;
    unsigned int nHeight;
    unsigned int nFrameRate;
    unsigned int nReserved[6];
} VX_Video_INFO;

typedef struct VX_Audio_INFO {
    unsigned int nEncodeType;
    unsigned int nChannel;
    unsigned int nSampleRate;
    unsigned int nBitPerSample;
    unsigned int nReserved[6];
} VX_Audio_INFO;

/* Description of one frame or packet of output (256 bytes, 4-byte packing). For the raw
 * target: the demuxer's frame kind, calendar time, millisecond stamp as pts (dts 0) and
 * codec numbers; nValid 1 when the demuxer reported no error for the frame. */
typedef struct VX_FRAME_INFO {
    int nFrameType; /* 1 video, 2 audio, 3 data */
    int nFrameSubType;
    int nYear;
    int nMonth;
    int nDay;
    int nHour;
    int nMinute;
    int nSecond;
    int nMilliSecond;
    int64_t pts;
    int64_t dts;
    union {
        VX_Video_INFO video;
        VX_Audio_INFO audio;
    } Info;
    int nValid;
    int nReserved[40];
} VX_FRAME_INFO;

#pragma pack(pop)

/* The writer's file-header backup (natural alignment). */
typedef struct VXOutputData {
    unsigned int struct_size;
    unsigned char* data_pointer;
    int data_size;
    int offset_type; /* 0 start of the output, 1 current position, 2 end */
    unsigned int offset_pos;
    int64_t offset_pos64;
    unsigned char reserved[80];
} VXOutputData;

/* Argument of VX_CreatePrintLog; not read. */
typedef struct VX_WRITE_FILE_INFO {
    long nReserved[150];
} VX_WRITE_FILE_INFO;

#ifdef __cplusplus
static_assert(sizeof(VX_FRAME_INFO) == 256, "VX_FRAME_INFO is 256 bytes");
static_assert(sizeof(VXOutputData) == 120, "VXOutputData is 120 bytes");
#else
_Static_assert(sizeof(VX_FRAME_INFO) == 256, "VX_FRAME_INFO is 256 bytes");
_Static_assert(sizeof(VXOutputData) == 120, "VXOutputData is 120 bytes");
#endif

/* ------------------------------------------------------------------------------------
 * Callbacks. The bytes handed over belong to the library and are valid only during the
 * call; the last argument is the user value given at open time.
 * ---------------------------------------------------------------------------------- */

/* The next piece of output, to be appended. */
typedef void (*pfVXPacketsCallback)(unsigned char* pData, int nLen, void* pUser);
/* Write nLen bytes at nOffset relative to nOrigin (0 start, 1 current, 2 end). */
typedef void (*pfVXPacketsCallbackEx)(unsigned char* pData, int nLen, int64_t nOffset, int64_t nOrigin,
                                      void* pUser);
/* One frame or packet of output with its description. */
typedef void (*pfVXFrameDataCallback)(VX_FRAME_INFO* pInfo, unsigned char* pData, int nLen, void* pUser);

/* ------------------------------------------------------------------------------------
 * Functions. Calling order: an open, then any number of VX_SetParam, VX_SetExtInfo and
 * VX_InputData, then VX_EndInput, then VX_Close. A callback may call VX_SetParam,
 * VX_SetExtInfo and VX_GetBackup on its own handle; VX_InputData, VX_EndInput and
 * VX_Close on its own handle from inside a callback answer VXERR_ErrorOrder.
 * ---------------------------------------------------------------------------------- */

/* Builds the handle table; answers true. */
VX_API bool VX_Init(void);
/* Answers true; open conversions stay open. */
VX_API bool VX_Cleanup(void);
/* "vx_<converter>.qn_<demuxer>.bl_<muxer>" versions; valid for the life of the library. */
VX_API char* VX_GetVersion(void);
/* The library keeps no log: answers VXERR_LogCut. */
VX_API int VX_CreatePrintLog(char* pLogPath, int nLogPathLength, void* hModule, int logLevel,
                             VX_WRITE_FILE_INFO* pWriteFileInfo);

/* A conversion whose output is a plain sequence of packets, source detected from the
 * data. Targets that need positioned writes (3, 7, 13, 17 to 20) and targets that could
 * emit nothing without a file or positioned callback answer VXERR_NoSupport. */
VX_API int VX_Open(VX_TYPE eVXType, pfVXPacketsCallback fVXPacketsCallback, void* lUser, VXHANDLE* pVXHandle);
/* A conversion with a given source format (0 detects it), a positioned-write callback
 * and a frame-data callback; combinations that would reach no callback answer
 * VXERR_NoSupport (VXERR_InputParam when both callbacks are null). */
VX_API int VX_OpenProc(VX_SRC_STREAM_TYPE eSrcType, VX_TYPE eDstType, pfVXPacketsCallbackEx fVXPacketsCallbackEx,
                       pfVXFrameDataCallback fVXFramesDataCallback, void* lUser, VXHANDLE* pVXHandle);
/* A conversion writing to the file szFileName (created or truncated); nlen is the name's
 * length in bytes. A null name, a wrong length or a null pVXHandle answers
 * VXERR_InputParam. */
VX_API int VX_OpenFile(VX_TYPE eVXType, const char* szFileName, int nlen, VXHANDLE* pVXHandle);

/* The next source bytes; used in place and may be rewritten, so the buffer must be
 * writable. A null pData or iLen not above 0 converts the frames still queued.
 * VXERR_Param while the source format is not yet recognised. */
VX_API int VX_InputData(VXHANDLE hVXHandle, unsigned char* pData, int iLen);
/* Converts the last frames and has the converter write the container's tail. */
VX_API int VX_EndInput(VXHANDLE hVXHandle);
/* Destroys the conversion without writing a tail; 0 also for a free or unknown slot. */
VX_API int VX_Close(VXHANDLE hVXHandle);

/* Integer option by key. */
VX_API int VX_SetParam(VXHANDLE hVXHandle, char* type, int nValue);
/* Block option by key; "Decryptkey_aes" and "Decryptkey_aes256" (and their prefixes)
 * are decryption keys for the demuxer. */
VX_API int VX_SetExtInfo(VXHANDLE hVXHandle, const char* type, const void* pExtInfo, int nLength);
/* The writer's file-header backup; the data belongs to the writer and is valid until the
 * next call on the handle. */
VX_API int VX_GetBackup(VXHANDLE hVXHandle, VXOutputData* backData);

#endif
