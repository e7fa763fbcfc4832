// The RTP converter: frames go to a muxer writer of RTP packets, whose packets would reach
// the caller's plain packets callback. The muxer has no RTP writer, so the converter
// takes frames and emits nothing; every open refuses its target.
#ifndef KAVRO_VOLMEX_RTPVOLMEX_H
#define KAVRO_VOLMEX_RTPVOLMEX_H

#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CRtpVolmex : public IVolmex {
public:
    CRtpVolmex(int nVXType, int nMuxType);
    ~CRtpVolmex() override;
    CRtpVolmex(const CRtpVolmex&) = delete;
    CRtpVolmex& operator=(const CRtpVolmex&) = delete;

    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return m_nTypeId; }
    void SetPacketsCallBack(pfVXPacketsCallback cb, void* pUser) override;
    // The writer's block; the muxer's code, 1 without a writer.
    int GetRtpParam(BLRtpPackageParam& param) override;
    int SetRtpParam(const BLRtpPackageParam& param) override;

    void DoProcessRtpData(BLOutputData* data);

private:
    pfVXPacketsCallback m_fnRtpStream;
    void* m_pUser;
    int m_nTypeId;
    BL_HANDLE m_hPackage;
};

}}  // namespace Kavro::Volmex

#endif
