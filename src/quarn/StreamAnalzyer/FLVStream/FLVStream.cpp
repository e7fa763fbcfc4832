/*
 * Reads FLV tags from a byte stream that arrives in pieces and hands each audio or video payload
 * on as a frame. ParseData finds a tag, checks it against the bytes after it, and calls
 * BuildFrame, which passes the payload through ParseTag to the parser for its type. H.264 and AAC
 * payloads are rebuilt in m_framedata with start codes or ADTS heads; other payloads are pointed
 * at in place. Sequence headers and script tags yield no callback but leave parameter sets, audio
 * configuration and frame rate behind for later frames, so tags must be read in stream order.
 */
#include "StreamAnalzyer/FLVStream/FLVStream.h"

#include <cmath>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ESParse/FLV1ESParser.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

// Type (1 byte), data size (3), timestamp (3 plus 1 for the top bits) and stream id (3).
const int kTagHeaderLen = 11;
// Each tag is followed by this field, which repeats header plus data size; the checks on tag
// boundaries rest on it.
const int kPrevTagSizeLen = 4;
const uint8_t kStartCode[4] = {0, 0, 0, 1};

inline uint32_t Be24(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Be24 supplies the lower three bytes: 00 00 01 37 gives 311.
inline uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | Be24(p + 1);
}

inline uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Sampling rates of the AAC sampling-frequency indices this reader knows.
const int32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// The first position at or after q, below limit, that may begin a tag header: its type
// byte 8, 9 or 18 and a zero stream id (bytes 8 to 10). Positions whose bytes lie in one
// run are ruled out 16 at a time; elsewhere q itself is answered, for the full test.
int NextTagCandidate(CLogicData* logicData, int q, int64_t limit)
{
    while (q < limit) {
        int run = 0;
        const uint8_t* p = logicData->GetRun(q, &run);
        if (p == nullptr) return q;
        int k = 0;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        const __m128i eight = _mm_set1_epi8(8);
        // Clearing the lowest bit makes 8 and 9 both equal 8, so one comparison covers audio and
        // video.
        const __m128i notLow = _mm_set1_epi8(static_cast<char>(0xFE));
        const __m128i audioVideoOrScript = _mm_set1_epi8(18);
        // The load for the last id byte starts at k + 10 and takes 16 bytes, so 26 bytes from k
        // must lie in the run.
        for (; k + 16 + 10 <= run && q + k < limit; k += 16) {
            const __m128i type = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            const __m128i typed = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(type, notLow), eight),
                                               _mm_cmpeq_epi8(type, audioVideoOrScript));
            const __m128i id0 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 8)), zero);
            const __m128i id1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 9)), zero);
            const __m128i id2 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 10)), zero);
            const unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(typed, id0), _mm_and_si128(id1, id2))));
            if (mask != 0) {
                // The lowest set bit is the earliest position, so no candidate in the block is
                // passed over. One at or beyond the limit is answered as the limit, which callers
                // take as none found.
                const int64_t at = static_cast<int64_t>(q) + k + __builtin_ctz(mask);
                return at < limit ? static_cast<int>(at) : static_cast<int>(limit);
            }
        }
#endif
        // Takes the rest of the run one position at a time, as long as all 11 header bytes lie
        // inside it.
        for (; k + 10 < run && q + k < limit; ++k) {
            const uint8_t t = p[k];
            if ((t == 8 || t == 9 || t == 18) && p[k + 8] == 0 && p[k + 9] == 0 && p[k + 10] == 0) return q + k;
        }
        if (q + k >= limit) return static_cast<int>(limit);
        // The header would reach into the next run: the full test decides.
        return q + k;
    }
    return q;
}

}  // namespace

// The rate of 25 holds until a script tag names another.
CFlvStream::CFlvStream()
    : m_hESParser(nullptr), m_nType(0), m_nFrameRate(25), m_nResult(QN_SUCCESS)
{
    std::memset(&m_videoheader, 0, sizeof(m_videoheader));
    std::memset(&m_audiospeconfig, 0, sizeof(m_audiospeconfig));
    std::memset(&m_aacadheader, 0, sizeof(m_aacadheader));
}

CFlvStream::~CFlvStream()
{
    delete m_hESParser;
    m_hESParser = nullptr;
}

