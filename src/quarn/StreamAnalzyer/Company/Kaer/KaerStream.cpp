/*
 * Joins packets into frames and hands each frame on as its raw packets followed by the joined
 * payload, in one copy. ParseData and FlushBuffer both run Parse, which finds packet heads by
 * their start code, feeds AppendPacket and calls Deliver when the frame number changes. Assembly
 * does not survive a call: an unfinished frame stays in the input and is built again from its
 * first packet. The clocks, frame counters and rate measure do carry over between calls.
 */
#include "StreamAnalzyer/Company/Kaer/KaerStream.h"

#include <algorithm>
#include <cstring>

#include "Ostel/StartCode.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

// The flag alone is read big-endian, so that the bytes 00 00 00 01 come out as 1.
KAER_FRAME_HEAD KAER_FRAME_HEAD::Read(const uint8_t* p)
{
    const CFieldReader r(p, kSize);
    KAER_FRAME_HEAD h;
    h.nFrameNumID = static_cast<uint16_t>(r.U16(0).value_or(0));
    h.nPacketNumID = static_cast<uint16_t>(r.U16(2).value_or(0));
    h.nFrameTime = static_cast<uint32_t>(r.U32(4).value_or(0));
    h.nFrameTimeStamp = static_cast<uint8_t>(r.U8(8).value_or(0));
    h.nJudgeUsefulNal = static_cast<uint8_t>(r.U8(9).value_or(0));
    h.nFrameLen = static_cast<uint16_t>(r.U16(10).value_or(0));
    h.nFlag = static_cast<uint32_t>(r.U32BE(12).value_or(0));
    return h;
}

CKaerStream::CKaerStream()
    : m_bInited(false),
      m_nFrameStartPos(0),
      m_bHaveVideo(false),
      m_nFrameCount(0),
      m_nDuration(0),
      m_nPreFrameRate(0)
{
    std::memset(&m_stCurrentUnit, 0, sizeof(m_stCurrentUnit));
    std::memset(&m_stLastUnit, 0, sizeof(m_stLastUnit));
    std::memset(&m_nLastVideoUnit, 0, sizeof(m_nLastVideoUnit));
    std::memset(&m_nCurrentVideoUint, 0, sizeof(m_nCurrentVideoUint));
    // Index 0 is the video clock and 1 the audio clock, as Deliver passes them.
    for (int k = 0; k < 2; ++k) {
        m_nClock[k] = 0;
        m_nClockAt[k] = 0;
        m_bClockSet[k] = false;
    }
    m_FrameBuffer.Init(1024 * 1024);
}

CKaerStream::~CKaerStream() {}

int CKaerStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    return Parse(logicData, frameCallBack, false);
}

int CKaerStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    static unsigned char kNothing = 0;
    if (logicData->JoinData(&kNothing, 0) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int r = Parse(logicData, frameCallBack, true);
    // Errors pass through; a positive result becomes 0.
    return r < 0 ? r : 0;
}

void CKaerStream::ClearFrame()
{
    // m_stLastUnit may stay stale, because Parse sets it again from the first packet before
    // comparing with it.
    m_bInited = false;
    m_DatBuffer.Clear();
    m_FrameBuffer.Clear();
}

