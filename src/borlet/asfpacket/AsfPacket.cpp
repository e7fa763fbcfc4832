/*
 * Packs video and audio frames into ASF: a header, then fixed-size packets holding a piece of one
 * frame each, then an index of key frames. InputData checks a frame and passes it to InputVideo or
 * InputAudio, which work out its time, let WritePackets fill m_pOutBuffer and send the bytes
 * through Emit, which moves m_nFileOffset. Nothing is packed before the first key video frame,
 * which sends the header and fixes the zero of the time line. CreateTailer comes last: it adds the
 * index and rewrites the header at position 0 with the final totals, a step the stream variant
 * skips.
 */
#include "asfpacket/AsfPacket.h"

#include <cstring>
#include <ctime>
#include <new>

#include "Ostel/StartCode.h"
#include "tool/AudioTool.h"
#include "tool/ByteOrder.h"
#include "tool/CalculateTime.h"

namespace Kavro { namespace Borlet {

namespace {

const GUID kHeaderObject = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const GUID kFileProperties = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kFileId = {0xDF608C92, 0x71EA, 0x43FE, {0x81, 0x04, 0x22, 0x51, 0xD3, 0x94, 0xF3, 0x9D}};
const GUID kHeaderExtension = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kReserved1 = {0xABD3D211, 0xA9BA, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kLanguageList = {0x7C4346A9, 0xEFE0, 0x4BFC, {0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85}};
const GUID kExtStreamProperties = {0x14E6A5CB, 0xC672, 0x4332, {0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}};
const GUID kPadding = {0x1806D474, 0xCADF, 0x4509, {0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8}};
const GUID kStreamProperties = {0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kVideoMedia = {0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
const GUID kNoErrorCorrection = {0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
const GUID kAudioMedia = {0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
const GUID kAudioSpread = {0xBFC3CD50, 0x618F, 0x11CF, {0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20}};
const GUID kDataObject = {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const GUID kSimpleIndex = {0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};

const uint32_t kInitialBuffer = 2097152;
const uint32_t kMaxPiece = 0x7FFFFFFF;  // one callback hands out an int32 size
const uint32_t kMaxBitrate = 1511712;
const uint32_t kIndexMaxPacketCount = 41960;
// These sizes are the exact byte counts the writers below produce, and go into the object heads
// before the bodies are written. A field added to a writer has to be added here too: the file
// properties are 24 + 16 + 6 x 8 + 4 x 4 = 104 bytes.
const uint32_t kFileProperySize = 104;
const uint32_t kLanguageListSize = 39;
const uint32_t kExtStreamSize = 88;
const uint32_t kAudioPropertiesSize = 116;
const uint32_t kHeaderExtHead = 46;
// At 6 bytes an entry the index stops near 100 MB, below kMaxPiece, so its size alone never makes
// Reserve refuse it.
const uint64_t kMaxIndexEntries = 1u << 24;  // about 194 days

// The C and the C++ query answer with different codec numbers, hence two pairs of tables. IsValid
// does not consult them, so a new codec has to be entered in both pairs and accepted there.
const BLVideoConstraint kVideoCapacityC[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {3, 0, 0, 0, {}}, {12, 0, 0, 0, {}}};
const BLAudioConstraint kAudioCapacityC[] = {
    {14, 0, 0, 0, 0, {}}, {22, 0, 0, 0, 0, {}}, {26, 0, 0, 0, 0, {}}, {16, 0, 0, 0, 0, {}}, {10, 0, 0, 0, 0, {}}};
const BLVideoConstraint kVideoCapacityCPP[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {3, 0, 0, 0, {}}, {5, 0, 0, 0, {}}};
const BLAudioConstraint kAudioCapacityCPP[] = {
    {28, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}, {33, 0, 0, 0, 0, {}}, {30, 0, 0, 0, 0, {}}, {24, 0, 0, 0, 0, {}}};

// Takes the array by reference, so the row count follows the table and a plain pointer does not
// compile.
template <typename T, size_t N>
int32_t Rows(const T (&)[N]) {
    return static_cast<int32_t>(N);
}

// Tells which video frames may open the output, refresh the picture format and become index
// targets.
bool IsKeySubType(uint32_t sub) { return sub == 0 || sub == 8 || sub == 18 || sub == 20; }

// The byte after the 00 00 01 prefix, for the MPEG-4 headers that can stand before a picture. The
// picture's own code, 0xB6, is not among them, so TakeMpeg4Config can search for the two
// separately.
bool IsMpeg4HeaderCode(uint8_t c) {
    return c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 || c == 0xB5;
}

// First start code at or after `from` whose code passes `want`, below the last 4 bytes;
// size when there is none.
template <typename Want>
uint32_t FindCode(const uint8_t* p, uint32_t size, uint32_t from, Want want) {
    // The bound keeps p[i + 3] inside the buffer: in 10 bytes a code at 5 is looked at, one at 6
    // is not.
    for (uint32_t i = NextCode(p, size, from); i + 4 < size; i = NextCode(p, size, i + 1))
        if (want(p[i + 3])) return i;
    return size;
}

// The first letter goes into the lowest byte, so the little-endian write puts the letters in
// reading order: "H264" is 0x34363248. The answer 0 also serves IsValid as the sign of an
// unsupported video codec.
uint32_t VideoFourCC(uint32_t encode) {
    auto cc = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
               uint32_t(uint8_t(s[3])) << 24;
    };
    switch (encode) {
    case BL_ENCODE_VIDEO_MPEG4: return cc("M4S2");
    case BL_ENCODE_VIDEO_HI_H264:
    case BL_ENCODE_VIDEO_KV_H264: return cc("H264");
    case BL_ENCODE_VIDEO_JPEG: return cc("MJPG");
    case BL_ENCODE_VIDEO_KV_H265: return cc("H265");
    default: return 0;
    }
}

// The WAVE format tags of A-law (6) and mu-law (7), which hold one byte per sample.
bool IsG711Tag(uint32_t tag) { return tag == 6 || tag == 7; }

// Milliseconds of one audio frame; mu-law PCM counts as G.711.
double AudioDurationMs(const BLFrameInfo* f) {
    if (f->frame_encode == BL_ENCODE_PCM_MULAW) {
        const uint64_t perSecond = uint64_t{f->sample_rate} * f->channels;
        // One byte is one sample here: 160 bytes at 8000 Hz mono last 160 x 1000 / 8000 = 20 ms. A
        // zero rate or channel count gives 0 instead of a division by zero.
        return perSecond == 0 ? 0 : static_cast<double>(uint64_t{f->frame_size} * 1000) / static_cast<double>(perSecond);
    }
    return CCalculateTime::GetAudioDuration(f);
}

// AudioSpecificConfig from the frame's ADTS header.
void AacConfig(const BLFrameInfo* f, uint8_t out[2]) {
    out[0] = out[1] = 0;
    if (f->frame_size < 4) return;
    const uint8_t* p = f->frame_pointer;
    // The ADTS profile is one less than the object type the config wants. Profile 1, rate index 4
    // and 2 channels give the bytes 0x12 0x10.
    const uint32_t object = ((p[2] >> 6) & 3) + 1;
    const uint32_t rateIndex = (p[2] >> 2) & 0x0F;
    const uint32_t channels = ((p[2] & 1) << 2) | (p[3] >> 6);
    out[0] = static_cast<uint8_t>((object << 3) | (rateIndex >> 1));
    out[1] = static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
}

uint32_t PutGuid(uint8_t* p, const GUID& g) { return static_cast<uint32_t>(LSB_guid_to_memory(p, g)); }

// The size counts the whole object with this 24-byte head, not just the body that follows.
uint32_t PutObjectHead(uint8_t* p, const GUID& g, uint64_t size) {
    PutGuid(p, g);
    LSB_uint64_to_memory(p + 16, size);
    return 24;
}

}  // namespace

CAsfPacket::CAsfPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {
    // When the allocation fails the object still exists with a null buffer and length 0;
    // InputVideo, InputAudio and CreateTailer test for that and write nothing.
    m_pOutBuffer = new (std::nothrow) uint8_t[kInitialBuffer];
    m_nOutBufLen = m_pOutBuffer != nullptr ? kInitialBuffer : 0;
}

CAsfPacket::~CAsfPacket() { delete[] m_pOutBuffer; }

int32_t CAsfPacket::Deinit() {
    // Swapping with an empty vector gives the memory back, which clear() need not do. The output
    // buffer stays until the destructor.
    std::vector<AsfIndexEntry>().swap(m_Index_Entry);
    return BL_ERR_NOERR;
}

bool CAsfPacket::IsValid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) return VideoFourCC(f->frame_encode) != 0;
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) {
        switch (f->frame_encode) {
        case BL_ENCODE_AUDIO_G711A:
        case BL_ENCODE_AUDIO_PCM16:
        case BL_ENCODE_AUDIO_G711U:
        case BL_ENCODE_AUDIO_AAC:
        case BL_ENCODE_PCM_MULAW: return true;
        default: return false;
        }
    }
    return false;
}

int32_t CAsfPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    // Any other type becomes -1, which AnswerCapacity turns into BL_ERR_PARAM_ERR.
    const int32_t t = type == BL_CAPACITY_VIDEO ? 0 : type == BL_CAPACITY_AUDIO ? 1 : -1;
    return AnswerCapacity(t, kVideoCapacityC, Rows(kVideoCapacityC), kAudioCapacityC, Rows(kAudioCapacityC), table,
                          count);
}

int32_t CAsfPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideoCapacityCPP, Rows(kVideoCapacityCPP), kAudioCapacityCPP, Rows(kAudioCapacityCPP),
                          table, count);
}

int32_t CAsfPacket::InputData(BLFrameInfo* f, uint32_t) {
    if (f == nullptr || f->frame_pointer == nullptr || f->frame_size == 0) return BL_ERR_PARAM_ERR;
    if (!IsValid(f)) return BL_ERR_ENCODE_UNSUPPORT;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO)
        InputVideo(f);
    else
        InputAudio(f);
    // Success means the frame was acceptable, not that it was written: both input methods return
    // nothing and may drop it, for instance before the first key frame.
    return BL_ERR_NOERR;
}

