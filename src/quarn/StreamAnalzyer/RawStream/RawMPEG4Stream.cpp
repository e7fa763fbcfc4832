/*
 * Splits a stream of MPEG-4 video frames and interleaved audio blocks into frames. CheckFrameID
 * notes the mark that was found, and BuildFrame uses it to choose between the two kinds. An audio
 * block gives its length in its head, which FrameVerify checks against the next mark; a video
 * frame has no length, so its end is searched for. When that search runs out of data, the position
 * and the fields read from the heads are kept for the next call.
 */
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

#include <cstring>

#include "StreamAnalzyer/RawStream/RawFrameHelper.h"

namespace Kavro { namespace Quarn {

// BuildAudioBlock keeps the index within 0 to 13, so a change of the table's size needs a change
// there too.
const int gsk_AudioSampleMap[14] = {8000,  4000,  8000,  11025, 16000,  20000,  22050,
                                    32000, 44100, 48000, 96000, 128000, 192000, 64000};

namespace {

const uint32_t kAudioMark = 0x1F0;

bool IsMark(uint32_t v) { return v == 0x100 || v == 0x101 || v == 0x1B0 || v == 0x1B6 || v == kAudioMark; }

}  // namespace

// The bits are five of hours, six of minutes, one skipped and six of seconds. The bytes 08 50 C0
// give 1 h, 2 min, 3 s, thus a time stamp of 3723000.
void ReadGroupTime(uint8_t b0, uint8_t b1, uint8_t b2, FrameInfo& frame) {
    QN_TIME t;
    std::memset(&t, 0, sizeof(t));
    t.nHour = b0 >> 3;
    t.nMinute = ((b0 & 7) << 3) | (b1 >> 5);
    t.nSecond = ((b1 & 0x0F) << 2) | (b2 >> 6);
    frame.frameTime = t;
    frame.timeStamp = ((t.nHour * 60 + t.nMinute) * 60 + t.nSecond) * 1000;
}

CRawMPEG4Stream::CRawMPEG4Stream() : m_nWidth(0), m_nHeight(0), m_bFlushing(false), m_flushMark{0x00, 0x00, 0x01, 0xF0} {
    std::memset(&m_headFrame, 0, sizeof(m_headFrame));
}

int CRawMPEG4Stream::GetType() { return QN_STREAM_TYPE_RAW_MPEG4; }

// Has a side effect BuildFrame depends on: the accepted mark is stored and later selects audio or
// video. IsBorderID makes the same test without storing, so it can probe other places.
bool CRawMPEG4Stream::CheckFrameID(int scanID) {
    if (!IsMark(static_cast<uint32_t>(scanID))) return false;
    m_nScanID = scanID;
    return true;
}

bool CRawMPEG4Stream::IsBorderID(int scanID) { return IsMark(static_cast<uint32_t>(scanID)); }

bool CRawMPEG4Stream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    if (static_cast<uint32_t>(m_nScanID) == kAudioMark) return BuildAudioFrame(logicData, frameStartPos, frame);
    return BuildVideoFrame(logicData, frameStartPos, frame);
}

// Builds an audio frame from a head of headLen bytes and the payload after it; both head variants
// share the first eight bytes, the only ones read here. Answers false, to wait for more, while the
// block or the four bytes after it are incomplete.
bool CRawMPEG4Stream::BuildAudioBlock(CLogicData* logicData, int frameStartPos, FrameInfo& frame, int headLen) {
    const int64_t size = logicData->Size();
    if (size - frameStartPos < headLen) return false;
    uint8_t* head = logicData->GetData(frameStartPos, headLen);
    if (head == nullptr) return false;
    // Low byte first, and without the head: 40 01 means 320 payload bytes, so an eight-byte head
    // needs 332 bytes with the next mark.
    const int dataLen = head[6] | (head[7] << 8);
    // The block and the next mark must be in the data.
    if (size - frameStartPos < static_cast<int64_t>(dataLen) + headLen + 4) return false;
    uint8_t* p = logicData->GetData(frameStartPos, dataLen + headLen);
    if (p == nullptr) return false;
    // The index is corrected in the buffer itself, so the delivered head carries 0 as well, and
    // the rate becomes 8000.
    if (p[5] == 0 || p[5] > 13) p[5] = 0;
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    frame.streamType = QN_STREAM_TYPE_AUDIO;
    frame.streamLen = dataLen;
    frame.frameLen = dataLen + headLen;
    frame.samplesPerSec = gsk_AudioSampleMap[p[5]];
    frame.channels = 1;
    frame.frameEncodeType = p[4];
    frame.bitsPerSample = (p[4] == QN_ENCODE_AUDIO_TALK || p[4] == QN_ENCODE_AUDIO_PCM) ? 8 : 16;
    frame.frameSeq = ++m_nAudioFrameNumber;
    frame.framePointer = p;
    frame.streamPointer = p + headLen;
    return true;
}

bool CRawMPEG4Stream::BuildAudioFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame) {
    return BuildAudioBlock(logicData, frameStartPos, frame, sizeof(KVOLD_STREAM_AUDIO_HEADER));
}

