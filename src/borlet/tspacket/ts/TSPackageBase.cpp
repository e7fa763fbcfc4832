/*
 * Carries a frame from its raw bytes to finished 188-byte packets. Packet_One_Frame picks the
 * video or audio path; each path sets the stream type, updates its parameters, steps its clock,
 * writes tables where due and then the PES. That order matters, since the PMT reads the stream
 * types and the PES header and PCR read the clocks. The two streams share m_nTimeStampBase, which
 * follows the last frame stepped in milliseconds, and their frame counts decide whether a clock
 * starts or runs on. Most steps are called through virtual methods, so offsets are built from
 * returned sizes and not from fixed ones.
 */
#include "tspacket/ts/TSPackageBase.h"

#include <cstring>
#include <new>

#include "tool/CalculateTime.h"

namespace Kavro { namespace Borlet {

uint32_t CTSPackageBase::Crc32Mpeg2(const uint8_t* data, int32_t len) { return GetMpegCRC32(data, len); }

void CTSPackageBase::WriteTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts) { PutMpegTimeStamp(p, prefix, ts); }

// The 33 base bits fill four bytes and the top bit of the fifth; the extension's ninth bit is the
// lowest bit of that fifth byte. Base 89100 with extension 0 gives 00 00 AE 06 7E 00.
void CTSPackageBase::WritePcr(uint8_t* p, uint64_t base, uint32_t ext) {
    base &= kClockMask;
    p[0] = static_cast<uint8_t>(base >> 25);
    p[1] = static_cast<uint8_t>(base >> 17);
    p[2] = static_cast<uint8_t>(base >> 9);
    p[3] = static_cast<uint8_t>(base >> 1);
    p[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    p[5] = static_cast<uint8_t>(ext);
}

uint32_t CTSPackageBase::AudioDurationTicks(const BLFrameInfo* frame) {
    return static_cast<uint32_t>(CCalculateTime::GetAudioDuration(frame) * 90);
}

// A missing header is no error; the stream then learns its types, rate and base from the frames.
bool CTSPackageBase::Init_Codec_Paramters(const BLHeaderInfo* header) {
    if (header == nullptr) return true;
    if (header->video.bVideo != 0) {
        m_nVideoEncode = Get_Video_Encode_Type(header->video.videoencode);
        m_nFrameRate = header->video.framerate < 0 ? 0 : static_cast<uint32_t>(header->video.framerate);
    }
    if (header->audio.bAudio != 0) m_nAudioEncode = Get_Audio_Encode_type(header->audio.audioencode);
    // 0xFFFFFFFF means that the header gives no base. A given one stays pending in
    // m_nTimeStampSetted until a clock step uses it.
    if (header->timestamp_base != 0xFFFFFFFFu) {
        m_nTimeStampBase = header->timestamp_base;
        m_nTimeStampSetted = true;
    }
    return true;
}

// The answers are the stream_type bytes the PMT lists. 0 stands for an unsupported codec, on which
// Init_Encode_Type refuses the frame.
uint8_t CTSPackageBase::Get_Video_Encode_Type(int32_t encode) {
    switch (encode) {
    case BL_ENCODE_VIDEO_MPEG4: return 0x10;
    case BL_ENCODE_VIDEO_HI_H264:
    case BL_ENCODE_VIDEO_KV_H264:
    case BL_ENCODE_VIDEO_STD_H264: return 0x1B;
    case BL_ENCODE_VIDEO_MPEG2: return 0x02;
    case BL_ENCODE_VIDEO_KV_H265: return 0x24;
    default: return 0;
    }
}

uint8_t CTSPackageBase::Get_Audio_Encode_type(int32_t encode) {
    switch (encode) {
    case BL_ENCODE_AUDIO_G711A: return 0x90;
    case BL_ENCODE_AUDIO_G711U: return 0x91;
    case BL_ENCODE_AUDIO_AAC: return 0x0F;
    case BL_ENCODE_AUDIO_MP2: return 0x04;
    default: return 0;
    }
}

// The description is filled from the clocks whatever the packing returned, so the return value
// alone tells whether packets were written. Times go out in milliseconds, 90 ticks each; audio has
// no separate decode time and reports -1.
int32_t CTSPackageBase::Packet_One_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame, BLOutputInfo* info) {
    if (dest == nullptr || destLen <= 0 || frame == nullptr) return -1;
    int32_t r = -1;
    if (frame->frame_type == BL_FRAME_TYPE_VIDEO) {
        r = Packet_Video_Frame(dest, destLen, frame);
        if (r >= 0) ++m_nVideoCount;
        if (info != nullptr) {
            info->pts = static_cast<BLint64>(VideoPresentationTicks() / 90);
            info->dts = static_cast<BLint64>(m_nVideoDTS / 90);
            DescribeVideoFrame(info, frame, m_nFrameRate);
        }
    } else if (frame->frame_type == BL_FRAME_TYPE_AUDIO) {
        r = Packet_Audio_Frame(dest, destLen, frame);
        if (r >= 0) ++m_nAudioCount;
        if (info != nullptr) {
            info->pts = static_cast<BLint64>(m_nAudioPTS / 90);
            info->dts = -1;
            DescribeAudioFrame(info, frame);
        }
    } else {
        if (info != nullptr) info->valid = 0;
        return -1;
    }
    return r;
}

// Runs before the clocks are touched, so a frame with an unsupported codec leaves them as they
// were.
int32_t CTSPackageBase::Init_Encode_Type(const BLFrameInfo* frame) {
    if (frame->frame_type == BL_FRAME_TYPE_VIDEO) {
        const uint8_t t = Get_Video_Encode_Type(static_cast<int32_t>(frame->frame_encode));
        if (t == 0) return -1;
        m_nVideoEncode = t;
    } else if (frame->frame_type == BL_FRAME_TYPE_AUDIO) {
        const uint8_t t = Get_Audio_Encode_type(static_cast<int32_t>(frame->frame_encode));
        if (t == 0) return -1;
        m_nAudioEncode = t;
    }
    return 0;
}

// The frame's own rate wins over the header's, and 25 is the fallback when neither gives one. This
// must run before the clock step, which needs the rate and the distance between the two sequence
// numbers.
void CTSPackageBase::Init_Video_Parameters(const BLFrameInfo* frame) {
    if (frame->frame_rate != 0 && frame->frame_rate != m_nFrameRate)
        m_nFrameRate = frame->frame_rate;
    else if (m_nFrameRate == 0)
        m_nFrameRate = 25;
    m_nPreVideoSeq = m_nCurVideoSeq;
    m_nCurVideoSeq = frame->frame_seq;
    // Second stage of realigning audio after a loss: Init_Audio_Parameters sets 1 on a lost frame,
    // a key frame raises it to 2, and the next audio clock step restarts from the shared base and
    // clears it.
    if (m_nAudioTimeStampSync == 1 && IsKeySubType(frame->frame_sub_type)) m_nAudioTimeStampSync = 2;
    // Before anything is written and without a pending header base, the first frame's time becomes
    // the base.
    if (!m_nTimeStampSetted && m_nVideoCount == 0 && m_nAudioCount == 0) m_nTimeStampBase = LeadBase(ClockTime(frame));
}

void CTSPackageBase::Init_Audio_Parameters(const BLFrameInfo* frame) {
    if (!m_nTimeStampSetted && m_nVideoCount == 0 && m_nAudioCount == 0) m_nTimeStampBase = LeadBase(frame->frame_time);
    if (frame->lost_frame == 1) m_nAudioTimeStampSync = 1;
}

// A time that runs backwards is replaced by the previous time plus one frame length. At 25 frames
// per second a drop from 1000 to 400 answers 1040, so the clock advances 40 ms. The callers then
// remember the real 400, and later gaps are measured on the new time line.
uint32_t CTSPackageBase::Handle_TimeStamp_Overflow(const BLFrameInfo* frame) {
    const uint32_t ft = frame->frame_time;
    if (frame->frame_type == BL_FRAME_TYPE_VIDEO) {
        if (ft < m_nInPreVideoTimeStamp) return m_nInPreVideoTimeStamp + 1000 / (m_nFrameRate == 0 ? 25 : m_nFrameRate);
    } else if (frame->frame_type == BL_FRAME_TYPE_AUDIO) {
        if (ft < m_nInPreAudioTimeStamp) return m_nInPreAudioTimeStamp + m_nPreAudioDuration / 90;
    }
    return ft;
}

// Keeps PTS minus 900 from dropping below zero at the start. A first time of 5 ms is 450 ticks and
// becomes 1005; 10 ms is exactly 900 ticks and stays.
uint32_t CTSPackageBase::LeadBase(uint32_t firstTime) {
    // The PCR runs kPcrLead ticks ahead of the stamps; a stream beginning earlier than that
    // is moved on by a second, as the program stream writer's clock is.
    return uint64_t{firstTime} * 90 < kPcrLead ? firstTime + 1000 : firstTime;
}

// Lines up a starting stream with the one already running. If the other stream's last frame had
// time 5000 and PTS 450000, a first frame at 5040 starts at 450000 + 40 * 90 = 453600, provided
// the gap lies within the span. A pending header base takes precedence over this.
uint64_t CTSPackageBase::StartClock(uint32_t ft, bool otherWritten, uint32_t otherPrevTime, uint64_t otherPTS) const {
    if (m_nTimeStampSetted || !otherWritten) return static_cast<uint64_t>(m_nTimeStampBase) * 90;
    // The times are unsigned, so the smaller is always subtracted from the larger and the
    // direction is settled further down.
    const uint64_t d = ft >= otherPrevTime ? ft - otherPrevTime : otherPrevTime - ft;
    // A frame without a stamp (0) has no place on the shared time line.
    const uint64_t span = ft != 0 && otherPrevTime != 0 ? static_cast<uint64_t>(kSharedBaseSpanMs) : 127;
    if (d > span) return static_cast<uint64_t>(m_nTimeStampBase) * 90;
    // An earlier frame is shifted back but held at 0, since the unsigned clock would otherwise
    // wrap to a huge value.
    if (ft < otherPrevTime) return otherPTS > d * 90 ? otherPTS - d * 90 : 0;
    return otherPTS + d * 90;
}

// Advances the video clock in one of three ways: a fresh start, the difference of frame times, or
// the sequence gap times the frame duration when the frame has no time.
void CTSPackageBase::VideoClockStep(const BLFrameInfo* frame, bool baseRestarts) {
    ReorderedTimes r;
    if (TakeDecodeTime(frame, m_videoOrder, r)) {
        // The clock, the DTS and the PCR run on the decode time.
        VideoClockStep(&r.clockFrame, baseRestarts);
        // Stored after the inner step, because that step resets the composition offset to 0 on its
        // ordinary path.
        m_nVideoComposition = r.composition;
        return;
    }
    m_nVideoComposition = 0;
    const uint32_t ft = frame->frame_time;
    if (m_nVideoCount == 0 || (baseRestarts && m_nTimeStampSetted)) {
        m_nVideoPTS = StartClock(ft, m_nAudioCount != 0, m_nInPreAudioTimeStamp, m_nAudioPTS);
        // The header base is used up here; left set, it would restart the clock on each following
        // frame when baseRestarts is true.
        m_nTimeStampSetted = false;
    } else if (ft != 0) {
        // The subtraction stays in 32 bits and only the result is widened for the multiplication.
        // Times 1000 and 1040 add 40 * 90 = 3600 ticks.
        m_nVideoPTS += static_cast<uint64_t>(static_cast<uint32_t>(Handle_TimeStamp_Overflow(frame) - m_nInPreVideoTimeStamp)) * 90;
    } else {
        // Missing sequence numbers move the clock by their share: going from 7 to 9 counts as two
        // frames. A number that went backwards counts as one.
        int32_t k = static_cast<int32_t>(m_nCurVideoSeq - m_nPreVideoSeq);
        if (k < 0) k = 1;
        uint64_t exact = 0;
        if (ExactFrameTicks(frame, static_cast<uint64_t>(k), m_nVideoTickRest, exact)) {
            m_nVideoPTS += exact;
        } else {
            // The fraction of a tick is carried to the next frame so that rounding does not build
            // up as drift. At 64 frames per second a step is 1406.25 ticks: three frames add 1406,
            // the fourth adds 1407, and the four together make exactly 5625.
            const float step = 90000.0f / static_cast<float>(m_nFrameRate == 0 ? 25 : m_nFrameRate);
            const float t = static_cast<float>(k) * step;
            const uint64_t whole = static_cast<uint64_t>(t);
            const float carried = (t - static_cast<float>(whole)) + m_nVideoResidual;
            const uint64_t extra = static_cast<uint64_t>(carried);
            m_nVideoPTS += whole + extra;
            m_nVideoResidual = carried - static_cast<float>(extra);
        }
    }
    m_nVideoDTS = m_nVideoPTS;
    m_nInPreVideoTimeStamp = ft;
    // Audio resynchronising after a loss, or starting too far from the video's time, begins at
    // this value.
    m_nTimeStampBase = static_cast<uint32_t>(m_nVideoPTS / 90);
}

// Here a pending header base does restart a running clock. The PCR is set 900 ticks (10 ms) behind
// the stamp, so data arrives before it is due; the mask turns a start below 900 into a value just
// under 2^33.
void CTSPackageBase::Calc_Video_TimeStamp(const BLFrameInfo* frame) {
    VideoClockStep(frame, true);
    m_nPcrb = (m_nVideoPTS - 900) & kClockMask;
}

// Running audio moves by frame times, or by the previous frame's duration when the frame has no
// time. A pending resync goes back to the shared base, and a first frame or a restarting header
// base goes through StartClock.
void CTSPackageBase::AudioClockStep(const BLFrameInfo* frame, bool baseRestarts) {
    const uint32_t ft = frame->frame_time;
    if (m_nAudioCount != 0 && m_nAudioTimeStampSync != 2 && !(baseRestarts && m_nTimeStampSetted)) {
        if (ft == 0)
            m_nAudioPTS += m_nPreAudioDuration;
        else
            m_nAudioPTS += static_cast<uint64_t>(static_cast<uint32_t>(Handle_TimeStamp_Overflow(frame) - m_nInPreAudioTimeStamp)) * 90;
    } else if (m_nAudioTimeStampSync == 2) {
        // Cleared at once, so that only one audio frame jumps to the shared base and the next ones
        // run on from it.
        m_nAudioTimeStampSync = 0;
        m_nAudioPTS = static_cast<uint64_t>(m_nTimeStampBase) * 90;
    } else {
        m_nAudioPTS = StartClock(ft, m_nVideoCount != 0, m_nInPreVideoTimeStamp, m_nVideoPTS);
        m_nTimeStampSetted = false;
    }
    m_nInPreAudioTimeStamp = ft;
    m_nTimeStampBase = static_cast<uint32_t>(m_nAudioPTS / 90);
}

void CTSPackageBase::Calc_Audio_TimeStamp(const BLFrameInfo* frame) {
    AudioClockStep(frame, true);
    m_nPcrb = (m_nAudioPTS - 900) & kClockMask;
}

// Frames that depend on others are refused until a key frame has been seen, because a decoder
// could not use them. Sub types outside the two groups are refused as well.
int32_t CTSPackageBase::Packet_Video_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Video_Parameters(frame);
    Calc_Video_TimeStamp(frame);
    const uint32_t sub = frame->frame_sub_type;
    if (IsKeySubType(sub)) {
        m_nIFrameFound = true;
        return Packet_I_Frame(dest, destLen, frame);
    }
    if ((sub == 1 || sub == 2 || sub == 19) && m_nIFrameFound) return Packet_P_Frame(dest, destLen, frame);
    return -1;
}

