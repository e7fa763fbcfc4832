/*
 * Scans the held input byte by byte for 4-byte marks and hands each frame found to the callback of
 * the current parse. ParseData drives the format hooks in a fixed order: recognise the mark, build
 * the frame, verify it, then check its length against the buffer. A frame with an unusable length
 * is measured again by a border search whose progress is remembered between calls. Positions are
 * indices into the held input, and the parse index set on return marks where the next call
 * resumes. ParseKeyFrame and ParseFrameTime are separate scans over the same input with marks and
 * hooks of their own.
 */
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kAllOnes = 0xFFFFFFFFu;

// A window is a mark candidate only once it holds four bytes shifted in since the
// rolling value was last reset at index windowStart.
inline bool WindowFull(int index, int windowStart)
{
    // With windowStart 40, index 43 is the first that passes, so no mark can borrow bytes from a
    // frame that ended at 39.
    return index - windowStart >= 3;
}

inline bool IsVideoKeyOrSmart(int subType)
{
    return subType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME ||
           subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME ||
           subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER;
}

// Offset of the payload within the frame, for the key position; 0 when the payload is
// not inside the frame's own bytes (a reader's copy, or no pointers at all).
int PayloadOffset(const FrameInfo& frame)
{
    const uint8_t* framePointer = frame.framePointer;
    const uint8_t* streamPointer = frame.streamPointer;
    const int32_t frameLen = frame.frameLen;
    if (framePointer == nullptr || streamPointer == nullptr) {
        return 0;
    }
    // Compared as integers because the two pointers may belong to different buffers, where
    // ordering raw pointers has no defined result.
    const uintptr_t f = reinterpret_cast<uintptr_t>(framePointer);
    const uintptr_t s = reinterpret_cast<uintptr_t>(streamPointer);
    // An offset equal to frameLen still passes, as for an empty payload at the frame's end.
    // ParseData calls this only after CheckSpan has accepted the frame, so frameLen is at least 4
    // and the cast cannot turn a negative length into a huge bound.
    if (s < f || s - f > static_cast<uintptr_t>(frameLen)) {
        return 0;
    }
    return static_cast<int>(s - f);
}

}  // namespace

CStreamParseBase::CStreamParseBase()
    : m_pFrameCallBack(nullptr),
      m_nScanID(0),
      m_pfInfoCallback(nullptr),
      m_pInfoUserData(nullptr),
      m_pCallBackUserData(nullptr),
      m_nNeedReadDataLen(0),
      m_nMaxFrameLen(kDefaultMaxFrameLen),
      m_pBorderData(nullptr),
      m_nBorderClearCount(0),
      m_nBorderFrameAbs(-1),
      m_nBorderScannedAbs(-1)
{
}

CStreamParseBase::~CStreamParseBase() {}

// Impossible lengths are sorted out before the buffer end is looked at, so the scan never waits
// for input that could not complete the frame. For a frame of 50 bytes at 100, a size of 149 gives
// kSpanShort and 150 gives kSpanOk.
CStreamParseBase::Span CStreamParseBase::CheckSpan(const FrameInfo& frame, int frameStartPos, int size) const
{
    const int32_t frameLen = frame.frameLen;
    const int32_t streamLen = frame.streamLen;
    if (frameLen < 4 || frameLen > m_nMaxFrameLen || streamLen < 0) {
        return kSpanBad;
    }
    // Summed in 64 bits, since the start plus a large length could overflow an int.
    if (static_cast<int64_t>(frameStartPos) + frameLen > size) {
        return kSpanShort;
    }
    return kSpanOk;
}

// ParseData is virtual, so a reader's own override runs here, and flushing refers to a flag which
// that reader's code can test. It is cleared again before returning, so that the next ordinary
// parse waits for missing input as usual.
int CStreamParseBase::FlushByParse(CLogicData* logicData, IFrameCallBack* frameCallBack, bool& flushing)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    static unsigned char kNothing = 0;
    if (logicData->JoinData(&kNothing, 0) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    flushing = true;
    const int r = ParseData(logicData, frameCallBack);
    flushing = false;
    return r < 0 ? r : QN_SUCCESS;
}

