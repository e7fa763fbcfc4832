/*
 * Collects the payloads of one PID's transport packets into a frame buffer and hands each finished
 * audio or video frame to the callback. Init or Update sets kind and codec and makes the video
 * parser; after that every packet goes through Input. A frame closes only when a later PES head
 * arrives, so the held bytes belong to m_nCurPes while m_nNextPes describes the newcomer, and the
 * old frame must go out before the new body is appended. FlushBuffer hands out what is still held,
 * at the end or when the buffer reaches its cap.
 */
#include "StreamAnalzyer/MPEG-2/TsChnStream.h"

#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {
// First sizes of a stream's frame buffer: a typical video picture, or a few audio
// frames (an ADTS frame has at most 8191 bytes). Larger frames double it.
const unsigned kFirstVideoBuffer = 65536;
const unsigned kFirstAudioBuffer = 8192;
// Indexed by the four-bit sampling index of an ADTS header; index 3, for instance, gives 48000.
const int32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// The position travels as a number inside the callback's user pointer. The receiver has to cast it
// back and must not dereference it.
void* AsUser(int64_t position) { return reinterpret_cast<void*>(static_cast<intptr_t>(position)); }
}  // namespace

CTsChnStream::CTsChnStream(int program, int pid, int index)
    : m_nPID(pid), m_nStreamID(index), m_nProgNumber(program)
{
    // A zeroed PTS counts as "no time", so until a first PES has been taken StampTimes yields 0.
    std::memset(&m_nCurPes, 0, sizeof m_nCurPes);
    std::memset(&m_nNextPes, 0, sizeof m_nNextPes);
    std::memset(&m_nAudioInfo, 0, sizeof m_nAudioInfo);
    std::memset(&m_frameInfo, 0, sizeof m_frameInfo);
    std::memset(&m_VideoframeInfo, 0, sizeof m_VideoframeInfo);
    std::memset(&m_lastTime, 0, sizeof m_lastTime);
}

CTsChnStream::~CTsChnStream()
{
    delete m_pESParser;
}

uint8_t* CTsChnStream::FrameData() const { return m_frames.Data(); }

int CTsChnStream::FrameLen() const { return m_frames.Len(); }

void CTsChnStream::DropFrame() { m_frames.Drop(); }

// Called after the callback has returned, because the record points straight into this buffer
// while the callback runs.
void CTsChnStream::EndFrame()
{
    if (m_bKeepFrames)
        m_frames.Keep();
    else
        m_frames.Drop();
}

void CTsChnStream::ReleaseFrames() { m_frames.Release(); }

// Does nothing for audio or when a parser exists, so a codec change has to delete the old one and
// null the pointer first. A codec without a case, or a failed allocation, leaves the pointer null,
// and the users of the parser test for that.
void CTsChnStream::MakeParser()
{
    if (m_nFrameType != QN_FRAME_TYPE_VIDEO || m_pESParser != nullptr) return;
    switch (m_nEncodeType) {
    case QN_ENCODE_VIDEO_MPEG4: m_pESParser = new (std::nothrow) CMPEG4ESParser(); break;
    case QN_ENCODE_VIDEO_KV_H264: m_pESParser = new (std::nothrow) CH264ESParser(); break;
    case QN_ENCODE_VIDEO_MPEG2: m_pESParser = new (std::nothrow) CMPEG2ESParser(); break;
    case QN_ENCODE_VIDEO_KV_H265: m_pESParser = new (std::nothrow) CH265ESParser(); break;
    default: break;
    }
}

int CTsChnStream::Init(int kind, int codec, IFrameCallBack* callback)
{
    m_nFrameType = kind;
    m_nEncodeType = codec;
    m_pFrameCallBack = callback;
    MakeParser();
    return QN_SUCCESS;
}

// Calling this again with the same kind and codec leaves the held bytes and the parser alone. When
// the video codec or the kind changes, the held bytes are dropped undelivered, since the new
// parser could not read them.
int CTsChnStream::Update(int kind, int codec)
{
    if (kind != m_nFrameType) {
        DropFrame();
        delete m_pESParser;
        m_pESParser = nullptr;
        m_bIsStartOfFrame = false;
        m_bPreParse = false;
        // Any other kind keeps the former kind and codec; MakeParser below then builds a fresh
        // parser for that former video codec.
        if (kind == QN_FRAME_TYPE_VIDEO || kind == QN_FRAME_TYPE_AUDIO) {
            m_nFrameType = kind;
            m_nEncodeType = codec;
        }
    } else if (codec != m_nEncodeType) {
        if (kind == QN_FRAME_TYPE_VIDEO) {
            DropFrame();
            delete m_pESParser;
            m_pESParser = nullptr;
            m_bIsStartOfFrame = false;
            m_bPreParse = false;
        }
        m_nEncodeType = codec;
    }
    MakeParser();
    return QN_SUCCESS;
}

