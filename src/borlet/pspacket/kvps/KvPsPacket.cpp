/*
 * Wraps video and audio frames in an MPEG program stream whose map carries a 20-byte info block
 * for each track. A frame call first picks the stream type and refreshes that track's block, then
 * hands over to CPSPackaging, which calls back into Packet_PS_MAP and Packet_P_Frame here. The
 * blocks are the shared state and have to be filled before the base call, because the map copies
 * them as they stand.
 */
#include "pspacket/kvps/KvPsPacket.h"

#include <cstring>

#include "Ostel/KvesDescriptor.h"
#include "tool/ByteOrder.h"
#include "tool/TimeTool.h"

namespace Kavro { namespace Borlet {

namespace {
// The capacity methods pass the table lengths 5 and 2 as literals, so a change in the number of
// entries has to be made in both calls of AnswerCapacity too.
const BLVideoConstraint kVideo[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {3, 0, 0, 0, {}},
                                    {9, 0, 0, 0, {}}};
const BLAudioConstraint kAudio[] = {{26, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}};

void StartBlock(uint8_t* b) {
    std::memset(b, 0, kKvesBlockSize);
    std::memcpy(b, kKvesTag, 4);
    MSB_uint16_to_memory(b + 4, 1);  // Version
}
}  // namespace

CKvPsPacket::CKvPsPacket() {
    StartBlock(m_nVideoInfo);
    StartBlock(m_nAudioInfo);
    m_nBaseTime = time(nullptr);
    m_nCurTime = m_nBaseTime;
}

uint8_t CKvPsPacket::VideoStreamType(uint32_t encode) {
    switch (encode) {
    case 1: return 0x10;
    case 2:
    case 4: return 0x1B;
    case 3: return 0xB1;
    case 9: return 0x02;
    case 11: return 0x80;
    case 12: return 0x24;
    case 129: return 0xB0;
    default: return 0;
    }
}

uint8_t CKvPsPacket::AudioStreamType(uint32_t encode) {
    switch (encode) {
    case 26: return 0x0F;
    case 31: return 0x04;
    default: return 0;
    }
}

// Codecs 2 and 4 share stream type 0x1B but get the block values 2 and 8, so the block tells them
// apart where the map's type byte does not.
uint16_t CKvPsPacket::VideoBlockEncode(uint32_t encode) {
    switch (encode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 5;
    case 4: return 8;
    case 9: return 9;
    case 11: return 11;
    case 12: return 12;
    case 129: return 2;
    default: return 0;
    }
}

bool CKvPsPacket::Is_Valid(const BLFrameInfo* f) const { return IsCarried(f, VideoStreamType, AudioStreamType); }

int32_t CKvPsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 5, kAudio, 2, table, count);
}

int32_t CKvPsPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 5, kAudio, 2, table, count);
}

uint32_t CKvPsPacket::FrameDate(const BLFrameInfo* f) const {
    uint32_t d = 0;
    // A conversion that answers 0 is treated like a missing calendar time and falls back to
    // m_nCurTime.
    if (f->frame_data != 0) d = get_current_kav_time(static_cast<time_t>(f->frame_data), m_localClock);
    if (d == 0) d = get_current_kav_time(m_nCurTime, m_localClock);
    return d;
}

uint32_t CKvPsPacket::VideoDate() const {
    // Reads the bytes in the order LSB_uint32_to_memory stored them, so Packet_P_Frame compares
    // the very date that the map will carry.
    return static_cast<uint32_t>(m_nVideoInfo[16]) | (static_cast<uint32_t>(m_nVideoInfo[17]) << 8) |
           (static_cast<uint32_t>(m_nVideoInfo[18]) << 16) | (static_cast<uint32_t>(m_nVideoInfo[19]) << 24);
}

int32_t CKvPsPacket::Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nVideoEncode = VideoStreamType(f->frame_encode);
    // Milliseconds are cut to whole seconds: 12500 gives the base time plus 12. Without a frame
    // time the video count stands in, so 50 counted frames at 25 per second give plus 2. This must
    // precede FrameDate, which may fall back on m_nCurTime.
    if (f->frame_time != 0)
        m_nCurTime = m_nBaseTime + static_cast<time_t>(f->frame_time / 1000);
    else
        m_nCurTime = m_nBaseTime + (m_nFrameRate != 0 ? static_cast<time_t>(m_nVideoCount / m_nFrameRate) : 0);
    uint8_t* b = m_nVideoInfo;
    MSB_uint16_to_memory(b + 6, VideoBlockEncode(f->frame_encode));
    MSB_uint16_to_memory(b + 8, static_cast<uint16_t>(f->width + kKvesBias));
    MSB_uint16_to_memory(b + 10, static_cast<uint16_t>(f->heigth + kKvesBias));
    MSB_uint16_to_memory(b + 12, static_cast<uint16_t>(f->frame_rate * 10));
    MSB_uint16_to_memory(b + 14, 10);
    LSB_uint32_to_memory(b + 16, FrameDate(f));
    return CPSPackaging::Packet_Video_Frame(f, dst, info);
}

int32_t CKvPsPacket::Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nAudioEncode = AudioStreamType(f->frame_encode);
    uint8_t* b = m_nAudioInfo;
    MSB_uint16_to_memory(b + 6, static_cast<uint16_t>(f->frame_encode));
    MSB_uint32_to_memory(b + 8, f->sample_rate + kKvesBias);
    MSB_uint16_to_memory(b + 12, static_cast<uint16_t>(f->bit_per_sample + kKvesBias));
    MSB_uint16_to_memory(b + 14, static_cast<uint16_t>(f->channels + kKvesBias));
    // Audio does not move m_nCurTime, so without a calendar time it takes the date of the last
    // video frame, or of construction before there was one.
    LSB_uint32_to_memory(b + 16, FrameDate(f));
    return CPSPackaging::Packet_Audio_Frame(f, dst, info);
}

int32_t CKvPsPacket::Packet_PS_MAP(const BLFrameInfo*, CDynamicBuffer* dst) {
    return AppendStdsMap(dst, nullptr, 0, m_nVideoInfo, m_nAudioInfo, static_cast<uint16_t>(kKvesBlockSize));
}

int32_t CKvPsPacket::Packet_P_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) {
    int32_t sum = 0;
    if (!Accumulate(Packet_pack_header(f, dst, true, false), &sum)) return sum;
    const uint32_t date = VideoDate();
    if (date != m_nPreDate) {
        if (!Accumulate(Packet_system_header(f, dst), &sum)) return sum;
        if (!Accumulate(Packet_PS_MAP(f, dst), &sum)) return sum;
        m_nPreDate = date;
    }
    Accumulate(Generate_PES_From_Video_Frame(f, dst), &sum);
    return sum;
}

} }  // namespace Kavro::Borlet
