#include "StreamAnalzyer/Company/Dali/DaliStream.h"

#include <cstring>

#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kFrameId = 0x55AAAA55u;
const uint32_t kHeadId = 0x44414C49u;  // "DALI"
const int kHeadTextLen = 7;
// Both heads are read from 24 bytes on.
const int kNeed = 24;

const VendorField kNone = {0, 0, false};

// Only the fields the shared scan uses; the heads are read by the hooks below.
const VendorRow kDali = {QN_STREAM_TYPE_DALI, {kFrameId}, 0xFFFFFFFFu, {}, true, kNeed, kNone, 0, kNeed,
                         kNone, {}, 0, -1, kVendorVideo, kNone, kNone,
                         kCodecClassify, kInheritPlain, true, QN_DEINTERLACE_NONE, true, true};

}  // namespace

CDaliStream::CDaliStream() : CVendorScanStream(kDali), m_nMode(QN_ENCODE_VIDEO_HI_H264), m_bStreamHead(false) {}

bool CDaliStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == kFrameId || v == kHeadId;
}

bool CDaliStream::IsBorderID(int scanID)
{
    return static_cast<uint32_t>(scanID) == kFrameId;
}

bool CDaliStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    m_bStreamHead = false;
    const uint8_t* id = logicData->GetData(frameStartPos, 4);
    if (id == nullptr) return false;
    if (CFieldReader(id, 4).U32BE(0).value_or(0) != kHeadId) {
        return CVendorScanStream::BuildFrame(logicData, frameStartPos, frame, extension);
    }
    const uint8_t* text = logicData->GetData(frameStartPos, kHeadTextLen);
    if (text == nullptr) return false;
    if (std::memcmp(text, QN_DALI_H264, kHeadTextLen) == 0) {
        m_nMode = QN_ENCODE_VIDEO_HI_H264;
    } else if (std::memcmp(text, QN_DALI_MPEG4, kHeadTextLen) == 0) {
        m_nMode = QN_ENCODE_VIDEO_MPEG4;
    }
    // Not a frame: the scan goes on after the text.
    m_bStreamHead = true;
    frame.streamType = QN_STREAM_TYPE_DALI;
    frame.frameLen = kHeadTextLen;
    return true;
}

bool CDaliStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    if (m_bStreamHead) return true;
    return CVendorScanStream::FrameVerify(logicData, frameStartPos, frame, extension);
}

CVendorScanStream::Measure CDaliStream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const uint8_t* p = logicData->GetData(frameStartPos, kNeed);
    if (p == nullptr) return kMeasureWait;
    const CFieldReader head(p, kNeed);
    const bool mpeg4 = m_nMode == QN_ENCODE_VIDEO_MPEG4;
    const int64_t dataSize = static_cast<int64_t>(mpeg4 ? head.BE(14, 2).value_or(0) : head.U32BE(20).value_or(0));
    span.payloadOffset = HeadSize();
    span.frameLen = dataSize + HeadSize();
    span.payloadLen = dataSize;
    return span.frameLen > m_nMaxFrameLen ? kMeasureBad : kMeasureOk;
}

VendorKind CDaliStream::FrameKind(const CFieldReader& head)
{
    const uint64_t type = head.U8(m_nMode == QN_ENCODE_VIDEO_MPEG4 ? 13 : 14).value_or(0xFF);
    return type > 1 ? kVendorLengthError : kVendorVideo;
}

void CDaliStream::FillVideo(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSeq = static_cast<int32_t>(m_nVideoSeq++);
    if (m_nMode != QN_ENCODE_VIDEO_MPEG4) {
        const uint32_t tens = static_cast<uint32_t>(head.U8(15).value_or(0));
        const uint32_t seconds = static_cast<uint32_t>(head.U32BE(16).value_or(0));
        // Milliseconds of the calendar second and its hundredths, on a 32-bit clock.
        frame.timeStamp = static_cast<int32_t>(seconds * 1000u + tens * 10u);
        frame.frameTime = CQNConvert::UTCToQNTime(static_cast<time_t>(seconds));
    }
    if (m_pEsParser != nullptr && m_nVideoEncodeType != m_nMode) {
        // The stream head named the other codec.
        delete m_pEsParser;
        m_pEsParser = nullptr;
    }
    m_nVideoEncodeType = m_nMode;
    frame.frameEncodeType = m_nMode;
    CESParser* parser = ParserFor(m_nMode);
    if (parser != nullptr && frame.streamLen > 0) {
        uint8_t* es = frame.streamPointer;
        const uint32_t len = static_cast<uint32_t>(frame.streamLen);
        if (m_nMode == QN_ENCODE_VIDEO_MPEG4) {
            const int subType = parser->GetFrameSubType(es, len);
            if (subType >= 0) frame.frameSubType = subType;
        }
        parser->Parse(es, len, frame);
    }
    if (frame.frameRate == 0) frame.frameRate = 25;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    Inherit(frame);
}

void CDaliStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (m_bStreamHead) {
        m_bStreamHead = false;
        return;
    }
    if (frame->errorFlags == QN_ERROR_FLAGS_LENGTH) {
        const int32_t rest = frame->frameLen - HeadSize();
        frame->streamLen = rest > 0 ? rest : 0;
    }
    CVendorScanStream::DoCallBack(frame, extension);
}

}}  // namespace Kavro::Quarn
