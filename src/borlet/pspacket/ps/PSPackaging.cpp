/*
 * Turns single video and audio frames into program stream bytes appended to a growing buffer.
 * Packet_One_Frame is the entry: it gates and counts frames, then the track's method computes the
 * clocks, and only then are the pack header, the optional system header and map, and the PES
 * packets written from those clocks. Both tracks share m_gBaseTime, m_nScrb and the map state, so
 * the order in which frames arrive affects the output. A negative result from a part stops the
 * frame, and bytes appended before it stay in the destination.
 */
#include "pspacket/ps/PSPackaging.h"

#include <cstring>

#include "Ostel/StartCode.h"
#include "tool/ByteOrder.h"
#include "tool/CalculateTime.h"

namespace Kavro { namespace Borlet {

namespace {
const uint8_t kSystemHeader[15] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0xA1, 0x9A,
                                   0xC9, 0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6};
// MPEG clocks are 33 bits wide and wrap after about 26.5 hours at 90 kHz.
const uint64_t kTimeMask = (1ull << 33) - 1;

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// A track's first clock, placed by its time t against the other track's last frame.
int64_t FromOtherTrack(uint64_t otherClock, int64_t otherTime, int64_t t) {
    // One millisecond is 90 ticks. With the other track at 180000 for time 1000, a frame at 1040
    // starts at 183600. A result below zero is raised to 0.
    const int64_t c = static_cast<int64_t>(otherClock) + (t - otherTime) * 90;
    return c > 0 ? c : 0;
}

// The first unit start at or after `from`: a 4-byte code 00 00 00 01, or with threeByte
// also a 3-byte 00 00 01 with a byte after it; size when there is none.
uint32_t UnitCodeAt(const uint8_t* d, uint32_t size, uint32_t from, bool threeByte) {
    for (uint32_t j = NextCode(d, size, from); j < size; j = NextCode(d, size, j + 1)) {
        // NextCode finds the 00 00 01 part, so a zero just before it makes a 4-byte code that
        // starts one byte earlier: a match at 11 with d[10] == 0 gives 10. Testing j > from keeps
        // the look back inside the searched range.
        if (j > from && d[j - 1] == 0) return j - 1;
        if (threeByte && j + 3 < size) return j;
    }
    return size;
}
}  // namespace

CPSPackaging::CPSPackaging() { std::memset(pTemp, 0, sizeof pTemp); }

int32_t CPSPackaging::Append(CDynamicBuffer* dst, const uint8_t* p, uint32_t n) {
    if (dst == nullptr) return kRefused;
    if (n == 0) return 0;
    return dst->AppendBuffer(p, n) == BL_ERR_NOERR ? static_cast<int32_t>(n) : kNoMemory;
}

void CPSPackaging::PutTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts) { PutMpegTimeStamp(p, prefix, ts); }

// On a failure the sum so far is replaced by the error code, which lets callers return the sum in
// both cases.
bool CPSPackaging::Accumulate(int32_t part, int32_t* sum) {
    if (part < 0) {
        *sum = part;
        return false;
    }
    *sum += part;
    return true;
}

// ---------------------------------------------------------------------------------------
// Frame step

int32_t CPSPackaging::Packet_One_Frame(BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    if (f == nullptr || f->frame_pointer == nullptr || f->frame_size == 0 || dst == nullptr) return kRefused;
    // The first frame that gets this far seeds the common time base. Failed frames are not
    // counted, so after a failed start the next frame seeds it again.
    const bool nothingWritten = m_nVideoCount == 0 && m_nAudioCount == 0;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) {
        if (IsKeySubType(f->frame_sub_type)) {
            m_bIFrameFound = true;
            // Resynchronising takes three steps: audio marked as following a loss sets 1, the next
            // key frame raises it to 2, and the next audio frame takes its clock from the common
            // base and clears it.
            if (m_nTimeStampSync == 1) m_nTimeStampSync = 2;
        }
        // A decoder cannot start on a dependent frame, so video ahead of the first key frame
        // yields 0 bytes, which is not an error.
        if (!m_bIFrameFound) return 0;
        if (nothingWritten) m_gBaseTime = ClockTime(f);
        if (info != nullptr) DescribeVideoFrame(info, f, f->frame_rate);
        const int32_t r = Packet_Video_Frame(f, dst, info);
        if (r >= 0) ++m_nVideoCount;
        return r;
    }
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) {
        if (nothingWritten) m_gBaseTime = f->frame_time;
        if (f->lost_frame == 1) m_nTimeStampSync = 1;
        if (info != nullptr) DescribeAudioFrame(info, f);
        const int32_t r = Packet_Audio_Frame(f, dst, info);
        if (r >= 0) ++m_nAudioCount;
        return r;
    }
    return kRefused;
}