// Each mark ends in one of three ways: its frame is delivered and the scan jumps past it, the
// parse returns with the mark as the first byte to resume from, or the mark is passed over and the
// scan goes on with the next byte.
int CStreamParseBase::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    const int size = logicData->Size();
    m_pFrameCallBack = frameCallBack;
    DoInit();

    uint32_t value = kAllOnes;
    int last = 0;         // last index that did not start a frame
    int windowStart = 0;  // where the rolling value was last reset
    int delivered = 0;    // first byte after the last frame delivered in this parse
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        if (!WindowFull(i, windowStart) || !CheckFrameID(static_cast<int>(value))) {
            last = i;
            continue;
        }
        // The value matches on the mark's last byte: a mark in bytes 8 to 11 is seen at i = 11 and
        // starts at 8.
        const int start = i - 3;
        FrameInfo frame;
        ExtKVAVIFrameInfo extension;
        std::memset(&frame, 0, sizeof(frame));
        std::memset(&extension, 0, sizeof(extension));
        const bool built = BuildFrame(logicData, start, frame, extension);
        // Held from this mark: more than the longest frame plus the border mark that
        // would end it. Then neither more input nor a later border can make it a frame.
        const bool holdsMore = static_cast<int64_t>(size) - start > static_cast<int64_t>(m_nMaxFrameLen) + 3;
        // With the default limit of 33554432 and a mark at 0, holdsMore becomes true at 33554436
        // held bytes. Below that, an unbuilt frame is left in place and built afresh from its mark
        // on the next call.
        if (!built && !holdsMore) {
            // The frame waits in the buffer for more input.
            OnOneParseOver();
            return logicData->SetCurParseIndex(start);
        }
        // The callback's user data doubles as a switch. The value 2 skips FrameVerify, the length
        // checks and the key position, and the scan moves on by one byte only, so a mark inside a
        // delivered frame can yield another frame.
        if (reinterpret_cast<uintptr_t>(m_pCallBackUserData) == 2) {
            // Delivery without verification: the frame's own bytes are scanned again.
            if (built) {
                DoCallBack(&frame, &extension);
            } else {
                last = i;
            }
            continue;
        }
        if (!built) {
            // The reader wants more than a frame may hold from this mark.
            frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        } else {
            // An error already reported by BuildFrame is kept rather than verified over. The
            // return value of FrameVerify is not used; its verdict is read from errorFlags.
            if (frame.errorFlags == QN_ERROR_FLAGS_NOERROR) {
                FrameVerify(logicData, start, frame, extension);
            }
            const Span span = CheckSpan(frame, start, size);
            if (span == kSpanShort) {
                // A length the frame may have, but its end is not here yet.
                OnOneParseOver();
                return logicData->SetCurParseIndex(start);
            }
            if (span == kSpanBad) {
                frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
            }
        }
        // Reached with this flag from an unbuilt oversized frame, from a bad span, or from a hook
        // that set it. All of them take the same route through the border search.
        if (frame.errorFlags == QN_ERROR_FLAGS_LENGTH) {
            if (!GetActualFrameLength(logicData, start, frame)) {
                if (!holdsMore) {
                    // No border after it yet: retried with more input.
                    OnOneParseOver();
                    return logicData->SetCurParseIndex(start);
                }
                last = i;
                continue;
            }
            // The payload length must be replaced too: a negative streamLen left from BuildFrame
            // would make the next CheckSpan reject the newly measured frame.
            frame.streamLen = frame.frameLen;
            const Span span = CheckSpan(frame, start, size);
            // The base border search yields at least 4 bytes and ends inside the buffer, so its
            // result can fail only by exceeding m_nMaxFrameLen. A short span here can come only
            // from an override of the measuring hooks.
            if (span == kSpanShort && !holdsMore) {
                OnOneParseOver();
                return logicData->SetCurParseIndex(start);
            }
            if (span != kSpanOk) {
                // Still no usable length: resynchronise on the next mark.
                last = i;
                continue;
            }
            unsigned char* p = logicData->GetData(start, frame.frameLen);
            if (p == nullptr) {
                OnOneParseOver();
                // Set back to the mark before the error is returned, so the frame can be tried
                // again on a later call.
                logicData->SetCurParseIndex(start);
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            }
            // Delivered as a raw block of frameLen bytes from the frame start.
            frame.framePointer = p;
            frame.streamPointer = p;
        }
        // The first argument is the payload position, the second the frame start. A frame at 200
        // with a 24-byte head gives 224 and 200; a raw block gives 200 twice.
        logicData->SetKeyPos(start + PayloadOffset(frame), start);
        DoCallBack(&frame, &extension);
        // For a frame of 40 bytes at 0, next is 40 and i becomes 39, so the loop's increment lands
        // on byte 40. The rolling value restarts there, and the earliest new mark is seen at 43.
        const int next = start + frame.frameLen;  // beyond i: the frame covers its mark
        delivered = next;
        i = next - 1;
        last = next - 1;
        value = kAllOnes;
        windowStart = next;
    }
    OnOneParseOver();
    // If 100 bytes end without a mark, last is 99 and the input is kept from 96. Had a frame ended
    // at 98, it would be kept from 98, so delivered bytes are not scanned twice.
    return logicData->SetCurParseIndex(KeepIndex(last - 3, delivered));
}

