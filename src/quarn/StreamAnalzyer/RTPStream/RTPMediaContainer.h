// Frame assembly of the RTP reader: one container per medium takes the packets of its
// payload type, checks their headers, depacketises the payload and delivers each finished
// frame to the frame callback.
#ifndef KAVRO_QUARN_STREAMANALZYER_RTPSTREAM_RTPMEDIACONTAINER_H
#define KAVRO_QUARN_STREAMANALZYER_RTPSTREAM_RTPMEDIACONTAINER_H

#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/DynamicBuffer.h"
#include "StreamAnalzyer/RTPStream/RTPDecodeTime.h"
#include "Tools/CalculateTime.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
// The fixed RTP header as received; multi-byte fields big-endian.
struct RTPHeader {
    uint8_t cc : 4;
    uint8_t x : 1;
    uint8_t p : 1;
    uint8_t version : 2;
    uint8_t pt : 7;
    uint8_t m : 1;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
};
#pragma pack(pop)
static_assert(sizeof(RTPHeader) == 12, "RTPHeader is the 12-byte fixed header");

// The option values a container takes from the reader when it is made and on each change.
struct RTPContainerOptions {
    int32_t nChannelCount = 0;
    int32_t nChannelId = 0;
    int32_t nDeinterlace = 0;
    int32_t nFrameRate = 0;
    bool bDiscardFlag = false;
};

class CRTPMediaContainer {
public:
    // Largest frame assembled; the packets of a larger one are dropped up to its end.
    static const int kMaxFrameBytes = 32 * 1024 * 1024;

    CRTPMediaContainer();
    virtual ~CRTPMediaContainer();
    CRTPMediaContainer(const CRTPMediaContainer&) = delete;
    CRTPMediaContainer& operator=(const CRTPMediaContainer&) = delete;

    // One whole RTP packet of the container's medium (frame type 1 video, 2 audio).
    virtual void Push(const uint8_t* packet, unsigned len, int frameType) = 0;
    // Video: ends the frame at a marker packet. Audio: delivers the packet's frames.
    virtual int Decode() = 0;
    virtual int Decode(int sampleRate, int channels) = 0;
    virtual void SetAuidoChannels(int channels) { (void)channels; }
    virtual int GetAudioChannels() { return 0; }

    void SetCallback(IFrameCallBack* callback) { m_pFrameCallback = callback; }
    void SetAudioSampleRate(int32_t rate) { m_nAudioSampleRate = rate; }
    void SetOptions(const RTPContainerOptions& options);
    bool ImmediateMode() const { return m_bImmediateMode; }

protected:
    // The payload of the last accepted packet.
    struct Payload {
        const uint8_t* p;
        uint32_t len;
        uint32_t ts;
        bool marker;
    };

    // Checks the packet's header and notes its sequence number, time stamp and source;
    // false (and the frame being assembled dropped) for a packet whose header does not
    // fit its bytes or that carries no payload.
    bool ExtractHeader(const uint8_t* packet, unsigned len, int frameType, Payload& payload);
    // Drops the frame being assembled.
    virtual void Clear();
    // Appends to the frame being assembled; false (the frame dropped) past the size cap.
    bool Append(const uint8_t* p, uint32_t n);
    bool AppendStartCode();
    uint8_t* Data() const { return m_pDynamicBuffer != nullptr ? m_pDynamicBuffer->GetBuffer() : nullptr; }
    uint32_t DataLen() const;
    // Starts a new frame buffer; false when it cannot be allocated.
    bool Renew();
    // True when the packet does not follow the previous one of its side (16-bit numbers).
    bool SequenceGap() const;
    void Deliver(FrameInfo& frame);

    bool m_bImmediateMode;
    CDynamicBuffer* m_pDynamicBuffer;
    RTPHeader m_RTPHeader;
    int32_t m_nExtensionLength;
    int32_t m_nPaddingLength;
    int32_t m_nTotalHeaderLength;
    int32_t m_nPayloadLength;
    uint32_t m_nSequenceNumber;
    uint32_t m_nPreviousSequenceNumber;
    bool m_bHaveSequence;
    bool m_bSequenceDisorder;
    // A packet of another source: the frame in assembly is dropped and the clock carried over.
    bool m_bSourceChanged;
    uint32_t m_nSsrc;
    bool m_bOversized;  // the frame passed the cap: dropped up to its end
    IFrameCallBack* m_pFrameCallback;
    uint32_t m_nVideoCount;
    uint32_t m_nAudioCount;
    uint32_t m_nVideoRTPCount;
    uint32_t m_nAudioRTPCount;
    uint32_t m_nTimestamp;
    int32_t m_nAudioSampleRate;
    int32_t m_nChannelCount;
    int32_t m_nChannelId;
    int32_t m_nDeinter_lace;
    int32_t m_nFrameRate;
    bool m_bDiscardFlag;
    uint32_t m_gBaseTime;
};

