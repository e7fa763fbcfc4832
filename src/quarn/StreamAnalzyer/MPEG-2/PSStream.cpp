/*
 * Cuts a program stream into packs, walks the packets of each pack and hands audio and video
 * frames to the callback. ParseData finds a pack with BuildFrame and sends it through DoCallBack
 * and OnFrame to WalkPack. An audio PES goes out at once as one frame, while video payloads go
 * into m_cutToFrames, whose finished frames come back through OnFrame to OnVideoFrame. The stream
 * map and its descriptors fill tables that the later packets depend on. Pack positions are offsets
 * into the input buffer, so SetIndexInLogicData must rebase them whenever it drops bytes.
 */
#include "StreamAnalzyer/MPEG-2/PSStream.h"

#include <cstring>
#include <new>

#include "Ostel/KvesDescriptor.h"
#include "ESParse/ESParser.h"
#include "FileAnalzyer/MP3/MP3File.h"
#include "StreamAnalzyer/HIK/HIKDescriptor.h"
#include "StreamAnalzyer/MPEG-2/PESPacket.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "Tools/AudioParser.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// The packed dates in the descriptors are little endian, unlike the lengths and sizes around them,
// which go through Be16 and Be32.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Makes the record p points at on first use; false when it cannot be had.
template <class T>
bool EnsureRecord(T*& p) {
    // T() zeroes a plain record, so fields that no descriptor has filled read as 0. The record
    // then stays until the destructor, and later descriptors overwrite it in place.
    if (p == nullptr) p = new (std::nothrow) T();
    return p != nullptr;
}

// The held bytes from start to the end of the input and their count; nullptr when there
// are none or they cannot be had.
uint8_t* HeldFrom(CLogicData* logicData, int start, int& n) {
    if (logicData == nullptr || start < 0) return nullptr;
    const int size = logicData->Size();
    if (start >= size) return nullptr;
    n = size - start;
    return logicData->GetData(start, n);
}

QN_DATE_TIME PackedDate(uint32_t v) {
    QN_DATE_TIME d;
    // Copies the bits as they are, so the field layout of QN_DATE_TIME gives them their meaning
    // and the type must not be larger than these four bytes.
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// 0 stands for "no video type known here". IsAudioStartCode relies on that too, to leave a stream
// to the video side when the map gives it a video type.
int VideoCodec(uint8_t streamType) {
    switch (streamType) {
    case 0x02: return QN_ENCODE_VIDEO_MPEG2;
    case 0x10: return QN_ENCODE_VIDEO_MPEG4;
    case 0x1B: return QN_ENCODE_VIDEO_KV_H264;
    case 0x24: return QN_ENCODE_VIDEO_KV_H265;
    case 0x80: return QN_ENCODE_VIDEO_SVAC;
    case 0xB0: return QN_ENCODE_VIDEO_HIK_H264;
    case 0xB1: return QN_ENCODE_VIDEO_JPEG;
    default: return 0;
    }
}

// Leaves out 0xB0 and 0xB1, which VideoCodec knows: these two set the codec even when auto
// detection is on.
bool IsStandardVideoType(uint8_t t) { return t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0x80; }

// The map alone does not settle every codec: 0x96 and 0x98 are refined by G726ByBitRate once an
// audio descriptor gives the bit rate.
int AudioCodec(uint8_t streamType) {
    switch (streamType) {
    case 0x03:
    case 0x04: return QN_ENCODE_AUDIO_MP2;
    case 0x0F: return QN_ENCODE_AUDIO_AAC;
    case 0x90: return QN_ENCODE_AUDIO_G711A;
    case 0x91: return QN_ENCODE_AUDIO_G711U;
    case 0x92: return QN_ENCODE_AUDIO_G722_1;
    case 0x93: return QN_ENCODE_AUDIO_G723;
    case 0x96: return QN_ENCODE_AUDIO_G726_32;
    case 0x98: return QN_ENCODE_AUDIO_G726_16;
    case 0x99: return QN_ENCODE_AUDIO_G729;
    case 0x9C: return QN_ENCODE_AUDIO_PCM16;
    default: return 0;
    }
}

int G726ByBitRate(uint32_t bitRate) {
    switch (bitRate) {
    case 40000: return QN_ENCODE_AUDIO_G726_40;
    case 32000: return QN_ENCODE_AUDIO_G726_32;
    case 24000: return QN_ENCODE_AUDIO_G726_24;
    case 16000: return QN_ENCODE_AUDIO_G726_16;
    default: return 0;
    }
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An impossible month counts as 31 days, so the day loop of Normalize still makes progress on
    // it.
    if (month < 1 || month > 12) return 31;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Carries milliseconds into seconds, seconds into minutes and so on up to the year.
void Normalize(QN_TIME& t) {
    // The units go from small to large because each carry may push the next one over its limit.
    // Example: 31 December 23:59:59 with 1500 ms becomes second 60, minute 60, hour 24, day 32,
    // and ends as 1 January of the next year, 00:00:00.500. Negative fields are not borrowed for.
    if (t.nMilliSecond >= 1000) {
        t.nSecond += t.nMilliSecond / 1000;
        t.nMilliSecond %= 1000;
    }
    if (t.nSecond > 59) {
        t.nMinute += t.nSecond / 60;
        t.nSecond %= 60;
    }
    if (t.nMinute > 59) {
        t.nHour += t.nMinute / 60;
        t.nMinute %= 60;
    }
    if (t.nHour > 23) {
        t.nDay += t.nHour / 24;
        t.nHour %= 24;
    }
    // Day by day past month ends; bounded by the few days a frame interval can add.
    for (int guard = 0; guard < 100000 && t.nDay > DaysInMonth(t.nYear, t.nMonth); ++guard) {
        t.nDay -= DaysInMonth(t.nYear, t.nMonth);
        if (t.nMonth < 1 || t.nMonth > 12) t.nMonth = 1;
        if (++t.nMonth > 12) {
            t.nMonth = 1;
            ++t.nYear;
        }
    }
}

// Start value of the sliding four-byte windows. Until four fresh bytes are shifted in, some FF
// remains at the top, so no start code can be seen that joins bytes from before and after a jump.
const uint32_t kAllOnes = 0xFFFFFFFFu;

// The estimator takes fields of the packed record by reference: hand it an aligned copy
// and take back what it sets.
float EstimateRate(CCalculateTime& calc, FrameInfo* frame) {
    alignas(8) FrameInfo copy = *frame;
    const float rate = calc.GetFrameRate(&copy);
    // A complete fraction already in the frame wins; the estimate only fills in when one half of
    // it is missing.
    if (frame->rateValue == 0 || frame->rateDenominator == 0) {
        frame->rateValue = copy.rateValue;
        frame->rateDenominator = copy.rateDenominator;
    }
    return rate;
}

}  // namespace

// Frame numbers start at 1, and OnVideoFrame knows the first frame by that value. -1 in
// m_nPendingPack means no open pack, since 0 is a valid position. The flush mark is a pack start
// code.
CPSStream::CPSStream()
    : m_nStreamType(QN_STREAM_TYPE_PS),
      m_nAutoDetectVideoEncodeType(false),
      m_nDropFramesBeforePSMap(false),
      m_nDropFramesBeforeI(false),
      m_nFindIFrame(false),
      m_nPreVideoPTS(0),
      m_nCurVideoPTS(0),
      m_dwLastVideoTimeStamp(0),
      m_dwLastAudioTimeStamp(0),
      m_dwVideoLastDuration(0),
      m_dwAudioLastDuration(0),
      m_pKVVideoInfo(nullptr),
      m_pKVAudioInfo(nullptr),
      m_pHIKStream(nullptr),
      m_pHIKDevice(nullptr),
      m_pHIKVideo(nullptr),
      m_pHIKAudio(nullptr),
      m_pHIKMediaInfo(nullptr),
      m_nCurDate(),
      m_nPreDate(),
      m_nPreIFrameInfo(),
      m_nCurIFrameDate(),
      m_nVideoFrameNumber(1),
      m_nAudioFrameNumber(1),
      m_audioCurEncodeType(0),
      m_videoCurEncodeType(0),
      m_nOffset(0),
      m_nHIKVideoSubType(1),
      m_nVideoErrorFlag(0),
      m_nAudioInfo(),
      m_logicDataParse(nullptr),
      m_framePos(),
      m_nNeedDel(0),
      m_nNeedShift(0),
      m_bIsPacket(false),
      m_nAudioTotalChannel(0),
      m_nAudioCurChannel(0),
      m_bGotVideoPes(false),
      m_nPendingPack(-1),
      m_flushMark{0x00, 0x00, 0x01, 0xBA},
      m_pPositionsData(nullptr),
      m_nPositionsClearCount(0) {
    // The cutter reports to this very object, so the object must keep its address for as long as
    // the cutter is in use.
    m_cutToFrames.SetFrameListener(this);
}

CPSStream::~CPSStream() {
    // These records are made on first use and may still be null, which delete accepts.
    delete m_pKVVideoInfo;
    delete m_pKVAudioInfo;
    delete m_pHIKStream;
    delete m_pHIKDevice;
    delete m_pHIKVideo;
    delete m_pHIKAudio;
    delete m_pHIKMediaInfo;
}

// ---------------------------------------------------------------------------------------
// Options and small operations

int CPSStream::SetParam(const char* key, long value) {
    if (key == nullptr) return 0;
    if (std::strcmp(key, "drop_frames_before_i") == 0) {
        m_nDropFramesBeforeI = value != 0;
        return 1;
    }
    if (std::strcmp(key, "auto_detect_video_encode_type") == 0) {
        m_nAutoDetectVideoEncodeType = value != 0;
        return 1;
    }
    if (std::strcmp(key, "drop_frames_before_ps_map") == 0) m_nDropFramesBeforePSMap = value != 0;
    return 0;
}

void CPSStream::SetInfoProcCallback(fQNInfoCallback callback, void* user) {
    CStreamParseBase::SetInfoProcCallback(callback, user);
    m_pfInfoCallback = callback;
    m_pInfoUserData = user;
    // The callback goes to three places: the base class, this class for ReportUnsupported, and the
    // cutter. A new holder has to be served here as well.
    m_cutToFrames.SetInfoProcCallback(callback, user);
}

void CPSStream::SeekClear() {
    // Everything tied to a place in the input is dropped. What describes the stream stays: the
    // type table, the descriptor records, the codecs, the time line and the frame numbers, so
    // frames after a seek can be told without a new stream map.
    m_frameListBuffer.Clear();
    m_lsPerVideoPos.clear();
    m_nNeedDel = 0;
    m_nNeedShift = 0;
    m_nOffset = 0;
    m_nPendingPack = -1;
    m_cutToFrames.SeekClear();
    m_Calculate.SeekClear();
}

bool CPSStream::CheckFrameID(int scanID) {
    if (static_cast<uint32_t>(scanID) != 0x1BA) return false;
    // The id is stored on a match only, so a failed test leaves the former one in place.
    // IsBorderID and CheckFrameTimeID share this effect.
    m_nScanID = scanID;
    return true;
}

bool CPSStream::IsBorderID(int scanID) { return CheckFrameID(scanID); }

bool CPSStream::CheckFrameTimeID(int scanID) { return CheckFrameID(scanID); }

// Sends a finished pack to this object's own OnFrame to be walked, not to the user's callback.
void CPSStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*) { OnFrame(frame, nullptr, nullptr); }

