/*
 * Cuts frames out of the input between a head id and a tail id and turns packed H.264 back into
 * units behind start codes. ParseData scans for the two ids, jumps by the head's length where a
 * tail stands there, and passes each closed span to BuildFrame, which chooses by byte 11 of the
 * head how to treat the payload. DoCallBack drops frames flagged as cut or half built. An open
 * frame stays in the input between calls, while joined pieces wait in m_pBuffer62. Copies in
 * m_lsBuffer hold until the next ParseData.
 */
#include "StreamAnalzyer/Company/Liyuan/LiyuanStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Ostel/StartCode.h"
#include "Tools/FieldReader.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kHeadId = 0x4E574A4Bu;  // "NWJK"
const uint32_t kTailId = 0x6E776A6Bu;  // "nwjk"
const int kHeadSize = 16;
const int kTailSize = 4;

const uint8_t kFour[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Positions outside the n bytes, negative ones too, give false, so callers may probe ahead or
// behind without their own check.
bool IsAt(const uint8_t* s, int64_t n, int64_t at, const uint8_t* what)
{
    return at >= 0 && at + 4 <= n && std::memcmp(s + at, what, 4) == 0;
}

// The next 00 00 00 01 at or after from, or n.
int64_t LongCode(const uint8_t* s, int64_t n, int64_t from)
{
    if (n <= 0 || from >= n) return n;
    return static_cast<int64_t>(NextLongStartCode(s, static_cast<size_t>(n), static_cast<size_t>(from)));
}

// The next FF FF FF FF at or after from whose 16 bytes of form head lie in the n bytes, or n.
int64_t NextFour(const uint8_t* s, int64_t n, int64_t from)
{
    for (int64_t p = from; p + 16 <= n; ++p) {
        // The length limits hits to places with 16 bytes left: with n = 20 and p = 0, bytes 0 to 4
        // are searched. After a lone FF the loop goes on one byte past it.
        const void* ff = std::memchr(s + p, 0xFF, static_cast<size_t>(n - 15 - p));
        if (ff == nullptr) return n;
        p = static_cast<const uint8_t*>(ff) - s;
        if (IsAt(s, n, p, kFour)) return p;
    }
    return n;
}

bool Append(CDynamicBuffer* dst, const uint8_t* p, int64_t n)
{
    return n <= 0 || dst->AppendBuffer(p, static_cast<int>(n), false) == QN_SUCCESS;
}

// Units behind 16-bit (or, after FF FF FF FF, 32-bit) lengths that begin 4 bytes before
// the unit; each unit is copied with its start code.
bool UnpackLengthPrefixed(const uint8_t* s, int64_t n, CDynamicBuffer* dst)
{
    const CFieldReader r(s, n);
    const bool wide = IsAt(s, n, 0, kFour);
    const int lengthBytes = wide ? 4 : 2;
    // The type is read at i + 3, right after a three-byte code, and i + 5 <= n keeps s[i + 4] in
    // range.
    for (int64_t i = NextCode(s, n, wide ? 8 : 4); i + 5 <= n;) {
        const uint8_t type = s[i + 3] & 0x1F;
        int64_t start;
        if (type == 1 || type == 5) {
            // A set top bit after the unit header means that the slice begins at macroblock 0, and
            // its code is taken as four bytes long; a further slice has three. The length sits 4
            // bytes before that start, so the choice decides where it is read.
            start = s[i + 4] < 128 ? i : i - 1;
        } else if (type == 7 || type == 8) {
            start = i - 1;
        } else {
            // Units of other types are left out of the output.
            i = NextCode(s, n, i + 1);
            continue;
        }
        const std::optional<uint64_t> length = r.LE(start - 4, lengthBytes);
        if (!length || *length == 0) {
            i = NextCode(s, n, i + 1);
            continue;
        }
        const int64_t take = std::min<int64_t>(static_cast<int64_t>(*length), n - start);
        if (!Append(dst, s + start, take)) return false;
        // i + 1 guarantees progress: with start = i - 1 and a length of 1, start + take would be i
        // again.
        i = NextCode(s, n, std::max(i + 1, start + take));
    }
    return true;
}

// A unit count at 4, then from 8 units of a 32-bit length and their bytes, each next
// unit at the following multiple of 4 from the form's start.
bool UnpackCounted(const uint8_t* s, int64_t n, CDynamicBuffer* dst)
{
    const CFieldReader r(s, n);
    const std::optional<uint64_t> count = r.U32(4);
    if (!count) return false;
    int64_t i = 8;
    // Five bytes are the length and at least one byte of data, which also makes the read below
    // valid; a count larger than the units held just ends the loop.
    for (uint64_t k = 0; k < *count && n - i >= 5; ++k) {
        const uint64_t length = *r.U32(i);
        if (length == 0) return false;
        const int64_t take = std::min<int64_t>(static_cast<int64_t>(length), n - i - 4);
        if (!Append(dst, kStartCode, 4) || !Append(dst, s + i + 4, take)) return false;
        // Rounds up to a multiple of 4: a unit at 8 with length 10 ends at 22 and the next starts
        // at 24.
        i = (i + 4 + static_cast<int64_t>(length) + 3) & ~int64_t(3);
    }
    return true;
}

}  // namespace

