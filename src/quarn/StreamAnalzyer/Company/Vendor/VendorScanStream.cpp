#include "StreamAnalzyer/Company/Vendor/VendorScanStream.h"

#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kAllOnes = 0xFFFFFFFFu;

}  // namespace

CVendorScanStream::CVendorScanStream(const VendorRow& row)
    : m_row(row),
      m_pEsParser(nullptr),
      m_nVideoEncodeType(0),
      m_nVideoSeq(1),
      m_nAudioSeq(1),
      m_bFlushing(false),
      m_pLogic(nullptr),
      m_pSearchData(nullptr),
      m_nSearchClear(0),
      m_nSearchFrameAbs(-1),
      m_nSearchedAbs(-1)
{
    std::memset(&m_prevIframeInfo, 0, sizeof(m_prevIframeInfo));
}

CVendorScanStream::~CVendorScanStream()
{
    delete m_pEsParser;
}

int CVendorScanStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    return FlushByParse(logicData, frameCallBack, m_bFlushing);
}

bool CVendorScanStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID) & m_row.nFrameIdMask;
    for (uint32_t id : m_row.frameIds) {
        if (id != 0 && v == id) return true;
    }
    return false;
}

bool CVendorScanStream::IsBorderID(int scanID)
{
    if (!m_row.bBorders) return false;
    if (CheckFrameID(scanID)) return true;
    for (uint32_t id : m_row.extraBorderIds) {
        if (id != 0 && static_cast<uint32_t>(scanID) == id) return true;
    }
    return false;
}

std::optional<int64_t> CVendorScanStream::Field(const CFieldReader& head, const VendorField& field) const
{
    if (field.nBytes == 0) return std::nullopt;
    if (field.bSigned) return head.SignedLE(field.nOffset, field.nBytes);
    const std::optional<uint64_t> v = head.LE(field.nOffset, field.nBytes);
    if (!v) return std::nullopt;
    return static_cast<int64_t>(*v);
}

CVendorScanStream::Measure CVendorScanStream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const uint8_t* p = logicData->GetData(frameStartPos, m_row.nHeadSize);
    if (p == nullptr) return kMeasureWait;
    const std::optional<int64_t> len = Field(CFieldReader(p, m_row.nHeadSize), m_row.length);
    if (!len) return kMeasureBad;
    span.frameLen = *len + m_row.nLengthAdd;
    span.payloadOffset = m_row.nPayloadOffset;
    span.payloadLen = -1;
    if (span.frameLen < m_row.nPayloadOffset || span.frameLen < m_row.nHeadSize || span.frameLen > m_nMaxFrameLen) {
        return kMeasureBad;
    }
    return kMeasureOk;
}

bool CVendorScanStream::FindNextId(CLogicData* logicData, int frameStartPos, int from,
                                   bool (CVendorScanStream::*test)(uint32_t), int& idPos)
{
    const int size = logicData->Size();
    const int64_t deleted = logicData->GetDeletedLen();
    const int64_t frameAbs = deleted + frameStartPos;
    int at = from;
    if (m_pSearchData == logicData && m_nSearchClear == logicData->GetClearCount() && m_nSearchFrameAbs == frameAbs) {
        const int64_t resume = m_nSearchedAbs - deleted;
        if (resume > at && resume <= size) at = static_cast<int>(resume);
    }
    uint32_t value = kAllOnes;
    for (int j = at; j < size; ++j) {
        value = (value << 8) | logicData->GetByte(j);
        if (j - at >= 3 && (this->*test)(value)) {
            m_nSearchFrameAbs = -1;
            idPos = j - 3;
            return true;
        }
    }
    // Windows starting before size - 3 are searched; the last three bytes are searched again.
    m_pSearchData = logicData;
    m_nSearchClear = logicData->GetClearCount();
    m_nSearchFrameAbs = frameAbs;
    m_nSearchedAbs = deleted + (size - 3 > at ? size - 3 : at);
    return false;
}

bool CVendorScanStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    m_pLogic = logicData;
    frame.streamType = m_row.nStreamType;
    Span span{0, 0, -1, 4};
    const Measure m = MeasureFrame(logicData, frameStartPos, span);
    if (m == kMeasureWait) return false;
    if (m == kMeasureBad) {
        frame.frameLen = span.errorLen;
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }
    const int32_t frameLen = static_cast<int32_t>(span.frameLen);
    uint8_t* p = logicData->GetData(frameStartPos, frameLen);
    if (p == nullptr) return false;
    const CFieldReader head(p, frameLen);
    frame.frameLen = frameLen;
    const int64_t payloadLen = span.payloadLen < 0 ? span.frameLen - span.payloadOffset : span.payloadLen;
    switch (FrameKind(head)) {
    case kVendorLengthError:
        frame.frameLen = 4;
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    case kVendorOther:
        frame.frameType = QN_FRAME_TYPE_UNKNOWN;
        frame.framePointer = p;
        frame.streamPointer = p + span.payloadOffset;
        frame.streamLen = static_cast<int32_t>(payloadLen);
        return true;
    case kVendorDrop:
        frame.frameType = QN_FRAME_TYPE_UNKNOWN;
        frame.streamLen = 0;
        return true;
    case kVendorAudio:
        frame.framePointer = p;
        frame.streamPointer = p + span.payloadOffset;
        frame.streamLen = static_cast<int32_t>(payloadLen);
        FillAudio(head, frame);
        return true;
    case kVendorVideo:
        frame.framePointer = p;
        frame.streamPointer = p + span.payloadOffset;
        frame.streamLen = static_cast<int32_t>(payloadLen);
        FillVideo(head, frame);
        return true;
    }
    return true;
}