// Ends the life of the frame copies made by OnVideoFrame: a receiver must not use a video
// streamPointer beyond the next ParseData call.
void CPSStream::DoInit() { m_frameListBuffer.Clear(); }

void CPSStream::SetHIKMediaInfo(const uint8_t* head) {
    if (head == nullptr) return;
    if (!EnsureRecord(m_pHIKMediaInfo)) return;
    // There is no length argument, so the caller must supply at least sizeof(HIK_MEDIA_INFO)
    // readable bytes.
    std::memcpy(m_pHIKMediaInfo, head, sizeof(HIK_MEDIA_INFO));
}

void CPSStream::ReportUnsupported(int code, uint8_t streamType) {
    if (m_pfInfoCallback == nullptr) return;
    // The byte lives on the stack of this call, so the callback has to take its value before it
    // returns.
    char b = static_cast<char>(streamType);
    m_pfInfoCallback(code, &b, 1, m_pInfoUserData);
}

// ---------------------------------------------------------------------------------------
// Scan loop and packs

int CPSStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_logicDataParse = logicData;
    // The stored positions are offsets into one buffer in one state. Another buffer, or one
    // cleared since the last call, makes them meaningless, so they are reset before anything is
    // read through them.
    if (logicData != m_pPositionsData || logicData->GetClearCount() != m_nPositionsClearCount) {
        m_lsPerVideoPos.clear();
        m_nNeedDel = 0;
        m_nNeedShift = 0;
        m_nOffset = 0;
        m_pPositionsData = logicData;
        m_nPositionsClearCount = logicData->GetClearCount();
    }
    const int size = logicData->Size();
    if (m_nNeedShift > size) m_nNeedShift = size;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    m_nPendingPack = -1;
    uint32_t window = kAllOnes;
    int shifted = 0;
    // m_nNeedShift is the last byte of the last pack walked, so finished packs are not walked
    // twice. An open pack begins right behind it, is found again here, and is continued by
    // BuildFrame from m_nOffset.
    int i = m_nNeedShift > 0 ? m_nNeedShift : 0;
    while (i < size) {
        window = (window << 8) | logicData->GetByte(i);
        ++shifted;
        if (shifted >= 4 && window == 0x1BA) {
            const int start = i - 3;
            FrameInfo frame;
            ExtKVAVIFrameInfo ext;
            std::memset(&frame, 0, sizeof frame);
            std::memset(&ext, 0, sizeof ext);
            if (!BuildFrame(logicData, start, frame, ext)) {
                // No following pack header yet: wait for more data as long as the open pack stays
                // within kMaxPackBytes. SetIndexInLogicData keeps the bytes from m_nPendingPack
                // on.
                if (static_cast<int64_t>(size) - start <= kMaxPackBytes) {
                    m_nPendingPack = start;
                    break;
                }
                // No pack ends this far: scan on through it.
                m_nOffset = 0;
                ++i;
                continue;
            }
            FrameVerify(logicData, start, frame, ext);
            logicData->SetKeyPos(start, start);
            // The frame ends just before the next pack header, so the scan goes on exactly at that
            // header. It closed this pack and now opens the next one.
            i = start + frame.frameLen;
            window = kAllOnes;
            shifted = 0;
            DoCallBack(&frame, &ext);
            continue;
        }
        ++i;
    }
    return SetIndexInLogicData();
}

// Finds where the packet at p ends. False means that more data is needed, with m_nOffset set so
// that BuildFrame comes back to this same packet; true gives the place to go on at in next.
bool CPSStream::SkipPacket(int p, int start, int size, bool trusted, int& next) {
    if (p + 6 > size) {
        m_nOffset = p - start;
        return false;
    }
    // Start code and length field take 6 bytes, and the length counts what follows them. Example:
    // p = 100 with length bytes 02 00 gives n = 100 + 6 + 512 = 618.
    const int64_t n = static_cast<int64_t>(p) + 6 + ((m_logicDataParse->GetByte(p + 4) << 8) |
                                                      m_logicDataParse->GetByte(p + 5));
    if (n > size) {
        m_nOffset = p - start;
        return false;
    }
    // The packet is complete, but the four bytes that would confirm its length are not. The mark
    // that FlushBuffer appends supplies them for the last packet.
    if (n + 4 > size) {
        if (!trusted) {
            m_nOffset = p - start;
            return false;
        }
        next = static_cast<int>(n);
        return true;
    }
    const int k = static_cast<int>(n);
    const uint32_t code = (static_cast<uint32_t>(m_logicDataParse->GetByte(k)) << 24) |
                          (static_cast<uint32_t>(m_logicDataParse->GetByte(k + 1)) << 16) |
                          (static_cast<uint32_t>(m_logicDataParse->GetByte(k + 2)) << 8) |
                          m_logicDataParse->GetByte(k + 3);
    const bool valid = code >= 0x1BA && code <= 0x1FF;
    // A length that does not lead to a start code is not believed: the scan goes on right behind
    // the length field and finds the next code byte by byte. A length of 0 ends at the same place.
    next = valid || trusted ? k : p + 6;
    return true;
}