// Tells whether a mark stands right behind the block; too little data counts as no. The sum is
// made in 64 bits so that it cannot overflow.
bool CRawMPEG4Stream::FrameLengthVerify(CLogicData* logicData, int frameStartPos, int frameLen) {
    const int64_t next = static_cast<int64_t>(frameStartPos) + frameLen;
    if (next + 4 > logicData->Size()) return false;
    const uint32_t v = (uint32_t(logicData->GetByte(static_cast<int>(next))) << 24) |
                       (uint32_t(logicData->GetByte(static_cast<int>(next + 1))) << 16) |
                       (uint32_t(logicData->GetByte(static_cast<int>(next + 2))) << 8) |
                       logicData->GetByte(static_cast<int>(next + 3));
    return IsMark(v);
}

// Video frames pass, since their end was found at a mark. An audio block whose length leads to no
// mark is flagged and cut to the four bytes of its own mark.
bool CRawMPEG4Stream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&) {
    if (frame.frameType != QN_FRAME_TYPE_AUDIO) return true;
    if (!FrameLengthVerify(logicData, frameStartPos, frame.frameLen)) {
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        frame.frameLen = 4;
        return false;
    }
    return true;
}

int CRawMPEG4Stream::ReadHeads(CLogicData* logicData, int frameStartPos, FrameInfo& frame) {
    const int size = logicData->Size();
    const int peek = size - frameStartPos < kMinFrameBytes ? size - frameStartPos : kMinFrameBytes;
    uint8_t* head = logicData->GetData(frameStartPos, peek);
    if (head == nullptr) return -1;
    // The size is stored only on success; BuildVideoFrame puts the stored size into each frame, so
    // frames without one get the last known.
    if (m_mpeg4ESParser.Parse(head, static_cast<uint32_t>(peek), frame) == 0) {
        m_nWidth = frame.width;
        m_nHeight = frame.height;
    }
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    // Starts with all bits set so that no code can match before four bytes were shifted in.
    uint32_t value = 0xFFFFFFFFu;
    bool rateFound = false;
    // The heads at the start of the frame come first; the frame's end is searched after
    // them, from tail on, for the first mark.
    int tail = -1;
    for (int j = frameStartPos; j < size && tail < 0; ++j) {
        value = (value << 8) | logicData->GetByte(j);
        if (j < frameStartPos + 3) continue;
        if (value == 0x120) {
            uint8_t block[20];
            // Bytes not here yet are read as zero, so the parser gets 20 bytes in any case.
            std::memset(block, 0, sizeof(block));
            const int avail = size - (j + 1) < 20 ? size - (j + 1) : 20;
            for (int k = 0; k < avail; ++k) block[k] = logicData->GetByte(j + 1 + k);
            m_mpeg4ESParser.ParseBlock20(block, frame, rateFound);
        } else if (value == 0x1B3) {
            if (j + 3 < size) ReadGroupTime(logicData->GetByte(j + 1), logicData->GetByte(j + 2),
                                            logicData->GetByte(j + 3), frame);
            j += 3;
            // The skipped bytes never went through value; the reset keeps older bytes from joining
            // those after them into a false code.
            value = 0xFFFFFFFFu;
        } else if (value == 0x1B2) {
            if (!rateFound && j + 7 < size) {
                const uint8_t r = logicData->GetByte(j + 7);
                // Values 1 to 100 are taken as they are, 255 means 1, and 0 or 101 to 254 become
                // 25.
                frame.frameRate = (r == 0 || (r > 100 && r != 255)) ? 25 : (r == 255 ? 1 : r);
            }
            j += 7;
            value = 0xFFFFFFFFu;
        } else if (value == 0x1B6) {
            if (j + 1 < size) {
                static const int kSub[4] = {0, 1, 2, 1};
                // The top two bits are the picture's coding type; 3, a sprite picture, gets the
                // same sub type as 1.
                frame.frameSubType = kSub[logicData->GetByte(j + 1) >> 6];
            }
            // The end search must start behind this mark, or the frame would end at its own
            // picture: with the mark's last byte at 3, tail is 6.
            j += 2;
            tail = j + 1;
        } else if (j - frameStartPos >= kMinFrameBytes) {
            // The last three bytes scanned may begin the mark that ends the frame.
            tail = j - 2;
        }
    }
    return tail;
}

