#include "TS/TSVolmex.h"

#include <cstring>

#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

void ts_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CTSVolmex*>(user)->ProcessCallPackegeData(data, nullptr);
    }
}

void ts_cb_data_Ex(BLOutputData* data, BLOutputInfo* info, void* user)
{
    if (user != nullptr) {
        static_cast<CTSVolmex*>(user)->ProcessCallPackegeData(data, info);
    }
}

}  // namespace

int TsWriterType(int nVXType)
{
    switch (nVXType) {
    case VX_TS: return BL_STREAM_TYPE_TS;
    case VX_FIMBTS: return BL_STREAM_TYPE_FIMBTS;
    case VX_RNOXTS: return BL_STREAM_TYPE_RNOXTS;
    case VX_KVTS: return BL_STREAM_TYPE_KVTS;
    default: return -1;
    }
}

CTSVolmex::CTSVolmex(int nVXType, int nMuxType)
    : m_nType(nVXType),
      m_hPackager(nullptr),
      m_sink(CConvSink::ORDER_TS, CVXDebugCopy::Ts()),
      m_nPreAudioSeq(0),
      m_nTimeStampBase(0),
      m_nTimeStampInited(false),
      m_nUsetSetAudioEncode(0)
{
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));
    const int writerType = nMuxType == -2 ? TsWriterType(nVXType) : nMuxType;
    if (writerType >= 0) {
        BLCreateParam param;
        FillCreateParam(param, this, &ts_cb_data, &ts_cb_data_Ex);
        m_hPackager = BL_CreateHandle(static_cast<uint32_t>(writerType), &param);
    }
}

CTSVolmex::~CTSVolmex()
{
    if (m_hPackager != nullptr) {
        BL_DestroyHandle(m_hPackager);
        m_hPackager = nullptr;
    }
    m_sink.m_fFile.CloseFile();
}

int CTSVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    return m_sink.SetFileCallBack(cbFile, pUser);
}

int CTSVolmex::CreateContxt(void* pContext, int nParam)
{
    if (pContext == nullptr || m_hPackager == nullptr) {
        return -1;
    }
    if (nParam == 1) {
        return m_sink.m_fFile.OpenFile(static_cast<const char*>(pContext)) ? 0 : -1;
    }
    if (nParam == 0 || nParam == 2) {
        m_sink.TakeCallbacks(*static_cast<const CConvert*>(pContext), nParam);
    }
    return 0;
}

int CTSVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    if (pFrameInfo == nullptr) {
        return 0;
    }
    m_sink.TakeWriteFailed();
    int r = 0;
    if (m_nTimeStampInited) {
        BLHeaderInfo header;
        std::memset(&header, 0, sizeof(header));
        header.timestamp_base = m_nTimeStampBase;
        r = BL_CreateHeader(m_hPackager, &header);
        m_nTimeStampInited = false;
    } else {
        r = BL_CreateHeader(m_hPackager, nullptr);
    }
    if (r == 0) {
        if (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO) {
            r = HoldsFrames() ? HoldFrame(pFrameInfo) : VideoConv(pFrameInfo);
        } else if (pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO) {
            r = HoldsFrames() ? HoldFrame(pFrameInfo) : AudioConv(pFrameInfo);
        }
    }
    return m_sink.TakeWriteFailed() ? VXERR_FileWrite : r;
}

namespace {
// How long frames wait for the other stream: by their stamps, their count and their bytes.
const int32_t kHoldMs = 1500;
const size_t kHoldFrames = 128;
const uint64_t kHoldBytes = 32u << 20;
}  // namespace

bool CTSVolmex::HoldsFrames() const
{
    return !m_bStreamsKnown && (m_nType == VX_TS || m_nType == VX_RNOXTS || m_nType == VX_KVTS);
}

int CTSVolmex::ConvertFrame(QN_FRAME_INFO* frame)
{
    return frame->frameType == QN_FRAME_TYPE_VIDEO ? VideoConv(frame) : AudioConv(frame);
}

int CTSVolmex::HoldFrame(QN_FRAME_INFO* frame)
{
    const bool otherHeld = !m_held.empty() && m_held.front().frame.frameType != frame->frameType;
    const int64_t len = frame->streamLen > 0 && frame->streamPointer != nullptr ? frame->streamLen : 0;
    const bool full = m_held.size() >= kHoldFrames || m_nHeldBytes + static_cast<uint64_t>(len) > kHoldBytes ||
                      (!m_held.empty() && frame->timeStamp - m_held.front().frame.timeStamp > kHoldMs);
    if (otherHeld || full) return ReleaseFrames(frame);
    try {
        m_held.push_back(HeldFrame{*frame, std::vector<uint8_t>(frame->streamPointer, frame->streamPointer + len)});
    } catch (...) {
        return ReleaseFrames(frame);  // no room to wait: go on without it
    }
    m_nHeldBytes += static_cast<uint64_t>(len);
    return 0;
}

