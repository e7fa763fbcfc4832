#include "mp4/MP4Volmex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "Policy/FramePolicy.h"

namespace Kavro { namespace Volmex {

namespace {

void mp4_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CMP4Volmex*>(user)->ProcessCallPackegeData(data);
    }
}

bool IsIFrame(int subType)
{
    return subType == 0 || subType == 18 || subType == 20;
}

// Video codecs the MP4/MOV writers carry from this converter: MPEG-4, two of the H.264
// numbers, JPEG, MPEG-2 and H.265.
bool VideoCodecCarried(int codec)
{
    return codec == 1 || codec == 2 || codec == 3 || codec == 4 || codec == 9 || codec == 12;
}

// The bound of the files one conversion makes in the restart mode.
const int32_t kDefaultMaxFileCount = 1000;

uint32_t Length(int32_t n)
{
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

CMP4Volmex::CMP4Volmex(int nVXType, int nMuxType)
    : m_hPackage(nullptr),
      m_cbFile(nullptr),
      m_exception(nullptr),
      m_pUser(nullptr),
      m_pExceptionUser(nullptr),
      m_nType(nMuxType),
      m_nFileCount(0),
      m_nMode(MODE_SINGLEFILE),
      m_nPreHeaderLen(0),
      m_nErrorNum(0),
      m_nUsetSetAudioEncode(0),
      m_bRateResetEnable(false),
      m_nRecordTime(false),
      m_nUserBaseTime(0),
      m_nDisplayAngle(0),
      m_bFileMode(false),
      m_bWriteFailed(false),
      m_bKeyFrameWritten(false),
      m_bDamagedGop(false),
      m_nMaxFileCount(kDefaultMaxFileCount),
      m_bFileLimitReached(false),
      m_nFileRate(0),
      m_nRunRate(0),
      m_nRunFrames(0)
{
    (void)nVXType;
    std::memset(&m_FrameInfo, 0, sizeof(m_FrameInfo));
}

CMP4Volmex::~CMP4Volmex()
{
    m_File.CloseFile();
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
}

int CMP4Volmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    if (cbFile != nullptr) {
        m_cbFile = cbFile;
        m_pUser = pUser;
    }
    return 0;
}

int CMP4Volmex::SetExceptionCallBack(void (*cb)(int, void*), void* pUser)
{
    if (cb != nullptr) {
        m_exception = cb;
        m_pExceptionUser = pUser;
    }
    return 0;
}

int CMP4Volmex::SetConvertMode(long mode)
{
    // Further files through the one callback would all be written at the positions of
    // the first one, so the restart mode needs a path.
    if (mode == MODE_MULTIPLEFILE && !m_bFileMode) {
        return VXERR_NoSupport;
    }
    m_nMode = mode;
    return 0;
}

int CMP4Volmex::SetConvertRateResetEnable(long value)
{
    if (value == 0) {
        m_bRateResetEnable = false;
    } else if (value == 1) {
        m_bRateResetEnable = true;
    }
    return 0;
}

int CMP4Volmex::CreateContxt(void* pContext, int nParam)
{
    if (m_hPackage != nullptr) {
        // A writer still open is ended without its tail rather than lost.
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
    BLCreateParam param;
    FillCreateParam(param, this, &mp4_cb_data, nullptr);
    m_hPackage = BL_CreateHandle(static_cast<uint32_t>(m_nType), &param);
    m_bPrimingTold = false;
    if (m_hPackage != nullptr && pContext != nullptr && m_cbFile == nullptr) {
        // The own file gathers pieces and writes those in a frame from where they are.
        static const char kPieces[] = "bl_mp4_sample_pieces";
        BL_SetParam(m_hPackage, 0, kPieces, sizeof(kPieces));
    }

    bool opened = true;
    if (pContext != nullptr) {
        const char* path = static_cast<const char*>(pContext);
        m_bFileMode = true;
        if (m_saveFile.empty()) {
            try {
                m_saveFile = path;
                m_extName.clear();
                // The extension is the last component's own: a dot in a folder name
                // does not count.
                const std::string::size_type slash = m_saveFile.find_last_of('/');
                const std::string::size_type dot = m_saveFile.find_last_of('.');
                if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
                    m_extName = m_saveFile.substr(dot);
                    m_saveFile.erase(dot);
                }
            } catch (...) {
                m_saveFile.clear();
                m_extName.clear();
                return -1;
            }
        }
        // Without its file the writer still starts, so that every later frame reports
        // the failed write instead of being dropped unseen. The numbered files of the
        // restart mode never replace a file that is there.
        opened = m_File.OpenFile(path, m_nFileCount > 0);
    }

    BLHeaderInfo header;
    std::memset(&header, 0, sizeof(header));
    header.struct_size = sizeof(header);
    header.pre_header_len = static_cast<uint32_t>(nParam);
    m_nPreHeaderLen = static_cast<uint32_t>(nParam);
    BL_CreateHeader(m_hPackage, &header);
    ++m_nFileCount;
    m_bKeyFrameWritten = false;
    return opened ? 0 : -1;
}

int CMP4Volmex::ReStart()
{
    if (m_nFileCount >= m_nMaxFileCount) {
        // The input decides how often the format changes: past the bound no further file
        // is made and the rest of the input is refused.
        EndInput();
        m_bFileLimitReached = true;
        return VXERR_FileWrite;
    }
    EndInput();
    if (!m_bFileMode) {
        CreateContxt(nullptr, static_cast<int>(m_nPreHeaderLen));
        return 0;
    }
    std::string name;
    try {
        name = m_saveFile + "_" + std::to_string(m_nFileCount) + m_extName;
    } catch (...) {
        name.clear();
    }
    if (name.empty()) {
        // Without memory for the name the new writer gets no file; its output fails.
        CreateContxt(nullptr, static_cast<int>(m_nPreHeaderLen));
        return VXERR_FileOpen;
    }
    return CreateContxt(const_cast<char*>(name.c_str()), static_cast<int>(m_nPreHeaderLen)) == 0 ? 0 : VXERR_FileOpen;
}

void CMP4Volmex::TrackRate(const QN_FRAME_INFO* frame)
{
    if (frame->frameRate == m_nRunRate) {
        ++m_nRunFrames;
    } else {
        m_nRunRate = frame->frameRate;
        m_nRunFrames = 1;
    }
    AdoptSettledRate();
}

void CMP4Volmex::AdoptSettledRate()
{
    // A file takes as its rate the first one that holds for a second of frames.
    if (m_nFileRate == 0 && m_nRunRate > 0 && m_nRunFrames >= m_nRunRate) {
        m_nFileRate = m_nRunRate;
    }
}

bool CMP4Volmex::CheckFrameInfo(const QN_FRAME_INFO* frame) const
{
    if (!IsIFrame(frame->frameSubType)) {
        return true;
    }
    // A rate estimate moves for a frame or two at a splice; only a new rate that has held
    // for a second of frames starts a file.
    if (m_nFileRate != 0 && !m_bRateResetEnable && m_nFileRate != frame->frameRate && frame->frameRate > 0 &&
        m_nRunRate == frame->frameRate && m_nRunFrames >= frame->frameRate) {
        return false;
    }
    if (m_FrameInfo.frameEncodeType != 0 && m_FrameInfo.frameEncodeType != frame->frameEncodeType) {
        return false;
    }
    if ((m_FrameInfo.width != 0 || m_FrameInfo.height != 0) &&
        (m_FrameInfo.width != frame->width || m_FrameInfo.height != frame->height)) {
        return false;
    }
    return true;
}

void CMP4Volmex::Exception(int code)
{
    if (m_exception != nullptr) {
        m_exception(code, m_pExceptionUser);
    }
}

int CMP4Volmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    m_nErrorNum = 0;
    m_bWriteFailed = false;
    if (pFrameInfo == nullptr) {
        return 4;
    }
    if (m_bFileLimitReached &&
        (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO || pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO)) {
        return VXERR_FileWrite;
    }
    int answer = 0;
    if (pFrameInfo->frameType == QN_FRAME_TYPE_VIDEO) {
        answer = VideoConv(pFrameInfo);
    } else if (pFrameInfo->frameType == QN_FRAME_TYPE_AUDIO) {
        answer = AudioConv(pFrameInfo);
    } else {
        return 0;
    }
    if (m_bWriteFailed && answer != VXERR_FileOpen) {
        answer = VXERR_FileWrite;
    }
    m_nErrorNum = answer;
    return answer;
}

