#ifndef KAVRO_BORLET_TSPACKAGEBASE_H
#define KAVRO_BORLET_TSPACKAGEBASE_H

// The transport-stream packetiser core: one program with one video and one audio
// elementary stream. It keeps the 90 kHz clocks, builds PAT, PMT and PES and cuts each PES
// into 188-byte packets. Every step is virtual so that a packaging variant can replace
// single steps. The building operations answer the bytes written into dest, or -1.

#include <cstdint>
#include <cstring>

#include "Borlet/Borlet.h"
#include "PackageImpl/MpegSystem.h"
#include "PackageImpl/Package.h"

namespace Kavro { namespace Borlet {

// A PES as its head, built by the writer, and its payload, the frame's own bytes: cut
// into packets straight from the two, without joining them first.
struct PesParts {
    const uint8_t* head;
    int32_t headLen;
    const uint8_t* body;
    int32_t bodyLen;

    int64_t Size() const { return int64_t(headLen) + bodyLen; }
    // Copies n bytes from offset `from` of the whole PES.
    void CopyOut(uint8_t* to, int32_t from, int32_t n) const {
        if (from < headLen) {
            const int32_t h = n < headLen - from ? n : headLen - from;
            std::memcpy(to, head + from, static_cast<size_t>(h));
            to += h;
            from += h;
            n -= h;
        }
        if (n > 0) std::memcpy(to, body + (from - headLen), static_cast<size_t>(n));
    }
};

class CTSPackageBase {
public:
    static const int kPacketSize = 188;
    // Time stamps and clock references count modulo 2^33 ticks of 90 kHz.
    static const uint64_t kClockMask = (1ull << 33) - 1;

    CTSPackageBase() = default;
    virtual ~CTSPackageBase() = default;
    CTSPackageBase(const CTSPackageBase&) = delete;
    CTSPackageBase& operator=(const CTSPackageBase&) = delete;

    virtual int32_t Packet_One_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame, BLOutputInfo* info);
    virtual bool Init_Codec_Paramters(const BLHeaderInfo* header);
    virtual bool Is_Valid(const BLFrameInfo* frame) const = 0;
    virtual int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const = 0;
    virtual int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const = 0;
    virtual int32_t Packet_Video_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_I_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_P_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_TSPack_PES(uint8_t* dest, int32_t destLen, const PesParts& pes, bool isVideo);
    virtual int32_t Packet_Video_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Packet_Audio_PES(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    virtual int32_t Init_Encode_Type(const BLFrameInfo* frame);
    virtual void Init_Video_Parameters(const BLFrameInfo* frame);
    virtual void Init_Audio_Parameters(const BLFrameInfo* frame);
    virtual void Calc_Video_TimeStamp(const BLFrameInfo* frame);
    virtual void Calc_Audio_TimeStamp(const BLFrameInfo* frame);
    virtual uint8_t Get_Video_Encode_Type(int32_t encode);
    virtual uint8_t Get_Audio_Encode_type(int32_t encode);
    virtual uint32_t Handle_TimeStamp_Overflow(const BLFrameInfo* frame);

    // CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no final xor).
    static uint32_t Crc32Mpeg2(const uint8_t* data, int32_t len);
    // The five-byte PTS/DTS form with the 4-bit prefix, value taken modulo 2^33.
    static void WriteTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts);
    // The six PCR bytes: 33-bit base, six reserved bits set, 9-bit extension.
    static void WritePcr(uint8_t* p, uint64_t base, uint32_t ext);

    uint64_t PcrBase() const { return m_nPcrb; }
    uint64_t VideoPTS() const { return m_nVideoPTS; }
    // The PTS the video PES carries: the clock plus the composition offset of a reordered frame.
    uint64_t VideoPresentationTicks() const { return m_nVideoPTS + m_nVideoComposition; }
    uint32_t RaisedVideoTimes() const { return m_videoOrder.Raised(); }
    uint64_t AudioPTS() const { return m_nAudioPTS; }

protected:
    // Duration of an audio frame in 90 kHz ticks, truncated.
    static uint32_t AudioDurationTicks(const BLFrameInfo* frame);
    static const uint64_t kPcrLead = 900;
    // The derived base of a stream whose first frame has this time.
    static uint32_t LeadBase(uint32_t firstTime);
    static bool IsKeySubType(uint32_t subType) { return subType == 0 || subType == 18 || subType == 20; }
    // The stream start of one clock: the other stream's clock shifted by the frame-time gap
    // when that is at most kSharedBaseSpanMs, else the header's or the last frame's base.
    uint64_t StartClock(uint32_t ft, bool otherWritten, uint32_t otherPrevTime, uint64_t otherPTS) const;
    // One step of the video (audio) clock. baseRestarts: a header base not used yet
    // re-anchors a running stream.
    void VideoClockStep(const BLFrameInfo* frame, bool baseRestarts);
    void AudioClockStep(const BLFrameInfo* frame, bool baseRestarts);
    // PAT and PMT written one behind the other; -1 when either fails.
    int32_t PacketTables(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame);
    // The PMT bytes of the core (PCR_PID, entries) behind the version step; variants change
    // the PCR PID and which entries go in.
    int32_t BuildPmt(uint8_t* dest, int32_t destLen, uint16_t pcrPid, bool videoEntry, uint8_t videoType,
                     bool audioEntry, uint8_t audioType);
    // Advances the PMT version when the stream types differ from those of the last PMT;
    // the first PMT keeps version 0.
    void StepPmtVersion();
    // The audio PES (PTS only) with the given stream id and first flags byte, cut into packets.
    int32_t WriteAudioPes(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame, uint8_t streamId, uint8_t flags);
    // Cuts a PES into packets on the stream's PID and continuity counter. With pcrFirst the
    // first packet carries the PCR base in its adaptation field. afterPacket(at, room) runs
    // behind every packet and answers the bytes it added at `at`, or -1 to fail.
    template <class AfterPacket>
    int32_t CutPes(uint8_t* dest, int32_t destLen, const PesParts& pes, bool isVideo, bool pcrFirst,
                   AfterPacket afterPacket);

