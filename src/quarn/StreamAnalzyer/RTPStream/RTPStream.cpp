/*
 * Sorts RTP packets by payload type into a video and an audio container, which gather them and
 * report to the callback of the current parse. ParseData takes the input as one packet and
 * Dispatch reads its header and picks the container. SetParam must have set an encode type first,
 * since only that creates a container; until then matching packets are refused. Options meant for
 * the containers are kept in m_options as well, so they reach a container created later.
 */
#include "StreamAnalzyer/RTPStream/RTPStream.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

CRTPStream::CRTPStream()
    : m_pAudioMediaContainer(nullptr),
      m_pVideoMediaContainer(nullptr),
      m_nPayloadType(0),
      m_nEncodeType(0),
      m_nAudioPayloadType(0),
      m_nAudioEncodeType(0),
      m_nAudioSampleRate(0),
      m_nAudioChannels(0)
{
}

CRTPStream::~CRTPStream()
{
    delete m_pAudioMediaContainer;
    delete m_pVideoMediaContainer;
}

int CRTPStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    const int size = logicData->Size();
    const uint8_t* packet = size > 0 ? logicData->GetData(0, size) : nullptr;
    const int result = Dispatch(packet, size);
    // The input is consumed even when Dispatch refused it, so a bad packet is neither parsed again
    // nor joined to the next one. This comes last because packet points to bytes obtained from
    // logicData.
    logicData->SetCurParseIndex(size);
    return result;
}

int CRTPStream::Dispatch(const uint8_t* packet, int len)
{
    // 12 bytes is the fixed RTP header, and the top two bits of the first byte are the version:
    // 0x80 >> 6 gives 2.
    if (packet == nullptr || len < 12 || (packet[0] >> 6) != 2) return QN_ERROR_PARAMETER;
    // The second byte holds the marker bit above seven bits of payload type: 0xE0 gives type 96
    // with the marker set.
    const int32_t pt = packet[1] & 0x7F;
    const bool marker = (packet[1] & 0x80) != 0;
    // Both types start at 0, so before they are set only payload type 0 passes. If both hold the
    // same nonzero type, the packet goes to video.
    if (pt != m_nPayloadType && pt != m_nAudioPayloadType) return QN_ERROR_PARAMETER;
    // Payload type 0 (G.711 mu-law) is always audio.
    if (pt != 0 && pt == m_nPayloadType) {
        if (m_pVideoMediaContainer == nullptr) return QN_ERROR_PARAMETER;
        m_pVideoMediaContainer->SetCallback(m_pFrameCallBack);
        m_pVideoMediaContainer->Push(packet, static_cast<unsigned>(len), QN_FRAME_TYPE_VIDEO);
        // The marker bit closes a picture, so packets are only gathered until it arrives.
        if (marker) m_pVideoMediaContainer->Decode();
        return QN_SUCCESS;
    }
    if (m_pAudioMediaContainer == nullptr) return QN_ERROR_PARAMETER;
    m_pAudioMediaContainer->SetCallback(m_pFrameCallBack);
    // Rate and channel count are handed over with each packet because SetParam only stores them; a
    // change takes effect at the next audio packet.
    m_pAudioMediaContainer->SetAudioSampleRate(m_nAudioSampleRate);
    m_pAudioMediaContainer->SetAuidoChannels(m_nAudioChannels);
    m_pAudioMediaContainer->Push(packet, static_cast<unsigned>(len), QN_FRAME_TYPE_AUDIO);
    // A container in immediate mode decodes after each packet, without waiting for a marker.
    if (m_pAudioMediaContainer->ImmediateMode() || marker) {
        m_pAudioMediaContainer->Decode(m_nAudioSampleRate, m_nAudioChannels);
    }
    return QN_SUCCESS;
}

void CRTPStream::SetVideoEncodeType(int32_t type)
{
    // Setting the codec it has keeps the container with its frame half built.
    if (type == m_nEncodeType && m_pVideoMediaContainer != nullptr) return;
    m_nEncodeType = type;
    // What the old container had gathered is lost with it. The new pointer may be null, which
    // ApplyOptions and Dispatch both check for.
    delete m_pVideoMediaContainer;
    m_pVideoMediaContainer = CreateVideoMediaContainer(type);
    // A new container has seen none of the earlier options, so they are applied here; this lets
    // the keys arrive in any order.
    ApplyOptions();
}

void CRTPStream::SetAudioEncodeType(int32_t type)
{
    if (type == m_nAudioEncodeType && m_pAudioMediaContainer != nullptr) return;
    m_nAudioEncodeType = type;
    delete m_pAudioMediaContainer;
    m_pAudioMediaContainer = CreateAudioMediaContainer(type);
    ApplyOptions();
}

