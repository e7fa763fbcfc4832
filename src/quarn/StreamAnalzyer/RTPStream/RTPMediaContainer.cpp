/*
 * Turns single RTP packets into whole video or audio frames and hands them to a callback. Push
 * checks the header, strips it and appends the depacketised payload to one growing buffer; Decode,
 * called by the owner after Push, decides whether the buffer holds a finished frame, stamps it
 * with a time in milliseconds and delivers it. The m_bDecodeDone flag links the two: Decode sets
 * it, and the next Push then empties the buffer, so delivered bytes stay in place until another
 * packet comes. Sequence number, source and time stamp live in the common base, while the video
 * and audio sides each keep a running clock that survives dropped frames and a change of source.
 */
#include "StreamAnalzyer/RTPStream/RTPMediaContainer.h"

#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "AudioParser/AVTool.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
// The position in this table is the rate index written into the ADTS header, so the order must not
// change: 44100 is entry 4, 48000 entry 3.
const int32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
const uint32_t kAdtsHeaderLen = 7;
// The ADTS length field has 13 bits and counts the 7 header bytes too, so the largest access unit
// that fits is 8191 - 7 = 8184 bytes.
const uint32_t kAdtsMaxFrame = 0x1FFF;
const uint32_t kAacFrameSamples = 1024;
const int64_t kVideoClock = 90000;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Be32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would run into the sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Division rounding towards minus infinity, so that times before the first frame (B frames
// shown before it) fall on the same millisecond grid as those after it.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Answers -1 for a rate outside the table; AppendADTS then refuses the unit, so AAC at such a rate
// delivers nothing.
int AdtsRateIndex(int32_t rate)
{
    for (int i = 0; i < 13; ++i) {
        if (kAdtsRates[i] == rate) return i;
    }
    return -1;
}

// Decides what marks an H.264 buffer as holding a picture: a plain slice (1) or an IDR slice (5).
// Parameter sets and SEI do not count, and Decode keeps waiting while only those have come.
bool IsH264Slice(uint8_t nalType) { return nalType == 1 || nalType == 5; }

// Samples of the MPEG audio frame whose header is at p.
uint32_t MpegFrameSamples(const uint8_t* p)
{
    // The layer bits count backwards: 3 is Layer I, 2 is Layer II, 1 is Layer III. Version bits of
    // 3 mean MPEG-1; the other values are the low sampling rates, where a Layer III frame has 576
    // samples instead of 1152.
    const uint32_t layer = (p[1] >> 1) & 3;
    const bool lsf = ((p[1] >> 3) & 3) != 3;
    if (layer == 3) return 384;
    return layer == 1 && lsf ? 576 : 1152;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Common part

CRTPMediaContainer::CRTPMediaContainer()
    : m_bImmediateMode(false),
      m_pDynamicBuffer(nullptr),
      m_nExtensionLength(0),
      m_nPaddingLength(0),
      m_nTotalHeaderLength(0),
      m_nPayloadLength(0),
      m_nSequenceNumber(0),
      m_nPreviousSequenceNumber(0),
      m_bHaveSequence(false),
      m_bSequenceDisorder(false),
      m_bSourceChanged(false),
      m_nSsrc(0),
      m_bOversized(false),
      m_pFrameCallback(nullptr),
      m_nVideoCount(0),
      m_nAudioCount(0),
      m_nVideoRTPCount(0),
      m_nAudioRTPCount(0),
      m_nTimestamp(0),
      m_nAudioSampleRate(0),
      m_nChannelCount(0),
      m_nChannelId(0),
      m_nDeinter_lace(0),
      m_nFrameRate(0),
      m_bDiscardFlag(false),
      m_gBaseTime(0)
{
    std::memset(&m_RTPHeader, 0, sizeof(m_RTPHeader));
}

CRTPMediaContainer::~CRTPMediaContainer()
{
    delete m_pDynamicBuffer;
}

void CRTPMediaContainer::SetOptions(const RTPContainerOptions& options)
{
    m_nChannelCount = options.nChannelCount;
    m_nChannelId = options.nChannelId;
    m_nDeinter_lace = options.nDeinterlace;
    m_nFrameRate = options.nFrameRate;
    m_bDiscardFlag = options.bDiscardFlag;
}

// Works out all lengths before it changes any sequence state, so a rejected packet costs the frame
// in assembly but leaves the last good sequence number, time stamp and source as they were.
bool CRTPMediaContainer::ExtractHeader(const uint8_t* packet, unsigned len, int frameType, Payload& payload)
{
    // Twelve bytes are the fixed header, and the top two bits must give RTP version 2.
    if (packet == nullptr || len <= 11 || (packet[0] >> 6) != 2) {
        Clear();
        return false;
    }
    // Each contributing source adds 4 bytes: a count of 2 gives a header of 12 + 8 = 20. The sums
    // are signed 64-bit, so lengths that exceed the packet turn negative below instead of
    // wrapping.
    int64_t header = 12 + 4 * static_cast<int64_t>(packet[0] & 0x0F);
    int64_t extension = 0;
    if ((packet[0] & 0x10) != 0) {
        // The extension's own 4 bytes must lie inside the packet before its length can be read
        // from them.
        if (header + 4 > len) {
            Clear();
            return false;
        }
        // The length field counts 32-bit words without the extension's first 4 bytes: a value of 3
        // makes 4 + 12 = 16 bytes.
        extension = 4 + 4 * static_cast<int64_t>(Be16(packet + header + 2));
    }
    // With the padding bit set, the last byte of the packet says how many bytes to drop, itself
    // included.
    const int64_t padding = (packet[0] & 0x20) != 0 ? packet[len - 1] : 0;
    const int64_t payloadLen = static_cast<int64_t>(len) - header - extension - padding;
    if (payloadLen <= 0) {
        Clear();
        return false;
    }
    m_nExtensionLength = static_cast<int32_t>(extension);
    m_nPaddingLength = static_cast<int32_t>(padding);
    m_nTotalHeaderLength = static_cast<int32_t>(header + extension);
    m_nPayloadLength = static_cast<int32_t>(payloadLen);

    const uint32_t seq = Be16(packet + 2);
    const uint32_t ssrc = Be32(packet + 8);
    // Clear is virtual, so this also drops the derived container's state. Forgetting the sequence
    // keeps the jump to the new source's numbers from counting as loss, and m_bSourceChanged stays
    // set until the clock code takes it up at the next frame.
    if (m_bHaveSequence && ssrc != m_nSsrc) {
        // A new source: its numbers and times start afresh.
        Clear();
        m_bHaveSequence = false;
        m_bSourceChanged = true;
    }
    // A packet of another frame type leaves these fields alone, and its payload then carries the
    // time stamp of the last video or audio packet.
    if (frameType == QN_FRAME_TYPE_VIDEO || frameType == QN_FRAME_TYPE_AUDIO) {
        m_nPreviousSequenceNumber = m_nSequenceNumber;
        m_nTimestamp = Be32(packet + 4);
        m_nSequenceNumber = seq;
        if (m_bDiscardFlag && m_bHaveSequence && SequenceGap()) {
            m_bSequenceDisorder = true;
        }
        m_bHaveSequence = true;
        m_nSsrc = ssrc;
    }
    std::memcpy(&m_RTPHeader, packet, sizeof(m_RTPHeader));
    // The payload points into the caller's packet and is not copied here, so it is valid only as
    // long as that packet is.
    payload.p = packet + header + extension;
    payload.len = static_cast<uint32_t>(payloadLen);
    payload.ts = m_nTimestamp;
    payload.marker = (packet[1] & 0x80) != 0;
    return true;
}

bool CRTPMediaContainer::SequenceGap() const
{
    // The mask makes the difference work across the 16-bit wrap: 0 after 65535 gives 1, which is
    // no gap. A repeated packet gives 0 and a late one a large value, and both count as a gap.
    return ((m_nSequenceNumber - m_nPreviousSequenceNumber) & 0xFFFF) != 1;
}

// Resets the frame only. Sequence, source and time stamp stay, so the next packet is still checked
// against the last one.
void CRTPMediaContainer::Clear()
{
    if (m_pDynamicBuffer != nullptr) m_pDynamicBuffer->Clear();
    m_bOversized = false;
}

uint32_t CRTPMediaContainer::DataLen() const
{
    return m_pDynamicBuffer != nullptr ? static_cast<uint32_t>(m_pDynamicBuffer->GetDataLen()) : 0;
}

// The buffer object is made once, on first use, and then emptied and reused for each new frame.
bool CRTPMediaContainer::Renew()
{
    if (m_pDynamicBuffer == nullptr) {
        m_pDynamicBuffer = new (std::nothrow) CDynamicBuffer();
        if (m_pDynamicBuffer == nullptr) return false;
    }
    m_pDynamicBuffer->Clear();
    m_bOversized = false;
    return true;
}

bool CRTPMediaContainer::Append(const uint8_t* p, uint32_t n)
{
    // Once a frame has passed the cap, every further append fails until Clear or Renew resets the
    // flag, so the tail of a huge frame cannot start a new one halfway through.
    if (m_pDynamicBuffer == nullptr || m_bOversized) return false;
    if (n == 0) return true;
    // Summed in 64 bits so that the comparison with the cap cannot overflow.
    const int64_t need = static_cast<int64_t>(m_pDynamicBuffer->GetDataLen()) + n;
    if (need > kMaxFrameBytes) {
        // Without an end in sight the frame would grow without bound.
        m_pDynamicBuffer->Clear();
        m_bOversized = true;
        return false;
    }
    if (m_pDynamicBuffer->Reserve(static_cast<unsigned>(need), false) != QN_SUCCESS) return false;
    return m_pDynamicBuffer->AppendBuffer(p, static_cast<int>(n), false) == QN_SUCCESS;
}

bool CRTPMediaContainer::AppendStartCode()
{
    return Append(kStartCode, sizeof(kStartCode));
}

// The caller must have checked that a callback is set. The frame's pointers lead into the
// container's buffer, which the next frame reuses, so a receiver that needs the bytes later has to
// copy them.
void CRTPMediaContainer::Deliver(FrameInfo& frame)
{
    m_pFrameCallback->OnFrame(&frame, nullptr, nullptr);
    m_gBaseTime = static_cast<uint32_t>(frame.timeStamp);
}

// ---------------------------------------------------------------------------------------
// Video

CRTPVideoContainer::CRTPVideoContainer(int encodeType)
    : m_bDecodeDone(true),
      m_hParser(nullptr),
      m_bContainFrameContent(false),
      m_bInFragment(false),
      m_nVideoEncodeType(encodeType),
      m_bTimeStarted(false),
      m_nTicks(0),
      m_nLastStep(0),
      m_nVideoPrePts(0)
{
}

CRTPVideoContainer::~CRTPVideoContainer()
{
    delete m_hParser;
}

// The clock fields are left alone on purpose of continuity: frames after a dropped one carry on
// along the same time line. Setting m_bDecodeDone makes the next accepted packet start with an
// empty buffer.
void CRTPVideoContainer::Clear()
{
    CRTPMediaContainer::Clear();
    m_bDecodeDone = true;
    m_bContainFrameContent = false;
    m_bInFragment = false;
}

void CRTPVideoContainer::Push(const uint8_t* packet, unsigned len, int frameType)
{
    Payload payload;
    if (!ExtractHeader(packet, len, frameType, payload)) return;
    // This test has to follow ExtractHeader, which may itself drop the frame on a change of
    // source; the packet that brought the new source then opens a fresh buffer in this same call.
    if (m_bDecodeDone) {
        if (!Renew()) return;
        m_bDecodeDone = false;
        m_bContainFrameContent = false;
        m_bInFragment = false;
    }
    switch (m_nVideoEncodeType) {
    case QN_ENCODE_VIDEO_HI_H264:
    case QN_ENCODE_VIDEO_KV_H264:
    case QN_ENCODE_VIDEO_STD_H264: PushH264(payload.p, payload.len); break;
    case QN_ENCODE_VIDEO_KV_H265: PushH265(payload.p, payload.len); break;
    case QN_ENCODE_VIDEO_MPEG2: PushMPEG2(payload.p, payload.len); break;
    default: break;
    }
}

void CRTPVideoContainer::AppendNal(const uint8_t* p, uint32_t len, bool slice)
{
    if (len == 0) return;
    if (slice) m_bContainFrameContent = true;
    // The append results are not needed here: a frame past the cap is marked by m_bOversized, and
    // Decode drops it as a whole.
    AppendStartCode();
    Append(p, len);
}

void CRTPVideoContainer::AppendAggregated(const uint8_t* p, uint32_t len, uint32_t skip, bool h264)
{
    uint32_t pos = 0;
    while (len - pos >= 2) {
        const uint32_t size = Be16(p + pos);
        pos += 2;
        // pos never passes len, so the unsigned difference cannot wrap, and a size larger than the
        // bytes left ends the loop with the earlier units kept.
        if (size > len - pos) break;
        // The size counts the skip bytes: a size of 10 with a skip of 3 gives a 7-byte unit. A
        // unit with nothing behind its skip bytes is stepped over.
        if (size > skip) {
            const uint8_t* nal = p + pos + skip;
            AppendNal(nal, size - skip, h264 && IsH264Slice(nal[0] & 0x1F));
        }
        pos += size;
    }
}

void CRTPVideoContainer::AppendFragment(bool start, bool end, const uint8_t* header, uint32_t headerLen,
                                        const uint8_t* p, uint32_t len, bool slice)
{
    // A start fragment opens a new unit even if the previous one never saw its end. When start and
    // end are both set, the unit is complete at once and m_bInFragment stays false.
    if (start) {
        if (slice) m_bContainFrameContent = true;
        AppendStartCode();
        Append(header, headerLen);
        Append(p, len);
        m_bInFragment = !end;
        return;
    }
    // The rest of a unit whose start was lost would read as a unit of its own.
    if (!m_bInFragment) return;
    Append(p, len);
    if (end) m_bInFragment = false;
}

void CRTPVideoContainer::PushH264(const uint8_t* p, uint32_t len)
{
    // ExtractHeader lets no empty payload through, so the first byte can be read without a length
    // check.
    const uint8_t type = p[0] & 0x1F;
    if (type == 28 || type == 29) {
        if (len < 2) return;
        const bool start = (p[1] & 0x80) != 0;
        const bool end = (p[1] & 0x40) != 0;
        // A start fragment of an FU-B carries the decoding order number first.
        const uint32_t skip = type == 29 && start ? 4 : 2;
        if (len < skip) return;
        // The unit's real header is split over two bytes: the upper three bits come from the
        // indicator and the type from the fragment header. For 0x7C and 0x85 that is 0x60 | 0x05 =
        // 0x65, the start of an IDR slice.
        const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
        AppendFragment(start, end, &header, 1, p + skip, len - skip, IsH264Slice(header & 0x1F));
        return;
    }
    // Any packet that is not a fragment ends an open one, so a stray later fragment is not glued
    // onto the wrong unit.
    m_bInFragment = false;
    switch (type) {
    case 24: AppendAggregated(p + 1, len - 1, 0, true); break;
    // Types 25 to 27 have a 16-bit decoding order number behind the type byte, hence 3 bytes
    // before the first size. Inside, each unit of type 26 begins with a 1-byte order difference
    // and a 2-byte time offset, and of type 27 with a 3-byte offset, which makes the skips 3 and
    // 4. These values are passed over, so units are appended in packet order.
    case 25:
        if (len >= 3) AppendAggregated(p + 3, len - 3, 0, true);
        break;
    case 26:
        if (len >= 3) AppendAggregated(p + 3, len - 3, 3, true);
        break;
    case 27:
        if (len >= 3) AppendAggregated(p + 3, len - 3, 4, true);
        break;
    default: AppendNal(p, len, IsH264Slice(type)); break;
    }
}

void CRTPVideoContainer::PushH265(const uint8_t* p, uint32_t len)
{
    const uint8_t type = (p[0] >> 1) & 0x3F;
    if (type == 49) {
        if (len < 3) return;
        const uint8_t fu = p[2];
        // Bits 0x81 of the first byte do not belong to the type and are kept; the type between
        // them comes from the fragment header. With 0x62 and 0x93 the type is 19 and the rebuilt
        // byte 19 << 1 = 0x26. The second header byte is unchanged.
        const uint8_t header[2] = {static_cast<uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)), p[1]};
        // The slice argument is false throughout for H.265 because Decode consults
        // m_bContainFrameContent for H.264 alone.
        AppendFragment((fu & 0x80) != 0, (fu & 0x40) != 0, header, 2, p + 3, len - 3, false);
        return;
    }
    m_bInFragment = false;
    // Types up to 47 are single units and 48 is an aggregation packet behind a 2-byte header;
    // higher types other than the fragments above are ignored.
    if (type <= 47) {
        AppendNal(p, len, false);
    } else if (type == 48 && len > 2) {
        AppendAggregated(p + 2, len - 2, 0, false);
    }
}

