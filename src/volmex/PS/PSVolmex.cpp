/*
 * Feeds demuxed video and audio frames to a program stream writer and passes what the writer puts
 * out to the sink. The constructor creates the writer with two callbacks that lead back to
 * ProcessCallPackegeData; CreateContxt then sets the destination and has the header made, so it
 * belongs before the first frame. Volmex turns a frame into a BLFrameInfo record, with audio sent
 * as it is or transcoded, depending on the variant. Write failures do not travel through the
 * return values in between: the sink keeps a flag, which Volmex and EndInput clear at the start
 * and read after the writer has run.
 */
#include "PS/PSVolmex.h"

#include <cstring>

#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

// This form brings no output info, so the sink gets null for it. The user pointer is the converter
// itself, which therefore must not move or go away while its writer exists.
void ps_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CPSVolmex*>(user)->ProcessCallPackegeData(data, nullptr);
    }
}

void ps_cb_data_Ex(BLOutputData* data, BLOutputInfo* info, void* user)
{
    if (user != nullptr) {
        static_cast<CPSVolmex*>(user)->ProcessCallPackegeData(data, info);
    }
}

}  // namespace

int PsWriterType(int nVXType)
{
    switch (nVXType) {
    case VX_PS: return BL_STREAM_TYPE_PS;
    case VX_KVPS:
    // Both targets share one writer type, and AudioConv treats them alike as well.
    case VX_KVPS_STREAM: return BL_STREAM_TYPE_KVPS;
    case VX_RZPS: return BL_STREAM_TYPE_RZPS;
    case VX_PELMPS: return BL_STREAM_TYPE_PELMPS;
    case VX_RNOXPS: return BL_STREAM_TYPE_RNOXPS;
    default: return -1;
    }
}

CPSVolmex::CPSVolmex(int nVXType, int nMuxType)
    : m_nType(nVXType),
      m_hPackager(nullptr),
      m_nAudioPreNum(0),
      m_nVideoPreNum(0),
      m_nTargetBitRate(0),
      m_sink(CConvSink::ORDER_PS, CVXDebugCopy::Ps()),
      m_nUsetSetAudioEncode(0)
{
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));
    // -2, the default argument, derives the writer from nVXType; any other value is taken as
    // given. With -1 no writer is created: CreateContxt then answers -1 and Volmex ignores its
    // frames.
    const int writerType = nMuxType == -2 ? PsWriterType(nVXType) : nMuxType;
    if (writerType >= 0) {
        BLCreateParam param;
        FillCreateParam(param, this, &ps_cb_data, &ps_cb_data_Ex);
        m_hPackager = BL_CreateHandle(static_cast<uint32_t>(writerType), &param);
    }
}

CPSVolmex::~CPSVolmex()
{
    // The result of this close is dropped. A caller that must learn of lost output has to call
    // EndInput first, which reports it.
    m_sink.m_fFile.CloseFile();
    if (m_hPackager != nullptr) {
        BL_DestroyHandle(m_hPackager);
        m_hPackager = nullptr;
    }
}

int CPSVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    return m_sink.SetFileCallBack(cbFile, pUser);
}

int CPSVolmex::CreateContxt(void* pContext, int nParam)
{
    // The meaning of pContext depends on nParam: a path for 1, a CConvert record for 0 and 2. Any
    // other value leaves the sink as it is and only has the header made.
    if (pContext == nullptr || m_hPackager == nullptr) {
        return -1;
    }
    if (nParam == 1) {
        if (!m_sink.m_fFile.OpenFile(static_cast<const char*>(pContext))) {
            return -1;
        }
    } else if (nParam == 0 || nParam == 2) {
        m_sink.TakeCallbacks(*static_cast<const CConvert*>(pContext), nParam);
    }
    // The destination is set before this call, so that header bytes the writer puts out already
    // have somewhere to go.
    return BL_CreateHeader(m_hPackager, nullptr) == 0 ? 0 : -1;
}

int CPSVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    if (pFrameInfo == nullptr || m_hPackager == nullptr) {
        return 0;
    }
    // Drops a failure left over from an earlier call, so that the answer below covers this frame
    // only.
    m_sink.TakeWriteFailed();
    if (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO) {
        VideoConv(pFrameInfo);
    } else if (pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO) {
        AudioConv(pFrameInfo);
    }
    // What VideoConv and AudioConv return is not passed on: a frame the writer refuses still gives
    // 0.
    return m_sink.TakeWriteFailed() ? VXERR_FileWrite : 0;
}

