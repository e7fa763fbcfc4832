// Reader of MPEG-2 program streams: cuts the input into packs, walks the PES packets of
// each pack, learns the elementary streams from the stream map (with the maker's "KVES"
// blocks and date descriptor and HIK's descriptors) and hands out one audio frame per
// audio PES and one video frame per access unit.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_PSSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_PSSTREAM_H

#include <cstdint>
#include <list>
#include <map>

#include "AudioParser/AVTool.h"
#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/LinkedBuffer.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/HIK/HIKDefine.h"
#include "StreamAnalzyer/MPEG-2/CutFrames.h"
#include "StreamAnalzyer/MPEG-2/PESPacket.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/CalculateTime.h"

namespace Kavro { namespace Quarn {

// The maker's "KVES" blocks, decoded (host order, bias removed).
struct PS_ES_Video_Info {
    uint32_t ScanID;
    uint16_t Version;
    uint16_t EncodeType;
    uint16_t Width;
    uint16_t Height;
    uint16_t RateValue;
    uint16_t RateDenominator;
    QN_DATE_TIME DateTime;
};

struct PS_ES_Audio_Info {
    uint32_t ScanID;
    uint16_t Version;
    uint16_t EncodeType;
    uint32_t SampleRate;
    uint16_t SampleDepth;
    uint16_t Channel;
    QN_DATE_TIME DateTime;
};

// HIK's stream map descriptors 0x40 to 0x43, decoded.
struct PS_HIK_STREAM {
    QN_TIME time;
    uint8_t encrypt_type;
};

struct PS_HIK_DEVICE {
    uint8_t device_id[16];
};

struct PS_HIK_VIDEO {
    uint16_t width;
    uint16_t height;
    uint8_t interlace;
    uint8_t b_frame;
    uint8_t use_e_frame;
    uint8_t max_ref_num;
    uint32_t time_info;  // frame duration, 90 kHz
    uint8_t fixed_frame_rate;
};

struct PS_HIK_AUDIO {
    uint16_t frame_len;
    uint8_t audio_num;
    uint32_t sample_rate;
    uint32_t bit_rate;
};

struct QN_POSRANGE {
    int64_t start;  // first byte
    int64_t end;    // last byte
};

// Told of the audio and video PES packets of the packs a file reader walks, before each is
// handled: its start in the pack and its length (cut at the pack end).
class IPSPesListener {
public:
    virtual ~IPSPesListener() = default;
    virtual void OnPes(bool video, int start, int len) = 0;
};

class CPSStream : public CStreamParseBase, public IFrameCallBack {
public:
    // The most input kept for frames that have not come out yet (a stream without video
    // frames never makes input discardable otherwise).
    static const int kMaxRetainedBytes = 5 * 1024 * 1024;
    // The longest pack waited for; a longer one loses its header and is scanned through.
    static const int kMaxPackBytes = 32 * 1024 * 1024;

    CPSStream();
    ~CPSStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return m_nStreamType; }
    int SetParam(const char* key, long value) override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    void SetInfoProcCallback(fQNInfoCallback callback, void* user) override;
    void SeekClear() override;
    void SetVideoNumber(int number) override { m_nVideoFrameNumber = number; }

    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool CheckFrameTimeID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    void DoInit() override;
    bool GetFrameTime(CLogicData* logicData, int& pos, long& time) override;
    bool GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos) override;
    bool GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType) override;

    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;

    // The 40-byte media-info head of HIK's PS ("IMKH"...).
    void SetHIKMediaInfo(const uint8_t* head);

    // Appends the payloads of the PES packets 0x1BD, 0x1BF, 0x1C0 and 0x1E0 of one packet
    // to out; -1 for fewer than 7 bytes or null arguments, else 0.
    static int GetPayloadFromPacket(const uint8_t* packet, int len, CDynamicBuffer* out);

    // Walks one whole pack read from a file: frames go to sink (frame pointers left null),
    // and listener hears of each audio and video PES first.
    void WalkFilePack(uint8_t* pack, int len, IPSPesListener* listener, IFrameCallBack* sink);
    // Hands on the video frame the cutter still holds at the end of the file's packs.
    void FlushFileWalk();