void CRTPVideoContainer::PushMPEG2(const uint8_t* p, uint32_t len)
{
    // The video-specific header, and its MPEG-2 extension when the T bit says so.
    const uint32_t skip = (p[0] & 0x04) != 0 ? 8 : 4;
    // No start code is added, unlike for H.264 and H.265: the payload is appended as it stands
    // behind its header.
    if (len > skip) Append(p + skip, len - skip);
}

// The parser is made at the first Decode and kept for the container's life. If it cannot be made,
// Decode answers 0 before it touches the frame.
bool CRTPVideoContainer::CreateParser()
{
    if (m_hParser != nullptr) return true;
    switch (m_nVideoEncodeType) {
    case QN_ENCODE_VIDEO_HI_H264:
    case QN_ENCODE_VIDEO_KV_H264:
    case QN_ENCODE_VIDEO_STD_H264: m_hParser = new (std::nothrow) CH264ESParser(); break;
    case QN_ENCODE_VIDEO_KV_H265: m_hParser = new (std::nothrow) CH265ESParser(); break;
    case QN_ENCODE_VIDEO_MPEG2: m_hParser = new (std::nothrow) CMPEG2ESParser(); break;
    default: break;
    }
    return m_hParser != nullptr;
}

int32_t CRTPVideoContainer::FrameTime(uint32_t ts)
{
    // The first frame defines time 0, whatever its stamp.
    if (!m_bTimeStarted) {
        m_bTimeStarted = true;
        m_bSourceChanged = false;
        m_nTicks = 0;
        m_nVideoPrePts = ts;
        return 0;
    }
    // The signed 32-bit difference bridges the wrap of the stamp: from 0xFFFFFF00 to 0x00000D10 is
    // 256 + 3344 = 3600 ticks, or 40 ms. It also lets a picture shown earlier than its predecessor
    // step backwards.
    int32_t step = static_cast<int32_t>(ts - m_nVideoPrePts);
    if (m_bSourceChanged) {
        // The new source's stamps have their own origin: one frame step on from the last.
        m_bSourceChanged = false;
        step = m_nLastStep;
    } else if (step > 0) {
        // Only forward steps are remembered, since a backward step from reordering would be no use
        // as the distance to a new source's first frame.
        m_nLastStep = step;
    }
    m_nTicks += step;
    m_nVideoPrePts = ts;
    // Converting the running total, not each step, keeps rounding errors from adding up: steps of
    // 3000 ticks give 33, 66 and 100 ms.
    return static_cast<int32_t>(FloorDiv(m_nTicks * 1000, kVideoClock));
}