bool CStreamParseBase::GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    if (logicData == nullptr || frameStartPos < 0) {
        return false;
    }
    const int size = logicData->Size();
    if (static_cast<int64_t>(frameStartPos) + 4 > size) {
        return false;
    }
    // Adding the deleted length gives a position that still names the same frame after bytes
    // before it were dropped. The clear count must match as well for a remembered search to be
    // continued.
    const int64_t deleted = logicData->GetDeletedLen();
    const int64_t frameAbs = deleted + frameStartPos;
    int from = frameStartPos + 4;
    if (m_pBorderData == logicData && m_nBorderClearCount == logicData->GetClearCount() &&
        m_nBorderFrameAbs == frameAbs) {
        // Windows ending before m_nBorderScannedAbs were searched for this frame already.
        const int64_t resume = m_nBorderScannedAbs - deleted - 3;
        // Resuming three bytes early catches a border split over two pieces. If a search for a
        // frame at 0 stopped at 1000 bytes, the next one starts at 997 and can match bytes 997 to
        // 1000.
        if (resume > from && resume <= size) {
            from = static_cast<int>(resume);
        }
    }
    uint32_t value = kAllOnes;
    for (int j = from; j < size; ++j) {
        value = (value << 8) | logicData->GetByte(j);
        if (WindowFull(j, from) && IsBorderID(static_cast<int>(value))) {
            // The remembered search is finished, so it is dropped and the next one starts from its
            // own frame.
            m_pBorderData = nullptr;
            m_nBorderFrameAbs = -1;
            SetActualFrameLength(frameStartPos, static_cast<int>(value), j, frame);
            return true;
        }
    }
    m_pBorderData = logicData;
    m_nBorderClearCount = logicData->GetClearCount();
    m_nBorderFrameAbs = frameAbs;
    // Stored as at least from + 3, so that taking 3 off again never resumes before the point where
    // this search began, even when fewer than three bytes were there to search.
    m_nBorderScannedAbs = deleted + (static_cast<int64_t>(size) > static_cast<int64_t>(from) + 3
                                         ? static_cast<int64_t>(size)
                                         : static_cast<int64_t>(from) + 3);
    return false;
}

// For a frame at 100 and a border whose last byte is at 153, the border begins at 150 and the
// length is 50. The border's value is ignored here but passed in for overrides.
void CStreamParseBase::SetActualFrameLength(int frameStartPos, int, int nEndIDPos, FrameInfo& frame)
{
    frame.frameLen = nEndIDPos - frameStartPos - 3;
}