int32_t CPSPackaging::Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    // The frame rate has to be settled first, since the clock calculation divides by it.
    Init_Parameter(f);
    Calc_Video_TimeStamp(f);
    if (info != nullptr) {
        info->pts = static_cast<BLint64>(VideoPresentationTicks() / 90);
        // Both times are reported in milliseconds. A DTS of -1 says that the frame brought no
        // decode time, even though the PES still carries a computed one.
        info->dts = f->decode_time_valid == 1 ? static_cast<BLint64>(m_nVideoDTS / 90) : -1;
    }
    switch (f->frame_sub_type) {
    case 0:
    case 8:
    case 18:
    case 20: return Packet_I_Frame(f, dst);
    case 1:
    case 2:
    case 19: return Packet_P_Frame(f, dst);
    default: return kRefused;
    }
}

int32_t CPSPackaging::Packet_I_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) {
    int32_t sum = 0;
    if (!Accumulate(Packet_pack_header(f, dst, true, false), &sum)) return sum;
    if (!Accumulate(Packet_system_header(f, dst), &sum)) return sum;
    if (!Accumulate(MapAndPackEnd(f, dst, true), &sum)) return sum;
    Accumulate(Generate_PES_From_Video_Frame(f, dst), &sum);
    return sum;
}

int32_t CPSPackaging::Packet_P_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) {
    int32_t sum = 0;
    if (!Accumulate(Packet_pack_header(f, dst, true, false), &sum)) return sum;
    Accumulate(Generate_PES_From_Video_Frame(f, dst), &sum);
    return sum;
}

int32_t CPSPackaging::Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    Calc_Audio_TimeStamp(f);
    if (info != nullptr) {
        info->pts = static_cast<BLint64>(m_nAudioPTS / 90);
        info->dts = -1;
    }
    int32_t sum = 0;
    if (!Accumulate(Packet_pack_header(f, dst, false, false), &sum)) return sum;
    const bool mapDue = m_bIFrameFound ? m_nAudioCount == 0 : m_nAudioCount % 25 == 0;
    if (mapDue) {
        m_nChannel_id = f->channel_id;
        if (!Accumulate(MapAndPackEnd(f, dst, false), &sum)) return sum;
    }
    // The first frame of the other channel sends a map once more, with m_bChannelMap set
    // beforehand so that Packet_PS_MAP lists stream 0xC1 before its first PES packet.
    if (f->channel_count == 2 && f->channel_id != m_nChannel_id && !m_bChannelMap) {
        m_bChannelMap = true;
        if (!Accumulate(MapAndPackEnd(f, dst, false), &sum)) return sum;
    }
    if (!Accumulate(Packet_Audio_PES(f->frame_pointer, static_cast<int32_t>(f->frame_size), dst, f->channel_id),
                    &sum))
        return sum;
    // Kept in 90 kHz ticks for the next audio frame, whose clock advances by it when that frame
    // has no time of its own or its time runs backwards.
    m_nLastAudioDuration = static_cast<uint32_t>(CCalculateTime::GetAudioDuration(f) * 90);
    return sum;
}

// ---------------------------------------------------------------------------------------
// Clocks