// The second table goes behind whatever the first call returned, which is more than 188 bytes when
// a variant adds a packet of its own.
int32_t CTSPackageBase::PacketTables(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    const int32_t a = Packet_TSPack_PAT(dest, destLen, frame);
    if (a < 0) return -1;
    const int32_t b = Packet_TSPack_PMT(dest + a, destLen - a, frame);
    if (b < 0) return -1;
    return a + b;
}

// Tables come first so that a receiver joining at a key frame finds the program before its data.
int32_t CTSPackageBase::Packet_I_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    const int32_t t = PacketTables(dest, destLen, frame);
    if (t < 0) return -1;
    const int32_t p = Packet_Video_PES(dest + t, destLen - t, frame);
    if (p < 0) return -1;
    return t + p;
}

int32_t CTSPackageBase::Packet_P_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    return Packet_Video_PES(dest, destLen, frame);
}

int32_t CTSPackageBase::Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Audio_Parameters(frame);
    Calc_Audio_TimeStamp(frame);
    int32_t total = 0;
    // Audio frames at counts 0, 10, 20 and so on carry tables, which lets an audio-only stream be
    // joined too.
    if (m_nAudioCount % 10 == 0) {
        total = PacketTables(dest, destLen, frame);
        if (total < 0) return -1;
    }
    const int32_t p = Packet_Audio_PES(dest + total, destLen - total, frame);
    if (p < 0) return -1;
    m_nPreAudioDuration = AudioDurationTicks(frame);
    return total + p;
}