// Finds the payload behind the four-byte header and the optional adaptation field. When there is
// none, it leaves a null pointer and length 0, which callers rely on instead of the return value.
bool CTsChnStream::GetPayload(const uint8_t* packet, const uint8_t*& payload, int& length)
{
    payload = nullptr;
    length = 0;
    const int afc = (packet[3] >> 4) & 3;
    if (afc == 1) {
        payload = packet + 4;
        length = 184;
        return true;
    }
    if (afc == 3) {
        const int afl = packet[4];
        // At least one payload byte must remain: length 182 leaves 1 byte. With 7, the payload
        // starts at byte 12 and has 176 bytes, ending exactly at 188.
        if (afl > 182) return false;
        payload = packet + 5 + afl;
        length = 183 - afl;
        return true;
    }
    return false;
}

// An empty payload is a success, so packets that carry only an adaptation field pass through. The
// flush happens before the append, so the cap holds for the bytes already collected.
int CTsChnStream::Append(const uint8_t* data, int length)
{
    if (length <= 0) return QN_SUCCESS;
    // A stream that never shows a frame boundary (a codec without parser, or endless
    // garbage) is handed out in blocks of at most kMaxFrameLen instead of growing on.
    if (static_cast<int64_t>(FrameLen()) + length > kMaxFrameLen) FlushBuffer();
    // The block comes with the first payload, once the stream's kind is known.
    m_frames.SetFirstSize(m_nFrameType == QN_FRAME_TYPE_AUDIO ? kFirstAudioBuffer : kFirstVideoBuffer);
    return m_frames.Append(data, length) == QN_SUCCESS ? QN_SUCCESS : QN_ERROR_SYSTEM_OUT_OF_MEMORY;
}

bool CTsChnStream::IsNextFrameStart(const uint8_t* data, int length)
{
    if (m_pESParser == nullptr || length <= 0) return false;
    switch (m_nEncodeType) {
    case QN_ENCODE_VIDEO_KV_H264:
    case QN_ENCODE_VIDEO_MPEG4:
    case QN_ENCODE_VIDEO_KV_H265:
    case QN_ENCODE_VIDEO_MPEG2: return m_pESParser->IsNextFrame(data, static_cast<uint32_t>(length));
    default: return false;
    }
}

// Records which input bytes the current frame came from, with inclusive ends. Ranges 0 to 187 and
// 188 to 375 merge into 0 to 375; a gap, such as packets of another PID in between, opens a new
// range.
void CTsChnStream::SetPesPos(int64_t start, int64_t end)
{
    if (!m_lsPerFramePos.empty() && m_lsPerFramePos.back().end + 1 == start) {
        m_lsPerFramePos.back().end = end;
        return;
    }
    TsPosRange r;
    r.start = start;
    r.cur = start;
    r.end = end;
    try {
        m_lsPerFramePos.push_back(r);
    } catch (...) {
    }
}

void CTsChnStream::FillAudio(FrameInfo& record)
{
    const uint8_t* buf = FrameData();
    const int len = FrameLen();
    // These defaults stand unless the codec branch below finds something better in the frame
    // itself.
    record.frameType = QN_FRAME_TYPE_AUDIO;
    record.channels = 1;
    record.bitsPerSample = 16;
    record.samplesPerSec = 16000;
    record.audioBitrate = 16000;
    if (m_nEncodeType == QN_ENCODE_AUDIO_G711A || m_nEncodeType == QN_ENCODE_AUDIO_G711U) {
        record.samplesPerSec = 8000;
    } else if (m_nEncodeType == QN_ENCODE_AUDIO_AAC) {
        if (len >= 4) {
            // The channel count straddles two bytes of the ADTS header. With buf[2] = 0x4C and
            // buf[3] = 0x80 this gives 2 channels, and the index below becomes 3, so 48000 Hz.
            record.channels = ((buf[2] & 1) << 2) | (buf[3] >> 6);
            const int index = (buf[2] & 0x3C) >> 2;
            // Indexes 12 to 15 have no entry in the table and keep the default of 16000.
            if (index <= 11) record.samplesPerSec = kAacRates[index];
        }
    } else if (m_nEncodeType == QN_ENCODE_AUDIO_MP2) {
        std::memset(&m_nAudioInfo, 0, sizeof m_nAudioInfo);
        if (len > 0) ps_parse_audio_frame(const_cast<uint8_t*>(buf), len, PS_AUDIO_MPEG, &m_nAudioInfo);
        // The parsed values are taken only if the parser found a frame and reported no error;
        // otherwise the defaults stay.
        if (len > 0 && m_nAudioInfo.frame_data != nullptr && m_nAudioInfo.error_flag == 0) {
            record.audioBitrate = static_cast<uint32_t>(m_nAudioInfo.bit_rate);
            record.samplesPerSec = m_nAudioInfo.sample_rate;
            record.bitsPerSample = m_nAudioInfo.bit_depth;
            record.channels = m_nAudioInfo.channels;
        }
    }
}