// The id holds the type in its top byte and the data size below: 0x0900012C is a video tag of 300
// bytes, and m_nScanID becomes 9. Script tags are not accepted here, and neither is a size of
// zero.
bool CFlvStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    const uint32_t top = v >> 24;
    if ((top == 8 || top == 9) && (v & 0xFFFFFFu) != 0) {
        m_nScanID = static_cast<int32_t>(top);
        return true;
    }
    return false;
}

// The same test as CheckFrameID, but m_nScanID is left as it was.
bool CFlvStream::IsBorderID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    const uint32_t top = v >> 24;
    return (top == 8 || top == 9) && (v & 0xFFFFFFu) != 0;
}

// Clearing m_nType lets the next H.264 tag show again whether it uses start codes or lengths.
// Parameter sets, audio configuration and frame rate are kept, since frames after a seek may come
// without a new sequence header.
void CFlvStream::SeekClear()
{
    m_frameHelper.Clear();
    m_nType = 0;
}

// The full header test: a known type, a data size above zero and a stream id of zero. Because
// empty tags are refused here, the payload parsers can read the first data byte without a length
// check.
bool CFlvStream::CheckFrameIDEX(CLogicData* logicData, int pos)
{
    const uint8_t type = logicData->GetByte(pos);
    if (type != 8 && type != 9 && type != 18) {
        return false;
    }
    const uint8_t* p = logicData->GetData(pos, kTagHeaderLen);
    if (p == nullptr) {
        return false;
    }
    return Be24(p + 1) != 0 && Be24(p + 8) == 0;
}

int CFlvStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    m_pFrameCallBack = frameCallBack;
    DoInit();
    // The caller has read the frames of the last parse.
    m_framedata.Release();
    // ParseTag returns true even when a frame could not be gathered, so a shortage of memory is
    // noted here and returned at the end of the parse.
    m_nResult = QN_SUCCESS;

    const int size = logicData->Size();
    int64_t pos = 0;
    while (pos + kTagHeaderLen < size) {
        // When there is no candidate the answer is size - 11, which ends the loop. The last 11
        // bytes are then kept, as a header may begin among them.
        pos = NextTagCandidate(logicData, static_cast<int>(pos), size - kTagHeaderLen);
        if (pos + kTagHeaderLen >= size) break;
        const int p = static_cast<int>(pos);
        if (!CheckFrameIDEX(logicData, p)) {
            ++pos;
            continue;
        }
        // A tag is taken only when the PreviousTagSize after it repeats its size, or a
        // tag header follows; a header that does not chain so is payload or damage, and
        // the scan goes on.
        const int64_t end = pos + kTagHeaderLen + Be24(logicData->GetData(p, kTagHeaderLen) + 1);
        if (end + kPrevTagSizeLen > size) {
            // A false header may claim megabytes and hold up the stream until they arrive. If a
            // proven tag lies within the claimed span, the claim is refused at once.
            if (RealTagFollows(logicData, p, end)) {
                ++pos;
                continue;
            }
            break;  // the tag waits for the rest of its bytes
        }
        if (Be32(logicData->GetData(static_cast<int>(end), kPrevTagSizeLen)) != end - pos) {
            // A wrong PreviousTagSize is borne when a tag header follows it.
            const int64_t next = end + kPrevTagSizeLen;
            if (next + kTagHeaderLen > size) {
                // Too few bytes to see whether a tag follows, so the decision waits for the next
                // piece.
                break;
            }
            if (!CheckFrameIDEX(logicData, static_cast<int>(next))) {
                ++pos;
                continue;
            }
        }
        // This tag is accepted, so the scan position remembered for it no longer applies.
        m_resync.Forget();
        FrameInfo frame;
        ExtKVAVIFrameInfo extension;
        std::memset(&frame, 0, sizeof(frame));
        std::memset(&extension, 0, sizeof(extension));
        frame.streamType = QN_STREAM_TYPE_FLV;
        // On failure pos still points at the tag, so it is kept and tried again in the next parse.
        if (!BuildFrame(logicData, p, frame, extension)) {
            break;
        }
        // The result is not needed: a tag with a wrong PreviousTagSize still goes out, marked in
        // errorFlags.
        FrameVerify(logicData, p, frame, extension);
        logicData->SetKeyPos(p, p);
        const int32_t type = frame.frameType;
        const int32_t len = frame.streamLen;
        // Keeps back script tags, AVC sequence headers (typed as unknown) and tags whose parser
        // left the length at zero.
        if ((type == QN_FRAME_TYPE_VIDEO || type == QN_FRAME_TYPE_AUDIO) && len > 0) {
            DoCallBack(&frame, nullptr);
        }
        pos = end + kPrevTagSizeLen;
    }
    OnOneParseOver();
    const int keep = pos < size ? static_cast<int>(pos) : size;
    const int result = logicData->SetCurParseIndex(keep);
    // A shortage of memory takes precedence over the result of moving the parse index.
    return m_nResult != QN_SUCCESS ? m_nResult : result;
}