CLiyuanStream::CLiyuanStream()
    : m_pEsParser(nullptr),
      m_pMpeg4Parser(nullptr),
      m_nCurParseIndex(0),
      m_bFindFrameStart(false),
      m_nFrameStartPOS(0),
      m_nFrameEndPOS(0),
      m_nBasicFrameSeq(0)
{
}

CLiyuanStream::~CLiyuanStream()
{
    delete m_pEsParser;
    delete m_pMpeg4Parser;
}

bool CLiyuanStream::CheckFrameID(int scanID) { return static_cast<uint32_t>(scanID) == kHeadId; }

bool CLiyuanStream::IsBorderID(int scanID)
{
    return static_cast<uint32_t>(scanID) == kHeadId || static_cast<uint32_t>(scanID) == kTailId;
}

// Finds units at four-byte codes and takes most lengths from the bytes before them. It returns -1
// for null pointers or a failed append, which leaves earlier units in dst.
int CLiyuanStream::ParseN264(const uint8_t* src, int len, CDynamicBuffer* dst)
{
    if (src == nullptr || dst == nullptr) return -1;
    const int64_t n = len < 0 ? 0 : len;
    const CFieldReader r(src, n);
    for (int64_t o = LongCode(src, n, 0); o < n - 5;) {
        const uint8_t type = src[o + 4] & 0x1F;
        std::optional<uint64_t> length;
        if (type == 7) {
            length = 16;
        } else if (type == 8) {
            length = r.U16(o - 4);
        } else if (type == 1 || type == 5) {
            if (src[o + 5] <= 0x80) {
                // The unit has a three-byte code at o + 1, so its length is at (o + 1) - 4, and
                // one is added for the leading zero: 100 becomes 101 bytes from o.
                length = r.U16(o - 3);
                if (length && *length != 0) *length += 1;
            } else {
                length = r.U16(o - 4);
            }
        }
        // Another kind of unit, or a length that lies before the source or is 0.
        if (!length || *length == 0) {
            o = LongCode(src, n, o + 1);
            continue;
        }
        const int64_t take = std::min<int64_t>(static_cast<int64_t>(*length), n - o);
        if (!Append(dst, src + o, take)) return -1;
        o = LongCode(src, n, o + take);
    }
    return 0;
}

