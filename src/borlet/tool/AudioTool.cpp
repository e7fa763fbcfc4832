/*
 * Finds single frames in an audio buffer and reads their parameters from the frame headers.
 * split_audio_frame picks a length function by codec and lets SplitBy search; parse_aac and
 * parse_mpeg_audio call it and decode the header bits of the frame found. Results point into the
 * caller's buffer, which has to outlive them. The return value is the number of bytes used, so a
 * caller can go on behind it.
 */
#include "tool/AudioTool.h"

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

namespace {
const int32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  0,     0,     0,     0};
const int32_t kMpeg1Rates[3] = {44100, 48000, 32000};
const int32_t kMpeg2Rates[3] = {22050, 24000, 16000};
const int32_t kMpeg25Rates[3] = {11025, 12000, 8000};
// Layer II bit rates in kbit/s by index 1 to 14.
const int32_t kMpeg1L2Kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
const int32_t kMpeg2L2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// The mask skips the version and CRC bits but wants the layer bits at 0, so 0xF1 and 0xF9 pass and
// 0xFB, an MP3 header, does not.
bool IsAdtsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }
bool IsMpegSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

// Tries one offset after another until length gives a positive value. The result includes skipped
// bytes: a 372-byte frame at offset 5 returns 377. Without a complete frame the whole size counts
// as used and the outputs stay as the caller set them.
template <typename Length>
int32_t SplitBy(uint8_t* data, int32_t size, int32_t header, Length length, uint8_t** frame_start,
                int32_t* frame_len) {
    for (int32_t i = 0; static_cast<int64_t>(i) + header <= size; ++i) {
        const int32_t len = length(data + i);
        if (len <= 0) continue;
        if (static_cast<int64_t>(i) + len > size) return size;  // incomplete: no frame
        *frame_start = data + i;
        *frame_len = len;
        return i + len;
    }
    return size;
}
}  // namespace

// Cannot be turned back: PCM and PCM16 both give 1, PCM_MULAW and G711U both 7. An unlisted type
// gives 0.
uint32_t get_codec_id(uint32_t encodetype) {
    switch (encodetype) {
    case BL_ENCODE_AUDIO_PCM: return 1;
    case BL_ENCODE_AUDIO_G729: return 68;
    case BL_ENCODE_PCM_MULAW: return 7;
    case BL_ENCODE_AUDIO_G721: return 64;
    case BL_ENCODE_MS_ADPCM: return 2;
    case BL_ENCODE_AUDIO_G711A: return 6;
    case BL_ENCODE_AUDIO_AMR: return 16897;
    case BL_ENCODE_AUDIO_PCM16: return 1;
    case BL_ENCODE_AUDIO_G711U: return 7;
    case 23: return 20;
    case BL_ENCODE_AUDIO_AAC: return 255;
    case BL_ENCODE_AUDIO_MP2: return 80;
    case BL_ENCODE_AUDIO_MP3: return 85;
    default: return 0;
    }
}

int32_t AdtsFrameLength(const uint8_t* p) {
    if (!IsAdtsSync(p)) return 0;
    const int32_t headerLen = (p[1] & 0x01) ? 7 : 9;  // protection_absent 0 adds a CRC
    // The 13-bit length includes the header and spans three bytes: 0 in the low bits of p[3], then
    // 0x2E and 0x80, give 368 + 4 = 372.
    const int32_t len = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
    return len > headerLen ? len : 0;
}

int32_t MpegFrameLength(const uint8_t* p) {
    if (!IsMpegSync(p)) return 0;
    const bool mpeg1 = (p[1] & 0x08) != 0;
    const int rateIndex = (p[2] >> 2) & 0x03;
    const int brIndex = p[2] >> 4;
    // These indexes give no bit rate or sample rate to compute with; returning 0 makes SplitBy
    // search on.
    if (brIndex == 0 || brIndex == 15 || rateIndex == 3) return 0;
    const int64_t rate = mpeg1 ? kMpeg1Rates[rateIndex] : kMpeg2Rates[rateIndex];
    const int64_t bitrate = 1000ll * (mpeg1 ? kMpeg1L2Kbps[brIndex] : kMpeg2L2Kbps[brIndex]);
    const int64_t padding = (p[2] >> 1) & 0x01;
    // A frame of 1152 samples gives the factor 1152 / 8 = 144: 192 kbit/s at 48000 Hz takes 576
    // bytes, at 44100 Hz 626, or 627 with padding.
    return static_cast<int32_t>(144 * bitrate / rate + padding);
}

int32_t split_audio_frame(uint8_t* data, int32_t size, int32_t audio_type, uint8_t** frame_start,
                          int32_t* frame_len) {
    if (frame_start == nullptr || frame_len == nullptr) return size > 0 ? size : 0;
    *frame_start = nullptr;
    *frame_len = 0;
    if (data == nullptr || size <= 0) return size;
    if (audio_type == BL_ENCODE_AUDIO_AAC) return SplitBy(data, size, 7, AdtsFrameLength, frame_start, frame_len);
    if (audio_type == BL_ENCODE_AUDIO_MP2) return SplitBy(data, size, 4, MpegFrameLength, frame_start, frame_len);
    *frame_start = data;
    *frame_len = size;
    return size;
}

int32_t parse_aac(uint8_t* data, int32_t size, AACInfo* info) {
    if (info == nullptr) return size > 0 ? size : 0;
    *info = AACInfo{nullptr, 0, 0, 0};
    uint8_t* start = nullptr;
    int32_t len = 0;
    const int32_t used = split_audio_frame(data, size, BL_ENCODE_AUDIO_AAC, &start, &len);
    if (start != nullptr && len > 7) {
        info->data = start;
        info->size = len;
        info->sample_rate = kAdtsRates[(start[2] >> 2) & 0x0F];
        // The channel field crosses a byte boundary: a low bit of 0 and 0x80 in the next byte give
        // 2.
        info->channels = ((start[2] & 0x01) << 2) | (start[3] >> 6);
    }
    return used;
}

int32_t parse_mpeg_audio(uint8_t* data, int32_t size, MPEGAudioInfo* info) {
    if (info == nullptr) return size > 0 ? size : 0;
    *info = MPEGAudioInfo{nullptr, 0, 1, 0, 0, 0, 0};
    uint8_t* start = nullptr;
    int32_t len = 0;
    const int32_t used = split_audio_frame(data, size, BL_ENCODE_AUDIO_MP2, &start, &len);
    if (start != nullptr && len > 4) {
        info->data = start;
        info->size = len;
        info->mepg_version = (start[1] >> 3) & 0x03;
        info->layer = (start[1] >> 1) & 0x03;
        info->padding = (start[2] >> 1) & 0x01;
        const int brIndex = start[2] >> 4;
        const int rateIndex = (start[2] >> 2) & 0x03;
        // The bit rate tables hold Layer II, field value 2, so bitrate is not set for another
        // layer; index 15 would read past their 15 entries.
        if (info->layer == 2 && brIndex < 15) {
            if (info->mepg_version == 3) info->bitrate = kMpeg1L2Kbps[brIndex] * 1000;
            if (info->mepg_version == 2) info->bitrate = kMpeg2L2Kbps[brIndex] * 1000;
        }
        if (rateIndex < 3) {
            if (info->mepg_version == 3) info->sample_rate = kMpeg1Rates[rateIndex];
            if (info->mepg_version == 2) info->sample_rate = kMpeg2Rates[rateIndex];
            if (info->mepg_version == 0) info->sample_rate = kMpeg25Rates[rateIndex];
        }
    }
    return used;
}

} }  // namespace Kavro::Borlet