// Succeeds once the next pack header is found, because nothing in a pack tells its own size. It
// hops from packet to packet so that payload bytes are not taken for a header. The frame gets a
// pointer to the held bytes, not a copy.
bool CPSStream::BuildFrame(CLogicData* logicData, int start, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    if (logicData == nullptr) return false;
    m_logicDataParse = logicData;
    const int size = logicData->Size();
    int headerEnd;
    if (start + 13 >= size) return false;
    // A pack header has 14 fixed bytes, and the low three bits of the last one count the stuffing
    // behind it. Example: FA gives 2, so the first packet begins at start + 16.
    headerEnd = start + 14 + (logicData->GetByte(start + 13) & 7);
    // m_nOffset counts from the pack start, not from the buffer start, so it stays right when
    // bytes before the pack are dropped between two calls.
    int pos = m_nOffset == 0 ? headerEnd : start + m_nOffset;
    uint32_t window = kAllOnes;
    int shifted = 0;
    while (pos < size) {
        window = (window << 8) | logicData->GetByte(pos);
        ++shifted;
        // Codes below 0x1BA, such as those inside video data, are passed over and do not steer the
        // walk.
        if (shifted >= 4 && (window & 0xFFFFFF00u) == 0x100u && window >= 0x1BA) {
            const int p = pos - 3;
            if (window == 0x1BA) {
                const int len = p - start;
                uint8_t* bytes = logicData->GetData(start, len);
                if (bytes == nullptr) return false;
                frame.streamType = 7;
                frame.frameLen = len;
                frame.framePointer = bytes;
                frame.streamPointer = bytes;
                frame.streamLen = len;
                m_framePos.start = start;
                // The end is inclusive. SetPackBytes and SetIndexInLogicData count on that when
                // they add up lengths and set the point to resume at.
                m_framePos.end = p - 1;
                m_lsPerVideoPos.push_back(m_framePos);
                // The next pack has to start from its own header, so the offset of this one must
                // not survive.
                m_nOffset = 0;
                return true;
            }
            // System headers and stream maps are not trusted further than PES packets: a
            // length that does not end at a start code must not carry the pack over the
            // next pack header, so that every table read stays inside its own pack.
            int next = 0;
            if (!SkipPacket(p, start, size, false, next)) return false;
            pos = next;
            window = kAllOnes;
            shifted = 0;
            continue;
        }
        ++pos;
    }
    // Resume at the bytes that may begin a start code cut by the end of the data.
    int resume = pos - 3;
    // The point must not fall into the pack header, nor before a place already reached. Example:
    // data ending at 1000 with start 0 resumes at 997, so a code split over two deliveries is
    // still seen whole.
    if (resume < headerEnd) resume = headerEnd;
    if (m_nOffset != 0 && resume < start + m_nOffset) resume = start + m_nOffset;
    // At least 14 here, so it cannot be mistaken for the 0 that means a pack not yet begun.
    m_nOffset = resume - start;
    return false;
}

// Two kinds of frames arrive here: whole packs from DoCallBack, and single video frames from the
// cutter, which carry stream type 11. The second kind comes while WalkPack is still running for
// the first, or during a flush.
int CPSStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void*) {
    if (frame == nullptr) return 0;
    if (frame->streamType == QN_STREAM_TYPE_PS) {
        if (frame->framePointer != nullptr) WalkPack(frame->framePointer, frame->frameLen);
    } else if (frame->streamType == 11) {
        OnVideoFrame(frame);
    }
    return 0;
}

void CPSStream::WalkPack(uint8_t* pack, int len) {
    if (len < 14) return;
    int q = 14 + (pack[13] & 7);
    uint32_t window = kAllOnes;
    int shifted = 0;
    while (q < len) {
        window = (window << 8) | pack[q];
        ++shifted;
        if (shifted >= 4 && (window & 0xFFFFFF00u) == 0x100u && window >= 0x1BB) {
            const int s = q - 3;
            uint8_t* p = pack + s;
            const int avail = len - s;  // every packet read stays inside the pack
            int consumed = 0;
            if (window == 0x1BC) {
                // The map has to be taken in before the PES packets behind it, since its types
                // decide which of the branches below they go to and with which codec.
                consumed = ParsePSMapTable(p, avail);
                // OnVideoFrame hands this value out as the subtype for codecs above 36: 0 after a
                // stream map, 2 when a PES has its priority bit clear, and 1 otherwise.
                m_nHIKVideoSubType = 0;
            } else if (IsAudioStartCode(window)) {
                // The listener hears of the PES before any frame from it goes out, so it can
                // relate the frame to this place in the pack.
                TellPes(false, s, p, avail);
                consumed = BuildAndCallBackAudioFrame(p, avail, window);
            } else if (IsVideoStartCode(window)) {
                TellPes(true, s, p, avail);
                consumed = BuildAndCallBackVideoFrame(p, avail);
            } else if (window == 0x1BD) {
                // A private stream comes here only when the map gives it no audio or video codec;
                // with one, a branch above has taken it. Its payload is measured but not handed
                // out.
                if (avail < 6) {
                    consumed = 4;
                } else {
                    QN_PES_PAYLOAD_INFO info;
                    std::memset(&info, 0, sizeof info);
                    int offset = 0;
                    CPESParser::GetPayloadWithParse(p, avail, &info, offset, m_bIsPacket);
                    consumed = static_cast<int>(info.nDataLen) + 6;
                }
            } else {
                consumed = CPESParser::GetPESLength(p, avail);
            }
            // Keeps the loop moving: at the least, the start code just read is stepped over.
            if (consumed < 1) consumed = 4;
            q = s + consumed;
            window = kAllOnes;
            shifted = 0;
            continue;
        }
        ++q;
    }
}

void CPSStream::TellPes(bool video, int start, const uint8_t* pes, int avail) {
    if (m_pPesListener == nullptr || avail < 6) return;
    // The length is the one the packet states, cut to the pack. A stated length of 0 is reported
    // as 6 bytes.
    const int64_t n = 6 + static_cast<int64_t>(Be16(pes + 4));
    m_pPesListener->OnPes(video, start, n < avail ? static_cast<int>(n) : avail);
}

void CPSStream::WalkFilePack(uint8_t* pack, int len, IPSPesListener* listener, IFrameCallBack* sink) {
    if (pack == nullptr || sink == nullptr) return;
    // Without an input buffer SetPackBytes leaves the pack bytes of video frames empty and keeps
    // no positions. Audio then needs the listener: BuildAndCallBackAudioFrame skips the PES when
    // both are null.
    m_logicDataParse = nullptr;
    m_pFrameCallBack = sink;
    m_pPesListener = listener;
    m_frameListBuffer.Clear();
    WalkPack(pack, len);
    // The listener is known for this one pack only; a later ParseData must not report to it.
    m_pPesListener = nullptr;
}

void CPSStream::FlushFileWalk() {
    if (m_pFrameCallBack == nullptr) return;
    m_frameListBuffer.Clear();
    // The last frame has no PES after it to move the times on, so they are moved by hand.
    // Otherwise it would get the times of the PES before its own.
    ShiftVideoTimes();
    if (m_videoCurEncodeType <= 36) m_cutToFrames.FlushBuffer();
}

// ---------------------------------------------------------------------------------------
// Stream map and descriptors

