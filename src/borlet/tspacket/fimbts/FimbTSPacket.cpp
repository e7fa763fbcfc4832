/*
 * Packs frames with the base's clocks and PES writers but sends the clock reference on a PID of
 * its own. A frame first steps its stream's clock, then FollowClock sets the shared reference, and
 * only then are tables and PES written, because CountPacket stamps that reference into its
 * packets. The table and PES overrides call CountPacket behind each packet they produce, so the
 * returned sizes can be larger than the tables or the PES alone. The clock reference kept here is
 * this class's own m_nPcrb, which hides the base's member of that name.
 */
#include "tspacket/fimbts/FimbTSPacket.h"

#include <cstring>

namespace Kavro { namespace Borlet {

namespace {
const BLVideoConstraint kVideoC[] = {{4, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const BLAudioConstraint kAudioC[] = {{26, 0, 0, 0, 0, {}}};
const BLVideoConstraint kVideoCpp[] = {{2, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const BLAudioConstraint kAudioCpp[] = {{33, 0, 0, 0, 0, {}}};
}  // namespace

CFimbTSPacket::CFimbTSPacket() {
    m_nPMT_PID = 0x20;
    m_nVideoEnementaryPID = 0x21;
    m_nAudioEnementaryPID = 0x22;
}

bool CFimbTSPacket::Is_Valid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) {
        const uint32_t e = f->frame_encode;
        return e == 4 || e == 2 || e == 8 || e == 12 || e == 9;
    }
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) return f->frame_encode == 26;
    return false;
}

int32_t CFimbTSPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    return AnswerCapacity(type, kVideoC, 3, kAudioC, 1, list, count);
}

int32_t CFimbTSPacket::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    return AnswerCapacity(type, kVideoCpp, 3, kAudioCpp, 1, list, count);
}

// The output description is left untouched. A count goes up only when the frame was written; while
// it is 0 the clock step treats the next frame as the start of its stream, and Packet_P_Frame
// takes its table interval from the video count.
int32_t CFimbTSPacket::Packet_One_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame, BLOutputInfo*) {
    if (dest == nullptr || destLen <= 0 || frame == nullptr) return -1;
    int32_t r = -1;
    if (frame->frame_type == BL_FRAME_TYPE_VIDEO) {
        r = Packet_Video_Frame(dest, destLen, frame);
        if (r >= 0) ++m_nVideoCount;
    } else if (frame->frame_type == BL_FRAME_TYPE_AUDIO) {
        r = Packet_Audio_Frame(dest, destLen, frame);
        if (r >= 0) ++m_nAudioCount;
    }
    return r;
}

// Audio and video both feed this one reference, so a stamp lagging behind the other stream must
// not pull it back. A first PTS of 90000 gives base 89100; a following PTS of 86400 gives 85500,
// whose masked distance is 2^33 - 3600, above half the range, so 89100 stays.
void CFimbTSPacket::FollowClock(uint64_t pts) {
    const uint64_t base = (pts - 900) & kClockMask;
    // Forward means a distance below half the 33-bit range.
    if (m_firstPcr || ((base - m_nPcrb) & kClockMask) < (1ull << 32)) m_nPcrb = base;
    m_firstPcr = false;
    m_nPcre = 0;
    m_nPcr = m_nPcrb * 300 + m_nPcre;
}

// Passing false means a header base that arrives while the stream runs does not re-anchor the
// clock, unlike in the core. The reference follows the decode clock, without the composition
// offset of a reordered frame.
void CFimbTSPacket::Calc_Video_TimeStamp(const BLFrameInfo* frame) {
    VideoClockStep(frame, false);
    FollowClock(m_nVideoPTS);
}

void CFimbTSPacket::Calc_Audio_TimeStamp(const BLFrameInfo* frame) {
    AudioClockStep(frame, false);
    FollowClock(m_nAudioPTS);
}