// Makes room for `bytes` by doubling: 5000000 bytes take the initial 2097152 to 8388608. The old
// contents are not copied, so it has to be called before anything of the current output is
// written.
bool CAsfPacket::Reserve(uint64_t bytes) {
    if (m_pOutBuffer == nullptr || bytes > kMaxPiece) return false;
    if (bytes <= m_nOutBufLen) return true;
    uint64_t cap = m_nOutBufLen;
    while (cap < bytes) cap *= 2;
    // Doubling can reach 2^31, one more than a callback size can express. The capped value still
    // covers the request, which was checked against the same limit above.
    if (cap > kMaxPiece) cap = kMaxPiece;
    // The old buffer stays when the larger one cannot be had: only this frame is lost.
    uint8_t* grown = new (std::nothrow) uint8_t[cap];
    if (grown == nullptr) return false;
    delete[] m_pOutBuffer;
    m_pOutBuffer = grown;
    m_nOutBufLen = static_cast<uint32_t>(cap);
    return true;
}

// Moves the MPEG-4 headers of a key frame into m_VExtData, from where WriteVideoProperties puts
// them into the stream properties. It changes the caller's frame description, not the bytes: with
// headers at 0 and the picture at 40, the frame afterwards starts at 40 and is 40 bytes shorter. A
// frame without such headers stays as it is.
void CAsfPacket::TakeMpeg4Config(BLFrameInfo* f, bool first) {
    uint8_t* p = f->frame_pointer;
    const uint32_t size = f->frame_size;
    const uint32_t start = FindCode(p, size, 0, IsMpeg4HeaderCode);
    if (start == size) return;
    const uint32_t vop = FindCode(p, size, start, [](uint8_t c) { return c == 0xB6; });
    if (vop == size) {
        // Headers but no picture after them: just the bytes before the first header are cut.
        f->frame_pointer = p + start;
        f->frame_size = size - start;
        return;
    }
    const uint32_t len = vop - start;
    // Headers that are too long leave m_nVExtLen as it was, so the cut below goes by what is
    // really stored.
    if (first && len <= kMaxVExtLen) {
        std::memcpy(m_VExtData, p + start, len);
        m_nVExtLen = len;
    }
    // Headers the stream properties do not carry stay in the frame.
    const uint32_t cut = m_nVExtLen != 0 ? vop : start;
    f->frame_pointer = p + cut;
    f->frame_size = size - cut;
}