int CKaerStream::Parse(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    // Frames given out by the last call point into this buffer, so their pointers hold only until
    // here.
    m_FrameLinkBuffer.Clear();
    DoInit();
    ClearFrame();
    const int size = logicData->Size();
    const uint8_t* view = size > 0 ? logicData->GetData(0, size) : nullptr;
    int i = 0;
    while (view != nullptr && static_cast<int64_t>(i) + KAER_FRAME_HEAD::kSize <= size) {
        // The next head: its flag, the bytes 00 00 00 01, stands 12 bytes into it.
        const size_t flag = NextLongStartCode(view, static_cast<size_t>(size), static_cast<size_t>(i) + 12);
        if (flag + 4 > static_cast<size_t>(size)) {
            // No flag found: the last 15 bytes may be the start of a split head, so with 100 bytes
            // the index goes to 85, but never back.
            i = std::max(i, size - KAER_FRAME_HEAD::kSize + 1);
            break;
        }
        // Stepping back 12 bytes from the flag gives the head; whatever lay before it is passed
        // over.
        i = static_cast<int>(flag) - KAER_FRAME_HEAD::kPacketHead;
        const KAER_FRAME_HEAD head = KAER_FRAME_HEAD::Read(view + i);
        m_stCurrentUnit = head;
        // nFrameLen counts from the flag on: 1000 means a packet of 1012 bytes with 996 after the
        // 16-byte head.
        const int64_t packetLen = KAER_FRAME_HEAD::kPacketHead + static_cast<int64_t>(head.nFrameLen);
        // The packet is still incomplete; i stays on its head.
        if (i + packetLen > size) break;
        const uint8_t* packet = view + i;
        if (!m_bInited) {
            m_bInited = true;
            m_nFrameStartPos = i;
            m_stLastUnit = head;
        }
        // A new number is the sign that the previous frame is complete, so Deliver must run before
        // the buffers are cleared and this packet is added.
        if (head.nFrameNumID != m_stLastUnit.nFrameNumID) {
            Deliver(logicData);
            ClearFrame();
            m_bInited = true;
            m_nFrameStartPos = i;
        } else if (i + packetLen - m_nFrameStartPos > m_nMaxFrameLen) {
            // A frame that never ends is dropped; assembly starts again here.
            ClearFrame();
            m_bInited = true;
            m_nFrameStartPos = i;
        }
        AppendPacket(packet, head);
        m_stLastUnit = head;
        i += static_cast<int>(packetLen);
    }
    int keep = i;  // without a frame in assembly only the bytes not yet passed are kept
    if (flushing) {
        // At the flush no packet of a next frame will come, so the open frame is handed on as it
        // is.
        if (m_bInited && m_FrameBuffer.GetDataLen() > 0) Deliver(logicData);
    } else if (m_bInited) {
        // The unfinished frame is assembled again from its first packet next time.
        keep = m_nFrameStartPos;
    }
    ClearFrame();
    OnOneParseOver();
    return logicData->SetCurParseIndex(keep);
}

void CKaerStream::AppendPacket(const uint8_t* packet, const KAER_FRAME_HEAD& head)
{
    const int packetLen = KAER_FRAME_HEAD::kPacketHead + head.nFrameLen;
    const int rest = head.nFrameLen - 4;  // the data after the 16-byte head
    // Room grows by doubling, so that a frame of many packets is copied a few times only.
    m_DatBuffer.Reserve(static_cast<unsigned>(m_DatBuffer.GetDataLen() + packetLen), false);
    m_FrameBuffer.Reserve(static_cast<unsigned>(m_FrameBuffer.GetDataLen() + packetLen), false);
    if (head.nJudgeUsefulNal == KAER_FRAME_HEAD::kAudio || (head.nJudgeUsefulNal & KAER_FRAME_HEAD::kContinues) != 0) {
        // The repeated 00 00 00 01 is left out; a packet too short for it adds nothing.
        if (rest > 0) m_DatBuffer.AppendBuffer(packet + KAER_FRAME_HEAD::kSize, rest, false);
    } else {
        // A unit's first packet keeps its start code: copying from byte 12 takes the four bytes
        // along, so nFrameLen 1000 adds 1000 bytes here and 996 above.
        m_DatBuffer.AppendBuffer(packet + KAER_FRAME_HEAD::kPacketHead, head.nFrameLen, false);
    }
    m_FrameBuffer.AppendBuffer(packet, packetLen, false);
}

// Adds the step between two hundredths values as milliseconds. With 95 first the clock is 950; 3
// next gives 3 - 95 + 100 = 8 steps and 1030. Gaps of a whole second or more count only by their
// remainder.
uint32_t CKaerStream::Clock(int kind, uint8_t hundredths)
{
    const int h = hundredths % 100;
    if (!m_bClockSet[kind]) {
        m_bClockSet[kind] = true;
        m_nClock[kind] = static_cast<uint32_t>(h) * 10;
    } else {
        int step = h - m_nClockAt[kind];
        if (step < 0) step += 100;  // the hundredths wrapped with the second
        m_nClock[kind] += static_cast<uint32_t>(step) * 10;
    }
    m_nClockAt[kind] = static_cast<uint8_t>(h);
    return m_nClock[kind];
}

