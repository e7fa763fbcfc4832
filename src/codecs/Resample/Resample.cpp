// Fixed-point resampler for mono signed 16-bit PCM: a 64-tap windowed-sinc low-pass filter and a
// three-point quadratic interpolator driven by a phase accumulator.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "AudioCodecs/AudioCodecs.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

// The wrap of the history ring and the mirrored halves of the taps both use this length; the 63
// and 31.5 in DesignTaps are derived from it and have to change with it.
constexpr int kTaps = 64;

struct Resample_State {
  int16_t taps[kTaps];
  int16_t history[kTaps];
  int16_t prev1;
  int16_t prev2;
  int32_t input_freq;
  int32_t output_freq;
  // Position of the next output between two input samples. Resample adds the input rate per output
  // and subtracts the output rate per input, so the remainder carries over between calls.
  int64_t phase;  // in Hz; 64-bit so that no rate overflows the fraction
  int32_t output_offset;
  int32_t index;
};

namespace {

int16_t Clamp16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

void DesignTaps(Resample_State* s) {
  const double kTwoPi = 6.28318530717958;
  const double kPi = 3.14159265358979;
  const int low = s->input_freq < s->output_freq ? s->input_freq : s->output_freq;
  const int high = s->input_freq < s->output_freq ? s->output_freq : s->input_freq;
  // The cutoff lies 200 Hz below half the lower rate, as a fraction of the higher rate, because
  // Filter runs on the higher-rate side in both directions. For 48000 to 8000 that is 3800 / 48000
  // of a turn, about 0.497 radians per sample.
  const double w = (low * 0.5 - 200.0) / high * kTwoPi;
  for (int i = 0; i < kTaps / 2; ++i) {
    const double c = i == 0 ? 1.0 : std::cos(2.0 * i * kPi / 63.0);
    const double window = (1.0 - c) * 0.5;
    // The centre falls between taps 31 and 32, so x is never 0 and the division below is defined.
    const double x = i - 31.5;
    double value = window * std::sin(w * x) / (x * kPi) * 32768.0;
    value = value < 0 ? value + 0.5 : value - 0.5;
    double t = std::trunc(value);
    if (t > 32767.0) t = 32767.0;
    if (t < -32768.0) t = -32768.0;
    s->taps[i] = static_cast<int16_t>(t);
    s->taps[kTaps - 1 - i] = static_cast<int16_t>(t);
  }
}

int16_t Filter(Resample_State* s, int16_t sample) {
  s->history[s->index] = sample;
  // After this step index points at the oldest sample, which meets taps[0] in the sum.
  s->index = (s->index + 1) % kTaps;
  int32_t sum = 0;
  for (int k = 0; k < kTaps; ++k) {
    int32_t product = static_cast<int32_t>(s->taps[k]) * s->history[(s->index + k) % kTaps];
    // Each product is at most 2^30, so dropping 6 bits first keeps the sum of 64 terms within
    // 2^30. The shift by 9 at the end completes the 15 bits of the tap scale.
    sum += product >> 6;
  }
  return Clamp16(sum >> 9);
}

// The quadratic through prev2, prev1 and x, at the fraction phase / rate between prev1 and x.
int16_t Interpolate(const Resample_State* s, int16_t x, int64_t rate) {
  // Needs phase below rate, so that h stays at or below 32767 and fits 16 bits. With prev2 0,
  // prev1 100, x 200 and phase at half the rate, h is 16384, l is 8192 and the result is 150.
  const int64_t h = static_cast<int16_t>((s->phase * 32768) / rate);
  const int64_t l = static_cast<int16_t>((h * h) >> 15);
  // Wide enough that no sample values overflow the intermediate sums.
  const int64_t inner = (((l - h) * s->prev2 + (h + l) * x) >> 1) - s->prev1 * l;
  return Clamp16(static_cast<int64_t>(s->prev1) + (inner >> 15));
}

void Store(AudioBuf* out, int64_t sampleIndex, int16_t v) {
  std::memcpy(static_cast<unsigned char*>(out->pData) + sampleIndex * 2, &v, 2);
}

}  // namespace

} }

using Kavro::AudioCodecs::Resample_State;