bool CFlvStream::RealTagFollows(CLogicData* logicData, int start, int64_t claimedEnd)
{
    // A tag header after this one, before its claimed end, whose own PreviousTagSize
    // checks out: then this one is false. Candidates whose end is not here yet are
    // looked at again with the next piece, from the first of them.
    const int size = logicData->Size();
    int unused = 0;
    // Skips what earlier calls for the same start have ruled out, so a long tag arriving in many
    // pieces is not scanned from its beginning each time.
    int q = start + 1 + m_resync.Resume(logicData, start, unused);
    int unsettled = -1;
    // Beyond size - 11 a header is not whole yet; beyond the claimed end a tag would not
    // contradict this one.
    const int64_t limit = claimedEnd < size - kTagHeaderLen ? claimedEnd : size - kTagHeaderLen;
    for (; q < limit; ++q) {
        q = NextTagCandidate(logicData, q, limit);
        if (q >= limit) break;
        if (!CheckFrameIDEX(logicData, q)) {
            continue;
        }
        const int64_t end = static_cast<int64_t>(q) + kTagHeaderLen + Be24(logicData->GetData(q, kTagHeaderLen) + 1);
        if (end + kPrevTagSizeLen > size) {
            if (unsettled < 0) unsettled = q;
            continue;
        }
        // Stricter than ParseData, which also accepts a header that follows. Payload bytes can
        // look like a header by chance, so here the size field itself must match.
        if (Be32(logicData->GetData(static_cast<int>(end), kPrevTagSizeLen)) == end - q) {
            m_resync.Forget();
            return true;
        }
    }
    // The stored distance counts from start + 1: with start 100 and the first unsettled candidate
    // at 350 it is 249, and the next call resumes at 101 + 249 = 350.
    m_resync.Stop(logicData, start, (unsettled >= 0 ? unsettled : q) - start - 1, 0);
    return false;
}

bool CFlvStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    // Bytes gathered for a tag that never became a frame must not end up in front of this one.
    m_framedata.Drop();
    const uint8_t* h = logicData->GetData(frameStartPos, kTagHeaderLen);
    if (h == nullptr) {
        return false;
    }
    TAGHEADER tag;
    tag.frametype = h[0];
    tag.datasize = Be24(h + 1);
    // The fourth timestamp byte holds the highest bits: 00 00 10 followed by 01 gives 0x01000010.
    tag.timestamp = Be24(h + 4) | (static_cast<uint32_t>(h[7]) << 24);
    tag.streamID = Be24(h + 8);
    const int64_t need = static_cast<int64_t>(frameStartPos) + tag.datasize + kTagHeaderLen + kPrevTagSizeLen;
    if (logicData->Size() < need) {
        return false;
    }
    // A payload that is copied into the frame is read in place, from the kept tail and
    // the piece; any other is joined, so that the frame can point at it.
    const int at = frameStartPos + kTagHeaderLen;
    // The PreviousTagSize is fetched along with the payload.
    const int length = static_cast<int>(tag.datasize) + kPrevTagSizeLen;
    int first = 0, second = 0;
    const uint8_t* head = logicData->GetRun(at, &first);
    const uint8_t* rest = head != nullptr && first < length ? logicData->GetRun(at + first, &second) : nullptr;
    // The second payload byte may already lie in the other run, when the first run holds just one
    // byte. Both bytes are needed to tell a sequence header from frame data.
    if (rest != nullptr && second >= length - first && CopiedOut(tag, head[0], first >= 2 ? head[1] : rest[0])) {
        const CTagBytes split(head, static_cast<uint32_t>(first), rest);
        return ParseTag(tag, split, frame);
    }
    uint8_t* data = logicData->GetData(at, length);
    if (data == nullptr) {
        // The bytes are there, so only memory can be missing.
        m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        return false;
    }
    return ParseTag(tag, CTagBytes(data, static_cast<uint32_t>(length)), frame);
}