int64_t CAsfPacket::ClockInterval(int64_t frames) const {
    // Multiplying before dividing avoids adding up rounding errors: at 30 frames per second the
    // frames lie at 33, 66 and 100 ms. Without a rate a frame counts 40 ms.
    return m_nClockRate > 0 ? frames * 1000 / m_nClockRate : frames * 40;
}

// Gives the presentation and the send time of a frame in ms from the start. A frame time of 0
// after the first frame means "no time", and the frame clock takes over from the last known
// position.
void CAsfPacket::VideoTimes(const BLFrameInfo* f, int64_t* pts, int64_t* send) {
    if (m_nVFrameNum == 1) {
        // With decode times the time line starts at the first frame's decode time, so
        // that the payload times (decode times, below) start at 0.
        m_nBasicTimeStamp = f->decode_time_valid != 0 ? f->decode_time : f->frame_time;
        m_nLastTimedStamp = f->frame_time;
        m_nLastTimedPts = static_cast<int32_t>(f->frame_time - m_nBasicTimeStamp);
        *pts = m_nLastTimedPts;
        m_nClockAnchor = *pts;
        m_nClockFrames = 0;
        m_nClockRate = m_nFrameRate;
    } else if (f->frame_time != 0) {
        *pts = m_nLastTimedPts + static_cast<int32_t>(f->frame_time - m_nLastTimedStamp);
        // The step above is a signed 32-bit difference, so a stamp that wraps from 0xFFFFFFF0 to
        // 0x10 advances by 32 ms, and a reordered picture may step back.
        m_nLastTimedStamp = f->frame_time;
        m_nLastTimedPts = *pts;
        m_nClockAnchor = *pts;
        m_nClockFrames = 0;
        m_nClockRate = m_nFrameRate;
    } else {
        // The frame clock keeps the fraction of its interval: n frames lie at n x 1000 / rate.
        if (m_nFrameRate != m_nClockRate) {
            // A new rate counts from the current position. After ten frames at 25 per second (400
            // ms) the next one at 50 lies at 420; recounting all eleven at the new rate would put
            // it at 220.
            m_nClockAnchor = m_nCurVideoTime;
            m_nClockFrames = 0;
            m_nClockRate = m_nFrameRate;
        }
        ++m_nClockFrames;
        *pts = m_nClockAnchor + ClockInterval(m_nClockFrames);
    }
    *send = *pts;
    if (f->decode_time_valid != 0) {
        // The first decode time is measured from the base stamp, later ones from their predecessor
        // so that they survive a wrap too. With decode time 1000 and frame time 1080 the first
        // frame gets 0 to send and 80 to present.
        const int64_t dts = m_bDecodeSeen ? m_nLastDecodeTime + static_cast<int32_t>(f->decode_time - m_nLastDecodeStamp)
                                          : static_cast<int32_t>(f->decode_time - m_nBasicTimeStamp);
        m_bDecodeSeen = true;
        m_nLastDecodeStamp = f->decode_time;
        m_nLastDecodeTime = dts;
        *send = dts;
    }
}

