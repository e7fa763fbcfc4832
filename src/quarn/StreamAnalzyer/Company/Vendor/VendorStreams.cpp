#include "StreamAnalzyer/Company/Vendor/VendorStreams.h"

#include <algorithm>
#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

constexpr uint32_t Id(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

const VendorField kNone = {0, 0, false};
const uint32_t kAll = 0xFFFFFFFFu;
const int kDeint = QN_DEINTERLACE_NONE;

// type, frame ids, id mask, further border ids, borders, head, length field, length add,
// payload offset, kind field, video kinds, count, audio kind, other kinds, stamp, number,
// codec, inheritance, rate 0 -> 25, deinterlace, next-id check, no extension record.
const VendorRow kSanli = {QN_STREAM_TYPE_SANLI, {0x000D5354}, kAll, {}, true, 32, {4, 4, false}, 32, 32,
                          {15, 1, false}, {1}, 1, -1, kVendorLengthError, kNone, kNone,
                          kCodecClassify, kInheritPlain, true, kDeint, true, false};
const VendorRow kDvr = {QN_STREAM_TYPE_DVR, {0x10000902, 0x90000902}, kAll, {0x11000902, 0x11100902}, true, 16,
                        {4, 4, false}, 16, 16, kNone, {}, 0, -1, kVendorVideo, kNone, kNone,
                        kCodecClassify, kInheritPlain, true, kDeint, true, true};
const VendorRow kHuangHe = {QN_STREAM_TYPE_HUANGHE, {0x0000010B, 0x0000010E}, kAll, {}, true, 44, {4, 4, true}, 12, 44,
                            kNone, {}, 0, -1, kVendorVideo, {36, 4, true}, kNone,
                            kCodecClassify, kInheritHelper, false, kDeint, true, false};
const VendorRow kLangChi = {QN_STREAM_TYPE_LANGCHI, {0x000001B3}, kAll, {}, true, 28, kNone, 28, 28,
                            kNone, {}, 0, -1, kVendorVideo, {4, 4, false}, kNone,
                            kCodecClassify, kInheritHelper, false, kDeint, true, false};
const VendorRow kLanXing = {QN_STREAM_TYPE_LX, {0xDB1F9DBF}, kAll, {}, false, 28, {8, 4, false}, 28, 28,
                            {4, 1, false}, {2}, 1, -1, kVendorAudio, {16, 4, false}, {12, 4, false},
                            kCodecClassify, kInheritNone, false, 0, false, false};
const VendorRow kLvff = {QN_STREAM_TYPE_LVFF, {Id('0', '0', 'd', 'c')}, kAll, {}, true, 16, {4, 4, false}, 8, 16,
                         kNone, {}, 0, -1, kVendorVideo, {8, 4, false}, kNone,
                         kCodecClassify, kInheritPlain, false, kDeint, true, false};
const VendorRow kMdvrx = {QN_STREAM_TYPE_MDVRX, {Id('0', '0', 'd', 'c'), Id('0', '1', 'd', 'c')}, kAll,
                          {Id('0', '3', 'w', 'b')}, true, 168, kNone, 0, 168,
                          kNone, {}, 0, -1, kVendorVideo, kNone, kNone,
                          kCodecClassify, kInheritPlain, true, kDeint, false, false};
const VendorRow kPu8000 = {QN_STREAM_TYPE_PU8000, {0x01000000}, kAll, {}, true, 24, {16, 4, false}, 24, 24,
                           {21, 1, false}, {5, 8, 23}, 3, 0, kVendorOther, kNone, kNone,
                           kCodecClassify, kInheritPlain, true, kDeint, false, false};
const VendorRow kH3c = {QN_STREAM_TYPE_H3C, {0x57130000}, kAll, {}, false, 24, {18, 2, false}, 24, 24,
                        {17, 1, false}, {6}, 1, 0, kVendorDrop, kNone, kNone,
                        kCodecClassify, kInheritNone, true, kDeint, false, true};
const VendorRow kTdwy = {QN_STREAM_TYPE_TDWY, {0x00000002, 0x0001A000, 0x00011600}, kAll, {Id('F', 'E', 'O', 'F')},
                         true, 32, {20, 4, false}, 32, 32, kNone, {}, 0, -1, kVendorVideo,
                         {16, 4, false}, {12, 4, false},
                         kCodecClassifyH265, kInheritPlain, true, kDeint, true, false};
const VendorRow kZwsj = {QN_STREAM_TYPE_ZWSJ, {Id('J', 'V', 'S', 0)}, 0xFFFFFF00u, {}, true, 8, kNone, 0, 8,
                         kNone, {}, 0, -1, kVendorVideo, kNone, kNone,
                         kCodecClassify, kInheritPlain, true, kDeint, false, false};

// The first four bytes of the head as the id they were matched as.
uint32_t HeadId(const CFieldReader& head)
{
    const std::optional<uint64_t> id = head.U32BE(0);
    return id ? static_cast<uint32_t>(*id) : 0;
}

bool Contains(const uint8_t* p, int64_t n, const char* text, int64_t len)
{
    if (p == nullptr || n < len) return false;
    const uint8_t* end = p + n;
    return std::search(p, end, text, text + len) != end;
}

}  // namespace