void CPSPackaging::Init_Parameter(const BLFrameInfo* f) {
    // A frame without a rate keeps the last known one, and 25 is used until a rate is known.
    if (f->frame_rate != 0 && f->frame_rate != m_nFrameRate) m_nFrameRate = f->frame_rate;
    if (m_nFrameRate == 0) m_nFrameRate = 25;
    m_nWidth = f->width;
    m_nHeight = f->heigth;
}

void CPSPackaging::Calc_Video_TimeStamp(const BLFrameInfo* f) {
    ReorderedTimes r;
    if (TakeDecodeTime(f, m_videoOrder, r)) {
        // The clock runs on the decode time, which the DTS and the SCR take as they stand.
        CPSPackaging::Calc_Video_TimeStamp(&r.clockFrame);
        m_nVideoDTS = m_nVideoPTS;
        m_nScrb = m_nVideoDTS - uint64_t{f->frame_size} * 90000 / kMuxRateBytes;
        m_nVideoComposition = r.composition;
        return;
    }
    m_nVideoComposition = 0;
    const int64_t t = f->frame_time;
    const int64_t rate = m_nFrameRate != 0 ? m_nFrameRate : 25;
    int64_t pts;
    // Live streams start one second in (90000 ticks), which leaves room for the earlier DTS and
    // SCR: time 0 at 25 frames per second gives PTS 90000 and DTS 86400. If audio is already
    // running at a nearby time, video is placed against its clock instead, so the tracks stay
    // aligned.
    if (m_nVideoCount == 0) {
        if (m_bIsBack)
            pts = t * 90;
        else if (t != 0 && m_nAudioPreTime != 0 && m_nAudioCount != 0 && Distance(t, m_nAudioPreTime) <= kSharedBaseSpanMs)
            pts = FromOtherTrack(m_nAudioPTS, m_nAudioPreTime, t);
        else if (Distance(t, m_gBaseTime) <= 127)
            pts = t * 90 + 90000;
        else
            pts = m_gBaseTime * 90 + 90000;
    } else if (m_bIsBack) {
        // Back play maps the frame time straight to ticks, so jumps in the recording show up in
        // the stream.
        pts = t * 90;
    } else {
        const int64_t prev = static_cast<int64_t>(m_nVideoPTS);
        const int64_t prevTime = m_nVideoPreTime;
        if (t == prevTime) {
            // Frames with the same millisecond are spaced by sequence number: one number further
            // at 25 frames per second adds 3600 ticks.
            pts = prev + (static_cast<int64_t>(f->frame_seq) - m_nVideoPreNum) * 90000 / rate;
        } else {
            // A time that runs backwards counts as one frame step. Going from 5000 to 1000 at 25
            // frames per second adds 40 ms. The 1000 is then stored as the previous time, so 1040
            // adds 40 ms again.
            const int64_t t2 = t < prevTime ? prevTime + 1000 / rate : t;
            pts = prev + (t2 - prevTime) * 90;
        }
    }
    m_nVideoPTS = static_cast<uint64_t>(pts);
    m_nVideoPreTime = f->frame_time;
    m_nVideoPreNum = f->frame_seq;
    // Without a decode time of its own, the frame is decoded one frame period before it is shown.
    const int64_t dts = pts - 90000 / rate;
    m_nVideoDTS = static_cast<uint64_t>(dts);
    // The pack clock is earlier by the time the frame takes to transfer: 30750 bytes at 307500
    // bytes per second are 9000 ticks, or 100 ms.
    m_nScrb = static_cast<uint64_t>(dts - static_cast<int64_t>(f->frame_size) * 90000 / kMuxRateBytes);
    // Undoes the live one-second offset to get back to milliseconds: 183600 gives 1040. A later
    // start or resynchronisation of audio begins from this value.
    m_gBaseTime = m_bIsBack ? pts / 90 : (pts - 90000) / 90;
}

