/*
 * Finds one audio frame in a byte range and answers how many bytes were consumed, up to the end of
 * that frame. The entry function checks its arguments, clears the result fields and branches on
 * the codec type. MPEG and ADTS input is scanned for a header whose fields give the frame length,
 * while the G.72x types derive the length from a rate or from the first byte. The caller's
 * priv_info record receives header fields for some types and supplies the rate for others. When a
 * parser fails, it sets error_flag and answers the full size with frame_data still null.
 */
#include "AudioParser/AVTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioParser/BitContext.h"

namespace Kavro { namespace Quarn {

namespace {

// Rates for ID 3; the lower-rate variants are derived by shifting.
const int kMpegSampleRate[3] = {44100, 48000, 32000};
// Indexed by the header's mode field, where only mode 3 is a single channel.
const int kMpegChannels[4] = {2, 2, 2, 1};

// kbit/s by [lsf][layer code 3..1 as 0..2][bit-rate index].
const int kMpegBitRate[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// The four zero entries are not reached, since ParseAdts rejects indices from 12 up before it
// divides by the rate.
const int kAdtsSampleRate[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000, 0, 0, 0, 0};
// Configuration 7 means eight channels; configuration 0 carries no count and reports 0.
const int kAdtsChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

int32_t ParseMpeg(uint8_t* data, int32_t size, PSAudioInfo* info)
{
    // Stands in when the caller passed no record, so the code below can fill and read head without
    // further tests.
    PSMPEGAudioHeader scratch;
    PSMPEGAudioHeader* head =
        info->priv_info ? static_cast<PSMPEGAudioHeader*>(info->priv_info) : &scratch;
    int64_t i = 0;
    // At least one byte has to follow the four header bytes, so an input of exactly 4 bytes yields
    // no frame.
    while (i + 4 < size) {
        const uint32_t h = (static_cast<uint32_t>(data[i]) << 24) | (static_cast<uint32_t>(data[i + 1]) << 16) |
                           (static_cast<uint32_t>(data[i + 2]) << 8) | data[i + 3];
        const uint32_t layerCode = (h >> 17) & 3;
        const uint32_t bitrateIndex = (h >> 12) & 15;
        const uint32_t rateIndex = (h >> 10) & 3;
        // Requires the 11 sync bits and rejects layer code 0, bit-rate index 15 and rate index 3.
        // This also keeps the table lookups below in range: rateIndex stays under 3 and 3 -
        // layerCode stays within 0..2.
        if ((h & 0xFFE00000u) != 0xFFE00000u || layerCode == 0 || bitrateIndex == 15 || rateIndex == 3) {
            ++i;
            continue;
        }
        head->syncword = static_cast<uint16_t>(h >> 21);
        head->ID = (h >> 19) & 3;
        head->layer = static_cast<uint8_t>(layerCode);
        head->protection_bit = (h >> 16) & 1;
        head->bitrate_index = static_cast<uint8_t>(bitrateIndex);
        head->sample_rate_index = static_cast<uint8_t>(rateIndex);
        head->padding_bit = (h >> 9) & 1;
        head->private_bit = (h >> 8) & 1;
        head->mode = (h >> 6) & 3;
        head->mode_extension = (h >> 4) & 3;
        head->copyright = (h >> 3) & 1;
        head->original_home = (h >> 2) & 1;
        head->emphasis = h & 3;

        const int lsf = head->ID != 3 ? 1 : 0;
        // ID 2 halves the table rate and the other lower-rate IDs quarter it: index 0 gives 44100,
        // 22050 or 11025.
        const int shift = head->ID == 3 ? 0 : (head->ID == 2 ? 1 : 2);
        const int rate = kMpegSampleRate[rateIndex] >> shift;
        const int kbps = kMpegBitRate[lsf][3 - layerCode][bitrateIndex];
        // Samples per frame: 384 for Layer I, 1152 for Layer II, and 1152 or 576 for Layer III
        // depending on lsf.
        int samples = layerCode == 3 ? 384 : 1152;
        if (layerCode == 1 && lsf)
            samples = 576;
        info->sample_rate = rate;
        info->channels = kMpegChannels[head->mode];
        info->bit_rate = kbps * 1000;
        info->bit_depth = 16;
        info->duration = 1000.0 * samples / rate;
        // Index 0 is free format, which names no bit rate, so no length can be computed and the
        // search goes on after the header. The attributes written above remain if no later frame
        // is found, so a caller has to look at error_flag first.
        if (bitrateIndex == 0) {
            i += 4;
            continue;
        }
        const int64_t padding = head->padding_bit;
        int64_t length;
        if (layerCode == 3)
            length = (12000LL * kbps / rate + padding) * 4;
        else if (layerCode == 2)
            length = 144000LL * kbps / rate + padding;
        else
            length = 144000LL * kbps / (lsf ? 2LL * rate : rate) + padding;
        // An incomplete frame ends the search. The answer is size, not the header's offset, so a
        // caller that wants to retry with more data has to keep the input.
        if (i + length > size) {
            info->error_flag = -1;
            return size;
        }
        info->frame_data = data + i;
        info->frame_len = static_cast<int32_t>(length);
        return static_cast<int32_t>(i + length);
    }
    info->error_flag = -1;
    return size;
}

int32_t ParseAdts(uint8_t* data, int32_t size, PSAudioInfo* info)
{
    // Used without a null test; ps_parse_audio_frame turns away AAC calls that bring no record.
    PSADTSHeader* head = static_cast<PSADTSHeader*>(info->priv_info);
    for (int64_t k = 0; k + 7 < size; ++k) {
        // Tests the 12 sync bits and the sampling index straight from the bytes, before anything
        // is written to head.
        if (data[k] != 0xFF || data[k + 1] < 0xF0 || ((data[k + 2] >> 2) & 0x0F) >= 12)
            continue;
        uint8_t scratch[11];
        GetBitContext gb;
        // get_bits loads four bytes at a time, and the last field starts in byte 6, so a load can
        // reach byte 9. Near the end of the input the 7 header bytes are therefore copied into a
        // zeroed buffer of 11.
        if (size - k <= 10) {
            std::memset(scratch, 0, sizeof(scratch));
            std::memcpy(scratch, data + k, 7);
            init_get_bits8(&gb, scratch, static_cast<int>(sizeof(scratch)));
        } else {
            init_get_bits8(&gb, data + k, static_cast<int>(size - k));
        }
        // The reads have to stay in this order, as each one advances the bit position. Their
        // widths add up to 56 bits, the 7 bytes of the fixed and variable header.
        head->syncword = static_cast<uint16_t>(get_bits(&gb, 12));
        head->ID = static_cast<uint8_t>(get_bits(&gb, 1));
        head->layer = static_cast<uint8_t>(get_bits(&gb, 2));
        head->protection_absent = static_cast<uint8_t>(get_bits(&gb, 1));
        head->profile = static_cast<uint8_t>(get_bits(&gb, 2));
        head->sampling_frequency_index = static_cast<uint8_t>(get_bits(&gb, 4));
        head->private_bit = static_cast<uint8_t>(get_bits(&gb, 1));
        head->channel_configuration = static_cast<uint8_t>(get_bits(&gb, 3));
        head->original_copy = static_cast<uint8_t>(get_bits(&gb, 1));
        head->home = static_cast<uint8_t>(get_bits(&gb, 1));
        head->copyright_identification_bit = static_cast<uint8_t>(get_bits(&gb, 1));
        head->copyright_identification_start = static_cast<uint8_t>(get_bits(&gb, 1));
        head->aac_frame_length = static_cast<uint16_t>(get_bits(&gb, 13));
        head->adts_buffer_fullness = static_cast<uint16_t>(get_bits(&gb, 11));
        head->number_of_raw_data_blocks_in_frame = static_cast<uint8_t>(get_bits(&gb, 2));
        const int64_t length = head->aac_frame_length;
        // The length includes the header, so anything below 7 cannot be a frame. The scan resumes
        // one byte further on, and head is overwritten by the next candidate.
        if (length <= 6)
            continue;
        if (k + length > size) {
            info->error_flag = -1;
            return size;
        }
        const int rate = kAdtsSampleRate[head->sampling_frequency_index];
        info->bit_depth = 16;
        info->sample_rate = rate;
        info->channels = kAdtsChannels[head->channel_configuration & 7];
        info->frame_data = data + k;
        info->frame_len = static_cast<int32_t>(length);
        info->duration = 1024000.0 / rate;
        // Bits per frame times frames per second, with 1024 samples in each raw block. A one-block
        // frame of 371 bytes at 44100 gives 127821 bit/s. The product needs 64 bits: 96000 * 8 *
        // 8191 exceeds 32.
        info->bit_rate = static_cast<int32_t>(static_cast<int64_t>(rate) * 8 * length /
                                              (1024 * (head->number_of_raw_data_blocks_in_frame + 1)));
        return static_cast<int32_t>(k + length);
    }
    info->error_flag = -1;
    return size;
}

// A fixed-size frame at the start of the input.
int32_t TakeFixedFrame(uint8_t* data, int32_t size, int32_t length, PSAudioInfo* info)
{
    // Channels and depth are written only on success, and the callers test error_flag before they
    // add rate and duration.
    if (size < length) {
        info->error_flag = -1;
        return size;
    }
    info->frame_data = data;
    info->frame_len = length;
    info->channels = 1;
    info->bit_depth = 16;
    return length;
}

}  // namespace

int32_t ps_parse_audio_frame(uint8_t* data, int32_t size, int32_t audio_type, PSAudioInfo* audio_info)
{
    // A call outside the contract finds no frame; the host process is never stopped.
    if (data == nullptr || size <= 0 || audio_info == nullptr)
        return size > 0 ? size : 0;
    // This return and the next leave audio_info untouched, error_flag included.
    if (audio_type < PS_AUDIO_UNKNOWN || audio_type >= PS_AUDIO_MAX)
        return size;
    // These four types dereference priv_info without a test. MPEG and G.723.1 cope with null, so
    // they are not listed.
    if (audio_info->priv_info == nullptr &&
        (audio_type == PS_AUDIO_AAC || audio_type == PS_AUDIO_G722_1 || audio_type == PS_AUDIO_G726 ||
         audio_type == PS_AUDIO_G729))
        return size;

    // Clears the results of an earlier call; priv_info is kept because it belongs to the caller
    // and may hold settings.
    audio_info->frame_data = nullptr;
    audio_info->frame_len = 0;
    audio_info->sample_rate = 0;
    audio_info->bit_rate = 0;
    audio_info->channels = 0;
    audio_info->bit_depth = 0;
    audio_info->error_flag = 0;
    audio_info->duration = 0;

    switch (audio_type) {
    case PS_AUDIO_MPEG:
        return ParseMpeg(data, size, audio_info);
    case PS_AUDIO_AAC:
        return ParseAdts(data, size, audio_info);
    case PS_AUDIO_G722_1: {
        const PSG7221Info* g = static_cast<const PSG7221Info*>(audio_info->priv_info);
        // Bandwidth and bit rate are checked as a pair: 48000 is accepted only with 14000 Hz.
        const bool ok = (g->bandwidth == 14000 && (g->bit_rate == 24000 || g->bit_rate == 32000 || g->bit_rate == 48000)) ||
                        (g->bandwidth == 7000 && (g->bit_rate == 24000 || g->bit_rate == 32000));
        if (!ok) {
            audio_info->error_flag = -2;
            return size;
        }
        // A 20 ms frame means 50 frames per second, so bytes are bit_rate / (50 * 8): 24000 gives
        // 60 and 48000 gives 120.
        const int32_t answer = TakeFixedFrame(data, size, g->bit_rate / 400, audio_info);
        if (audio_info->error_flag == 0) {
            audio_info->duration = 20;
            // Exact for the two accepted bandwidths: 7000 gives 16000 Hz and 14000 gives 32000 Hz.
            audio_info->sample_rate = (g->bandwidth / 7000) * 16000;
            audio_info->bit_rate = g->bit_rate;
        }
        return answer;
    }
    case PS_AUDIO_G723_1: {
        const uint8_t b = data[0];
        PSG7231Info* g = static_cast<PSG7231Info*>(audio_info->priv_info);
        if (g != nullptr) {
            // Holds 0 or 2, not 0 or 1, so test it for non-zero. Both flags are written even if
            // the frame is then rejected.
            g->vadflag = b & 2;
            g->rateflag = b & 1;
        }
        // Frame bytes by the low two bits of the first byte. Value 3 has no entry and has to be
        // rejected before the lookup.
        static const int32_t kBytes[3] = {24, 20, 4};
        if ((b & 3) == 3) {
            audio_info->error_flag = -3;
            return size;
        }
        const int32_t answer = TakeFixedFrame(data, size, kBytes[b & 3], audio_info);
        if (audio_info->error_flag == 0) {
            audio_info->sample_rate = 8000;
            audio_info->duration = 30;
            audio_info->bit_rate = (b & 1) ? 5300 : 6300;
        }
        return answer;
    }
    case PS_AUDIO_G726: {
        PSG726Info* g = static_cast<PSG726Info*>(audio_info->priv_info);
        if (g->bit_rate != 16000 && g->bit_rate != 24000 && g->bit_rate != 32000 && g->bit_rate != 40000) {
            audio_info->error_flag = -2;
            return size;
        }
        g->bits_per_coded_sample = g->bit_rate / 8000;
        // At 8000 samples per second, one millisecond takes as many bytes as a sample has bits:
        // 32000 bit/s is 4 bits, so 20 ms needs 80 bytes. The whole input becomes the frame, even
        // when it is longer than that.
        if (static_cast<int64_t>(size) >= static_cast<int64_t>(g->bits_per_coded_sample) * g->frame_duration) {
            audio_info->frame_data = data;
            audio_info->frame_len = size;
            audio_info->sample_rate = 8000;
            audio_info->channels = 1;
            audio_info->bit_depth = 16;
            audio_info->bit_rate = g->bit_rate;
            audio_info->duration = g->frame_duration;
        } else {
            audio_info->error_flag = -1;
        }
        return size;
    }
    case PS_AUDIO_G729: {
        const PSG729Info* g = static_cast<const PSG729Info*>(audio_info->priv_info);
        if (g->bit_rate != 6400 && g->bit_rate != 8000) {
            audio_info->error_flag = -2;
            return size;
        }
        // A 10 ms frame means 100 frames per second: 8000 bit/s gives 10 bytes and 6400 gives 8.
        const int32_t answer = TakeFixedFrame(data, size, g->bit_rate / 800, audio_info);
        if (audio_info->error_flag == 0) {
            audio_info->sample_rate = 8000;
            audio_info->duration = 10;
            audio_info->bit_rate = g->bit_rate;
        }
        return answer;
    }
    default:  // unknown, A-law, mu-law: the whole input is one frame
        // Rate, channels and duration stay 0 here, so the caller has to know them from elsewhere.
        audio_info->frame_data = data;
        audio_info->frame_len = size;
        return size;
    }
}

} }  // namespace Kavro::Quarn