// True for H.264 and AAC frame data, whose parsers copy through AppendTo and need no joined bytes.
// A packet type of 0 is a sequence header, which for H.264 is read through Whole(). Keep this in
// step with ParseVideoTag and ParseAudioTag: a path that calls Whole() must answer false here.
bool CFlvStream::CopiedOut(const TAGHEADER& tag, uint8_t first, uint8_t second)
{
    if (tag.frametype == 9) return (first & 0x0F) == FLV_CODECID_H264 && tag.datasize > 5 && second != 0;
    if (tag.frametype == 8) return (first >> 4) == FLV_ENCODE_TYPE_AAC && tag.datasize > 2 && second != 0;
    return false;
}

// Copies n bytes from offset i, wherever the two runs divide. With 100 bytes in the first run, i =
// 90 and n = 30 take 10 bytes from the first and 20 from the second. A count of zero succeeds
// without touching either run.
int CTagBytes::AppendTo(CFrameArena& arena, uint64_t i, uint64_t n) const
{
    if (n == 0) return QN_SUCCESS;
    if (i >= m_nFirst) return arena.Append(m_pSecond + (i - m_nFirst), static_cast<int>(n));
    if (i + n <= m_nFirst) return arena.Append(m_pFirst + i, static_cast<int>(n));
    const uint64_t inFirst = m_nFirst - i;
    const int rc = arena.Append(m_pFirst + i, static_cast<int>(inFirst));
    return rc != QN_SUCCESS ? rc : arena.Append(m_pSecond, static_cast<int>(n - inFirst));
}

// Returns true even when the tag gives no frame, so that ParseData moves past it instead of
// stopping there. Such a tag is recognised later by its type or its zero length.
bool CFlvStream::ParseTag(const TAGHEADER& tag, const CTagBytes& data, FrameInfo& frame)
{
    switch (tag.frametype) {
    case 9:
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.deinterlace = QN_DEINTERLACE_NONE;
        ParseVideoTag(tag, data, frame);
        break;
    case 8:
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.timeStamp = static_cast<int32_t>(tag.timestamp);
        ParseAudioTag(tag, data, frame);
        break;
    // CheckFrameIDEX lets types 8, 9 and 18 through, so this is the script tag.
    default:
        frame.frameType = QN_FRAME_TYPE_DATA;
        frame.timeStamp = static_cast<int32_t>(tag.timestamp);
        ParseScriptTag(tag, data.Whole(), frame);
        break;
    }
    return true;
}

// Marks the frame when the PreviousTagSize is not data size plus 11. ParseData lets such a tag
// through if a tag header follows it.
bool CFlvStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    const uint8_t* h = logicData->GetData(frameStartPos, kTagHeaderLen);
    if (h == nullptr) {
        return false;
    }
    const uint32_t dataSize = Be24(h + 1);
    const uint8_t* t = logicData->GetData(frameStartPos + kTagHeaderLen + static_cast<int>(dataSize), kPrevTagSizeLen);
    if (t == nullptr || Be32(t) != dataSize + kTagHeaderLen) {
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return false;
    }
    return true;
}

// Turns the bytes gathered in m_framedata into the frame. Keep must follow, or the Drop at the
// next BuildFrame would take away bytes the frame points at. With nothing gathered the frame keeps
// its zero length and is not handed on.
bool CFlvStream::PublishFrame(FrameInfo& frame)
{
    const int len = m_framedata.Len();
    if (len <= 0) {
        return false;
    }
    // The frame stays where it was gathered until the next parse.
    frame.streamPointer = m_framedata.Data();
    frame.framePointer = frame.streamPointer;
    frame.streamLen = len;
    frame.frameLen = len;
    m_framedata.Keep();
    return true;
}