int32_t CTSPackageBase::Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const BLFrameInfo*) {
    if (dest == nullptr || destLen < kPacketSize) return -1;
    uint8_t* p = dest;
    p[0] = 0x47;
    p[1] = 0x40;
    p[2] = 0x00;
    // A table packet always has payload, so its counter advances by one and wraps after 15; a gap
    // would look like a lost packet to a receiver.
    p[3] = static_cast<uint8_t>(0x10 | m_nPATContinuityCounter);
    m_nPATContinuityCounter = (m_nPATContinuityCounter + 1) & 0x0F;
    p[4] = 0x00;
    // The length byte 0x0D counts the 9 section bytes behind it plus the 4 CRC bytes. The last two
    // bytes hold the PMT's PID, so the PAT follows a variant that changes it.
    const uint8_t section[12] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                                 static_cast<uint8_t>(0xE0 | ((m_nPMT_PID >> 8) & 0x1F)),
                                 static_cast<uint8_t>(m_nPMT_PID)};
    std::memcpy(p + 5, section, sizeof section);
    const uint32_t crc = Crc32Mpeg2(section, sizeof section);
    p[17] = static_cast<uint8_t>(crc >> 24);
    p[18] = static_cast<uint8_t>(crc >> 16);
    p[19] = static_cast<uint8_t>(crc >> 8);
    p[20] = static_cast<uint8_t>(crc);
    std::memset(p + 21, 0xFF, kPacketSize - 21);
    return kPacketSize;
}

