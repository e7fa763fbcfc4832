// The ASF converter: the demuxer's frames as an ASF file with an index (positioned
// callback or own file) or as an ASF broadcast for the plain packets callback. Video,
// 16-bit PCM and AAC pass; 8-bit PCM is widened; G.711 stays at or is brought to 8000 Hz
// mono; every other codec is transcoded to AAC.
#ifndef KAVRO_VOLMEX_ASFVOLMEX_H
#define KAVRO_VOLMEX_ASFVOLMEX_H

#include "AudioTrans/AudioTrans.h"
#include "Policy/ConvSink.h"
#include "Policy/FramePolicy.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CASFVolmex : public IVolmex {
public:
    CASFVolmex(int nVXType, int nMuxType);
    ~CASFVolmex() override;
    CASFVolmex(const CASFVolmex&) = delete;
    CASFVolmex& operator=(const CASFVolmex&) = delete;

    // The writer's answer; 2 for a video codec ASF does not carry; 7 when writing the own
    // file failed.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return m_nType; }
    // VX_ASF_FILE: the output path, or null for the positioned callback; VX_ASF_STREAM:
    // the conversion record. -1 when the file cannot be opened.
    int CreateContxt(void* pContext, int nParam) override;
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    // The tail and the own file closed: 7 when any write failed, VXERR_NoIDRFrame when no
    // video key frame came (nothing was written).
    int EndInput() override;
    int GetBackup(BLOutputData* pBackup) override;

    void ProcessCallPackegeData(BLOutputData* data);

private:
    int VideoConv(QN_FRAME_INFO* frame);
    int AudioConv(QN_FRAME_INFO* frame);
    int SendList(BLFrameInfo& rec, QN_FRAME_INFO& frame, int noneAnswer);

    BL_HANDLE m_hPackage;
    int m_nType;
    CConvSink m_sink;
    CAudioTrans m_AudioTran;
    CAudioChannelSelect m_select;
    Audio_FrameInfo m_subFrames;
    bool m_bKeyFrame;
    bool m_bWriteFailed;  // some piece of the own file could not be written
};

}}  // namespace Kavro::Volmex

#endif
