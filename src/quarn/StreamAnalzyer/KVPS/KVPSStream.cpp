/*
 * Cuts a program stream into packs at each 00 00 01 BA start code and reports each pack that holds
 * a video or audio PES as one frame. ParseData finds the pack borders and hands a pack to
 * ParsePacket, which walks its units: a stream map refreshes codec attributes and dates, and a PES
 * adds payload to m_EsBuffer and updates its medium's time stamp. FrameDate then turns the stamps
 * into calendar time. The attributes, stamps and dates live in members and carry over from pack to
 * pack, so packs have to be read in stream order.
 */
#include "StreamAnalzyer/KVPS/KVPSStream.h"

#include <cstring>
#include <ctime>

#include "Ostel/KvesDescriptor.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t Le32(const uint8_t* p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Fields are packed from the low bit up: 6 bits second, 6 minute, 5 hour, 5 day, 4 month, 6 year.
// The value 4227, for example, is 4096 + 128 + 3 and gives 01:02:03. The year stays as stored,
// without a century.
QN_DATE_TIME PackedDate(uint32_t v)
{
    QN_DATE_TIME d;
    d.second = v & 0x3F;
    d.minute = (v >> 6) & 0x3F;
    d.hour = (v >> 12) & 0x1F;
    d.day = (v >> 17) & 0x1F;
    d.month = (v >> 22) & 0x0F;
    d.year = (v >> 26) & 0x3F;
    return d;
}

// The calendar time advanced by ms milliseconds, every field carried into the next.
void AdvanceTime(QN_TIME& t, uint32_t ms)
{
    // The sum is 64-bit because ms may be close to the 32-bit limit. With 950 ms on the clock and
    // 100 to add, the total of 1050 moves one second into tm_sec and leaves 50 ms.
    const int64_t total = static_cast<int64_t>(t.nMilliSecond) + ms;
    struct tm parts;
    std::memset(&parts, 0, sizeof(parts));
    parts.tm_year = t.nYear - 1900;
    parts.tm_mon = t.nMonth - 1;
    parts.tm_mday = t.nDay;
    parts.tm_hour = t.nHour;
    parts.tm_min = t.nMinute;
    parts.tm_sec = t.nSecond + static_cast<int>(total / 1000);
    // timegm accepts out-of-range fields, so a tm_sec of 75 rolls into the next minute, and on
    // through day, month and year. It reads the fields as UTC, so no daylight-saving jump gets in.
    // If the conversion fails, t stays unchanged.
    const time_t s = timegm(&parts);
    struct tm out;
    if (s == static_cast<time_t>(-1) || gmtime_r(&s, &out) == nullptr) {
        return;
    }
    t.nYear = out.tm_year + 1900;
    t.nMonth = out.tm_mon + 1;
    t.nDay = out.tm_mday;
    t.nHour = out.tm_hour;
    t.nMinute = out.tm_min;
    t.nSecond = out.tm_sec;
    t.nMilliSecond = static_cast<int32_t>(total % 1000);
}

}  // namespace

int KvesVideoCodec(int encodeType)
{
    switch (encodeType) {
    case 1: return QN_ENCODE_VIDEO_MPEG4;
    case 2: return QN_ENCODE_VIDEO_HI_H264;
    case 5: return QN_ENCODE_VIDEO_JPEG;
    case 8: return QN_ENCODE_VIDEO_KV_H264;
    case 9: return QN_ENCODE_VIDEO_MPEG2;  // the PS variant writer stores 9 for MPEG-2
    case 11: return QN_ENCODE_VIDEO_SVAC;
    case 12: return QN_ENCODE_VIDEO_KV_H265;
    default: return 0;
    }
}

CKVPSStream::CKVPSStream()
    : m_bFindPMT(false),
      m_bKeyFrame(false),
      m_bAudioDateFresh(false),
      m_nLastAudioTimeStamp(0),
      m_nLastVideoTimeStamp(0),
      m_nAudioTimeStamp(0),
      m_nVideoTimeStamp(0)
{
    std::memset(&m_VideoESInfo, 0, sizeof(m_VideoESInfo));
    std::memset(&m_AudioESInfo, 0, sizeof(m_AudioESInfo));
    std::memset(&m_CurVideoTimeBase, 0, sizeof(m_CurVideoTimeBase));
    std::memset(&m_CurAudioTimeBase, 0, sizeof(m_CurAudioTimeBase));
}