int CPSVolmex::VideoConv(QN_FRAME_INFO* frame)
{
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_VIDEO);
    rec.frame_pointer = frame->streamPointer;
    // A negative length becomes 0; cast directly, -1 would turn into 4294967295.
    rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
    rec.frame_sub_type = static_cast<uint32_t>(MapVideoSubType(frame->frameSubType));
    const int64_t seq = frame->frameSeq;
    // 0 stands for no frame seen yet. After number 10, 11 gives a difference of 1 and no mark,
    // while 13 gives 3 and sets lost_frame; a number that goes backwards sets nothing.
    if (m_nVideoPreNum != 0 && seq - m_nVideoPreNum > 1) {
        rec.lost_frame = 1;
    }
    m_nVideoPreNum = seq;
    rec.frame_seq = static_cast<uint32_t>(frame->frameSeq);
    rec.frame_encode = static_cast<uint32_t>(frame->frameEncodeType);
    rec.deinter_lace = static_cast<uint32_t>(frame->deinterlace);
    rec.frame_rate = static_cast<uint32_t>(frame->frameRate);
    rec.width = static_cast<uint32_t>(frame->width);
    rec.heigth = static_cast<uint32_t>(frame->height);
    rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
    if (frame->decodeTimeFlag == 1) {
        rec.decode_time = static_cast<uint32_t>(frame->decodeTimeStamp);
        rec.decode_time_valid = 1;
    }
    rec.frame_data = LocalCalendarSeconds(m_localClock, frame->frameTime, false);
    return BL_InputFrame(m_hPackager, &rec) == 0 ? 0 : -1;
}

// Sends a frame unchanged where the variant and the writer can carry its codec, and transcodes it
// otherwise. Returns 4 for a refused record or a failed transcoding and 0 for a frame left out on
// purpose; other answers come from the call that did the sending.
int CPSVolmex::AudioConv(QN_FRAME_INFO* frame)
{
    if (AudioRecordRefused(*frame)) {
        return 4;
    }
    bool otherChannel = false;
    if (!m_select.Pass(*frame)) {
        // Only VX_PELMPS keeps audio the channel selection turns down; the other types drop it
        // here, before its number is recorded.
        if (m_nType != VX_PELMPS) {
            return 0;
        }
        otherChannel = true;
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    const int64_t seq = frame->frameSeq;
    if (m_nAudioPreNum != 0 && seq - m_nAudioPreNum > 1) {
        rec.lost_frame = 1;
    }
    m_nAudioPreNum = seq;
    const int codec = frame->frameEncodeType;
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));

    switch (m_nType) {
    case VX_PS:
    case VX_KVPS:
    case VX_KVPS_STREAM: {
        // A codec chosen through Set_Audio_Encode goes before passing through. UserSetAudio gets
        // the writer and the source frame, so rec is not used on this path.
        if (m_nType == VX_PS && m_nUsetSetAudioEncode != 0) {
            return m_AudioTran.UserSetAudio(m_hPackager, m_nUsetSetAudioEncode, frame);
        }
        if ((codec == 31 || codec == 26) && WriterCarriesAudio(m_hPackager, codec, frame->samplesPerSec)) {
            rec.frame_encode = static_cast<uint32_t>(codec);
            rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
            rec.frame_pointer = frame->streamPointer;
            rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
            rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
            rec.channels = static_cast<uint32_t>(frame->channels);
            rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
            rec.frame_seq = static_cast<uint32_t>(frame->frameSeq);
            return BL_InputFrame(m_hPackager, &rec);
        }
        // The encoder behind this call can hold audio back between frames, which is why EndInput
        // flushes the same m_AudioTran and m_oCalcuTime.
        return SendAsMpegAudio(m_AudioTran, m_oCalcuTime, m_hPackager, rec, *frame, m_subFrames);
    }
    case VX_RZPS: {
        // The variant declares A-law at 8000 Hz only: everything else is brought to it.
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
        if (ManageAudio(m_AudioTran, *frame, m_subFrames, true) != 0) {
            return 4;
        }
        SubFrameSend how;
        how.takeLayout = false;
        return SendSubFrames(m_hPackager, rec, *frame, m_subFrames, how, 0);
    }
    case VX_PELMPS: {
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
        rec.channel_count = frame->totalChannels;
        rec.channel_id = frame->curChannel;
        // Each side of the channel selection has its own transcoder, so that the audio of two
        // channels never runs through one codec state.
        CAudioTrans& trans = otherChannel ? m_AudioTranEx : m_AudioTran;
        if (m_nUsetSetAudioEncode != 0) {
            return trans.UserSetAudio(m_hPackager, m_nUsetSetAudioEncode, frame);
        }
        if ((codec == 8 || codec == 25) && WriterCarriesAudio(m_hPackager, codec, frame->samplesPerSec)) {
            rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
            rec.frame_pointer = frame->streamPointer;
            rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
            rec.frame_encode = static_cast<uint32_t>(codec);
            return BL_InputFrame(m_hPackager, &rec);
        }
        // Everything else to A-law at 8000 Hz, the one G.711 form the variant carries.
        if (ManageAudio(trans, *frame, m_subFrames, true) != 0) {
            return 4;
        }
        SubFrameSend how;
        how.takeLayout = false;
        how.takeRate = false;
        how.fixedRate8000 = true;
        return SendSubFrames(m_hPackager, rec, *frame, m_subFrames, how, 0);
    }
    case VX_RNOXPS: {
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
        rec.frame_encode = static_cast<uint32_t>(codec);
        rec.frame_pointer = frame->streamPointer;
        rec.frame_size = static_cast<uint32_t>(frame->streamLen > 0 ? frame->streamLen : 0);
        rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
        if ((codec == 31 || codec == 26) && WriterCarriesAudio(m_hPackager, codec, frame->samplesPerSec)) {
            return BL_InputFrame(m_hPackager, &rec);
        }
        // G.711 at 8000 Hz passes; any other audio with a decoder becomes A-law.
        if (ManageAudio(m_AudioTran, *frame, m_subFrames) != 0) {
            return 4;
        }
        SubFrameSend how;
        how.takeLayout = false;
        how.takeRate = false;
        how.fixedRate8000 = true;
        return SendSubFrames(m_hPackager, rec, *frame, m_subFrames, how, 0);
    }
    // Such a type can still have a writer when nMuxType named one; its video is written and its
    // audio dropped.
    default:
        return 0;
    }
}

