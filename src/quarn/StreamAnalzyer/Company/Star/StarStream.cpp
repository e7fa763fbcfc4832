/*
 * Walks recorder segments with a loop of its own that has two states: while
 * m_curSegHeader.nFrameCount is positive it builds frames, otherwise it scans for the next segment
 * mark. ParseSegment fills the index list, BuildFrame takes one item from it per frame, and
 * DoCallBack picks the treatment by the stream type BuildFrame set. The count and the list outlast
 * a call, so a segment may be spread over several ParseData calls. Frames delivered point either
 * into the input buffer or into m_frameListBuffer, which the next ParseData clears.
 */
#include "StreamAnalzyer/Company/Star/StarStream.h"

#include <cctype>
#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/Liyuan/LiyuanStream.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kAllOnes = 0xFFFFFFFFu;
const int kSegHeadLen = 20;
const int kItemLen = 20;

bool IsVideoItem(uint16_t type)
{
    return type == 2 || type == 3 || type == 10 || type == 11;
}

// Compares exactly four bytes, as Compression has no terminating zero; text must be at least that
// long.
bool CodeIs(const char code[4], const char* text)
{
    return std::memcmp(code, text, 4) == 0;
}

// The field reads are dereferenced unchecked, so the caller must make sure that 20 bytes are
// present from at; ParseSegment does so by fetching the whole table first.
STAR_INDEX_ITEM ReadItem(const CFieldReader& r, int64_t at)
{
    STAR_INDEX_ITEM item;
    item.nFrameSize = static_cast<uint32_t>(*r.U32(at));
    item.nTimeOffset = static_cast<uint32_t>(*r.U32(at + 4));
    std::memcpy(item.Compression, r.At(at + 8, 4), 4);
    item.nCompanyFlag = static_cast<uint16_t>(*r.U16(at + 12));
    item.nWidth = static_cast<uint16_t>(*r.U16(at + 14));
    item.nHeight = static_cast<uint16_t>(*r.U16(at + 16));
    item.nFrameType = static_cast<uint16_t>(*r.U16(at + 18));
    return item;
}

}  // namespace

CStarStream::CStarStream() : m_nFrameRate(0), m_nVideoSeq(1), m_pKvavStream(nullptr), m_pHikPrivateStream(nullptr),
      m_pHikPsStream(nullptr)
{
    // A zero nFrameCount makes the first ParseData start by looking for a segment mark.
    std::memset(&m_curSegHeader, 0, sizeof(m_curSegHeader));
    std::memset(&m_prevIframeInfo, 0, sizeof(m_prevIframeInfo));
    std::memset(&m_backupframeInfo, 0, sizeof(m_backupframeInfo));
}

CStarStream::~CStarStream()
{
    delete m_pKvavStream;
    delete m_pHikPrivateStream;
    delete m_pHikPsStream;
}

int CStarStream::GetType()
{
    return QN_STREAM_TYPE_STAR;
}

bool CStarStream::CheckFrameID(int scanID)
{
    return static_cast<uint32_t>(scanID) == kSegMark;
}

bool CStarStream::IsBorderID(int scanID)
{
    return static_cast<uint32_t>(scanID) == kSegMark;
}

void CStarStream::DoInit()
{
    // Repacked and demultiplexed frames point into this buffer, so receivers must finish with them
    // before the next ParseData.
    m_frameListBuffer.Clear();
}

int CStarStream::IsHikStream(const uint8_t* buffer, int length)
{
    if (buffer == nullptr)
        return -1;
    // A frame too short to tell gets 0, which DoCallBack delivers as built.
    if (length < 4)
        return 0;
    static const uint8_t kPack[4] = {0x00, 0x00, 0x01, 0xBA};
    static const uint8_t kBlock[4] = {0x01, 0x00, 0x00, 0x00};
    if (std::memcmp(buffer, kPack, 4) == 0)
        return QN_STREAM_TYPE_HIK_PS;
    if (std::memcmp(buffer, kBlock, 4) == 0)
        return QN_STREAM_TYPE_HIK_PRIVATE;
    return 0;
}

void CStarStream::DropSegment()
{
    // Count and list are emptied together, because ParseData goes by the count and BuildFrame by
    // the list; a count left over would yield empty error frames.
    m_curSegHeader.nFrameCount = 0;
    m_curIndexList.clear();
}