void CTsChnStream::StampTimes(FrameInfo& record)
{
    // A PES without a PTS reads as 0 and stays off the time line. Once the stream carried a
    // DTS, a PES with the PTS alone decodes at its PTS.
    record.timeStamp = m_nCurPes.pts != 0 ? m_pTimeLine->PlaceMs(m_nCurPes.pts) : 0;
    // Set before it is read on the next line, so the first PES with a DTS already gets a decode
    // time.
    if (m_nCurPes.hasDts) m_bDecodeTimes = true;
    record.decodeTimeFlag = m_bDecodeTimes && m_nCurPes.pts != 0 ? 1 : 0;
    record.decodeTimeStamp = 0;
    if (record.decodeTimeFlag == 1)
        record.decodeTimeStamp = m_nCurPes.hasDts ? m_pTimeLine->PlaceMs(m_nCurPes.dts) : record.timeStamp;
}

void CTsChnStream::StampRate(FrameInfo& record)
{
    // The DTS is preferred because PTS values can go backwards from picture to picture when there
    // are B-pictures. A PES with neither is not fed.
    if (m_nCurPes.hasDts || m_nCurPes.pts != 0) m_rate.Feed(m_nCurPes.hasDts ? m_nCurPes.dts : m_nCurPes.pts);
    record.rateValue = m_rate.Value();
    record.rateDenominator = m_rate.Denominator();
}

// Completes a record the caller has zeroed and perhaps filled from the parser, then delivers it.
// It must run while m_nCurPes still describes the held bytes.
void CTsChnStream::BuildFrame(int rate, FrameInfo& record)
{
    record.streamType = QN_STREAM_TYPE_TS;
    record.streamPointer = FrameData();
    record.framePointer = record.streamPointer;
    record.streamLen = FrameLen();
    record.frameLen = record.streamLen;
    StampTimes(record);
    record.programNum = static_cast<uint16_t>(m_nProgNumber);
    record.frameEncodeType = m_nEncodeType;
    if (m_nFrameType == QN_FRAME_TYPE_AUDIO) {
        FillAudio(record);
        if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(&record, nullptr, AsUser(m_nAudioFramePos));
    } else {
        record.frameType = QN_FRAME_TYPE_VIDEO;
        StampRate(record);
        // A rate from the parser wins, then the one measured from the PTS distance, then 25.
        if (rate > 0 && record.frameRate == 0) record.frameRate = rate;
        if (record.frameRate == 0) record.frameRate = 25;
        record.deinterlace = 2;
        if (record.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) m_bKeyFrameExist = true;
        if (m_bKeyFrameExist) {
            fillPFrameByKeyFrameInfo(record);
            record.curChannel = static_cast<uint8_t>(m_nStreamID);
            if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(&record, nullptr, AsUser(m_nFramePos));
        }
        m_bIsStartOfFrame = false;
        m_bPreParse = false;
    }
    EndFrame();
}

int CTsChnStream::InputPacket(int pid, const uint8_t* packet, int length, const QN_TIME& time, int64_t position)
{
    return Input(pid, packet, length, time, position, false, 0, 0);
}

// Takes the packet's byte range instead of a single position; the ranges are collected in
// m_lsPerFramePos and the callback position is not updated.
int CTsChnStream::InputPacketEx(int pid, const uint8_t* packet, int length, const QN_TIME& time, int64_t start,
                                int64_t end)
{
    return Input(pid, packet, length, time, 0, true, start, end);
}