// Queues the position and subtype of each key or smart frame it meets. It returns true only when
// bOnlyParseOneIframe stops it at a match, and then leaves the parse index untouched; a full scan
// returns false even if entries were queued, so the queue has to be read with
// GetVideoKeyFrameInfo.
bool CStreamParseBase::ParseKeyFrame(CLogicData* logicData, bool bOnlyParseOneIframe)
{
    if (logicData == nullptr) {
        return false;
    }
    const int size = logicData->Size();
    uint32_t value = kAllOnes;
    int windowStart = 0;
    int start = -1;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        if (!WindowFull(i, windowStart) || !CheckFrameTimeID(static_cast<int>(value))) {
            continue;
        }
        start = i - 3;
        const int keepFrom = start > 3 ? start - 3 : 0;
        int type = 0;
        int subType = 0;
        if (!GetFrameType(logicData, start, type, subType)) {
            logicData->SetCurParseIndex(keepFrom);
            return false;
        }
        if (type == QN_FRAME_TYPE_VIDEO && IsVideoKeyOrSmart(subType)) {
            VIDEO_KEY_FRAME_INFO info;
            info.nVideoFramePos = start;
            info.nFrameSubType = subType;
            // A failed allocation becomes a false return with the mark still held, instead of an
            // exception leaving the parser.
            try {
                m_videoKeyFrameInfo.push_back(info);
            } catch (...) {
                logicData->SetCurParseIndex(keepFrom);
                return false;
            }
            // A smart P frame is queued but does not end a search for a single key frame.
            if (bOnlyParseOneIframe && subType != QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME) {
                return true;
            }
        }
        // endPos names the last byte of the frame. With a mark in bytes 10 to 13, an endPos of 59
        // continues at 60, while one of 11 lies inside the mark and continues at 14.
        int endPos = start + 1;
        if (!GetFrameEndPos(logicData, start, endPos)) {
            logicData->SetCurParseIndex(keepFrom);
            return false;
        }
        // Go on after the frame, never backwards.
        const int64_t next = endPos >= i ? static_cast<int64_t>(endPos) + 1 : static_cast<int64_t>(i) + 1;
        if (next >= size) {
            break;
        }
        i = static_cast<int>(next) - 1;
        value = kAllOnes;
        windowStart = static_cast<int>(next);
    }
    int keepFrom;
    if (start >= 0) {
        keepFrom = start > 3 ? start - 3 : 0;
    } else {
        // Without any mark, the last four bytes are enough to hold one cut off by the end of the
        // input.
        keepFrom = size > 4 ? size - 4 : 0;
    }
    logicData->SetCurParseIndex(keepFrom);
    return false;
}

// Only the first mark is tried. If GetFrameTime fails on it, the input is held from pos and the
// call returns false. The hook takes pos by reference, so a position it moves is the one recorded.
bool CStreamParseBase::ParseFrameTime(CLogicData* logicData, long& time)
{
    if (logicData == nullptr) {
        return false;
    }
    const int size = logicData->Size();
    uint32_t value = kAllOnes;
    int last = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        if (!WindowFull(i, 0) || !CheckFrameTimeID(static_cast<int>(value))) {
            last = i;
            continue;
        }
        int pos = i - 3;
        if (GetFrameTime(logicData, pos, time)) {
            logicData->SetKeyPos(pos, pos);
            return true;
        }
        logicData->SetCurParseIndex(pos);
        return false;
    }
    logicData->SetCurParseIndex(last > 3 ? last - 3 : 0);
    return false;
}

int CStreamParseBase::SetExtInfo(unsigned int, unsigned char*, int)
{
    return 0;
}

void CStreamParseBase::SetInfoProcCallback(fQNInfoCallback callback, void* user)
{
    m_pfInfoCallback = callback;
    m_pInfoUserData = user;
}

void CStreamParseBase::SetCallBackUserData(void* user)
{
    m_pCallBackUserData = user;
}

// Entries come out newest first: positions queued as 10 and then 500 are returned as 500 and then
// 10.
bool CStreamParseBase::GetVideoKeyFrameInfo(VIDEO_KEY_FRAME_INFO& info)
{
    if (m_videoKeyFrameInfo.empty()) {
        return false;
    }
    info = m_videoKeyFrameInfo.back();
    m_videoKeyFrameInfo.pop_back();
    return true;
}

void CStreamParseBase::ClearKeyFrameInfo()
{
    m_videoKeyFrameInfo.clear();
}

int CStreamParseBase::GetNeedReadDataLen()
{
    return m_nNeedReadDataLen;
}

void CStreamParseBase::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (m_pFrameCallBack != nullptr) {
        m_pFrameCallBack->OnFrame(frame, extension, m_pCallBackUserData);
    }
}

void CStreamParseBase::DoInit() {}

void CStreamParseBase::OnOneParseOver() {}

bool CStreamParseBase::HandleParseData(FrameInfo&, void*)
{
    return true;
}

bool CStreamParseBase::GetFrameTime(CLogicData*, int&, long&)
{
    return false;
}

// Accepting no value means that ParseFrameTime and ParseKeyFrame find nothing, and the time, end
// and type hooks are not reached, until a reader overrides this.
bool CStreamParseBase::CheckFrameTimeID(int)
{
    return false;
}

bool CStreamParseBase::GetFrameEndPos(CLogicData*, int, int&)
{
    return false;
}

bool CStreamParseBase::GetFrameType(CLogicData*, int, int&, int&)
{
    return false;
}

}}  // namespace Kavro::Quarn
