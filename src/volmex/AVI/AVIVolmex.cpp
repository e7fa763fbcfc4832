/*
 * Turns the demuxer's frames into AVI through a writer whose output returns to DataCB while a BL_
 * call runs. For a file, each piece goes with its position to the callback or to the own file. A
 * stream cannot go back, so its first bytes gather in m_held, where the writer can still rewrite
 * them, until audio joins the started video, a limit is reached or the input ends. Write failures
 * meet in m_nErrorNum, which is not reset and so answers every later frame.
 */
#include "AVI/AVIVolmex.h"

#include <cstring>

#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

// A stream without audio in its first video frames is sent on without it.
const uint32_t kHoldVideoFrames = 50;
// Volmex checks this limit of 8388608 bytes only after a whole frame, so StreamPiece lets the
// buffer reach twice as much before it ends the hold itself.
const size_t kHoldBytes = 8u << 20;

void avi_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr && data != nullptr) {
        static_cast<CAVIVolmex*>(user)->DataCB(data);
    }
}

// Codecs that go to the writer unchanged; AudioConv transcodes the others. 8-bit PCM is widened
// before this test and so passes as 16-bit PCM.
bool WriterTakes(int audioCodec)
{
    return audioCodec == BL_ENCODE_PCM_MULAW || audioCodec == BL_ENCODE_AUDIO_G711A ||
           audioCodec == BL_ENCODE_AUDIO_PCM16 || audioCodec == BL_ENCODE_AUDIO_G711U ||
           audioCodec == BL_ENCODE_AUDIO_AAC;
}

}  // namespace

CAVIVolmex::CAVIVolmex(int nVXType, int nMuxType)
    : m_hPackage(nullptr),
      m_nType(nVXType),
      m_pUser(nullptr),
      m_cbPacket(nullptr),
      m_cbFile(nullptr),
      m_nErrorNum(0),
      m_bVideoStarted(false),
      m_nDroppedAudio(0),
      m_bHolding(nVXType == VX_AVI_STREAM),
      m_nStreamEnd(0),
      m_nHeldVideo(0)
{
    BLCreateParam param;
    FillCreateParam(param, this, &avi_cb_data, nullptr);
    m_hPackage = BL_CreateHandle(static_cast<uint32_t>(nMuxType >= 0 ? nMuxType : BL_STREAM_TYPE_AVI), &param);
}

CAVIVolmex::~CAVIVolmex()
{
    m_File.CloseFile();
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
}

int CAVIVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    // m_pUser serves both kinds of callback, so a null callback must leave it alone as well.
    if (cbFile != nullptr) {
        m_cbFile = cbFile;
        m_pUser = pUser;
    }
    return 0;
}

int CAVIVolmex::CreateContxt(void* pContext, int)
{
    if (m_hPackage == nullptr) {
        return -1;
    }
    if (pContext != nullptr) {
        if (m_nType == VX_AVI_FILE) {
            m_saveFile = static_cast<const char*>(pContext);
            if (!m_File.OpenFile(m_saveFile.c_str())) {
                return -1;
            }
        } else {
            const CConvert* record = static_cast<const CConvert*>(pContext);
            m_cbPacket = record->fVXPacketsCallback;
            m_pUser = record->pPacketUser;
        }
    }
    BL_CreateHeader(m_hPackage, nullptr);
    return 0;
}

int CAVIVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    if (pFrameInfo == nullptr || m_hPackage == nullptr) {
        return m_nErrorNum;
    }
    int answer = m_nErrorNum;
    if (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO) {
        answer = VideoConv(pFrameInfo);
    } else if (pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO) {
        answer = AudioConv(pFrameInfo);
    }
    // The limits are checked after the frame is written but before the answer is formed, so an
    // error while flushing is reported for this same frame.
    if (m_bHolding && (m_held.size() > kHoldBytes || m_nHeldVideo >= kHoldVideoFrames)) {
        FlushHeld();
    }
    return m_nErrorNum != 0 ? m_nErrorNum : answer;
}

int CAVIVolmex::VideoConv(QN_FRAME_INFO* frame)
{
    BLFrameInfo rec;
    FillVideoRecord(rec, *frame);
    const int r = BL_InputFrame(m_hPackage, &rec);
    if (r == BL_ERR_ENCODE_UNSUPPORT) {
        return VXERR_NoSupport;
    }
    // An unsupported codec affects only its own frame, while any other refusal is kept and ends
    // the conversion for good.
    if (r != BL_ERR_NOERR) {
        m_nErrorNum = VXERR_FileWrite;  // no room left in the file
        return m_nErrorNum;
    }
    // A JPEG frame counts as a key frame whatever its sub type.
    if (rec.frame_sub_type == BL_FRAME_SUB_TYPE_I || rec.frame_encode == BL_ENCODE_VIDEO_JPEG) {
        m_bVideoStarted = true;
    }
    // Counting starts with the first key frame: that one and 49 more video frames make 50, and
    // Volmex then flushes without waiting for audio.
    if (m_bVideoStarted && m_bHolding) {
        ++m_nHeldVideo;
    }
    return 0;
}