int CPSStream::ParsePSMapTable(uint8_t* psm, int avail) {
    // 16 is the size of a map without any entry: 6 bytes of start code and length, 2 of flags, 2 +
    // 2 of length fields and 4 of CRC. The answer 4 makes the walk step over the start code alone.
    if (avail < 16) return 4;
    const int total = Be16(psm + 4) + 6;
    if (total > avail) return 4;
    const int infoLen = Be16(psm + 8);
    if (total < infoLen + 16) return 4;
    ParseDescriptor(psm + 10, infoLen, 0);
    // The entries run from after the ES map length field to the CRC; the ES map length
    // itself is not trusted.
    const uint8_t* map = psm + 12 + infoLen;
    // Example: total 32 with 4 bytes of program descriptors leaves 32 - 6 - 4 - 10 = 12 bytes,
    // room for three entries without descriptors.
    const int mapLen = total - 6 - infoLen - 10;
    int k = 0;
    while (k < mapLen) {
        if (mapLen - k < 4) return 4;
        const uint32_t id = 0x100u + map[k + 1];
        // Keyed by the full start code and holding the stream type, so the windows of the scan
        // loops can be looked up directly: stream id E0 is stored under 0x1E0. Entries from
        // earlier maps stay until the same id comes again, and those read before a failure below
        // stay as well.
        m_streamTypeToIDMap[id] = map[k];
        const int esInfoLen = Be16(map + k + 2);
        if (k + 4 + esInfoLen > mapLen) return 4;
        // The id tells ParseDescriptor whether the block belongs to audio or video; the program
        // level call passes 0.
        ParseDescriptor(map + k + 4, esInfoLen, id);
        k += 4 + esInfoLen;
    }
    return total;
}

void CPSStream::ParseDescriptor(const uint8_t* data, int len, uint32_t id) {
    int q = 0;
    while (q + 2 < len) {
        const int left = len - q;
        // This tag is tested first because its block has a fixed size. Read as an ordinary
        // descriptor, its second byte would be taken for a length and the walk would lose its
        // place.
        if (left >= 4 && std::memcmp(data + q, kKvesTag, 4) == 0) {
            const bool whole = left >= static_cast<int>(kKvesBlockSize);
            const uint8_t* b = data + q;
            if (whole && id >= 0x1C0 && id <= 0x1DF) {
                if (EnsureRecord(m_pKVAudioInfo)) {
                    PS_ES_Audio_Info& a = *m_pKVAudioInfo;
                    std::memcpy(&a.ScanID, b, 4);
                    a.Version = Be16(b + 4);
                    a.EncodeType = Be16(b + 6);
                    // Some of the numbers are stored with kKvesBias added, and it has to be taken
                    // off again. Version, codec and the frame rate fraction are stored plain.
                    a.SampleRate = Be32(b + 8) - kKvesBias;
                    a.SampleDepth = static_cast<uint16_t>(Be16(b + 12) - kKvesBias);
                    a.Channel = static_cast<uint16_t>(Be16(b + 14) - kKvesBias);
                    a.DateTime = PackedDate(Le32(b + 16));
                }
            } else if (whole && id >= 0x1E0 && id <= 0x1EF) {
                if (EnsureRecord(m_pKVVideoInfo)) {
                    PS_ES_Video_Info& v = *m_pKVVideoInfo;
                    std::memcpy(&v.ScanID, b, 4);
                    v.Version = Be16(b + 4);
                    v.EncodeType = Be16(b + 6);
                    v.Width = static_cast<uint16_t>(Be16(b + 8) - kKvesBias);
                    v.Height = static_cast<uint16_t>(Be16(b + 10) - kKvesBias);
                    v.RateValue = Be16(b + 12);
                    v.RateDenominator = Be16(b + 14);
                    v.DateTime = PackedDate(Le32(b + 16));
                    // The date of the video block becomes the time of the frames that follow. The
                    // one in the audio block is only recorded.
                    m_nCurDate = CQNConvert::DateTimeToQNTime(v.DateTime);
                }
            }
            // A block cut short gives no values, but its four tag bytes are still skipped and the
            // stream is still marked as this kind.
            q += whole ? static_cast<int>(kKvesBlockSize) : 4;
            m_nStreamType = QN_STREAM_TYPE_KVPS;
            continue;
        }
        const uint8_t tag = data[q];
        const int descSize = 2 + data[q + 1];
        // The descriptor may claim more than is left. It is then not decoded, and the step below
        // ends the loop.
        const bool inside = descSize <= left;
        if (tag >= 0x40 && tag <= 0x44) {
            // The tag alone settles the stream type, even when the descriptor cannot be decoded.
            if (inside) ParseHIKDescriptor(data + q, descSize, tag);
            m_nStreamType = QN_STREAM_TYPE_HIK_PS;
        } else if (tag == 0x45) {
            // Size 24 includes the two bytes of tag and length, so the date at bytes 20 to 23 lies
            // just inside.
            if (inside && descSize >= 24 && data[q + 2] == 'K' && data[q + 3] == 'V')
                m_nCurDate = CQNConvert::DateTimeToQNTime(PackedDate(Le32(data + q + 20)));
        }
        q += inside ? descSize : left;
    }
}

bool CPSStream::ParseHIKDescriptor(const uint8_t* d, int size, uint8_t tag) {
    // This reader takes the stream and device descriptors only with their "HK" mark, and
    // has no use for the clip descriptor 0x44.
    switch (tag) {
    case HikDescriptor::kStream: {
        PS_GLOBAL_TIME g;
        uint32_t encrypt = 0;
        // Decoding goes into a local first, so a descriptor without the mark or one that fails
        // leaves the former record and the current date as they were.
        if (!HikDescriptor::HasHkMark(d, size) || !HikDescriptor::DecodeStream(d, size, g, encrypt)) return false;
        if (!EnsureRecord(m_pHIKStream)) return false;
        QN_TIME& t = m_pHIKStream->time;
        t.nYear = static_cast<int32_t>(g.year);
        t.nMonth = static_cast<int32_t>(g.month);
        t.nDay = static_cast<int32_t>(g.date);
        t.nHour = static_cast<int32_t>(g.hour);
        t.nMinute = static_cast<int32_t>(g.minute);
        t.nSecond = static_cast<int32_t>(g.second);
        t.nMilliSecond = static_cast<int32_t>(g.msecond);
        m_pHIKStream->encrypt_type = static_cast<uint8_t>(encrypt);
        // Frames get their wall clock time from m_nCurDate, which stands still until the next date
        // arrives. ModifyGlobalTime fills in the time between.
        m_nCurDate = t;
        return true;
    }
    case HikDescriptor::kDevice: {
        uint8_t id[16];
        if (!HikDescriptor::HasHkMark(d, size) || !HikDescriptor::DecodeDevice(d, size, id)) return false;
        if (!EnsureRecord(m_pHIKDevice)) return false;
        std::memcpy(m_pHIKDevice->device_id, id, sizeof id);
        return true;
    }
    case HikDescriptor::kVideo: {
        // Zeroed beforehand, so a field that the decoder leaves alone reads as 0 and not as a
        // stray value.
        PS_VIDEO_INFO g{};
        if (!HikDescriptor::DecodeVideo(d, size, g)) return false;
        if (!EnsureRecord(m_pHIKVideo)) return false;
        PS_HIK_VIDEO& v = *m_pHIKVideo;
        v.width = static_cast<uint16_t>(g.width_orig);
        v.height = static_cast<uint16_t>(g.height_orig);
        v.interlace = static_cast<uint8_t>(g.interlace);
        v.b_frame = static_cast<uint8_t>(g.b_frame_num);
        v.use_e_frame = static_cast<uint8_t>(g.use_e_frame);
        v.max_ref_num = static_cast<uint8_t>(g.max_ref_num);
        v.time_info = g.time_info;
        v.fixed_frame_rate = static_cast<uint8_t>(g.fixed_frame_rate);
        return true;
    }
    case HikDescriptor::kAudio: {
        PS_AUDIO_INFO g{};
        if (!HikDescriptor::DecodeAudio(d, size, g)) return false;
        if (!EnsureRecord(m_pHIKAudio)) return false;
        PS_HIK_AUDIO& a = *m_pHIKAudio;
        a.frame_len = static_cast<uint16_t>(g.frame_len);
        a.audio_num = static_cast<uint8_t>(g.audio_num);
        a.sample_rate = g.sample_rate;
        a.bit_rate = g.bit_rate;
        return true;
    }
    default: return false;
    }
}

