/*
 * Turns audio frames into writer records one at a time. A frame is filtered by type, decoded to
 * PCM if that was asked for, checked by codec and then by channel, and handed to the writer.
 * SetParam only stores the requested codec, so a change applies from the next frame on.
 */
#include "WAV/WAVVolmex.h"

#include <cstring>

namespace Kavro { namespace Volmex {

namespace {

bool WavCarries(int codec)
{
    switch (codec) {
    case 7: case 10: case 14: case 16: case 22: case 26: return true;
    default: return false;
    }
}

}  // namespace

CWAVVolmex::CWAVVolmex(int nVXType, int nMuxType) : CAudioOnlyVolmex(nVXType, nMuxType), m_nUsetSetAudioEncode(0) {}

int CWAVVolmex::Volmex(void*, int&, QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->frameType != QN_FRAME_TYPE_AUDIO || m_hPackage == nullptr) {
        return Finish(0);
    }
    if (m_nUsetSetAudioEncode == 16 && frame->frameEncodeType != 16) {
        // A frame the transcoder cannot decode goes on as it came.
        Audio_FrameInfo list;
        std::memset(&list, 0, sizeof(list));
        m_AudioTran.OutDecode(frame, &list);
    }
    // Tested after the decode step, so it judges the codec the frame carries by then. It also runs
    // before the channel check: an unlisted codec gives 2 even on a channel that is not selected.
    if (!WavCarries(frame->frameEncodeType)) {
        return Finish(2);
    }
    if (!m_select.Pass(*frame)) {
        return Finish(0);
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    rec.frame_sub_type = 0;
    rec.frame_pointer = frame->streamPointer;
    // A negative length becomes 0; cast directly, -1 would turn into 4294967295 bytes.
    rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
    rec.frame_encode = static_cast<uint32_t>(frame->frameEncodeType);
    rec.channels = static_cast<uint32_t>(frame->channels);
    rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
    rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
    return Finish(BL_InputFrame(m_hPackage, &rec));
}

int CWAVVolmex::SetParam(const char* key, long value)
{
    // An unknown or null key answers 0, the same as an accepted value.
    if (key == nullptr || std::strcmp(key, "Set_Audio_Encode") != 0) {
        return 0;
    }
    if (value != 14 && value != 16 && value != 22 && value != 26) {
        return 2;
    }
    m_nUsetSetAudioEncode = static_cast<int>(value);
    return 0;
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_WAV, CWAVVolmex)