// Only ordinary packets are counted, not the PCR packets added here. Callers must treat -1 as
// failure of the whole frame and add the returned 188 to their offset.
int32_t CFimbTSPacket::CountPacket(uint8_t* dest, int32_t room) {
    ++m_TsCount;
    // From the first packet on, every 100 packets and sooner where the clock has run on so
    // far that the next one could come more than 100 ms after the last.
    const bool due = !m_bPcrOut || ((m_nPcrb - m_nLastPcrOut) & kClockMask) >= kPcrStep;
    // The reference stands still while one frame is written, so the clock condition fires at most
    // once per frame (5400 ticks, 60 ms); further PCR packets in a large frame come from the
    // count.
    if (m_TsCount % 100 != 0 && !due) return 0;
    if (dest == nullptr || room < kPacketSize) return -1;
    uint8_t* p = dest;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((m_nPCREnementaryPID >> 8) & 0x1F);
    p[2] = static_cast<uint8_t>(m_nPCREnementaryPID);
    // Adaptation field only: no payload, so the continuity counter stays where it is.
    p[3] = static_cast<uint8_t>(0x20 | (m_nPCRContinuityCounter & 0x0F));
    // The adaptation field fills the packet: 4 header bytes, this length byte and 183 more make
    // 188. Flags and PCR take 7 of them, so stuffing begins at offset 12.
    p[4] = 183;
    p[5] = 0x10;
    WritePcr(p + 6, m_nPcrb, m_nPcre);
    m_bPcrOut = true;
    m_nLastPcrOut = m_nPcrb;
    std::memset(p + 12, 0xFF, kPacketSize - 12);
    return kPacketSize;
}

int32_t CFimbTSPacket::Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    const int32_t n = CTSPackageBase::Packet_TSPack_PAT(dest, destLen, frame);
    if (n < 0) return -1;
    const int32_t extra = CountPacket(dest + n, destLen - n);
    return extra < 0 ? -1 : n + extra;
}

int32_t CFimbTSPacket::Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const BLFrameInfo*) {
    if (dest == nullptr || destLen < kPacketSize) return -1;
    StepPmtVersion();
    // PID 0x1FFF tells the receiver that the program names no PCR PID; it is used until a video
    // type is known.
    const uint16_t pcrPid = m_nVideoEncode != 0 ? m_nPCREnementaryPID : 0x1FFF;
    const int32_t n = BuildPmt(dest, destLen, pcrPid, m_nVideoEncode != 0, m_nVideoEncode, true, 0x0F);
    m_nAudioEncode = 0x0F;
    if (n < 0) return -1;
    const int32_t extra = CountPacket(dest + n, destLen - n);
    return extra < 0 ? -1 : n + extra;
}

int32_t CFimbTSPacket::Packet_TSPack_PES(uint8_t* dest, int32_t destLen, const PesParts& pes, bool isVideo) {
    return CutPes(dest, destLen, pes, isVideo, false,
                  [this](uint8_t* at, int32_t room) { return CountPacket(at, room); });
}

// Differs from the core in writing tables before each audio frame. The duration is stored last,
// because the clock step of the next frame without a time adds the duration of the frame before
// it.
int32_t CFimbTSPacket::Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Audio_Parameters(frame);
    Calc_Audio_TimeStamp(frame);
    const int32_t t = PacketTables(dest, destLen, frame);
    if (t < 0) return -1;
    const int32_t p = Packet_Audio_PES(dest + t, destLen - t, frame);
    if (p < 0) return -1;
    m_nPreAudioDuration = AudioDurationTicks(frame);
    return t + p;
}

int32_t CFimbTSPacket::Packet_P_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) {
    // At 25 frames per second the interval is 3, so P frames met at video counts 3, 6 and 9 get
    // tables. The interval is at least 1, which keeps the modulo below from dividing by zero.
    m_nPATrate = m_nFrameRate <= 10 ? 1 : (m_nFrameRate < 20 ? 2 : 3);
    int32_t t = 0;
    if (m_nVideoCount % m_nPATrate == 0) {
        t = PacketTables(dest, destLen, frame);
        if (t < 0) return -1;
    }
    const int32_t p = Packet_Video_PES(dest + t, destLen - t, frame);
    if (p < 0) return -1;
    return t + p;
}

} }  // namespace Kavro::Borlet