// The send time is the earlier of the two streams' positions: video at 400 and audio at 360 give
// 360. Negative times become 0, as the field is unsigned.
uint32_t CAsfPacket::SendTime() const {
    int64_t t = m_nVideoSendTime;
    if (m_bAudio && m_nCurAudioTime < t) t = m_nCurAudioTime;
    return t < 0 ? 0 : static_cast<uint32_t>(t);
}

// Entry i belongs to second i, so the vector's size is also the next second to fill. Each missing
// second gets the key frame that was current up to then; before the first key frame there is none
// to point to.
void CAsfPacket::FillIndex(int64_t until, bool inclusive) {
    if (!m_bKeySeen) return;
    while (m_Index_Entry.size() < kMaxIndexEntries) {
        const int64_t second = static_cast<int64_t>(m_Index_Entry.size()) * 1000;
        if (second > until || (second == until && !inclusive)) break;
        m_Index_Entry.push_back(m_CurKeyEntry);
    }
}

void CAsfPacket::InputVideo(BLFrameInfo* f) {
    if (m_pOutBuffer == nullptr) return;
    const bool key = IsKeySubType(f->frame_sub_type);
    if (key) {
        m_nVEncodeType = f->frame_encode;
        m_nFrameRate = f->frame_rate;
        m_nWidth = f->width;
        m_nHeight = f->heigth;
        if (m_nVEncodeType == BL_ENCODE_VIDEO_MPEG4) TakeMpeg4Config(f, !m_bVideo);
    }
    if (!m_bVideo && !key) {
        // The frame is dropped, yet OutputData still runs with 0 bytes, which leaves the offset
        // where it is.
        Emit(0, m_nFileOffset, true);
        return;
    }
    // Rounded up, since a last partial piece takes a full packet as well.
    const uint64_t packets = (uint64_t{f->frame_size} + kPayloadSize - 1) / kPayloadSize;
    const uint32_t head = m_bVideo ? 0 : kHeaderSize + kDataHeadSize;
    uint64_t need = head + packets * kPacketSize;
    const uint64_t roomy = static_cast<uint64_t>(f->frame_size * 1.1);
    if (roomy > need) need = roomy;
    // This comes before m_bVideo is set: if there is no memory for the first key frame, the next
    // key frame tries again with a header.
    if (!Reserve(need)) return;

    if (!m_bVideo) {
        // The header's values are frozen here. Later key frames may change the current ones, but
        // the header that CreateTailer writes again must still describe the start of the video.
        m_nHdrEncode = m_nVEncodeType;
        m_nHdrWidth = m_nWidth;
        m_nHdrHeight = m_nHeight;
        m_nHdrFrameRate = m_nFrameRate;
        // Seconds since 1970 become 100-nanosecond units since 1601; 11644473600 is the number of
        // seconds between the two.
        m_nCreationDate = (static_cast<uint64_t>(time(nullptr)) + 11644473600ull) * 10000000ull;
        // The stream variant's header is never rewritten, so audio has to be known by now to be
        // declared at all.
        if (IsStream() && m_bPendingAudio) {
            m_Audio = m_PendingAudio;
            m_bAudio = true;
        }
        m_bVideo = true;
    }
    int64_t pts = 0;
    // Has to run before the packets are written, because SendTime reads m_nVideoSendTime.
    VideoTimes(f, &pts, &m_nVideoSendTime);
    m_nCurVideoTime = pts;
    // Readers take the payload time for the decode order time (ffmpeg's muxer writes its
    // DTS there): where the frame brings a decode time, the payload carries it.
    const int64_t payloadTime = f->decode_time_valid != 0 ? m_nVideoSendTime : pts;
    // Presentation times can step back with reordered pictures. For 0, 120, 40 the latest stays
    // 120, so neither the index nor the duration shrinks.
    const int64_t latest = pts > m_nLastVideoTime ? pts : m_nLastVideoTime;
    // Must come before m_CurKeyEntry changes: with key frames at 0 and 2000 ms, seconds 0 and 1
    // get the first one, while second 2 is left open for the new one.
    FillIndex(latest, false);
    m_nLastVideoTime = latest;
    if (key) {
        // Packet numbers start at 0, so the count of packets written so far is the number of this
        // frame's first packet.
        m_CurKeyEntry.packet_num = static_cast<uint32_t>(m_nDataPackets);
        m_CurKeyEntry.packet_count = static_cast<uint16_t>(packets > 65535 ? 65535 : packets);
        m_bKeySeen = true;
    }
    uint64_t out = 0;
    // Header and first frame leave in one piece. The packet count in this header is still 0,
    // because WritePackets has not run yet.
    if (head != 0) out = WriteHeader(m_pOutBuffer);
    out += WritePackets(m_pOutBuffer + out, f->frame_pointer, f->frame_size, key ? 0x81 : 0x01,
                        static_cast<uint32_t>(m_nVFrameNum), payloadTime);
    ++m_nVFrameNum;
    Emit(out, m_nFileOffset, true);
}

