/*
 * Feeds demuxer frames to an FLV writer handle and passes the bytes it produces on to a callback
 * or a file. Volmex sends each frame to VideoConv or AudioConv; the writer's output arrives
 * through flv_cb_data in ProcessCallPackegeData, which picks the sink. That callback returns
 * nothing, so a lost write is left in m_nErrorNum, which Volmex and EndInput clear before they
 * call the writer and read afterwards. CreateContxt comes before the first frame because it opens
 * the output and creates the header; EndInput comes after the last.
 */
#include "FLV/FLVVolmex.h"

#include <cstring>

#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

void flv_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CFLVVolmex*>(user)->ProcessCallPackegeData(data);
    }
}

// FLV names its PCM rates 5500, 11000, 22000 and 44000 Hz, and its reader reports them
// so; the audio is at 5512, 11025, 22050 and 44100 Hz, the rates an encoder takes.
int TruePcmRate(int rate)
{
    switch (rate) {
    case 5500: return 5512;
    case 11000: return 11025;
    case 22000: return 22050;
    case 44000: return 44100;
    default: return rate;
    }
}

// Cast straight to unsigned, a length of -1 would become 4294967295 bytes.
uint32_t Length(int32_t n)
{
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

CFLVVolmex::CFLVVolmex(int nVXType, int nMuxType)
    : m_nType(static_cast<uint32_t>(nVXType)),
      m_nErrorNum(0),
      m_hPackage(nullptr),
      m_cbPacket(nullptr),
      m_cbFile(nullptr),
      m_pUser(nullptr),
      m_nUsetSetAudioEncode(0),
      m_nBytesOut(0)
{
    // For other types the handle stays null and the sink refuses output.
    if (nVXType == VX_FLV || nVXType == VX_FLV_STREAM) {
        BLCreateParam param;
        FillCreateParam(param, this, &flv_cb_data, nullptr);
        m_hPackage = BL_CreateHandle(static_cast<uint32_t>(nMuxType), &param);
    }
}

CFLVVolmex::~CFLVVolmex()
{
    m_File.CloseFile();
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
    }
}

int CFLVVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    // Null keeps the earlier callback. m_pUser is shared with the packets callback, so the pointer
    // set here reaches that one too.
    if (cbFile != nullptr) {
        m_cbFile = cbFile;
        m_pUser = pUser;
    }
    return 0;
}

int CFLVVolmex::CreateContxt(void* pContext, int)
{
    if (pContext != nullptr) {
        if (m_nType == VX_FLV) {
            // Copying the path may throw when memory runs out; the caller gets -1 instead of an
            // exception.
            try {
                m_saveFile = static_cast<const char*>(pContext);
            } catch (...) {
                return -1;
            }
            if (!m_File.OpenFile(m_saveFile.c_str())) {
                return -1;
            }
        } else if (m_nType == VX_FLV_STREAM) {
            const CConvert* record = static_cast<const CConvert*>(pContext);
            m_cbPacket = record->fVXPacketsCallback;
            m_cbFile = record->fVXPacketsCallbackEx;
            m_pUser = record->pPacketUser;
        }
    }
    // Reached with a null context as well, so a converter that got its sink from SetFileCallBack
    // still has its header created.
    BL_CreateHeader(m_hPackage, nullptr);
    return 0;
}

int CFLVVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    m_nErrorNum = 0;
    if (pFrameInfo == nullptr) {
        return 4;
    }
    int answer;
    if (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO) {
        answer = VideoConv(pFrameInfo);
    } else if (pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO) {
        answer = AudioConv(pFrameInfo);
    } else {
        // Other frame types are skipped and count as success.
        return 0;
    }
    // A failed write outranks the writer's own answer.
    return m_nErrorNum == VXERR_FileWrite ? VXERR_FileWrite : answer;
}

int CFLVVolmex::VideoConv(QN_FRAME_INFO* frame)
{
    // The writer stamps tags with the source's own times where it has them.
    BLFrameInfo rec;
    FillVideoRecord(rec, *frame);
    const int r = BL_InputFrame(m_hPackage, &rec);
    // A codec the writer cannot carry stops the input.
    return r == BL_ERR_ENCODE_UNSUPPORT ? VXERR_NoSupport : r;
}