// A packet whose unit start carries a readable PES head may close the held frame and open a new
// one. Any other packet just adds its payload.
int CTsChnStream::Input(int pid, const uint8_t* packet, int length, const QN_TIME& time, int64_t position,
                        bool fileSide, int64_t start, int64_t end)
{
    if (length != kPacketSize || packet == nullptr || pid != m_nPID) return QN_ERROR_PARAMETER;
    m_lastTime = time;
    const int cc = packet[3] & 0x0F;
    if (m_nInit && cc != (m_nCounter & 0x0F)) m_bErrorFlag = true;
    // Holds the counter expected next, modulo 16: after 15 comes 0.
    m_nCounter = (cc + 1) & 0x0F;

    const uint8_t* payload = nullptr;
    int payloadLen = 0;
    GetPayload(packet, payload, payloadLen);
    const bool unitStart = (packet[1] & 0x40) != 0;
    if (unitStart && payloadLen > 0 && CPESPacket::ParsePes(payload, payloadLen, &m_nNextPes) == QN_SUCCESS) {
        m_nInit = true;
        // PTS ticks run at 90 kHz. A distance of 3600 gives 250, then 255 / 10 = 25 frames; 3003
        // gives 299, then 30. The comparison also keeps the divisor above zero, and a PES without
        // a PTS leaves the old rate.
        if (m_nNextPes.pts > m_nCurPes.pts) {
            const uint64_t d = m_nNextPes.pts - m_nCurPes.pts;
            m_nRate = static_cast<int32_t>((900000 / d + 5) / 10);
        }
        const int offset = m_nNextPes.payloadOffset;
        // A PES header reaching past this packet gives an empty body, so no byte beyond the packet
        // is read.
        const uint8_t* body = payload + (offset < payloadLen ? offset : payloadLen);
        const int bodyLen = offset < payloadLen ? payloadLen - offset : 0;
        const uint8_t* buf = FrameData();
        const int held = FrameLen();
        bool startsFrame = true;
        if (m_nFrameType == QN_FRAME_TYPE_AUDIO) {
            // For audio every PES head ends the held data, with no look at the content, so one PES
            // becomes one record.
            if (held > 0) {
                std::memset(&m_frameInfo, 0, sizeof m_frameInfo);
                m_frameInfo.frameTime = time;
                BuildFrame(m_nRate, m_frameInfo);
                if (fileSide) m_lsPerFramePos.clear();
            }
            // Set only after BuildFrame, which still delivers the previous frame with its own
            // position.
            if (!fileSide) m_nAudioFramePos = position;
        } else {
            if (!m_bIsStartOfFrame && held > 0 && m_pESParser != nullptr)
                m_bIsStartOfFrame = m_pESParser->IsFullFrame(const_cast<uint8_t*>(buf), static_cast<uint32_t>(held));
            // The held picture is parsed once, even if more PES packets extend it; a failed parse
            // is tried again at the next PES head. The flag is set only with a parser present and
            // cleared when Update deletes it, so no null test is needed here.
            if (m_bIsStartOfFrame && !m_bPreParse) {
                std::memset(&m_VideoframeInfo, 0, sizeof m_VideoframeInfo);
                m_VideoframeInfo.frameSubType = -1;
                if (m_pESParser->Parse(const_cast<uint8_t*>(buf), static_cast<uint32_t>(held), m_VideoframeInfo) == 0) {
                    m_VideoframeInfo.frameSubType =
                        m_pESParser->GetFrameSubType(const_cast<uint8_t*>(buf), static_cast<uint32_t>(held));
                    m_bPreParse = true;
                }
            }
            // An MPEG-2 PES that repeats the current PTS goes on with the same picture.
            const bool samePicture = m_nEncodeType == QN_ENCODE_VIDEO_MPEG2 && m_nNextPes.pts == m_nCurPes.pts && held > 0;
            startsFrame = IsNextFrameStart(body, bodyLen) && !samePicture;
            // With nothing held, the body opens a frame whatever it contains, so that its times
            // and position are recorded.
            if (held == 0) startsFrame = true;
            if (m_bIsStartOfFrame && startsFrame && held > 0) {
                m_VideoframeInfo.frameTime = time;
                BuildFrame(m_nRate, m_VideoframeInfo);
                if (fileSide) m_lsPerFramePos.clear();
            }
            m_bIsNextFrameStart = startsFrame;
            if (startsFrame && !fileSide) m_nFramePos = position;
        }
        // Comes after the list was cleared for a delivered frame, so this packet's range counts
        // toward the new one.
        if (fileSide) SetPesPos(start, end);
        // Has to precede the change of m_nCurPes: the append may flush held bytes, and those need
        // their own times.
        const int rc = Append(body, bodyLen);
        // When a picture spans several PES packets, the times of the first one are kept for the
        // whole frame.
        if (startsFrame) {
            m_nCurPes = m_nNextPes;
            std::memset(&m_nNextPes, 0, sizeof m_nNextPes);
        }
        m_bErrorFlag = false;
        return rc;
    }
    // Bytes before the first readable PES head belong to a unit whose start was not received and
    // are dropped.
    if (!m_nInit) return QN_SUCCESS;
    if (fileSide) SetPesPos(start, end);
    return Append(payload, payloadLen);
}