bool CPSStream::IsAudioStartCode(uint32_t id) {
    // The map goes before the number range: 0x1E0 mapped to type 0x90 is audio. A match also sets
    // the current codec, so asking has an effect, and WalkPack asks just before it builds the
    // frame.
    auto it = m_streamTypeToIDMap.find(id);
    const bool audioRange = id >= 0x1C0 && id <= 0x1DF;
    if (it == m_streamTypeToIDMap.end()) return audioRange;
    const int codec = AudioCodec(it->second);
    if (codec != 0) {
        m_audioCurEncodeType = codec;
        return true;
    }
    // A video type in the audio range is left to IsVideoStartCode. An unknown type in the range is
    // still audio, and its frames keep the codec set before.
    if (VideoCodec(it->second) != 0 || !audioRange) return false;
    if (id <= 0x1CF) ReportUnsupported(QN_INFO_AUDIO_ENCODE_NOT_SUPPOT, it->second);
    return true;
}

bool CPSStream::IsVideoStartCode(uint32_t id) {
    auto it = m_streamTypeToIDMap.find(id);
    const bool videoRange = id >= 0x1E0 && id <= 0x1EF;
    if (it == m_streamTypeToIDMap.end()) return videoRange;
    const uint8_t type = it->second;
    const int codec = VideoCodec(type);
    if (codec != 0) {
        // With auto detection on, a standard type is reported through the callback and leaves the
        // current codec alone. The PES still counts as video.
        if (m_nAutoDetectVideoEncodeType && IsStandardVideoType(type))
            ReportUnsupported(QN_INFO_VIDEO_ENCODE_NOT_SUPPOT, type);
        else
            m_videoCurEncodeType = codec;
        return true;
    }
    if (!videoRange) return false;
    ReportUnsupported(QN_INFO_VIDEO_ENCODE_NOT_SUPPOT, type);
    return true;
}

// ---------------------------------------------------------------------------------------
// Video

void CPSStream::ShiftVideoTimes() {
    // A video frame is complete only when the next one begins, so the PES that ends it already
    // carries the times of its successor. This has to run before the new times are read. A PES
    // without a PTS leaves both sets equal.
    m_nPreVideoPTS = m_nCurVideoPTS;
    m_nPreVideoDTS = m_nCurVideoDTS;
    m_bPreVideoDTS = m_bCurVideoDTS;
}

void CPSStream::UpdateCutterCodec() {
    if (m_cutToFrames.GetEncodeType(m_videoCurEncodeType) == 0) m_cutToFrames.m_frameEncodeType = m_videoCurEncodeType;
}

void CPSStream::GuessVideoCodec(uint8_t* pes, int avail) {
    // Without a stream map entry for the stream the codec is told from its start codes.
    if (m_videoCurEncodeType != 0 || m_streamTypeToIDMap.count(0x100u | pes[3]) != 0) return;
    QN_PES_PAYLOAD_INFO info;
    std::memset(&info, 0, sizeof info);
    int offset = 0;
    CPESParser::GetPayloadWithParse(pes, avail, &info, offset, m_bIsPacket);
    if (info.pData == nullptr || info.nDataLen == 0) return;
    switch (CESParser::GetESType(info.pData, info.nDataLen)) {
    case QN_ES_MPEG4: m_videoCurEncodeType = QN_ENCODE_VIDEO_MPEG4; break;
    case QN_ES_H264: m_videoCurEncodeType = QN_ENCODE_VIDEO_KV_H264; break;
    case QN_ES_H265: m_videoCurEncodeType = QN_ENCODE_VIDEO_KV_H265; break;
    case QN_ES_MPEG2: m_videoCurEncodeType = QN_ENCODE_VIDEO_MPEG2; break;
    // Undecided: the codec stays 0, and the next video PES is tried. Once a codec is set, the test
    // at the top ends the guessing.
    default: break;
    }
}

uint32_t CPSStream::FindMpegAudioHeader(const uint8_t* payload, uint32_t len, int* layer) {
    // A frame header that another one follows where its frame ends; failing that, one at
    // the payload start whose frame runs to or past the payload end.
    auto decode = [&](uint32_t i, MPADecodeHeader& h) {
        std::memset(&h, 0, sizeof h);
        // A header begins with 11 set bits, a pattern that also turns up inside audio data. That
        // is why a single match is not enough below.
        if (i + 4 > len || payload[i] != 0xFF || (payload[i + 1] & 0xE0) != 0xE0) return false;
        const uint32_t word = (uint32_t(payload[i]) << 24) | (uint32_t(payload[i + 1]) << 16) |
                              (uint32_t(payload[i + 2]) << 8) | payload[i + 3];
        return CMP3File::AvprivMpegAudioDecodeHeader(&h, word) == 0 && h.frame_size > 4;
    };
    MPADecodeHeader h, next;
    const uint32_t scan = len < 2048 ? len : 2048;
    for (uint32_t i = 0; i + 4 <= scan; ++i) {
        if (!decode(i, h)) continue;
        // Example: Layer III at 128 kbit/s and 44.1 kHz has frames of 417 bytes, so a header at 0
        // counts if one with the same rate and layer stands at 417.
        const uint64_t at = static_cast<uint64_t>(i) + static_cast<uint32_t>(h.frame_size);
        if (at + 4 <= len && decode(static_cast<uint32_t>(at), next) && next.sample_rate == h.sample_rate &&
            next.layer == h.layer) {
            if (layer != nullptr) *layer = h.layer;
            return i;
        }
    }
    // Applies when the payload is too short to hold the next header: a payload of 417 bytes with
    // one such frame passes, as 421 > 417. With 1000 bytes the second header should have been
    // found, so the first is rejected.
    if (decode(0, h) && static_cast<uint32_t>(h.frame_size) + 4 > len) {
        if (layer != nullptr) *layer = h.layer;
        return 0;
    }
    return len;
}

void CPSStream::GuessAudioCodec(const uint8_t* pes, const uint8_t* payload, uint32_t len) {
    // Without a stream map entry for the stream, MPEG audio is told from its frame header.
    if (m_audioCurEncodeType != 0 || m_streamTypeToIDMap.count(0x100u | pes[3]) != 0) return;
    int layer = 0;
    if (FindMpegAudioHeader(payload, len, &layer) < len)
        m_audioCurEncodeType = layer == 3 ? QN_ENCODE_AUDIO_MP3 : QN_ENCODE_AUDIO_MP2;
}

int CPSStream::BuildAndCallBackVideoFrame(uint8_t* pes, int avail) {
    if (avail < 16) return 4;
    // From now on audio frames leave the pack positions in place, because SetPackBytes needs them
    // for the video frame being gathered.
    m_bGotVideoPes = true;
    // Must come before the codec is handed to the cutter and tested below.
    GuessVideoCodec(pes, avail);
    QN_PES_PAYLOAD_INFO info;
    std::memset(&info, 0, sizeof info);
    int offset = 0;
    const int consumed = CPESParser::GetPayloadWithParse(pes, avail, &info, offset, m_bIsPacket);
    // Set here and cleared only after a frame has gone out, so damage in one PES marks the next
    // frame that comes out, even if later PES packets are whole.
    if (info.nLostDataFlag != 0) m_nVideoErrorFlag = 1;
    // An empty PES returns before the times are moved, so it cannot push out those that belong to
    // a frame still open.
    if (info.pData == nullptr || info.nDataLen == 0) return consumed;
    ShiftVideoTimes();
    uint64_t pts = 0;
    PesTimes times;
    // A PTS of 0 counts as none, here and in OnVideoFrame. The current times then stay, while the
    // cutter gets an empty PesTimes for this payload.
    if (CPESParser::GetPTS(pes, avail, pts) && pts != 0) {
        m_nCurVideoPTS = pts;
        m_bCurVideoDTS = CPESParser::GetDTS(pes, avail, m_nCurVideoDTS);
        times.pts = pts;
        times.dts = m_nCurVideoDTS;
        times.hasDts = m_bCurVideoDTS;
    }
    if (info.nPriority == 0) m_nHIKVideoSubType = 2;
    UpdateCutterCodec();
    // Codecs above 36 other than this one are not cut into frames. A codec still at 0 passes.
    if (m_videoCurEncodeType == QN_ENCODE_VIDEO_HIK_H264 || m_videoCurEncodeType <= 36)
        m_cutToFrames.InsertVideoPayload(&info, times);
    return consumed;
}