bool CLiyuanStream::ParseN264_New(const uint8_t* src, int len, CDynamicBuffer* dst)
{
    if (src == nullptr || dst == nullptr || len <= 0) return false;
    const int64_t n = len;
    const int before = dst->GetDataLen();
    // The first marker: FF FF FF FF with its 16 bytes of form head, or 00 00 00 01
    // wherever it stands, so that a payload of one short unit is not lost.
    const int64_t four = NextFour(src, n, 0);
    const int64_t code = LongCode(src, n, 0);
    if (four >= n && code >= n) return false;
    bool ok;
    if (four < code) {
        const int64_t p = four;
        // A code at 12 means a 32-bit length at 8 before the first unit; without it the bytes at 4
        // are a unit count.
        ok = IsAt(src, n, p + 12, kStartCode) ? UnpackLengthPrefixed(src + p, n - p, dst)
                                              : UnpackCounted(src + p, n - p, dst);
    } else {
        const int64_t p = code;
        // s is to lie 8 bytes before the first unit's code. A second code 7 or 6 bytes on shows
        // that the one at p belongs to the bytes before the unit: p + 7 - 8 = p - 1 and p + 6 - 8
        // = p - 2; otherwise p itself is the unit.
        int64_t s = IsAt(src, n, p + 7, kStartCode) ? p - 1 : IsAt(src, n, p + 6, kStartCode) ? p - 2 : p - 8;
        // The packing never begins before the payload.
        if (s < 0) s = 0;
        ok = UnpackLengthPrefixed(src + s, n - s, dst);
    }
    // A failed unpacking may have added units, so the old length is put back; adding nothing
    // counts as failure too.
    if (!ok) dst->SetDataLen(before);
    return ok && dst->GetDataLen() > before;
}

CESParser* CLiyuanStream::Parser(int codec)
{
    // The reference makes the new parser land in the member, which the destructor deletes; null is
    // returned if memory runs out.
    CESParser*& parser = codec == QN_ENCODE_VIDEO_MPEG4 ? m_pMpeg4Parser : m_pEsParser;
    if (parser == nullptr) {
        if (codec == QN_ENCODE_VIDEO_MPEG4) {
            parser = new (std::nothrow) CMPEG4ESParser();
        } else {
            parser = new (std::nothrow) CH264ESParser();
        }
    }
    return parser;
}

int CLiyuanStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_EMPTY_PTR;
    m_pFrameCallBack = frameCallBack;
    m_lsBuffer.Clear();
    DoInit();
    const int size = logicData->Size();
    // Too much unread input, or a resume point beyond the data, gives up the open frame and keeps
    // only the last byte.
    if (size > kResetSize || m_nCurParseIndex > size) {
        m_nCurParseIndex = 0;
        m_nFrameStartPOS = 0;
        m_bFindFrameStart = false;
        return logicData->SetCurParseIndex(size > 0 ? size - 1 : 0);
    }
    uint32_t value = 0xFFFFFFFFu;
    int windowStart = m_nCurParseIndex;
    bool wait = false;  // the frame at m_nFrameStartPOS waits for bytes not here yet
    int i = m_nCurParseIndex;
    for (; i < size; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        // The window must hold four bytes read since windowStart, so an id cannot be made up with
        // bytes from before a jump or a closed frame.
        if (i - windowStart < 3) continue;
        const int at = i - 3;
        if (value == kHeadId) {
            // A head seen while a frame is open takes over as the start; the earlier one is
            // dropped.
            m_bFindFrameStart = true;
            m_nFrameStartPOS = at;
            const uint8_t* head = logicData->GetData(at, kHeadSize);
            if (head == nullptr) {
                wait = true;
                break;
            }
            // A head at 100 with length 1000 puts the tail at 1116; the scan resumes there,
            // matches at byte 1119, and the frame is 1020 bytes long.
            const int64_t tail = static_cast<int64_t>(at) + kHeadSize + CFieldReader(head, kHeadSize).U32(4).value_or(0);
            // A tail beyond the longest frame is not waited for: the payload is scanned.
            if (tail + kTailSize - at > m_nMaxFrameLen) continue;
            if (tail + kTailSize > size) {
                wait = true;
                break;
            }
            const uint8_t* t = logicData->GetData(static_cast<int>(tail), kTailSize);
            // If the tail is not at the stated place, the payload is searched byte by byte.
            if (t != nullptr && std::memcmp(t, "nwjk", 4) == 0) {
                // On to the tail, without scanning the payload.
                i = static_cast<int>(tail) - 1;
                windowStart = static_cast<int>(tail);
                value = 0xFFFFFFFFu;
            }
            continue;
        }
        if (value == kTailId && m_bFindFrameStart) {
            FrameInfo frame;
            ExtKVAVIFrameInfo extension;
            std::memset(&frame, 0, sizeof(frame));
            std::memset(&extension, 0, sizeof(extension));
            // BuildFrame takes this length as its input, so it is set first.
            frame.frameLen = i + 1 - m_nFrameStartPOS;
            if (BuildFrame(logicData, m_nFrameStartPOS, frame, extension)) {
                logicData->SetKeyPos(m_nFrameStartPOS + kHeadSize, m_nFrameStartPOS);
                DoCallBack(&frame, &extension);
            }
            m_bFindFrameStart = false;
            m_nFrameEndPOS = i + 1;
            windowStart = i + 1;
            value = 0xFFFFFFFFu;
        }
    }
    OnOneParseOver();
    int keep;
    if (wait) {
        // The frame is looked at again from its head.
        keep = m_nFrameStartPOS;
        // keep becomes position 0 of the next call, and scanning from there meets the head again.
        m_nCurParseIndex = 0;
    } else if (m_bFindFrameStart) {
        keep = m_nFrameStartPOS;
        // Scanning resumes 3 bytes before the present end, counted from the kept head, so a split
        // tail is still found: size 5000 and keep 1000 give 3997.
        m_nCurParseIndex = std::max(0, size - keep - 3);
    } else {
        // No frame open: only the last bytes, where a head may be split, are kept.
        keep = std::max(0, std::max(m_nFrameEndPOS, size - 3));
        if (keep > size) keep = size;
        m_nCurParseIndex = 0;
    }
    m_nFrameStartPOS = 0;
    m_nFrameEndPOS = 0;
    return logicData->SetCurParseIndex(keep);
}

