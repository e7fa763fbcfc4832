/*
 * Packs demuxer frames into a KAV container and delivers the result to callbacks, an own file or a
 * fallback sink. Volmex creates the header with the first accepted frame, describes the frame in a
 * BLFrameInfo with a time in seconds from FrameSeconds, and hands it to the writer handle. The
 * writer's output comes back through ProcessCallPackegeData. Failures there are remembered in
 * m_sink and m_bOutputLost, which Volmex and EndInput clear before the writer runs and turn into
 * their answer afterwards. Sinks and header parameters must therefore be set before the first
 * frame.
 */
#include "KVSTD/KAVVolmex.h"

#include <cstring>

#include "Policy/FramePolicy.h"
#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

// Both callbacks end in the same method; this one has no BLOutputInfo and passes null.
void kav_cb_data(BLOutputData* data, void* user)
{
    if (user != nullptr) {
        static_cast<CKAVVolmex*>(user)->ProcessCallPackegeData(data, nullptr);
    }
}

void kav_cb_data_Ex(BLOutputData* data, BLOutputInfo* info, void* user)
{
    if (user != nullptr) {
        static_cast<CKAVVolmex*>(user)->ProcessCallPackegeData(data, info);
    }
}

// A calendar time the frame really carries: after 2000, or in 2000 with a month, day or
// hour set.
bool IsRealDate(const QN_TIME& t)
{
    // Year 2000 with month, day and hour all 0 is treated as an unset clock; minutes and seconds
    // alone do not make it a date.
    return t.nYear > 2000 || (t.nYear == 2000 && (t.nMonth != 0 || t.nDay != 0 || t.nHour != 0));
}

// 20 is accepted beside the two named key types, as VideoConv accepts 19 beside the P frame.
bool IsKeySubType(int sub)
{
    return sub == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || sub == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME || sub == 20;
}

}  // namespace

CKAVVolmex::CKAVVolmex(int nVXType, int nMuxType)
    : m_nType(nVXType),
      m_hPackage(nullptr),
      m_sink(CConvSink::ORDER_PS, CVXDebugCopy::Ps()),
      m_fallback(nullptr),
      m_pFallbackUser(nullptr),
      m_bOutputLost(false),
      m_bUseSystemTime(0),
      m_nSyncTimeScale(0),
      m_bHeaderCreated(false),
      m_bTevikOsdCreated(false),
      m_nTevikOSDLen(0),
      m_nExtHeaderDataCheckType(0),
      m_nUnable_ExtHeaderDataCheck(0),
      m_bUseExternTime(false),
      m_nFrameBaseTime(0),
      m_nVFrameNum(1),
      m_nAudioTimeStamp(0),
      m_nVideoTimeStamp(0),
      m_bVideoBeginTimeStamp(false),
      m_bAudioBeginTimeStamp(false),
      m_nFisheyeRadius(0),
      m_nFisheyeCircleX(0),
      m_nFisheyeCircleY(0),
      m_nFisheyeMode(0),
      m_nFisheyeStyle(0),
      m_nFisheyeFunction(false)
{
    (void)nMuxType;
    // The container type is fixed, so nMuxType plays no part. Other types leave the handle null,
    // which Volmex, EndInput and GetBackup test for.
    if (nVXType == VX_KAV_FILE || nVXType == VX_KAV_STREAM) {
        BLCreateParam param;
        FillCreateParam(param, this, &kav_cb_data, &kav_cb_data_Ex);
        m_hPackage = BL_CreateHandle(BL_STREAM_TYPE_KAV, &param);
    }
}

CKAVVolmex::~CKAVVolmex()
{
    m_sink.m_fFile.CloseFile();
    if (m_hPackage != nullptr) {
        BL_DestroyHandle(m_hPackage);
        m_hPackage = nullptr;
    }
}

