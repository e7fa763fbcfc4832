// The ADTS AAC converter: every audio codec but AAC is transcoded to AAC, and the ADTS frames
// are written back to back without a writer.
#ifndef KAVRO_VOLMEX_AACVOLMEX_H
#define KAVRO_VOLMEX_AACVOLMEX_H

#include <cstdint>

#include "AudioOnly/AudioOnlyVolmex.h"

namespace Kavro { namespace Volmex {

class CAACVolmex : public CAudioOnlyVolmex {
public:
    CAACVolmex(int nVXType, int nMuxType);

    // As the MP3 converter, with AAC.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;

private:
    int64_t m_nPos;  // bytes written so far
    Audio_FrameInfo m_subFrames;
};

}}  // namespace Kavro::Volmex

#endif