void CFlvStream::ParseVideoTag(const TAGHEADER& tag, const CTagBytes& data, FrameInfo& frame)
{
    const uint32_t dataSize = tag.datasize;
    // The first byte carries the codec in its low half and the frame type in its high half: 0x17
    // is codec 7, frame type 1.
    const int codec = data[0] & 0x0F;
    const int flvFrameType = data[0] >> 4;
    frame.frameEncodeType = 0;
    if (codec == FLV_CODECID_H264) {
        if (flvFrameType == 1) {
            frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
        } else if (flvFrameType == 2) {
            frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
        }
        if (dataSize <= 5) {
            return;  // nothing after the AVC header
        }
        m_videoheader.avcpacktype = data[1];
        int32_t cts = static_cast<int32_t>((static_cast<uint32_t>(data[2]) << 16) | (data[3] << 8) | data[4]);
        // The composition offset is a signed 24-bit number: FF FF D8 reads as 16777176, less
        // 16777216 gives -40.
        if (cts & 0x800000) {
            cts -= 0x1000000;
        }
        // Display time is decode time plus offset, 1000 + 80 = 1080. The sum is unsigned, so a
        // timestamp near the top of its range wraps instead of overflowing.
        frame.timeStamp = static_cast<int32_t>(static_cast<uint32_t>(tag.timestamp) + static_cast<uint32_t>(cts));
        // The tag time is the decode time; it is handed on once a stream shows reordering.
        if (cts != 0) m_bReordered = true;
        if (m_bReordered) {
            frame.decodeTimeStamp = static_cast<int32_t>(tag.timestamp);
            frame.decodeTimeFlag = 1;
        }
        if (m_hESParser == nullptr) {
            // If the allocation fails the pointer stays null, frames go out without the parser's
            // details, and the next tag tries again.
            m_hESParser = new (std::nothrow) CH264ESParser();
        }
        if (data[1] == 0) {
            ParseAVCConfig(data.Whole() + 5, dataSize - 5);
            // The sequence header is stored, not handed on; the unknown type keeps it from the
            // callback.
            frame.frameType = QN_FRAME_TYPE_UNKNOWN;
            return;
        }
        frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
        // Taken before the units are assembled, so a frame that fails leaves a gap in the
        // numbering.
        frame.frameSeq = m_frameHelper.NextVideo();
        if (!AssembleNalUnits(data, 5, dataSize - 5, frame) || !PublishFrame(frame)) {
            return;
        }
        if (m_hESParser != nullptr) {
            m_hESParser->Parse(frame.streamPointer, static_cast<uint32_t>(frame.streamLen), frame);
        }
        // The stream's own rate comes first; the script tag's rate, or the initial 25, fills in
        // when the parser found none.
        if (frame.frameRate == 0 && m_nFrameRate != 0) {
            frame.frameRate = m_nFrameRate;
        }
        m_frameHelper.fillPFrameByKeyFrameInfo(frame);
        return;
    }
    if (codec != FLV_CODECID_MPEG4 && codec != FLV_CODECID_H263) {
        return;  // screen video, VP6, HEVC and the rest are not read
    }
    if (m_hESParser == nullptr) {
        if (codec == FLV_CODECID_MPEG4) {
            m_hESParser = new (std::nothrow) CMPEG4ESParser();
        } else {
            m_hESParser = new (std::nothrow) CFLV1ESParser();
        }
    }
    // The frame points into the tag data just after the codec byte, with no copy made. A tag of
    // one byte gives length zero and is not handed on.
    frame.streamPointer = data.Whole() + 1;
    frame.framePointer = data.Whole() + 1;
    frame.streamLen = static_cast<int32_t>(dataSize - 1);
    frame.frameLen = static_cast<int32_t>(dataSize - 1);
    frame.timeStamp = static_cast<int32_t>(tag.timestamp);
    if (m_hESParser != nullptr && dataSize > 1) {
        m_hESParser->Parse(data.Whole() + 1, dataSize - 1, frame);
    }
    if (frame.frameRate == 0 && m_nFrameRate != 0) {
        frame.frameRate = m_nFrameRate;
    }
    m_frameHelper.fillPFrameByKeyFrameInfo(frame);
    // Set after the parser has run, so the codec named by the tag decides.
    frame.frameEncodeType = codec == FLV_CODECID_MPEG4 ? QN_ENCODE_VIDEO_MPEG4 : QN_ENCODE_VIDEO_FLV1;
    frame.frameSeq = m_frameHelper.NextVideo();
}

