/*
 * Packs frames into an MPEG program stream with this platform's stream types, and accepts audio
 * only at 8000 Hz. The frame methods set the stream type and pass control to CPSPackaging, which
 * calls back into the map and P frame methods here. In back play the map method also records the
 * calendar second it wrote, and the P frame method compares against that record to decide on
 * repeating the headers.
 */
#include "pspacket/pelm/PelmPsPacket.h"

#include <cstring>
#include <ctime>

#include "tool/ByteOrder.h"
#include "tool/TimeTool.h"

namespace Kavro { namespace Borlet {

namespace {
const BLVideoConstraint kVideo[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {11, 0, 0, 0, {}},
                                    {13, 0, 0, 0, {}}};
const BLAudioConstraint kAudio[] = {{14, 8000, 0, 1, 0, {}}, {25, 8000, 0, 1, 0, {}}, {8, 8000, 0, 1, 0, {}}};
const uint32_t kDateDescriptorSize = 24;
}  // namespace

uint8_t CPelmPsPacket::VideoStreamType(uint32_t encode) {
    switch (encode) {
    case 1: return 0x10;
    case 2:
    case 4: return 0x1B;
    case 11:
    case 13: return 0x80;
    case 12: return 0x24;
    default: return 0;
    }
}

uint8_t CPelmPsPacket::AudioStreamType(uint32_t encode, uint32_t sampleRate) {
    if (sampleRate != 8000) return 0;
    switch (encode) {
    case 8: return 0x99;
    case 14: return 0x90;
    case 25: return 0x93;
    default: return 0;
    }
}

// Audio depends on the sample rate as well as the codec, which the one-argument type function of
// IsCarried cannot express: codec 14 is taken at 8000 Hz and refused at 16000 Hz.
bool CPelmPsPacket::Is_Valid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) return VideoStreamType(f->frame_encode) != 0;
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) return AudioStreamType(f->frame_encode, f->sample_rate) != 0;
    return false;
}

int32_t CPelmPsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 5, kAudio, 3, table, count);
}

int32_t CPelmPsPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 5, kAudio, 3, table, count);
}

int32_t CPelmPsPacket::Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nVideoEncode = VideoStreamType(f->frame_encode);
    return CPSPackaging::Packet_Video_Frame(f, dst, info);
}

int32_t CPelmPsPacket::Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nAudioEncode = AudioStreamType(f->frame_encode, f->sample_rate);
    return CPSPackaging::Packet_Audio_Frame(f, dst, info);
}

int32_t CPelmPsPacket::Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst) {
    if (!m_bIsBack) return AppendStdsMap(dst, nullptr, 0, nullptr, nullptr, 0);
    // The descriptor needs a buffer of its own, because AppendStdsMap assembles the map in pTemp
    // and copies the descriptor into it.
    uint8_t* d = pTempBuffer;
    d[0] = 0x45;
    // The length byte leaves out the tag and itself: 24 - 2 = 22, which is 2 letters, 16 filler
    // bytes and the 4-byte date.
    d[1] = static_cast<uint8_t>(kDateDescriptorSize - 2);
    d[2] = 'K';
    d[3] = 'V';
    std::memset(d + 4, 0xFF, 16);
    const uint32_t date = f->frame_data != 0 ? get_current_kav_time(static_cast<time_t>(f->frame_data), m_localClock) : 0;
    LSB_uint32_to_memory(d + 20, date);
    m_nFrameUTCTime = f->frame_data;
    return AppendStdsMap(dst, d, static_cast<uint16_t>(kDateDescriptorSize), nullptr, nullptr, 0);
}

int32_t CPelmPsPacket::Packet_P_Frame(const BLFrameInfo* f, CDynamicBuffer* dst) {
    int32_t sum = 0;
    if (!Accumulate(Packet_pack_header(f, dst, true, false), &sum)) return sum;
    // No update is needed in this branch, as Packet_PS_MAP stores the new second itself. With 25
    // frames in a second, at most the first P frame to show the new value repeats the headers.
    if (m_bIsBack && f->frame_data != m_nFrameUTCTime) {
        if (!Accumulate(Packet_system_header(f, dst), &sum)) return sum;
        if (!Accumulate(Packet_PS_MAP(f, dst), &sum)) return sum;
    }
    Accumulate(Generate_PES_From_Video_Frame(f, dst), &sum);
    return sum;
}

} }  // namespace Kavro::Borlet
