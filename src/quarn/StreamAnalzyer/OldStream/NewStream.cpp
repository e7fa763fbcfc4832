#include "StreamAnalzyer/OldStream/NewStream.h"

#include <cstring>

#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

bool IsNewId(uint32_t v)
{
    return v == kOldAudioId || v == kOldDataId || (v >= 0x1FA && v <= 0x1FD);
}

// Data head lengths by the data kind 1 to 7.
const int kDataHead[8] = {0, 12, 12, 0, 17, 16, 17, 12};

// The four sizes for which BuildIFrame keeps a deinterlace value of 0.
bool StandardSize(int w, int h)
{
    return (w == 704 && (h == 576 || h == 480)) || (w == 352 && (h == 576 || h == 480));
}

}  // namespace

CNewStream::CNewStream(int nType) : m_nType(nType) {}

bool CNewStream::CheckFrameID(int scanID)
{
    if (!IsNewId(static_cast<uint32_t>(scanID))) return false;
    m_nScanID = scanID;
    return true;
}

bool CNewStream::IsBorderID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    return IsNewId(v) || v == kOldEndId;
}

bool CNewStream::VideoHead(uint32_t id, bool& iFrame, int& headSize) const
{
    if (id < 0x1FA || id > 0x1FD) return false;
    const bool fbfd = id == 0x1FB || id == 0x1FD;
    iFrame = m_nType == QN_STREAM_TYPE_NEW_EX ? !fbfd : fbfd;
    if (m_nType == QN_STREAM_TYPE_NEW_EX1) {
        headSize = iFrame ? 20 : 12;
    } else {
        headSize = iFrame ? 16 : 8;
    }
    return true;
}

bool CNewStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    const uint32_t id = static_cast<uint32_t>(m_nScanID);
    // Set before the branches, so audio and data frames carry it as well, and the three variants
    // all report the same type.
    frame.streamType = QN_STREAM_TYPE_NEW;
    if (id == kOldAudioId) {
        if (!BuildOldAudio(logicData, frameStartPos, sizeof(KVOLD_STREAM_AUDIO_HEADER), m_bFlushing, true, frame)) {
            return false;
        }
        frame.frameTime = KeyFrame().frameTime;
        return true;
    }
    if (id == kOldDataId) return BuildDataFrame(logicData, frameStartPos, frame);
    bool iFrame = false;
    int headSize = 0;
    // The result needs no test: CheckFrameID admits only the audio, data and four video ids, and
    // the first two have returned above.
    VideoHead(id, iFrame, headSize);
    return iFrame ? BuildIFrame(logicData, frameStartPos, headSize, frame)
                  : BuildPFrame(logicData, frameStartPos, headSize, frame);
}

// Clears the fourth length byte in the buffer itself, so the head handed out with the frame agrees
// with the length used: 34 12 00 80 becomes 34 12 00 00, a body of 4660. The extra 4 in the limit
// leaves room for the id behind the frame.
bool CNewStream::BodyLength(CLogicData* logicData, int frameStartPos, int offset, int headSize, int64_t& body)
{
    uint8_t* p = logicData->GetData(frameStartPos + offset, 4);
    if (p == nullptr) return false;
    body = p[0] | (p[1] << 8) | (p[2] << 16);
    p[3] = 0;  // the length as it counts, written back
    return body + headSize + 4 <= m_nMaxFrameLen;
}