int CMP4Volmex::VideoConv(QN_FRAME_INFO* frame)
{
    const int sub = frame->frameSubType;
    // Once the track's codec is known, a key frame whose codec reads 0 is damage, not a
    // codec this target lacks: it is dropped, with the frames that depend on it, and the
    // conversion goes on.
    if (IsIFrame(sub)) {
        m_bDamagedGop = frame->frameEncodeType == 0 && m_FrameInfo.frameEncodeType != 0;
    }
    if (m_bDamagedGop) {
        return 0;
    }
    TrackRate(frame);
    int restart = 0;
    if (m_nMode == MODE_MULTIPLEFILE && !CheckFrameInfo(frame)) {
        restart = ReStart();
        m_nFileRate = 0;
        AdoptSettledRate();
        if (restart == VXERR_FileWrite) {
            return restart;
        }
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_VIDEO);
    rec.frame_pointer = frame->streamPointer;
    rec.frame_size = Length(frame->streamLen);
    if (IsIFrame(sub)) {
        if (!m_nRecordTime) {
            rec.frame_data = m_nUserBaseTime != 0 ? m_nUserBaseTime : LocalCalendarSeconds(m_localClock, frame->frameTime, true);
            m_nRecordTime = true;
        }
        rec.frame_sub_type = 0;
        m_FrameInfo = *frame;
        if (!VideoCodecCarried(frame->frameEncodeType)) {
            Exception(2);
            return VXERR_NoSupport;
        }
    } else {
        rec.frame_sub_type = static_cast<uint32_t>(MapVideoSubType(sub));
    }
    rec.frame_encode = static_cast<uint32_t>(frame->frameEncodeType);
    rec.deinter_lace = static_cast<uint32_t>(frame->deinterlace);
    rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
    if (frame->decodeTimeFlag == 1) {
        rec.decode_time = static_cast<uint32_t>(frame->decodeTimeStamp);
        rec.decode_time_valid = 1;
    }
    rec.frame_rate = static_cast<uint32_t>(frame->frameRate);
    rec.width = static_cast<uint32_t>(frame->width);
    rec.heigth = static_cast<uint32_t>(frame->height);
    if (m_nDisplayAngle != 0) {
        rec.rotation_angle = m_nDisplayAngle;
    }
    if (CVXOutFile::MayRewrite(rec.frame_pointer, rec.frame_size)) {
        // The demuxer's own frame: the writer turns its start codes into lengths there.
        static const char kWritable[] = "bl_mp4_frame_writable";
        BL_SetParam(m_hPackage, 0, kWritable, sizeof(kWritable));
    }
    const int r = BL_InputFrame(m_hPackage, &rec);
    if (r == 0 && IsIFrame(sub)) {
        m_bKeyFrameWritten = true;
    }
    return restart != 0 ? restart : r;
}