CSanliStream::CSanliStream() : CVendorScanStream(kSanli) {}

CDvrStream::CDvrStream() : CVendorScanStream(kDvr) {}

void CDvrStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (frame->errorFlags == QN_ERROR_FLAGS_LENGTH) {
        frame->streamLen = frame->frameLen > 16 ? frame->frameLen - 16 : 0;
    }
    CVendorScanStream::DoCallBack(frame, extension);
}

CHuangHeStream::CHuangHeStream() : CVendorScanStream(kHuangHe) {}

void CHuangHeStream::AfterParse(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameRate = static_cast<int32_t>(head.U16(28).value_or(0));
    frame.height = static_cast<int32_t>(head.U16(24).value_or(0));
    frame.width = static_cast<int32_t>(head.U16(22).value_or(0));
}

CLangChiStream::CLangChiStream() : CVendorScanStream(kLangChi) {}

CVendorScanStream::Measure CLangChiStream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const int kNeed = 88;
    const uint8_t* p = logicData->GetData(frameStartPos, kNeed);
    if (p == nullptr) return kMeasureWait;
    const CFieldReader head(p, kNeed);
    const bool audio = head.SignedLE(12, 4).value_or(0) == 16;
    const int64_t len = head.SignedLE(audio ? 24 : 20, 4).value_or(-1);
    const bool keyHead = !audio && head.Equals(28, "LAUNCHDIGITAL", 13);
    span.frameLen = 28 + len + (keyHead ? 60 : 0);
    span.payloadOffset = span.frameLen - len;
    span.payloadLen = len;
    if (len < 0 || span.frameLen > m_nMaxFrameLen) return kMeasureBad;
    return kMeasureOk;
}

VendorKind CLangChiStream::FrameKind(const CFieldReader& head)
{
    return head.SignedLE(12, 4).value_or(0) == 16 ? kVendorAudio : kVendorVideo;
}

int CLangChiStream::ChooseCodec(const CFieldReader& head, const uint8_t* payload, int32_t len)
{
    if (head.Equals(28, "LAUNCHDIGITAL", 13) && head.Equals(48, "H264", 4)) return QN_ENCODE_VIDEO_HI_H264;
    return CVendorScanStream::ChooseCodec(head, payload, len);
}

void CLangChiStream::AfterParse(const CFieldReader& head, FrameInfo& frame)
{
    if (!head.Equals(28, "LAUNCHDIGITAL", 13)) return;
    frame.width = static_cast<int32_t>(head.SignedLE(56, 2).value_or(0));
    frame.height = static_cast<int32_t>(head.SignedLE(58, 2).value_or(0));
}

void CLangChiStream::FillAudio(const CFieldReader& head, FrameInfo& frame)
{
    CVendorScanStream::FillAudio(head, frame);
    frame.timeStamp = static_cast<int32_t>(head.U32(4).value_or(0));
}

CLanXingStream::CLanXingStream() : CVendorScanStream(kLanXing) {}

bool CLanXingStream::CheckFrameID(int scanID)
{
    if (!CVendorScanStream::CheckFrameID(scanID)) return false;
    m_nScanID = scanID;
    return true;
}

void CLanXingStream::FillVideo(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSeq = static_cast<int32_t>(head.U32(12).value_or(0));
    frame.timeStamp = static_cast<int32_t>(head.U32(16).value_or(0));
    int codec = 0;
    switch (head.U8(24).value_or(0)) {
    case 1: codec = QN_ENCODE_VIDEO_MPEG4; break;
    case 2: codec = QN_ENCODE_VIDEO_JPEG; break;
    case 4: codec = QN_ENCODE_VIDEO_KV_H264; break;
    case 5: codec = QN_ENCODE_VIDEO_KV_H265; break;
    default: break;
    }
    if (codec != m_nVideoEncodeType) {
        delete m_pEsParser;
        m_pEsParser = nullptr;
        m_nVideoEncodeType = codec;
    }
    frame.frameEncodeType = codec;
    CESParser* parser = ParserFor(codec);
    if (parser == nullptr || frame.streamLen <= 0) return;
    const int subType = parser->GetFrameSubType(frame.streamPointer, static_cast<uint32_t>(frame.streamLen));
    if (subType >= 0) frame.frameSubType = subType;
    parser->Parse(frame.streamPointer, static_cast<uint32_t>(frame.streamLen), frame);
    if (frame.frameRate == 0) {
        const int rate = static_cast<int>(head.U8(26).value_or(0));
        frame.frameRate = rate != 0 ? rate : 25;
    }
}