int CTSVolmex::ReleaseFrames(QN_FRAME_INFO* last)
{
    m_bStreamsKnown = true;
    const QN_FRAME_INFO* video = last != nullptr && last->frameType == QN_FRAME_TYPE_VIDEO ? last : nullptr;
    for (const HeldFrame& h : m_held) {
        if (h.frame.frameType == QN_FRAME_TYPE_VIDEO) {
            video = &h.frame;
            break;
        }
    }
    if (video != nullptr) {
        BLHeaderInfo header;
        std::memset(&header, 0, sizeof(header));
        header.timestamp_base = 0xFFFFFFFFu;
        header.video.bVideo = 1;
        header.video.videoencode = video->frameEncodeType;
        header.video.framerate = video->frameRate;
        BL_CreateHeader(m_hPackager, &header);
    }
    int r = 0;
    auto keep = [&r](int v) {
        if (r == 0) r = v;
    };
    // Audio first: the writer knows its codec before the first PMT.
    for (int kind : {QN_FRAME_TYPE_AUDIO, QN_FRAME_TYPE_VIDEO}) {
        for (HeldFrame& h : m_held) {
            if (h.frame.frameType != kind) continue;
            h.frame.streamPointer = h.payload.empty() ? nullptr : h.payload.data();
            keep(ConvertFrame(&h.frame));
        }
        if (last != nullptr && last->frameType == kind) keep(ConvertFrame(last));
    }
    // The wait happens once: its room goes back.
    std::vector<HeldFrame>().swap(m_held);
    m_nHeldBytes = 0;
    return r;
}

int CTSVolmex::VideoConv(QN_FRAME_INFO* frame)
{
    // Video runs on the frames' own stamps in every variant: a whole-number frame rate
    // (12.5 taken as 13) would stretch or shrink the clock.
    BLFrameInfo rec;
    FillVideoRecord(rec, *frame);
    rec.frame_seq = static_cast<uint32_t>(frame->frameSeq);
    return BL_InputFrame(m_hPackager, &rec) == 0 ? 0 : -1;
}

int CTSVolmex::AudioConv(QN_FRAME_INFO* frame)
{
    if (AudioRecordRefused(*frame)) {
        return 4;
    }
    if (!m_select.Pass(*frame)) {
        return 0;
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    const uint32_t seq = static_cast<uint32_t>(frame->frameSeq);
    if (m_nPreAudioSeq != 0 && seq - m_nPreAudioSeq > 1) {
        rec.lost_frame = 1;
    }
    m_nPreAudioSeq = seq;
    const int codec = frame->frameEncodeType;
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));

    if (m_nType == VX_TS || m_nType == VX_FIMBTS) {
        if (m_nType == VX_TS && m_nUsetSetAudioEncode != 0) {
            return m_AudioTran.UserSetAudio(m_hPackager, m_nUsetSetAudioEncode, frame);
        }
        if ((codec == 31 || codec == 26) && WriterCarriesAudio(m_hPackager, codec, frame->samplesPerSec)) {
            rec.frame_encode = static_cast<uint32_t>(codec);
            rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
            rec.frame_pointer = frame->streamPointer;
            rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
            rec.frame_seq = seq;
            rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
            return BL_InputFrame(m_hPackager, &rec);
        }
        return SendAsMpegAudio(m_AudioTran, m_oCalcuTime, m_hPackager, rec, *frame, m_subFrames);
    }
    if (m_nType == VX_RNOXTS || m_nType == VX_KVTS) {
        if ((codec == 31 || codec == 26) && WriterCarriesAudio(m_hPackager, codec, frame->samplesPerSec)) {
            SinglePiece(*frame, m_subFrames);
        } else if (ManageAudio(m_AudioTran, *frame, m_subFrames) != 0) {
            // G.711 at 8000 Hz passes; any other audio with a decoder becomes A-law.
            return 4;
        }
        // The pieces keep the source's time line, so the audio lies against the video as
        // in the source.
        TakeSourceTime(m_oCalcuTime, *frame);
        SubFrameSend how;
        how.channelInfo = true;
        how.times = &m_oCalcuTime;
        how.coded = &m_AudioTran;
        return SendSubFrames(m_hPackager, rec, *frame, m_subFrames, how, 0);
    }
    return 0;
}

int CTSVolmex::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return 15;
    }
    if (std::strcmp(key, "package_ts_timestamp_base") == 0) {
        m_nTimeStampBase = static_cast<uint32_t>(value);
        m_nTimeStampInited = true;
        return 0;
    }
    if (std::strcmp(key, "write_enable") == 0) {
        m_sink.m_bFileWriteEnable = value == 1;
        return 0;
    }
    if (std::strcmp(key, "Set_Audio_Encode") == 0) {
        // Only the plain variant acts on the choice; a codec the output cannot then carry
        // is refused rather than accepted in vain.
        const int v = static_cast<int>(value);
        const bool honoured = m_nType == VX_TS && (v == 31 || v == 26);
        const int answer = AudioEncodeAnswer(m_hPackager, v, honoured, true);
        if (answer == 0) {
            m_nUsetSetAudioEncode = v;
        }
        return answer;
    }
    return m_AudioTran.SetParam(key, value);
}

long CTSVolmex::GetParam(const char* key)
{
    if (key != nullptr && std::strcmp(key, "package_ts_timestamp_base") == 0 && m_nTimeStampInited) {
        return static_cast<long>(m_nTimeStampBase);
    }
    return -1;
}

int CTSVolmex::EndInput()
{
    if (m_hPackager == nullptr) {
        return -1;
    }
    m_sink.TakeWriteFailed();
    // Held frames go out first, then the audio the encoder still holds, before the tail.
    ReleaseFrames(nullptr);
    FlushMpegAudio(m_AudioTran, m_oCalcuTime, m_hPackager, true);
    BL_CreateTailer(m_hPackager, nullptr);
    return m_sink.TakeWriteFailed() ? VXERR_FileWrite : 0;
}

int CTSVolmex::GetBackup(BLOutputData* pBackup)
{
    if (m_hPackager == nullptr) {
        return -1;
    }
    return BL_GetBackup(m_hPackager, pBackup);
}

int CTSVolmex::ProcessCallPackegeData(BLOutputData* data, BLOutputInfo* info)
{
    return m_sink.Deliver(data, info);
}

VX_REGISTER_CONVERTER(VX_FAMILY_TS, CTSVolmex)

}}  // namespace Kavro::Volmex

