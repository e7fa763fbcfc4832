/*
 * Splits the buffered input into MPEG-4 video frames and old audio frames. The id accepted by
 * CheckFrameID is kept in m_nScanID and BuildFrame chooses the builder by it, so an id has to be
 * accepted before a frame is built. FrameVerify then tests the length that was built against the
 * id behind the frame, and DoCallBack numbers the frame as it is handed on.
 */
#include "StreamAnalzyer/OldStream/KVPTStream.h"

#include <cstring>

#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

namespace Kavro { namespace Quarn {

// The end id FF FF FF FF borders a frame but starts none, so it is refused here while IsBorderID
// accepts it. A refused id leaves m_nScanID as it was.
bool CKVPTStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    if (v != kKvptId && v != kOldAudioId) return false;
    m_nScanID = scanID;
    return true;
}

bool CKVPTStream::IsBorderID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == kKvptId || v == kOldAudioId || v == kOldEndId;
}

bool CKVPTStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    if (static_cast<uint32_t>(m_nScanID) == kKvptId) return BuildVideoFrame(logicData, frameStartPos, frame);
    if (!BuildOldAudio(logicData, frameStartPos, sizeof(KVOLD_STREAM_AUDIO_HEADER), m_bFlushing, true, frame)) {
        return false;
    }
    frame.streamType = QN_STREAM_TYPE_AUDIO;
    return true;
}

bool CKVPTStream::BuildVideoFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    const uint8_t* head = held >= 8 ? logicData->GetData(frameStartPos, 8) : nullptr;
    if (head == nullptr) return false;
    // The length is little-endian and is widened to 64 bits before the head is added, so even FF
    // FF FF FF gives 4294967303 and does not wrap to a small frame.
    const int64_t body = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    const int64_t frameLen = body + 8;
    // Beyond the longest frame: no more input makes it whole.
    if (frameLen + 4 > m_nMaxFrameLen) return LengthError(frame);
    // Outside a flush the four bytes behind the frame must be held too, because FrameVerify reads
    // the next id there. A body of 100 makes a frame of 108 bytes, which waits for 112, or is
    // taken at 108 while flushing.
    if (held < frameLen + (m_bFlushing ? 0 : 4)) {
        return m_bFlushing ? LengthError(frame) : false;
    }
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (p == nullptr) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG4;
    frame.streamType = QN_STREAM_TYPE_KVPT;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.framePointer = p;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.streamPointer = p + 8;
    frame.streamLen = static_cast<int32_t>(body);
    AnalysePayload(p + 8, static_cast<int32_t>(body), frame);
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

void CKVPTStream::AnalysePayload(uint8_t* payload, int32_t len, FrameInfo& frame)
{
    if (m_mpeg4ESParser.GetFrameSubType(payload, static_cast<uint32_t>(len)) != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
        frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
        return;
    }
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    const uint32_t first = len < 100 ? static_cast<uint32_t>(len) : 100u;
    // Parse sees at most the first 100 bytes; when it fails the frame gets 352x288 and the walk
    // still runs.
    if (m_mpeg4ESParser.Parse(payload, first, frame) != 0) {
        frame.width = 352;
        frame.height = 288;
    }
    // The walk reads only inside the payload.
    bool rateFound = false;
    // Starting from all ones, and testing only from the fourth byte on, keeps a half-filled window
    // from matching a start code.
    uint32_t value = 0xFFFFFFFFu;
    for (int32_t j = 0; j < len; ++j) {
        value = (value << 8) | payload[j];
        if (j < 3) continue;
        if (value == 0x120) {
            uint8_t block[20];
            std::memset(block, 0, sizeof(block));
            // The block is padded with zeros when the payload ends early: with 6 bytes left, 6 are
            // copied and 14 stay zero.
            const int32_t n = len - (j + 1) < 20 ? len - (j + 1) : 20;
            if (n > 0) std::memcpy(block, payload + j + 1, static_cast<size_t>(n));
            m_mpeg4ESParser.ParseBlock20(block, frame, rateFound);
        } else if (value == 0x1B2) {
            // The seventh byte after the start code serves as the rate while rateFound is false: 0
            // to 100 are taken as they are, 255 becomes 1, and 101 to 254 become 25.
            if (!rateFound && j + 7 < len) {
                const int r = payload[j + 7];
                frame.frameRate = r > 100 ? (r == 255 ? 1 : 25) : r;
            }
            // Skips the bytes just read and empties the window, so that they cannot form a start
            // code together with the bytes after them.
            j += 7;
            value = 0xFFFFFFFFu;
        } else if (value == 0x1B3) {
            // The time code counts from the stream's start; as a calendar date (year 0) it
            // would give a stamp unrelated to the P frames' 0.
            if (j + 3 < len) ReadGroupTime(payload[j + 1], payload[j + 2], payload[j + 3], frame);
            j += 3;
            value = 0xFFFFFFFFu;
        }
    }
}

void CKVPTStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    // Numbered when handed on: a frame built again with more input takes one number.
    if (frame->frameType == QN_FRAME_TYPE_VIDEO) frame->frameSeq = NextVideo();
    if (frame->frameType == QN_FRAME_TYPE_AUDIO) frame->frameSeq = NextAudio();
    CStreamParseBase::DoCallBack(frame, extension);
}

bool CKVPTStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    // During a flush fewer than four bytes behind the frame pass as a border, which lets the last
    // frame through.
    if (FollowedByBorder(logicData, frameStartPos, frame.frameLen)) return true;
    frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
    return false;
}

}}  // namespace Kavro::Quarn