int CMP4Volmex::AudioConv(QN_FRAME_INFO* frame)
{
    if (AudioRecordRefused(*frame)) {
        return 4;
    }
    CAudioTrans& trans = frame->curChannel == 0 ? m_AudioTran : m_AudioTranEx;
    if (m_nUsetSetAudioEncode != 0) {
        if (m_nUsetSetAudioEncode == 26) {
            TellAacPriming();
        }
        return trans.UserSetAudio(m_hPackage, m_nUsetSetAudioEncode, frame);
    }
    BLFrameInfo rec;
    ClearRecord(rec, BL_FRAME_TYPE_AUDIO);
    const int codec = frame->frameEncodeType;
    if (codec == 31 || codec == 26 || (codec == 14 && frame->samplesPerSec == 8000)) {
        rec.frame_sub_type = 0;
        rec.frame_encode = static_cast<uint32_t>(codec);
        rec.frame_pointer = frame->streamPointer;
        rec.frame_size = Length(frame->streamLen);
        rec.channels = static_cast<uint32_t>(frame->channels);
        rec.bit_per_sample = static_cast<uint32_t>(frame->bitsPerSample);
        rec.sample_rate = static_cast<uint32_t>(frame->samplesPerSec);
        rec.channel_count = frame->totalChannels;
        rec.channel_id = frame->curChannel;
        rec.frame_time = static_cast<uint32_t>(frame->timeStamp);
        return BL_InputFrame(m_hPackage, &rec);
    }
    return AudioTransPackage(frame, rec, trans);
}

