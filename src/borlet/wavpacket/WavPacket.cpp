/*
 * Frames audio payloads as a WAV stream whose header is rewritten in place as more becomes known.
 * CreateHeader must run first: it resets the counters and reserves the 44 bytes, and InputData and
 * CreateTailer refuse to work before it. InputData copies the frame's format into the members,
 * appends the payload at m_nFileOffset and advances that offset, which FillHeader later turns into
 * the two RIFF sizes. FillHeader computes the fields and WriteHeader serialises them at position
 * 0, so the order of updates to the members decides what the header says.
 */
#include "wavpacket/WavPacket.h"

#include <cstring>

#include "tool/AudioTool.h"

namespace Kavro { namespace Borlet {

namespace {

// Both capacity queries below pass the row count as a literal 2, so a change in the number of rows
// has to be made there too.
const BLAudioConstraint kAudioRows[] = {{BL_ENCODE_AUDIO_G711A, 0, 0, 0, 0, {0}},
                                        {BL_ENCODE_AUDIO_PCM16, 0, 0, 0, 0, {0}}};

// The RIFF sizes are 32-bit: the data may not pass this.
const uint64_t kRiffLimit = 0xFFFFFFFFull;

bool IsEightBit(uint32_t codec) {
    return codec == BL_ENCODE_AUDIO_PCM || codec == BL_ENCODE_PCM_MULAW || codec == BL_ENCODE_AUDIO_G711A ||
           codec == BL_ENCODE_AUDIO_G711U;
}

// Stores the low byte first whatever the host's byte order, as RIFF requires: 0x1234 becomes 34
// 12.
void Le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Le32(uint8_t* p, uint32_t v) {
    Le16(p, v & 0xFFFF);
    Le16(p + 2, v >> 16);
}

}  // namespace

CWavPacket::CWavPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {}

bool CWavPacket::IsValid(const BLFrameInfo* f) const {
    if (f == nullptr || f->frame_type != BL_FRAME_TYPE_AUDIO) return false;
    switch (f->frame_encode) {
    case BL_ENCODE_AUDIO_PCM:
    case BL_ENCODE_PCM_MULAW:
    case BL_ENCODE_AUDIO_G711A:
    case BL_ENCODE_AUDIO_PCM16:
    case BL_ENCODE_AUDIO_G711U:
    case BL_ENCODE_AUDIO_AAC:
        return true;
    default:
        return false;
    }
}

int32_t CWavPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerAudioOnlyCapacity(type, kAudioRows, 2, table, count);
}

int32_t CWavPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerAudioOnlyCapacity(type, kAudioRows, 2, table, count);
}

void CWavPacket::FillHeader(bool atTail) {
    Wav_PcmFormat& h = m_FileHeader;
    // Starts from zeroes so that a codec matching none of the branches below leaves block_align at
    // 0 instead of an earlier value.
    h = Wav_PcmFormat();
    h.file_size_8 = static_cast<uint32_t>(m_nFileOffset - 8);
    h.data_size = static_cast<uint32_t>(m_nFileOffset - kHeaderLen);
    h.fmt_tag = static_cast<uint16_t>(m_nCodecID);
    h.ch_num = static_cast<uint16_t>(m_nChannels);
    h.sample_rate = m_nSampleRate;
    const uint32_t codec = m_nAEncodeType;
    if (codec == BL_ENCODE_AUDIO_PCM) {
        h.block_align = 2;
    } else if (IsEightBit(codec)) {
        h.block_align = 1;
    } else if (codec == BL_ENCODE_AUDIO_PCM16) {
        h.block_align = static_cast<uint16_t>(2 * m_nChannels);
    } else if (codec == BL_ENCODE_AUDIO_AAC) {
        h.block_align = static_cast<uint16_t>(768 * m_nChannels);
    }
    if (IsEightBit(codec)) {
        h.bitpersamples = 8;
    } else if (codec == BL_ENCODE_AUDIO_AAC) {
        h.bitpersamples = static_cast<uint16_t>(m_nBitPerSample);
    } else {
        h.bitpersamples = 16;
    }
    const uint32_t twoBytes = m_nSampleRate * 2 * m_nChannels;
    h.bytes_per_sec = twoBytes;
    // Until the tail, and for a stream without audio, the two-bytes-a-sample rate stands as a
    // provisional value.
    if (!atTail || m_bAudio == 0) return;
    if (IsEightBit(codec)) {
        h.bytes_per_sec = m_nChannels * m_nSampleRate;
    } else if (codec == BL_ENCODE_AUDIO_AAC && m_nSampleRate != 0 && m_nFrameNum != 0) {
        // The measured rate: data bytes over the duration of the frames.
        const uint64_t data = m_nFileOffset - kHeaderLen;
        // An AAC frame carries 1024 samples a channel. 25600 data bytes in 100 frames at 48000 Hz
        // give 25600 * 48000 / 102400 = 12000 bytes a second. Multiplying first, in 64 bits, keeps
        // the precision.
        const uint64_t rate = data * m_nSampleRate / (m_nFrameNum * 1024);
        // A result rounded down to 0 would be useless to a player, so the provisional rate is
        // kept.
        if (rate != 0) h.bytes_per_sec = static_cast<uint32_t>(rate);
    }
}