int CKAVVolmex::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    // Null keeps the earlier callback. The sink has one user pointer for its callbacks, so this
    // replaces the one taken by CreateContxt.
    if (cbFile != nullptr) {
        m_sink.m_cbFile = cbFile;
        m_sink.m_pUser = pUser;
    }
    return 0;
}

int CKAVVolmex::CreateContxt(void* pContext, int)
{
    if (pContext == nullptr) {
        return 0;
    }
    if (m_nType == VX_KAV_FILE) {
        m_saveFile = static_cast<const char*>(pContext);
        return m_sink.m_fFile.OpenFile(m_saveFile.c_str()) ? 0 : -1;
    }
    if (m_nType == VX_KAV_STREAM) {
        // For the stream type the context must be a CConvert, for the file type a path string; the
        // void pointer cannot be checked.
        const CConvert& record = *static_cast<const CConvert*>(pContext);
        m_sink.m_cbPacket = record.fVXPacketsCallback;
        m_sink.m_cbPacket2 = record.fVXFrameDataCallback;
        m_sink.m_pUser = record.pPacketUser;
    }
    return 0;
}

// Unknown keys also answer 0, so a misspelt key goes unnoticed. The system time, time scale, OSD
// and header check values are copied into the header once, and setting them after the first frame
// has no effect.
int CKAVVolmex::SetParam(const char* key, long value)
{
    if (key == nullptr) {
        return 0;
    }
    const int v = static_cast<int>(value);
    if (std::strcmp(key, "use_system_time") == 0) {
        m_bUseSystemTime = v;
    } else if (std::strcmp(key, "sync_time_scale") == 0) {
        m_nSyncTimeScale = v;
    } else if (std::strcmp(key, "kav_tevik_osd_len") == 0) {
        // Set by the key's mere presence, even with a length of 0.
        m_bTevikOsdCreated = true;
        m_nTevikOSDLen = v;
    } else if (std::strcmp(key, "kav_exheaderdata_checkType") == 0) {
        m_nExtHeaderDataCheckType = v;
    } else if (std::strcmp(key, "kav_unable_exheaderdata_checkType") == 0) {
        m_nUnable_ExtHeaderDataCheck = v;
    } else if (std::strcmp(key, "use_extern_time") == 0) {
        m_bUseExternTime = v != 0;
    } else if (std::strcmp(key, "extern_time_base_time") == 0) {
        // A new base restarts the clock: frame counting begins again at 1, and the next stamped
        // video and audio frames become their new zero points. The base is used only while
        // use_extern_time is on.
        m_nFrameBaseTime = static_cast<uint32_t>(v);
        m_nVFrameNum = 1;
        m_bVideoBeginTimeStamp = false;
        m_bAudioBeginTimeStamp = false;
    } else if (std::strcmp(key, "fisheye_install_style") == 0) {
        m_nFisheyeStyle = static_cast<uint8_t>(v);
    } else if (std::strcmp(key, "fisheye_correct_mode") == 0) {
        m_nFisheyeMode = static_cast<uint8_t>(v);
        // This key alone switches the fisheye fields on; the others just store values that wait
        // for it.
        m_nFisheyeFunction = true;
    } else if (std::strcmp(key, "fisheye_correct_mode_circleX") == 0) {
        m_nFisheyeCircleX = static_cast<uint16_t>(v);
    } else if (std::strcmp(key, "fisheye_correct_mode_circleY") == 0) {
        m_nFisheyeCircleY = static_cast<uint16_t>(v);
    } else if (std::strcmp(key, "fisheye_radius") == 0) {
        m_nFisheyeRadius = static_cast<uint16_t>(v);
    }
    return 0;
}

int CKAVVolmex::SetJasonData(const char* text, int length)
{
    int n = 0;
    // Stops at the first zero byte or at length, whichever comes first, so the text need not be
    // terminated. Null text or a length not above 0 clears the stored data.
    while (text != nullptr && n < length && text[n] != '\0') {
        ++n;
    }
    m_jsonData.assign(text != nullptr ? text : "", static_cast<size_t>(n));
    return 0;
}

