#include "RTP/RtpVolmex.h"

#include "Policy/FramePolicy.h"

namespace Kavro { namespace Volmex {

namespace {

void RtpDataCallback(BLOutputData* data, void* user)
{
    if (user != nullptr && data != nullptr) {
        static_cast<CRtpVolmex*>(user)->DoProcessRtpData(data);
    }
}

}  // namespace

CRtpVolmex::CRtpVolmex(int nVXType, int nMuxType)
    : m_fnRtpStream(nullptr), m_pUser(nullptr), m_nTypeId(nVXType), m_hPackage(nullptr)
{
    BLCreateParam param;
    FillCreateParam(param, this, &RtpDataCallback, nullptr);
    param.bl_malloc = nullptr;
    param.bl_free = nullptr;
    m_hPackage = BL_CreateHandle(static_cast<uint32_t>(nMuxType >= 0 ? nMuxType : BL_STREAM_TYPE_RTP), &param);
}

CRtpVolmex::~CRtpVolmex()
{
    BL_DestroyHandle(m_hPackage);
    m_hPackage = nullptr;
}

void CRtpVolmex::SetPacketsCallBack(pfVXPacketsCallback cb, void* pUser)
{
    m_fnRtpStream = cb;
    m_pUser = pUser;
}

int CRtpVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    if (pFrameInfo == nullptr) {
        return 0;
    }
    const QN_FRAME_INFO& frame = *pFrameInfo;
    BLFrameInfo record;
    if (frame.frameType == QN_FRAME_TYPE_VIDEO) {
        FillVideoRecord(record, frame);
    } else if (frame.frameType == QN_FRAME_TYPE_AUDIO) {
        ClearRecord(record, BL_FRAME_TYPE_AUDIO);
        record.frame_pointer = frame.streamPointer;
        record.frame_size = static_cast<uint32_t>(frame.streamLen > 0 ? frame.streamLen : 0);
        record.frame_encode = static_cast<uint32_t>(frame.frameEncodeType);
        record.frame_time = static_cast<uint32_t>(frame.timeStamp);
        record.channels = static_cast<uint32_t>(frame.channels);
        record.bit_per_sample = static_cast<uint32_t>(frame.bitsPerSample);
        record.sample_rate = static_cast<uint32_t>(frame.samplesPerSec);
    } else {
        return 0;
    }
    BL_InputFrame(m_hPackage, &record);
    return 0;
}

int CRtpVolmex::GetRtpParam(BLRtpPackageParam& param)
{
    uint32_t length = sizeof(param);
    return BL_GetParam(m_hPackage, 0, &param, &length);
}

int CRtpVolmex::SetRtpParam(const BLRtpPackageParam& param)
{
    return BL_SetParam(m_hPackage, 0, &param, sizeof(param));
}

void CRtpVolmex::DoProcessRtpData(BLOutputData* data)
{
    if (m_fnRtpStream != nullptr && data->data_pointer != nullptr) {
        m_fnRtpStream(data->data_pointer, data->data_size, m_pUser);
    }
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_RTP, CRtpVolmex)