// The SPS length is at byte 6 and its data at byte 8; one count byte and the PPS length follow.
// With an SPS of 20 bytes, the SPS fills 8 to 27, the PPS length is at 29 and the PPS starts at
// 31.
void CFlvStream::ParseAVCConfig(const uint8_t* record, uint32_t length)
{
    // Each sequence header replaces the stored parameter sets. Only the first SPS and the
    // first PPS are taken, and only the parts that lie inside the tag.
    m_SpsPpsBuffer.Clear();
    if (length < 8) {
        return;
    }
    const uint64_t spsLen = Be16(record + 6);
    if (8 + spsLen > length) {
        return;
    }
    if (spsLen > 0) {
        if (m_SpsPpsBuffer.AppendBuffer(kStartCode, 4, false) != QN_SUCCESS ||
            m_SpsPpsBuffer.AppendBuffer(record + 8, static_cast<int>(spsLen), false) != QN_SUCCESS) {
            m_SpsPpsBuffer.Clear();
            return;
        }
    }
    // A record that ends after the SPS is accepted, and the SPS alone is stored.
    if (11 + spsLen > length) {
        return;
    }
    const uint64_t ppsLen = Be16(record + 9 + spsLen);
    if (11 + spsLen + ppsLen > length || ppsLen == 0) {
        return;
    }
    if (m_SpsPpsBuffer.AppendBuffer(kStartCode, 4, false) != QN_SUCCESS ||
        m_SpsPpsBuffer.AppendBuffer(record + 11 + spsLen, static_cast<int>(ppsLen), false) != QN_SUCCESS) {
        // Half a pair is not kept: key frames would otherwise be given an SPS without its PPS.
        m_SpsPpsBuffer.Clear();
    }
}

bool CFlvStream::AssembleNalUnits(const CTagBytes& data, uint64_t from, uint32_t length, FrameInfo& frame)
{
    // A start code where a length is expected means the stream is already in start-code form. The
    // finding is kept in m_nType until SeekClear, and payloads are then copied unchanged, without
    // stored parameter sets.
    if (length >= 4 && data.Be32At(from) == 1) {
        m_nType = 1;
    }
    if (m_nType == 1) {
        if (data.AppendTo(m_framedata, from, length) != QN_SUCCESS) {
            m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            return false;
        }
        return true;
    }
    const int32_t subType = frame.frameSubType;
    if (subType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
        bool hasParameterSets = false;
        // Looks through the units that begin in the first 256 bytes for an SPS (7) or PPS (8); a
        // unit byte of 0x67 masked with 0x1F gives 7. The test for at least 4 keeps the unsigned
        // window - 4 from wrapping.
        const uint64_t window = (length < 256 ? length : 256);
        for (uint64_t at = 0; window >= 4 && at < window - 4;) {
            const uint32_t unitLen = data.Be32At(from + at);
            const int nalType = data[from + at + 4] & 0x1F;
            if (nalType == 7 || nalType == 8) {
                hasParameterSets = true;
                break;
            }
            at += 4 + static_cast<uint64_t>(unitLen);
        }
        // A key frame without its own parameter sets gets the stored ones in front, so decoding
        // can start at it.
        if (!hasParameterSets && m_SpsPpsBuffer.GetDataLen() > 0) {
            if (m_framedata.Append(m_SpsPpsBuffer.GetBuffer(), m_SpsPpsBuffer.GetDataLen()) !=
                QN_SUCCESS) {
                m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                return false;
            }
        }
    }
    // Each four-byte length gives way to a four-byte start code, so the data keeps its size: 00 00
    // 00 05 and five bytes become 00 00 00 01 and the same five. Up to three bytes left at the end
    // are ignored.
    for (uint64_t at = 0; at + 4 <= length;) {
        const uint64_t unitLen = data.Be32At(from + at);
        if (at + 4 + unitLen > length) {
            return false;  // a unit that does not fit: no frame
        }
        // An empty unit spoils a key frame; in other frames it becomes a bare start code.
        if (unitLen == 0 && subType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
            return false;
        }
        if (m_framedata.Append(kStartCode, 4) != QN_SUCCESS ||
            data.AppendTo(m_framedata, from + at + 4, unitLen) != QN_SUCCESS) {
            m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            return false;
        }
        at += 4 + unitLen;
    }
    return true;
}