// Answers 0 in every case. A dropped frame does not stop the conversion, and a write failure
// reaches the caller through m_nErrorNum.
int CAVIVolmex::AudioConv(QN_FRAME_INFO* frame)
{
    if (!m_select.Pass(*frame)) {
        return 0;
    }
    if (frame->frameEncodeType == BL_ENCODE_AUDIO_PCM && m_AudioTran.PCM8TOPCM16(frame) != 0) {
        ++m_nDroppedAudio;
        return 0;
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    rec.frame_sub_type = 0;
    Audio_FrameInfo list;
    std::memset(&list, 0, sizeof(list));
    if (WriterTakes(frame->frameEncodeType)) {
        SinglePiece(*frame, list);
    } else if (m_AudioTran.OutDecodeandEncode(frame, &list) != 0 || list.frame_number == 0) {
        // Codecs the suite cannot decode are left out rather than written unplayable.
        if (list.frame_number == 0) {
            ++m_nDroppedAudio;
        }
        return 0;
    }
    SubFrameSend how;
    how.channelInfo = true;
    const int r = SendSubFrames(m_hPackage, rec, *frame, list, how, 0);
    // Only this answer becomes a lasting error; after another refusal the conversion simply goes
    // on. The hold ends only when video has started too, so audio ahead of the first key frame
    // does not release the head.
    if (r == BL_ERR_PARAM_ERR) {
        m_nErrorNum = VXERR_FileWrite;
    } else if (r == 0 && m_bVideoStarted && m_bHolding) {
        FlushHeld();  // the header list now names the audio stream as well
    }
    return 0;
}

int CAVIVolmex::EndInput()
{
    if (m_hPackage == nullptr) {
        return -1;
    }
    // Only a file gets a tail, and it is written before m_File is closed because DataCB may still
    // write to that file.
    if (m_nType == VX_AVI_FILE) {
        BL_CreateTailer(m_hPackage, nullptr);
    } else if (m_bHolding) {
        FlushHeld();  // a short stream without audio: its head and frames go out now
    }
    if (!m_File.CloseFile()) {
        m_nErrorNum = VXERR_FileWrite;
    }
    if (m_nErrorNum != 0) {
        return m_nErrorNum;
    }
    return m_bVideoStarted ? 0 : VXERR_NoIDRFrame;
}

void CAVIVolmex::DataCB(BLOutputData* data)
{
    const int64_t length = data->data_size;
    if (m_nType == VX_AVI_STREAM) {
        StreamPiece(data->data_pointer, length, data->offset_pos64);
        return;
    }
    // The callback has precedence: once it is set, the own file receives nothing. With neither a
    // callback nor an open file, the piece is lost and the error is kept.
    if (m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, static_cast<int>(length), data->offset_pos64, data->offset_type, m_pUser);
    } else if (!m_File.IsOpen() || !m_File.WriteAt(data->offset_pos64, data->offset_type, data->data_pointer,
                                                    static_cast<int>(length))) {
        m_nErrorNum = VXERR_FileWrite;
    }
}

void CAVIVolmex::StreamPiece(const uint8_t* data, int64_t length, int64_t position)
{
    if (m_cbPacket == nullptr) {
        m_nErrorNum = VXERR_FileWrite;
        return;
    }
    if (m_bHolding) {
        // Rewrites of the head land in the held bytes.
        const int64_t end = position + length;
        // A piece outside the buffer's range ends the hold and goes on below as a plain stream
        // piece. A negative position is then dropped, since m_nStreamEnd is at least 0.
        if (position < 0 || end > static_cast<int64_t>(kHoldBytes) * 2) {
            FlushHeld();
        } else {
            // With 1000 bytes held, 4 bytes at position 40 end at 44 and overwrite in place, while
            // 500 bytes at 1000 grow the buffer to 1500.
            if (static_cast<int64_t>(m_held.size()) < end) {
                m_held.resize(static_cast<size_t>(end));
            }
            std::memcpy(m_held.data() + position, data, static_cast<size_t>(length));
            return;
        }
    }
    // A plain stream cannot go back: rewrites of earlier bytes are not sent.
    if (position < m_nStreamEnd) {
        return;
    }
    Send(data, length);
    // After 1500 bytes sent, a piece at 40 is dropped, and one of 200 bytes at 1500 goes out and
    // moves the end to 1700.
    m_nStreamEnd = position + length;
}

void CAVIVolmex::FlushHeld()
{
    // Holding does not start again after this, so later pieces go directly to the callback.
    m_bHolding = false;
    if (!m_held.empty()) {
        Send(m_held.data(), static_cast<int64_t>(m_held.size()));
        m_nStreamEnd = static_cast<int64_t>(m_held.size());
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(m_held);
}

void CAVIVolmex::Send(const uint8_t* data, int64_t length)
{
    if (m_cbPacket == nullptr) {
        m_nErrorNum = VXERR_FileWrite;
        return;
    }
    // FlushHeld frees the held bytes right after this call, so the callback must use or copy them
    // before it returns.
    m_cbPacket(const_cast<uint8_t*>(data), static_cast<int>(length), m_pUser);
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_AVI, CAVIVolmex)