int CPSVolmex::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return 15;
    }
    if (std::strcmp(key, "target_bitrate") == 0) {
        m_nTargetBitRate = static_cast<int>(value);
        return 0;
    }
    if (std::strcmp(key, "write_enable") == 0) {
        // Only 1 switches the debug copy on; any other value, 2 included, switches it off.
        m_sink.m_bFileWriteEnable = value == 1;
        return 0;
    }
    if (std::strcmp(key, "back_play") == 0) {
        // The value is not looked at, and the answer is 0 even without a writer. The name is
        // passed with its terminating zero, 10 bytes in all.
        if (m_hPackager != nullptr) {
            static const char kBackPlay[] = "back_play";
            BL_SetParam(m_hPackager, BL_STREAM_TYPE_PS, kBackPlay, sizeof(kBackPlay));
        }
        return 0;
    }
    if (std::strcmp(key, "Set_Audio_Encode") == 0) {
        // Only the plain and Pelm variants act on the choice; a codec the output cannot
        // then carry is refused rather than accepted in vain.
        const int v = static_cast<int>(value);
        const bool honoured = (m_nType == VX_PS && (v == 31 || v == 26 || v == 14)) || (m_nType == VX_PELMPS && v == 14);
        const int answer = AudioEncodeAnswer(m_hPackager, v, honoured, m_nType == VX_PS || m_nType == VX_PELMPS);
        // A refused or ignored choice leaves the earlier one in force. On VX_PELMPS, for example,
        // 14 can be stored, but a later 31 does not replace it.
        if (answer == 0 && honoured) {
            m_nUsetSetAudioEncode = v;
        }
        return answer;
    }
    // Keys not handled above go to the first transcoder, whose answer is returned; m_AudioTranEx
    // does not get them.
    return m_AudioTran.SetParam(key, value);
}

int CPSVolmex::EndInput()
{
    m_sink.TakeWriteFailed();
    // The audio the encoder still holds goes out before the tail.
    FlushMpegAudio(m_AudioTran, m_oCalcuTime, m_hPackager, true);
    BL_CreateTailer(m_hPackager, nullptr);
    bool failed = m_sink.TakeWriteFailed();
    // Closing writes out bytes the file still holds, so it can fail after the flag was read and
    // has to count separately.
    if (m_sink.m_fFile.IsOpen() && !m_sink.m_fFile.CloseFile()) {
        failed = true;
    }
    return failed ? VXERR_FileWrite : 0;
}

int CPSVolmex::GetBackup(BLOutputData* pBackup)
{
    return BL_GetBackup(m_hPackager, pBackup);
}

// Both callbacks end here. They ignore the return value; a failed file write reaches the converter
// through the sink's flag.
int CPSVolmex::ProcessCallPackegeData(BLOutputData* data, BLOutputInfo* info)
{
    return m_sink.Deliver(data, info);
}

VX_REGISTER_CONVERTER(VX_FAMILY_PS, CPSVolmex)

}}  // namespace Kavro::Volmex