// Writes the seven-byte ADTS head for one raw AAC frame, taking its fields from the stored
// configuration. Object type 2, rate index 4 and two channels give FF F1 50 80 as the first four
// bytes when the frame is short.
void CFlvStream::BuildAdtsHeader(const AUDIOSPECONFIG& config, uint32_t rawLen, uint8_t head[7])
{
    AACADTSHEADER a;
    std::memset(&a, 0, sizeof(a));
    a.syncword = 0xFFF;
    // Set means no checksum follows, which makes the head 7 bytes long rather than 9.
    a.protection_absent = 1;
    // ADTS counts profiles from zero, so object type 2 is written as 1.
    a.profile = (config.audioObjectType - 1) & 3;
    a.sampling_frequency_index = config.samplingFrequencyIndex;
    a.channel_configuration = config.channelConfiguration & 7;
    // The length includes the head itself and is spread over three bytes. With 293 raw bytes it is
    // 300, which puts 0 in the low bits of head[3], 37 in head[4] and 4 in the top bits of
    // head[5].
    a.aac_frame_length = (rawLen + 7) & 0x1FFF;
    a.adts_buffer_fullness = 0x7FF;
    a.num_of_raw_data_block_in_frame = 0;
    head[0] = 0xFF;
    head[1] = static_cast<uint8_t>(0xF0 | (a.ID << 3) | (a.layer << 1) | a.protection_absent);
    head[2] = static_cast<uint8_t>((a.profile << 6) | (a.sampling_frequency_index << 2) | (a.private_bit << 1) |
                                   (a.channel_configuration >> 2));
    head[3] = static_cast<uint8_t>(((a.channel_configuration & 3) << 6) | (a.original_copy << 5) | (a.home << 4) |
                                   (a.copyright_identification_bit << 3) |
                                   (a.copyright_identification_start << 2) | (a.aac_frame_length >> 11));
    head[4] = static_cast<uint8_t>((a.aac_frame_length >> 3) & 0xFF);
    head[5] = static_cast<uint8_t>(((a.aac_frame_length & 7) << 5) | (a.adts_buffer_fullness >> 6));
    head[6] = static_cast<uint8_t>(((a.adts_buffer_fullness & 0x3F) << 2) | a.num_of_raw_data_block_in_frame);
}

