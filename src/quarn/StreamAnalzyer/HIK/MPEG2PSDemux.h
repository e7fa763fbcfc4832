// Demultiplexer of the MPEG-2 program streams HIK equipment writes: the frame kind from
// what precedes a video PES (pack header, stream map) and its PES priority, calendar
// time, picture and audio attributes from HIK's stream-map descriptors, a frame counter
// in the pack stuffing and frame-continuation flags in the last PES header byte. Every
// finished frame goes to the HIK PS reader's OutputFrame.
#ifndef KAVRO_QUARN_STREAMANALZYER_HIK_MPEG2PSDEMUX_H
#define KAVRO_QUARN_STREAMANALZYER_HIK_MPEG2PSDEMUX_H

#include <cstdint>

#include "IAnalyzer/FrameInfo.h"
#include "StreamAnalzyer/HIK/HIKDefine.h"
#include "StreamAnalzyer/HIK/HIKDescriptor.h"

namespace Kavro { namespace Quarn {

class CESParser;
class CHikPsStream;

enum DATA_TYPE {
    MULTI_DATA = 0,
    VIDEO_DATA = 1,
    AUDIO_DATA = 2,
    PRIVATE_DATA = 3,
    VIDEO_PARA = 4,
    AUDIO_PARA = 5,
    PRIVATE_PARA = 6,
};

struct PS_STREAM_INFO {
    uint32_t encrypt_type;
    uint8_t dev_chan_id[16];
    PS_VIDEO_INFO video_info;
    PS_AUDIO_INFO audio_info;
};

struct PS_ES_INFO {
    uint32_t stream_map_count;  // 1 once a stream map was read
    uint32_t stream_mode;       // 1 video, 2 audio, 4 private stream listed
    uint32_t video_stream_type;
    uint32_t audio_stream_type;
    uint32_t privt_stream_type;
    PS_STREAM_INFO stream_info;
    PS_GLOBAL_TIME glb_time;
};

// Unit kinds.
enum PS_UNIT_KIND : uint32_t {
    PS_UNIT_B_FRAME = 0,  // video PES without PES priority
    PS_UNIT_P_FRAME = 1,  // after a pack header
    PS_UNIT_I_FRAME = 3,  // after a stream map
    PS_UNIT_AUDIO = 4,
    PS_UNIT_OTHER = 5,
};

struct PS_DEMUX {
    uint32_t output_type;
    uint32_t channel_num;
    uint32_t sys_clk_ref;     // SCR base / 2
    uint32_t encrypt;         // PES scrambling control
    uint32_t data_time_stamp; // PTS / 2 (45 kHz)
    uint32_t have_userdata;
    uint32_t userdata;
    PS_ES_INFO info;
};

class CMPEG2PSDemux {
public:
    static constexpr uint32_t kOK = 0;
    static constexpr uint32_t kNotDeliverable = 0x80000001u;
    static constexpr uint32_t kBadArgument = 0x80000003u;
    static constexpr uint32_t kBFrameOutsideGroup = 0x80000004u;
    static constexpr uint32_t kBufferFull = 0x80000005u;
    static constexpr uint32_t kDataBufferSize = 0xA00000u;
    static constexpr uint32_t kFrameBufferSize = 0x200000u;

    CMPEG2PSDemux();
    ~CMPEG2PSDemux();
    CMPEG2PSDemux(const CMPEG2PSDemux&) = delete;
    CMPEG2PSDemux& operator=(const CMPEG2PSDemux&) = delete;

    // Frees and allocates the input and frame buffers; a failed allocation leaves both freed.
    uint32_t InitDemux();
    void ReleaseDemux();
    void ResetDemux();
    void SetOutput(CHikPsStream* output) { m_pHikPsStream = output; }
    // The 40-byte media-info head ("IMKH").
    uint32_t SetDemuxPara(const uint8_t* header);
    // Appends the bytes and parses them; in VIDEO_DATA mode one input gives at most one frame.
    uint32_t InputData(DATA_TYPE type, const uint8_t* data, uint32_t length);

    static bool IsNewFrame(const PS_DEMUX& a, const PS_DEMUX& b);
    static bool IsAVC264(const PS_DEMUX& unit);
    static bool IsHevc(const PS_DEMUX& unit);
    static int GetEncodeType(uint32_t streamType);

    // Exposed for the checks of the date carry.
    static void ModifyGlobalTime(PS_GLOBAL_TIME& time, uint32_t stamp, uint32_t lastStamp);

private:
    void ParseStream();
    int ParsePES(const uint8_t* p, uint32_t n);
    int ParsePSH(const uint8_t* p, uint32_t n);
    int ParsePSM(const uint8_t* p, uint32_t n);
    bool ParseDescriptor(const uint8_t* p, uint32_t n);
    int ParseStreamDescriptor(const uint8_t* d, uint32_t n);
    int ParseDeviceDescriptor(const uint8_t* d, uint32_t n);
    int ParseVideoDescriptor(const uint8_t* d, uint32_t n);
    int ParseAudioDescriptor(const uint8_t* d, uint32_t n);
    int ParseVideoClipDescriptor(const uint8_t* d, uint32_t n);
    int SkipDescriptor(const uint8_t* d, uint32_t n);
    int SkipESPES(const uint8_t* p, uint32_t n);
    int ParseESPES(const uint8_t* p, uint32_t n);
    void AddToFrame(const uint8_t* p, uint32_t n);
    void ProcessUnit();
    static bool IsOutOfMonth(const PS_GLOBAL_TIME& time);
    void ProcessFrame(const PS_DEMUX& unit);
    uint32_t GetFrameInfo(const PS_DEMUX& unit);
    CESParser* GetEsParser(const uint8_t* frame, uint32_t len);
    int64_t FindPSH(uint32_t from) const;
    void SearchSyncInfo();
    void RecycleResidual();
    void ClearFrame();

    CHikPsStream* m_pHikPsStream;
    CESParser* m_pESParser;
    FrameInfo m_stFrameInfo;
    int m_videoEncodeType;
    uint8_t* m_pDataBuffer;
    uint8_t* m_pFrameBuffer;
    uint32_t m_dwLPos;
    uint32_t m_dwRPos;
    uint32_t m_dwFrameLen;
    PS_DEMUX m_stCurrentUnit;
    PS_DEMUX m_stLastUnit;
    bool m_bCheck;
    uint32_t m_dwFrameInPBBGroup;
    uint32_t m_dwLastVideoTimeStamp;
    HIK_MEDIA_INFO m_stMediaInfo;
    DATA_TYPE m_nDataType;
    // What the payloads in the frame buffer are: 0 none yet, 1 video, 2 audio, 3 other.
    int m_nFrameMedia;
};

} }  // namespace Kavro::Quarn

#endif