// Answers 0 when there is no parser or nothing to deliver, and 1 otherwise, which includes a frame
// that was dropped and H.264 data still waiting for its slices.
int CRTPVideoContainer::Decode()
{
    if (!CreateParser()) return 0;
    const bool h264 = m_nVideoEncodeType != QN_ENCODE_VIDEO_KV_H265 && m_nVideoEncodeType != QN_ENCODE_VIDEO_MPEG2;
    if (m_bOversized) {
        Clear();
        return 1;
    }
    // Parameter sets sent with a marker of their own lead the next frame.
    if (h264 && !m_bContainFrameContent) return 1;
    if (DataLen() == 0) {
        m_bDecodeDone = true;
        return 0;
    }
    // Counted before the discard test, so a frame dropped for a gap leaves a hole in frameSeq that
    // the receiver can see.
    const uint32_t seq = ++m_nVideoRTPCount;
    if (m_bDiscardFlag && m_bSequenceDisorder) {
        m_bSequenceDisorder = false;
        Clear();
        return 1;
    }
    uint8_t* data = Data();
    const uint32_t len = DataLen();
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.streamType = QN_STREAM_TYPE_RTP;
    frame.streamPointer = data;
    frame.framePointer = data;
    frame.streamLen = static_cast<int32_t>(len);
    frame.frameLen = static_cast<int32_t>(len);
    // The parser runs on a zeroed frame and before the fields below are set, because the
    // deinterlace mapping and the reorder depth use what it found.
    m_hParser->Parse(data, len, frame);
    frame.frameSubType = m_hParser->GetFrameSubType(data, len);
    frame.frameEncodeType = m_hParser->GetEncodeType();
    frame.frameSeq = static_cast<int32_t>(seq);
    frame.curChannel = static_cast<uint8_t>(m_nChannelId);
    frame.deinterlace = frame.deinterlace == 0 ? QN_DEINTERLACE_NONE : QN_DEINTERLACE_PAIR;
    // FrameTime has to run before Place below, as it moves m_nTicks on to this picture.
    frame.timeStamp = FrameTime(m_nTimestamp);
    if (m_nVideoEncodeType != QN_ENCODE_VIDEO_MPEG2) {
        m_decodeTime.SetDepth(m_hParser->ReorderDepth());
        // While Place answers false, decodeTimeFlag keeps the 0 from the memset. The ticks run on
        // across a change of source, so the decode times need no reset there.
        if (m_decodeTime.Place(m_nTicks, frame.decodeTimeStamp)) frame.decodeTimeFlag = 1;
    }
    const int rate = static_cast<int>(m_Calculate.GetFrameRate(&frame));
    // The measured rate comes first, then the rate from the options, then 25.
    frame.frameRate = rate != 0 ? rate : (m_nFrameRate != 0 ? m_nFrameRate : 25);
    if (m_pFrameCallback != nullptr) {
        Deliver(frame);
        ++m_nVideoCount;
    }
    m_bContainFrameContent = false;
    m_bDecodeDone = true;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Audio

CRTPAudioContainer::CRTPAudioContainer(int encodeType)
    : m_bDecodeDone(true),
      m_nAudioEncodeType(encodeType),
      m_nRtpAudioChannels(0),
      m_nAUPending(0),
      m_nAUSize(0),
      m_nAUTimestamp(0),
      m_bTimeStarted(false),
      m_nAudioPrePts(0),
      m_nLastStep(0),
      m_nClockBaseMs(0),
      m_nClockTicks(0),
      m_nClockRate(0),
      m_bTevikType(encodeType == QN_ENCODE_AUDIO_MP2),
      m_nTevikIntervals(0)
{
    // MPEG audio in RTP runs on a 90 kHz clock whatever its sample rate.
    m_bImmediateMode = true;
}

CRTPAudioContainer::~CRTPAudioContainer() {}

void CRTPAudioContainer::Clear()
{
    CRTPMediaContainer::Clear();
    // The units are offsets into the buffer and mean nothing once it is emptied, so both go
    // together. The clock is kept.
    m_units.clear();
    m_nAUPending = 0;
    m_bDecodeDone = true;
}

void CRTPAudioContainer::AddUnit(uint32_t offset, uint32_t len, uint32_t samples)
{
    // If the list cannot grow, the unit is left out and its bytes stay unused in the buffer; the
    // exception does not reach the caller of Push.
    try {
        m_units.push_back(Unit{offset, len, samples});
    } catch (...) {
    }
}

void CRTPAudioContainer::Push(const uint8_t* packet, unsigned len, int frameType)
{
    Payload payload;
    if (!ExtractHeader(packet, len, frameType, payload)) return;
    if (m_bDecodeDone) {
        if (!Renew()) return;
        m_units.clear();
        m_bDecodeDone = false;
    }
    switch (m_nAudioEncodeType) {
    case QN_ENCODE_AUDIO_AAC: PushAAC(payload); break;
    case QN_ENCODE_AUDIO_MP2: PushMPA(payload); break;
    default: Append(payload.p, payload.len); break;
    }
}

bool CRTPAudioContainer::AppendADTS(uint32_t auSize)
{
    // Uses the sample rate and channel count set on the container, not the ones passed to Decode,
    // so both must be set before the first AAC packet is pushed.
    const int index = AdtsRateIndex(m_nAudioSampleRate);
    const uint32_t frameLen = kAdtsHeaderLen + auSize;
    if (index < 0 || frameLen > kAdtsMaxFrame) return false;
    const uint32_t ch = static_cast<uint32_t>(m_nRtpAudioChannels) & 7;
    // Sync word without CRC, AAC-LC profile, rate index, channels, then the length spread over
    // three bytes. For 200 bytes of 44100 Hz stereo the length is 207 and the header reads FF F1
    // 50 80 19 FF FC.
    const uint8_t header[kAdtsHeaderLen] = {
        0xFF,
        0xF1,
        static_cast<uint8_t>((1 << 6) | (index << 2) | (ch >> 2)),
        static_cast<uint8_t>(((ch & 3) << 6) | (frameLen >> 11)),
        static_cast<uint8_t>((frameLen >> 3) & 0xFF),
        static_cast<uint8_t>(((frameLen & 7) << 5) | 0x1F),
        0xFC,
    };
    return Append(header, kAdtsHeaderLen);
}

// Handles two layouts: one or more whole access units in a packet, or one unit spread over several
// packets, tracked by m_nAUPending. A unit gets an ADTS header as it is appended, so it can be
// decoded on its own.
void CRTPAudioContainer::PushAAC(const Payload& payload)
{
    const uint8_t* p = payload.p;
    const uint32_t len = payload.len;
    if (len < 4) return;
    // AAC-hbr: a 16-bit length of the AU headers in bits, then 16-bit headers of a
    // 13-bit size and a 3-bit index each, then the access units.
    const uint32_t headerBits = Be16(p);
    if (headerBits == 0 || headerBits % 16 != 0) return;
    const uint32_t count = headerBits / 16;
    const uint64_t dataStart = 2 + uint64_t{count} * 2;
    if (dataStart > len) return;
    const uint8_t* data = p + dataStart;
    const uint32_t avail = len - static_cast<uint32_t>(dataStart);
    if (m_nAUPending > 0) {
        const uint32_t size = Be16(p + 2) >> 3;
        // Each fragment repeats the full size and the time stamp of its unit; only if both match
        // does the packet continue the one in progress.
        if (count == 1 && size == m_nAUSize && payload.ts == m_nAUTimestamp) {
            const uint32_t take = avail < m_nAUPending ? avail : m_nAUPending;
            Append(data, take);
            m_nAUPending -= take;
            if (m_nAUPending == 0) {
                // A fragmented unit starts only in an empty buffer, so it begins at offset 0 and
                // spans the whole buffer, ADTS header included.
                AddUnit(0, DataLen(), 0);
            } else if (payload.marker) {
                Clear();  // the access unit ended short
                m_bDecodeDone = false;
            }
            return;
        }
        // The rest of the access unit was lost: this packet starts afresh.
        Clear();
        if (!Renew()) return;
        m_bDecodeDone = false;
    }
    if (count == 1) {
        const uint32_t size = Be16(p + 2) >> 3;
        if (size > avail) {
            // A marker says the unit ends here, so a size beyond the packet is then a broken
            // packet. Data already in the buffer would spoil the offset 0 used when the last
            // fragment arrives.
            if (payload.marker || DataLen() != 0) return;
            // The ADTS header announces the full size at once, although only the first part of the
            // unit is here.
            if (!AppendADTS(size) || !Append(data, avail)) return;
            m_nAUPending = size - avail;
            m_nAUSize = size;
            m_nAUTimestamp = payload.ts;
            return;
        }
    }
    // All sizes are added up before anything is appended, so a packet whose sizes exceed its data
    // is dropped whole rather than cut in the middle.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += Be16(p + 2 + 2 * i) >> 3;
    if (total > avail) return;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = Be16(p + 2 + 2 * i) >> 3;
        // An empty unit is not delivered but still takes up its 1024 samples, since the time
        // offset follows i and not the number of units added.
        if (size == 0) continue;
        const uint32_t offset = DataLen();
        if (AppendADTS(size) && Append(data + at, size)) {
            // The third unit lies 2048 samples after the packet's time, which is 42 ms at 48 kHz.
            AddUnit(offset, kAdtsHeaderLen + size, i * kAacFrameSamples);
        }
        at += size;
    }
}