bool CLanXingStream::FrameVerify(CLogicData*, int, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    if (frame.streamPointer == nullptr || frame.streamLen < 4) return true;
    static const uint8_t kMark[4] = {0xDB, 0x1F, 0x9D, 0xBF};
    const uint8_t* p = frame.streamPointer;
    const uint8_t* end = p + frame.streamLen;
    const uint8_t* at = std::search(p, end, kMark, kMark + 4);
    if (at != end) {
        frame.streamLen = static_cast<int32_t>(at - p);
        frame.incompleteFrameFlag = 1;
    }
    return true;
}

void CLanXingStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (frame->frameType == QN_FRAME_TYPE_AUDIO) frame->incompleteFrameFlag = 1;
    CVendorScanStream::DoCallBack(frame, extension);
}

CLvffStream::CLvffStream() : CVendorScanStream(kLvff) {}

void CLvffStream::AfterParse(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameRate = static_cast<int32_t>(head.U16(14).value_or(0));
}

CMdvrxStream::CMdvrxStream() : CVendorScanStream(kMdvrx) {}

CVendorScanStream::Measure CMdvrxStream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const int kNeed = 168;
    const uint8_t* p = logicData->GetData(frameStartPos, kNeed);
    if (p == nullptr) return kMeasureWait;
    const int64_t headSize = HeadId(CFieldReader(p, kNeed)) == Id('0', '0', 'd', 'c') ? 168 : 64;
    int idPos = 0;
    if (FindNextId(logicData, frameStartPos, frameStartPos + 100, &CMdvrxStream::IsBorderValue, idPos)) {
        span.frameLen = idPos - frameStartPos;
    } else if (m_bFlushing) {
        span.frameLen = logicData->Size() - frameStartPos;
    } else if (static_cast<int64_t>(logicData->Size()) - frameStartPos > m_nMaxFrameLen) {
        return kMeasureBad;
    } else {
        return kMeasureWait;
    }
    span.payloadOffset = headSize;
    // A border inside the head: the chunk is refused up to that border.
    if (span.frameLen < headSize || span.frameLen > m_nMaxFrameLen) return kMeasureBad;
    return kMeasureOk;
}

void CMdvrxStream::FillVideo(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameSubType = HeadId(head) == Id('0', '0', 'd', 'c') ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME
                                                                 : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    CVendorScanStream::FillVideo(head, frame);
}

int CMdvrxStream::ChooseCodec(const CFieldReader& head, const uint8_t* payload, int32_t len)
{
    if (head.Equals(4, "H264", 4)) return QN_ENCODE_VIDEO_HI_H264;
    return CVendorScanStream::ChooseCodec(head, payload, len);
}

CPu8000Stream::CPu8000Stream() : CVendorScanStream(kPu8000) {}

CVendorScanStream::Measure CPu8000Stream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const uint8_t* p = logicData->GetData(frameStartPos, 24);
    if (p == nullptr) return kMeasureWait;
    if (CFieldReader(p, 24).U32(4).value_or(0) != 1) {
        span.errorLen = 8;
        return kMeasureBad;
    }
    return CVendorScanStream::MeasureFrame(logicData, frameStartPos, span);
}

bool CPu8000Stream::GetActualFrameLength(CLogicData*, int, FrameInfo&)
{
    // A length error keeps the bytes it was built with; the scan resumes right after.
    return true;
}

CH3cStream::CH3cStream() : CVendorScanStream(kH3c), m_nFrameEndFlag(0)
{
    m_videoBuffer.Init(16384);
}

void CH3cStream::DoInit()
{
    m_linkBuffer.Clear();
}

void CH3cStream::FillVideo(const CFieldReader& head, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    m_nFrameEndFlag = static_cast<uint8_t>(head.U8(12).value_or(0) >> 7);
}

void CH3cStream::FillAudio(const CFieldReader&, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_AUDIO;
}

void CH3cStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (frame->errorFlags == QN_ERROR_FLAGS_LENGTH) {
        CStreamParseBase::DoCallBack(frame, nullptr);
        return;
    }
    if (frame->frameType == QN_FRAME_TYPE_VIDEO) {
        JoinPacket(*frame);
        return;
    }
    if (frame->frameType != QN_FRAME_TYPE_AUDIO) return;
    // The record handed out covers only the payload; the scan goes on after the packet.
    FrameInfo audio = *frame;
    audio.framePointer = audio.streamPointer;
    audio.frameLen = audio.streamLen;
    audio.samplesPerSec = 8000;
    audio.bitsPerSample = 16;
    audio.channels = 1;
    audio.frameSeq = static_cast<int32_t>(m_nAudioSeq++);
    CStreamParseBase::DoCallBack(&audio, nullptr);
}