void CPSStream::SetPackBytes(FrameInfo* frame) {
    frame->framePointer = nullptr;
    frame->frameLen = 0;
    if (m_lsPerVideoPos.empty() || m_logicDataParse == nullptr) return;
    const QN_POSRANGE last = m_lsPerVideoPos.back();
    const QN_POSRANGE first = m_lsPerVideoPos.front();
    int64_t sum = 0;
    // The last pack is the one in which the next frame began, so it is not counted. Example: packs
    // 0-99, 100-249 and 250-399 give this frame 250 bytes from 0 on. A second frame ended by the
    // same pack finds only that pack, gets a sum of 0 and no bytes.
    for (const QN_POSRANGE& r : m_lsPerVideoPos) {
        if (r.start == last.start) break;
        sum += r.end - r.start + 1;
    }
    if (sum > 0 && sum <= m_logicDataParse->Size() - first.start) {
        frame->framePointer = m_logicDataParse->GetData(static_cast<int>(first.start), static_cast<int>(sum));
        if (frame->framePointer != nullptr) frame->frameLen = static_cast<int>(sum);
    }
    m_logicDataParse->SetKeyPos(static_cast<int>(first.start), static_cast<int>(first.start));
    // Input before the last pack is free to go, but the drop itself waits for SetIndexInLogicData,
    // since frame pointers into the buffer are still in use.
    m_nNeedDel = last.start;
    m_nNeedShift = static_cast<int>(last.end);
    m_lsPerVideoPos.clear();
    // The last pack opens the list of the next frame.
    m_lsPerVideoPos.push_back(last);
}

void CPSStream::OnVideoFrame(FrameInfo* frame) {
    SetPackBytes(frame);
    const bool isI = frame->frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    if (isI) m_nFindIFrame = true;
    if (m_nDropFramesBeforeI && !m_nFindIFrame) return;
    const int codec = m_videoCurEncodeType;
    // A map with a new date comes in the pack that ends this frame, so the date from before it is
    // the right one. The first frame has none before it and takes the current one.
    if (m_nVideoFrameNumber == 1 || codec == QN_ENCODE_VIDEO_HIK_H264) m_nPreDate = m_nCurDate;
    // The frame must outlive the cutter's next payload, so it gets its own copy. The stream type
    // changes with it from 11 to the real kind.
    uint8_t* copy = m_frameListBuffer.InsertBuffer(frame->streamPointer, static_cast<unsigned int>(frame->streamLen));
    if (copy != nullptr) {
        frame->streamPointer = copy;
        frame->streamType = m_nStreamType;
    }
    frame->frameTime = m_nPreDate;
    if (isI) m_nCurIFrameDate = m_nPreDate;
    // A unit cut wherever it begins takes the times of the PES it begins in, when it is
    // the first to begin there; other frames those of the PES before the one that ended them.
    PesTimes times;
    if (!m_cutToFrames.GetUnitTimes(times)) {
        times.pts = m_nPreVideoPTS;
        times.dts = m_nPreVideoDTS;
        times.hasDts = m_bPreVideoDTS;
    }
    frame->timeStamp = times.pts != 0 ? m_timeLine.PlaceMs(times.pts) : 0;
    // Once the video carried a DTS, a picture with the PTS alone decodes at its PTS.
    if (times.hasDts) m_bVideoDecodeTimes = true;
    frame->decodeTimeFlag = m_bVideoDecodeTimes && times.pts != 0 ? 1 : 0;
    frame->decodeTimeStamp = 0;
    if (frame->decodeTimeFlag == 1)
        frame->decodeTimeStamp = times.hasDts ? m_timeLine.PlaceMs(times.dts) : frame->timeStamp;
    frame->frameSeq = m_nVideoFrameNumber++;
    if (!isI) {
        if (m_nPreIFrameInfo.frameType != 0) {
            frame->frameEncodeType = m_nPreIFrameInfo.frameEncodeType;
            frame->deinterlace = m_nPreIFrameInfo.deinterlace;
            frame->width = m_nPreIFrameInfo.width;
            frame->height = m_nPreIFrameInfo.height;
            frame->frameRate = m_nPreIFrameInfo.frameRate;
            frame->rateValue = m_nPreIFrameInfo.rateValue;
            frame->rateDenominator = m_nPreIFrameInfo.rateDenominator;
        }
        if (m_pHIKVideo != nullptr) ModifyGlobalTime(frame);
    }
    // The rate needs steps in decode order, so the DTS is preferred where there is one. PTS values
    // stand in when the stream has no DTS.
    if (m_bPreVideoDTS || m_nPreVideoPTS != 0) m_rate.Feed(m_bPreVideoDTS ? m_nPreVideoDTS : m_nPreVideoPTS);
    if (m_rate.Known()) {
        frame->rateValue = m_rate.Value();
        frame->rateDenominator = m_rate.Denominator();
    }
    if (codec > 36) frame->frameSubType = m_nHIKVideoSubType;
    if (m_pHIKVideo != nullptr) {
        if (codec == QN_ENCODE_VIDEO_HIK_H264) {
            frame->deinterlace = m_pHIKVideo->interlace ? 0 : 2;
            frame->width = m_pHIKVideo->width;
            frame->height = m_pHIKVideo->height;
        }
        const uint32_t ti = m_pHIKVideo->time_info;
        // time_info is the frame length in 90 kHz ticks: 3600 gives 25, and 3003 gives 29, as the
        // fraction is cut off. 0 would divide by zero and 90000 would mean one frame a second, so
        // both go to the estimate.
        if (ti != 0 && ti != 90000)
            frame->frameRate = static_cast<int32_t>(90000 / ti);
        else
            frame->frameRate = static_cast<int32_t>(EstimateRate(m_Calculate, frame));
        frame->bFrameNum = m_pHIKVideo->b_frame;
    } else if (times.pts == 0 && m_nLastVideoRate > 0) {
        // A frame without a time of its own tells the estimate nothing.
        frame->frameRate = m_nLastVideoRate;
    } else {
        const float rate = EstimateRate(m_Calculate, frame);
        // Without an estimate, a rate already in the frame is kept if it lies within 1 to 100;
        // else 25 is used.
        if (rate > 0)
            frame->frameRate = static_cast<int32_t>(rate);
        else if (frame->frameRate < 1 || frame->frameRate > 100)
            frame->frameRate = 25;
    }
    // Catches what the descriptor branch can leave at 0, for example a time_info above 90000.
    if (frame->frameRate < 1) frame->frameRate = 25;
    m_nLastVideoRate = frame->frameRate;
    // Only now, because ModifyGlobalTime measured the step from the old value.
    m_dwLastVideoTimeStamp = static_cast<uint32_t>(frame->timeStamp);
    frame->incompleteFrameFlag = m_nVideoErrorFlag;
    if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(frame, nullptr, m_pCallBackUserData);
    m_nVideoErrorFlag = 0;
    if (isI) {
        m_nPreIFrameInfo = *frame;
        m_dwVideoLastDuration = 0;
        m_dwAudioLastDuration = 0;
    }
    m_nPreDate = m_nCurDate;
    // Back to the default; a map or a PES without priority sets it anew for the next frame.
    m_nHIKVideoSubType = 1;
}

void CPSStream::ModifyGlobalTime(FrameInfo* frame) {
    const bool video = frame->frameType == QN_FRAME_TYPE_VIDEO;
    uint64_t& last = video ? m_dwLastVideoTimeStamp : m_dwLastAudioTimeStamp;
    uint64_t& total = video ? m_dwVideoLastDuration : m_dwAudioLastDuration;
    const uint32_t now = static_cast<uint32_t>(frame->timeStamp);
    const uint32_t before = static_cast<uint32_t>(last);
    uint32_t interval = now - before;
    if (now < before) interval += 1;
    // A step back wraps round to a huge number and is replaced by one frame length. Example: from
    // 1000 to 960 at 25 frames a second counts as 1000 / 25 = 40 ms.
    if (video && interval > 600000) interval = frame->frameRate != 0 ? 1000u / static_cast<uint32_t>(frame->frameRate) : 40u;
    total += interval;
    QN_TIME t = frame->frameTime;
    const QN_TIME& base = m_nCurIFrameDate;
    // The milliseconds carry into the seconds, so that no field leaves its range.
    if (total < 1000) {
        t.nMilliSecond = base.nMilliSecond + static_cast<int32_t>(total);
    } else {
        // Example: base second 58.700 and total 2500 give 700 + 500 = 1200 ms and 58 + 2 = 60 s,
        // which Normalize turns into the next minute, second 1.200.
        t.nMilliSecond = base.nMilliSecond + static_cast<int32_t>(total % 1000);
        const uint64_t seconds = static_cast<uint64_t>(base.nSecond) + total / 1000;
        // Held at the largest 32-bit value, so the conversion cannot turn a long run into a
        // negative second.
        t.nSecond = seconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(seconds);
    }
    Normalize(t);
    frame->frameTime = t;
}