bool CRawMPEG4Stream::BuildVideoFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame) {
    const int size = logicData->Size();
    if (!m_bFlushing && size - frameStartPos < kMinFrameBytes) return false;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    frame.frameEncodeType = QN_ENCODE_VIDEO_MPEG4;
    // A frame whose end was searched before keeps what its heads told then.
    int tailOffset = 0;
    int at = m_endSearch.Resume(logicData, frameStartPos, tailOffset);
    int tail = -1;
    // tailOffset is above zero whenever a search was saved, so zero means that the heads must be
    // read first.
    if (at > 0 && tailOffset > 0) {
        std::memcpy(&frame, &m_headFrame, sizeof(frame));
        tail = frameStartPos + tailOffset;
    } else {
        at = 0;
        tail = ReadHeads(logicData, frameStartPos, frame);
    }
    // Nothing is saved here, so the heads are read again from the start with more input.
    if (tail < 0) return false;
    const int n = size - frameStartPos;
    const uint8_t* d = logicData->GetData(frameStartPos, n);
    if (d == nullptr) return false;
    if (at < tail - frameStartPos) at = tail - frameStartPos;
    int end = -1;
    while (at < n) {
        const int z = at + static_cast<int>(FindStartCode(d + at, static_cast<size_t>(n - at)));
        if (z + 4 > n) {
            at = z < n ? z : (n - 2 > at ? n - 2 : at);
            break;
        }
        // Other start codes, such as 0x120 or 0x1B3, do not end the frame and are passed over.
        if (IsMark(0x100u | d[z + 3])) {
            end = frameStartPos + z;
            break;
        }
        at = z + 1;
    }
    if (end < 0) {
        // Keeps the head fields before the sequence number is given, so a frame that waits several
        // times is still counted once.
        std::memcpy(&m_headFrame, &frame, sizeof(frame));
        m_endSearch.Stop(logicData, frameStartPos, at, tail - frameStartPos);
        return false;
    }
    m_endSearch.Forget();
    frame.frameLen = end - frameStartPos;
    uint8_t* p = PointFrameAt(logicData, frameStartPos, frame);
    if (p == nullptr) return false;
    frame.frameSeq = ++m_nVideoFrameNumber;
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.width = m_nWidth;
    frame.height = m_nHeight;
    frame.streamType = QN_STREAM_TYPE_RAW_MPEG4;
    fillPFrameByKeyFrameInfo(frame);
    return true;
}

// The appended mark is the audio one, which ends a video frame and an audio block alike. It starts
// no frame itself, since four bytes are too few for an audio head.
int CRawMPEG4Stream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) {
    const int joined = JoinFlushMark(logicData, frameCallBack, m_flushMark);
    if (joined != QN_SUCCESS) return joined;
    m_bFlushing = true;
    ParseData(logicData, frameCallBack);
    m_bFlushing = false;
    m_endSearch.Forget();
    DropHeldInput(logicData);
    return QN_SUCCESS;
}

bool CRawMPEG4StreamEx::BuildAudioFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame) {
    return BuildAudioBlock(logicData, frameStartPos, frame, sizeof(KVOLD_STREAM_AUDIO_HEADER_EX));
}

// The length in the head is taken as it is, with no look at what follows the block.
bool CRawMPEG4StreamEx::FrameLengthVerify(CLogicData*, int, int) { return true; }

} }  // namespace Kavro::Quarn