bool CLiyuanStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    const int32_t frameLen = frame.frameLen;
    if (frameLen < kHeadSize + kTailSize) return false;
    uint8_t* p = logicData->GetData(frameStartPos, frameLen);
    if (p == nullptr) return false;
    const CFieldReader head(p, kHeadSize);
    const int64_t dataSize = head.U32(4).value_or(0);
    frame.streamType = QN_STREAM_TYPE_LIYUAN;
    frame.framePointer = p;
    frame.streamPointer = p + kHeadSize;
    frame.streamLen = static_cast<int32_t>(std::min<int64_t>(dataSize, frameLen - kHeadSize - kTailSize));
    if (frameLen < dataSize + kHeadSize + kTailSize) {
        // The tail came before the head's length: not a frame to hand on.
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }
    switch (p[11]) {
    case 0x40: return BuildN264(p, frame);
    case 0x62: return BuildPieces(p, frame);
    case 0x10: {
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG4;
        CESParser* parser = Parser(QN_ENCODE_VIDEO_MPEG4);
        if (parser != nullptr && frame.streamLen > 0) {
            parser->Parse(frame.streamPointer, static_cast<uint32_t>(frame.streamLen), frame);
            frame.frameSubType = parser->GetFrameSubType(frame.streamPointer, static_cast<uint32_t>(frame.streamLen));
        }
        frame.deinterlace = QN_DEINTERLACE_NONE;
        frame.frameRate = p[9] == 0 || p[9] > 50 ? 25 : p[9];
        frame.frameSeq = static_cast<int32_t>(head.U32(12).value_or(0));
        fillPFrameByKeyFrameInfo(frame);
        return true;
    }
    case 0x51:
    case 0x52:
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameEncodeType = 0;
        frame.deinterlace = QN_DEINTERLACE_NONE;
        // These kinds go out unparsed with all bytes between head and tail, even when the head
        // states fewer.
        frame.streamLen = frameLen - kHeadSize - kTailSize;
        frame.frameRate = p[9] < 51 ? p[9] : 25;
        frame.frameSeq = static_cast<int32_t>(head.U32(12).value_or(0));
        return true;
    // A kind not listed gives false, and ParseData skips the callback.
    default: return false;
    }
}

void CLiyuanStream::RateAndSeq(const uint8_t* head, FrameInfo& frame)
{
    const CFieldReader r(head, kHeadSize);
    const uint32_t seq = static_cast<uint32_t>(r.U32(12).value_or(0));
    const uint8_t rate = head[9];
    if (seq < 51) {
        // The older layout: the rate in the number field, an 8-bit counter in the rate.
        frame.frameRate = static_cast<int32_t>(seq);
        // The 8-bit counter has wrapped: 254, 255, 0 give 254, 255, 256 from a base of 0.
        if (rate == 0) m_nBasicFrameSeq += 256;
        frame.frameSeq = rate + m_nBasicFrameSeq;
    } else {
        frame.frameRate = rate;
        frame.frameSeq = static_cast<int32_t>(seq);
    }
}