// ---------------------------------------------------------------------------------------
// Audio

int CPSStream::BuildAndCallBackAudioFrame(uint8_t* pes, int avail, uint32_t id) {
    if (avail < 16 || (m_logicDataParse == nullptr && m_pPesListener == nullptr)) return 4;
    if (id == 0x1C0) {
        m_nAudioCurChannel = 0;
        if (m_nAudioTotalChannel == 0) m_nAudioTotalChannel = 1;
    } else {
        m_nAudioCurChannel = 1;
        // Any id other than 0x1C0 is the second channel, and the total stays at 2 from then on,
        // also for frames of 0x1C0.
        m_nAudioTotalChannel = 2;
    }
    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.frameType = QN_FRAME_TYPE_AUDIO;
    f.streamType = m_nStreamType;
    uint64_t pts = 0;
    if (CPESParser::GetPTS(pes, avail, pts)) {
        // Placed before the tests that may drop the frame, so the time line shared with the video
        // moves on in any case.
        f.timeStamp = m_timeLine.PlaceMs(pts);
        uint64_t dts = 0;
        if (CPESParser::GetDTS(pes, avail, dts)) {
            f.decodeTimeStamp = m_timeLine.PlaceMs(dts);
            f.decodeTimeFlag = 1;
        }
    }
    f.frameTime = m_nCurDate;
    QN_PES_PAYLOAD_INFO info;
    std::memset(&info, 0, sizeof info);
    int offset = 0;
    const int consumed = CPESParser::GetPayloadWithParse(pes, avail, &info, offset, m_bIsPacket);
    if (m_nDropFramesBeforeI && !m_nFindIFrame) return consumed;
    if (info.pData == nullptr || info.nDataLen == 0) return consumed;  // nothing to hand out
    GuessAudioCodec(pes, info.pData, info.nDataLen);
    // The first audio frame has no earlier audio time to measure a step from.
    if (m_pHIKVideo != nullptr && m_nAudioFrameNumber > 1) ModifyGlobalTime(&f);
    // Points into the pack itself without a copy, unlike video, so it holds only as long as the
    // pack bytes do.
    f.streamPointer = info.pData;
    f.streamLen = static_cast<int32_t>(info.nDataLen);
    f.frameEncodeType = m_audioCurEncodeType;
    if (!m_lsPerVideoPos.empty()) {
        m_nNeedShift = static_cast<int>(m_lsPerVideoPos.back().end);
        // Without any video nothing else empties the list, so it would grow with each pack. Once
        // video has been seen, the entries are needed for its frames.
        if (!m_bGotVideoPes) m_lsPerVideoPos.clear();
    }
    // The sources go from most to least specific: the descriptor block of the map, the HIK audio
    // descriptor, the media header, and last the codec's defaults or its own frame header.
    if (m_pKVAudioInfo != nullptr) {
        f.channels = m_pKVAudioInfo->Channel;
        f.bitsPerSample = m_pKVAudioInfo->SampleDepth;
        f.samplesPerSec = static_cast<int32_t>(m_pKVAudioInfo->SampleRate);
        f.frameEncodeType = m_pKVAudioInfo->EncodeType;
    } else if (m_pHIKAudio != nullptr) {
        f.audioBitrate = m_pHIKAudio->bit_rate;
        if (f.frameEncodeType == QN_ENCODE_AUDIO_G726_32 || f.frameEncodeType == QN_ENCODE_AUDIO_G726_16)
            f.frameEncodeType = G726ByBitRate(m_pHIKAudio->bit_rate);
        f.samplesPerSec = static_cast<int32_t>(m_pHIKAudio->sample_rate);
        if (m_pHIKMediaInfo != nullptr) {
            f.channels = m_pHIKMediaInfo->audio_channels;
            f.bitsPerSample = m_pHIKMediaInfo->audio_bits_per_sample;
        } else {
            f.channels = m_pHIKAudio->audio_num != 0 ? m_pHIKAudio->audio_num : 1;
            f.bitsPerSample = 16;
        }
    } else if (m_pHIKMediaInfo != nullptr) {
        f.audioBitrate = m_pHIKMediaInfo->audio_bitrate;
        f.samplesPerSec = static_cast<int32_t>(m_pHIKMediaInfo->audio_samplesrate);
        f.channels = m_pHIKMediaInfo->audio_channels;
        f.bitsPerSample = m_pHIKMediaInfo->audio_bits_per_sample;
    } else {
        f.channels = 1;
        f.bitsPerSample = 16;
        const int c = f.frameEncodeType;
        f.samplesPerSec = (c == QN_ENCODE_AUDIO_G729 || c == QN_ENCODE_AUDIO_G711A || c == QN_ENCODE_AUDIO_G711U ||
                           c == QN_ENCODE_AUDIO_G723)
                              ? 8000
                              : 16000;
        // 7 bytes is the length of an ADTS header without CRC; a shorter payload keeps the
        // defaults above.
        if (c == QN_ENCODE_AUDIO_AAC && info.nDataLen >= 7) {
            CAudioParser::ParseAAC(info.pData, 7, &f);
        } else if (c == QN_ENCODE_AUDIO_MP2 || c == QN_ENCODE_AUDIO_MP3) {
            // A payload may begin inside a frame: the first frame header in it tells,
            // and one without any keeps what the last one told.
            const uint32_t at = FindMpegAudioHeader(info.pData, info.nDataLen);
            if (at < info.nDataLen) {
                // Cleared only once a new header is found, so a payload without one can still use
                // the values of the last.
                std::memset(&m_nAudioInfo, 0, sizeof m_nAudioInfo);
                const uint32_t left = info.nDataLen - at;
                const int32_t n = left < 10 ? static_cast<int32_t>(left) : 10;
                ps_parse_audio_frame(info.pData + at, n, PS_AUDIO_MPEG, &m_nAudioInfo);
            }
            if (m_nAudioInfo.sample_rate > 0) {
                f.audioBitrate = static_cast<uint32_t>(m_nAudioInfo.bit_rate);
                f.samplesPerSec = m_nAudioInfo.sample_rate;
                f.bitsPerSample = m_nAudioInfo.bit_depth;
                f.channels = m_nAudioInfo.channels;
            }
        }
    }
    f.frameSeq = m_nAudioFrameNumber++;
    // Must follow ModifyGlobalTime above, which takes its step from the previous value.
    m_dwLastAudioTimeStamp = static_cast<uint32_t>(f.timeStamp);
    if (m_pFrameCallBack != nullptr) {
        f.totalChannels = static_cast<uint8_t>(m_nAudioTotalChannel);
        f.curChannel = static_cast<uint8_t>(m_nAudioCurChannel);
        // Audio frames are one PES each, so the flag is that of this PES alone and is not carried
        // over as for video.
        f.incompleteFrameFlag = info.nLostDataFlag;
        m_pFrameCallBack->OnFrame(&f, nullptr, m_pCallBackUserData);
    }
    return consumed;
}

// ---------------------------------------------------------------------------------------
// Retention and flush