bool CNewStream::BuildIFrame(CLogicData* logicData, int frameStartPos, int headSize, FrameInfo& frame)
{
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    if (held < headSize + (m_bFlushing ? 0 : 4)) return m_bFlushing ? LengthError(frame) : false;
    int64_t body = 0;
    // The whole head is fetched first, so a head that cannot be read returns false here and is not
    // reported by BodyLength as a length error.
    if (logicData->GetData(frameStartPos, headSize) == nullptr) return false;
    if (!BodyLength(logicData, frameStartPos, 12, headSize, body)) return LengthError(frame);
    const int64_t frameLen = body + headSize;
    if (held < frameLen + (m_bFlushing ? 0 : 4)) return m_bFlushing ? LengthError(frame) : false;
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    // Sizes are stored in units of 8 pixels: 88 and 72 give 704x576.
    frame.height = p[7] * 8;
    frame.width = p[6] * 8;
    // One byte holds both values: 0x39 gives rate 25 from the low five bits and deinterlace 1 from
    // the top three.
    frame.frameRate = p[5] & 0x1F;
    frame.deinterlace = p[5] >> 5;
    // A deinterlace value of 0 stands only for the standard sizes; 640x480 with 0 is set to
    // QN_DEINTERLACE_NONE.
    if (frame.deinterlace == 0 && !StandardSize(frame.width, frame.height)) frame.deinterlace = QN_DEINTERLACE_NONE;
    QN_DATE_TIME date;
    const uint32_t packed = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
    std::memcpy(&date, &packed, sizeof(date));
    frame.frameTime = CQNConvert::DateTimeToQNTime(date);
    frame.framePointer = p;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.streamPointer = p + headSize;
    frame.streamLen = static_cast<int32_t>(body);
    const uint32_t id = static_cast<uint32_t>(m_nScanID);
    frame.frameEncodeType = (id == 0x1FA || id == 0x1FB) ? QN_ENCODE_VIDEO_MPEG4 : QN_ENCODE_VIDEO_KV_H264;
    // Needs the codec chosen just above and comes after the size rule, so it overrides whatever
    // deinterlace value was set before.
    if ((p[4] & 0x0F) == 2 && frame.frameEncodeType == QN_ENCODE_VIDEO_KV_H264) frame.deinterlace = 1;
    // Only the 16-byte head has its year shifted, and the second step works on the result of the
    // first: 2060 becomes 2018 and stays, 2063 becomes 2021 and then 2005.
    if (headSize == 16) {
        int year = frame.frameTime.nYear;
        if (year > 2049) year -= 42;
        if (year > 2019) year -= 16;
        frame.frameTime.nYear = year;
    }
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

bool CNewStream::BuildPFrame(CLogicData* logicData, int frameStartPos, int headSize, FrameInfo& frame)
{
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    if (held < headSize) return m_bFlushing ? LengthError(frame) : false;
    // Typed before the body length is checked, so a length error from that check is already marked
    // as a P frame.
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    int64_t body = 0;
    if (logicData->GetData(frameStartPos, headSize) == nullptr) return false;
    if (!BodyLength(logicData, frameStartPos, 4, headSize, body)) return LengthError(frame);
    const int64_t frameLen = body + headSize;
    if (held < frameLen + (m_bFlushing ? 0 : 4)) return m_bFlushing ? LengthError(frame) : false;
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (p == nullptr) return false;
    frame.framePointer = p;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.streamPointer = p + headSize;
    frame.streamLen = static_cast<int32_t>(body);
    frame.frameTime = KeyFrame().frameTime;
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

bool CNewStream::BuildDataFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    const int size = logicData->Size();
    // 17 is the longest head in kDataHead and is asked of every kind, since the kind is only known
    // once the head is read.
    if (static_cast<int64_t>(size) - frameStartPos < 17) return m_bFlushing ? LengthError(frame) : false;
    uint8_t* head = logicData->GetData(frameStartPos, 17);
    if (head == nullptr) return false;
    const int kind = head[4];
    // Kind 3 and kinds outside 1 to 7 have no head length, so their payload starts at the frame's
    // own id.
    const int headLen = kind >= 1 && kind <= 7 ? kDataHead[kind] : 0;
    // The next border id after the data frame's own: searched from 4 bytes on, resumed
    // where an earlier call stopped.
    int state = 0;
    int at = m_dataEnd.Resume(logicData, frameStartPos, state);
    // Starting at 4 keeps the frame's own id from being taken for its end.
    if (at < 4) at = 4;
    int end = -1;
    uint32_t value = 0xFFFFFFFFu;
    int j = frameStartPos + at;
    for (; j < size; ++j) {
        value = (value << 8) | logicData->GetByte(j);
        // The window must hold four bytes read in this pass before it is compared; the end is then
        // the first byte of the id found.
        if (j - (frameStartPos + at) >= 3 && IsBorderID(static_cast<int>(value))) {
            end = j - 3;
            break;
        }
    }
    if (end < 0) {
        if (!m_bFlushing) {
            // The last three bytes may begin an id that is not complete yet, so the next search
            // reads them again: with 100 bytes held and the frame at 20, it stops at offset 77,
            // position 97. It never moves back before the point where this pass began.
            const int stop = size - 3 - frameStartPos;
            m_dataEnd.Stop(logicData, frameStartPos, stop > at ? stop : at, 0);
            return false;
        }
        // At the end of the input the rest of the view belongs to the frame.
        end = size;
    }
    // The end is known, so the stored position must not carry over to the next data frame.
    m_dataEnd.Forget();
    const int64_t frameLen = end - frameStartPos;
    // A border inside the head makes a length error: kind 4 needs 17 bytes, so an id found at
    // offset 13 fails.
    if (frameLen < headLen) return LengthError(frame);
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_DATA;
    frame.framePointer = p;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.streamPointer = p + headLen;
    frame.streamLen = static_cast<int32_t>(frameLen - headLen);
    return true;
}

bool CNewStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    if (FollowedByBorder(logicData, frameStartPos, frame.frameLen)) return true;
    frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
    return false;
}

void CNewStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // Without a receiver nothing is numbered, so the counters stay in step with the frames handed
    // on.
    if (m_pFrameCallBack == nullptr) return;
    switch (frame->frameType) {
    case QN_FRAME_TYPE_VIDEO:
        // A video frame of width 0 is passed on as number 0 without using up a number; one with a
        // width but no height is dropped.
        if (frame->width == 0) {
            frame->frameSeq = 0;
        } else if (frame->height == 0) {
            return;
        } else {
            frame->frameSeq = NextVideo();
        }
        break;
    case QN_FRAME_TYPE_AUDIO: frame->frameSeq = NextAudio(); break;
    case QN_FRAME_TYPE_DATA: frame->frameSeq = NextData(); break;
    default: break;
    }
    CStreamParseBase::DoCallBack(frame, nullptr);
}

}}  // namespace Kavro::Quarn