void CPSPackaging::Calc_Audio_TimeStamp(const BLFrameInfo* f) {
    const int64_t t = f->frame_time;
    int64_t pts;
    if (m_nAudioCount != 0 && m_nTimeStampSync != 2) {
        const int64_t prev = static_cast<int64_t>(m_nAudioPTS);
        if (t == 0) {
            // A time of 0 means that the frame has none. Back play then reuses the common base,
            // while live audio continues by the length of the previous frame.
            pts = m_bIsBack ? m_gBaseTime * 90 : prev + m_nLastAudioDuration;
        } else if (m_bIsBack) {
            pts = t * 90;
        } else {
            const int64_t prevTime = m_nAudioPreTime;
            // Backward times advance by the previous frame's length, in the way video advances by
            // a frame period.
            const int64_t t2 = t < prevTime ? prevTime + m_nLastAudioDuration / 90 : t;
            pts = prev + (t2 - prevTime) * 90;
        }
    } else {
        // Reached by the first audio frame and by a resynchronisation. The latter stays on the
        // common base and clears the state, so it happens once for each request.
        const bool reanchor = m_nTimeStampSync == 2;
        pts = m_bIsBack ? m_gBaseTime * 90 : m_gBaseTime * 90 + 90000;
        if (reanchor)
            m_nTimeStampSync = 0;
        else if (!m_bIsBack && t != 0 && m_nVideoPreTime != 0 && m_nVideoCount != 0 &&
                 Distance(t, m_nVideoPreTime) <= kSharedBaseSpanMs)
            pts = FromOtherTrack(m_nVideoPTS, m_nVideoPreTime, t);
        else if (!m_bIsBack && Distance(t, m_gBaseTime) <= 127)
            pts = t * 90 + 90000;
    }
    m_nAudioPTS = static_cast<uint64_t>(pts);
    m_nAudioPreTime = f->frame_time;
    // Audio has no separate decode time, so the transfer time is taken off the PTS.
    m_nScrb = static_cast<uint64_t>(pts - static_cast<int64_t>(f->frame_size) * 90000 / kMuxRateBytes);
    m_gBaseTime = m_bIsBack ? pts / 90 : (pts - 90000) / 90;
}

// ---------------------------------------------------------------------------------------
// Headers

uint64_t CPSPackaging::NextPackClock() {
    // A pack whose clock would go back a little (audio interleaved late) holds the clock,
    // and the lag it shows lowers the clocks of the packs after it. Back play and jumps
    // beyond the shared span (a new time line) keep the clock as it comes.
    uint64_t c = (m_nScrb - m_nScrLag) & kTimeMask;
    if (m_bPackClock && !m_bIsBack) {
        // The subtraction is modulo 2^33, so a step forward appears as a huge value and a step
        // back as a small one. For a last clock of 100000 and a new one of 98200, back is 1800: if
        // the shared span covers that, this pack repeats 100000 and later packs are lowered by
        // 1800.
        const uint64_t back = (m_nLastPackClock - c) & kTimeMask;
        if (back != 0 && back <= static_cast<uint64_t>(kSharedBaseSpanMs) * 90) {
            m_nScrLag += back;
            // Less than half the clock range counts as a real jump back, which drops the lag and
            // starts afresh. Larger values are forward steps and leave the clock and lag alone.
            c = m_nLastPackClock;
        } else if (back != 0 && back < (1ull << 32)) {
            m_nScrLag = 0;
            c = m_nScrb & kTimeMask;
        }
    }
    m_bPackClock = true;
    m_nLastPackClock = c;
    return c;
}

