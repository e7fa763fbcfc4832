/*
 * Feeds the demuxer's frames to an ASF writer and hands what the writer emits to a sink. The
 * output comes back into this object through asf_cb_data while a BL_ call runs, so a failed write
 * is learned from the sink after the call. CreateContxt comes first and sets the destination,
 * Volmex then takes the frames one at a time, and EndInput writes the tail and judges the whole
 * run by m_bWriteFailed and m_bKeyFrame.
 */
#include "ASF/ASFVolmex.h"

#include <cstring>

#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

void asf_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CASFVolmex*>(user)->ProcessCallPackegeData(data);
    }
}

bool IsKey(uint32_t sub) { return sub == 0 || sub == 8 || sub == 18 || sub == 20; }

}  // namespace

CASFVolmex::CASFVolmex(int nVXType, int nMuxType)
    : m_hPackage(nullptr), m_nType(nVXType), m_sink(CConvSink::ORDER_PS, CVXDebugCopy::Ps()), m_bKeyFrame(false), m_bWriteFailed(false)
{
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));
    // Another stream type leaves m_hPackage null: CreateContxt then answers -1 and Volmex answers
    // 0 without touching the frame.
    if (nMuxType == BL_STREAM_TYPE_ASF || nMuxType == BL_STREAM_TYPE_STREAM_ASF) {
        BLCreateParam param;
        FillCreateParam(param, this, &asf_cb_data, nullptr);
        m_hPackage = BL_CreateHandle(static_cast<uint32_t>(nMuxType), &param);
    }
}

CASFVolmex::~CASFVolmex()
{
    m_sink.m_fFile.CloseFile();
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
}

int CASFVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    // For the broadcast type the callback is ignored, also with answer 0; that type takes its
    // callback from the record given to CreateContxt.
    if (m_nType == VX_ASF_FILE && cbFile != nullptr) {
        m_sink.SetFileCallBack(cbFile, pUser);
    }
    return 0;
}

int CASFVolmex::CreateContxt(void* pContext, int)
{
    if (m_hPackage == nullptr) {
        return -1;
    }
    if (pContext != nullptr) {
        // pContext carries no type of its own, so m_nType alone decides whether it is read as a
        // path or as a CConvert record.
        if (m_nType == VX_ASF_FILE) {
            if (!m_sink.m_fFile.OpenFile(static_cast<const char*>(pContext))) {
                return -1;
            }
        } else {
            const CConvert& record = *static_cast<const CConvert*>(pContext);
            m_sink.m_cbPacket = record.fVXPacketsCallback;
            m_sink.m_pUser = record.pPacketUser;
        }
    }
    BL_CreateHeader(m_hPackage, nullptr);
    return 0;
}

int CASFVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    if (pFrameInfo == nullptr || m_hPackage == nullptr) {
        return 0;
    }
    m_sink.TakeWriteFailed();
    int answer = 0;
    if (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO) {
        answer = VideoConv(pFrameInfo);
    } else if (pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO) {
        answer = AudioConv(pFrameInfo);
    }
    // The sink's flag is taken anew for each frame, so a failure is also kept in m_bWriteFailed
    // for EndInput. It outranks the writer's own answer.
    if (m_sink.TakeWriteFailed()) {
        m_bWriteFailed = true;
        return VXERR_FileWrite;
    }
    return answer;
}

int CASFVolmex::VideoConv(QN_FRAME_INFO* frame)
{
    BLFrameInfo rec;
    FillVideoRecord(rec, *frame);
    const int32_t r = BL_InputFrame(m_hPackage, &rec);
    if (r == BL_ERR_ENCODE_UNSUPPORT) {
        return VXERR_NoSupport;
    }
    // A key frame counts only once the writer has accepted it.
    if (r == 0 && IsKey(rec.frame_sub_type)) {
        m_bKeyFrame = true;
    }
    return r;
}