bool CKAVVolmex::GetJasonData(const char*& text, int& length)
{
    // Points into m_jsonData, so it is good only until the next SetJasonData or the end of the
    // converter.
    text = m_jsonData.c_str();
    length = static_cast<int>(m_jsonData.size());
    return !m_jsonData.empty();
}

// Puts bytes straight into the own file, past the writer. -1 means that file is not the active
// sink and nothing was written, as distinct from VXERR_FileWrite for a write that failed.
int CKAVVolmex::WritePassedFrame(const unsigned char* data, int length)
{
    if (m_nType != VX_KAV_FILE || m_sink.m_cbFile != nullptr || !m_sink.m_fFile.IsOpen()) {
        return -1;
    }
    return m_sink.m_fFile.WriteAt(0, 1, data, length) ? VXERR_NoError : VXERR_FileWrite;
}

// Used only while HasOwnSink is false; any callback or open file takes precedence.
void CKAVVolmex::SetFallbackSink(pfVXPassSink sink, void* user)
{
    m_fallback = sink;
    m_pFallbackUser = user;
}

bool CKAVVolmex::HasOwnSink() const
{
    return m_sink.m_cbPacket2 != nullptr || m_sink.m_cbPacket != nullptr || m_sink.m_cbFile != nullptr ||
           m_sink.m_fFile.IsOpen();
}

int CKAVVolmex::ProcessCallPackegeData(BLOutputData* data, BLOutputInfo* info)
{
    if (data == nullptr) {
        return -1;
    }
    if (m_nType != VX_KAV_FILE && m_nType != VX_KAV_STREAM) {
        return 0;
    }
    if (HasOwnSink()) {
        return m_sink.Deliver(data, info);
    }
    const int length = data->data_size > 0 ? data->data_size : 0;
    // The writer's callbacks discard this method's return value, so the loss is kept in
    // m_bOutputLost for Volmex or EndInput to report.
    if (m_fallback == nullptr || m_fallback(data->data_pointer, length, m_pFallbackUser) != VXERR_NoError) {
        m_bOutputLost = true;
        data->data_size = 0;
    }
    return 0;
}

void CKAVVolmex::CreateHeaderOnce()
{
    // Waiting for the first frame leaves time for SetParam calls; the flag keeps a second header
    // from being written between frames.
    if (m_bHeaderCreated) {
        return;
    }
    BLHeaderInfo header;
    std::memset(&header, 0, sizeof(header));
    header.struct_size = sizeof(header);
    header.use_system_time = static_cast<uint32_t>(m_bUseSystemTime);
    header.sync_time_scale = static_cast<uint32_t>(m_nSyncTimeScale);
    header.TevikOsdCreated = m_bTevikOsdCreated ? 1 : 0;
    header.nTevikOSDLen = static_cast<uint8_t>(m_nTevikOSDLen);
    header.nExtHeaderDataCheckType = static_cast<uint8_t>(m_nExtHeaderDataCheckType);
    header.nUnableExtHeaderDataCheck = static_cast<uint8_t>(m_nUnable_ExtHeaderDataCheck);
    BL_CreateHeader(m_hPackage, &header);
    m_bHeaderCreated = true;
}

