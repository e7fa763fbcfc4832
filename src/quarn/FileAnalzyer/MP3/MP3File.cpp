#include "FileAnalzyer/MP3/MP3File.h"

namespace Kavro { namespace Quarn {

namespace {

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
    s->layer = 4 - static_cast<int>((header >> 17) & 3);
    const int rateIndex = static_cast<int>((header >> 10) & 3);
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
        s->frame_size = kbps * 144000 / (s->sample_rate << s->lsf) + padding;
        break;
    }
    return 0;
}

} }  // namespace Kavro::Quarn
