/*
 * Carries the output side of the audio-only converters: pieces from a writer or from a derived
 * class go through DataCB into one sink. CreateContxt opens the file before the writer's header,
 * derived classes bring frames to their codec with ToCodec and answer through Finish, and EndInput
 * writes the tail before it closes the file.
 */
#include "AudioOnly/AudioOnlyVolmex.h"

#include <cstring>

namespace Kavro { namespace Volmex {

namespace {

void audio_only_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CAudioOnlyVolmex*>(user)->DataCB(data);
    }
}

}  // namespace

CAudioOnlyVolmex::CAudioOnlyVolmex(int nVXType, int nMuxType)
    : m_nType(nVXType), m_hPackage(nullptr), m_sink(CConvSink::ORDER_PS, CVXDebugCopy::Ps()), m_nDropped(0)
{
    if (nMuxType >= 0) {
        BLCreateParam param;
        FillCreateParam(param, this, &audio_only_cb_data, nullptr);
        m_hPackage = BL_CreateHandle(static_cast<uint32_t>(nMuxType), &param);
    }
}

CAudioOnlyVolmex::~CAudioOnlyVolmex()
{
    m_sink.m_fFile.CloseFile();
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
}

int CAudioOnlyVolmex::CreateContxt(void* pContext, int)
{
    // A null path is no error: no own file is opened, and the output is left to the callback.
    if (pContext != nullptr && !m_sink.m_fFile.OpenFile(static_cast<const char*>(pContext))) {
        return -1;
    }
    if (m_hPackage != nullptr) {
        BL_CreateHeader(m_hPackage, nullptr);
    }
    return 0;
}

int CAudioOnlyVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    m_sink.SetFileCallBack(cbFile, pUser);
    return 0;
}

int CAudioOnlyVolmex::EndInput()
{
    if (m_hPackage != nullptr) {
        BL_CreateTailer(m_hPackage, nullptr);
    }
    // Taken after the tail, so a failure while writing the tail counts too.
    bool failed = m_sink.TakeWriteFailed();
    if (m_sink.m_fFile.IsOpen() && !m_sink.m_fFile.CloseFile()) {
        failed = true;
    }
    return failed ? VXERR_FileWrite : 0;
}

int CAudioOnlyVolmex::DataCB(BLOutputData* data)
{
    return m_sink.Deliver(data, nullptr);
}

int CAudioOnlyVolmex::Finish(int answer)
{
    return m_sink.TakeWriteFailed() ? VXERR_FileWrite : answer;
}

int CAudioOnlyVolmex::ToCodec(QN_FRAME_INFO* frame, int codec, const char* setting, Audio_FrameInfo& list)
{
    std::memset(&list, 0, sizeof(list));
    if (frame->frameEncodeType == codec) {
        SinglePiece(*frame, list);
        return 0;
    }
    m_AudioTran.SetParam(setting, 0);
    const int source = frame->frameEncodeType;
    // 7 and 16 are the PCM codecs, which go straight to the encoder; other sources are decoded
    // first.
    const int r = (source == 7 || source == 16) ? m_AudioTran.OutEncode(frame, &list)
                                                : m_AudioTran.OutDecodeandEncode(frame, &list);
    // Bytes of another codec would corrupt the file: such a frame is dropped.
    if (r != 0 || frame->frameEncodeType != codec) {
        // The answer alone is not enough: OutDecodeandEncode answers 0 even when encoding failed
        // after decoding. The frame then still says 16 where AAC would be 26, and the codec
        // comparison catches it.
        list.frame_number = 0;
        ++m_nDropped;
    }
    return r;
}

}}  // namespace Kavro::Volmex