void CRTPStream::ApplyOptions()
{
    if (m_pVideoMediaContainer != nullptr) m_pVideoMediaContainer->SetOptions(m_options);
    if (m_pAudioMediaContainer != nullptr) m_pAudioMediaContainer->SetOptions(m_options);
}

namespace {

// The keys and the reader field of each, in the order of the parameter block.
enum RtpKey {
    KEY_PAYLOAD_TYPE,
    KEY_ENCODE_TYPE,
    KEY_AUDIO_SAMPLE,
    KEY_AUDIO_CHANNELS,
    KEY_CHANNEL_COUNT,
    KEY_CHANNEL_ID,
    KEY_DISCARD_FLAG,
    KEY_AUDIO_PAYLOAD_TYPE,
    KEY_AUDIO_ENCODE_TYPE,
    KEY_DEINTER_LACE,
    KEY_FRAME_RATE,
    // Serves both as the length of kKeys and as the answer for an unknown key, so it must stay
    // last.
    KEY_NONE
};

// FindKey turns the index into an RtpKey, so the order must match the enum: "rtp_audio_sample" at
// index 2 is KEY_AUDIO_SAMPLE. A key added only to the enum would leave a null entry for strcmp to
// read.
const char* const kKeys[KEY_NONE] = {
    "rtp_payload_type",       "rtp_encode_type", "rtp_audio_sample",      "rtp_audio_channels",
    "rtp_channel_count",      "rtp_channel_id",  "rtp_discard_flag",      "rtp_audio_payload_type",
    "rtp_audio_encode_type",  "rtp_deinter_lace", "rtp_frame_rate",
};

RtpKey FindKey(const char* key)
{
    if (key == nullptr) return KEY_NONE;
    for (int i = 0; i < KEY_NONE; ++i) {
        if (std::strcmp(key, kKeys[i]) == 0) return static_cast<RtpKey>(i);
    }
    return KEY_NONE;
}

}  // namespace

int CRTPStream::SetParam(const char* key, long value)
{
    const int32_t v = static_cast<int32_t>(value);
    switch (FindKey(key)) {
    case KEY_PAYLOAD_TYPE: m_nPayloadType = v; break;
    case KEY_ENCODE_TYPE: SetVideoEncodeType(v); break;
    case KEY_AUDIO_SAMPLE: m_nAudioSampleRate = v; break;
    case KEY_AUDIO_CHANNELS: m_nAudioChannels = v; break;
    case KEY_CHANNEL_COUNT: m_options.nChannelCount = v; ApplyOptions(); break;
    case KEY_CHANNEL_ID: m_options.nChannelId = v; ApplyOptions(); break;
    // Any nonzero value counts as set, and GetParam then reports it as 1.
    case KEY_DISCARD_FLAG: m_options.bDiscardFlag = v != 0; ApplyOptions(); break;
    case KEY_AUDIO_PAYLOAD_TYPE: m_nAudioPayloadType = v; break;
    case KEY_AUDIO_ENCODE_TYPE: SetAudioEncodeType(v); break;
    case KEY_DEINTER_LACE: m_options.nDeinterlace = v; ApplyOptions(); break;
    case KEY_FRAME_RATE: m_options.nFrameRate = v; ApplyOptions(); break;
    default: return 1;
    }
    return QN_SUCCESS;
}

int CRTPStream::GetParam(const char* key, long& value)
{
    switch (FindKey(key)) {
    case KEY_PAYLOAD_TYPE: value = m_nPayloadType; break;
    case KEY_ENCODE_TYPE: value = m_nEncodeType; break;
    case KEY_AUDIO_SAMPLE: value = m_nAudioSampleRate; break;
    case KEY_AUDIO_CHANNELS: value = m_nAudioChannels; break;
    case KEY_CHANNEL_COUNT: value = m_options.nChannelCount; break;
    case KEY_CHANNEL_ID: value = m_options.nChannelId; break;
    case KEY_DISCARD_FLAG: value = m_options.bDiscardFlag ? 1 : 0; break;
    case KEY_AUDIO_PAYLOAD_TYPE: value = m_nAudioPayloadType; break;
    case KEY_AUDIO_ENCODE_TYPE: value = m_nAudioEncodeType; break;
    case KEY_DEINTER_LACE: value = m_options.nDeinterlace; break;
    case KEY_FRAME_RATE: value = m_options.nFrameRate; break;
    // For an unknown or null key, value is left untouched.
    default: return 1;
    }
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