extern "C" int Resample_init(void** state) {
  if (!state) return -1;
  Resample_State* s = Kavro::AudioCodecs::AcNew<Resample_State>();
  *state = s;
  // The pointer is stored before this test, so a failed allocation leaves null with the caller.
  // The output spacing is set in Resample_setFormat, which has to run before Resample.
  if (!s) return -1;
  s->input_freq = 8000;
  s->output_freq = 8000;
  return 0;
}

extern "C" int Resample_setFormat(void* state, Resample_Format* fmt) {
  if (!state || !fmt) return -1;
  if (fmt->input_freq < 0 || fmt->output_freq < 0) return -1;
  // The spacing counts bytes from one output sample to the next: 2 packs them, 4 leaves room for a
  // second interleaved channel.
  if (fmt->output_offset < 2) return -2;
  Resample_State* s = static_cast<Resample_State*>(state);
  s->input_freq = fmt->input_freq;
  s->output_freq = fmt->output_freq;
  s->output_offset = fmt->output_offset;
  // Equal rates bypass the filter in Resample, so the old taps stay. History, phase and previous
  // samples carry over a format change.
  if (s->input_freq != s->output_freq) Kavro::AudioCodecs::DesignTaps(s);
  return 0;
}

// Shares taps and history with Resample, so calls on the same state feed one common delay line.
extern "C" int Fir_lp_filter(void* state, int sample, short* out) {
  if (!state || !out) return -1;
  *out = Kavro::AudioCodecs::Filter(static_cast<Resample_State*>(state), static_cast<int16_t>(sample));
  return 0;
}

extern "C" int Resample(void* state, AudioBuf* in, AudioBuf* out) {
  using namespace Kavro::AudioCodecs;
  if (!state || !in || !out || !in->pData || !out->pData) return -1;
  if (in->datalen <= 0) return -2;
  if (in->offset < 2) return -3;
  if (in->channels != 1) return -4;
  if (in->fs <= 0) return -5;
  Resample_State* s = static_cast<Resample_State*>(state);
  out->datalen = 0;
  out->depth = 16;
  out->fs = s->output_freq;
  out->channels = 1;
  out->offset = s->output_offset;

  const unsigned char* src = static_cast<const unsigned char*>(in->pData);
  // The phase follows the rate of the buffer, while the taps follow the configured rates; the two
  // input rates need to agree for the cutoff to fit.
  const int64_t inRate = in->fs;
  const int64_t outRate = s->output_freq;
  const int64_t step = s->output_offset;
  int64_t outBytes = 0;
  // Only whole samples are read.
  for (int64_t pos = 0; pos + 2 <= in->datalen; pos += in->offset) {
    int16_t x;
    std::memcpy(&x, src + pos, 2);
    if (outRate < inRate) {
      const int16_t y = Filter(s, x);
      // Going from 48000 to 8000, phase runs 0, 40000, 32000, 24000, 16000, 8000, 0, so one input
      // in six yields an output. All inputs still pass the filter to keep its history continuous.
      if (s->phase < outRate) {
        Store(out, outBytes / 2, Interpolate(s, y, outRate));
        outBytes += step;
        s->phase += inRate;
      }
      s->phase -= outRate;
      s->prev2 = s->prev1;
      s->prev1 = y;
    } else if (outRate > inRate) {
      int64_t cursor = outBytes / 2;
      // From 8000 to 16000 each input gives two outputs, at phase 0 and 8000. Interpolation comes
      // first here, and the filter then smooths the result at the output rate.
      do {
        const int16_t v = Interpolate(s, x, outRate);
        Store(out, cursor, Filter(s, v));
        outBytes += step;
        cursor += step / 2;
        s->phase += inRate;
      } while (s->phase < outRate);
      s->phase -= outRate;
      s->prev2 = s->prev1;
      s->prev1 = x;
    } else {
      Store(out, outBytes / 2, x);
      outBytes += step;
    }
  }
  if (outRate == inRate) {
    // A later call at different rates then interpolates from silence instead of from samples
    // before the copied stretch.
    s->prev1 = 0;
    s->prev2 = 0;
  }
  out->datalen = static_cast<int32_t>(outBytes);
  return 0;
}

// Takes the state itself, not its address as Resample_init does, so the caller's pointer is left
// as it was.
extern "C" int Resample_deInit(void* state) {
  if (!state) return -1;
  Kavro::AudioCodecs::AcDelete(static_cast<Resample_State*>(state));
  return 0;
}