VendorKind CVendorScanStream::FrameKind(const CFieldReader& head)
{
    const std::optional<int64_t> kind = Field(head, m_row.kind);
    if (m_row.kind.nBytes == 0) return kVendorVideo;
    if (!kind) return m_row.otherKind;
    for (int i = 0; i < m_row.nVideoKinds; ++i) {
        if (*kind == m_row.videoKinds[i]) return kVendorVideo;
    }
    if (m_row.nAudioKind >= 0 && *kind == m_row.nAudioKind) return kVendorAudio;
    return m_row.otherKind;
}

void CVendorScanStream::FillAudio(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    if (m_row.inherit == kInheritHelper) {
        frame.frameSeq = m_helper.NextAudio();
    }
    (void)head;
}

CESParser* CVendorScanStream::ParserFor(int codec)
{
    if (m_pEsParser != nullptr) return m_pEsParser;
    switch (codec) {
    case QN_ENCODE_VIDEO_MPEG4: m_pEsParser = new (std::nothrow) CMPEG4ESParser(); break;
    case QN_ENCODE_VIDEO_HI_H264:
    case QN_ENCODE_VIDEO_KV_H264: m_pEsParser = new (std::nothrow) CH264ESParser(); break;
    case QN_ENCODE_VIDEO_KV_H265: m_pEsParser = new (std::nothrow) CH265ESParser(); break;
    case QN_ENCODE_VIDEO_JPEG: m_pEsParser = new (std::nothrow) CJPEGESParser(); break;
    default: break;
    }
    return m_pEsParser;
}

int CVendorScanStream::ChooseCodec(const CFieldReader&, const uint8_t* payload, int32_t len)
{
    switch (CESParser::GetESType(payload, len < 0 ? 0 : static_cast<uint32_t>(len))) {
    case QN_ES_MPEG4: return QN_ENCODE_VIDEO_MPEG4;
    case QN_ES_H264: return QN_ENCODE_VIDEO_HI_H264;
    case QN_ES_H265: return m_row.codec == kCodecClassifyH265 ? QN_ENCODE_VIDEO_KV_H265 : 0;
    default: return 0;
    }
}

void CVendorScanStream::AfterParse(const CFieldReader&, FrameInfo&) {}

void CVendorScanStream::FillVideo(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    const std::optional<int64_t> seq = Field(head, m_row.seq);
    if (m_row.seq.nBytes != 0) {
        frame.frameSeq = seq ? static_cast<int32_t>(*seq) : 0;
    } else if (m_row.inherit == kInheritHelper) {
        frame.frameSeq = m_helper.NextVideo();
    } else {
        frame.frameSeq = static_cast<int32_t>(m_nVideoSeq++);
    }
    const std::optional<int64_t> stamp = Field(head, m_row.stamp);
    if (stamp) frame.timeStamp = static_cast<int32_t>(*stamp);
    if (m_pEsParser == nullptr) {
        const int codec = ChooseCodec(head, frame.streamPointer, frame.streamLen);
        if (codec != 0 && ParserFor(codec) != nullptr) m_nVideoEncodeType = codec;
    }
    frame.frameEncodeType = m_nVideoEncodeType;
    if (m_pEsParser != nullptr && frame.streamLen > 0) {
        m_pEsParser->Parse(frame.streamPointer, static_cast<uint32_t>(frame.streamLen), frame);
    }
    AfterParse(head, frame);
    if (m_row.bRate25 && frame.frameRate == 0) frame.frameRate = 25;
    frame.deinterlace = m_row.nDeinterlace;
    Inherit(frame);
}

void CVendorScanStream::Inherit(FrameInfo& frame)
{
    if (m_row.inherit == kInheritHelper) {
        m_helper.fillPFrameByKeyFrameInfo(frame);
        return;
    }
    if (m_row.inherit != kInheritPlain || frame.frameType != QN_FRAME_TYPE_VIDEO) return;
    if (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
        m_prevIframeInfo = frame;
        return;
    }
    frame.frameEncodeType = m_prevIframeInfo.frameEncodeType;
    frame.deinterlace = m_prevIframeInfo.deinterlace;
    frame.width = m_prevIframeInfo.width;
    frame.height = m_prevIframeInfo.height;
    frame.frameRate = m_prevIframeInfo.frameRate;
}

bool CVendorScanStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    if (!m_row.bVerifyNextId) return true;
    const int64_t next = static_cast<int64_t>(frameStartPos) + frame.frameLen;
    const uint8_t* p = next + 4 <= logicData->Size() ? logicData->GetData(static_cast<int>(next), 4) : nullptr;
    if (p == nullptr) return true;
    const uint32_t id = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (IsBorderID(static_cast<int>(id))) return true;
    frame.framePointer = nullptr;
    frame.streamPointer = nullptr;
    frame.streamLen = 0;
    frame.frameLen = 4;
    frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
    return false;
}

bool CVendorScanStream::GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    if (!m_row.bBorders) {
        // Nothing to measure to: the record covers the id and the scan goes on after it.
        return true;
    }
    if (CStreamParseBase::GetActualFrameLength(logicData, frameStartPos, frame)) return true;
    if (!m_bFlushing) return false;
    frame.frameLen = logicData->Size() - frameStartPos;
    return frame.frameLen >= 4;
}

void CVendorScanStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CStreamParseBase::DoCallBack(frame, m_row.bNoExtension ? nullptr : extension);
}

}}  // namespace Kavro::Quarn
