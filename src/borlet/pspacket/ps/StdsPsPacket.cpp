/*
 * Packs audio and video frames into a program stream by mapping codec numbers to a stream_type and
 * leaving the packet building to CPSPackaging. Is_Valid and the two capacity calls tell a caller
 * what is carried. The frame methods store the type, and for video the picture size, in members
 * and then call the base class. Packet_PS_MAP ignores its frame, so codec details have to be in
 * those members first.
 */
#include "pspacket/ps/StdsPsPacket.h"

namespace Kavro { namespace Borlet {

namespace {
// The counts 4 and 2 passed to AnswerCapacity are written by hand and must change with these
// tables.
const BLVideoConstraint kVideo[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {9, 0, 0, 0, {}}};
const BLAudioConstraint kAudio[] = {{26, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}};
}  // namespace

uint8_t CStdsPsPacket::VideoStreamType(uint32_t encode) {
    switch (encode) {
    case 1: return 0x10;
    // 2 shares the AVC type 0x1B with 4, though only 4 is listed in kVideo.
    case 2:
    case 4: return 0x1B;
    case 9: return 0x02;
    case 11: return 0x80;
    case 12: return 0x24;
    default: return 0;
    }
}

uint8_t CStdsPsPacket::AudioStreamType(uint32_t encode) {
    switch (encode) {
    case 26: return 0x0F;
    case 31: return 0x04;
    default: return 0;
    }
}

bool CStdsPsPacket::Is_Valid(const BLFrameInfo* f) const { return IsCarried(f, VideoStreamType, AudioStreamType); }

int32_t CStdsPsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 4, kAudio, 2, table, count);
}

int32_t CStdsPsPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 4, kAudio, 2, table, count);
}

int32_t CStdsPsPacket::Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nVideoEncode = VideoStreamType(f->frame_encode);
    m_nWidth = f->width;
    m_nHeight = f->heigth;
    return CPSPackaging::Packet_Video_Frame(f, dst, info);
}

int32_t CStdsPsPacket::Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nAudioEncode = AudioStreamType(f->frame_encode);
    return CPSPackaging::Packet_Audio_Frame(f, dst, info);
}

int32_t CStdsPsPacket::Packet_PS_MAP(const BLFrameInfo*, CDynamicBuffer* dst) {
    return AppendStdsMap(dst, nullptr, 0, nullptr, nullptr, 0);
}

} }  // namespace Kavro::Borlet
