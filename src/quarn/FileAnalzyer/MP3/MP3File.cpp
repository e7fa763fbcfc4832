/*
 * Indexes an MPEG audio file frame by frame. MoveToFrame places m_nPos at the first frame or
 * behind an ID3v2 tag, and ParseFrame then steps from header to header, since each header gives
 * the length of its own frame. The header decoder supplies the length, rate and channels that go
 * into the index entry and into m_frameInfo. Both loops read through View and watch Stopped.
 */
#include "FileAnalzyer/MP3/MP3File.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

// More than the largest frame (Layer II at 8 kHz and 160 kbit/s: 2881 bytes).
const int64_t kMaxFrameLen = 4096;
const int kId3HeaderLen = 10;

uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Rates for MPEG-1; the decoder halves them for MPEG-2 and quarters them for MPEG-2.5.
const int kSampleRate[3] = {44100, 48000, 32000};

// kbit/s by [lsf][layer - 1][bit-rate index].
const int kBitRate[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

}  // namespace

// Besides the 11 sync bits, this rejects the reserved version, the reserved layer, bit-rate index
// 15 and sample-rate index 3. The decoder relies on it to stay inside its tables.
int CMP3File::FfMpaCheckHeader(uint32_t header)
{
    if ((header & 0xFFE00000u) != 0xFFE00000u)
        return -1;
    if ((header & (3u << 19)) == (1u << 19))
        return -1;
    if ((header & (3u << 17)) == 0)
        return -1;
    if ((header & (0xFu << 12)) == (0xFu << 12))
        return -1;
    if ((header & (3u << 10)) == (3u << 10))
        return -1;
    return 0;
}

// Returns 0 for a complete header, -1 for an invalid one and 1 for free format. In the last case
// bit_rate and frame_size are not set, because the header does not tell the length.
int CMP3File::AvprivMpegAudioDecodeHeader(MPADecodeHeader* s, uint32_t header)
{
    if (s == nullptr || FfMpaCheckHeader(header) != 0)
        return -1;
    int mpeg25;
    if (header & (1u << 20)) {
        s->lsf = (header & (1u << 19)) ? 0 : 1;
        mpeg25 = 0;
    } else {
        s->lsf = 1;
        mpeg25 = 1;
    }
    // The layer bits count backwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    s->layer = 4 - static_cast<int>((header >> 17) & 3);
    const int rateIndex = static_cast<int>((header >> 10) & 3);
    // An MPEG-2.5 header with rate index 0 gives 44100 >> 2 = 11025.
    s->sample_rate = kSampleRate[rateIndex] >> (s->lsf + mpeg25);
    s->sample_rate_index = rateIndex + 3 * (s->lsf + mpeg25);
    s->error_protection = ((header >> 16) & 1) ^ 1;
    const int bitrateIndex = static_cast<int>((header >> 12) & 15);
    const int padding = static_cast<int>((header >> 9) & 1);
    s->mode = static_cast<int>((header >> 6) & 3);
    s->mode_ext = static_cast<int>((header >> 4) & 3);
    s->nb_channels = s->mode == 3 ? 1 : 2;
    if (bitrateIndex == 0)
        return 1;
    const int kbps = kBitRate[s->lsf][s->layer - 1][bitrateIndex];
    s->bit_rate = kbps * 1000;
    switch (s->layer) {
    case 1:
        s->frame_size = (kbps * 12000 / s->sample_rate + padding) * 4;
        break;
    case 2:
        s->frame_size = kbps * 144000 / s->sample_rate + padding;
        break;
    default:
        // Low-rate Layer III frames hold half the samples, hence the doubled divisor. Header
        // FFFB9064 means 128 kbit/s at 44100 Hz without padding: 18432000 / 44100 gives 417 bytes.
        s->frame_size = kbps * 144000 / (s->sample_rate << s->lsf) + padding;
        break;
    }
    return 0;
}

// Expects the first four file bytes in big-endian order and ignores the fourth: 0x49443303
// matches.
bool CMP3File::IsMP3ID(uint32_t value) { return (value & 0xFFFFFF00u) == 0x49443300u; }

