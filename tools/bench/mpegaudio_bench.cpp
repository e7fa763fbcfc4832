// Encoding speed of the MP2 and MP3 encoders through the codec suite, as a multiple of real
// time: ten seconds of a tone plus noise, in 20 ms pieces as the transcoder brings them, for
// mono speech rates and 48 kHz stereo. MP2 has no 8 kHz rate; its low case is 16 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"

namespace {

// Interleaved 16-bit samples: channel c carries a tone at 440 * (1 + c) Hz, so stereo gets 440 and
// 880 Hz. The fixed seed repeats the same noise from run to run.
std::vector<int16_t> Signal(int rate, int channels, double seconds) {
    // Cut to whole sample frames before the channel factor, so no frame is split.
    std::vector<int16_t> pcm(size_t(rate * seconds) * channels);
    std::mt19937 noise(7);
    std::uniform_int_distribution<int> n(-600, 600);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i / channels) / rate;
        // Tone and noise together peak at 6600, well inside int16_t.
        pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (1 + i % channels) * t) + n(noise));
    }
    return pcm;
}

void Encode(benchmark::State& state, AUDIO_CODEC_TYPE type, int rate, int channels, int bitrate) {
    const double seconds = 10;
    const auto pcm = Signal(rate, channels, seconds);
    // Bytes in 20 ms: 48 kHz stereo gives 960 * 2 * 2 = 3840, 8 kHz mono 160 * 1 * 2 = 320.
    const size_t piece = size_t(rate / 50) * channels * 2;
    // Each pass opens, configures and closes its own handle, so set-up is timed with the encoding;
    // the signal is made outside the loop.
    for (auto _ : state) {
        Audio_Handle h = nullptr;
        Audio_Codecs_Init(&h);
        AUDIO_CODEC_Config cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        cfg.type = type;
        cfg.frequency = rate;
        cfg.channels = channels;
        cfg.depth = 16;
        cfg.offset = 2 * channels;
        cfg.bitrate = bitrate;
        cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
        cfg.inbuf_len = static_cast<UWORD32>(piece);
        if (Audio_Codecs_Config(&h, &cfg) != 0) {
            state.SkipWithError("configuration refused");
            break;
        }
        // Read only after the configuration call, as cfg was zeroed before it.
        void* buf = cfg.outbuf;
        int64_t out = 0;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        // Only whole pieces are fed; ten seconds make exactly 500.
        for (size_t pos = 0; pos + piece <= pcm.size() * 2; pos += piece) {
            AudioBuf in;
            std::memset(&in, 0, sizeof(in));
            in.pData = const_cast<uint8_t*>(bytes + pos);
            in.datalen = static_cast<int32_t>(piece);
            in.fs = rate;
            in.channels = channels;
            in.depth = 16;
            in.offset = 2 * channels;
            Audio_FrameInfo o;
            std::memset(&o, 0, sizeof(o));
            o.pData = buf;
            // On a return of 2 the pointer left in o becomes the buffer for the next call; any
            // other result keeps the old one.
            if (Audio_Codecs_Main(&h, &in, &o) == 2) buf = o.pData;
            out += o.datalen;
        }
        Audio_Codecs_DeInit(&h);
        benchmark::DoNotOptimize(out);
    }
    // kIsRate divides by the measured time: 20 passes in 2 s are 200 s of audio, shown as 100.
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Mp2_16k_Mono(benchmark::State& s) { Encode(s, Audio_MP2_Enc, 16000, 1, 64000); }
void BM_Mp2_48k_Stereo(benchmark::State& s) { Encode(s, Audio_MP2_Enc, 48000, 2, 192000); }
void BM_Mp3_8k_Mono(benchmark::State& s) { Encode(s, Audio_MP3_Enc, 8000, 1, 32000); }
void BM_Mp3_48k_Stereo(benchmark::State& s) { Encode(s, Audio_MP3_Enc, 48000, 2, 128000); }

}  // namespace

BENCHMARK(BM_Mp2_16k_Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp2_48k_Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3_8k_Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3_48k_Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
