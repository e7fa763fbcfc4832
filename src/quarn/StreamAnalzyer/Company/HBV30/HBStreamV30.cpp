#include "StreamAnalzyer/Company/HBV30/HBStreamV30.h"

#include <cstring>
#include <ctime>

namespace Kavro { namespace Quarn {

namespace {

// On the 0 for an unknown code BuildFrame leaves the audio fields unset.
int AudioCodec(int algorithm)
{
    switch (algorithm) {
    case 0: return QN_ENCODE_AUDIO_PCM;
    case 1: return QN_ENCODE_AUDIO_G711A;
    case 2: return QN_ENCODE_AUDIO_G722;
    case 3: return QN_ENCODE_AUDIO_G726_16;
    case 4: return QN_ENCODE_AUDIO_PCM16;
    case 5: return QN_ENCODE_AUDIO_G711U;
    default: return 0;
    }
}

int VideoCodec(int algorithm)
{
    if (algorithm >= 0 && algorithm <= 3) return QN_ENCODE_VIDEO_HI_H264;
    if (algorithm == 4 || algorithm == 5) return QN_ENCODE_VIDEO_KV_H265;
    if (algorithm == 29) return QN_ENCODE_VIDEO_JPEG;
    if (algorithm == 30 || algorithm == 31) return QN_ENCODE_VIDEO_MPEG4;
    return 0;
}

// The longest OSD text the extension record's 8-bit length can give.
const int64_t kMaxOsdText = 255;

}  // namespace

bool CHBStreamV30::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    const int64_t held = static_cast<int64_t>(logicData->Size()) - frameStartPos;
    const uint8_t* h = held >= kHeadSize ? logicData->GetData(frameStartPos, kHeadSize) : nullptr;
    if (h == nullptr) return false;
    const CFieldReader head(h, kHeadSize);
    // One word holds four fields: 0x01210028 gives a head of 0x28 = 40 bytes, kind 1, algorithm 4
    // (H.265) and 1 segment.
    const uint32_t w1 = static_cast<uint32_t>(head.U32(4).value_or(0));
    const int64_t headerSize = w1 & 0xFFFF;
    const int frameType = static_cast<int>((w1 >> 16) & 7);
    const int algorithm = static_cast<int>((w1 >> 19) & 0x1F);
    const int segments = static_cast<int>(w1 >> 24);
    const int64_t dataSize = static_cast<int64_t>(head.U32(12).value_or(0) & 0xFFFFFF);
    const bool video = frameType >= 1 && frameType <= 4;
    const int64_t frameLen = headerSize + dataSize;
    frame.streamType = QN_STREAM_TYPE_HBStreamV30;
    // A head shorter than its own fields, or a frame longer than any frame is held.
    if (headerSize < (video ? kHeadSize + kVideoHeadSize : kHeadSize) || frameLen > m_nMaxFrameLen) {
        // A bad length gives true with an error flag and a 4-byte frame, the size of the id; a
        // frame not yet complete gives false. The test stands before the one for held bytes, so an
        // impossible length is not taken for missing data.
        frame.frameLen = 4;
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }
    if (held < frameLen) return false;
    uint8_t* p = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (p == nullptr) return false;
    frame.framePointer = p;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.streamPointer = p + headerSize;
    frame.streamLen = static_cast<int32_t>(dataSize);
    if (frameType == 0) {
        const int codec = AudioCodec(algorithm);
        if (codec != 0) {
            frame.frameType = QN_FRAME_TYPE_AUDIO;
            frame.frameEncodeType = codec;
            frame.samplesPerSec = 8000;
            frame.bitsPerSample = 16;
            frame.channels = 1;
        }
        return true;
    }
    if (!video) return true;  // kinds 5 to 7: no frame of a kind the reader knows
    FillVideo(CFieldReader(p, frameLen), headerSize, algorithm, frameType, segments, frame, extension);
    return true;
}

// Needs a kind of 1 to 4, which indexes kSubType, and a head of at least 40 bytes, which covers
// the fields up to byte 35; BuildFrame has checked both.
void CHBStreamV30::FillVideo(const CFieldReader& bytes, int64_t headerSize, int algorithm, int frameType,
                             int segments, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    static const int kSubType[5] = {0, QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, QN_FRAME_SUB_TYPE_VIDEO_P_FRAME,
                                    QN_FRAME_SUB_TYPE_VIDEO_B_FRAME, -1};
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = kSubType[frameType];
    frame.frameEncodeType = VideoCodec(algorithm);
    const uint32_t v0 = static_cast<uint32_t>(bytes.U32(16).value_or(0));
    const uint32_t v1 = static_cast<uint32_t>(bytes.U32(20).value_or(0));
    // Sizes are stored in units of 4 pixels: 480 in the top 14 bits of v0 gives 1920. With v1 =
    // 0x3210E the low 13 bits give 270 * 4 = 1080 and the next 7 bits a rate of 25.
    frame.width = static_cast<int32_t>(4 * (v0 >> 18));
    frame.height = static_cast<int32_t>(4 * (v1 & 0x1FFF));
    frame.frameRate = static_cast<int32_t>((v1 >> 13) & 0x7F);
    frame.frameSeq = static_cast<int32_t>(bytes.U32(24).value_or(0));
    const time_t seconds = static_cast<time_t>(bytes.U32(32).value_or(0));
    struct tm utc;
    std::memset(&utc, 0, sizeof(utc));
    if (gmtime_r(&seconds, &utc) != nullptr) {
        frame.frameTime.nYear = utc.tm_year + 1900;
        frame.frameTime.nMonth = utc.tm_mon + 1;
        frame.frameTime.nDay = utc.tm_mday;
        frame.frameTime.nHour = utc.tm_hour;
        frame.frameTime.nMinute = utc.tm_min;
        frame.frameTime.nSecond = utc.tm_sec;
    }
    // The low byte of v0 counts from the end of the 16-byte head, so 24 puts the first segment at
    // byte 40, right after the video head.
    if (frameType == 1) ReadOsd(bytes, headerSize, kHeadSize + static_cast<int64_t>(v0 & 0xFF), segments, extension);
}

void CHBStreamV30::ReadOsd(const CFieldReader& bytes, int64_t headerSize, int64_t from, int segments,
                           ExtKVAVIFrameInfo& extension)
{
    // Segments are read only inside the head area.
    const CFieldReader area(bytes.At(0, headerSize), headerSize);
    int64_t at = from;
    for (int k = 0; k < segments; ++k) {
        if (!area.Has(at, 16)) return;
        const uint32_t w = static_cast<uint32_t>(area.U32(at).value_or(0));
        const int64_t segmentSize = w & 0x7FF;
        const int type = static_cast<int>((w >> 11) & 0x1F);
        if (type == 0) {
            // Text starts 14 bytes into the segment and ends at the first zero byte or at the
            // nearest of three limits: the segment, the head area, or 255 bytes. A 30-byte segment
            // at 40 gives text from 54 to 69 at most.
            int64_t end = at + segmentSize;
            if (end > headerSize) end = headerSize;
            if (end > at + 14 + kMaxOsdText) end = at + 14 + kMaxOsdText;
            const uint8_t* text = area.At(at + 14, 0);
            int64_t n = 0;
            while (at + 14 + n < end && text[n] != 0) ++n;
            // Empty text or a failed copy leaves what an earlier segment put into the extension.
            uint8_t* copy = n > 0 ? m_linkBuffer.InsertBuffer(text, static_cast<unsigned>(n)) : nullptr;
            if (copy != nullptr) {
                extension.osdExtDataPtr = copy;
                extension.osdExtDataLen = static_cast<uint8_t>(n);
            }
        }
        at += segmentSize;
    }
}

void CHBStreamV30::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    frame->streamType = QN_STREAM_TYPE_HBStreamV30;
    CStreamParseBase::DoCallBack(frame, extension);
}

}}  // namespace Kavro::Quarn