class CRTPVideoContainer : public CRTPMediaContainer {
public:
    explicit CRTPVideoContainer(int encodeType);
    ~CRTPVideoContainer() override;

    void Push(const uint8_t* packet, unsigned len, int frameType) override;
    int Decode() override;
    int Decode(int, int) override { return 1; }

private:
    void Clear() override;
    void PushH264(const uint8_t* p, uint32_t len);
    void PushH265(const uint8_t* p, uint32_t len);
    void PushMPEG2(const uint8_t* p, uint32_t len);
    // One NAL unit behind a start code.
    void AppendNal(const uint8_t* p, uint32_t len, bool slice);
    // The units of an aggregation packet, each behind a 16-bit size and skip bytes that
    // follow the size; a size past the payload ends the packet.
    void AppendAggregated(const uint8_t* p, uint32_t len, uint32_t skip, bool h264);
    // A fragment: a start fragment opens the unit with the rebuilt header, a later one is
    // joined only to a unit whose start was seen.
    void AppendFragment(bool start, bool end, const uint8_t* header, uint32_t headerLen, const uint8_t* p,
                        uint32_t len, bool slice);
    bool CreateParser();
    int32_t FrameTime(uint32_t ts);

    bool m_bDecodeDone;
    CESParser* m_hParser;
    bool m_bContainFrameContent;
    bool m_bInFragment;
    int32_t m_nVideoEncodeType;
    CCalculateTime m_Calculate;
    bool m_bTimeStarted;
    int64_t m_nTicks;       // 90 kHz ticks since the first delivered frame
    int32_t m_nLastStep;    // the last tick step, carried over a change of source
    uint32_t m_nVideoPrePts;
    CRTPDecodeTime m_decodeTime;  // H.264 and H.265 only
};

class CRTPAudioContainer : public CRTPMediaContainer {
public:
    explicit CRTPAudioContainer(int encodeType);
    ~CRTPAudioContainer() override;

    void Push(const uint8_t* packet, unsigned len, int frameType) override;
    int Decode() override { return 1; }
    int Decode(int sampleRate, int channels) override;
    void SetAuidoChannels(int channels) override { m_nRtpAudioChannels = channels; }
    int GetAudioChannels() override { return m_nRtpAudioChannels; }

private:
    // One frame of the packet in the buffer: its bytes and its place after the packet's
    // time in samples.
    struct Unit {
        uint32_t offset;
        uint32_t len;
        uint32_t samples;
    };

    void Clear() override;
    void PushAAC(const Payload& payload);
    void PushMPA(const Payload& payload);
    bool AppendADTS(uint32_t auSize);
    void AddUnit(uint32_t offset, uint32_t len, uint32_t samples);
    // Moves the clock on to the packet's time stamp and answers its tick count.
    int64_t PacketClock(uint32_t ts, int rate, int channels);
    // The time in ms of a frame this many samples after the packet's tick count.
    int32_t ClockMs(int64_t ticks, uint32_t samples, int rate) const;
    // Whether the step fits a 90 kHz clock and not the sample rate; three such steps in a
    // row switch the clock.
    void NoteTevikStep(int32_t step, int rate, int channels);
    uint32_t PacketDurationMs(int rate, int channels);

    bool m_bDecodeDone;
    int32_t m_nAudioEncodeType;
    int32_t m_nRtpAudioChannels;
    std::vector<Unit> m_units;
    // An AAC access unit larger than its packet: bytes still to come and its time stamp.
    uint32_t m_nAUPending;
    uint32_t m_nAUSize;
    uint32_t m_nAUTimestamp;
    bool m_bTimeStarted;
    uint32_t m_nAudioPrePts;
    int32_t m_nLastStep;
    // Clock: ms at the last change of clock rate plus ticks of that rate since then.
    int64_t m_nClockBaseMs;
    int64_t m_nClockTicks;
    int64_t m_nClockRate;
    bool m_bTevikType;          // the RTP clock runs at 90 kHz, not at the sample rate
    int32_t m_nTevikIntervals;  // steps in a row that fit 90 kHz and not the rate
};

// The container of a codec, or null for a codec the reader does not take.
CRTPMediaContainer* CreateVideoMediaContainer(int encodeType);
CRTPMediaContainer* CreateAudioMediaContainer(int encodeType);

}}  // namespace Kavro::Quarn

#endif