CKVPSStream::~CKVPSStream() {}

int CKVPSStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    // The payload copies that earlier frames' streamPointer refers to sit in this buffer, so
    // frames of the previous call must be used up before the next one.
    m_frameListBuffer.Clear();
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    uint32_t window = 0;
    int start = -1;
    for (int i = 0; i < size; ++i) {
        // The window holds the last four bytes, so a match means the full start code ends at i. It
        // starts at zero, so a buffer that opens with 01 BA would match at i = 1 and put the
        // header at -2; the test for i < 3 rejects that.
        window = (window << 8) | logicData->GetByte(i);
        if (window != 0x1BA || i < 3) {
            continue;
        }
        const int header = i - 3;
        // A pack is complete once the next header is seen: headers at 0 and 500 give a pack of 500
        // bytes. The first header found only opens a pack.
        if (start >= 0) {
            const int length = header - start;
            const uint8_t* pack = logicData->GetData(start, length);
            if (pack == nullptr) {
                break;
            }
            FrameInfo frame;
            ExtKVAVIFrameInfo extension;
            std::memset(&frame, 0, sizeof(frame));
            std::memset(&extension, 0, sizeof(extension));
            if (ParsePacket(pack, length, frame) == 0) {
                logicData->SetKeyPos(start, start);
                frame.framePointer = const_cast<uint8_t*>(pack);
                frame.frameLen = length;
                DoCallBack(&frame, &extension);
            }
            m_EsBuffer.clear();
        }
        start = header;
    }
    OnOneParseOver();
    // A pack without an end in sight is given up; the scan resyncs at the next header.
    if (start >= 0 && size - start <= kMaxPackLen) {
        // The open pack stays in the buffer from its header on, and the next call scans it again
        // from there.
        return logicData->SetCurParseIndex(start);
    }
    // The last three bytes are kept because a start code may be split between two inputs, as in 00
    // 00 01 followed by BA.
    return logicData->SetCurParseIndex(size > 3 ? size - 3 : 0);
}

int CKVPSStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    // ParseData emits a pack only when another header follows, so a made-up header is appended to
    // close the last one.
    unsigned char end[4] = {0, 0, 1, 0xBA};
    if (logicData->JoinData(end, 4) != QN_SUCCESS) {
        return QN_SUCCESS;
    }
    ParseData(logicData, frameCallBack);
    return QN_SUCCESS;
}