int CFLVVolmex::AudioConv(QN_FRAME_INFO* frame)
{
    // Audio the channel selection turns down is dropped as success before it can reach the
    // transcoder.
    if (!m_select.Pass(*frame)) {
        return 0;
    }
    if (AudioRecordRefused(*frame)) {
        return 4;
    }
    // An explicitly set codec bypasses the choices below, so even AAC that could pass unchanged
    // goes through UserSetAudio.
    if (m_nUsetSetAudioEncode != 0) {
        return m_AudioTran.UserSetAudio(m_hPackage, m_nUsetSetAudioEncode, frame);
    }
    // Serves both routes: completed here for audio that passes unchanged, or handed with its time
    // to SendSubFrames for transcoded audio.
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
    const int codec = frame->frameEncodeType;
    const bool g711 = codec == BL_ENCODE_AUDIO_G711A || codec == BL_ENCODE_AUDIO_G711U;
    // AAC, and G.711 already at 8000 Hz mono, pass unchanged.
    if (codec == BL_ENCODE_AUDIO_AAC || (g711 && frame->samplesPerSec == 8000 && frame->channels == 1)) {
        rec.frame_encode = static_cast<uint32_t>(codec);
        rec.frame_pointer = frame->streamPointer;
        rec.frame_size = Length(frame->streamLen);
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.channel_count = frame->totalChannels;
        rec.channel_id = frame->curChannel;
        return BL_InputFrame(m_hPackage, &rec);
    }
    Audio_FrameInfo list;
    // Zeroed so that a transcoder call that fails early leaves an empty list, not stray entries,
    // for SendSubFrames.
    std::memset(&list, 0, sizeof(list));
    int r;
    if (codec == BL_ENCODE_AUDIO_PCM || codec == BL_ENCODE_AUDIO_PCM16) {
        // Corrected in the caller's frame before the transcoder reads it: 11000 becomes 11025.
        frame->samplesPerSec = TruePcmRate(frame->samplesPerSec);
        r = m_AudioTran.OutEncode(frame, &list);
    } else {
        if (g711) {
            // The target is set before the transcode so that the source's law is kept; G.711 at
            // 16000 Hz or in stereo comes this way.
            ConfigureG711(m_AudioTran, codec == BL_ENCODE_AUDIO_G711U);
        }
        r = m_AudioTran.OutDecodeandEncode(frame, &list);
    }
    SubFrameSend how;
    how.channelInfo = true;
    return SendSubFrames(m_hPackage, rec, *frame, list, how, r);
}

int CFLVVolmex::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return VXERR_InputParam;
    }
    if (std::strcmp(key, "Set_Audio_Encode") == 0) {
        // 0 is not accepted either, so once a codec is set it can be changed but not switched off.
        if (value != BL_ENCODE_AUDIO_G711A && value != BL_ENCODE_AUDIO_G711U && value != BL_ENCODE_AUDIO_AAC) {
            return VXERR_NoIDRFrame;  // 11: a codec this target is not given on request
        }
        m_nUsetSetAudioEncode = static_cast<int32_t>(value);
        return 0;
    }
    return m_AudioTran.SetParam(key, value);
}

int CFLVVolmex::EndInput()
{
    m_nErrorNum = 0;
    // The tail goes out through the same sink, so the file must still be open here and is closed
    // only afterwards.
    BL_CreateTailer(m_hPackage, nullptr);
    bool failed = m_nErrorNum == VXERR_FileWrite;
    if (m_File.IsOpen() && !m_File.CloseFile()) {
        failed = true;
    }
    if (failed) {
        return VXERR_FileWrite;
    }
    // Checked after the failure test, so a failed write is reported as such and not as missing
    // output.
    return m_nBytesOut == 0 ? VXERR_NoIDRFrame : 0;
}

int CFLVVolmex::GetBackup(BLOutputData* pBackup)
{
    return BL_GetBackup(m_hPackage, pBackup);
}

void CFLVVolmex::ProcessCallPackegeData(BLOutputData* data)
{
    if (data == nullptr || data->data_size <= 0) {
        return;
    }
    // Counted before delivery: the total tells that the writer produced output, not that a sink
    // took it.
    m_nBytesOut += static_cast<uint64_t>(data->data_size);
    if (m_nType == VX_FLV_STREAM && m_cbPacket != nullptr) {
        m_cbPacket(data->data_pointer, data->data_size, m_pUser);
        return;
    }
    if (m_nType != VX_FLV && m_nType != VX_FLV_STREAM) {
        m_nErrorNum = VXERR_FileWrite;
        return;
    }
    // A positioned callback takes precedence over the converter's own file, which then receives
    // nothing from here.
    if (m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, data->data_size, data->offset_pos64, data->offset_type, m_pUser);
        return;
    }
    // The stream variant has no file of its own.
    if (m_nType == VX_FLV_STREAM || !m_File.IsOpen() ||
        !m_File.WriteAt(data->offset_pos64, data->offset_type, data->data_pointer, data->data_size)) {
        m_nErrorNum = VXERR_FileWrite;
    }
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_FLV, CFLVVolmex)