private:
    void WalkPack(uint8_t* pack, int len);
    void TellPes(bool video, int start, const uint8_t* pes, int avail);
    int ParsePSMapTable(uint8_t* psm, int avail);
    void ParseDescriptor(const uint8_t* data, int len, uint32_t id);
    bool ParseHIKDescriptor(const uint8_t* d, int size, uint8_t tag);
    // The codec of a stream the stream map does not name, from its first payload that
    // tells it; a map entry, when present, wins.
    void GuessVideoCodec(uint8_t* pes, int avail);
    void GuessAudioCodec(const uint8_t* pes, const uint8_t* payload, uint32_t len);
    // Offset of the first MPEG audio frame header in the payload (len when none), with
    // its layer.
    static uint32_t FindMpegAudioHeader(const uint8_t* payload, uint32_t len, int* layer = nullptr);
    int BuildAndCallBackVideoFrame(uint8_t* pes, int avail);
    int BuildAndCallBackAudioFrame(uint8_t* pes, int avail, uint32_t id);
    bool IsAudioStartCode(uint32_t id);
    bool IsVideoStartCode(uint32_t id);
    void ReportUnsupported(int code, uint8_t streamType);
    void OnVideoFrame(FrameInfo* frame);
    void SetPackBytes(FrameInfo* frame);
    void ModifyGlobalTime(FrameInfo* frame);
    int SetIndexInLogicData();
    // Skips the packet at p inside the pack being built; false (with m_nOffset set) when
    // more data is needed.
    bool SkipPacket(int p, int start, int size, bool trusted, int& next);
    void UpdateCutterCodec();
    // Hands the current PES times to the frame being cut (the previous pair).
    void ShiftVideoTimes();

    int m_nStreamType;
    bool m_nAutoDetectVideoEncodeType;
    bool m_nDropFramesBeforePSMap;
    bool m_nDropFramesBeforeI;
    bool m_nFindIFrame;
    uint64_t m_nPreVideoPTS;
    uint64_t m_nCurVideoPTS;
    // Decode times beside the PTS pair, valid where the PES carried one.
    uint64_t m_nPreVideoDTS = 0;
    uint64_t m_nCurVideoDTS = 0;
    bool m_bPreVideoDTS = false;
    bool m_bCurVideoDTS = false;
    bool m_bVideoDecodeTimes = false;  // a video PES carried a DTS
    CPesTimeLine m_timeLine;
    uint64_t m_dwLastVideoTimeStamp;
    uint64_t m_dwLastAudioTimeStamp;
    uint64_t m_dwVideoLastDuration;
    uint64_t m_dwAudioLastDuration;
    PS_ES_Video_Info* m_pKVVideoInfo;
    PS_ES_Audio_Info* m_pKVAudioInfo;
    PS_HIK_STREAM* m_pHIKStream;
    PS_HIK_DEVICE* m_pHIKDevice;
    PS_HIK_VIDEO* m_pHIKVideo;
    PS_HIK_AUDIO* m_pHIKAudio;
    HIK_MEDIA_INFO* m_pHIKMediaInfo;
    QN_TIME m_nCurDate;
    QN_TIME m_nPreDate;
    FrameInfo m_nPreIFrameInfo;
    QN_TIME m_nCurIFrameDate;
    int m_nVideoFrameNumber;
    int m_nAudioFrameNumber;
    int m_audioCurEncodeType;
    int m_videoCurEncodeType;
    int m_nOffset;
    CCutFrames m_cutToFrames;
    CLinkedBuffer m_frameListBuffer;
    std::map<uint32_t, uint8_t> m_streamTypeToIDMap;
    int m_nHIKVideoSubType;
    uint8_t m_nVideoErrorFlag;
    PSAudioInfo m_nAudioInfo;
    CCalculateTime m_Calculate;
    CPesRate m_rate;  // the exact video frame rate from the PES time steps
    std::list<QN_POSRANGE> m_lsPerVideoPos;
    CLogicData* m_logicDataParse;
    QN_POSRANGE m_framePos;
    int64_t m_nNeedDel;
    int m_nNeedShift;
    bool m_bIsPacket;
    uint32_t m_nAudioTotalChannel;
    uint32_t m_nAudioCurChannel;
    bool m_bGotVideoPes;
    // Where the scan of the last parse call stopped: the pack header still being built,
    // or -1 when none was found.
    int m_nPendingPack;
    uint8_t m_flushMark[4];
    // The logic data the scan positions refer to, and its clear count then: positions
    // kept for other data (or for data cleared since) are dropped.
    const CLogicData* m_pPositionsData;
    uint32_t m_nPositionsClearCount;
    IPSPesListener* m_pPesListener = nullptr;
    int32_t m_nLastVideoRate = 0;  // the rate the last video frame went out with  // set while a file reader's pack is walked
};

} }  // namespace Kavro::Quarn

#endif