int32_t CPSPackaging::Packet_pack_header(const BLFrameInfo*, CDynamicBuffer* dst, bool, bool bAligned) {
    uint8_t p[16];
    const uint64_t scr = NextPackClock() & kTimeMask;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xBA;
    // The 33 bits are split into groups of 3, 15 and 15, each followed by a marker bit that must
    // be 1. The shifts and the constants 0x44 and 0x04 place both.
    p[4] = static_cast<uint8_t>(0x44 | (((scr >> 30) & 0x07) << 3) | ((scr >> 28) & 0x03));
    p[5] = static_cast<uint8_t>(scr >> 20);
    p[6] = static_cast<uint8_t>((((scr >> 15) & 0x1F) << 3) | 0x04 | ((scr >> 13) & 0x03));
    p[7] = static_cast<uint8_t>(scr >> 5);
    p[8] = static_cast<uint8_t>(((scr & 0x1F) << 3) | 0x04);  // SCR extension 0
    // The field counts units of 50 bytes per second, so 6150 equals kMuxRateBytes. The two have to
    // change together, or the SCR no longer fits the announced rate.
    p[9] = 0x01;
    p[10] = 0x00;  // program_mux_rate 6150 with both markers
    p[11] = 0x60;
    p[12] = 0x1B;
    if (!bAligned) {
        p[13] = 0xF8;
        return Append(dst, p, 14);
    }
    // The low three bits give the number of stuffing bytes, here two, which extends the header
    // from 14 to 16 bytes.
    p[13] = 0xFA;
    p[14] = 0xFF;
    p[15] = 0xFF;
    return Append(dst, p, 16);
}

int32_t CPSPackaging::MapAndPackEnd(const BLFrameInfo* f, CDynamicBuffer* dst, bool bVideo) {
    const int32_t map = Packet_PS_MAP(f, dst);
    // An empty map (0) or a failed one (negative) opens no new pack.
    if (map <= 0 || !MapEndsPack()) return map;
    // Demuxers that look for the first time stamp right behind a pack's system header
    // (GStreamer's) miss one behind a map, and cut the frames before the next stamp.
    int32_t sum = map;
    Accumulate(Packet_pack_header(f, dst, bVideo, false), &sum);
    return sum;
}

int32_t CPSPackaging::Packet_system_header(const BLFrameInfo*, CDynamicBuffer* dst) {
    return Append(dst, kSystemHeader, sizeof kSystemHeader);
}

void CPSPackaging::UpdateMapVersion(uint8_t modulo) {
    if (m_nVideoEncode == m_nPreVideoEncode && m_nAudioEncode == m_nPreAudioEncode) return;
    // Both previous types being 0 marks that no map has been built yet. That is unambiguous
    // because the map builders return before this call when neither track has a type. With modulo
    // 4, version 3 is followed by 0.
    const bool first = m_nPreVideoEncode == 0 && m_nPreAudioEncode == 0;
    if (!first) m_nMAPVersionNumber = static_cast<uint8_t>((m_nMAPVersionNumber + 1) % modulo);
    m_nPreVideoEncode = m_nVideoEncode;
    m_nPreAudioEncode = m_nAudioEncode;
}

int32_t CPSPackaging::Packet_PS_MAP(const BLFrameInfo*, CDynamicBuffer* dst) {
    // Returning 0 rather than an error lets the frame go on without a map.
    if (m_nVideoEncode == 0 && m_nAudioEncode == 0) return 0;
    UpdateMapVersion(32);
    uint8_t* p = pTemp;
    uint32_t n = 0;
    p[n++] = 0x00;
    p[n++] = 0x00;
    p[n++] = 0x01;
    p[n++] = 0xBC;
    n += 2;  // map length, below
    p[n++] = static_cast<uint8_t>(0xE0 | (m_nMAPVersionNumber & 0x1F));
    p[n++] = 0xFF;
    n += MSB_uint16_to_memory(p + n, 0);
    const uint32_t esLenPos = n;
    n += 2;
    const uint32_t esStart = n;
    if (m_nVideoEncode != 0) {
        p[n++] = m_nVideoEncode;
        p[n++] = 0xE0;
        n += MSB_uint16_to_memory(p + n, 0);
    }
    if (m_nAudioEncode != 0) {
        p[n++] = m_nAudioEncode;
        p[n++] = 0xC0;
        n += MSB_uint16_to_memory(p + n, 0);
        if (m_bChannelMap) {
            p[n++] = m_nAudioEncode;
            p[n++] = 0xC1;
            n += MSB_uint16_to_memory(p + n, 0);
        }
    }
    MSB_uint16_to_memory(p + esLenPos, n - esStart);
    // The length leaves out the 6 bytes up to its own end but includes the 4 CRC bytes still to
    // come. One video and one audio entry give n = 20, so 18 is stored and the map takes 24 bytes.
    MSB_uint16_to_memory(p + 4, n + 4 - 6);
    // The CRC covers the two lengths filled in above, so it has to be computed last.
    n += MSB_uint32_to_memory(p + n, GetMpegCRC32(p, static_cast<int32_t>(n)));
    return Append(dst, p, n);
}

