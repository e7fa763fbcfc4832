/*
 * Translates the readers' packed internal records into the public frame record. Two entry points
 * share the same copy helpers and differ in what lets the extension values through: for a live
 * frame it is the stream type, for an index entry the presence of an extension record. The copies
 * are shallow, so pointers in the result still point into the memory the source record referred to
 * and are usable only as long as that memory is. Nothing is validated or cleared on the way.
 */
#include <cstring>

#include "IAnalyzer/FrameInfo.h"

namespace Kavro {
namespace Quarn {

namespace {

// Decides whether the extension record is read almost in full or, at most, for its OSD bytes.
bool CarriesKavExtension(int32_t streamType) {
    return streamType == QN_STREAM_TYPE_KVSTD || streamType == QN_STREAM_TYPE_SVC;
}

// The frame record's fields taken for every stream type.
void CopyFrameFields(const FrameInfo& source, QN_FRAME_INFO& t) {
    t.frameType = source.frameType;
    t.frameSubType = source.frameSubType;
    t.frameEncodeType = source.frameEncodeType;
    t.streamType = source.streamType;
    // Only the address is copied, here and for framePointer and extDataPtr. Each has its length in
    // a field of its own, so pointer and length must be taken from the same record.
    t.streamPointer = source.streamPointer;
    t.streamLen = source.streamLen;
    t.framePointer = source.framePointer;
    t.frameLen = source.frameLen;
    // The record has an alignment of 1, so this field may lie at an address unsuited to QN_TIME. A
    // bytewise copy does not depend on alignment.
    std::memcpy(&t.frameTime, &source.frameTime, sizeof t.frameTime);  // packed source field
    t.timeStamp = source.timeStamp;
    // Copied even when the flag below is not 1; a reader of the result must check decodeTimeFlag
    // before using this value.
    t.decodeTimeStamp = source.decodeTimeStamp;
    t.decodeTimeFlag = source.decodeTimeFlag;
    t.frameSeq = source.frameSeq;
    t.frameRate = source.frameRate;
    t.width = source.width;
    t.height = source.height;
    t.deinterlace = source.deinterlace;
    t.samplesPerSec = source.samplesPerSec;
    t.bitsPerSample = source.bitsPerSample;
    t.channels = source.channels;
    t.errorFlags = source.errorFlags;
    t.allLevels = source.allLevels;
    t.levelOrder = source.levelOrder;
    t.companyType = source.companyType;
    t.tpStreamHeaderLen = source.tpStreamHeaderLen;
    t.totalChannels = source.totalChannels;
    t.curChannel = source.curChannel;
    t.nEncryptType = source.nEncryptType;
    t.nEncryptLen = source.nEncryptLen;
    t.rateValue = source.rateValue;
    t.rateDenominator = source.rateDenominator;
    t.encryptOffset = source.encryptOffset;
    t.pictrueStructure = source.pictrueStructure;
    t.rotationAngle = source.rotationAngle;
    t.audioBitrate = source.audioBitrate;
    t.extDataPtr = source.extDataPtr;
    t.extDataLen = source.extDataLen;
    t.bFrameNum = source.bFrameNum;
    t.incompleteFrameFlag = source.incompleteFrameFlag;
    t.programCount = source.programCount;
    t.programNum = source.programNum;
    t.nOverLayPicPurpose = source.nOverLayPicPurpose;
    t.nOverLayPicAction = source.nOverLayPicAction;
    t.nOverLayPicCodeFormat = source.nOverLayPicCodeFormat;
    t.nOsdTopLeftCornercoordinateX = source.nOsdTopLeftCornercoordinateX;
    t.nOsdTopLeftCornercoordinateY = source.nOsdTopLeftCornercoordinateY;
    t.nOsdWordSize = source.nOsdWordSize;
    t.nOsdWordAlignment = source.nOsdWordAlignment;
    // The source holds the value in 32 bits and the target gets the low 16: 0x00012345 becomes
    // 0x2345.
    t.nB5HeadEncryptCrc16 = static_cast<uint16_t>(source.nB5HeadEncryptCrc16 & 0xFFFFu);
    // The size comes from the target array, so the source array must be at least as long; the same
    // holds for the other array copies here.
    std::memcpy(t.nB5HeadIV, source.nB5HeadIV, sizeof(t.nB5HeadIV));
    std::memcpy(t.nB5HeadEncryptVKid, source.nB5HeadEncryptVKid, sizeof(t.nB5HeadEncryptVKid));
    t.nOsdRgbaValue = source.nOsdRgbaValue;
    t.nVideoBitDepth = source.nVideoBitDepth;
    t.cropBeforeWidth = source.cropBeforeWidth;
    t.cropBeforeHeight = source.cropBeforeHeight;
}

// The KAV extension record's fields, but for the OSD extension bytes.
void CopyExtensionFields(const ExtKVAVIFrameInfo& extension, QN_FRAME_INFO& t) {
    // Copied bytewise for the same alignment reason as frameTime. The extension's own frameSeq and
    // frameSubType are not taken, since the target has both from the frame record.
    std::memcpy(&t.fogThrough, &extension.fogThrough, sizeof t.fogThrough);
    t.customChangeInfo.chType = extension.customChangeInfo.chType;
    t.customChangeInfo.chLength = extension.customChangeInfo.chLength;
    t.customChangeInfo.chValue = extension.customChangeInfo.chValue;
    t.n_slice = extension.n_slice;
    t.m_slice = extension.m_slice;
    t.srcPicWidth = extension.srcPicWidth;
    t.srcPicHeight = extension.srcPicHeight;
    t.sliceInfoOffset = extension.sliceInfoOffset;
    t.sliceInfoLength = extension.sliceInfoLength;
    t.fishEyeGain = extension.fishEyeGain;
    t.fishEyeDenoiseLevel = extension.fishEyeDenoiseLevel;
    t.fishInstallStyle = extension.fishInstallStyle;
    t.fishEyeCorrectMode = extension.fishEyeCorrectMode;
    t.fishEyeCircleX = extension.fishEyeCircleX;
    t.fishEyeCircleY = extension.fishEyeCircleY;
    t.fishEyeRadius = extension.fishEyeRadius;
    t.ratioWidth = extension.ratioWidth;
    t.ratioHeigth = extension.ratioHeigth;
    t.ratioEncodeWidth = extension.ratioEncodeWidth;
    t.ratioEncodeHeight = extension.ratioEncodeHeight;
    t.digtalSignatureSamplenlen = extension.digtalSignatureSamplenlen;
    t.digtalSignatureEncdeclen = extension.digtalSignatureEncdeclen;
    t.digtalSignatureDigestType = extension.digtalSignatureDigestType;
    t.digtalSignatureEncryptType = extension.digtalSignatureEncryptType;
    // Points at data whose length is digtalSignatureEncdeclen; the bytes themselves are not
    // copied.
    t.digtalSignatureEncdecDataPtr = extension.digtalSignatureEncdecDataPtr;
    t.svacEncryptKeyLen = extension.svacEncryptKeyLen;
    t.svacEncryptDataLen = extension.svacEncryptDataLen;
    t.svacEncryptKeyData = extension.svacEncryptKeyData;
    t.refIFrameSeq = extension.refIFrameSeq;
    t.encryptCheckSum = extension.encryptCheckSum;
    std::memcpy(t.encryptNonse, extension.encryptNonse, sizeof(t.encryptNonse));
    t.nSliceSensor = extension.nSliceSensor;
    t.mSliceSensor = extension.mSliceSensor;
    t.slicePosOffset = extension.slicePosOffset;
    t.slicePosLength = extension.slicePosLength;
}

// Kept apart from the other extension fields because one more stream type needs these two alone.
void CopyOsdExtension(const ExtKVAVIFrameInfo& extension, QN_FRAME_INFO& t) {
    t.osdExtDataLen = extension.osdExtDataLen;
    t.osdExtDataPtr = extension.osdExtDataPtr;
}

// Shared by both conversions, but under different conditions: the frame conversion calls it for
// KAV streams only, the index conversion for every entry.
void CopySvacOsdFields(const FrameInfo& source, QN_FRAME_INFO& t) {
    t.pSvacOsdInfo = source.pSvacOsdInfo;
    t.nSvacOsdNum = source.nSvacOsdNum;
    t.bPrivacyEnable = source.bPrivacyEnable;
}

}  // namespace

void ChangeFrameToQNFrame(FrameInfo& source, ExtKVAVIFrameInfo& extension, QN_FRAME_INFO* target) {
    if (target == nullptr) {
        return;
    }
    CopyFrameFields(source, *target);
    // The OSD extension bytes are also carried by V30 streams, whose converter reads them.
    if (CarriesKavExtension(source.streamType) || source.streamType == QN_STREAM_TYPE_HBStreamV30) {
        CopyOsdExtension(extension, *target);
    }
    // Returning here leaves the remaining extension, YUV time and SVAC OSD fields of the target as
    // the caller had them, so a reused target can still show values of an earlier frame.
    if (!CarriesKavExtension(source.streamType)) {
        return;
    }
    CopyExtensionFields(extension, *target);
    target->nYuvTimeStamp = source.nYuvTimeStamp;
    CopySvacOsdFields(source, *target);
}

void ChangeIndexToQNFrame(const FrameInfo& source, const ExtKVAVIFrameInfo* extension, QN_FRAME_INFO* target) {
    if (target == nullptr) {
        return;
    }
    CopyFrameFields(source, *target);
    CopySvacOsdFields(source, *target);
    // Taken only for index entries; the frame conversion leaves this field untouched.
    std::memcpy(target->nB6HeadVkekVersion, source.nB6HeadVkekVersion, sizeof(target->nB6HeadVkekVersion));
    // The stream type is not consulted: whoever passes a record decides that its values count.
    // With null, the extension fields stay as the caller cleared them.
    if (extension != nullptr) {
        CopyExtensionFields(*extension, *target);
        CopyOsdExtension(*extension, *target);
    }
}

}  // namespace Quarn
}  // namespace Kavro