int CMP4Volmex::AudioTransPackage(QN_FRAME_INFO* frame, BLFrameInfo& record, CAudioTrans& trans)
{
    Audio_FrameInfo list;
    std::memset(&list, 0, sizeof(list));
    const int codec = frame->frameEncodeType;
    int r;
    if (codec == 7 || codec == 16) {
        r = trans.OutEncode(frame, &list);
    } else if (codec == 14) {
        ConfigureG711(trans, false);
        r = trans.OutDecodeandEncode(frame, &list);
    } else {
        r = trans.OutDecodeandEncode(frame, &list);
    }
    if (r == 0 && frame->frameEncodeType == 26) {
        TellAacPriming();
    }
    if (r == 0) {
        m_oCalcuTime.SetHaveTimeStampFlag(frame);
        if (m_oCalcuTime.GetHaveTimeStampFlag(frame)) {
            m_oCalcuTime.SetNoUseTime(frame);
        }
    }
    SubFrameSend how;
    how.channelInfo = true;
    how.times = &m_oCalcuTime;
    how.coded = &trans;
    return SendSubFrames(m_hPackage, record, *frame, list, how, r);
}

void CMP4Volmex::TellAacPriming()
{
    // The AAC the transcoder makes starts with the encoder's priming; each writer is told
    // once, before that audio reaches it, so that its edit list skips the priming.
    if (m_hPackage == nullptr || m_bPrimingTold) {
        return;
    }
    const std::string key = "bl_mp4_aac_priming=" + std::to_string(EncoderDelayOf(Audio_AAC_Enc));
    BL_SetParam(m_hPackage, 0, key.c_str(), static_cast<uint32_t>(key.size() + 1));
    m_bPrimingTold = true;
}

int CMP4Volmex::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return VXERR_InputParam;
    }
    if (std::strcmp(key, "mp4_base_time") == 0) {
        m_nUserBaseTime = static_cast<uint32_t>(value);
        return 1;
    }
    if (std::strcmp(key, "mp4_display_angle") == 0) {
        m_nDisplayAngle = static_cast<uint32_t>(value);
        return 1;
    }
    if (std::strcmp(key, "vx_mp4_timestamp_framerate") == 0) {
        // The writer reads the key within the length it is given.
        static const char kKey[] = "bl_mp4_timestamp_framerate";
        if (m_hPackage != nullptr) {
            BL_SetParam(m_hPackage, 0, kKey, sizeof(kKey));
        }
        return 1;
    }
    if (std::strcmp(key, "mp4_max_file_count") == 0) {
        if (value < 1 || value > 0x7FFFFFFF) {
            return VXERR_Param;
        }
        m_nMaxFileCount = static_cast<int32_t>(value);
        return 1;
    }
    if (std::strcmp(key, "Set_Audio_Encode") == 0) {
        if (value != 14 && value != 26 && value != 31) {
            return 11;  // a codec this target is not given on request
        }
        m_nUsetSetAudioEncode = static_cast<int32_t>(value);
        return 1;
    }
    m_AudioTranEx.SetParam(key, value);
    return m_AudioTran.SetParam(key, value);
}

int CMP4Volmex::EndInput()
{
    const bool hadWriter = m_hPackage != nullptr;
    const bool keyFrame = m_bKeyFrameWritten;
    const bool before = m_bWriteFailed;
    m_bWriteFailed = false;
    // The audio the encoders still hold goes out before the tail.
    if (m_hPackage != nullptr) {
        FlushMpegAudio(m_AudioTran, m_oCalcuTime, m_hPackage, true);
        FlushMpegAudio(m_AudioTranEx, m_oCalcuTime, m_hPackage, true);
    }
    BL_CreateTailer(m_hPackage, nullptr);
    bool failed = m_bWriteFailed;
    if (m_File.IsOpen() && !m_File.CloseFile()) {
        failed = true;
    }
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
    m_bWriteFailed = before || failed;
    if (failed) {
        return VXERR_FileWrite;
    }
    return hadWriter && !keyFrame ? VXERR_NoIDRFrame : 0;
}

int CMP4Volmex::GetBackup(BLOutputData* pBackup)
{
    return BL_GetBackup(m_hPackage, pBackup);
}

void CMP4Volmex::ProcessCallPackegeData(BLOutputData* data)
{
    if (data == nullptr) {
        return;
    }
    if (m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, data->data_size, data->offset_pos64, data->offset_type, m_pUser);
        return;
    }
    if (!m_File.IsOpen()) {
        m_bWriteFailed = true;
        return;
    }
    // A failed positioning is a failed write too: the piece would be missing.
    if (!m_File.WriteAt(data->offset_pos64, data->offset_type, data->data_pointer, data->data_size)) {
        m_bWriteFailed = true;
        Exception(VXERR_FileWrite);
    }
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_MP4, CMP4Volmex)