void CH3cStream::JoinPacket(FrameInfo& packet)
{
    if (ParserFor(QN_ENCODE_VIDEO_HI_H264) == nullptr) return;
    m_nVideoEncodeType = QN_ENCODE_VIDEO_HI_H264;
    const int64_t joined = static_cast<int64_t>(m_videoBuffer.GetDataLen()) + packet.streamLen;
    if (joined > m_nMaxFrameLen || m_videoBuffer.AppendBuffer(packet.streamPointer, packet.streamLen, false) != 0) {
        // A frame that never ends: its bytes are dropped and assembly starts again.
        m_videoBuffer.Clear();
        return;
    }
    if (m_nFrameEndFlag == 0) return;
    const int len = m_videoBuffer.GetDataLen();
    unsigned char* copy = m_linkBuffer.InsertBuffer(m_videoBuffer.GetBuffer(), static_cast<unsigned>(len));
    m_videoBuffer.Clear();
    if (copy == nullptr) return;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.streamType = QN_STREAM_TYPE_H3C;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_HI_H264;
    frame.framePointer = copy;
    frame.streamPointer = copy;
    frame.frameLen = len;
    frame.streamLen = len;
    m_pEsParser->Parse(copy, static_cast<uint32_t>(len), frame);
    if (frame.frameRate == 0) frame.frameRate = 25;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.frameSeq = static_cast<int32_t>(m_nVideoSeq++);
    CStreamParseBase::DoCallBack(&frame, nullptr);
}

CTdwyStream::CTdwyStream() : CVendorScanStream(kTdwy) {}

CVendorScanStream::Measure CTdwyStream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    const int64_t idAfter = m_bFlushing ? 0 : 4;
    const uint8_t* p = logicData->GetData(frameStartPos, 4);
    if (p == nullptr) return kMeasureWait;
    const uint32_t id = HeadId(CFieldReader(p, 4));
    if (id == 0x0001A000) {
        span.frameLen = 324;
        span.payloadOffset = 4;
        span.payloadLen = 320;
        return held < span.frameLen + idAfter ? kMeasureWait : kMeasureOk;
    }
    if (id != 0x00000002) {
        span.frameLen = 48;
        span.payloadOffset = 4;
        span.payloadLen = 44;
        return held < span.frameLen ? kMeasureWait : kMeasureOk;
    }
    const Measure m = CVendorScanStream::MeasureFrame(logicData, frameStartPos, span);
    if (m != kMeasureOk) return m;
    return held < span.frameLen + idAfter ? kMeasureWait : kMeasureOk;
}

VendorKind CTdwyStream::FrameKind(const CFieldReader& head)
{
    switch (HeadId(head)) {
    case 0x00000002: return kVendorVideo;
    case 0x0001A000: return kVendorAudio;
    default: return kVendorOther;
    }
}

void CTdwyStream::FillAudio(const CFieldReader&, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    frame.frameEncodeType = QN_ENCODE_AUDIO_G711A;
    frame.samplesPerSec = 8000;
    frame.bitsPerSample = 16;
    frame.channels = 1;
}

bool CTdwyStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    if (!CVendorScanStream::BuildFrame(logicData, frameStartPos, frame, extension)) return false;
    if (frame.errorFlags == QN_ERROR_FLAGS_NOERROR && frame.frameType == QN_FRAME_TYPE_UNKNOWN) {
        // Records of other kinds carry a length but no bytes.
        frame.framePointer = nullptr;
        frame.streamPointer = nullptr;
    }
    return true;
}

CZwsjStream::CZwsjStream() : CVendorScanStream(kZwsj) {}

CVendorScanStream::Measure CZwsjStream::MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span)
{
    const int size = logicData->Size();
    if (static_cast<int64_t>(size) - frameStartPos < 8) return kMeasureWait;
    int idPos = 0;
    if (FindNextId(logicData, frameStartPos, frameStartPos + 8, &CZwsjStream::IsFrameIdValue, idPos)) {
        span.frameLen = idPos - frameStartPos;
    } else if (m_bFlushing) {
        span.frameLen = size - frameStartPos;
    } else if (static_cast<int64_t>(size) - frameStartPos > m_nMaxFrameLen) {
        return kMeasureBad;
    } else {
        return kMeasureWait;
    }
    span.payloadOffset = 8;
    if (span.frameLen > m_nMaxFrameLen) return kMeasureBad;
    const uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(span.frameLen));
    if (p == nullptr) return kMeasureWait;
    if (Contains(p + 8, span.frameLen - 8, "SKIP", 4)) return kMeasureBad;
    return kMeasureOk;
}

}}  // namespace Kavro::Quarn
