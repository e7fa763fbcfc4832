// The WAV converter: PCM, G.711 and AAC frames go to the WAV writer as they are, or decoded
// to 16-bit PCM when "Set_Audio_Encode" asks for PCM (16).
#ifndef KAVRO_VOLMEX_WAVVOLMEX_H
#define KAVRO_VOLMEX_WAVVOLMEX_H

#include "AudioOnly/AudioOnlyVolmex.h"

namespace Kavro { namespace Volmex {

class CWAVVolmex : public CAudioOnlyVolmex {
public:
    CWAVVolmex(int nVXType, int nMuxType);

    // 0 for a frame written or not audio or of another channel; 2 for a codec WAV does not
    // hold; 7 when writing failed; else the writer's answer.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    // "Set_Audio_Encode" 14, 16, 22 or 26 (only 16 changes anything); 2 for another value.
    int SetParam(const char* key, long value) override;

private:
    CAudioChannelSelect m_select;
    int m_nUsetSetAudioEncode;
};

}}  // namespace Kavro::Volmex

#endif