int CTsChnStream::FlushBuffer()
{
    if (FrameLen() <= 0) return QN_SUCCESS;
    FrameInfo record;
    std::memset(&record, 0, sizeof record);
    uint8_t* buf = FrameData();
    const uint32_t len = static_cast<uint32_t>(FrameLen());
    record.streamType = QN_STREAM_TYPE_TS;
    record.streamPointer = buf;
    record.framePointer = buf;
    record.streamLen = static_cast<int32_t>(len);
    record.frameLen = static_cast<int32_t>(len);
    record.programNum = static_cast<uint16_t>(m_nProgNumber);
    record.frameEncodeType = m_nEncodeType;
    StampTimes(record);
    record.frameTime = m_lastTime;
    if (m_nFrameType == QN_FRAME_TYPE_AUDIO) {
        FillAudio(record);
    } else {
        record.frameType = QN_FRAME_TYPE_VIDEO;
        record.deinterlace = 2;
        record.frameSubType = -1;
        record.curChannel = static_cast<uint8_t>(m_nStreamID);
        if (m_pESParser != nullptr) {
            m_pESParser->Parse(buf, len, record);
            if (record.frameRate == 0) record.frameRate = 25;
            record.frameSubType = m_pESParser->GetFrameSubType(buf, len);
            record.frameEncodeType = m_pESParser->GetEncodeType();
        }
        // Here the measured rate takes precedence over the parser's, and 25 fills in when neither
        // is known.
        if (m_nRate > 0) record.frameRate = m_nRate;
        if (record.frameRate == 0) record.frameRate = 25;
        StampRate(record);
        fillPFrameByKeyFrameInfo(record);
    }
    if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(&record, nullptr, AsUser(m_nFramePos));
    EndFrame();
    m_bIsStartOfFrame = false;
    m_bPreParse = false;
    m_lsPerFramePos.clear();
    return QN_SUCCESS;
}

// Discards the held bytes without delivering them, since they come from the place before the seek.
// The next PES head then finds an empty buffer and opens a frame.
void CTsChnStream::SeekClear()
{
    DropFrame();
    m_nFramePos = 0;
    m_nAudioFramePos = 0;
    m_bIsStartOfFrame = false;
}

// Probes for the type of a picture without building a record. Payloads gather until the next PES
// head, when the parser judges what is held; a subType of -1 with success means more packets are
// needed.
int CTsChnStream::ParseVideoSubType(int pid, const uint8_t* packet, int length, int& subType)
{
    subType = -1;
    if (packet == nullptr || length != kPacketSize || pid != m_nPID) return QN_ERROR_PARAMETER;
    const uint8_t* payload = nullptr;
    int payloadLen = 0;
    GetPayload(packet, payload, payloadLen);
    const bool unitStart = (packet[1] & 0x40) != 0;
    PesInfo pes;
    const bool head = unitStart && payloadLen > 0 && CPESPacket::ParsePes(payload, payloadLen, &pes) == QN_SUCCESS;
    if (head) {
        const int held = FrameLen();
        if (m_pESParser != nullptr && held > 0)
            subType = m_pESParser->GetFrameSubType(FrameData(), static_cast<uint32_t>(held));
        // Once the type is known the buffer is emptied, and this packet's own payload is not
        // stored.
        if (subType != -1) {
            DropFrame();
            return QN_SUCCESS;
        }
        m_nInit = true;
        // The payload goes in with its PES header, which Input would strip. If the type was still
        // unknown, the older bytes stay in front of it.
        return Append(payload, payloadLen);
    }
    if (unitStart) {
        // A PES head that does not parse.
        return m_nInit ? Append(payload, payloadLen) : QN_SUCCESS;
    }
    // Continuation packets count only after a PES head has put something into the buffer.
    if (m_nInit && FrameLen() > 0) return Append(payload, payloadLen);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