void CRTPAudioContainer::PushMPA(const Payload& payload)
{
    // Behind the 4-byte MPEG audio header, one or more whole frames.
    if (payload.len < 4) return;
    const uint32_t start = DataLen();
    if (payload.len == 4 || !Append(payload.p + 4, payload.len - 4)) return;
    const uint32_t end = DataLen();
    uint8_t* data = Data();
    uint32_t at = start;
    uint32_t samples = 0;
    while (at < end) {
        PSAudioInfo info;
        std::memset(&info, 0, sizeof(info));
        ps_parse_audio_frame(data + at, static_cast<int32_t>(end - at), PS_AUDIO_MPEG, &info);
        // A frame counts only if it begins exactly at the current position and fits in what is
        // left; otherwise the cutting stops. The positive length also guarantees that the loop
        // moves on.
        if (info.error_flag != 0 || info.frame_data != data + at || info.frame_len <= 0 ||
            static_cast<uint32_t>(info.frame_len) > end - at) {
            break;
        }
        AddUnit(at, static_cast<uint32_t>(info.frame_len), samples);
        samples += MpegFrameSamples(data + at);
        at += static_cast<uint32_t>(info.frame_len);
    }
    // Earlier packets may have left units in the list, so the offset of the last one tells whether
    // this packet added any.
    if (m_units.empty() || m_units.back().offset < start) {
        AddUnit(start, end - start, 0);  // not frames this reader can cut: passed on whole
    } else if (at < end) {
        // Bytes behind the last whole frame go along with that frame, so the packet's data is
        // passed on completely.
        m_units.back().len += end - at;
    }
}