int32_t CWavPacket::WriteHeader(bool atTail) {
    FillHeader(atTail);
    const Wav_PcmFormat& h = m_FileHeader;
    uint8_t* b = m_pDynamicBuffer;
    std::memset(b, 0, kHeaderLen);
    std::memcpy(b, "RIFF", 4);
    Le32(b + 4, h.file_size_8);
    std::memcpy(b + 8, "WAVEfmt ", 8);
    // Length of the fmt fields that follow, offsets 20 to 35: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    Le32(b + 16, 16);
    Le16(b + 20, h.fmt_tag);
    Le16(b + 22, h.ch_num);
    Le32(b + 24, h.sample_rate);
    Le32(b + 28, h.bytes_per_sec);
    Le16(b + 32, h.block_align);
    Le16(b + 34, h.bitpersamples);
    std::memcpy(b + 36, "data", 4);
    Le32(b + 40, h.data_size);
    return OutputData(b, kHeaderLen, 0, 0, nullptr, false, nullptr);
}

int32_t CWavPacket::CreateHeader(BLHeaderInfo*, uint32_t) {
    m_nFileOffset = 0;
    m_bAudio = 0;
    m_nFrameNum = 0;
    // Written before anything counts: the sizes say 0xFFFFFFF8 and 0xFFFFFFD4 (unknown).
    const int32_t r = WriteHeader(false);
    m_bHeader = true;
    // The offset moves here and not in WriteHeader, because the later rewrites land on the same 44
    // bytes.
    m_nFileOffset = kHeaderLen;
    return r;
}

int32_t CWavPacket::InputData(BLFrameInfo* f, uint32_t) {
    if (f == nullptr || f->frame_pointer == nullptr || f->frame_size == 0 || !m_bHeader) return BL_ERR_PARAM_ERR;
    if (!IsValid(f)) return BL_ERR_ENCODE_UNSUPPORT;
    // Keeps file_size_8, the offset minus 8, within 32 bits; data_size is 36 smaller and then fits
    // as well.
    if (m_nFileOffset + f->frame_size - 8 > kRiffLimit) return BL_ERR_PARAM_ERR;
    // Taken from every frame, so the tail header describes the format of the last one.
    m_nAEncodeType = f->frame_encode;
    m_nSampleRate = f->sample_rate;
    m_nBitPerSample = f->bit_per_sample;
    m_nChannels = f->channels;
    m_nCodecID = get_codec_id(f->frame_encode);
    m_nFrameNum++;
    if (m_bAudio == 0) {
        const int32_t r = WriteHeader(false);
        // m_bAudio is still 0 here, so the next frame tries the header again.
        if (r != BL_ERR_NOERR) return r;
        m_bAudio = 1;
    }
    int64_t written = 0;
    const int32_t r = OutputData(f->frame_pointer, static_cast<int32_t>(f->frame_size), 0,
                                 static_cast<int64_t>(m_nFileOffset), nullptr, false, &written);
    m_nFileOffset += static_cast<uint64_t>(written);
    return r;
}

int32_t CWavPacket::CreateTailer(BLTailerInfo*, uint32_t) {
    if (!m_bHeader) return BL_ERR_PARAM_ERR;
    // Without any frame the offset is still 44, which gives the sizes 36 and 0.
    return WriteHeader(true);
}

} }  // namespace Kavro::Borlet
