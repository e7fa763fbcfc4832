#include "StreamAnalzyer/HIK/MPEG2PSDemux.h"

#include <cstring>
#include <new>

#include "ESParse/ESParser.h"
#include "ESParse/H264ESParser.h"
#include "Ostel/StartCode.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"

namespace Kavro { namespace Quarn {

namespace {

uint32_t Be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Answers of the packet parsers besides a consumed length.
const int kNeedMore = -1;
const int kMalformed = -2;
const int kNoStartCode = -3;

bool IsVideoKind(uint32_t kind) { return kind == PS_UNIT_B_FRAME || kind == PS_UNIT_P_FRAME || kind == PS_UNIT_I_FRAME; }

bool IsVideoStreamType(uint32_t t) { return t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0xB0; }
bool IsAudioStreamType(uint32_t t) {
    return t == 0x03 || t == 0x04 || t == 0x0F || (t >= 0x90 && t <= 0x93) || t == 0x99;
}
bool IsPrivateStreamType(uint32_t t) { return t == 0xBD || t == 0xBF; }

// What a PES carries, for the frame it joins: 1 video, 2 audio, 3 other.
int MediaOf(uint8_t streamId) { return streamId == 0xE0 ? 1 : streamId == 0xC0 ? 2 : 3; }

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
    static const uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A descriptor's size, or -1 when it does not lie in the n bytes or holds fewer than need.
int DescriptorSize(const uint8_t* d, uint32_t n, int need)
{
    if (n < 2) return -1;
    const uint32_t size = 2u + d[1];
    if (size > n || size < static_cast<uint32_t>(need)) return -1;
    return static_cast<int>(size);
}

}  // namespace

CMPEG2PSDemux::CMPEG2PSDemux()
    : m_pHikPsStream(nullptr),
      m_pESParser(nullptr),
      m_videoEncodeType(0),
      m_pDataBuffer(nullptr),
      m_pFrameBuffer(nullptr),
      m_nDataType(MULTI_DATA)
{
    std::memset(&m_stMediaInfo, 0, sizeof m_stMediaInfo);
    ResetDemux();
    InitDemux();
}

CMPEG2PSDemux::~CMPEG2PSDemux()
{
    ReleaseDemux();
    delete m_pESParser;
}

uint32_t CMPEG2PSDemux::InitDemux()
{
    ReleaseDemux();
    m_pDataBuffer = new (std::nothrow) uint8_t[kDataBufferSize];
    m_pFrameBuffer = new (std::nothrow) uint8_t[kFrameBufferSize];
    if (m_pDataBuffer == nullptr || m_pFrameBuffer == nullptr) {
        ReleaseDemux();
        return kBadArgument;
    }
    return kOK;
}

void CMPEG2PSDemux::ReleaseDemux()
{
    delete[] m_pDataBuffer;
    delete[] m_pFrameBuffer;
    m_pDataBuffer = nullptr;
    m_pFrameBuffer = nullptr;
    m_dwLPos = m_dwRPos = 0;
    m_dwFrameLen = 0;
}

void CMPEG2PSDemux::ResetDemux()
{
    m_dwLPos = m_dwRPos = 0;
    m_dwFrameLen = 0;
    m_nFrameMedia = 0;
    std::memset(&m_stCurrentUnit, 0, sizeof m_stCurrentUnit);
    std::memset(&m_stLastUnit, 0, sizeof m_stLastUnit);
    std::memset(&m_stFrameInfo, 0, sizeof m_stFrameInfo);
    m_bCheck = false;
    m_dwFrameInPBBGroup = 0;
    m_dwLastVideoTimeStamp = 0;
}

uint32_t CMPEG2PSDemux::SetDemuxPara(const uint8_t* header)
{
    if (header == nullptr) return kBadArgument;
    std::memcpy(&m_stMediaInfo, header, sizeof m_stMediaInfo);
    return kOK;
}

uint32_t CMPEG2PSDemux::InputData(DATA_TYPE type, const uint8_t* data, uint32_t length)
{
    if (m_pDataBuffer == nullptr || m_pFrameBuffer == nullptr) return kBadArgument;
    if (static_cast<uint64_t>(m_dwRPos - m_dwLPos) + length > kDataBufferSize) return kBufferFull;
    if (data == nullptr || length == 0) return kBadArgument;
    RecycleResidual();
    std::memcpy(m_pDataBuffer + m_dwRPos, data, length);
    m_dwRPos += length;
    m_nDataType = type;
    ParseStream();
    return kOK;
}

void CMPEG2PSDemux::ParseStream()
{
    while (m_dwLPos < m_dwRPos) {
        const int r = ParsePES(m_pDataBuffer + m_dwLPos, m_dwRPos - m_dwLPos);
        if (r > 0) {
            m_dwLPos += static_cast<uint32_t>(r);
        } else if (r == kNeedMore) {
            break;
        } else {
            if (r == kMalformed) {
                m_bCheck = false;
                ClearFrame();
            }
            ++m_dwLPos;
            SearchSyncInfo();
        }
    }
    if (m_nDataType == VIDEO_DATA) {
        // One container frame in, at most one frame out. What is left of it (an end code,
        // a cut packet) belongs to no later frame: kept, it would swallow the next one's start.
        if (m_dwFrameLen > 0) ProcessFrame(m_bCheck ? m_stLastUnit : m_stCurrentUnit);
        m_bCheck = false;
        m_dwLPos = m_dwRPos;
    }
    RecycleResidual();
}

void CMPEG2PSDemux::RecycleResidual()
{
    if (m_dwLPos == 0) return;
    const uint32_t left = m_dwRPos - m_dwLPos;
    if (left > 0) std::memmove(m_pDataBuffer, m_pDataBuffer + m_dwLPos, left);
    m_dwLPos = 0;
    m_dwRPos = left;
}

void CMPEG2PSDemux::ClearFrame()
{
    m_dwFrameLen = 0;
    m_nFrameMedia = 0;
}

int64_t CMPEG2PSDemux::FindPSH(uint32_t from) const
{
    const uint8_t* p = m_pDataBuffer;
    for (uint32_t i = NextCode(p, m_dwRPos, from); i + 4 <= m_dwRPos; i = NextCode(p, m_dwRPos, i + 1)) {
        if (p[i + 3] == 0xBA) return i;
    }
    return -1;
}

void CMPEG2PSDemux::SearchSyncInfo()
{
    const int64_t at = FindPSH(m_dwLPos);
    if (at >= 0) {
        m_dwLPos = static_cast<uint32_t>(at);
    } else if (m_dwRPos >= 3 && m_dwRPos - 3 > m_dwLPos) {
        m_dwLPos = m_dwRPos - 3;
    }
}

int CMPEG2PSDemux::ParsePES(const uint8_t* p, uint32_t n)
{
    if (n < 4) return kNeedMore;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) return kNoStartCode;
    switch (p[3]) {
    case 0xBA: return ParsePSH(p, n);
    case 0xBC: return ParsePSM(p, n);
    case 0xBD:
    case 0xBF:
    case 0xC0:
    case 0xE0:
        if (m_stCurrentUnit.info.stream_map_count != 0) return ParseESPES(p, n);
        return SkipESPES(p, n);
    default: return SkipESPES(p, n);
    }
}

int CMPEG2PSDemux::SkipESPES(const uint8_t* p, uint32_t n)
{
    if (n < 6) return kNeedMore;
    const uint32_t len = Be16(p + 4) + 6;
    return n < len ? kNeedMore : static_cast<int>(len);
}

int CMPEG2PSDemux::ParsePSH(const uint8_t* p, uint32_t n)
{
    if (n < 14) return kNeedMore;
    if (p[4] < 0x40) return kMalformed;
    const uint32_t len = 14 + (p[13] & 7);
    if (n < len) return kNeedMore;
    const uint64_t scr = (static_cast<uint64_t>((p[4] >> 3) & 7) << 30) | (static_cast<uint64_t>(p[4] & 3) << 28) |
                         (static_cast<uint64_t>(p[5]) << 20) | (static_cast<uint64_t>(p[6] >> 3) << 15) |
                         (static_cast<uint64_t>(p[6] & 3) << 13) | (static_cast<uint64_t>(p[7]) << 5) | (p[8] >> 3);
    m_stCurrentUnit.sys_clk_ref = static_cast<uint32_t>(scr >> 1);
    // Six stuffing bytes carry the frame counter in their last four.
    if (len == 20) m_stCurrentUnit.info.stream_info.video_info.video_frame_count = Be32(p + 16);
    m_stCurrentUnit.output_type = PS_UNIT_P_FRAME;
    return static_cast<int>(len);
}

int CMPEG2PSDemux::ParsePSM(const uint8_t* p, uint32_t n)
{
    if (n < 6) return kNeedMore;
    const uint32_t mapLen = Be16(p + 4);
    if (n < mapLen + 6) return kNeedMore;
    if (mapLen > 1024 || mapLen < 6) return kMalformed;
    const uint32_t infoLen = Be16(p + 8);
    if (infoLen > mapLen - 4 || 12 + infoLen > mapLen + 6) return kMalformed;
    PS_ES_INFO& info = m_stCurrentUnit.info;
    if (!ParseDescriptor(p + 10, infoLen)) return kMalformed;
    const uint32_t esMapLen = Be16(p + 10 + infoLen);
    if (esMapLen + infoLen + 6 > mapLen) return kMalformed;
    const uint32_t end = mapLen + 2;  // the CRC is not read
    for (uint32_t at = 12 + infoLen; at < end;) {
        if (at + 4 > end) return kMalformed;
        const uint32_t type = p[at];
        const uint32_t esInfoLen = Be16(p + at + 2);
        if (at + 4 + esInfoLen > end) return kMalformed;
        if (IsVideoStreamType(type)) {
            info.stream_mode |= 1;
            info.video_stream_type = type;
        } else if (IsAudioStreamType(type)) {
            info.stream_mode |= 2;
            info.audio_stream_type = type;
        } else if (IsPrivateStreamType(type)) {
            info.stream_mode |= 4;
            info.privt_stream_type = type;
        }
        if (!ParseDescriptor(p + at + 4, esInfoLen)) return kMalformed;
        at += 4 + esInfoLen;
    }
    info.stream_map_count = 1;
    m_stCurrentUnit.output_type = PS_UNIT_I_FRAME;
    return static_cast<int>(mapLen + 6);
}

bool CMPEG2PSDemux::ParseDescriptor(const uint8_t* p, uint32_t n)
{
    for (uint32_t q = 0; q + 2 <= n;) {
        const uint8_t* d = p + q;
        const uint32_t left = n - q;
        int used;
        switch (d[0]) {
        case HikDescriptor::kStream: used = ParseStreamDescriptor(d, left); break;
        case HikDescriptor::kDevice: used = ParseDeviceDescriptor(d, left); break;
        case HikDescriptor::kVideo: used = ParseVideoDescriptor(d, left); break;
        case HikDescriptor::kAudio: used = ParseAudioDescriptor(d, left); break;
        case HikDescriptor::kVideoClip: used = ParseVideoClipDescriptor(d, left); break;
        default: used = SkipDescriptor(d, left); break;
        }
        if (used < 0) return false;
        q += static_cast<uint32_t>(used);
    }
    return true;
}

int CMPEG2PSDemux::SkipDescriptor(const uint8_t* d, uint32_t n) { return DescriptorSize(d, n, 2); }

int CMPEG2PSDemux::ParseStreamDescriptor(const uint8_t* d, uint32_t n)
{
    const int size = DescriptorSize(d, n, HikDescriptor::kStreamSize);
    if (size < 0) return -1;
    HikDescriptor::DecodeStream(d, size, m_stCurrentUnit.info.glb_time, m_stCurrentUnit.info.stream_info.encrypt_type);
    return size;
}

int CMPEG2PSDemux::ParseDeviceDescriptor(const uint8_t* d, uint32_t n)
{
    const int size = DescriptorSize(d, n, HikDescriptor::kDeviceSize);
    if (size < 0) return -1;
    HikDescriptor::DecodeDevice(d, size, m_stCurrentUnit.info.stream_info.dev_chan_id);
    return size;
}

int CMPEG2PSDemux::ParseVideoDescriptor(const uint8_t* d, uint32_t n)
{
    const int size = DescriptorSize(d, n, HikDescriptor::kVideoSize);
    if (size < 0) return -1;
    PS_VIDEO_INFO& v = m_stCurrentUnit.info.stream_info.video_info;
    HikDescriptor::DecodeVideo(d, size, v);
    v.play_clip = v.start_pos_x = v.start_pos_y = v.width_play = v.height_play = 0;
    return size;
}

int CMPEG2PSDemux::ParseAudioDescriptor(const uint8_t* d, uint32_t n)
{
    const int size = DescriptorSize(d, n, HikDescriptor::kAudioSize);
    if (size < 0) return -1;
    HikDescriptor::DecodeAudio(d, size, m_stCurrentUnit.info.stream_info.audio_info);
    return size;
}

int CMPEG2PSDemux::ParseVideoClipDescriptor(const uint8_t* d, uint32_t n)
{
    const int size = DescriptorSize(d, n, HikDescriptor::kVideoClipSize);
    if (size < 0) return -1;
    HikDescriptor::DecodeVideoClip(d, size, m_stCurrentUnit.info.stream_info.video_info);
    return size;
}

int CMPEG2PSDemux::ParseESPES(const uint8_t* p, uint32_t n)
{
    if (n < 6) return kNeedMore;
    const uint32_t len = Be16(p + 4) + 6;
    if (n < len) return kNeedMore;
    if (len < 9 || (p[6] & 0x80) == 0) return kMalformed;
    const uint32_t headLen = p[8];
    if (headLen + 9 > len) return kMalformed;
    const uint8_t id = p[3];
    const int media = MediaOf(id);
    // A container frame holds one frame: a PES of another kind does not join it.
    if (m_nDataType == VIDEO_DATA && m_dwFrameLen > 0 && m_nFrameMedia != 0 && media != m_nFrameMedia)
        return static_cast<int>(len);
    PS_DEMUX& unit = m_stCurrentUnit;
    if (id == 0xE0) {
        if ((p[6] & 0x08) == 0) unit.output_type = PS_UNIT_B_FRAME;
    } else if (id == 0xC0) {
        unit.output_type = PS_UNIT_AUDIO;
    } else if (m_nDataType != VIDEO_DATA) {
        unit.output_type = PS_UNIT_OTHER;
    }
    unit.encrypt = (p[6] >> 4) & 3;
    if (p[7] >= 0x40 && headLen >= 5) {
        const uint64_t pts = (static_cast<uint64_t>((p[9] >> 1) & 7) << 30) | (static_cast<uint64_t>(p[10]) << 22) |
                             (static_cast<uint64_t>(p[11] >> 1) << 15) | (static_cast<uint64_t>(p[12]) << 7) |
                             (p[13] >> 1);
        unit.data_time_stamp = static_cast<uint32_t>(pts >> 1);
    }
    // HIK's flags in the last header byte: bit 1 continues the frame before, bit 0 says
    // more PES of this frame follow.
    const uint8_t flags = p[8 + headLen];
    if ((flags & 2) == 0 && m_bCheck) {
        m_bCheck = false;
        if (m_nDataType != VIDEO_DATA && IsNewFrame(m_stLastUnit, unit)) ProcessFrame(m_stLastUnit);
    }
    AddToFrame(p + 9 + headLen, len - 9 - headLen);
    if (m_nFrameMedia == 0) m_nFrameMedia = media;
    if ((flags & 1) != 0) return static_cast<int>(len);
    ProcessUnit();
    if (m_nDataType != VIDEO_DATA && !IsAVC264(unit) && !IsHevc(unit)) {
        ProcessFrame(unit);
    } else {
        m_stLastUnit = unit;
        m_bCheck = true;
    }
    return static_cast<int>(len);
}

void CMPEG2PSDemux::AddToFrame(const uint8_t* p, uint32_t n)
{
    if (n == 0 || static_cast<uint64_t>(m_dwFrameLen) + n > kFrameBufferSize) return;
    std::memcpy(m_pFrameBuffer + m_dwFrameLen, p, n);
    m_dwFrameLen += n;
}

void CMPEG2PSDemux::ProcessUnit()
{
    PS_DEMUX& unit = m_stCurrentUnit;
    if (unit.output_type == PS_UNIT_P_FRAME)
        ModifyGlobalTime(unit.info.glb_time, unit.data_time_stamp, m_dwLastVideoTimeStamp);
    if (unit.output_type == PS_UNIT_P_FRAME || unit.output_type == PS_UNIT_I_FRAME)
        m_dwLastVideoTimeStamp = unit.data_time_stamp;
}

bool CMPEG2PSDemux::IsOutOfMonth(const PS_GLOBAL_TIME& t)
{
    return t.month >= 1 && t.month <= 12 && t.date > DaysInMonth(t.year, t.month);
}

void CMPEG2PSDemux::ModifyGlobalTime(PS_GLOBAL_TIME& t, uint32_t stamp, uint32_t lastStamp)
{
    uint64_t delta = static_cast<uint32_t>(stamp - lastStamp);
    if (stamp < lastStamp) delta += 1;
    uint64_t ms = t.msecond + delta / 45;
    uint64_t second = t.second + ms / 1000;
    uint64_t minute = t.minute + second / 60;
    uint64_t hour = t.hour + minute / 60;
    t.msecond = static_cast<uint32_t>(ms % 1000);
    t.second = static_cast<uint32_t>(second % 60);
    t.minute = static_cast<uint32_t>(minute % 60);
    t.hour = static_cast<uint32_t>(hour % 24);
    t.date += static_cast<uint32_t>(hour / 24);
    // One delta spans at most about 26.5 hours: a few month ends at the very most.
    for (int guard = 0; guard < 4 && IsOutOfMonth(t); ++guard) {
        t.date -= DaysInMonth(t.year, t.month);
        if (++t.month == 13) {
            t.month = 1;
            ++t.year;
        }
    }
}

bool CMPEG2PSDemux::IsNewFrame(const PS_DEMUX& a, const PS_DEMUX& b)
{
    return a.output_type != b.output_type || a.data_time_stamp != b.data_time_stamp;
}

bool CMPEG2PSDemux::IsAVC264(const PS_DEMUX& unit)
{
    return IsVideoKind(unit.output_type) && unit.info.video_stream_type == 0x1B;
}

bool CMPEG2PSDemux::IsHevc(const PS_DEMUX& unit)
{
    return IsVideoKind(unit.output_type) && unit.info.video_stream_type == 0x24;
}

int CMPEG2PSDemux::GetEncodeType(uint32_t streamType)
{
    switch (streamType) {
    case 0x24: return QN_ENCODE_VIDEO_KV_H265;
    case 0x10: return QN_ENCODE_VIDEO_MPEG4;
    case 0x1B: return QN_ENCODE_VIDEO_KV_H264;
    case 0x0F: return QN_ENCODE_AUDIO_AAC;
    case 0x03:
    case 0x04: return QN_ENCODE_AUDIO_MP2;
    case 0x02: return QN_ENCODE_VIDEO_MPEG2;
    case 0x92: return QN_ENCODE_AUDIO_G722_1;
    case 0x99: return QN_ENCODE_AUDIO_G729;
    case 0xB0: return QN_ENCODE_VIDEO_HIK_H264;
    case 0x93: return QN_ENCODE_AUDIO_G723;
    case 0x90: return QN_ENCODE_AUDIO_G711A;
    case 0x91: return QN_ENCODE_AUDIO_G711U;
    case 0x81: return 49;
    default: return 0;
    }
}

CESParser* CMPEG2PSDemux::GetEsParser(const uint8_t* frame, uint32_t len)
{
    if (m_pESParser != nullptr) return m_pESParser;
    if (m_videoEncodeType == 0 && CESParser::GetESType(frame, len) == QN_ES_H264) m_videoEncodeType = 2;
    if (m_videoEncodeType == 2 || m_videoEncodeType == 4 || m_videoEncodeType == 8)
        m_pESParser = new (std::nothrow) CH264ESParser();
    return m_pESParser;
}

void CMPEG2PSDemux::ProcessFrame(const PS_DEMUX& unit)
{
    if (m_dwFrameLen > 0 && GetFrameInfo(unit) == kOK && m_pHikPsStream != nullptr)
        m_pHikPsStream->OutputFrame(&m_stFrameInfo);
    ClearFrame();
}

uint32_t CMPEG2PSDemux::GetFrameInfo(const PS_DEMUX& unit)
{
    FrameInfo& f = m_stFrameInfo;
    std::memset(&f, 0, sizeof f);
    const PS_VIDEO_INFO& v = unit.info.stream_info.video_info;
    const PS_AUDIO_INFO& a = unit.info.stream_info.audio_info;
    const PS_GLOBAL_TIME& g = unit.info.glb_time;
    f.framePointer = f.streamPointer = m_pFrameBuffer;
    f.frameLen = f.streamLen = static_cast<int32_t>(m_dwFrameLen);
    f.frameSeq = static_cast<int32_t>(v.video_frame_count);
    f.timeStamp = static_cast<int32_t>(unit.data_time_stamp / 45);
    f.width = static_cast<int32_t>(v.width_orig);
    f.height = static_cast<int32_t>(v.height_orig);
    f.frameTime = QN_TIME{static_cast<int32_t>(g.year),   static_cast<int32_t>(g.month),  static_cast<int32_t>(g.date),
                          static_cast<int32_t>(g.hour),   static_cast<int32_t>(g.minute), static_cast<int32_t>(g.second),
                          static_cast<int32_t>(g.msecond)};
    f.deinterlace = v.interlace == 0 ? QN_DEINTERLACE_NONE : 0;
    f.streamType = QN_STREAM_TYPE_HIK_PS;
    f.bFrameNum = static_cast<uint8_t>(v.b_frame_num);
    switch (unit.output_type) {
    case PS_UNIT_B_FRAME: {
        if (m_dwFrameInPBBGroup == 0) return kBFrameOutsideGroup;
        f.frameType = QN_FRAME_TYPE_VIDEO;
        f.frameSubType = 2;
        const uint32_t inGroup = m_dwFrameInPBBGroup;
        f.frameSeq = static_cast<int32_t>(inGroup + v.video_frame_count);
        m_dwFrameInPBBGroup = inGroup == v.b_frame_num ? 0 : inGroup + 1;
        break;
    }
    case PS_UNIT_P_FRAME:
        f.frameType = QN_FRAME_TYPE_VIDEO;
        f.frameSubType = 1;
        m_dwFrameInPBBGroup = v.b_frame_num != 0 ? 1 : 0;
        break;
    case PS_UNIT_I_FRAME:
        m_dwFrameInPBBGroup = 0;
        f.frameType = QN_FRAME_TYPE_VIDEO;
        f.frameSubType = 0;
        break;
    case PS_UNIT_AUDIO:
        m_dwFrameInPBBGroup = 0;
        f.frameType = QN_FRAME_TYPE_AUDIO;
        f.frameSeq = -1;
        f.frameEncodeType = GetEncodeType(unit.info.audio_stream_type);
        f.audioBitrate = a.bit_rate;
        if (m_stMediaInfo.media_fourcc != 0) {
            f.samplesPerSec = static_cast<int32_t>(m_stMediaInfo.audio_samplesrate);
            f.bitsPerSample = m_stMediaInfo.audio_bits_per_sample;
            f.channels = m_stMediaInfo.audio_channels;
        } else {
            f.samplesPerSec = static_cast<int32_t>(a.sample_rate);
            f.bitsPerSample = a.sample_rate != 0 ? static_cast<int32_t>(a.bit_rate / a.sample_rate) : 0;
            f.channels = 1;
        }
        return kOK;
    case PS_UNIT_OTHER:
        m_dwFrameInPBBGroup = 0;
        f.frameType = QN_FRAME_TYPE_DATA;
        f.frameEncodeType = 0;
        f.frameSeq = -1;
        return kOK;
    default: return kNotDeliverable;
    }
    m_videoEncodeType = GetEncodeType(unit.info.video_stream_type);
    f.frameEncodeType = m_videoEncodeType;
    if (m_videoEncodeType == QN_ENCODE_VIDEO_KV_H264) f.deinterlace = QN_DEINTERLACE_NONE;
    if (v.time_info != 0 && v.time_info < 1440001) {
        f.frameRate = static_cast<int32_t>(90000 / v.time_info);
    } else if (CESParser* parser = GetEsParser(m_pFrameBuffer, m_dwFrameLen)) {
        FrameInfo scratch;
        std::memset(&scratch, 0, sizeof scratch);
        parser->Parse(m_pFrameBuffer, m_dwFrameLen, scratch);
        f.frameRate = scratch.frameRate > 0 ? scratch.frameRate : 25;
    }
    return kOK;
}

} }  // namespace Kavro::Quarn