bool CStarStream::ParseSegment(CLogicData* logicData, int& pos)
{
    // Until the whole table is in hand nothing is stored, so a false return lets the caller read
    // the segment again from its mark.
    const int64_t avail = static_cast<int64_t>(logicData->Size()) - pos;
    if (pos < 0 || avail < kSegHeadLen)
        return false;
    const uint8_t* head = logicData->GetData(pos, kSegHeadLen);
    if (head == nullptr)
        return false;
    const CFieldReader h(head, kSegHeadLen);
    const int64_t count = *h.SignedLE(16, 2);
    if (count <= 0)
        return true;  // no frames (a negative count too): nothing changes
    // The count is at most 32767, so head and table take no more than 20 + 655340 = 655360 bytes
    // and the casts to int below hold.
    const int64_t tableLen = count * kItemLen;
    if (avail < kSegHeadLen + tableLen)
        return false;
    const uint8_t* seg = logicData->GetData(pos, static_cast<int>(kSegHeadLen + tableLen));
    if (seg == nullptr)
        return false;
    const CFieldReader r(seg, kSegHeadLen + tableLen);
    m_curIndexList.clear();
    int64_t first = 0, last = 0, videos = 0;
    for (int64_t i = 0; i < count; ++i) {
        const STAR_INDEX_ITEM item = ReadItem(r, kSegHeadLen + i * kItemLen);
        // Zero-size items are left out of the list but still counted in nFrameCount. With three
        // items of which the middle one is empty, the list holds two: two frames are built, and
        // the third round finds the list empty and reports a length error of zero bytes.
        if (item.nFrameSize != 0)
            m_curIndexList.push_back(item);
        // Timing takes in zero-size video items too, since they still mark a point in time.
        if (IsVideoItem(item.nFrameType)) {
            if (videos == 0)
                first = item.nTimeOffset;
            last = item.nTimeOffset;
            ++videos;
        }
    }
    // The rate is intervals per second, rounded down: 25 video items from offset 0 to 960 give 24
    // * 1000 / 960 = 25. With fewer than two video items, or a last offset not above the first,
    // the earlier rate stays and no division by zero can occur.
    if (last - first > 0)
        m_nFrameRate = static_cast<int32_t>((videos - 1) * 1000 / (last - first));
    // A positive nFrameCount switches ParseData to building frames, so the list has to be filled
    // by now.
    std::memcpy(&m_curSegHeader, seg, kSegHeadLen);
    pos += static_cast<int>(kSegHeadLen + tableLen);
    return true;
}

bool CStarStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    (void)extension;
    if (m_curIndexList.empty()) {
        // A zero-size item of the table: no bytes, a length error.
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        frame.frameLen = 0;
        return true;
    }
    // Works on a copy; the item stays at the front of the list until the frame is complete.
    STAR_INDEX_ITEM item = m_curIndexList.front();
    // Compared as unsigned before the cast to int, where a size above 2147483647 would turn
    // negative.
    if (item.nFrameSize > static_cast<uint32_t>(kDefaultMaxFrameLen)) {
        // No frame is that long: the segment is given up and the scan looks for the next.
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        frame.frameLen = 0;
        DropSegment();
        return true;
    }
    const int size = static_cast<int>(item.nFrameSize);
    // Leaves before the sequence number is taken or the item removed, so trying again with more
    // data gives the same frame.
    if (static_cast<int64_t>(logicData->Size()) - frameStartPos < size)
        return false;
    uint8_t* p = logicData->GetData(frameStartPos, size);
    if (p == nullptr)
        return false;
    frame.streamType = QN_STREAM_TYPE_STAR;
    frame.framePointer = p;
    frame.streamPointer = p;
    frame.frameLen = size;
    frame.streamLen = size;
    // Codes are matched without regard to case: "h264" becomes "H264". The unsigned char cast is
    // needed because toupper is undefined for negative values other than EOF.
    for (char& c : item.Compression)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (IsVideoItem(item.nFrameType)) {
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameSubType = (item.nFrameType == 3 || item.nFrameType == 11) ? 0 : 1;
        frame.width = item.nWidth;
        frame.height = item.nHeight;
        frame.frameRate = m_nFrameRate;
        // Base 5000 and offset 40 give 5040.
        frame.timeStamp = static_cast<int32_t>(m_curSegHeader.nTimeStamp + item.nTimeOffset);
        // Only video frames use up a number, starting at 1; audio leaves no gap.
        frame.frameSeq = m_nVideoSeq++;
        frame.deinterlace = QN_DEINTERLACE_NONE;
        const char* code = item.Compression;
        // A code that matches none of these leaves the encode type at the zero ParseData set and
        // the stream type as Star, so the frame is delivered unchanged.
        if (CodeIs(code, "X264") || CodeIs(code, "H264")) {
            frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
        } else if (CodeIs(code, "SVM4") || CodeIs(code, "M4S2")) {
            frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG4;
        } else if (CodeIs(code, "HKH4")) {
            // The code alone does not tell PS from private data, so the frame's first bytes
            // decide.
            frame.streamType = IsHikStream(p, size);
        } else if (CodeIs(code, "KVM4") || CodeIs(code, "KVH4")) {
            frame.streamType = QN_STREAM_TYPE_KVSTD;
        } else if (CodeIs(code, "SVH4")) {
            // DoCallBack replaces this value once the frame is repacked; it stays when repacking
            // fails.
            frame.frameEncodeType = 131;
            frame.streamType = QN_STREAM_TYPE_LIYUAN;
        }
    } else {
        frame.frameType = QN_FRAME_TYPE_AUDIO;
    }
    m_curIndexList.pop_front();
    return true;
}

int CStarStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr)
        return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int size = logicData->Size();
    uint32_t value = kAllOnes;
    int windowStart = 0;  // where the scan value was last restarted
    int consumed = 0;     // first byte after the last segment table or frame taken
    int p = 0;
    for (;;) {
        // Comes before the scan, so frames left from an earlier call are taken first, starting at
        // the head of the buffer.
        if (m_curSegHeader.nFrameCount > 0) {
            FrameInfo frame;
            ExtKVAVIFrameInfo extension;
            // BuildFrame sets only the fields its branch needs; the others must start at zero.
            std::memset(&frame, 0, sizeof(frame));
            std::memset(&extension, 0, sizeof(extension));
            if (!BuildFrame(logicData, p, frame, extension)) {
                // The segment state stays: the next call resumes at this frame.
                OnOneParseOver();
                return logicData->SetCurParseIndex(p);
            }
            logicData->SetKeyPos(p, p);
            // DropSegment may already have set the count to 0, and an unguarded decrement would
            // make it -1.
            if (m_curSegHeader.nFrameCount > 0)
                --m_curSegHeader.nFrameCount;
            // Read before DoCallBack, which may overwrite the frame, its length included, with an
            // inner reader's result. An error frame has length 0, so p stays where it is.
            p += frame.frameLen;
            consumed = p;
            DoCallBack(&frame, &extension);
            // Restarting the window keeps bytes before and after the frame from forming a mark
            // together.
            value = kAllOnes;
            windowStart = p;
            continue;
        }
        if (p >= size)
            break;
        value = (value << 8) | logicData->GetByte(p);
        // Four bytes must have entered since the restart: with windowStart 100, a mark at 100 to
        // 103 is seen at p = 103, and segStart is 100.
        if (p - windowStart >= 3 && value == kSegMark) {
            const int segStart = p - 3;
            int pos = segStart;
            if (!ParseSegment(logicData, pos)) {
                OnOneParseOver();
                return logicData->SetCurParseIndex(segStart);
            }
            p = pos > segStart ? pos : segStart + 4;  // a segment without frames: scan on
            consumed = p;
            value = kAllOnes;
            windowStart = p;
            continue;
        }
        ++p;
    }
    OnOneParseOver();
    // The last three bytes may begin a mark that the next call completes; consumed tells KeepIndex
    // how far the bytes are already taken.
    return logicData->SetCurParseIndex(KeepIndex(size - 3, consumed));
}

void CStarStream::FillPFrameByKeyFrameInfo(FrameInfo& frame)
{
    if (frame.frameType == QN_FRAME_TYPE_VIDEO && frame.frameSubType == 0) {
        m_prevIframeInfo = frame;
        return;
    }
    frame.frameEncodeType = m_prevIframeInfo.frameEncodeType;
    frame.deinterlace = m_prevIframeInfo.deinterlace;
    frame.width = m_prevIframeInfo.width;
    frame.height = m_prevIframeInfo.height;
    frame.frameRate = m_prevIframeInfo.frameRate;
}

void CStarStream::Deliver(FrameInfo* frame)
{
    m_pFrameCallBack->OnFrame(frame, nullptr, m_pCallBackUserData);
}

void CStarStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    if (m_pFrameCallBack == nullptr)
        return;
    // Must be stored before the PS reader runs: OnFrame is called back from it and takes the Star
    // bytes from here. The byte pointer is borrowed, not copied.
    m_backupframeInfo = *frame;
    QN_INDEX_INFO index;
    std::memset(&index, 0, sizeof(index));
    switch (frame->streamType) {
    case QN_STREAM_TYPE_HIK_PS:
        if (m_pHikPsStream == nullptr) {
            m_pHikPsStream = new (std::nothrow) CHikPsStream();
            if (m_pHikPsStream != nullptr && !m_pHikPsStream->IsReady()) {
                delete m_pHikPsStream;
                m_pHikPsStream = nullptr;
            }
        }
        if (m_pHikPsStream != nullptr) {
            // The demultiplexed frame comes back through OnFrame.
            m_pHikPsStream->ParseData(frame, this);
            // Skips the Deliver at the end, since OnFrame has its own. Without a PS reader the
            // frame goes out as built.
            return;
        }
        break;
    case QN_STREAM_TYPE_HIK_PRIVATE: {
        if (m_pHikPrivateStream == nullptr)
            m_pHikPrivateStream = new (std::nothrow) CHikPrivateStream();
        // A block the inner reader refuses stays as built here.
        FrameInfo parsed = *frame;
        if (m_pHikPrivateStream != nullptr && m_pHikPrivateStream->ParseData(&index, &parsed) == QN_SUCCESS)
            *frame = parsed;
        break;
    }
    case QN_STREAM_TYPE_KVSTD: {
        if (m_pKvavStream == nullptr)
            m_pKvavStream = new (std::nothrow) CKVAVStream();
        // Parsed into a copy, so a refusal leaves the frame untouched; key frame data is stored or
        // applied only after a successful parse.
        FrameInfo parsed = *frame;
        if (m_pKvavStream != nullptr && m_pKvavStream->ParseData(&index, &parsed) == QN_SUCCESS) {
            *frame = parsed;
            FillPFrameByKeyFrameInfo(*frame);
        }
        break;
    }
    case QN_STREAM_TYPE_LIYUAN: {
        const int frameLen = frame->frameLen;
        m_pN264Buffer.SetDataLen(0);
        // The frame, then its repacked form, which is never longer than the frame: one
        // allocation rather than many growth steps for a large frame.
        m_pN264Buffer.Reserve(static_cast<unsigned>(frameLen) * 2u, false);
        // Any failure here or in the copy below leaves the switch with the frame as built, so it
        // is still delivered, only not repacked.
        if (m_pN264Buffer.AppendBuffer(frame->framePointer, frameLen, false) != QN_SUCCESS ||
            CLiyuanStream::ParseN264(frame->framePointer, frameLen, &m_pN264Buffer) != 0)
            break;
        const int all = m_pN264Buffer.GetDataLen();
        // m_pN264Buffer is reused for the next frame, so the receiver gets a copy that lasts until
        // the next DoInit.
        uint8_t* copy = m_frameListBuffer.InsertBuffer(m_pN264Buffer.GetBuffer(), static_cast<unsigned>(all));
        if (copy == nullptr)
            break;
        frame->framePointer = copy;
        // For a 1000-byte frame repacked to 900 bytes the copy holds 1900: frameLen stays 1000,
        // the stream starts at offset 1000 and streamLen is 900.
        frame->streamPointer = copy + frameLen;
        frame->streamLen = all - frameLen;
        frame->streamType = QN_STREAM_TYPE_LIYUAN;
        frame->frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
        break;
    }
    default:
        break;
    }
    Deliver(frame);
}

int CStarStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user)
{
    (void)extension;
    (void)user;
    if (frame == nullptr || m_pFrameCallBack == nullptr)
        return 0;
    // The Star frame's own bytes, then the elementary stream the demultiplexer gave.
    const int starLen = m_backupframeInfo.frameLen;
    m_pN264Buffer.SetDataLen(0);
    // A null or empty stream counts as 0 bytes: the Star bytes are still delivered, with streamLen
    // 0.
    const int esLen = frame->streamPointer != nullptr && frame->streamLen > 0 ? frame->streamLen : 0;
    m_pN264Buffer.Reserve(static_cast<unsigned>(starLen) + static_cast<unsigned>(esLen), false);
    if (m_pN264Buffer.AppendBuffer(m_backupframeInfo.framePointer, starLen, false) != QN_SUCCESS ||
        (frame->streamPointer != nullptr && frame->streamLen > 0 &&
         m_pN264Buffer.AppendBuffer(frame->streamPointer, frame->streamLen, false) != QN_SUCCESS))
        return 0;
    const int all = m_pN264Buffer.GetDataLen();
    uint8_t* copy = m_frameListBuffer.InsertBuffer(m_pN264Buffer.GetBuffer(), static_cast<unsigned>(all));
    if (copy == nullptr)
        return 0;
    // Picture details come from the demultiplexer, while length and stream type are those of the
    // Star frame, so the receiver sees the same layout as for repacked frames.
    FrameInfo out = *frame;
    out.frameLen = starLen;
    out.streamType = m_backupframeInfo.streamType;
    out.framePointer = copy;
    out.streamPointer = copy + starLen;
    out.streamLen = all - starLen;
    Deliver(&out);
    return 0;
}

} }  // namespace Kavro::Quarn