int CMP3File::GetTagHeaderPos(const uint8_t* data, int size)
{
    if (data == nullptr) return -1;
    // The bound keeps all three compared bytes inside the data; fewer than 3 bytes give -1.
    for (int k = 0; k + 3 <= size; ++k) {
        if (data[k] == 'I' && data[k + 1] == 'D' && data[k + 2] == '3') return k;
    }
    return -1;
}

int CMP3File::SamplesPerFrame(const MPADecodeHeader& h)
{
    if (h.layer == 1) return 384;
    return h.layer == 3 && h.lsf == 1 ? 576 : 1152;
}

// A frame is taken only at the start of a window of kSearchSize bytes, or right after
// an ID3v2 tag found in one.
int CMP3File::MoveToFrame()
{
    while (!Stopped()) {
        int64_t got = 0;
        const uint8_t* p = View(m_nPos, kSearchSize, got);
        // An empty view ends the search, as adding a got of 0 would never move the position.
        if (p == nullptr || got <= 0) return QN_ERROR_BAD_FORMATTED;
        if (got >= 4 && FfMpaCheckHeader(BE32(p)) == 0) return 0;
        const int at = GetTagHeaderPos(p, static_cast<int>(got));
        if (at >= 0) {
            m_nPos += at;
            // Viewed again from the tag itself, because its 10 bytes may run past the end of the
            // first window.
            p = View(m_nPos, kId3HeaderLen, got);
            if (p == nullptr || got < kId3HeaderLen) return QN_ERROR_BAD_FORMATTED;
            int64_t size = 0;
            // The tag size is stored with 7 bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so
            // the position moves 267 bytes past the tag's start. What lies there is checked by
            // ParseFrame.
            for (int k = 6; k < 10; ++k) size = (size << 7) | (p[k] & 0x7F);
            m_nPos += kId3HeaderLen + size;
            return 0;
        }
        m_nPos += got;
    }
    return QN_ERROR_BAD_FORMATTED;
}

// Bytes that do not form a whole frame end the walk with 0, so a tag at the end of the file is no
// error. Only a non-zero result of IndexFrame is passed on.
int CMP3File::ParseFrame()
{
    while (!Stopped()) {
        int64_t got = 0;
        const uint8_t* p = View(m_nPos, kMaxFrameLen, got);
        if (p == nullptr || got < 4) break;
        MPADecodeHeader h;
        std::memset(&h, 0, sizeof h);
        if (AvprivMpegAudioDecodeHeader(&h, BE32(p)) != 0) break;  // free format, a tag, other bytes
        if (h.frame_size < 4 || h.frame_size > got) break;         // runs past the end: not indexed

        const int samples = SamplesPerFrame(h);
        FrameInfo frame;
        std::memset(&frame, 0, sizeof frame);
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.frameEncodeType = h.layer == 3 ? QN_ENCODE_AUDIO_MP3 : h.layer == 2 ? QN_ENCODE_AUDIO_MP2 : 0;
        frame.streamType = QN_STREAM_TYPE_MP3;
        frame.samplesPerSec = h.sample_rate;
        frame.bitsPerSample = 16;
        frame.channels = h.nb_channels;
        frame.frameSeq = m_nAudioFrameSeq++;
        frame.timeStamp = static_cast<int32_t>(AddFrameTime(samples, h.sample_rate));
        frame.framePointer = frame.streamPointer = const_cast<uint8_t*>(p);
        frame.frameLen = frame.streamLen = h.frame_size;
        QN_INDEX_INFO index;
        std::memset(&index, 0, sizeof index);
        index.streamOffset = index.frameOffset = m_nPos;
        m_frameInfo.bitrate = h.bit_rate;
        m_frameInfo.frequency = h.sample_rate;
        m_frameInfo.channels = h.nb_channels;
        m_frameInfo.bitspersample = 16;
        m_frameInfo.framelen = h.frame_size;
        // Length of this one frame in whole milliseconds: 1152 samples at 44100 Hz give 26.
        m_frameInfo.timestamp = samples * 1000 / h.sample_rate;
        const int r = IndexFrame(index, frame);
        if (r != 0) return r;
        // Moves on only after the frame has been indexed, so an early return leaves m_nPos at the
        // frame that caused it.
        m_nPos += h.frame_size;
        SetProgress(m_nPos);
    }
    return 0;
}

} }  // namespace Kavro::Quarn
