/*
 * Builds the stream map and PES packets of a program stream whose PES packets are filled up to
 * 4-byte boundaries. The frame methods store the stream type and hand over to CPSPackaging, whose
 * steps are replaced by the overrides below. The two Calc methods move the clocks: video by the
 * frames' stamps or the frame rate, audio by the length of the frame before. The PES methods write
 * those times, so a frame's clock has to be moved before its packets are built.
 */
#include "pspacket/rz/RZPsPacket.h"

#include <cstring>

#include "tool/ByteOrder.h"

namespace Kavro { namespace Borlet {

namespace {
const BLVideoConstraint kVideo[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const BLAudioConstraint kAudio[] = {{14, 0, 0, 0, 0, {}}, {22, 0, 0, 0, 0, {}}};
}  // namespace

uint8_t CRZPsPacket::VideoStreamType(uint32_t encode) {
    switch (encode) {
    case 1: return 0x10;
    case 2:
    case 4: return 0x1B;
    default: return 0;
    }
}

// Both codecs get 0x90, the audio type that Packet_PS_MAP writes as a constant.
uint8_t CRZPsPacket::AudioStreamType(uint32_t encode) { return encode == 14 || encode == 22 ? 0x90 : 0; }

bool CRZPsPacket::Is_Valid(const BLFrameInfo* f) const { return IsCarried(f, VideoStreamType, AudioStreamType); }

int32_t CRZPsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 2, kAudio, 2, table, count);
}

int32_t CRZPsPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 2, kAudio, 2, table, count);
}

int32_t CRZPsPacket::Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    // Stored before the base call because Packet_PS_MAP reads it.
    m_nVideoEncode = VideoStreamType(f->frame_encode);
    return CPSPackaging::Packet_Video_Frame(f, dst, info);
}

int32_t CRZPsPacket::Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nAudioEncode = AudioStreamType(f->frame_encode);
    return CPSPackaging::Packet_Audio_Frame(f, dst, info);
}

void CRZPsPacket::Calc_Video_TimeStamp(const BLFrameInfo* f) {
    const uint32_t rate = m_nFrameRate != 0 ? m_nFrameRate : 25;
    // Taken before the step, so m_nScrb holds the previous video time.
    m_nScrb = m_nVideoPTS;
    // The clock steps by the frames' own stamps (decode times where there are some), by the
    // frame rate where a frame has none or its stamp does not move on plausibly.
    uint32_t decode = ClockTime(f);
    uint32_t presentation = f->frame_time;
    if (f->decode_time_valid == 1) m_videoOrder.Apply(decode, presentation);
    // The subtraction wraps when a stamp goes back, but the test decode > m_nRzPrevTime below
    // keeps such a step from being used. Stamps 1000 and 1040 give 40 ms, or 3600 ticks.
    const uint32_t step = decode - m_nRzPrevTime;
    uint64_t exact = 0;
    if (m_bRzStamped && decode != 0 && decode > m_nRzPrevTime && step <= static_cast<uint32_t>(kSharedBaseSpanMs))
        m_nVideoPTS += uint64_t{step} * 90;
    else if (ExactFrameTicks(f, 1, m_nRzTickRest, exact))
        m_nVideoPTS += exact;
    else
        m_nVideoPTS += 90000 / rate;
    m_bRzStamped = decode != 0;
    // Kept even after a rejected jump, so the next step is measured from the new stamp: 5000,
    // 1000, 1040 falls back to the rate once, then steps by 40 ms.
    m_nRzPrevTime = decode;
    m_nVideoDTS = m_nVideoPTS;
    // The PES carries one time: the presentation time of a reordered frame.
    m_nVideoComposition = f->decode_time_valid == 1 ? uint64_t{presentation - decode} * 90 : 0;
}

uint64_t CRZPsPacket::AudioTicks(const BLFrameInfo* f) {
    if (f == nullptr || f->sample_rate == 0 || f->frame_size == 0 || (f->frame_encode != 14 && f->frame_encode != 22))
        return kAudioStep;
    // One byte counts as one sample. 100 bytes at 11025 Hz make 9000000 / 11025 = 816 ticks with
    // 3600 left over; the carried rests give the fourth such frame 817, so rounding does not add
    // up to a drift.
    const uint64_t n = uint64_t{f->frame_size} * 90000 + m_nAudioTickRest;
    m_nAudioTickRest = n % f->sample_rate;
    return n / f->sample_rate;
}

void CRZPsPacket::Calc_Audio_TimeStamp(const BLFrameInfo* f) {
    // Each frame starts where the one before it ended; the first at one 36 ms step.
    m_nScrb = m_nAudioPTS;
    m_nAudioPTS += m_nPrevAudioTicks;
    // Computed after the addition above; otherwise this frame's own length, not the previous
    // one's, would move its start.
    m_nPrevAudioTicks = AudioTicks(f);
}

int32_t CRZPsPacket::Packet_pack_header(const BLFrameInfo* f, CDynamicBuffer* dst, bool bVideo, bool) {
    return CPSPackaging::Packet_pack_header(f, dst, bVideo, true);
}