bool CLiyuanStream::BuildN264(uint8_t* p, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    m_pBuffer.Clear();
    // The frame, then its repacked form, which is never longer than the payload.
    m_pBuffer.Reserve(static_cast<unsigned>(frame.frameLen) * 2, false);
    if (m_pBuffer.AppendBuffer(p, frame.frameLen, false) != QN_SUCCESS) return false;
    // Repacked units land behind the raw frame in the same buffer, so one copy serves framePointer
    // and streamPointer.
    if (!ParseN264_New(frame.streamPointer, frame.streamLen, &m_pBuffer)) return false;
    uint8_t* copy = m_lsBuffer.InsertBuffer(m_pBuffer.GetBuffer(), static_cast<unsigned>(m_pBuffer.GetDataLen()));
    if (copy == nullptr) return false;
    frame.framePointer = copy;
    frame.streamPointer = copy + frame.frameLen;
    frame.streamLen = m_pBuffer.GetDataLen() - frame.frameLen;
    CESParser* parser = Parser(QN_ENCODE_VIDEO_KV_H264);
    if (parser != nullptr) {
        parser->Parse(frame.streamPointer, static_cast<uint32_t>(frame.streamLen), frame);
        frame.deinterlace = QN_DEINTERLACE_NONE;
        // Runs after Parse so that the head's rate and number replace any the parser has set.
        RateAndSeq(p, frame);
        fillPFrameByKeyFrameInfo(frame);
    }
    if (frame.frameRate > 50) frame.frameRate = 25;
    return true;
}

bool CLiyuanStream::BuildPieces(uint8_t* p, FrameInfo& frame)
{
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    // This buffer is not cleared on entry: pieces gather over frames and calls until the parser
    // sees a full frame.
    m_pBuffer62.Reserve(static_cast<unsigned>(m_pBuffer62.GetDataLen() + frame.streamLen), false);
    if (m_pBuffer62.AppendBuffer(frame.streamPointer, frame.streamLen, false) != QN_SUCCESS) {
        m_pBuffer62.Clear();
        frame.errorFlags = QN_ERROR_FLAGS_FRAME_HALF_BAKED;
        return true;
    }
    CESParser* parser = Parser(QN_ENCODE_VIDEO_KV_H264);
    uint8_t* joined = m_pBuffer62.GetBuffer();
    const int joinedLen = m_pBuffer62.GetDataLen();
    if (parser == nullptr || joinedLen <= 0 || !parser->IsFullFrame(joined, static_cast<uint32_t>(joinedLen))) {
        frame.errorFlags = QN_ERROR_FLAGS_FRAME_HALF_BAKED;
        if (joinedLen > kResetSize) m_pBuffer62.Clear();
        return true;
    }
    uint8_t* copy = m_lsBuffer.InsertBuffer(joined, static_cast<unsigned>(joinedLen));
    m_pBuffer62.Clear();
    if (copy == nullptr) return false;
    frame.streamPointer = copy;
    frame.streamLen = joinedLen;
    parser->Parse(copy, static_cast<uint32_t>(joinedLen), frame);
    frame.deinterlace = QN_DEINTERLACE_NONE;
    // Rate and number come from the head of the last piece, to which framePointer still points.
    frame.frameRate = p[9] == 0 || p[9] > 50 ? 25 : p[9];
    frame.frameSeq = static_cast<int32_t>(CFieldReader(p, kHeadSize).U32(12).value_or(0));
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

void CLiyuanStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // BuildFrame returns true for these too, so they are held back here.
    if (frame->errorFlags == QN_ERROR_FLAGS_LENGTH || frame->errorFlags == QN_ERROR_FLAGS_FRAME_HALF_BAKED) return;
    CStreamParseBase::DoCallBack(frame, nullptr);
}

}}  // namespace Kavro::Quarn
