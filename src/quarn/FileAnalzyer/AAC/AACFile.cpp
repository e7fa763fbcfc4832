#include "FileAnalzyer/AAC/AACFile.h"

#include <algorithm>
#include <cstring>

#include "Quarn/Quarn.h"
#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

const int kSamplesPerFrame = 1024;  // as ffprobe counts them, whatever the raw data blocks
const int64_t kMaxFrameLen = 0x1FFF;  // the 13-bit aac_frame_length

// Bytes of the header itself: 7, and 2 more for the CRC.
int64_t HeaderLen(const AACATDSHeader& h) { return h.protection != 0 ? 7 : 9; }

}  // namespace

int CAACFile::GetAACHeader(uint8_t* pData, AACATDSHeader* pAACHeader)
{
    if (pData == nullptr || pAACHeader == nullptr)
        return QN_ERROR_EMPTY_PTR;
    CBitsStream bits;
    bits.Init(pData, 9);
    AACATDSHeader& h = *pAACHeader;
    h.sync = bits.GetBits(12);
    h.version = bits.GetBits(1);
    h.layer = bits.GetBits(2);
    h.protection = bits.GetBits(1);
    h.profile = bits.GetBits(2);
    h.sample = bits.GetBits(4);
    h.privateStream = bits.GetBits(1);
    h.cannelConf = bits.GetBits(3);
    h.originality = bits.GetBits(1);
    h.home = bits.GetBits(1);
    h.copyStream = bits.GetBits(1);
    h.copyStart = bits.GetBits(1);
    h.frameLen = bits.GetBits(13);
    h.bufferFullness = bits.GetBits(11);
    h.numberFrames = bits.GetBits(2);
    h.crc = bits.GetBits(16);
    return QN_SUCCESS;
}

int CAACFile::SampleRate(unsigned index) { return index < 13 ? kSampleRates[index] : 0; }

bool CAACFile::IsAACID(uint8_t* data, uint32_t scan, int index)
{
    if (data == nullptr || index < 0 || (scan & 0xFFF00000u) != 0xFFF00000u) return false;
    AACATDSHeader h;
    GetAACHeader(data, &h);
    return h.layer == 0 && h.privateStream == 0 && h.originality == 0 && h.home == 0 && h.copyStream == 0 &&
           h.copyStart == 0;
}

int CAACFile::GetTagHeaderPos(uint8_t* data, int size)
{
    if (data == nullptr) return -1;
    for (int k = 0; k + 9 <= size; ++k) {
        if (data[k] != 0xFF) continue;
        const uint32_t scan = (uint32_t(data[k]) << 24) | (uint32_t(data[k + 1]) << 16) | (uint32_t(data[k + 2]) << 8) |
                              data[k + 3];
        if (!IsAACID(data + k, scan, k)) continue;
        AACATDSHeader h;
        GetAACHeader(data + k, &h);
        if (h.frameLen >= HeaderLen(h)) return k;  // a shorter length is no frame
    }
    return -1;
}

// Windows of kSearchSize bytes from the position on, not overlapping.
int CAACFile::MoveToFrame()
{
    while (!Stopped()) {
        int64_t got = 0;
        const uint8_t* p = View(m_nPos, kSearchSize, got);
        if (p == nullptr || got <= 0) return QN_ERROR_BAD_FORMATTED;
        const int at = GetTagHeaderPos(const_cast<uint8_t*>(p), static_cast<int>(got));
        if (at >= 0) {
            m_nPos += at;
            return 0;
        }
        m_nPos += got;
    }
    return QN_ERROR_BAD_FORMATTED;
}

int CAACFile::ParseFrame()
{
    while (!Stopped()) {
        int64_t got = 0;
        const uint8_t* p = View(m_nPos, kMaxFrameLen, got);
        if (p == nullptr || got <= 0) break;
        uint8_t head[9] = {};
        std::memcpy(head, p, static_cast<size_t>(std::min<int64_t>(got, 9)));
        AACATDSHeader h;
        GetAACHeader(head, &h);
        const int rate = SampleRate(h.sample);
        if (rate == 0) break;
        const int64_t len = h.frameLen;
        if (len < HeaderLen(h)) {
            ++m_nPos;  // no frame: the search goes on one byte further
            if (MoveToFrame() != 0) break;
            continue;
        }
        if (len > got) break;  // cut by the end of the file: not indexed

        FrameInfo frame;
        std::memset(&frame, 0, sizeof frame);
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.frameEncodeType = QN_ENCODE_AUDIO_AAC;
        frame.streamType = QN_STREAM_TYPE_AAC_ADTS;
        frame.samplesPerSec = rate;
        frame.bitsPerSample = 16;
        frame.channels = static_cast<int32_t>(h.cannelConf);
        frame.frameSeq = m_nAudioFrameSeq++;
        frame.timeStamp = static_cast<int32_t>(AddFrameTime(kSamplesPerFrame, rate));
        frame.framePointer = frame.streamPointer = const_cast<uint8_t*>(p);
        frame.frameLen = frame.streamLen = static_cast<int32_t>(len);
        QN_INDEX_INFO index;
        std::memset(&index, 0, sizeof index);
        index.streamOffset = index.frameOffset = m_nPos;
        m_frameInfo.frequency = rate;
        m_frameInfo.channels = frame.channels;
        m_frameInfo.bitspersample = 16;
        m_frameInfo.framelen = static_cast<int32_t>(len);
        m_frameInfo.timestamp = frame.timeStamp;
        const int r = IndexFrame(index, frame);
        if (r != 0) return r;
        m_nPos += len;
        SetProgress(m_nPos);
        if (MoveToFrame() != 0) break;
    }
    return 0;
}

} }  // namespace Kavro::Quarn