uint32_t CKAVVolmex::FrameSeconds(const QN_FRAME_INFO& frame)
{
    const QN_TIME& t = frame.frameTime;
    // A real calendar date wins over the external clock, even with use_extern_time on.
    if (IsRealDate(t)) {
        return LocalCalendarSeconds(m_localClock, t, false);
    }
    if (!m_bUseExternTime) {
        // Without an external clock even a partly filled date is converted; only a year, month,
        // day and hour all at 0 give 0.
        const bool any = t.nYear != 0 || t.nMonth != 0 || t.nDay != 0 || t.nHour != 0;
        return any ? LocalCalendarSeconds(m_localClock, t, false) : 0;
    }
    if (frame.timeStamp != 0) {
        int32_t* first = nullptr;
        bool* taken = nullptr;
        // Video and audio each count from their own first stamp, so streams with different
        // starting stamps both begin at the base time.
        if (frame.frameType == QN_FRAME_TYPE_VIDEO) {
            first = &m_nVideoTimeStamp, taken = &m_bVideoBeginTimeStamp;
        } else if (frame.frameType == QN_FRAME_TYPE_AUDIO) {
            first = &m_nAudioTimeStamp, taken = &m_bAudioBeginTimeStamp;
        } else {
            return 0;
        }
        if (!*taken) {
            *first = frame.timeStamp;
            *taken = true;
        }
        // A stamp below the first one gives the base time, not a time before it.
        const int64_t since = static_cast<int64_t>(frame.timeStamp) - *first;
        // With base 1000, first stamp 5000 and this stamp 7500, 2500 ms become 2 whole seconds and
        // the answer is 1002.
        return static_cast<uint32_t>((since > 0 ? since / 1000 : 0) + m_nFrameBaseTime);
    }
    if (frame.frameRate > 0) {
        // Frames without a stamp are timed by counting: at 25 frames a second and base 1000,
        // frames 1 to 24 give 1000 and frame 25 gives 1001.
        const uint32_t s = m_nVFrameNum / static_cast<uint32_t>(frame.frameRate) + m_nFrameBaseTime;
        ++m_nVFrameNum;
        return s;
    }
    return 0;
}

int CKAVVolmex::VideoConv(const QN_FRAME_INFO& frame, BLFrameInfo& rec)
{
    rec.frame_type = BL_FRAME_TYPE_VIDEO;
    rec.frame_pointer = frame.streamPointer;
    rec.frame_size = static_cast<uint32_t>(frame.streamLen > 0 ? frame.streamLen : 0);
    const int sub = frame.frameSubType;
    if (IsKeySubType(sub)) {
        // The record numbers key frames 0 and P frames 1; other sub types go through with their
        // own number.
        rec.frame_sub_type = 0;
        if (frame.streamType == 158 && frame.osdExtDataLen != 0) {
            rec.nOSDLen = frame.osdExtDataLen;
            // Only the address is stored, so the frame's OSD data must stay in place until
            // BL_InputFrame returns.
            rec.pOSDData = frame.osdExtDataPtr;
        }
        // The lens values travel with key frames only; on other frames the record's zeros stand.
        if (m_nFisheyeFunction) {
            rec.fisheye_Style = m_nFisheyeStyle;
            rec.fisheye_CircleX = m_nFisheyeCircleX;
            rec.fisheye_CircleY = m_nFisheyeCircleY;
            rec.fisheye_Radius = m_nFisheyeRadius;
            rec.fisheye_Mode = m_nFisheyeMode;
        }
    } else if (sub == QN_FRAME_SUB_TYPE_VIDEO_P_FRAME || sub == 19) {
        rec.frame_sub_type = 1;
    } else {
        rec.frame_sub_type = static_cast<uint32_t>(sub);
    }
    rec.frame_encode = static_cast<uint32_t>(frame.frameEncodeType);
    rec.deinter_lace = static_cast<uint32_t>(frame.deinterlace);
    rec.frame_rate = static_cast<uint32_t>(frame.frameRate);
    rec.width = static_cast<uint32_t>(frame.width);
    rec.heigth = static_cast<uint32_t>(frame.height);
    rec.company_type = frame.companyType;
    rec.tpstream_header_length = frame.tpStreamHeaderLen;
    rec.allLevels = frame.allLevels;
    rec.levelOrder = frame.levelOrder;
    return BL_InputFrame(m_hPackage, &rec);
}

