// Stream reader of RTP: the caller hands it one RTP packet per parse. Packets of the video
// payload type go to the video container, those of the audio payload type (or 0) to the
// audio container, each set up by the "rtp_*" options.
#ifndef KAVRO_QUARN_STREAMANALZYER_RTPSTREAM_RTPSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RTPSTREAM_RTPSTREAM_H

#include <cstdint>

#include "StreamAnalzyer/RTPStream/RTPMediaContainer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

class CRTPStream : public CStreamParseBase, public IFrameCallBack {
public:
    CRTPStream();
    ~CRTPStream() override;

    // The whole input of the call is one packet and is consumed whole: 0, or 6 for a
    // packet that is not RTP or has no container.
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_RTP; }
    // The "rtp_*" keys; 0 for a key taken, 1 for another.
    int SetParam(const char* key, long value) override;
    int GetParam(const char* key, long& value) override;

    bool CheckFrameID(int) override { return true; }
    bool IsBorderID(int) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    int OnFrame(FrameInfo*, ExtKVAVIFrameInfo*, void*) override { return 0; }

private:
    int Dispatch(const uint8_t* packet, int len);
    // A container for the codec replaces the old one, unless the codec is the same.
    void SetVideoEncodeType(int32_t type);
    void SetAudioEncodeType(int32_t type);
    void ApplyOptions();

    CRTPMediaContainer* m_pAudioMediaContainer;
    CRTPMediaContainer* m_pVideoMediaContainer;
    int32_t m_nPayloadType;
    int32_t m_nEncodeType;
    int32_t m_nAudioPayloadType;
    int32_t m_nAudioEncodeType;
    int32_t m_nAudioSampleRate;
    int32_t m_nAudioChannels;
    RTPContainerOptions m_options;
};

}}  // namespace Kavro::Quarn

#endif