// Builds the section in place behind the pointer byte. The length bytes p[6] and p[7] stay open
// until the entries are in, since their number decides the length.
int32_t CTSPackageBase::BuildPmt(uint8_t* dest, int32_t destLen, uint16_t pcrPid, bool videoEntry, uint8_t videoType,
                                 bool audioEntry, uint8_t audioType) {
    if (dest == nullptr || destLen < kPacketSize) return -1;
    uint8_t* p = dest;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | ((m_nPMT_PID >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(m_nPMT_PID);
    p[3] = static_cast<uint8_t>(0x10 | m_nPMTContinuityCounter);
    m_nPMTContinuityCounter = (m_nPMTContinuityCounter + 1) & 0x0F;
    p[4] = 0x00;
    p[5] = 0x02;
    p[8] = 0x00;
    p[9] = 0x01;
    // 0xC1 sets the two reserved bits and the current-next bit; the five version bits lie between
    // them.
    p[10] = static_cast<uint8_t>(0xC1 | ((m_nPMTVersionNumber & 0x1F) << 1));
    p[11] = 0x00;
    p[12] = 0x00;
    if (pcrPid == 0x1FFF) {
        p[13] = 0xFF;
        p[14] = 0xFF;
    } else {
        p[13] = static_cast<uint8_t>(0xE0 | ((pcrPid >> 8) & 0x1F));
        p[14] = static_cast<uint8_t>(pcrPid);
    }
    p[15] = 0xF0;
    p[16] = 0x00;
    int32_t at = 17;
    // Each entry takes 5 bytes and has no descriptors, so two entries end at offset 27, far inside
    // the packet.
    auto entry = [&](uint8_t type, uint16_t pid) {
        p[at++] = type;
        p[at++] = static_cast<uint8_t>(0xE0 | ((pid >> 8) & 0x1F));
        p[at++] = static_cast<uint8_t>(pid);
        p[at++] = 0xF0;
        p[at++] = 0x00;
    };
    if (videoEntry) entry(videoType, m_nVideoEnementaryPID);
    if (audioEntry) entry(audioType, m_nAudioEnementaryPID);
    // With two entries this is 27 - 4 = 23: 19 bytes from p[8] on and 4 of CRC. It must be written
    // before the CRC is computed, because the CRC covers the length field.
    const int32_t sectionLength = at - 4;  // from behind the length field to the CRC's end
    p[6] = static_cast<uint8_t>(0xB0 | ((sectionLength >> 8) & 0x0F));
    p[7] = static_cast<uint8_t>(sectionLength);
    const uint32_t crc = Crc32Mpeg2(p + 5, at - 5);
    p[at++] = static_cast<uint8_t>(crc >> 24);
    p[at++] = static_cast<uint8_t>(crc >> 16);
    p[at++] = static_cast<uint8_t>(crc >> 8);
    p[at++] = static_cast<uint8_t>(crc);
    std::memset(p + at, 0xFF, static_cast<size_t>(kPacketSize - at));
    return kPacketSize;
}

// Call it before BuildPmt, which writes the version. Receivers use a changed version to notice new
// contents; the number wraps from 31 to 0.
void CTSPackageBase::StepPmtVersion() {
    if (m_nPreVideoEncode != m_nVideoEncode || m_nPreAudioEncode != m_nAudioEncode) {
        if (m_nPreVideoEncode != 0 || m_nPreAudioEncode != 0) m_nPMTVersionNumber = (m_nPMTVersionNumber + 1) & 0x1F;
        m_nPreVideoEncode = m_nVideoEncode;
        m_nPreAudioEncode = m_nAudioEncode;
    }
}

int32_t CTSPackageBase::Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const BLFrameInfo*) {
    if (dest == nullptr || destLen < kPacketSize) return -1;
    StepPmtVersion();
    // The clock reference is announced on the video PID when there is video, otherwise on the
    // audio PID, and as absent when neither type is known.
    uint16_t pcrPid = 0x1FFF;
    if (m_nVideoEncode != 0)
        pcrPid = m_nVideoEnementaryPID;
    else if (m_nAudioEncode != 0)
        pcrPid = m_nAudioEnementaryPID;
    return BuildPmt(dest, destLen, pcrPid, m_nVideoEncode != 0, m_nVideoEncode, m_nAudioEncode != 0, m_nAudioEncode);
}

// Writes a 19-byte header with both PTS and DTS (9 fixed bytes and two stamps of 5) and leaves the
// frame's bytes where they are.
int32_t CTSPackageBase::Packet_Video_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    if (frame->frame_pointer == nullptr || frame->frame_size == 0) return -1;
    const uint8_t* src = frame->frame_pointer;
    const uint32_t size = frame->frame_size;
    const bool h264 = frame->frame_encode == BL_ENCODE_VIDEO_HI_H264 || frame->frame_encode == BL_ENCODE_VIDEO_KV_H264;
    // An access unit delimiter is put in front only if the data begins with a four-byte start code
    // and does not already open with a delimiter, NAL byte 0x09. Both the size check and the start
    // code test guard the read of src[4].
    const bool delimiter = h264 && size >= 5 && src[0] == 0 && src[1] == 0 && src[2] == 0 && src[3] == 1 && src[4] != 0x09;
    const uint64_t total = 19ull + size + (delimiter ? 6 : 0);
    if (total > 0x7FFFFFFFull) return -1;
    uint8_t pes[25];
    pes[0] = 0x00;
    pes[1] = 0x00;
    pes[2] = 0x01;
    pes[3] = 0xE0;
    // The field counts the bytes behind itself. A total of 65541 gives 65535, the largest 16-bit
    // value; from 65542 on it is 0, which a transport stream allows for video of open length.
    const uint64_t length = total < 65542 ? total - 6 : 0;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes[6] = 0x84;
    pes[7] = 0xC0;
    pes[8] = 10;
    // The prefixes 3 and 1 mark a PTS followed by a DTS. They differ only for a reordered frame,
    // by its composition offset.
    WriteTimeStamp(pes + 9, 0x3, VideoPresentationTicks());
    WriteTimeStamp(pes + 14, 0x1, m_nVideoDTS);
    size_t at = 19;
    if (delimiter) {
        const uint8_t aud[6] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
        std::memcpy(pes + at, aud, sizeof aud);
        at += sizeof aud;
    }
    // The parts point into this local array and the caller's frame, so an override of
    // Packet_TSPack_PES must finish with them before it returns.
    const PesParts parts{pes, static_cast<int32_t>(at), src, static_cast<int32_t>(size)};
    return Packet_TSPack_PES(dest, destLen, parts, true);
}

