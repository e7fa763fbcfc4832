#ifndef KAVRO_QUARN_IANALYZER_FRAMEINFO_H
#define KAVRO_QUARN_IANALYZER_FRAMEINFO_H

// Internal frame records every reader fills. FrameInfo and ExtKVAVIFrameInfo are
// byte-packed: fields follow each other with no gap. Pointers never own what they
// point at. Take packed fields by value, never by reference or pointer.

#include <cstddef>
#include <cstdint>

#include "Quarn/Quarn.h"

namespace Kavro {
namespace Quarn {

#pragma pack(push, 1)

struct FrameInfo {
    int32_t frameType;        // QN_FRAME_TYPE
    int32_t frameSubType;     // QN_FRAME_SUB_TYPE
    int32_t frameEncodeType;  // QN_ENCODE_VIDEO_TYPE or QN_ENCODE_AUDIO_TYPE
    int32_t streamType;       // QN_STREAM_TYPE of the source container
    uint8_t* streamPointer;   // elementary-stream payload
    int32_t streamLen;
    uint8_t* framePointer;    // whole frame in the source container
    int32_t frameLen;
    QN_TIME frameTime;
    int32_t timeStamp;        // milliseconds
    int32_t frameSeq;
    int32_t errorFlags;       // QN_ERROR_FLAGS
    uint8_t totalChannels;
    uint8_t curChannel;
    uint8_t* extDataPtr;      // extra data belonging to the stream
    uint32_t extDataLen;
    int32_t nEncryptType;     // QN_ENCRYPT
    int32_t nEncryptLen;
    uint16_t encryptOffset;
    uint8_t incompleteFrameFlag;  // 0x80 when the source marks the frame incomplete
    uint16_t programCount;
    uint16_t programNum;
    int32_t frameRate;
    int32_t width;
    int32_t height;
    int32_t deinterlace;      // QN_DEINTERLACE
    int32_t pictrueStructure;
    uint8_t rotationAngle;
    uint8_t bFrameNum;
    uint16_t rateValue;
    uint16_t rateDenominator;
    int32_t samplesPerSec;
    int32_t bitsPerSample;
    int32_t channels;
    uint32_t audioBitrate;
    uint8_t nOverLayPicPurpose;
    uint8_t nOverLayPicAction;
    uint8_t nOverLayPicCodeFormat;
    uint16_t nOsdTopLeftCornercoordinateX;
    uint16_t nOsdTopLeftCornercoordinateY;
    uint32_t nOsdRgbaValue;
    uint8_t nOsdWordSize;
    uint8_t nOsdWordAlignment;
    uint16_t companyType;
    uint16_t tpStreamHeaderLen;
    uint8_t nB5HeadEncryptVKid[16];
    uint32_t nB5HeadEncryptCrc16;  // 16 significant bits
    uint8_t nB5HeadIV[16];
    uint32_t nB5Headoffset;
    uint8_t nB5Random[32];
    uint8_t nB6HeadGmIv[16];
    uint32_t nB6HeadVekEncryptType;
    uint8_t nB6HeadVkekVersion[20];
    uint8_t nB6HeadVek[16];
    uint32_t nB6Headoffset;
    uint32_t nCommonEncryptHeadoffset;
    uint8_t bHasDecrypt;      // 1 once the payload was decrypted in place
    uint8_t allLevels;
    uint8_t levelOrder;
    int32_t nVideoBitDepth;
    uint32_t nYuvTimeStamp;
    QN_SVAC2_OSD_INFO* pSvacOsdInfo;
    int32_t nSvacOsdNum;
    int32_t cropBeforeWidth;
    int32_t cropBeforeHeight;
    uint32_t nSampleCount;
    uint32_t nSampleSeq;
    uint8_t bPrivacyEnable;
    int32_t decodeTimeStamp;  // milliseconds, when decodeTimeFlag is 1
    uint8_t decodeTimeFlag;   // 1: the container carries a decode time apart from timeStamp
};

// Values of KAV extension entries that have no place in FrameInfo.
struct ExtKVAVIFrameInfo {
    int32_t frameSeq;
    int32_t mediaFlag;
    QN_FOG_THROUGH fogThrough;
    QN_DATA_CUSTOM_CHANGE customChangeInfo;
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
    uint8_t ratioWidth;
    uint8_t ratioHeigth;
    uint8_t ratioEncodeWidth;
    uint8_t ratioEncodeHeight;
    uint32_t digtalSignatureSamplenlen;  // 24 significant bits
    uint16_t digtalSignatureEncdeclen;
    uint8_t digtalSignatureDigestType;   // QN_DIGEST_ALGORITHM
    uint8_t digtalSignatureEncryptType;  // QN_DIGTAL_SIGNATURE_ENCRYPT
    uint8_t* digtalSignatureEncdecDataPtr;
    uint8_t svacEncryptKeyLen;
    uint16_t svacEncryptDataLen;
    uint8_t* svacEncryptKeyData;
    uint8_t osdExtDataLen;
    uint8_t* osdExtDataPtr;
    uint32_t refIFrameSeq;
    uint32_t encryptCheckSum;
    uint8_t encryptNonse[2];
    uint8_t nSliceSensor;
    uint8_t mSliceSensor;
    uint16_t slicePosOffset;
    uint16_t slicePosLength;
    int32_t frameSubType;     // copy of the frame's sub-type, written for video frames
};

#pragma pack(pop)

// A video key frame's logical position in the input buffer.
struct VIDEO_KEY_FRAME_INFO {
    int32_t nVideoFramePos;
    int32_t nFrameSubType;
};

// One entry of a file reader's frame index.
struct FILE_INDEX_INFO {
    QN_INDEX_INFO indexInfo;
    FrameInfo frameInfo;
};

static_assert(sizeof(FrameInfo) == 349, "FrameInfo is 349 bytes, packed");
static_assert(alignof(FrameInfo) == 1, "FrameInfo is byte-packed");
static_assert(sizeof(ExtKVAVIFrameInfo) == 114, "ExtKVAVIFrameInfo is 114 bytes, packed");
static_assert(alignof(ExtKVAVIFrameInfo) == 1, "ExtKVAVIFrameInfo is byte-packed");
static_assert(sizeof(VIDEO_KEY_FRAME_INFO) == 8, "VIDEO_KEY_FRAME_INFO size");
static_assert(sizeof(FILE_INDEX_INFO) == 432, "FILE_INDEX_INFO is 432 bytes");
static_assert(offsetof(FrameInfo, frameTime) == 40, "FrameInfo layout");
static_assert(offsetof(FrameInfo, extDataPtr) == 82, "FrameInfo layout");
static_assert(offsetof(FrameInfo, nB5HeadEncryptVKid) == 168, "FrameInfo layout");
static_assert(offsetof(FrameInfo, pSvacOsdInfo) == 315, "FrameInfo layout");
static_assert(offsetof(FrameInfo, bPrivacyEnable) == 343, "FrameInfo layout");
static_assert(offsetof(FrameInfo, decodeTimeStamp) == 344, "FrameInfo layout");
static_assert(offsetof(ExtKVAVIFrameInfo, fogThrough) == 8, "ExtKVAVIFrameInfo layout");
static_assert(offsetof(ExtKVAVIFrameInfo, osdExtDataPtr) == 86, "ExtKVAVIFrameInfo layout");
static_assert(offsetof(ExtKVAVIFrameInfo, frameSubType) == 110, "ExtKVAVIFrameInfo layout");
static_assert(offsetof(FILE_INDEX_INFO, frameInfo) == 80, "FILE_INDEX_INFO layout");

// Fills the public frame record from the internal records. The target is not cleared
// first: fields the conversion does not write keep what the caller left in them.
// KAV extension values are taken only for KAV streams (stream types 8 and 13; the OSD
// extension bytes also for 158).
void ChangeFrameToQNFrame(FrameInfo& source, ExtKVAVIFrameInfo& extension, QN_FRAME_INFO* target);
// The record of an index entry, for a cleared target: the frame fields as above, the
// extension values whenever an extension record is given, the SVAC OSD and privacy
// fields always, the YUV time stamp never, and the key-encryption key version.
void ChangeIndexToQNFrame(const FrameInfo& source, const ExtKVAVIFrameInfo* extension, QN_FRAME_INFO* target);

}  // namespace Quarn
}  // namespace Kavro

#endif
