#ifndef KAVRO_BORLET_MP4SAMPLEENTRY_H
#define KAVRO_BORLET_MP4SAMPLEENTRY_H

// The sample description of a track and the sample entry it holds, chosen by the track's
// codec, with the codec configuration box the entry carries (avcC, hvcC, esds, and in the
// MOV modes the QuickTime wave with frma).

#include "mp4packet/Box/Mp4Box.h"
#include "tool/CodecConfig.h"

namespace Kavro { namespace Borlet {

#pragma pack(push, 1)
struct Mp4_VideoMedia {
    uint8_t m_Reserved[6];
    uint16_t m_Refindex;
    uint16_t pre_defined;
    uint16_t reserved1;
    uint32_t pre_defined1[3];
    uint16_t width;
    uint16_t height;
    uint32_t horizresolution;
    uint32_t veritresolution;
    uint32_t reserved2;
    uint16_t frame_count;
    uint8_t compressname[32];
    uint16_t depth;
    uint16_t pre_defined2;
};
typedef Mp4_VideoMedia Mp4_AVC1;
typedef Mp4_VideoMedia Mp4_HEV1;

struct Mp4_MP4A {
    uint8_t m_Reserved[6];
    uint16_t m_Refindex;
    uint16_t version;
    uint16_t revision_level;
    uint32_t reserved;
    uint16_t channnelcount;
    uint16_t samplesize;
    uint16_t pre_defined1;
    uint16_t reserved2;
    uint16_t samplerate;
};

struct Mp4_AVCC {
    uint8_t configurate_version;
    uint8_t AVCProfileIndition;
    uint8_t profile_compatibility;
    uint8_t AVCLevelIndition;
    uint32_t lengthSizeMinusOne;
    uint8_t SPS_num;
    int16_t sps_length;
    uint8_t sps_data[256];
    uint8_t PPS_num;
    int16_t pps_length;
    uint8_t pps_data[256];
};

struct Mp4_ESDS {
    uint32_t version;
    uint32_t flags;
    int32_t decoderConfigLen;
    uint8_t decoderConfig[256];
    uint8_t encode_type;
    uint32_t object_type;
    uint32_t stream_type;
    uint32_t track_id;
    uint32_t max_bitrate;
    uint32_t avg_bitrate;
};
#pragma pack(pop)

class CBox_avcC : public CBox {
public:
    explicit CBox_avcC(uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;  // pData: Mp4_VideoInfo
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    const Mp4_AVCC& Data() const { return m_Data; }

private:
    Mp4_AVCC m_Data;
};

class CBox_hvcC : public CBox {
public:
    explicit CBox_hvcC(uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;  // pData: Mp4_VideoInfo
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    Mp4_HVCC m_Data;
};

class CBox_esds : public CBox {
public:
    explicit CBox_esds(uint32_t mode);
    // nType MP4_VIDEO_TRAK with an Mp4_VideoInfo, MP4_AUDIO_TRAK with an Mp4_AudioInfo.
    int32_t Init(uint32_t nType, void* pData) override;
    // MPEG-4 Part 2 key samples replace the decoder-specific information.
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

    // Where the MPEG-4 Part 2 headers of a sample lie (from the first object start code up
    // to the first VOP start code); false when it holds no such start code.
    static bool FindMpeg4Config(const uint8_t* p, uint32_t n, uint32_t* start, uint32_t* len);
    static const uint32_t kMaxConfig = 256;

private:
    Mp4_ESDS m_Data;
};

class CBox_frma : public CBox {
public:
    explicit CBox_frma(uint32_t mode);
    int32_t WriteData(CDynamicBuffer* buf) override;
};

class CBox_mp4a;

// QuickTime sound extension: frma, an empty mp4a and esds.
class CBox_wave : public CBox {
public:
    explicit CBox_wave(uint32_t mode);
    ~CBox_wave() override;
    int32_t Init(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBox_frma* m_pFrma = nullptr;
    CBox_mp4a* m_pMp4a = nullptr;
    CBox_esds* m_pEsds = nullptr;
};

class CBox_mp4a : public CBox {
public:
    explicit CBox_mp4a(uint32_t mode);
    ~CBox_mp4a() override;
    int32_t Init(uint32_t nType, void* pData) override;  // pData: Mp4_AudioInfo
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBox_esds* m_pEsds = nullptr;
    CBox_wave* m_pWave = nullptr;
    Mp4_MP4A m_Data;
};

// alaw and sowt: the 28-byte sound entry without a child.
class CBox_pcmAudio : public CBox {
public:
    CBox_pcmAudio(eBoxType type, uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    Mp4_MP4A m_Data;
};

// A visual sample entry (avc1, hvc1, mp4v, jpeg, mp2v, KVAV) with its optional child.
class CBox_visual : public CBox {
public:
    CBox_visual(eBoxType type, uint32_t mode);
    ~CBox_visual() override;
    int32_t Init(uint32_t nType, void* pData) override;  // pData: Mp4_VideoInfo (null for KVAV)
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBox* m_pConfig = nullptr;  // avcC, hvcC or esds
    Mp4_VideoMedia m_Data;
};

class CBox_avc1 : public CBox_visual {
public:
    explicit CBox_avc1(uint32_t mode) : CBox_visual(AVC1, mode) {}
};
class CBox_hev1 : public CBox_visual {
public:
    explicit CBox_hev1(uint32_t mode) : CBox_visual(HEV1, mode) {}
};
class CBox_mp4v : public CBox_visual {
public:
    explicit CBox_mp4v(uint32_t mode) : CBox_visual(MP4V, mode) {}
};
class CBox_jpeg : public CBox_visual {
public:
    explicit CBox_jpeg(uint32_t mode) : CBox_visual(JPEG, mode) {}
};
class CBox_mpeg2 : public CBox_visual {
public:
    explicit CBox_mpeg2(uint32_t mode) : CBox_visual(mp2v, mode) {}
};
class CBox_kvav : public CBox_visual {
public:
    explicit CBox_kvav(uint32_t mode) : CBox_visual(KVAV, mode) {}
};
class CBox_alaw : public CBox_pcmAudio {
public:
    explicit CBox_alaw(uint32_t mode) : CBox_pcmAudio(alaw, mode) {}
};
class CBox_sowt : public CBox_pcmAudio {
public:
    explicit CBox_sowt(uint32_t mode) : CBox_pcmAudio(sowt, mode) {}
};

class CBox_stsd : public CBox {
public:
    explicit CBox_stsd(uint32_t mode);
    ~CBox_stsd() override;
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    uint32_t EncodeType() const { return m_nEncodeType; }
    uint32_t EntryCount() const { return m_nEntryCount; }

private:
    uint32_t m_nType = 0;
    uint32_t m_nEncodeType = 0;
    uint32_t m_nEntryCount = 0;
    CBox* m_pEntry = nullptr;
};

} }  // namespace Kavro::Borlet

#endif