int CPSStream::SetIndexInLogicData() {
    CLogicData* ld = m_logicDataParse;
    if (ld == nullptr) return QN_ERROR_INVALID_INDEX;
    const int size = ld->Size();
    int64_t drop = (m_nNeedDel > 0 && m_nNeedDel <= size) ? m_nNeedDel : 0;
    // Input is otherwise only dropped once a video frame comes out: bound what a stream
    // without video frames (audio only, no stream map, unknown codec) keeps. Everything
    // before the pack still being built has been walked already.
    if (size - drop > kMaxRetainedBytes) {
        // With no pack open, the last three bytes are kept, since they may begin a start code
        // whose rest has not arrived.
        const int64_t keepFrom = m_nPendingPack >= 0 ? m_nPendingPack : (size > 3 ? size - 3 : 0);
        if (keepFrom > drop) drop = keepFrom;
    }
    m_nNeedDel = 0;
    if (drop == 0) {
        ld->SetCurParseIndex(0);
        // Nothing is dropped, so offsets stay as they are. The resume point only moves forward,
        // past packs already walked.
        if (!m_lsPerVideoPos.empty() && m_lsPerVideoPos.back().end > m_nNeedShift)
            m_nNeedShift = static_cast<int>(m_lsPerVideoPos.back().end);
        return QN_SUCCESS;
    }
    // The buffer moves first: if it refuses, the positions must stay unshifted to match it.
    const int rc = ld->SetCurParseIndex(static_cast<int>(drop));
    if (rc != QN_SUCCESS) return rc;
    while (!m_lsPerVideoPos.empty() && m_lsPerVideoPos.front().start < drop) m_lsPerVideoPos.pop_front();
    if (!m_lsPerVideoPos.empty()) {
        // The packs left become one range, counted from the new start. Example: after a drop of
        // 1000, packs 1000-1499 and 1500-2199 become 0-1199, and the next scan resumes at 1199.
        QN_POSRANGE merged{m_lsPerVideoPos.front().start - drop, m_lsPerVideoPos.back().end - drop};
        m_lsPerVideoPos.clear();
        m_lsPerVideoPos.push_back(merged);
        m_nNeedShift = merged.end > 0 ? static_cast<int>(merged.end) : 0;
    } else {
        // Example: last pack byte 5999 and an open pack at 6000 kept as the new start give 5999 -
        // 6000 = -1, which becomes 0, where that pack now begins.
        const int64_t shift = m_nNeedShift - drop;
        m_nNeedShift = shift > 0 ? static_cast<int>(shift) : 0;
    }
    return QN_SUCCESS;
}

int CPSStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    if (logicData == nullptr || frameCallBack == nullptr) return QN_SUCCESS;
    // A pack only ends at the next pack header, so one is appended to close the last pack. If it
    // cannot be added, nothing is flushed.
    if (logicData->JoinData(m_flushMark, sizeof m_flushMark) != QN_SUCCESS) return QN_SUCCESS;
    ParseData(logicData, frameCallBack);
    // After the parse, so that the cutter's last frame gets the times of the last PES and not
    // those of the one before.
    ShiftVideoTimes();
    if (m_videoCurEncodeType <= 36) m_cutToFrames.FlushBuffer();
    return QN_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Search hooks of the scan base

bool CPSStream::GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType) {
    int n = 0;
    uint8_t* d = HeldFrom(logicData, frameStartPos, n);
    if (d == nullptr) return false;
    uint32_t window = kAllOnes;
    for (int i = 0; i < n; ++i) {
        window = (window << 8) | d[i];
        if (i < 3 || (window & 0xFFFFFF00u) != 0x100u) continue;
        const int s = i - 3;
        if (window == 0x1BC) {
            // Reading the map here also fills the type table and descriptor records that the real
            // parse uses. An answer above 4 is a whole map, and the - 1 makes up for the loop's
            // own step.
            const int a = ParsePSMapTable(d + s, n - s);
            if (a > 4) i = s + a - 1;
            window = kAllOnes;
        } else if (IsVideoStartCode(window)) {
            // The cutter must know the codec and have its parser ready before that parser is asked
            // for the subtype.
            UpdateCutterCodec();
            m_cutToFrames.UpdateStream();
            QN_PES_PAYLOAD_INFO info;
            std::memset(&info, 0, sizeof info);
            int offset = 0;
            CPESParser::GetPayloadWithParse(d + s, n - s, &info, offset, m_bIsPacket);
            if (m_cutToFrames.m_pEsParser != nullptr && info.pData != nullptr && info.nDataLen > 0) {
                const int st = m_cutToFrames.m_pEsParser->GetFrameSubType(info.pData, info.nDataLen);
                // -1 means that this payload does not tell; the search goes on to the next video
                // PES.
                if (st != -1) {
                    type = QN_FRAME_TYPE_VIDEO;
                    subType = st;
                    return true;
                }
            }
        }
    }
    return false;
}

bool CPSStream::GetFrameTime(CLogicData* logicData, int& pos, long& time) {
    if (logicData == nullptr) return false;
    const int size = logicData->Size();
    if (size <= 0) return false;
    uint8_t* d = logicData->GetData(0, size);
    if (d == nullptr) return false;
    uint32_t window = kAllOnes;
    for (int i = 0; i < size; ++i) {
        window = (window << 8) | d[i];
        // Takes the first audio or video PES that carries a PTS, whichever comes first; one
        // without is passed over.
        if (i < 3 || window < 0x1C0 || window > 0x1EF) continue;
        uint64_t pts = 0;
        if (CPESParser::GetPTS(d + i - 3, size - (i - 3), pts)) {
            pos = i - 3;
            // Raw PTS in milliseconds, 90000 becoming 1000. It does not go through the time line,
            // so unlike frame times it starts again when the 33-bit value wraps.
            time = static_cast<long>(pts / 90);
            return true;
        }
    }
    return false;
}

bool CPSStream::GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos) {
    int n = 0;
    const uint8_t* d = HeldFrom(logicData, frameStartPos, n);
    if (d == nullptr) return false;
    uint32_t window = kAllOnes;
    for (int i = 0; i < n; ++i) {
        window = (window << 8) | d[i];
        if (i < 3 || (window & 0xFFFFFF00u) != 0x100u) continue;
        const int s = i - 3;
        if (window == 0x1BA) {
            // The header at the start position itself is not an end. endPos is the offset of the
            // next header, one past the last byte of the pack.
            if (s > 10) {
                endPos = frameStartPos + s;
                return true;
            }
        } else if (window == 0x1BC || window == 0x1BB) {
            // The length field is not there yet, so the end cannot be told until more data comes.
            if (s + 6 > n) return false;
            i = s + 6 + Be16(d + s + 4) - 1;
            window = kAllOnes;
        } else if (window >= 0x1BD) {
            const int len = CPESParser::GetPESLength(d + s, n - s);
            // A PES that is not complete answers 4, so only its start code is stepped over and the
            // search goes on through its payload.
            i = s + len - 1;
            window = kAllOnes;
        }
    }
    return false;
}

int CPSStream::GetPayloadFromPacket(const uint8_t* packet, int len, CDynamicBuffer* out) {
    if (packet == nullptr || out == nullptr || len < 7) return -1;
    uint32_t window = kAllOnes;
    int i = 0;
    while (i < len) {
        window = (window << 8) | packet[i];
        // Codes outside this range do not steer the walk; of those within, the ones without a
        // branch below are passed byte by byte.
        if (i < 3 || window < 0x1BB || window > 0x1E0) {
            ++i;
            continue;
        }
        const int s = i - 3;
        if (window == 0x1BD || window == 0x1BF || window == 0x1C0 || window == 0x1E0) {
            QN_MPEG2_PAYLOAD_INFO info;
            std::memset(&info, 0, sizeof info);
            // The cast only serves the parameter type; the payload found is merely appended to
            // out.
            const int n = CPESPacket::GetPayloadDataForPS(const_cast<uint8_t*>(packet + s), len - s, &info);
            if (info.pData != nullptr && info.nDataLen > 0) out->AppendBuffer(info.pData, static_cast<int>(info.nDataLen), false);
            // The step uses the length the packet states, which may pass the end of the data and
            // so finish the loop. The floor of 4 keeps it from standing still.
            i = s + (n > 4 ? n : 4);
            window = kAllOnes;
        } else if (window == 0x1BB || window == 0x1BC || window == 0x1BE) {
            // Too short for a length field: the walk stops, and what was gathered so far stays in
            // out, with the answer 0.
            if (len - s < 6) break;
            i = s + 6 + Be16(packet + s + 4);
            window = kAllOnes;
        } else {
            ++i;
        }
    }
    return 0;
}

} }  // namespace Kavro::Quarn
