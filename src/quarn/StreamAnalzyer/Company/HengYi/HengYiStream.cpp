/*
 * Holds back the vendor scan until a file head or a frame head has been seen, then leaves cutting
 * the frames to the base class. FindStreamHead stores the file head if one comes first, and the
 * two hooks copy its sample rate and frame rate into the frames. Once m_nGetHeader is set the
 * search does not run again.
 */
#include "StreamAnalzyer/Company/HengYi/HengYiStream.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kFileHeadId = 0x000001C6u;
const uint32_t kFrameId = 0x000001C7u;

const VendorField kNone = {0, 0, false};

// type, frame ids, id mask, further border ids, borders, head, length field, length add,
// payload offset, kind field, video kinds, count, audio kind, other kinds, stamp, number,
// codec, inheritance, rate 0 -> 25, deinterlace, next-id check, no extension record.
const VendorRow kHengYi = {QN_STREAM_TYPE_HENGYI, {kFrameId}, 0xFFFFFFFFu, {}, true, 22, {14, 4, false}, 18, 22,
                           {4, 1, false}, {1, 2}, 2, 8, kVendorLengthError, kNone, kNone,
                           kCodecClassify, kInheritPlain, true, QN_DEINTERLACE_NONE, true, false};

}  // namespace

CHengYiStream::CHengYiStream() : CVendorScanStream(kHengYi), m_nGetHeader(false)
{
    std::memset(&m_fileInfo, 0, sizeof(m_fileInfo));
}

bool CHengYiStream::FindStreamHead(CLogicData* logicData)
{
    const int size = logicData->Size();
    uint32_t value = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        if (i < 3 || (value != kFileHeadId && value != kFrameId)) continue;
        const int start = i - 3;
        if (value == kFileHeadId) {
            const uint8_t* head = logicData->GetData(start, static_cast<int>(sizeof(m_fileInfo)));
            // The id is here but not all 19 bytes: the parse index stays on it, so the next call
            // finds it again.
            if (head == nullptr) {
                logicData->SetCurParseIndex(start);
                return false;
            }
            std::memcpy(&m_fileInfo, head, sizeof(m_fileInfo));
        }
        // A frame head ends the search too, so a stream without a file head keeps m_fileInfo all
        // zero.
        m_nGetHeader = true;
        return true;
    }
    // The last 3 bytes may be the start of a split id and are kept.
    logicData->SetCurParseIndex(size > 3 ? size - 3 : 0);
    return false;
}

int CHengYiStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    if (!m_nGetHeader && !FindStreamHead(logicData)) return QN_SUCCESS;
    return CVendorScanStream::ParseData(logicData, frameCallBack);
}

void CHengYiStream::FillAudio(const CFieldReader&, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    frame.channels = 1;
    frame.bitsPerSample = 16;
    frame.samplesPerSec = m_fileInfo.nSampleRate;
    frame.frameSeq = static_cast<int32_t>(m_nAudioSeq++);
}

void CHengYiStream::AfterParse(const CFieldReader&, FrameInfo& frame)
{
    // Zero means no file head or no rate in it, and the rate the frame already has stays.
    if (m_fileInfo.nFrameRate != 0) frame.frameRate = m_fileInfo.nFrameRate;
}

}}  // namespace Kavro::Quarn
