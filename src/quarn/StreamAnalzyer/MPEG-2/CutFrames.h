// Video frame cutter of the MPEG-2 readers: joins video PES payloads into whole frames.
// Codecs the elementary-stream parsers know are cut at payload starts, as long as every
// payload starts a unit; once one continues a unit (ffmpeg fills 2048-byte packs, and an
// access unit may begin anywhere in them), MPEG-4, H.264, MPEG-2 and H.265 are cut by the
// raw stream reader of the codec run over the payloads as one byte stream. Vendor codecs
// (numbers above 36) follow the frame-unit flags of the PES headers.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_CUTFRAMES_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_CUTFRAMES_H

#include <cstdint>
#include <deque>
#include <memory>

#include "ESParse/ESParser.h"
#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"

namespace Kavro { namespace Quarn {

// The time stamps of one PES header (90 kHz); pts 0 when it carries none.
struct PesTimes {
    uint64_t pts = 0;
    uint64_t dts = 0;
    bool hasDts = false;
};

class CCutFrames {
public:
    CCutFrames();
    ~CCutFrames();
    CCutFrames(const CCutFrames&) = delete;
    CCutFrames& operator=(const CCutFrames&) = delete;

    void SetFrameListener(IFrameCallBack* listener);
    void SetInfoProcCallback(fQNInfoCallback callback, void* user);

    // Records type as pending when it differs from the current one; answers the
    // current parser's encode type, or 0 without a parser.
    int GetEncodeType(int type);
    // Makes a pending encode type current and builds its parser.
    void UpdateStream();
    // Takes one PES payload with the times of its header. 0, or 13 for a null payload, a
    // codec without a parser or a buffer that cannot grow.
    int InsertVideoPayload(QN_PES_PAYLOAD_INFO* info, const PesTimes& times = PesTimes());
    // While access units cut wherever they begin are handed to the listener: true, with
    // the times of the PES in whose payload the unit's first byte lies when it is the first
    // unit to begin there (pts 0 otherwise). False for frames cut at payload starts.
    bool GetUnitTimes(PesTimes& times) const;
    // Hands the buffered data out as a last frame; 0.
    int FlushBuffer();
    // Empties the buffer; parser and encode type stay.
    void SeekClear();
    // Hands the buffer out at once when it holds a whole picture.
    int RapidCallBack();

    // Offset of the first 3- or 4-byte start code followed by a parameter set of the
    // codec (4 H.264, 12 H.265, 11 SVAC); -1 when none.
    static int FindIFrame(const uint8_t* data, int len, int type);
    static int H264_FindIFrame(const uint8_t* data, int len);
    static int H265_FindIFrame(const uint8_t* data, int len);
    static int SVAC_FindIFrame(const uint8_t* data, int len);
    static bool SVAC_IsStartWithNewFrame(const uint8_t* p, uint32_t len);

    CESParser* m_pEsParser;
    int m_frameEncodeType;
    IFrameCallBack* m_framListener;
    CDynamicBuffer m_dynamicBuffer;
    bool m_nIsStartOfFrame;
    bool m_nChange;
    int m_nPreFrameEncodeType;
    bool m_bPreParse;
    FrameInfo m_VideoframeInfo;
    fQNInfoCallback m_pfInfoCallback;
    void* m_pInfoUserData;

private:
    // Hands the raw reader's access units to the listener as the cutter's frames.
    class CUnitSink : public IFrameCallBack {
    public:
        explicit CUnitSink(CCutFrames& owner) : m_owner(owner) {}
        int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;

    private:
        CCutFrames& m_owner;
    };

    static bool CutsByUnitReader(int type);
    // Start code at the payload start (after zero bytes).
    static bool BeginsWithStartCode(const uint8_t* p, uint32_t len);
    int InsertIntoUnitReader(QN_PES_PAYLOAD_INFO* info, const PesTimes& times);
    // The times a unit beginning at this position of the unit stream takes.
    PesTimes TimesOfUnitAt(int64_t pos);
    // Delivers what the raw reader still holds and drops it.
    void EndUnitReader();
    void ClearUnitStream();

    std::unique_ptr<IStreamAnalzyer> m_pUnitReader;
    int m_nUnitReaderType;
    bool m_bUnitMode;  // access units are cut by the raw reader
    CLogicData m_unitData;
    CUnitSink m_unitSink;
    // Where each payload starts in the unit stream, with its header's times; the first
    // unit to begin in a payload takes them.
    struct UnitPayload {
        int64_t pos;
        PesTimes times;
        bool taken;
    };
    std::deque<UnitPayload> m_unitPayloads;
    int64_t m_nUnitBytes;  // bytes given to the unit stream since it began
    bool m_bInUnitFrame;   // a unit frame is being handed to the listener
    PesTimes m_unitFrameTimes;
    PesTimes m_payloadTimes;   // of the payload being taken
    PesTimes m_gatheredTimes;  // of the payload that began the frame gathered so far

    int CreateESParser();
    bool IsNextFrameStart(const uint8_t* payload, uint32_t len);
    bool IsTotalFrame();
    int Append(const QN_PES_PAYLOAD_INFO* info);
    void Deliver(FrameInfo& frame);
    void ResetFrame();
};

} }  // namespace Kavro::Quarn

#endif
