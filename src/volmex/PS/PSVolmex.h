// The PS converter: the demuxer's frames as an MPEG-2 program stream, plain, in the
// maker's own variant or in the three customer-platform variants.
#ifndef KAVRO_VOLMEX_PSVOLMEX_H
#define KAVRO_VOLMEX_PSVOLMEX_H

#include <cstdint>

#include "AudioTrans/AudioTrans.h"
#include "AudioTrans/CalcuTime.h"
#include "Policy/ConvSink.h"
#include "Policy/FramePolicy.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CPSVolmex : public IVolmex {
public:
    // nMuxType is the factory's writer type; -1 for a target without a writer. The
    // writer follows the variant of nVXType.
    explicit CPSVolmex(int nVXType, int nMuxType = -2);
    ~CPSVolmex() override;
    CPSVolmex(const CPSVolmex&) = delete;
    CPSVolmex& operator=(const CPSVolmex&) = delete;

    // Always 0, except 7 when writing the output failed.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return m_nType; }
    int CreateContxt(void* pContext, int nParam) override;
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    int SetParam(const char* key, long value) override;
    // The writer's tail and the own file closed; 7 when writing failed.
    int EndInput() override;
    int GetBackup(BLOutputData* pBackup) override;

    // The sink of the writer's output.
    int ProcessCallPackegeData(BLOutputData* data, BLOutputInfo* info);
    BL_HANDLE Writer() const { return m_hPackager; }

private:
    int VideoConv(QN_FRAME_INFO* frame);
    int AudioConv(QN_FRAME_INFO* frame);

    int m_nType;
    BL_HANDLE m_hPackager;
    int64_t m_nAudioPreNum;
    int64_t m_nVideoPreNum;
    CLocalClock m_localClock;
    int m_nTargetBitRate;
    CConvSink m_sink;
    CAudioChannelSelect m_select;
    CAudioTrans m_AudioTran;
    CAudioTrans m_AudioTranEx;
    int m_nUsetSetAudioEncode;
    CCalcuTime m_oCalcuTime;
    Audio_FrameInfo m_subFrames;
};

// The writer type of a PS target; -1 for a target without a writer.
int PsWriterType(int nVXType);

}}  // namespace Kavro::Volmex

#endif