void CAsfPacket::InputAudio(BLFrameInfo* f) {
    AsfAudioFormat fmt;
    fmt.codec_id = get_codec_id(f->frame_encode);
    if (fmt.codec_id == 0 || m_pOutBuffer == nullptr) return;
    fmt.encode = f->frame_encode;
    fmt.sample_rate = f->sample_rate;
    fmt.channels = f->channels;
    // G.711 is declared with 8 bits whatever the frame says.
    fmt.bit_per_sample = IsG711Tag(fmt.codec_id) ? 8 : f->bit_per_sample;
    if (fmt.codec_id == 255) AacConfig(f, fmt.aac_config);
    if (!m_bVideo) {
        // The stream variant declares its audio with the header: the format of the last
        // frame before it.
        if (IsStream()) {
            m_PendingAudio = fmt;
            m_bPendingAudio = true;
        }
        return;
    }
    if (!m_bAudio) {
        if (IsStream()) return;  // the header went out without audio
        // The file variant can take up audio after its header went out: CreateTailer writes the
        // header again, and the padding in it gives way to the audio properties.
        m_Audio = fmt;
        m_bAudio = true;
    } else if (fmt.codec_id != m_Audio.codec_id || fmt.sample_rate != m_Audio.sample_rate ||
               fmt.channels != m_Audio.channels) {
        // The header declares a single audio format, so frames with another codec, rate or channel
        // count are dropped.
        return;
    }
    // Time of the first frame to write, from the video's start; a frame without a time
    // starts at 0.
    double first = 0;
    if (m_nAFrameNum == 1) {
        // Negative for audio older than the video: a stamp of 900 against a base of 1000 gives
        // -100.
        if (f->frame_time != 0) first = static_cast<int32_t>(f->frame_time - m_nBasicTimeStamp);
        // Until an audio frame is written, each new frame may set the channel; after that, frames
        // of other channels are dropped.
        m_nCurAudioChannel = f->channel_id;
    } else if (f->channel_id != m_nCurAudioChannel) {
        return;
    }
    // AAC goes as one media object per ADTS frame, each whole.
    uint8_t* at = f->frame_pointer;
    int32_t left = static_cast<int32_t>(f->frame_size > kMaxPiece ? kMaxPiece : f->frame_size);
    while (left > 0) {
        uint8_t* start = nullptr;
        int32_t len = 0;
        const int32_t used = split_audio_frame(at, left, static_cast<int32_t>(f->frame_encode), &start, &len);
        // A splitter that makes no progress has to end the loop, or it would never finish.
        if (used <= 0) break;
        if (start != nullptr && len > 0) {
            BLFrameInfo one = *f;
            one.frame_pointer = start;
            one.frame_size = static_cast<uint32_t>(len);
            // With frames of 21.33 ms and a start at -50, three are dropped (-50, -28.67, -7.33)
            // and the fourth is written at 14 ms.
            if (m_nAFrameNum == 1 && first < 0) {
                // Audio from before the first video frame is dropped frame by frame, so
                // that the audio kept stays in its place against the video.
                first += AudioDurationMs(&one);
            } else {
                if (m_nAFrameNum == 1) {
                    // The time takes whole milliseconds; the fraction goes into the residual and
                    // is made up for later.
                    m_nCurAudioTime = static_cast<int64_t>(first);
                    m_nAudioResidual = first - static_cast<double>(m_nCurAudioTime);
                }
                WriteAudioFrame(&one);
            }
        }
        at += used;
        left -= used;
    }
}