int32_t CPSPackaging::AppendStdsMap(CDynamicBuffer* dst, const uint8_t* programInfo, uint16_t programInfoLen,
                                    const uint8_t* videoInfo, const uint8_t* audioInfo, uint16_t esInfoLen) {
    if (m_nVideoEncode == 0 && m_nAudioEncode == 0) return 0;
    UpdateMapVersion(4);
    // Room for 12 fixed bytes, the 4-byte CRC, the program info and two entries, tested before
    // anything is written to pTemp. Two entries with 20 bytes of ES info each need 64.
    const uint32_t need = 16u + programInfoLen + 2u * (4u + esInfoLen);
    if (need > sizeof pTemp) return kRefused;
    uint8_t* p = pTemp;
    uint32_t n = 0;
    p[n++] = 0x00;
    p[n++] = 0x00;
    p[n++] = 0x01;
    p[n++] = 0xBC;
    n += 2;  // map length, below
    p[n++] = static_cast<uint8_t>(0xE0 | ((m_nMAPVersionNumber & 0x03) << 3));
    p[n++] = 0xFF;
    n += MSB_uint16_to_memory(p + n, programInfoLen);
    // The info pointers are read only when their length is not 0, so callers may pass null with a
    // length of 0.
    if (programInfoLen != 0) {
        std::memcpy(p + n, programInfo, programInfoLen);
        n += programInfoLen;
    }
    const uint32_t esLenPos = n;
    n += 2;
    const uint32_t esStart = n;
    if (m_nVideoEncode != 0) {
        p[n++] = m_nVideoEncode;
        p[n++] = 0xE0;
        n += MSB_uint16_to_memory(p + n, esInfoLen);
        if (esInfoLen != 0) {
            std::memcpy(p + n, videoInfo, esInfoLen);
            n += esInfoLen;
        }
    }
    if (m_nAudioEncode != 0) {
        p[n++] = m_nAudioEncode;
        p[n++] = 0xC0;
        n += MSB_uint16_to_memory(p + n, esInfoLen);
        if (esInfoLen != 0) {
            std::memcpy(p + n, audioInfo, esInfoLen);
            n += esInfoLen;
        }
    }
    MSB_uint16_to_memory(p + esLenPos, n - esStart);
    MSB_uint16_to_memory(p + 4, n + 4 - 6);
    n += MSB_uint32_to_memory(p + n, GetMpegCRC32(p, static_cast<int32_t>(n)));
    return Append(dst, p, n);
}

// ---------------------------------------------------------------------------------------
// PES packets

int32_t CPSPackaging::Packet_Video_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, bool bFirst) {
    if (data == nullptr || len < 0 || static_cast<uint32_t>(len) > kMaxPesPayload) return kRefused;
    uint8_t h[19];
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = 0xE0;
    h[6] = 0x80;
    uint32_t hn;
    if (bFirst) {
        // The first piece announces both PTS and DTS, 5 bytes each, hence 10 bytes of header data.
        // Later pieces of the frame carry no time stamps.
        h[7] = 0xC0;
        h[8] = 10;
        PutTimeStamp(h + 9, 0x3, VideoPresentationTicks());
        PutTimeStamp(h + 14, 0x1, m_nVideoDTS);
        hn = 19;
    } else {
        h[7] = 0x00;
        h[8] = 0;
        hn = 9;
    }
    // The length counts what follows the field: 1000 payload bytes give 1013 on the first piece
    // and 1003 on a later one. kMaxPesPayload keeps the sum within 16 bits.
    MSB_uint16_to_memory(h + 4, static_cast<uint32_t>(len) + hn - 6);
    int32_t sum = 0;
    if (!Accumulate(Append(dst, h, hn), &sum)) return sum;
    Accumulate(Append(dst, data, static_cast<uint32_t>(len)), &sum);
    return sum;
}

