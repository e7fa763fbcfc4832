// Fuzz target for the audio codec suite: the input chooses a codec and direction, its
// rate, channels and bit rate, who owns the output buffer (the handle, or the caller with
// a stated room), and the piece sizes; the rest is PCM for an encoder or coded bytes for
// a decoder, pushed through Audio_Codecs_Main. Every byte an answer describes is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"

namespace {

struct Row {
    AUDIO_CODEC_TYPE type;
    bool encoder;
};
const Row kRows[] = {
    {Audio_G711a_Enc, true}, {Audio_G711a_Dec, false}, {Audio_G711u_Enc, true}, {Audio_G711u_Dec, false},
    {Audio_AAC_Enc, true},   {Audio_AAC_Dec, false},   {Audio_OPUS_Enc, true},  {Audio_OPUS_Dec, false},
    {Audio_G7231_Dec, false},
};
const uint32_t kRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 11025, 12000};
const uint32_t kBitrates[] = {16000, 24000, 32000, 48000, 64000, 96000, 128000, 256000};

volatile unsigned g_sink;

void Touch(const void* p, int n)
{
    unsigned sum = 0;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    if (b != nullptr && n > 0) {
        for (int i = 0; i < n; ++i) sum += b[i];
    }
    g_sink = g_sink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const Row& row = kRows[data[0] % (sizeof(kRows) / sizeof(kRows[0]))];
    const uint32_t rate = kRates[(data[1] >> 4) & 7];
    const uint32_t channels = 1 + ((data[1] >> 2) & 1);
    const uint32_t bitrate = kBitrates[data[1] & 7];
    const bool owned = (data[0] & 0x80) == 0;
    const uint8_t pieceSeed = data[2];
    const uint32_t firstLen = 2u * (1 + data[3]);  // the input the first buffer is sized for
    data += 4;
    size -= 4;

    Audio_Handle h = nullptr;
    if (Audio_Codecs_Init(&h) != AUDIO_CODEC_RUN_OK) return 0;
    AUDIO_CODEC_Config cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.type = row.type;
    cfg.frequency = rate;
    cfg.channels = channels;
    cfg.depth = 16;
    cfg.offset = 2 * channels;
    cfg.bitrate = bitrate;
    cfg.malloc_mode = owned ? AUDIO_CODEC_MALLOC_OWNED : 0;
    cfg.inbuf_len = firstLen;
    if (Audio_Codecs_Config(&h, &cfg) != AUDIO_CODEC_RUN_OK) {
        if (h != nullptr) Audio_Codecs_DeInit(&h);
        return 0;
    }
    // The caller's own buffer says how large it is; the codec must stay inside it.
    std::vector<unsigned char> own(owned ? 0 : 16384 + (pieceSeed & 0x7F) * 256);
    void* out = owned ? static_cast<void*>(cfg.outbuf) : own.data();
    std::vector<unsigned char> bytes(data, data + size);
    const size_t unit = row.encoder ? 2 * channels : 1;
    size_t at = 0;
    unsigned seed = pieceSeed;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % ((pieceSeed & 0x80) != 0 ? 256 : 8192);
        if (n > bytes.size() - at) n = bytes.size() - at;
        if (row.encoder) n -= n % unit;
        if (n == 0) break;
        AudioBuf in;
        std::memset(&in, 0, sizeof(in));
        in.pData = bytes.data() + at;
        in.datalen = static_cast<int32_t>(n);
        in.fs = static_cast<int32_t>(rate);
        in.channels = static_cast<int32_t>(channels);
        in.depth = 16;
        in.offset = static_cast<int32_t>(2 * channels);
        Audio_FrameInfo fi;
        std::memset(&fi, 0, sizeof(fi));
        fi.pData = out;
        if (!owned) fi.buflen = static_cast<int32_t>(own.size());
        const int r = Audio_Codecs_Main(&h, &in, &fi);
        if (r == AUDIO_CODEC_OUT_BUFF_RELLOC) out = fi.pData;
        if (r == AUDIO_CODEC_RUN_OK || r == AUDIO_CODEC_OUT_BUFF_RELLOC) {
            Touch(fi.pData, fi.datalen);
            const size_t left = fi.left_data > 0 && static_cast<size_t>(fi.left_data) < n ? fi.left_data : 0;
            n -= left;  // a decoder that did not take everything gets the rest again
            if (n == 0) n = 1;
        }
        at += n;
    }
    Audio_Codecs_DeInit(&h);
    return 0;
}
