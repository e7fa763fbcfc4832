// What the audio-only converters (WAV, ADTS AAC, MP3) share: the sink (the positioned
// callback, else their own output file), the optional writer with its header and tail
// steps, and the answer 7 for output that could not be written.
#ifndef KAVRO_VOLMEX_AUDIOONLYVOLMEX_H
#define KAVRO_VOLMEX_AUDIOONLYVOLMEX_H

#include <cstdint>

#include "AudioTrans/AudioTrans.h"
#include "Policy/ConvSink.h"
#include "Policy/FramePolicy.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CAudioOnlyVolmex : public IVolmex {
public:
    // nMuxType: the writer's stream type, -1 for a converter that writes its frames itself.
    CAudioOnlyVolmex(int nVXType, int nMuxType);
    ~CAudioOnlyVolmex() override;
    CAudioOnlyVolmex(const CAudioOnlyVolmex&) = delete;
    CAudioOnlyVolmex& operator=(const CAudioOnlyVolmex&) = delete;

    int TypeID() override { return m_nType; }
    // A non-null path opens the own output file (-1 when it cannot); the writer's header
    // follows. 0 otherwise.
    int CreateContxt(void* pContext, int nParam) override;
    // A null callback changes nothing; always 0.
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    // The writer's tail and the own file closed; 7 when output could not be written.
    int EndInput() override;

    // The sink of every piece of output.
    int DataCB(BLOutputData* data);
    // Frames the transcoder could not bring to the target codec; dropped, never written.
    uint64_t DroppedFrames() const { return m_nDropped; }

protected:
    // The frame's answer, or 7 when output failed since the last frame.
    int Finish(int answer);
    // Brings an audio frame to the target codec (26 or 33) unless it is in it already; list
    // gets the pieces to write. Answers the transcoder's answer; a failed or foreign result
    // leaves the list empty and counts the frame as dropped.
    int ToCodec(QN_FRAME_INFO* frame, int codec, const char* setting, Audio_FrameInfo& list);

    int m_nType;
    BL_HANDLE m_hPackage;
    CConvSink m_sink;
    CAudioTrans m_AudioTran;
    uint64_t m_nDropped;
};

}}  // namespace Kavro::Volmex

#endif