// Measures all units as one run of bytes, from the start of the first to the end of the last,
// since a time stamp step covers the whole packet.
uint32_t CRTPAudioContainer::PacketDurationMs(int rate, int channels)
{
    if (m_units.empty()) return 0;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.frameEncodeType = m_nAudioEncodeType;
    frame.samplesPerSec = rate;
    frame.channels = channels;
    frame.streamPointer = Data() + m_units.front().offset;
    const Unit& last = m_units.back();
    frame.streamLen = static_cast<int32_t>(last.offset + last.len - m_units.front().offset);
    return static_cast<uint32_t>(CCalculateTime::GetAudioDuration(&frame));
}

// For 20 ms packets at 8000 Hz, a step of 1800 reads as 225 ms at the sample rate but 20 ms at 90
// kHz, so it fits. A step of 320 after one lost packet reads as 40 ms and 3 ms; the latter is too
// far from 20, so it does not. The division by rate relies on PacketClock having turned away rates
// of 0 or less.
void CRTPAudioContainer::NoteTevikStep(int32_t step, int rate, int channels)
{
    const int64_t duration = PacketDurationMs(rate, channels);
    if (m_bTevikType || step <= 0 || duration <= 0) return;
    const int64_t atRate = int64_t{step} * 1000 / rate;
    const int64_t at90k = int64_t{step} * 1000 / kVideoClock;
    const int64_t off = at90k > duration ? at90k - duration : duration - at90k;
    // One lost packet doubles a step at the sample rate; it does not make it fit 90 kHz.
    const bool fits = atRate > duration + 1 && off <= duration / 4 + 1;
    // One step that does not fit sets the count back to zero; steps that cannot be judged return
    // above and leave it as it is.
    m_nTevikIntervals = fits ? m_nTevikIntervals + 1 : 0;
    if (m_nTevikIntervals >= 3) m_bTevikType = true;
}

