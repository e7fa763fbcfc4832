/*
 * Cuts a run of video PES payloads into frames and hands each one to the frame listener. Payloads
 * gather in m_dynamicBuffer until the codec's parser finds a full frame there and the next payload
 * starts another. Once a payload continues a unit, the gathered bytes and the later payloads go to
 * a raw stream reader, which calls back through m_unitSink. A codec change is only recorded at
 * first and takes effect in UpdateStream, normally at the end of InsertVideoPayload, so that the
 * old codec's frame can go out before its parser is deleted. FlushBuffer must be called at the
 * end, or the last frame is lost.
 */
#include "StreamAnalzyer/MPEG-2/CutFrames.h"

#include <climits>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

namespace Kavro { namespace Quarn {

namespace {

// Types from 1 up to this one are cut with a parser; larger ones follow nUnitFlag, and
// RapidCallBack leaves them alone.
const int kMaxStandardType = 36;

// The byte after the 3-byte code decides. A zero in front of a hit is counted as part of the code,
// so 00 00 00 01 67 42 matches at 1 and, with the H.264 test, gives 0. The loop bound keeps data[i
// + 3] inside the data.
template <typename Test>
int FindParameterSet(const uint8_t* data, int len, Test test)
{
    if (data == nullptr)
        return -1;
    for (int i = NextCode(data, len, 0); i + 4 < len; i = NextCode(data, len, i + 1)) {
        if (test(data[i + 3]))
            return (i >= 1 && data[i - 1] == 0) ? i - 1 : i;
    }
    return -1;
}

}  // namespace

CCutFrames::CCutFrames()
    : m_pEsParser(nullptr), m_frameEncodeType(0), m_framListener(nullptr), m_nIsStartOfFrame(false),
      m_nChange(false), m_nPreFrameEncodeType(0), m_bPreParse(false), m_pfInfoCallback(nullptr),
      m_pInfoUserData(nullptr), m_nUnitReaderType(0), m_bUnitMode(false), m_unitSink(*this), m_nUnitBytes(0),
      m_bInUnitFrame(false)
{
    std::memset(&m_VideoframeInfo, 0, sizeof(m_VideoframeInfo));
    m_dynamicBuffer.Init(16384);  // a failure leaves no block; appends grow one later
}

CCutFrames::~CCutFrames()
{
    // Nothing is delivered here: bytes still gathered are dropped unless FlushBuffer ran before.
    delete m_pEsParser;
}

void CCutFrames::SetFrameListener(IFrameCallBack* listener) { m_framListener = listener; }

void CCutFrames::SetInfoProcCallback(fQNInfoCallback callback, void* user)
{
    m_pfInfoCallback = callback;
    m_pInfoUserData = user;
}

// The switch is put off because the buffered bytes still belong to the old codec. Right after a
// change the answer is therefore still the old parser's type.
int CCutFrames::GetEncodeType(int type)
{
    if (type != m_frameEncodeType) {
        m_nPreFrameEncodeType = type;
        m_nChange = true;
    }
    return m_pEsParser != nullptr ? m_pEsParser->GetEncodeType() : 0;
}

void CCutFrames::UpdateStream()
{
    if (!m_nChange)
        return;
    // The reader must give out its last units before it is dropped. When the pending type is the
    // one it was built for, it carries on undisturbed.
    if (m_pUnitReader != nullptr && m_nUnitReaderType != m_nPreFrameEncodeType)
        EndUnitReader();
    m_frameEncodeType = m_nPreFrameEncodeType;
    delete m_pEsParser;
    // Cleared before the rebuild because CreateESParser leaves the pointer alone for a type it
    // does not know; it would otherwise point at the deleted parser.
    m_pEsParser = nullptr;
    CreateESParser();
    m_nChange = false;
}

int CCutFrames::CreateESParser()
{
    switch (m_frameEncodeType) {
    case QN_ENCODE_VIDEO_MPEG4: m_pEsParser = new (std::nothrow) CMPEG4ESParser(); break;
    case QN_ENCODE_VIDEO_JPEG: m_pEsParser = new (std::nothrow) CJPEGESParser(); break;
    case QN_ENCODE_VIDEO_KV_H264: m_pEsParser = new (std::nothrow) CH264ESParser(); break;
    case QN_ENCODE_VIDEO_MPEG2: m_pEsParser = new (std::nothrow) CMPEG2ESParser(); break;
    case QN_ENCODE_VIDEO_SVAC:
    case QN_ENCODE_VIDEO_SVAC2: m_pEsParser = new (std::nothrow) CSvacESParser(); break;
    case QN_ENCODE_VIDEO_KV_H265: m_pEsParser = new (std::nothrow) CH265ESParser(); break;
    default: {
        if (m_pfInfoCallback != nullptr) {
            // The callback gets the low byte of the type, held in a local, so it must read it
            // before returning.
            char code = static_cast<char>(m_frameEncodeType);
            m_pfInfoCallback(QN_INFO_VIDEO_ENCODE_NOT_SUPPOT, &code, 1, m_pInfoUserData);
        }
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    }
    return m_pEsParser != nullptr ? QN_SUCCESS : QN_ERROR_SYSTEM_OUT_OF_MEMORY;
}

// Both SVAC types are tested by the static function here, the other codecs by their parser.
// Without a parser no payload counts as a start.
bool CCutFrames::IsNextFrameStart(const uint8_t* payload, uint32_t len)
{
    if (m_pEsParser == nullptr)
        return false;
    switch (m_pEsParser->GetEncodeType()) {
    case QN_ENCODE_VIDEO_MPEG4:
    case QN_ENCODE_VIDEO_JPEG:
    case QN_ENCODE_VIDEO_KV_H264:
    case QN_ENCODE_VIDEO_MPEG2:
    case QN_ENCODE_VIDEO_KV_H265:
        return m_pEsParser->IsNextFrame(payload, len);
    case QN_ENCODE_VIDEO_SVAC:
    case QN_ENCODE_VIDEO_SVAC2:
        return SVAC_IsStartWithNewFrame(payload, len);
    default:
        return false;
    }
}

bool CCutFrames::IsTotalFrame()
{
    if (m_pEsParser == nullptr)
        return false;
    switch (m_pEsParser->GetEncodeType()) {
    case QN_ENCODE_VIDEO_MPEG4:
    case QN_ENCODE_VIDEO_JPEG:
    case QN_ENCODE_VIDEO_KV_H264:
    case QN_ENCODE_VIDEO_MPEG2:
    case QN_ENCODE_VIDEO_KV_H265:
    case QN_ENCODE_VIDEO_SVAC:
    case QN_ENCODE_VIDEO_SVAC2:
        return m_pEsParser->IsFullFrame(m_dynamicBuffer.GetBuffer(),
                                        static_cast<uint32_t>(m_dynamicBuffer.GetDataLen()));
    default:
        return false;
    }
}

int CCutFrames::Append(const QN_PES_PAYLOAD_INFO* info)
{
    // AppendBuffer takes an int length, so larger sizes are refused before the cast.
    if (info->pData == nullptr || info->nDataLen > static_cast<uint32_t>(INT_MAX))
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // Only the payload that opens a frame sets these times, so this has to be tested before the
    // append makes the buffer non-empty.
    if (m_dynamicBuffer.GetDataLen() == 0)
        m_gatheredTimes = m_payloadTimes;
    return m_dynamicBuffer.AppendBuffer(info->pData, static_cast<int>(info->nDataLen), false) == 0
               ? QN_SUCCESS
               : QN_ERROR_SYSTEM_OUT_OF_MEMORY;
}

// The bytes are not copied: both pointers lead into m_dynamicBuffer, which is emptied for the next
// frame. A listener has to take what it needs during OnFrame.
void CCutFrames::Deliver(FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.streamType = QN_STREAM_TYPE_RAW;
    frame.streamPointer = m_dynamicBuffer.GetBuffer();
    frame.framePointer = m_dynamicBuffer.GetBuffer();
    frame.streamLen = m_dynamicBuffer.GetDataLen();
    frame.frameLen = m_dynamicBuffer.GetDataLen();
    if (m_framListener != nullptr)
        m_framListener->OnFrame(&frame, nullptr, nullptr);
}

void CCutFrames::ResetFrame()
{
    m_dynamicBuffer.Clear();
    m_nIsStartOfFrame = false;
    m_bPreParse = false;
    std::memset(&m_VideoframeInfo, 0, sizeof(m_VideoframeInfo));
}

// Two or more zeros and then a 1 are needed: 00 00 00 00 01 passes, 00 01 does not. An empty or
// all-zero payload gives false.
bool CCutFrames::BeginsWithStartCode(const uint8_t* p, uint32_t len)
{
    uint32_t zeros = 0;
    while (zeros < len && p[zeros] == 0)
        ++zeros;
    return zeros >= 2 && zeros < len && p[zeros] == 1;
}

// Keep this in step with the switch in InsertIntoUnitReader, whose default builds the H.265 reader
// for whatever else is let through.
bool CCutFrames::CutsByUnitReader(int type)
{
    return type == QN_ENCODE_VIDEO_MPEG4 || type == QN_ENCODE_VIDEO_KV_H264 || type == QN_ENCODE_VIDEO_MPEG2 ||
           type == QN_ENCODE_VIDEO_KV_H265;
}

int CCutFrames::CUnitSink::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void*)
{
    // Works on a copy, so the reader's own frame record stays as it was.
    FrameInfo out = *frame;
    out.frameType = QN_FRAME_TYPE_VIDEO;
    out.streamType = QN_STREAM_TYPE_RAW;
    out.deinterlace = 2;
    out.timeStamp = 0;
    out.frameSeq = 0;
    if (out.frameRate == 0)
        out.frameRate = 25;
    int64_t streamStart = 0;
    int64_t frameStart = 0;
    m_owner.m_unitData.GetKeyPos(streamStart, frameStart);
    // The times must be in place before the listener runs, since it asks for them through
    // GetUnitTimes, which answers only while m_bInUnitFrame is set.
    m_owner.m_unitFrameTimes = m_owner.TimesOfUnitAt(frameStart);
    m_owner.m_bInUnitFrame = true;
    if (m_owner.m_framListener != nullptr)
        m_owner.m_framListener->OnFrame(&out, nullptr, nullptr);
    m_owner.m_bInUnitFrame = false;
    return 0;
}

// With payloads at 0, 2000 and 4000, a unit at 2500 drops the first entry and takes the times of
// the second. Another unit at 3000 finds that entry taken and gets empty times; one at 4100 takes
// the third. The last entry is kept, as more units may begin in it.
PesTimes CCutFrames::TimesOfUnitAt(int64_t pos)
{
    // Units come in stream order: payloads wholly before this one's start are done.
    while (m_unitPayloads.size() > 1 && m_unitPayloads[1].pos <= pos)
        m_unitPayloads.pop_front();
    if (m_unitPayloads.empty() || m_unitPayloads.front().pos > pos || m_unitPayloads.front().taken)
        return PesTimes();
    m_unitPayloads.front().taken = true;
    return m_unitPayloads.front().times;
}

bool CCutFrames::GetUnitTimes(PesTimes& times) const
{
    if (!m_bInUnitFrame)
        return false;
    times = m_unitFrameTimes;
    return true;
}

int CCutFrames::InsertIntoUnitReader(QN_PES_PAYLOAD_INFO* info, const PesTimes& times)
{
    if (info->pData == nullptr || info->nDataLen > static_cast<uint32_t>(INT_MAX))
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pUnitReader == nullptr) {
        switch (m_frameEncodeType) {
        case QN_ENCODE_VIDEO_MPEG4: m_pUnitReader.reset(new (std::nothrow) CRawMPEG4Stream()); break;
        case QN_ENCODE_VIDEO_KV_H264: {
            CRawH264Stream* h264 = new (std::nothrow) CRawH264Stream();
            if (h264 != nullptr)
                h264->SetKeepLeadingDelimiter(true);
            m_pUnitReader.reset(h264);
            break;
        }
        case QN_ENCODE_VIDEO_MPEG2: m_pUnitReader.reset(new (std::nothrow) CRawMPEG2Stream()); break;
        default: m_pUnitReader.reset(new (std::nothrow) CRawH265Stream()); break;
        }
        if (m_pUnitReader == nullptr)
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        m_nUnitReaderType = m_frameEncodeType;
    }
    // An empty payload adds no bytes and gets no entry, so the positions in m_unitPayloads
    // strictly rise.
    if (info->nDataLen == 0)
        return QN_SUCCESS;
    if (m_unitData.JoinData(info->pData, static_cast<int>(info->nDataLen)) != QN_SUCCESS)
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // Recorded before ParseData, because the sink looks up times while the reader is still
    // parsing. The position is the byte count before this payload, on the same scale as the frame
    // start from GetKeyPos.
    m_unitPayloads.push_back({m_nUnitBytes, times, false});
    m_nUnitBytes += info->nDataLen;
    m_pUnitReader->ParseData(&m_unitData, &m_unitSink);
    return QN_SUCCESS;
}

void CCutFrames::EndUnitReader()
{
    if (m_pUnitReader != nullptr && m_unitData.m_pBufferManager != nullptr) {
        static unsigned char s_noPiece[1] = {0};
        // If either step fails, the held bytes are dropped undelivered; the unit stream is cleared
        // in every case.
        if (m_unitData.JoinData(s_noPiece, 0) == QN_SUCCESS && m_unitData.SetCurParseIndex(0) == QN_SUCCESS)
            m_pUnitReader->FlushBuffer(&m_unitData, &m_unitSink);
    }
    ClearUnitStream();
}

// Data, payload entries and byte count must go together: positions start again at 0, and a
// leftover entry would give its times to the wrong unit. Payload-start cutting resumes with the
// next payload.
void CCutFrames::ClearUnitStream()
{
    m_unitData.ClearBuffer();
    m_pUnitReader.reset();
    m_nUnitReaderType = 0;
    m_bUnitMode = false;
    m_unitPayloads.clear();
    m_nUnitBytes = 0;
}

int CCutFrames::InsertVideoPayload(QN_PES_PAYLOAD_INFO* info, const PesTimes& times)
{
    if (info == nullptr)
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    m_payloadTimes = times;
    const int type = m_frameEncodeType;
    // Something must already be gathered for a payload to count as continuing a unit, so an odd
    // first payload does not switch modes. A pending codec change also holds the switch back.
    if (!m_bUnitMode && !m_nChange && CutsByUnitReader(type) && m_pEsParser != nullptr && m_dynamicBuffer.GetDataLen() > 0 &&
        info->pData != nullptr && !BeginsWithStartCode(info->pData, info->nDataLen)) {
        // The writer starts payloads inside units: from here on access units are cut
        // wherever they begin, the frame gathered so far first.
        m_bUnitMode = true;
        QN_PES_PAYLOAD_INFO gathered = {};
        gathered.pData = m_dynamicBuffer.GetBuffer();
        gathered.nDataLen = static_cast<uint32_t>(m_dynamicBuffer.GetDataLen());
        // The gathered bytes go in first, under the times of the payload that opened them, because
        // the new payload continues them. They are still in m_dynamicBuffer, so ResetFrame has to
        // wait until this call is done.
        const int result = InsertIntoUnitReader(&gathered, m_gatheredTimes);
        ResetFrame();
        if (result != QN_SUCCESS)
            return result;
    }
    if (m_bUnitMode) {
        const int result = InsertIntoUnitReader(info, times);
        if (m_nChange)
            UpdateStream();
        return result;
    }
    // The first payload for a new parser is appended without any start test. This also retries
    // when UpdateStream could not build a parser.
    if (m_pEsParser == nullptr && type >= 1 && type <= kMaxStandardType) {
        if (CreateESParser() != QN_SUCCESS)
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        if (Append(info) != QN_SUCCESS)
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    } else if (m_pEsParser == nullptr && type == 0) {
        // No codec yet: the payload is dropped.
    } else if (type > kMaxStandardType) {
        // Bit 0x80 must be set or the payload is ignored. A clear bit 2 starts a frame and a clear
        // bit 1 ends it: 0x81 opens, 0x83 continues, 0x82 closes and delivers, and 0x80 is a whole
        // frame in one payload.
        if (info->nUnitFlag & 0x80) {
            if ((info->nUnitFlag & 2) == 0) {
                m_dynamicBuffer.Clear();
                m_nIsStartOfFrame = false;
                std::memset(&m_VideoframeInfo, 0, sizeof(m_VideoframeInfo));
            }
            if (Append(info) != QN_SUCCESS)
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            if ((info->nUnitFlag & 1) == 0 && m_dynamicBuffer.GetDataLen() > 0) {
                m_VideoframeInfo.frameEncodeType = type;
                if (m_pEsParser != nullptr) {
                    m_pEsParser->Parse(m_dynamicBuffer.GetBuffer(), static_cast<uint32_t>(m_dynamicBuffer.GetDataLen()),
                                       m_VideoframeInfo);
                    m_VideoframeInfo.frameSubType = m_pEsParser->GetFrameSubType(
                        m_dynamicBuffer.GetBuffer(), static_cast<uint32_t>(m_dynamicBuffer.GetDataLen()));
                }
                Deliver(m_VideoframeInfo);
            }
        }
    } else {
        // Valid only until the Append below, which may move the block when it grows.
        uint8_t* buffer = m_dynamicBuffer.GetBuffer();
        const uint32_t buffered = static_cast<uint32_t>(m_dynamicBuffer.GetDataLen());
        // Once true, this stays true until the frame is reset, so the buffer is not tested again
        // for each further payload.
        if (!m_nIsStartOfFrame)
            m_nIsStartOfFrame = IsTotalFrame();
        // The header is parsed once per frame; when Parse fails, m_bPreParse stays false and the
        // next payload tries again.
        if (m_nIsStartOfFrame && !m_bPreParse && !m_pEsParser->IsSVC() && !info->nHasCodecInfo) {
            std::memset(&m_VideoframeInfo, 0, sizeof(m_VideoframeInfo));
            if (m_pEsParser->Parse(buffer, buffered, m_VideoframeInfo) == 0) {
                m_VideoframeInfo.frameSubType = m_pEsParser->GetFrameSubType(buffer, buffered);
                m_bPreParse = true;
            }
        }
        if (info->pData == nullptr)
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        // A pending codec change counts as a frame start, which sends out the old codec's frame
        // while its parser still exists.
        const bool nextStart = IsNextFrameStart(info->pData, info->nDataLen) || m_nChange;
        // A payload that looks like a start does not cut while the parser finds no full frame in
        // the buffer; it is joined to what is there.
        if (m_nIsStartOfFrame && nextStart && buffered > 0) {
            // One parser serves both SVAC types, so an SVAC2 result from Parse is kept rather than
            // overwritten with the stream's type.
            if (m_VideoframeInfo.frameEncodeType != QN_ENCODE_VIDEO_SVAC2)
                m_VideoframeInfo.frameEncodeType = type;
            m_VideoframeInfo.deinterlace = 2;
            if (!m_pEsParser->IsSVC())
                Deliver(m_VideoframeInfo);
            ResetFrame();
        }
        // Appended after the cut, so this payload opens the next frame.
        if (Append(info) != QN_SUCCESS)
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // Comes last: the old frame is out by now, and the payload just appended stays in the buffer
    // for the new parser.
    if (m_nChange)
        UpdateStream();
    return QN_SUCCESS;
}

int CCutFrames::FlushBuffer()
{
    // In unit mode m_dynamicBuffer is empty, so the rest comes from the reader and the block below
    // is skipped.
    EndUnitReader();
    if (m_dynamicBuffer.GetDataLen() > 0) {
        // Parsed afresh, since the gathered frame may never have reached the early parse. It goes
        // out whether or not it is full.
        FrameInfo frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.deinterlace = 2;
        if (m_pEsParser != nullptr) {
            uint8_t* buffer = m_dynamicBuffer.GetBuffer();
            const uint32_t len = static_cast<uint32_t>(m_dynamicBuffer.GetDataLen());
            frame.frameEncodeType = m_pEsParser->GetEncodeType();
            m_pEsParser->Parse(buffer, len, frame);
            if (frame.frameRate == 0)
                frame.frameRate = 25;
            frame.frameSubType = m_pEsParser->GetFrameSubType(buffer, len);
        }
        Deliver(frame);
    }
    ResetFrame();
    return QN_SUCCESS;
}

// Unlike FlushBuffer this delivers nothing, so bytes from before a seek never join those after it.
void CCutFrames::SeekClear()
{
    ClearUnitStream();
    m_dynamicBuffer.Clear();
    m_nIsStartOfFrame = false;
    m_bPreParse = false;
}

int CCutFrames::RapidCallBack()
{
    if (m_pEsParser == nullptr || m_frameEncodeType > kMaxStandardType)
        return QN_SUCCESS;
    uint8_t* buffer = m_dynamicBuffer.GetBuffer();
    const uint32_t len = static_cast<uint32_t>(m_dynamicBuffer.GetDataLen());
    // Does not wait for the next payload to show a start. An incomplete frame stays buffered, and
    // in unit mode the buffer is empty, so nothing happens.
    if (len == 0 || !m_pEsParser->IsFullFrame(buffer, len))
        return QN_SUCCESS;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.frameEncodeType = m_frameEncodeType;
    frame.deinterlace = 2;
    m_pEsParser->Parse(buffer, len, frame);
    if (frame.frameRate == 0)
        frame.frameRate = 25;
    frame.frameSubType = m_pEsParser->GetFrameSubType(buffer, len);
    Deliver(frame);
    m_dynamicBuffer.Clear();
    m_nIsStartOfFrame = false;
    return QN_SUCCESS;
}

bool CCutFrames::SVAC_IsStartWithNewFrame(const uint8_t* p, uint32_t len)
{
    // Five bytes are required even with a 3-byte code, so that p[4] exists behind a 4-byte one.
    if (p == nullptr || len <= 4)
        return false;
    uint32_t header;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1)
        header = 3;
    else if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)
        header = 4;
    else
        return false;
    // The type is in bits 2 to 5: 0x1C gives 7 and counts as a start, 0x18 gives 6 and does not.
    const int type = (p[header] >> 2) & 0x0F;
    return (type >= 1 && type <= 5) || type == 7 || type == 8 || type == 9;
}

