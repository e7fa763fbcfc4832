#ifndef KAVRO_BORLET_PSPACKAGING_H
#define KAVRO_BORLET_PSPACKAGING_H

// The program-stream packetiser core: clocks, stream state and the bytes of pack headers,
// system header, stream map and PES packets. The packaging variants derive from it and
// replace the operations their platforms want differently.
//
// Operations that build bytes append them to the destination and answer how many they
// appended, kRefused for a frame the packaging does not take, or kNoMemory when the
// destination cannot grow.

#include <cstdint>

#include "Borlet/Borlet.h"
#include "PackageImpl/MpegSystem.h"
#include "PackageImpl/Package.h"
#include "tool/DynamicBuffer.h"

namespace Kavro { namespace Borlet {

class CPSPackaging {
public:
    static const int32_t kRefused = -1;
    static const int32_t kNoMemory = -2;
    static const uint32_t kMaxPesPayload = 61440;
    static const uint32_t kMuxRateBytes = 307500;  // bytes per second, for the transfer time

    CPSPackaging();
    virtual ~CPSPackaging() {}

    CPSPackaging(const CPSPackaging&) = delete;
    CPSPackaging& operator=(const CPSPackaging&) = delete;

    virtual int32_t Packet_One_Frame(BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info);
    virtual bool Is_Valid(const BLFrameInfo* f) const = 0;
    virtual int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const = 0;
    virtual int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const = 0;
    virtual int32_t Packet_I_Frame(const BLFrameInfo* f, CDynamicBuffer* dst);
    virtual int32_t Packet_P_Frame(const BLFrameInfo* f, CDynamicBuffer* dst);
    virtual int32_t Packet_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info);
    virtual int32_t Packet_Audio_Frame(const BLFrameInfo* f, CDynamicBuffer* dst, BLOutputInfo* info);
    virtual int32_t Packet_pack_header(const BLFrameInfo* f, CDynamicBuffer* dst, bool bVideo, bool bAligned);
    virtual int32_t Packet_PS_MAP(const BLFrameInfo* f, CDynamicBuffer* dst);
    virtual int32_t Packet_system_header(const BLFrameInfo* f, CDynamicBuffer* dst);
    virtual int32_t Packet_Video_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, bool bFirst);
    virtual int32_t Packet_Audio_PES(const uint8_t* data, int32_t len, CDynamicBuffer* dst, uint32_t channel);
    virtual int32_t Generate_PES_From_Video_Frame(const BLFrameInfo* f, CDynamicBuffer* dst);
    virtual void Init_Parameter(const BLFrameInfo* f);
    virtual void Calc_Video_TimeStamp(const BLFrameInfo* f);
    virtual void Calc_Audio_TimeStamp(const BLFrameInfo* f);

    void SetBackPlay(bool on) { m_bIsBack = on; }
    // The PTS the video PES carries: the clock plus the composition offset of a reordered frame.
    uint64_t VideoPresentationTicks() const { return m_nVideoPTS + m_nVideoComposition; }
    uint32_t RaisedVideoTimes() const { return m_videoOrder.Raised(); }

    static bool IsKeySubType(uint32_t sub) { return sub == 0 || sub == 8 || sub == 18 || sub == 20; }
    static bool IsH26x(uint32_t encode) { return encode == 2 || encode == 4 || encode == 8 || encode == 12; }

protected:
    // Appends n bytes; kNoMemory when the destination cannot grow.
    static int32_t Append(CDynamicBuffer* dst, const uint8_t* p, uint32_t n);
    // The 33-bit time stamp field with its 4-bit prefix, in the five-byte layout.
    static void PutTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts);
    // Adds a part's result to a running sum; false (and the failure in *sum) on a failure.
    static bool Accumulate(int32_t part, int32_t* sum);
    // The stream map form of the plain, Rnox, Kv and Pelm packagings: a 2-bit version in
    // bits 3-4 of the version byte, the given program info, one video and one audio entry
    // each followed by esInfoLen bytes of ES info, and the CRC.
    int32_t AppendStdsMap(CDynamicBuffer* dst, const uint8_t* programInfo, uint16_t programInfoLen,
                          const uint8_t* videoInfo, const uint8_t* audioInfo, uint16_t esInfoLen);
    // Cuts a video frame into PES packets: a unit at every start code (4-byte ones only
    // unless threeByteCodes), each unit in pieces of at most kMaxPesPayload bytes, the time
    // stamps on the first piece of the frame. Frames of other codecs go whole.
    int32_t CutVideoUnits(const BLFrameInfo* f, CDynamicBuffer* dst, bool threeByteCodes);
    // Is_Valid of a packaging that carries the codecs its stream-type maps give a type.
    static bool IsCarried(const BLFrameInfo* f, uint8_t (*videoType)(uint32_t), uint8_t (*audioType)(uint32_t));
    // Advances the map version (modulo `modulo`) when the stream types differ from those of
    // the last map; the first map keeps version 0.
    void UpdateMapVersion(uint8_t modulo);
    // The stream map, followed by a new pack header when the packaging keeps PES packets
    // out of the pack that carries a map.
    int32_t MapAndPackEnd(const BLFrameInfo* f, CDynamicBuffer* dst, bool bVideo);
    virtual bool MapEndsPack() const { return false; }
    // The SCR of the next pack: m_nScrb, kept monotonic.
    uint64_t NextPackClock();

public:
    bool m_bIsBack = false;
    uint64_t m_nScrb = 0;
    uint64_t m_nVideoPTS = 0;
    uint64_t m_nVideoDTS = 0;
    uint64_t m_nVideoComposition = 0;
    CDecodeOrder m_videoOrder;
    bool m_bPackClock = false;
    uint64_t m_nLastPackClock = 0;
    uint64_t m_nScrLag = 0;
    uint64_t m_nAudioPTS = 0;
    uint32_t m_nVideoPreTime = 0;
    uint32_t m_nAudioPreTime = 0;
    uint32_t m_nFrameRate = 0;
    uint8_t m_nVideoEncode = 0;
    uint8_t m_nAudioEncode = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nVideoCount = 0;
    uint32_t m_nAudioCount = 0;
    uint32_t m_nLastAudioDuration = 0;
    bool m_bIFrameFound = false;
    int64_t m_gBaseTime = 0;
    int64_t m_nVideoPreNum = 0;
    int32_t m_nTimeStampSync = 0;
    uint8_t m_nMAPVersionNumber = 0;
    uint8_t m_nPreVideoEncode = 0;
    uint8_t m_nPreAudioEncode = 0;
    uint32_t m_nChannel_id = 0;
    bool m_bChannelMap = false;
    uint8_t pTemp[1024];
};

} }  // namespace Kavro::Borlet

#endif