int64_t CRTPAudioContainer::PacketClock(uint32_t ts, int rate, int channels)
{
    // Without a usable rate the clock neither starts nor moves.
    if (rate <= 0) return 0;
    if (!m_bTimeStarted) {
        m_bTimeStarted = true;
        m_bSourceChanged = false;
        m_nAudioPrePts = ts;
        m_nClockBaseMs = 0;
        m_nClockTicks = 0;
        m_nClockRate = m_bTevikType ? kVideoClock : rate;
        return 0;
    }
    int32_t step = static_cast<int32_t>(ts - m_nAudioPrePts);
    if (m_bSourceChanged) {
        m_bSourceChanged = false;
        // The difference to the old source's stamp has no meaning, so the last forward step stands
        // in for it, and it is not used to judge the clock rate.
        step = m_nLastStep;
    } else {
        if (step > 0) m_nLastStep = step;
        NoteTevikStep(step, rate, channels);
    }
    const int64_t clockRate = m_bTevikType ? kVideoClock : rate;
    if (clockRate != m_nClockRate) {
        // A switch to 90 kHz reads every tick so far at 90 kHz; a new sample rate counts
        // on from the time reached.
        if (!m_bTevikType || m_nClockRate == kVideoClock) {
            // Banks the time reached so far: 16000 ticks at 8000 Hz become 2000 ms in the base. In
            // a switch to 90 kHz this is skipped and the ticks are kept, so after three steps of
            // 1800 the clock reads 5400 ticks as 60 ms rather than 675.
            m_nClockBaseMs += FloorDiv(m_nClockTicks * 1000, m_nClockRate);
            m_nClockTicks = 0;
        }
        m_nClockRate = clockRate;
    }
    m_nClockTicks += step;
    m_nAudioPrePts = ts;
    return m_nClockTicks;
}