int32_t CRZPsPacket::Packet_system_header(const BLFrameInfo*, CDynamicBuffer*) { return 0; }

int32_t CRZPsPacket::Packet_PS_MAP(const BLFrameInfo*, CDynamicBuffer* dst) {
    UpdateMapVersion(32);
    uint8_t* p = pTempBuffer;
    uint32_t n = 0;
    p[n++] = 0x00;
    p[n++] = 0x00;
    p[n++] = 0x01;
    p[n++] = 0xBC;
    n += MSB_uint16_to_memory(p + n, kMapSize - 6);
    p[n++] = static_cast<uint8_t>(0xE1 | ((m_nMAPVersionNumber & 0x1F) << 1));
    p[n++] = 0xFF;
    n += MSB_uint16_to_memory(p + n, 0);   // no program info
    n += MSB_uint16_to_memory(p + n, 24);  // elementary_stream_map_length as the platform expects it
    // Only 0x10 is passed on; another value, even 0, is announced as AVC.
    p[n++] = m_nVideoEncode == 0x10 ? 0x10 : 0x1B;
    p[n++] = 0xE0;
    n += MSB_uint16_to_memory(p + n, 12);
    // AVC timing and HRD descriptor, followed by the picture size in units of 8 pixels.
    p[n++] = 0x2A;
    p[n++] = 0x0A;
    p[n++] = 0x7F;
    p[n++] = 0xFF;
    n += MSB_uint32_to_memory(p + n, m_nFrameRate != 0 ? 90000 / (2 * m_nFrameRate) : 0);
    p[n++] = 0x1F;
    p[n++] = 0xFE;
    p[n++] = static_cast<uint8_t>(m_nWidth / 8);
    p[n++] = static_cast<uint8_t>(m_nHeight / 8);
    p[n++] = 0x90;
    p[n++] = 0xC0;
    n += MSB_uint16_to_memory(p + n, 0);
    // Comes last, since it covers the 32 bytes before it; with its own 4 bytes the map reaches
    // kMapSize.
    n += MSB_uint32_to_memory(p + n, GetMpegCRC32(p, static_cast<int32_t>(n)));
    return Append(dst, p, n);
}

int32_t CRZPsPacket::TimedPes(uint8_t streamId, uint64_t pts, const uint8_t* data, uint32_t len,
                              CDynamicBuffer* dst) {
    // Pads header and data together: 101 bytes plus the 14-byte header need 1 more to reach 116.
    const uint32_t stuffing = (4 - (len + 14) % 4) % 4;
    // The 16-bit length field counts the 8 header bytes after it, the stuffing and the data; the
    // 64-bit sum cannot wrap.
    if (data == nullptr || static_cast<uint64_t>(len) + 8 + stuffing > 0xFFFF) return kRefused;
    uint8_t h[17];
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = streamId;
    MSB_uint16_to_memory(h + 4, len + 8 + stuffing);
    h[6] = 0x80;
    h[7] = 0x80;
    h[8] = static_cast<uint8_t>(5 + stuffing);
    PutTimeStamp(h + 9, 0x2, pts);
    std::memset(h + 14, 0xFF, stuffing);
    int32_t sum = 0;
    if (!Accumulate(Append(dst, h, 14 + stuffing), &sum)) return sum;
    Accumulate(Append(dst, data, len), &sum);
    return sum;
}

int32_t CRZPsPacket::Packet_Video_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, bool bFirst) {
    if (data == nullptr || len < 0 || static_cast<uint32_t>(len) > kMaxPesPayload) return kRefused;
    const uint32_t n = static_cast<uint32_t>(len);
    if (bFirst) return TimedPes(0xE0, VideoPresentationTicks(), data, n, dst);
    // Without a time the header is 9 bytes, so 101 bytes of data need 2 of stuffing to reach 112.
    // At most 3 are needed, which h has room for.
    const uint32_t stuffing = (4 - (n + 9) % 4) % 4;
    uint8_t h[12];
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = 0xE0;
    MSB_uint16_to_memory(h + 4, n + 3 + stuffing);
    h[6] = 0x80;
    h[7] = 0x00;
    h[8] = static_cast<uint8_t>(stuffing);
    std::memset(h + 9, 0xFF, stuffing);
    int32_t sum = 0;
    if (!Accumulate(Append(dst, h, 9 + stuffing), &sum)) return sum;
    Accumulate(Append(dst, data, n), &sum);
    return sum;
}

int32_t CRZPsPacket::Packet_Audio_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, uint32_t) {
    // A negative length has to be refused before the cast turns it into a large unsigned one; null
    // data is refused in TimedPes.
    if (len < 0) return kRefused;
    return TimedPes(0xC0, m_nAudioPTS, data, static_cast<uint32_t>(len), dst);
}

int32_t CRZPsPacket::Generate_PES_From_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) {
    // Only the 4-byte start code cuts units here.
    return CutVideoUnits(f, dst, false);
}

} }  // namespace Kavro::Borlet