int CKVPSStream::ParsePacket(const uint8_t* pack, int length, FrameInfo& frame)
{
    if (pack == nullptr || length <= 0) {
        return -1;
    }
    m_EsBuffer.clear();
    int kind = 0;
    int pos = 0;
    while (pos + 4 <= length) {
        const uint32_t id = Be32(pack + pos);
        const bool known = id == 0x1BB || id == 0x1BC || id == 0x1BD || id == 0x1BE || id == 0x1BF || id == 0x1C0 ||
                           id == 0x1E0;
        // Bytes that start no known unit, the pack header's own among them, are passed one at a
        // time until a start code fits.
        if (!known || pos + 6 > length) {
            ++pos;
            continue;
        }
        // The length field doesn't count the start code and itself, hence the 6: a field of 258
        // makes a unit of 264 bytes. The step is cut at the pack's end but is at least 6, so the
        // loop always moves on.
        const int64_t whole = 6 + static_cast<int64_t>(Be16(pack + pos + 4));
        const int avail = static_cast<int>(whole < length - pos ? whole : length - pos);
        if (id == 0x1BC) {
            ParsePsMap(pack + pos, avail);
        } else if (id == 0x1C0 || id == 0x1E0) {
            ReadPes(pack + pos, avail, id == 0x1E0);
            kind = id == 0x1E0 ? QN_FRAME_TYPE_VIDEO : QN_FRAME_TYPE_AUDIO;
        }
        pos += static_cast<int>(whole < length - pos ? whole : length - pos);
    }
    if (kind == 0) {
        return -1;  // no frame in this pack
    }
    frame.frameType = kind;
    frame.streamType = QN_STREAM_TYPE_KVPS;
    if (kind == QN_FRAME_TYPE_VIDEO) {
        frame.frameEncodeType = KvesVideoCodec(m_VideoESInfo.EncodeType);
        frame.frameSeq = ++m_nVideoFrameNumber;
        frame.deinterlace = 2;
        frame.frameSubType = m_bKeyFrame ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
        // The flag is used up here, so the next video pack counts as a key frame only if another
        // map arrives first.
        m_bKeyFrame = false;
        frame.width = m_VideoESInfo.Width;
        frame.height = m_VideoESInfo.Height;
        frame.frameRate =
            m_VideoESInfo.RateDenominator != 0 ? m_VideoESInfo.RateValue / m_VideoESInfo.RateDenominator : 25;
        // Stamps tick at 45 kHz, that is 45 per millisecond: 45000 becomes 1000 ms.
        frame.timeStamp = static_cast<int32_t>(m_nVideoTimeStamp / 45);
        FrameDate(frame, true);
        // Frames before the first key frame keep their own (empty) attributes.
        if (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || m_prevIframeInfo.frameType != 0) {
            fillPFrameByKeyFrameInfo(frame);
        }
    } else {
        frame.frameEncodeType = m_AudioESInfo.EncodeType;
        frame.frameSeq = ++m_nAudioFrameNumber;
        frame.samplesPerSec = static_cast<int32_t>(m_AudioESInfo.SampleRate);
        frame.bitsPerSample = m_AudioESInfo.SampleDepth;
        frame.channels = m_AudioESInfo.Channel;
        frame.timeStamp = static_cast<int32_t>(m_nAudioTimeStamp / 45);
        FrameDate(frame, false);
    }
    if (!m_EsBuffer.empty()) {
        frame.streamPointer = m_frameListBuffer.InsertBuffer(m_EsBuffer.data(), static_cast<unsigned>(m_EsBuffer.size()));
        frame.streamLen = frame.streamPointer != nullptr ? static_cast<int32_t>(m_EsBuffer.size()) : 0;
    }
    return 0;
}

void CKVPSStream::ReadPes(const uint8_t* pes, int avail, bool video)
{
    if (!video) {
        m_bKeyFrame = false;
    }
    if (avail < 9) {
        return;
    }
    const int flags = pes[7] >> 6;
    const int headerLen = pes[8];
    uint32_t& stamp = video ? m_nVideoTimeStamp : m_nAudioTimeStamp;
    // A PTS alone takes 5 header bytes, a PTS with a DTS takes 10. When the header is too short
    // for what the flags claim, the medium keeps its previous stamp.
    if (((flags == 2 && headerLen > 4) || (flags == 3 && headerLen > 9)) && avail >= 14) {
        const uint8_t* b = pes + 9;
        uint32_t v = 0;
        // The 33-bit PTS is assembled without its lowest bit, which yields PTS / 2 and fits 32
        // bits exactly: a PTS of 90000 is stored as 45000. Each part counts only if its marker bit
        // is set.
        if (b[0] & 1) v |= static_cast<uint32_t>(b[0] & 0x0E) << 28;
        if (b[2] & 1) v |= (static_cast<uint32_t>(b[1]) << 21) | (static_cast<uint32_t>(b[2] >> 1) << 14);
        if (b[4] & 1) v |= (static_cast<uint32_t>(b[3]) << 6) | (b[4] >> 2);
        stamp = v;
    }
    const int64_t payloadAt = 9 + static_cast<int64_t>(headerLen);
    // The PES length covers the three bytes after it and the optional header. A length of 108 with
    // headerLen 5 leaves 100 payload bytes, starting at byte 14.
    int64_t payloadLen = static_cast<int64_t>(Be16(pes + 4)) - 3 - headerLen;
    if (payloadAt >= avail || payloadLen <= 0) {
        return;
    }
    if (payloadLen > avail - payloadAt) {
        payloadLen = avail - payloadAt;
    }
    // Payloads are appended, so a frame spread over several PES of one pack comes out as one run
    // of bytes.
    m_EsBuffer.insert(m_EsBuffer.end(), pes + payloadAt, pes + payloadAt + payloadLen);
}