int CKAVVolmex::Volmex(void*, int&, QN_FRAME_INFO* pFrameInfo)
{
    if (pFrameInfo == nullptr || m_hPackage == nullptr) {
        return VXERR_NoError;
    }
    const QN_FRAME_INFO& frame = *pFrameInfo;
    // Refused before the header is created, so such a frame leaves the output untouched.
    if (frame.frameType == QN_FRAME_TYPE_DATA && frame.streamPointer == nullptr) {
        return VXERR_InputParam;
    }
    // Clears what an earlier call left behind. It comes before CreateHeaderOnce so that a header
    // that could not be delivered counts against this frame.
    m_bOutputLost = false;
    m_sink.TakeWriteFailed();
    CreateHeaderOnce();

    BLFrameInfo rec;
    // Fields a frame type does not fill, such as the OSD pointer, must read as 0 or null.
    std::memset(&rec, 0, sizeof(rec));
    rec.struct_size = sizeof(rec);
    rec.frame_time = static_cast<uint32_t>(frame.timeStamp);
    rec.channel_count = frame.totalChannels;
    rec.channel_id = frame.curChannel;
    rec.frame_seq = static_cast<uint32_t>(frame.frameSeq);
    if (frame.frameType == QN_FRAME_TYPE_VIDEO) {
        // FrameSeconds may advance the frame counter or take a first stamp, so it is called once
        // for a frame.
        rec.frame_data = FrameSeconds(frame);
        VideoConv(frame, rec);
    } else if (frame.frameType == QN_FRAME_TYPE_AUDIO) {
        rec.frame_data = FrameSeconds(frame);
        rec.frame_type = BL_FRAME_TYPE_AUDIO;
        rec.channels = static_cast<uint32_t>(frame.channels);
        rec.bit_per_sample = static_cast<uint32_t>(frame.bitsPerSample);
        rec.sample_rate = static_cast<uint32_t>(frame.samplesPerSec);
        rec.bit_rate = frame.audioBitrate;
        rec.frame_pointer = frame.streamPointer;
        rec.frame_size = static_cast<uint32_t>(frame.streamLen > 0 ? frame.streamLen : 0);
        rec.frame_encode = static_cast<uint32_t>(frame.frameEncodeType);
        BL_InputFrame(m_hPackage, &rec);
    } else if (frame.frameType == QN_FRAME_TYPE_DATA) {
        rec.frame_data = FrameSeconds(frame);
        rec.frame_type = BL_FRAME_TYPE_EXT;
        rec.frame_sub_type = static_cast<uint32_t>(frame.frameSubType);
        rec.frame_pointer = frame.streamPointer;
        rec.frame_size = static_cast<uint32_t>(frame.streamLen > 0 ? frame.streamLen : 0);
        BL_InputFrame(m_hPackage, &rec);
    }
    // The answer tells of delivery only; what BL_InputFrame returned does not enter it.
    // TakeWriteFailed stands first so that it runs even when m_bOutputLost is set.
    const bool failed = m_sink.TakeWriteFailed() || m_bOutputLost;
    return failed ? VXERR_FileWrite : VXERR_NoError;
}

int CKAVVolmex::EndInput()
{
    if (m_hPackage == nullptr) {
        return VXERR_NoError;
    }
    m_bOutputLost = false;
    m_sink.TakeWriteFailed();
    // The tail still needs the open file, so closing comes after it, and a failed close counts as
    // a failed write.
    BL_CreateTailer(m_hPackage, nullptr);
    bool failed = m_sink.TakeWriteFailed() || m_bOutputLost;
    if (!m_sink.m_fFile.CloseFile()) {
        failed = true;
    }
    return failed ? VXERR_FileWrite : VXERR_NoError;
}

int CKAVVolmex::GetBackup(BLOutputData* pBackup)
{
    if (m_hPackage == nullptr) {
        return -1;
    }
    return BL_GetBackup(m_hPackage, pBackup);
}

VX_REGISTER_CONVERTER(VX_FAMILY_KAV, CKAVVolmex)

}}  // namespace Kavro::Volmex