void CFlvStream::ParseAudioTag(const TAGHEADER& tag, const CTagBytes& data, FrameInfo& frame)
{
    const uint32_t dataSize = tag.datasize;
    // One byte describes the sound: 0xAF is format 10, rate code 3 (44000), 16 bits and two
    // channels. For AAC the rate and channels are replaced further down.
    const int format = data[0] >> 4;
    static const int32_t kRates[4] = {5500, 11000, 22000, 44000};
    frame.samplesPerSec = kRates[(data[0] >> 2) & 3];
    frame.channels = (data[0] & 1) + 1;
    frame.bitsPerSample = (data[0] & 2) ? 16 : 8;
    switch (format) {
    case FLV_ENCODE_TYPE_PCM_PLATFORM:
        frame.frameEncodeType = QN_ENCODE_AUDIO_PCM16;
        break;
    case FLV_ENCODE_TYPE_ADPCM:
        frame.frameEncodeType = QN_ENCODE_MS_ADPCM;
        break;
    case FLV_ENCODE_TYPE_PCM_LITTLE:
        frame.frameEncodeType = frame.bitsPerSample == 8 ? QN_ENCODE_AUDIO_PCM : QN_ENCODE_AUDIO_PCM16;
        break;
    case FLV_ENCODE_TYPE_G711A:
    case FLV_ENCODE_TYPE_G711U:
        frame.frameEncodeType = format == FLV_ENCODE_TYPE_G711A ? QN_ENCODE_AUDIO_G711A : QN_ENCODE_AUDIO_G711U;
        // The two rate bits cannot express 8000, so the values from the tag byte are overridden
        // for G.711.
        frame.samplesPerSec = 8000;
        frame.bitsPerSample = 16;
        frame.channels = 1;
        break;
    case FLV_ENCODE_TYPE_AAC:
        frame.frameEncodeType = QN_ENCODE_AUDIO_AAC;
        break;
    default:
        // An unknown format is still handed on, with an encode type of 0.
        frame.frameEncodeType = 0;
        break;
    }
    if (format != FLV_ENCODE_TYPE_AAC) {
        // The frame points into the tag data, past the format byte.
        frame.streamPointer = data.Whole() + 1;
        frame.framePointer = data.Whole() + 1;
        frame.streamLen = static_cast<int32_t>(dataSize - 1);
        frame.frameLen = static_cast<int32_t>(dataSize - 1);
        frame.frameSeq = m_frameHelper.NextAudio();
        return;
    }
    if (dataSize <= 2) {
        return;
    }
    if (data[1] == 0) {
        if (dataSize >= 4) {
            // Two bytes hold the configuration as 5, 4, 4, 1, 1 and 1 bits: 0x1210 gives object
            // type 2, rate index 4 (44100) and two channels. It stays in force for the raw frames
            // that follow, until the next configuration.
            const uint16_t v = static_cast<uint16_t>((data[2] << 8) | data[3]);
            m_audiospeconfig.audioObjectType = v >> 11;
            m_audiospeconfig.samplingFrequencyIndex = (v >> 7) & 0xF;
            m_audiospeconfig.channelConfiguration = (v >> 3) & 0xF;
            m_audiospeconfig.frameLengthFlag = (v >> 2) & 1;
            m_audiospeconfig.dependsOnCoreCoder = (v >> 1) & 1;
            m_audiospeconfig.extensionFlag = v & 1;
        }
        return;
    }
    // The format byte and the packet type are not part of the raw frame.
    const uint32_t rawLen = dataSize - 2;
    uint8_t head[7];
    BuildAdtsHeader(m_audiospeconfig, rawLen, head);
    const unsigned index = m_audiospeconfig.samplingFrequencyIndex;
    // The index is four bits wide but the table ends at 11; for 12 to 15 the rate from the tag
    // byte stands.
    if (index < 12) {
        frame.samplesPerSec = kAacRates[index];
    }
    frame.channels = m_audiospeconfig.channelConfiguration;
    if (m_framedata.Append(head, 7) != QN_SUCCESS ||
        data.AppendTo(m_framedata, 2, rawLen) != QN_SUCCESS) {
        m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        return;
    }
    if (PublishFrame(frame)) {
        // Numbered after publishing, so an AAC tag that gives no frame leaves no gap.
        frame.frameSeq = m_frameHelper.NextAudio();
    }
}

void CFlvStream::ParseScriptTag(const TAGHEADER& tag, uint8_t* data, FrameInfo& frame)
{
    const uint32_t dataSize = tag.datasize;
    frame.streamPointer = data;
    frame.framePointer = data;
    frame.streamLen = static_cast<int32_t>(dataSize);
    frame.frameLen = static_cast<int32_t>(dataSize);
    // Keeps dataSize - 19 below from wrapping around, as it is unsigned.
    if (dataSize < 19) {
        return;
    }
    static const uint8_t kKey[11] = {0, 9, 'f', 'r', 'a', 'm', 'e', 'r', 'a', 't', 'e'};
    // A match at i reads up to byte i + 19, which this bound keeps inside the tag. The first match
    // ends the search.
    for (uint32_t i = 0; i < dataSize - 19; ++i) {
        if (std::memcmp(data + i, kKey, sizeof(kKey)) != 0) {
            continue;
        }
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) {
            // The byte at i + 11 is the value's type marker and is skipped unread. The eight after
            // it are a big-endian double: 40 39 followed by six zero bytes is 25.
            bits = (bits << 8) | data[i + 12 + k];
        }
        double rate;
        // The bits are copied because a pointer cast between the two types would break the
        // aliasing rules.
        std::memcpy(&rate, &bits, sizeof(rate));
        // A value outside any sane rate (or not a number) must not reach the integer
        // conversion.
        if (std::isnan(rate)) {
            return;
        }
        if (rate < 0) {
            rate = 0;
        } else if (rate > kMaxFrameRate) {
            rate = kMaxFrameRate;
        }
        // The fraction is cut off, so 29.97 becomes 29. A result of 0 turns off the fallback in
        // ParseVideoTag, and frames without a rate of their own then stay at 0.
        m_nFrameRate = static_cast<int32_t>(rate);
        return;
    }
}

}}  // namespace Kavro::Quarn
