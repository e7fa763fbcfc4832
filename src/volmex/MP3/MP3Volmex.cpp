#include "MP3/MP3Volmex.h"

#include <cstring>

namespace Kavro { namespace Volmex {

namespace {

// The bit rate of the MP3 made from another codec: the source's rate says nothing about what
// MP3 needs, and 64 kbit/s of G.711 is more than a mono MPEG-2.5 frame can hold.
long Mp3BitRateFor(int sampleRate)
{
    if (sampleRate <= 12000) {
        return 32000;
    }
    return sampleRate <= 24000 ? 64000 : 128000;
}

}  // namespace

CMP3Volmex::CMP3Volmex(int nVXType, int nMuxType) : CAudioOnlyVolmex(nVXType, nMuxType), m_bRateSet(false)
{
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));
}

int CMP3Volmex::Volmex(void*, int&, QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->frameType != QN_FRAME_TYPE_AUDIO || m_hPackage == nullptr) {
        return Finish(0);
    }
    if (!m_bRateSet && frame->frameEncodeType != BL_ENCODE_AUDIO_MP3) {
        m_AudioTran.SetParam("audio_bitrate", Mp3BitRateFor(frame->samplesPerSec));
        m_bRateSet = true;
    }
    const int r = ToCodec(frame, BL_ENCODE_AUDIO_MP3, "audio_encode_mp3", m_subFrames);
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    SubFrameSend how;
    how.channelInfo = true;
    SendSubFrames(m_hPackage, rec, *frame, m_subFrames, how, 0);
    return Finish(r);
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_MP3, CMP3Volmex)
