#ifndef KAVRO_BORLET_KAVPACKET_H
#define KAVRO_BORLET_KAVPACKET_H

// Writer of the maker's KAV container: every frame goes out as one piece (24-byte head
// tagged "KVAV", extension entries, payload, 8-byte tail tagged "kvav"), appended to the
// output. Audio and video payloads can be encrypted in a range with AES.

#include <cstdint>
#include <ctime>

#include "Ostel/LocalClock.h"
#include "PackageImpl/Package.h"
#include "tool/Aes.h"
#include "tool/DynamicBuffer.h"

namespace Kavro { namespace Borlet {

struct Kav_Header {
    uint8_t tag[4];
    uint8_t frame_type;
    uint8_t frame_sub_type;
    uint8_t channel;
    uint8_t frame_sub_num;
    uint32_t frame_num;
    int32_t frame_length;
    uint32_t frame_date;
    uint16_t frame_time_stamp;
    uint8_t frame_length_ex;
    uint8_t check_sum;
};

struct Kav_Tailer {
    uint8_t tag[4];
    int32_t file_size;
};

struct KavWaterMark {
    uint32_t nType;
    uint32_t nCrc32Ret;
    uint32_t nDataLen;
};

class CKavPacket : public CPackage {
public:
    CKavPacket(uint32_t nType, BLCreateParamInner* param);
    ~CKavPacket() override;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo*, uint32_t) override { return BL_ERR_NOERR; }
    int32_t SetEncryptType(int32_t type, uint8_t* key, int32_t keylen) override;
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

    static const uint32_t kHeadSize = 24;
    static const uint32_t kTailSize = 8;
    static const uint32_t kMaxExtension = 255;
    static const uint32_t kWatermarkBufferSize = 4096;
    static const uint32_t kWatermarkHeadSize = 12;

private:
    enum FrameKind { kVideo, kAudio, kData };

    int32_t InputVideo(BLFrameInfo* f);
    int32_t InputAudio(BLFrameInfo* f);
    int32_t InputExt(BLFrameInfo* f);
    // Encrypts the frame's range in place when a cipher is installed; *encrypted tells
    // whether it did. Answers 3 when the cipher was asked for but cannot run.
    int32_t EncryptPayload(BLFrameInfo* f, bool* encrypted);
    void AddExHeader(const BLFrameInfo* f, FrameKind kind, const uint8_t* payload, uint32_t size, bool encrypted);
    void AddEntry(const uint8_t* entry, uint32_t size);
    uint32_t DateFrame(const BLFrameInfo* f);
    uint32_t DateOf(time_t t);  // packed date, from a fresh clock reading when t gives none
    int32_t WriteFrame(const uint8_t* payload, uint32_t size);

    CDynamicBuffer m_DynamicBuffer;
    CDynamicBuffer* m_pDynamicBuffer = &m_DynamicBuffer;
    uint64_t m_nFileOffset = 0;
    uint8_t m_nCheckType = 0;
    int32_t m_nUnableCheck = 0;
    bool m_bUseSystemTime = false;

    bool m_bVideo = false;
    uint32_t m_nVEncodeType = 0;
    uint32_t m_nDeinterlace = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nFrameRate = 0;
    uint32_t m_nVFrameNum = 1;
    uint32_t m_nTimeOffset = 0;

    bool m_bAudio = false;
    uint32_t m_nAEncodeType = 0;
    uint32_t m_nChannel = 0;
    uint32_t m_nSampleRate = 0;
    uint32_t m_nBitPerSample = 0;
    uint32_t m_nBitRate = 0;
    uint32_t m_nAFrameNum = 1;
    int32_t m_nAudioTimeOffset = 0;
    double m_dAudioResidual = 0;

    uint32_t m_nExtNum = 1;
    time_t m_nBaseTime = 0;
    time_t m_nCurTime = 0;
    CLocalClock m_localClock;
    bool m_bFistFrameUseSysTime = false;
    bool m_bHaveUsedExternalTime = false;

    Kav_Header m_PacketHeader{};
    Kav_Tailer m_PacketTailer{};
    uint8_t m_pExHeaderBuf[256] = {};
    uint32_t m_nExHeaderLen = 0;

    IEncrypt* m_pEncrypt = nullptr;
    int32_t m_nEncryptType = 0;
    // Set when encryption was asked for and cannot run; frames are then refused rather
    // than written in the clear.
    bool m_bEncryptFault = false;
    uint8_t* m_pEncryptBuffer = nullptr;
    uint32_t m_nEncryptBufferSize = 0;

    bool m_bTevikOsdCreated = false;
    uint8_t m_nTevikOsdLen = 0;
    uint8_t m_pTevikExHeaderBuf[256] = {};

    KavWaterMark m_Water{};
    uint8_t m_pWaterBuffer[kWatermarkBufferSize] = {};  // head and payload of a watermark
    BLOutputInfo m_outInfo{};
};

} }  // namespace Kavro::Borlet

#endif