int32_t CPSPackaging::Packet_Audio_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, uint32_t channel) {
    // The 16-bit PES length holds the 8 header bytes after it and the payload.
    if (data == nullptr || len < 0 || static_cast<uint32_t>(len) + 8 > 0xFFFF) return kRefused;
    uint8_t h[14];
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    // m_nChannel_id is set when a periodic map is due, so that frame's channel becomes 0xC0 and a
    // different one goes to 0xC1.
    h[3] = channel == m_nChannel_id ? 0xC0 : 0xC1;
    MSB_uint16_to_memory(h + 4, static_cast<uint32_t>(len) + 8);
    h[6] = 0x80;
    h[7] = 0x80;
    h[8] = 5;
    PutTimeStamp(h + 9, 0x2, m_nAudioPTS);
    int32_t sum = 0;
    if (!Accumulate(Append(dst, h, sizeof h), &sum)) return sum;
    Accumulate(Append(dst, data, static_cast<uint32_t>(len)), &sum);
    return sum;
}

int32_t CPSPackaging::Generate_PES_From_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) {
    return CutVideoUnits(f, dst, true);
}

int32_t CPSPackaging::CutVideoUnits(const BLFrameInfo* f, CDynamicBuffer* dst, bool threeByteCodes) {
    const uint8_t* d = f->frame_pointer;
    const uint32_t size = f->frame_size;
    // Units begin at every start code (the scan resumes 4 bytes after each); bytes before
    // the first start code travel with the first unit.
    int32_t sum = 0;
    bool first = true;
    auto emitUnit = [&](uint32_t from, uint32_t to) -> bool {
        uint32_t pos = from;
        while (pos < to) {
            uint32_t n = to - pos;
            // A unit of 100000 bytes leaves as 61440 and 38560. Clearing `first` after a success
            // puts the time stamps on just one packet of the frame, whatever the number of units.
            if (n > kMaxPesPayload) n = kMaxPesPayload;
            if (!Accumulate(Packet_Video_PES(d + pos, static_cast<int32_t>(n), dst, first), &sum)) return false;
            first = false;
            pos += n;
        }
        return true;
    };
    if (!IsH26x(f->frame_encode)) {
        emitUnit(0, size);
        return sum;
    }
    bool found = false;
    uint32_t unitStart = 0;
    for (uint32_t i = 0; i + 3 < size;) {
        const uint32_t at = UnitCodeAt(d, size, i, threeByteCodes);
        // Ends the scan when there is no further code, as UnitCodeAt then answers size, or when
        // fewer than 4 bytes remain. Such a tail stays with the last unit.
        if (at + 3 >= size) break;
        if (!found) {
            found = true;  // the first unit also takes any bytes before its start code
        } else {
            // A unit is written once the next code shows where it ends. Codes at 0, 20 and 60 in
            // 500 bytes give 0-20 and 20-60 here, and 60-500 after the loop.
            if (!emitUnit(unitStart, at)) return sum;
            unitStart = at;
        }
        i = at + 4;
    }
    // For these codecs a frame without a start code has no unit to cut and is refused.
    if (!found) return kRefused;
    emitUnit(unitStart, size);
    return sum;
}

// The type functions double as the list of accepted codecs: a type of 0 means not carried, so a
// new codec needs just its entry there.
bool CPSPackaging::IsCarried(const BLFrameInfo* f, uint8_t (*videoType)(uint32_t), uint8_t (*audioType)(uint32_t)) {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) return videoType(f->frame_encode) != 0;
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) return audioType(f->frame_encode) != 0;
    return false;
}

} }  // namespace Kavro::Borlet