void CKaerStream::Deliver(CLogicData* logicData)
{
    const uint8_t* firstHead = logicData->GetData(m_nFrameStartPos, KAER_FRAME_HEAD::kSize);
    if (firstHead == nullptr) return;
    // Kind and stamp come from the frame's first packet, read again from the input.
    const KAER_FRAME_HEAD first = KAER_FRAME_HEAD::Read(firstHead);
    const int packetsLen = m_FrameBuffer.GetDataLen();
    const int dataLen = m_DatBuffer.GetDataLen();
    if (packetsLen <= 0) return;
    // One stable copy: the packets, then the joined payload.
    if (dataLen > 0 && m_FrameBuffer.AppendBuffer(m_DatBuffer.GetBuffer(), dataLen, false) != QN_SUCCESS) return;
    uint8_t* copy = m_FrameLinkBuffer.InsertBuffer(m_FrameBuffer.GetBuffer(), static_cast<unsigned>(packetsLen + dataLen));
    // The payload was added only for the copy; the buffer goes back to the packets alone.
    m_FrameBuffer.SetDataLen(packetsLen);
    if (copy == nullptr) return;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.streamType = QN_STREAM_TYPE_KAER;
    frame.framePointer = copy;
    frame.frameLen = packetsLen;
    frame.streamPointer = copy + packetsLen;
    frame.streamLen = dataLen;
    if (first.nJudgeUsefulNal == KAER_FRAME_HEAD::kAudio) {
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.frameEncodeType = QN_ENCODE_AUDIO_G711A;
        frame.samplesPerSec = 8000;
        frame.bitsPerSample = 8;
        frame.channels = 1;
        frame.frameSeq = ++m_nAudioFrameNumber;
        frame.timeStamp = static_cast<int32_t>(Clock(1, first.nFrameTimeStamp));
    } else {
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
        frame.deinterlace = QN_DEINTERLACE_NONE;
        if (dataLen > 0) m_pEsParser.Parse(frame.streamPointer, static_cast<uint32_t>(dataLen), frame);
        if (frame.frameRate == 0) frame.frameRate = 25;
        frame.frameSeq = ++m_nVideoFrameNumber;
        m_nCurrentVideoUint = first;
        // The rate: frames counted over each second of hundredth steps.
        if (!m_bHaveVideo) {
            // The first frame has no predecessor and only starts the measure.
            m_bHaveVideo = true;
            m_nDuration = 0;
        } else {
            int step = static_cast<int>(first.nFrameTimeStamp) - static_cast<int>(m_nLastVideoUnit.nFrameTimeStamp);
            if (step < 0) step += 100;
            m_nDuration += static_cast<uint32_t>(step);
            ++m_nFrameCount;
            // At a step of 4 hundredths, 25 frames bring the sum to 100 and the rate to 25.
            if (m_nDuration > 99) {
                m_nPreFrameRate = m_nFrameCount;
                m_nFrameCount = 0;
                m_nDuration = 0;
            }
        }
        fillPFrameByKeyFrameInfo(frame);
        // The measured rate replaces the parser's; 25 stands until a second has been counted.
        frame.frameRate = m_nPreFrameRate != 0 ? static_cast<int32_t>(m_nPreFrameRate) : 25;
        m_nLastVideoUnit = m_nCurrentVideoUint;
        frame.timeStamp = static_cast<int32_t>(Clock(0, first.nFrameTimeStamp));
    }
    // The frame's place in the input is its first packet.
    logicData->SetKeyPos(m_nFrameStartPos, m_nFrameStartPos);
    CStreamParseBase::DoCallBack(&frame, nullptr);
}

}}  // namespace Kavro::Quarn