// The pieces of m_subFrames as audio records with the frame's (rewritten) format. They
// carry the frame's time, which the writer takes for its first audio frame.
int CASFVolmex::SendList(BLFrameInfo& rec, QN_FRAME_INFO& frame, int noneAnswer)
{
    rec.frame_sub_type = 0;
    rec.frame_time = static_cast<uint32_t>(frame.timeStamp);
    SubFrameSend how;
    return SendSubFrames(m_hPackage, rec, frame, m_subFrames, how, noneAnswer);
}

int CASFVolmex::AudioConv(QN_FRAME_INFO* frame)
{
    if (!m_select.Pass(*frame)) {
        return 0;
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    int codec = frame->frameEncodeType;
    if (codec == BL_ENCODE_AUDIO_PCM) {
        // The widened samples lie in a buffer of m_AudioTran and streamLen doubles: 160 bytes
        // become 320. A byte of 128 becomes 0, and 255 becomes (255 - 128) * 256 = 32512.
        if (m_AudioTran.PCM8TOPCM16(frame) != 0) {
            return 10;
        }
        frame->frameEncodeType = BL_ENCODE_AUDIO_PCM16;
        frame->bitsPerSample = 16;
        codec = BL_ENCODE_AUDIO_PCM16;
    }
    if (codec == BL_ENCODE_AUDIO_PCM16 || codec == BL_ENCODE_AUDIO_AAC) {
        rec.frame_pointer = frame->streamPointer;
        // A negative length becomes 0 here; cast directly, it would turn into a huge unsigned
        // size.
        rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
        rec.frame_encode = static_cast<uint32_t>(codec);
        rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.bit_rate = frame->audioBitrate;
        rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
        return BL_InputFrame(m_hPackage, &rec);
    }
    if (codec == BL_ENCODE_AUDIO_G711A || codec == BL_ENCODE_AUDIO_G711U) {
        // G.711 at 8000 Hz goes out unchanged as one piece; at another rate it is decoded and
        // encoded again.
        if (frame->samplesPerSec == 8000) {
            SinglePiece(*frame, m_subFrames);
            return SendList(rec, *frame, 0);
        }
        ConfigureG711(m_AudioTran, codec == BL_ENCODE_AUDIO_G711U);
        if (m_AudioTran.OutDecodeandEncode(frame, &m_subFrames) != 0) {
            return 4;
        }
        return SendList(rec, *frame, 0);
    }
    m_subFrames.frame_number = 0;
    // With no encoder chosen, m_AudioTran falls back to AAC. Its answer can be 0 with an empty
    // list, because a failed encoding step is not reported, so SendList has to cope with no
    // pieces.
    const int r = m_AudioTran.OutDecodeandEncode(frame, &m_subFrames);
    if (r != 0) {
        return r;
    }
    return SendList(rec, *frame, r);
}

int CASFVolmex::EndInput()
{
    m_sink.TakeWriteFailed();
    BL_CreateTailer(m_hPackage, nullptr);
    // A piece lost earlier leaves the file incomplete, whatever the tail did.
    bool failed = m_sink.TakeWriteFailed() || m_bWriteFailed;
    // The tail also passes through the sink, so the file is closed only after it.
    if (m_sink.m_fFile.IsOpen() && !m_sink.m_fFile.CloseFile()) {
        failed = true;
    }
    if (failed) {
        return VXERR_FileWrite;
    }
    // Audio does not set m_bKeyFrame, so an input without video ends with VXERR_NoIDRFrame even
    // when its writes succeeded.
    return m_bKeyFrame ? 0 : VXERR_NoIDRFrame;
}

int CASFVolmex::GetBackup(BLOutputData* pBackup)
{
    return BL_GetBackup(m_hPackage, pBackup);
}

void CASFVolmex::ProcessCallPackegeData(BLOutputData* data)
{
    m_sink.Deliver(data, nullptr);
}

VX_REGISTER_CONVERTER(VX_FAMILY_ASF, CASFVolmex)

}}  // namespace Kavro::Volmex
