/*
 * Turns frames into a program stream with a wider audio choice than CStdsPsPacket and fewer video
 * codecs. A frame method looks up the stream_type, stores it in a member and calls CPSPackaging;
 * width and height are not recorded here. Validity checks and capacity answers use the same codec
 * numbers, so the switches and the tables have to be changed together.
 */
#include "pspacket/rnoxps/RnoxPsPacket.h"

namespace Kavro { namespace Borlet {

namespace {
// AnswerCapacity gets the sizes 3 and 4 as literals, which have to follow these arrays.
const BLVideoConstraint kVideo[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}}};
const BLAudioConstraint kAudio[] = {{26, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}, {14, 0, 0, 0, 0, {}},
                                    {22, 0, 0, 0, 0, {}}};
}  // namespace

uint8_t CRnoxPsPacket::VideoStreamType(uint32_t encode) {
    switch (encode) {
    case 1: return 0x10;
    case 2:
    case 4: return 0x1B;
    case 12: return 0x24;
    default: return 0;
    }
}

uint8_t CRnoxPsPacket::AudioStreamType(uint32_t encode) {
    switch (encode) {
    // 0x90 and 0x91 lie in the user-private range of stream_type, so a demultiplexer has to know
    // this platform's meaning.
    case 14: return 0x90;
    case 22: return 0x91;
    case 26: return 0x0F;
    case 31: return 0x04;
    default: return 0;
    }
}

bool CRnoxPsPacket::Is_Valid(const BLFrameInfo* f) const { return IsCarried(f, VideoStreamType, AudioStreamType); }

int32_t CRnoxPsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 3, kAudio, 4, table, count);
}

int32_t CRnoxPsPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideo, 3, kAudio, 4, table, count);
}

int32_t CRnoxPsPacket::Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nVideoEncode = VideoStreamType(f->frame_encode);
    return CPSPackaging::Packet_Video_Frame(f, dst, info);
}

int32_t CRnoxPsPacket::Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info) {
    m_nAudioEncode = AudioStreamType(f->frame_encode);
    return CPSPackaging::Packet_Audio_Frame(f, dst, info);
}

int32_t CRnoxPsPacket::Packet_PS_MAP(const BLFrameInfo*, CDynamicBuffer* dst) {
    return AppendStdsMap(dst, nullptr, 0, nullptr, nullptr, 0);
}

} }  // namespace Kavro::Borlet