int32_t CRTPAudioContainer::ClockMs(int64_t ticks, uint32_t samples, int rate) const
{
    if (rate <= 0 || m_nClockRate <= 0) return 0;
    // Samples are converted to ticks when the clock does not run at the sample rate: 1024 samples
    // at 48 kHz are 1920 ticks at 90 kHz. The clock itself does not move, so every frame of a
    // packet is placed from the same tick count.
    const int64_t extra = m_nClockRate == rate ? samples : int64_t{samples} * m_nClockRate / rate;
    return static_cast<int32_t>(m_nClockBaseMs + FloorDiv((ticks + extra) * 1000, m_nClockRate));
}

int CRTPAudioContainer::Decode(int sampleRate, int channels)
{
    if (m_pDynamicBuffer == nullptr || m_bDecodeDone) return 0;
    // Tested before the pending check, so an access unit with a packet missing is dropped instead
    // of waiting for its rest. The count goes up once to leave a hole in frameSeq.
    if (m_bDiscardFlag && m_bSequenceDisorder) {
        m_bSequenceDisorder = false;
        ++m_nAudioRTPCount;
        Clear();
        return 1;
    }
    // The access unit is still incomplete. m_bDecodeDone stays false, so the next Push appends to
    // the same buffer.
    if (m_nAUPending > 0) return 0;
    const bool aac = m_nAudioEncodeType == QN_ENCODE_AUDIO_AAC;
    // Codecs without a framing of their own here deliver the whole buffer as one unit. PCM16 with
    // an odd byte count is not cut: the frame stays open and the next payload joins it.
    if (!aac && m_nAudioEncodeType != QN_ENCODE_AUDIO_MP2 && DataLen() > 0) {
        if (m_nAudioEncodeType == QN_ENCODE_AUDIO_PCM16 && DataLen() % 2 != 0) return 0;
        m_units.clear();
        AddUnit(0, DataLen(), 0);
    }
    if (m_units.empty()) {
        m_bDecodeDone = true;
        return 0;
    }
    // Called once per packet and only now that the units are known, because judging the clock rate
    // needs the packet's duration.
    const int64_t at = PacketClock(m_nTimestamp, sampleRate, channels);
    uint8_t* data = Data();
    for (const Unit& unit : m_units) {
        uint8_t* bytes = data + unit.offset;
        if (m_nAudioEncodeType == QN_ENCODE_AUDIO_PCM16) {
            // 16-bit samples travel big-endian in RTP; each pair of bytes is swapped in place
            // before delivery.
            for (uint32_t i = 0; i + 1 < unit.len; i += 2) std::swap(bytes[i], bytes[i + 1]);
        }
        FrameInfo frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.streamType = QN_STREAM_TYPE_RTP;
        frame.streamPointer = bytes;
        frame.framePointer = bytes;
        frame.streamLen = static_cast<int32_t>(unit.len);
        frame.frameLen = static_cast<int32_t>(unit.len);
        frame.frameEncodeType = m_nAudioEncodeType;
        frame.samplesPerSec = sampleRate;
        frame.channels = channels;
        frame.bitsPerSample = m_nAudioEncodeType == QN_ENCODE_AUDIO_PCM ? 8 : 16;
        frame.totalChannels = static_cast<uint8_t>(m_nChannelCount);
        frame.curChannel = static_cast<uint8_t>(m_nChannelId);
        // Counts delivered units, not packets: a packet with three AAC units uses three numbers.
        frame.frameSeq = static_cast<int32_t>(++m_nAudioRTPCount);
        frame.timeStamp = ClockMs(at, unit.samples, sampleRate);
        if (m_pFrameCallback != nullptr) {
            Deliver(frame);
            ++m_nAudioCount;
        }
    }
    m_bDecodeDone = true;
    return 1;
}

// ---------------------------------------------------------------------------------------

CRTPMediaContainer* CreateVideoMediaContainer(int encodeType)
{
    // The caller owns the container and deletes it through the base class. Null also comes back
    // when memory runs out, not only for another codec.
    switch (encodeType) {
    case QN_ENCODE_VIDEO_HI_H264:
    case QN_ENCODE_VIDEO_KV_H264:
    case QN_ENCODE_VIDEO_STD_H264:
    case QN_ENCODE_VIDEO_MPEG2:
    case QN_ENCODE_VIDEO_KV_H265: return new (std::nothrow) CRTPVideoContainer(encodeType);
    default: return nullptr;
    }
}

CRTPMediaContainer* CreateAudioMediaContainer(int encodeType)
{
    // Only these codec numbers are accepted. Of them, Push gives AAC and MP2 their own
    // depacketising, and the rest have their payload passed on as received, apart from the byte
    // swap for PCM16.
    const bool taken = (encodeType >= 7 && encodeType <= 16) || encodeType == 22 ||
                       (encodeType >= 25 && encodeType <= 33) || encodeType == 48;
    return taken ? new (std::nothrow) CRTPAudioContainer(encodeType) : nullptr;
}

}}  // namespace Kavro::Quarn