void CAsfPacket::WriteAudioFrame(const BLFrameInfo* f) {
    // After the first frame the audio time comes from the durations alone, not from frame stamps.
    // It advances before Reserve, so a frame lost for lack of memory still takes up time.
    if (m_nAFrameNum != 1) m_nCurAudioTime += m_nPreAudioDuration;
    const uint64_t packets = (uint64_t{f->frame_size} + kPayloadSize - 1) / kPayloadSize;
    if (!Reserve(packets * kPacketSize)) return;
    const uint64_t out = WritePackets(m_pOutBuffer, f->frame_pointer, f->frame_size, 0x82,
                                      static_cast<uint32_t>(m_nAFrameNum), m_nCurAudioTime);
    ++m_nAFrameNum;
    // The residual carries what the whole milliseconds cut off: frames of 12.5 ms count as 12, 13,
    // 12, 13, so the audio does not drift.
    const double d = AudioDurationMs(f) + m_nAudioResidual;
    m_nPreAudioDuration = static_cast<uint32_t>(d);
    m_nAudioResidual = d - m_nPreAudioDuration;
    Emit(out, m_nFileOffset, true);
}

// Cuts a frame into packets with one payload each; two frames never share a packet. The caller
// must have reserved a full packet for every piece, the last short one included.
uint64_t CAsfPacket::WritePackets(uint8_t* p, const uint8_t* frame, uint32_t size, uint8_t stream, uint32_t object,
                                  int64_t pts) {
    const uint32_t send = SendTime();
    const uint32_t time = pts < 0 ? 0 : static_cast<uint32_t>(pts);
    uint64_t written = 0;
    for (uint32_t off = 0; off < size; off += kPayloadSize) {
        const uint32_t n = size - off < kPayloadSize ? size - off : kPayloadSize;
        uint8_t* q = p + written;
        q[0] = 0x82;
        q[1] = 0;
        q[2] = 0;
        // These two flag bytes tell a reader how wide the fields below are: a 16-bit padding
        // length, 8-bit stream and object numbers, a 32-bit offset and an 8-bit replicated data
        // length. They have to change together with the layout.
        q[3] = 0x90;
        q[4] = 0x5D;
        LSB_uint16_to_memory(q + 5, kPayloadSize - n);
        LSB_uint32_to_memory(q + 7, send);
        LSB_uint16_to_memory(q + 11, 0);
        // The low bits are the stream number, 1 for video and 2 for audio as in the stream
        // properties; the top bit marks a key frame.
        q[13] = stream;
        // The object number keeps 8 bits, so frame 257 is sent as 1.
        q[14] = static_cast<uint8_t>(object);
        LSB_uint32_to_memory(q + 15, off);
        // The 8 bytes are the full frame size and the time, repeated in every piece so that a
        // reader can put the frame together.
        q[19] = 8;
        LSB_uint32_to_memory(q + 20, size);
        LSB_uint32_to_memory(q + 24, time);
        std::memcpy(q + kPacketHeadSize, frame + off, n);
        // The buffer is reused, so the rest of the payload is cleared; otherwise bytes of earlier
        // output would go out as padding.
        std::memset(q + kPacketHeadSize + n, 0, kPayloadSize - n);
        written += kPacketSize;
        ++m_nDataPackets;
    }
    return written;
}

void CAsfPacket::Emit(uint64_t size, uint64_t position, bool advance) {
    int64_t written = 0;
    OutputData(m_pOutBuffer, static_cast<int32_t>(size), 0, static_cast<int64_t>(position), nullptr, false, &written);
    // The offset follows the byte count the receiver reports, not the size offered. The header
    // rewrite passes false, as it adds nothing to the end.
    if (advance) m_nFileOffset += static_cast<uint64_t>(written);
}

uint32_t CAsfPacket::WriteFileProperties(uint8_t* p) const {
    const bool stream = IsStream();
    // The durations reach to the end of the last frame.
    const uint64_t duration = static_cast<uint64_t>(m_nLastVideoTime + ClockInterval(1)) * 10000;
    uint32_t n = PutObjectHead(p, kFileProperties, kFileProperySize);
    n += PutGuid(p + n, kFileId);
    // The stream variant never learns its totals and writes 1 in their place, with the broadcast
    // flag set below.
    n += LSB_uint64_to_memory(p + n, stream ? 1 : m_nFileSize);
    n += LSB_uint64_to_memory(p + n, stream ? 1 : m_nCreationDate);
    n += LSB_uint64_to_memory(p + n, stream ? 1 : m_nDataPackets);
    n += LSB_uint64_to_memory(p + n, stream ? 1 : duration);
    n += LSB_uint64_to_memory(p + n, stream ? 1 : duration);
    n += LSB_uint64_to_memory(p + n, 0);
    n += LSB_uint32_to_memory(p + n, stream ? 3 : 2);
    // Minimum and maximum packet size are equal, which lets a reader find a packet by its number.
    n += LSB_uint32_to_memory(p + n, kPacketSize);
    n += LSB_uint32_to_memory(p + n, kPacketSize);
    n += LSB_uint32_to_memory(p + n, kMaxBitrate);
    return n;
}

