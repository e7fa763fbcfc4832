/*
 * Writes an MP3 file as three consecutive pieces: a 10-byte ID3v2 header, the audio frames
 * unchanged, and a 128-byte ID3v1 trailer. All three go through Output, which places them at the
 * running file offset, so CreateHeader, InputData and CreateTailer have to be called in that
 * order. Header and trailer share one member buffer, which each clears before filling.
 */
#include "mp3packet/Mp3Packet.h"

#include <cstring>

namespace Kavro { namespace Borlet {

namespace {
const BLAudioConstraint kAudioRows[] = {{BL_ENCODE_AUDIO_MP3, 0, 0, 0, 0, {0}}};
}  // namespace

CMp3Packet::CMp3Packet(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {}

bool CMp3Packet::IsValid(const BLFrameInfo* f) const {
    return f != nullptr && f->frame_type == BL_FRAME_TYPE_AUDIO && f->frame_encode == BL_ENCODE_AUDIO_MP3;
}

int32_t CMp3Packet::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerAudioOnlyCapacity(type, kAudioRows, 1, table, count);
}

int32_t CMp3Packet::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerAudioOnlyCapacity(type, kAudioRows, 1, table, count);
}

int32_t CMp3Packet::Output(uint8_t* data, uint32_t size) {
    int64_t written = 0;
    const int32_t r = OutputData(data, static_cast<int32_t>(size), 0, static_cast<int64_t>(m_nFileOffset), nullptr,
                                 false, &written);
    // The offset moves by the bytes reported as written, whatever the result code, so the next
    // piece follows on directly.
    m_nFileOffset += static_cast<uint64_t>(written);
    return r;
}

int32_t CMp3Packet::CreateHeader(BLHeaderInfo*, uint32_t) {
    // "ID3", version 3, revision 0, no flags, a tag size of 0.
    std::memset(m_pDynamicBuffer, 0, sizeof(m_pDynamicBuffer));
    std::memcpy(m_pDynamicBuffer, "ID3\x03", 4);
    return Output(m_pDynamicBuffer, kId3v2Len);
}

int32_t CMp3Packet::InputData(BLFrameInfo* f, uint32_t) {
    if (f == nullptr || f->frame_pointer == nullptr || f->frame_size == 0) return BL_ERR_PARAM_ERR;
    if (!IsValid(f)) return BL_ERR_ENCODE_UNSUPPORT;
    // Output passes the size on as a signed 32-bit value, so a larger frame would turn negative
    // there.
    if (f->frame_size > 0x7FFFFFFF) return BL_ERR_PARAM_ERR;
    return Output(f->frame_pointer, f->frame_size);
}

int32_t CMp3Packet::CreateTailer(BLTailerInfo*, uint32_t) {
    // "TAG", empty fields and genre 0xFF (none).
    std::memset(m_pDynamicBuffer, 0, sizeof(m_pDynamicBuffer));
    std::memcpy(m_pDynamicBuffer, "TAG", 3);
    m_pDynamicBuffer[kId3v1Len - 1] = 0xFF;
    return Output(m_pDynamicBuffer, kId3v1Len);
}

} }  // namespace Kavro::Borlet