    // PCR base of the next PES, in 90 kHz ticks modulo 2^33.
    uint64_t m_nPcrb = 0;
    uint64_t m_nVideoPTS = 0;
    uint64_t m_nVideoDTS = 0;
    uint64_t m_nVideoComposition = 0;
    CDecodeOrder m_videoOrder;
    uint64_t m_nAudioPTS = 0;
    uint8_t m_nVContinuityCounter = 0;
    uint8_t m_nAContinuityCounter = 0;
    uint8_t m_nPATContinuityCounter = 0;
    uint8_t m_nPMTContinuityCounter = 0;
    uint16_t m_nVideoEnementaryPID = 0x12;
    uint16_t m_nAudioEnementaryPID = 0x13;
    uint16_t m_nPMT_PID = 0x10;
    uint8_t m_nPMTVersionNumber = 0;
    uint32_t m_nFrameRate = 0;
    uint8_t m_nVideoEncode = 0;
    uint8_t m_nAudioEncode = 0;
    uint8_t m_nPreVideoEncode = 0;
    uint8_t m_nPreAudioEncode = 0;
    uint32_t m_nVideoCount = 0;
    uint32_t m_nAudioCount = 0;
    uint32_t m_nPreAudioDuration = 0;
    bool m_nIFrameFound = false;
    uint32_t m_nPreVideoSeq = 0;
    uint32_t m_nCurVideoSeq = 0;
    uint32_t m_nTimeStampBase = 0;
    bool m_nTimeStampSetted = false;
    uint32_t m_nInPreVideoTimeStamp = 0;
    uint32_t m_nInPreAudioTimeStamp = 0;
    uint8_t m_nAudioTimeStampSync = 0;
    float m_nVideoResidual = 0.0f;
    uint64_t m_nVideoTickRest = 0;  // of the exact-rate steps
};

template <class AfterPacket>
int32_t CTSPackageBase::CutPes(uint8_t* dest, int32_t destLen, const PesParts& pes, bool isVideo, bool pcrFirst,
                               AfterPacket afterPacket) {
    const int64_t whole = pes.Size();
    if (pes.head == nullptr || pes.headLen <= 0 || (pes.bodyLen > 0 && pes.body == nullptr) || pes.bodyLen < 0 ||
        whole > 0x7FFFFFFF || dest == nullptr)
        return -1;
    const int32_t pesLen = static_cast<int32_t>(whole);
    const uint16_t pid = isVideo ? m_nVideoEnementaryPID : m_nAudioEnementaryPID;
    uint8_t& cc = isVideo ? m_nVContinuityCounter : m_nAContinuityCounter;
    int32_t left = pesLen;
    int32_t out = 0;
    bool first = true;
    while (left > 0) {
        if (destLen - out < kPacketSize) return -1;
        uint8_t* p = dest + out;
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
        p[2] = static_cast<uint8_t>(pid);
        p[3] = static_cast<uint8_t>(0x30 | cc);
        cc = (cc + 1) & 0x0F;
        int32_t head;  // bytes of head and adaptation field before any stuffing
        if (first && pcrFirst) {
            p[4] = 7;
            p[5] = 0x10;
            WritePcr(p + 6, m_nPcrb, 0);
            head = 12;
        } else {
            p[4] = 1;
            p[5] = 0x00;
            head = 6;
        }
        const int32_t room = kPacketSize - head;
        int32_t n = room;
        if (left < room) {
            n = left;
            p[4] = static_cast<uint8_t>(183 - n);
            std::memset(p + head, 0xFF, static_cast<size_t>(kPacketSize - n - head));
        }
        const int32_t from = pesLen - left;
        if (n == kPacketSize - 6 && from >= pes.headLen) {
            // The common packet, whole and from the body: a copy of known size, which the
            // compiler turns into a few vector moves.
            std::memcpy(p + 6, pes.body + (from - pes.headLen), kPacketSize - 6);
        } else {
            pes.CopyOut(p + kPacketSize - n, from, n);
        }
        left -= n;
        out += kPacketSize;
        first = false;
        const int32_t extra = afterPacket(dest + out, destLen - out);
        if (extra < 0) return -1;
        out += extra;
    }
    return out;
}

} }  // namespace Kavro::Borlet

#endif