// Fills exactly `size` bytes whatever the content, with a padding object taking up the rest.
uint32_t CAsfPacket::WriteHeaderExtension(uint8_t* p, uint32_t size) const {
    uint32_t n = PutObjectHead(p, kHeaderExtension, size);
    n += PutGuid(p + n, kReserved1);
    n += LSB_uint16_to_memory(p + n, 6);
    n += LSB_uint32_to_memory(p + n, size - kHeaderExtHead);

    n += PutObjectHead(p + n, kLanguageList, kLanguageListSize);
    n += LSB_uint16_to_memory(p + n, 1);
    // The length in bytes: five letters and the terminator, two bytes each.
    p[n++] = 12;
    for (char c : {'z', 'h', '-', 'c', 'n', '\0'}) n += LSB_uint16_to_memory(p + n, static_cast<uint8_t>(c));

    n += PutObjectHead(p + n, kExtStreamProperties, kExtStreamSize);
    std::memset(p + n, 0, 44);  // start and end time, the leaky-bucket values, maximum object size
    n += 44;
    n += LSB_uint32_to_memory(p + n, 2);
    n += LSB_uint16_to_memory(p + n, 1);
    n += LSB_uint16_to_memory(p + n, 0);
    // The time per frame in 100-nanosecond units, 400000 at 25 frames per second, or 0 when the
    // rate is unknown.
    n += LSB_uint64_to_memory(p + n, m_nHdrFrameRate > 0 ? 10000000ull / m_nHdrFrameRate : 0);
    n += LSB_uint16_to_memory(p + n, 0);
    n += LSB_uint16_to_memory(p + n, 0);

    // Must be at least 24, the padding object's own head, or the length cleared below wraps round.
    // A larger kMaxVExtLen or a new header object uses up this room.
    const uint32_t padding = size - n;
    n += PutObjectHead(p + n, kPadding, padding);
    std::memset(p + n, 0, padding - 24);
    return size;
}

// Three nested sizes grow with the stored headers: 30 bytes of them make the object 159, the
// type-specific part 81 and the bitmap header with its extra data 70.
uint32_t CAsfPacket::WriteVideoProperties(uint8_t* p) const {
    const uint32_t ext = m_nVExtLen;
    uint32_t n = PutObjectHead(p, kStreamProperties, 129 + ext);
    n += PutGuid(p + n, kVideoMedia);
    n += PutGuid(p + n, kNoErrorCorrection);
    n += LSB_uint64_to_memory(p + n, 0);
    n += LSB_uint32_to_memory(p + n, 51 + ext);
    n += LSB_uint32_to_memory(p + n, 0);
    n += LSB_uint16_to_memory(p + n, 1);
    n += LSB_uint32_to_memory(p + n, 0);
    n += LSB_uint32_to_memory(p + n, m_nHdrWidth);
    n += LSB_uint32_to_memory(p + n, m_nHdrHeight);
    p[n++] = 2;
    n += LSB_uint16_to_memory(p + n, 40 + ext);
    n += LSB_uint32_to_memory(p + n, 40 + ext);
    n += LSB_uint32_to_memory(p + n, m_nHdrWidth);
    n += LSB_uint32_to_memory(p + n, m_nHdrHeight);
    n += LSB_uint16_to_memory(p + n, 1);
    n += LSB_uint16_to_memory(p + n, 24);
    n += LSB_uint32_to_memory(p + n, VideoFourCC(m_nHdrEncode));
    std::memset(p + n, 0, 20);
    n += 20;
    std::memcpy(p + n, m_VExtData, ext);
    return n + ext;
}

