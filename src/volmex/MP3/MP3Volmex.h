// The MP3 converter: every audio codec but MP3 is transcoded to MP3; the MP3 frames go to
// the MP3 writer.
#ifndef KAVRO_VOLMEX_MP3VOLMEX_H
#define KAVRO_VOLMEX_MP3VOLMEX_H

#include "AudioOnly/AudioOnlyVolmex.h"

namespace Kavro { namespace Volmex {

class CMP3Volmex : public CAudioOnlyVolmex {
public:
    CMP3Volmex(int nVXType, int nMuxType);

    // 0 for a frame written (or completing no MP3 frame yet) or not audio; the transcoder's
    // answer when it failed; 7 when writing failed.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;

private:
    Audio_FrameInfo m_subFrames;
    bool m_bRateSet;  // the transcoder's bit rate chosen, at the first frame to transcode
};

}}  // namespace Kavro::Volmex

#endif