void CKVPSStream::ParsePsMap(const uint8_t* map, int length)
{
    if (length < 12) {
        return;
    }
    // Skips the map's ten fixed bytes and the program descriptors, whose length is at byte 8, to
    // reach the length of the stream list.
    int p = 10 + Be16(map + 8);
    if (p + 2 > length) {
        return;
    }
    const int esmLen = Be16(map + p);
    p += 2;
    const int end = p + esmLen < length ? p + esmLen : length;
    while (p + 4 <= end) {
        const uint8_t id = map[p + 1];
        const int n = Be16(map + p + 2);
        // An entry that reaches past the list ends the walk; entries read before it stay in
        // effect.
        if (p + 4 + n > end) {
            break;
        }
        const uint8_t* b = map + p + 4;
        if (id == 0xE0 && n >= static_cast<int>(kKvesBlockSize)) {
            PS_ES_Video_Info& v = m_VideoESInfo;
            std::memcpy(&v.ScanID, b, 4);
            v.Version = Be16(b + 4);
            v.EncodeType = Be16(b + 6);
            // Sizes are stored with kKvesBias added. Unlike these big-endian fields, the date
            // below is little-endian.
            v.Width = static_cast<uint16_t>(Be16(b + 8) - kKvesBias);
            v.Height = static_cast<uint16_t>(Be16(b + 10) - kKvesBias);
            v.RateValue = Be16(b + 12);
            v.RateDenominator = Be16(b + 14);
            v.DateTime = PackedDate(Le32(b + 16));
            m_CurVideoTimeBase = CQNConvert::DateTimeToQNTime(v.DateTime);
        } else if (id == 0xC0 && n >= static_cast<int>(kKvesBlockSize)) {
            PS_ES_Audio_Info& a = m_AudioESInfo;
            std::memcpy(&a.ScanID, b, 4);
            a.Version = Be16(b + 4);
            a.EncodeType = Be16(b + 6);
            a.SampleRate = Be32(b + 8) - kKvesBias;
            a.SampleDepth = static_cast<uint16_t>(Be16(b + 12) - kKvesBias);
            a.Channel = static_cast<uint16_t>(Be16(b + 14) - kKvesBias);
            a.DateTime = PackedDate(Le32(b + 16));
            m_CurAudioTimeBase = CQNConvert::DateTimeToQNTime(a.DateTime);
            m_bAudioDateFresh = true;
        }
        p += 4 + n;
    }
    m_bFindPMT = true;
    // A map long enough to reach its stream list marks the next video frame as a key frame, even
    // if no entry in it was usable.
    m_bKeyFrame = true;
}

void CKVPSStream::FrameDate(FrameInfo& frame, bool video)
{
    uint32_t& last = video ? m_nLastVideoTimeStamp : m_nLastAudioTimeStamp;
    QN_TIME& base = video ? m_CurVideoTimeBase : m_CurAudioTimeBase;
    const uint32_t stamp = video ? m_nVideoTimeStamp : m_nAudioTimeStamp;
    // A key frame, and the first audio frame after an audio block, start from the
    // block's date.
    if (video ? frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME : m_bAudioDateFresh) {
        last = stamp;
        m_bAudioDateFresh = video ? m_bAudioDateFresh : false;
    }
    // A stamp behind the last one (a reordered picture) leaves the date; one far behind
    // is the clock's wrap and counts on.
    const uint32_t diff = stamp - last;
    // Stamps wrap at 32 bits and the subtraction wraps with them: from 4294967251 to 45 the
    // difference is 90, or 2 ms. A picture stamped earlier than the last one gives a difference of
    // 0x80000000 or more, and both date and last stamp stay put.
    if (diff < 0x80000000u) {
        AdvanceTime(base, diff / 45);
        last = stamp;
    }
    frame.frameTime = base;
}

}}  // namespace Kavro::Quarn