uint32_t CAsfPacket::WriteAudioProperties(uint8_t* p) const {
    const AsfAudioFormat& a = m_Audio;
    const uint32_t bytes = a.bit_per_sample / 8;
    uint32_t align = a.channels * bytes;
    if (IsG711Tag(a.codec_id)) align = a.channels;
    if (a.codec_id == 255) align = a.channels * 768;
    uint32_t n = PutObjectHead(p, kStreamProperties, kAudioPropertiesSize);
    n += PutGuid(p + n, kAudioMedia);
    n += PutGuid(p + n, kAudioSpread);
    n += LSB_uint64_to_memory(p + n, 0);
    // 30 is the 18-byte wave format plus the 12 bytes after it; 8 is the length of the spread data
    // at the end.
    n += LSB_uint32_to_memory(p + n, 30);
    n += LSB_uint32_to_memory(p + n, 8);
    n += LSB_uint16_to_memory(p + n, 2);
    n += LSB_uint32_to_memory(p + n, 0);
    n += LSB_uint16_to_memory(p + n, a.codec_id);
    n += LSB_uint16_to_memory(p + n, a.channels);
    n += LSB_uint32_to_memory(p + n, a.sample_rate);
    // Multiplied in 64 bits, so that large rates do not overflow before the division.
    n += LSB_uint32_to_memory(p + n, static_cast<uint32_t>(uint64_t{a.channels} * a.sample_rate * a.bit_per_sample / 8));
    n += LSB_uint16_to_memory(p + n, align);
    n += LSB_uint16_to_memory(p + n, a.bit_per_sample);
    n += LSB_uint16_to_memory(p + n, 2);
    p[n++] = a.aac_config[0];
    p[n++] = a.aac_config[1];
    std::memset(p + n, 0, 10);
    n += 10;
    p[n++] = 1;
    n += LSB_uint16_to_memory(p + n, kPayloadSize);
    n += LSB_uint16_to_memory(p + n, kPayloadSize);
    n += LSB_uint16_to_memory(p + n, 1);
    p[n++] = 0;
    return n;
}

uint32_t CAsfPacket::WriteDataHead(uint8_t* p) const {
    // The size covers this head and the packets; the index behind them is an object of its own.
    uint32_t n = PutObjectHead(p, kDataObject, kDataHeadSize + m_nDataPackets * kPacketSize);
    n += PutGuid(p + n, kFileId);
    n += LSB_uint64_to_memory(p + n, m_nDataPackets);
    p[n++] = 1;
    p[n++] = 1;
    return n;
}

uint32_t CAsfPacket::WriteHeader(uint8_t* p) const {
    const uint32_t video = 129 + m_nVExtLen;
    const uint32_t audio = m_bAudio ? kAudioPropertiesSize : 0;
    uint32_t n = PutObjectHead(p, kHeaderObject, kHeaderSize);
    n += LSB_uint32_to_memory(p + n, 3 + (m_bAudio ? 1 : 0));
    p[n++] = 1;
    p[n++] = 2;
    n += WriteFileProperties(p + n);
    // The extension gets what the other parts leave, with 30 for the header object's own fields.
    // The whole therefore stays at kHeaderSize with or without audio, which lets CreateTailer
    // overwrite it without moving the packets.
    n += WriteHeaderExtension(p + n, kHeaderSize - 30 - kFileProperySize - video - audio);
    n += WriteVideoProperties(p + n);
    if (m_bAudio) n += WriteAudioProperties(p + n);
    return n + WriteDataHead(p + n);
}

uint64_t CAsfPacket::WriteIndex(uint8_t* p) const {
    const uint64_t entries = m_Index_Entry.size();
    uint32_t n = PutObjectHead(p, kSimpleIndex, 56 + 6 * entries);
    n += PutGuid(p + n, kFileId);
    // One second in 100-nanosecond units, the same step as the 1000 ms in FillIndex.
    n += LSB_uint64_to_memory(p + n, 10000000);
    n += LSB_uint32_to_memory(p + n, kIndexMaxPacketCount);
    n += LSB_uint32_to_memory(p + n, static_cast<uint32_t>(entries));
    uint8_t* q = p + n;
    for (const AsfIndexEntry& e : m_Index_Entry) {
        LSB_uint32_to_memory(q, e.packet_num);
        LSB_uint16_to_memory(q + 4, e.packet_count);
        q += 6;
    }
    return n + 6 * entries;
}

int32_t CAsfPacket::CreateTailer(BLTailerInfo*, uint32_t) {
    if (IsStream() || !m_bVideo || m_bTailDone || m_pOutBuffer == nullptr) return BL_ERR_NOERR;
    // A second call then does nothing, so the index is not added twice.
    m_bTailDone = true;
    // Inclusive, because no later key frame can claim a second that falls exactly on the last
    // video time.
    FillIndex(m_nLastVideoTime, true);
    const uint64_t indexSize = 56 + 6 * uint64_t{m_Index_Entry.size()};
    if (Reserve(indexSize)) {
        WriteIndex(m_pOutBuffer);
        Emit(indexSize, m_nFileOffset, true);
    }
    // Taken after the index went out, so the size includes it. Without memory for the index the
    // file ends at its packets and still gets its final header.
    m_nFileSize = m_nFileOffset;
    // The buffer needs no new Reserve: the first key frame already made room for the header, and
    // the buffer never shrinks.
    Emit(WriteHeader(m_pOutBuffer), 0, false);
    return BL_ERR_NOERR;
}

} }  // namespace Kavro::Borlet