int32_t CTSPackageBase::Packet_Audio_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    return WriteAudioPes(dest, destLen, frame, 0xC0, 0x84);
}

// The header is 14 bytes, 9 fixed and one PTS of 5. The stream id and first flags byte are
// parameters so that a variant can change them and keep the rest.
int32_t CTSPackageBase::WriteAudioPes(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame, uint8_t streamId,
                                      uint8_t flags) {
    if (frame->frame_pointer == nullptr || frame->frame_size == 0) return -1;
    const uint64_t total = 14ull + frame->frame_size;
    if (total > 0x7FFFFFFFull) return -1;
    uint8_t pes[14];
    pes[0] = 0x00;
    pes[1] = 0x00;
    pes[2] = 0x01;
    pes[3] = streamId;
    // A PES too long for the 16-bit field is written unbounded (length 0).
    const uint64_t length = total - 6 <= 0xFFFF ? total - 6 : 0;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes[6] = flags;
    pes[7] = 0x80;
    pes[8] = 5;
    WriteTimeStamp(pes + 9, 0x2, m_nAudioPTS);
    const PesParts parts{pes, 14, frame->frame_pointer, static_cast<int32_t>(frame->frame_size)};
    return Packet_TSPack_PES(dest, destLen, parts, false);
}

// The first packet of each PES carries the PCR, and nothing is inserted between packets, so the
// callback reports 0 added bytes.
int32_t CTSPackageBase::Packet_TSPack_PES(uint8_t* dest, int32_t destLen, const PesParts& pes, bool isVideo) {
    return CutPes(dest, destLen, pes, isVideo, true, [](uint8_t*, int32_t) { return 0; });
}

} }  // namespace Kavro::Borlet