// Looks for SPS, PPS or access unit delimiter, not for the slice itself: 0x67 gives 7 and matches,
// an IDR slice 0x65 gives 5 and does not.
int CCutFrames::H264_FindIFrame(const uint8_t* data, int len)
{
    return FindParameterSet(data, len, [](uint8_t b) {
        const int t = b & 0x1F;
        return t == 7 || t == 8 || t == 9;
    });
}

// Accepts VPS, SPS, PPS and access unit delimiter: 0x40 gives 32 and matches, while an IDR slice
// 0x26 gives 19 and is passed over.
int CCutFrames::H265_FindIFrame(const uint8_t* data, int len)
{
    return FindParameterSet(data, len, [](uint8_t b) {
        const int t = (b & 0x7E) >> 1;
        return t >= 32 && t <= 35;
    });
}

// Narrower than SVAC_IsStartWithNewFrame, which also accepts 1 to 5 and 9.
int CCutFrames::SVAC_FindIFrame(const uint8_t* data, int len)
{
    return FindParameterSet(data, len, [](uint8_t b) {
        const int t = (b >> 2) & 0x0F;
        return t == 7 || t == 8;
    });
}

int CCutFrames::FindIFrame(const uint8_t* data, int len, int type)
{
    switch (type) {
    case QN_ENCODE_VIDEO_KV_H264: return H264_FindIFrame(data, len);
    case QN_ENCODE_VIDEO_KV_H265: return H265_FindIFrame(data, len);
    case QN_ENCODE_VIDEO_SVAC: return SVAC_FindIFrame(data, len);
    // A codec without a search gives the same -1 as a search that finds nothing.
    default: return -1;
    }
}

} }  // namespace Kavro::Quarn
