#ifndef KAVRO_BORLET_FIMBTSPACKET_H
#define KAVRO_BORLET_FIMBTSPACKET_H

// The Fimb platform's transport stream: its own PIDs, a separate PCR PID that carries
// adaptation-field-only packets (one behind every 100 counted packets), PES without PCR,
// tables in front of every audio frame and of P frames at a rate-dependent interval, a PMT
// that always lists AAC, and no output description.

#include "tspacket/ts/TSPackageBase.h"

namespace Kavro { namespace Borlet {

class CFimbTSPacket : public CTSPackageBase {
public:
    CFimbTSPacket();

    int32_t Packet_One_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame, BLOutputInfo* info) override;
    bool Is_Valid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const override;
    int32_t Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) override;
    int32_t Packet_P_Frame(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) override;
    int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) override;
    int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const BLFrameInfo* frame) override;
    int32_t Packet_TSPack_PES(uint8_t* dest, int32_t destLen, const PesParts& pes, bool isVideo) override;
    void Calc_Video_TimeStamp(const BLFrameInfo* frame) override;
    void Calc_Audio_TimeStamp(const BLFrameInfo* frame) override;

    uint64_t PcrOnlyBase() const { return m_nPcrb; }

private:
    // Counts one packet just written; behind every 100th a PCR-only packet follows at dest.
    // Answers the bytes added (0 or 188), -1 when the room does not hold it.
    int32_t CountPacket(uint8_t* dest, int32_t room);
    // The PCR-only packets follow the frames' clock: the PTS - 900 of the frame being
    // written, never going back.
    void FollowClock(uint64_t pts);

    uint32_t m_nPATrate = 0;
    uint32_t m_nPcre = 0;
    uint64_t m_nPcrb = 0;
    uint64_t m_nPcr = 0;
    uint16_t m_nPCREnementaryPID = 0x23;
    uint8_t m_nPCRContinuityCounter = 0;
    bool m_firstPcr = true;
    int32_t m_TsCount = 0;
    static const uint64_t kPcrStep = 60 * 90;  // clock run after which a PCR packet is due
    bool m_bPcrOut = false;
    uint64_t m_nLastPcrOut = 0;
};

} }  // namespace Kavro::Borlet

#endif
