/*
 * Builds 16-bit PCM test signals and measures how close processed audio comes to them. Tone
 * computes its samples directly, while ChirpNoise renders through ffmpeg into a temporary file and
 * reads that back through ToSamples. BestLag, SnrDb and the level functions treat their input as
 * one channel, so interleaved audio goes through Channel first, and the lag BestLag finds is what
 * SnrDb expects.
 */
#include "CodecFixtures.h"

#include <cmath>

#include "TestUtil.h"

namespace codecfix {

std::vector<int16_t> Tone(int rate, int channels, double seconds, double freq, double amplitude) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] =
          static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * freq * (c + 1) * double(i) / rate)));
  return out;
}

std::vector<int16_t> ChirpNoise(int rate, double seconds, bool pauses) {
  const std::string r = std::to_string(rate), d = std::to_string(seconds);
  const std::string out = testutil::TempPath(".s16");
  // The commas are escaped so that ffmpeg does not read them as filter separators, and eval=frame
  // recomputes the volume for each audio frame instead of once at the start.
  const std::string gate = pauses ? ",volume='if(gt(mod(t\\,1)\\,0.5)\\,0\\,1)':eval=frame" : "";
  // The t*t term makes the pitch climb from 150 Hz by 0.2 * rate over the whole duration: at a
  // rate of 8000 it ends at 1750 Hz.
  if (!testutil::Ffmpeg("-filter_complex \"aevalsrc=0.4*sin(2*PI*(150*t+" + std::to_string(0.1 * rate / seconds) +
                        "*t*t)):s=" + r + ":d=" + d + "[c];anoisesrc=r=" + r + ":d=" + d +
                        ":a=0.04:c=pink:seed=7[n];[c][n]amix=inputs=2:normalize=0" + gate +
                        "[o]\" -map \"[o]\" -ac 1 -f s16le " + out))
    return {};
  return ToSamples(testutil::ReadFile(out));
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes) {
  // Low byte first; an odd last byte is dropped, so 5 bytes give 2 samples.
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

std::vector<uint8_t> ToBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    b[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
  }
  return b;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& x, int channels, int ch) {
  std::vector<int16_t> out;
  for (size_t i = ch; i < x.size(); i += channels) out.push_back(x[i]);
  return out;
}

int BestLag(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int maxLag) {
  // Lower than any real sum, so the first lag is taken even when it correlates negatively; on a
  // tie the earliest lag stays, and silence answers -maxLag.
  double best = -1e300;
  int bestLag = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double acc = 0;
    for (size_t i = 0; i < ref.size(); i += 3) {
      long long j = static_cast<long long>(i) + lag;
      if (j < 0 || j >= static_cast<long long>(test.size())) continue;
      acc += double(ref[i]) * test[j];
    }
    if (acc > best) {
      best = acc;
      bestLag = lag;
    }
  }
  return bestLag;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int lag, size_t skip) {
  double sig = 0, noise = 0;
  // Written as i + skip because ref.size() - skip would wrap around for a signal shorter than
  // skip.
  for (size_t i = skip; i + skip < ref.size(); ++i) {
    long long j = static_cast<long long>(i) + lag;
    if (j < 0 || j >= static_cast<long long>(test.size())) continue;
    double d = double(test[j]) - ref[i];
    sig += double(ref[i]) * ref[i];
    noise += d * d;
  }
  if (noise <= 0) return 200.0;
  return 10 * std::log10(sig / noise);
}

double ToneLevelDb(const std::vector<int16_t>& x, int rate, double freq, size_t skip) {
  double re = 0, im = 0;
  size_t n = 0;
  for (size_t i = skip; i < x.size(); ++i, ++n) {
    double ph = 2 * M_PI * freq * double(i) / rate;
    re += x[i] * std::cos(ph);
    im += x[i] * std::sin(ph);
  }
  if (n == 0) return -300;
  // A sine of amplitude 8000 correlates to about 8000 * n / 2, so 2 / n restores 8000, which is
  // about -15.3 dB as RMS.
  double amp = 2 * std::sqrt(re * re + im * im) / n;  // peak amplitude
  double rms = amp / std::sqrt(2.0);
  return 20 * std::log10(rms / 32768.0 + 1e-15);
}

double RmsDb(const std::vector<int16_t>& x, size_t skip) {
  double acc = 0;
  size_t n = 0;
  for (size_t i = skip; i < x.size(); ++i, ++n) acc += double(x[i]) * x[i];
  if (n == 0) return -300;
  return 10 * std::log10(acc / n / (32768.0 * 32768.0) + 1e-30);
}

double ToneSnrDb(const std::vector<int16_t>& pcm, int rate, double hz) {
  if (pcm.size() < 100 || rate <= 0)
    return -100.0;
  const size_t a = pcm.size() / 10, b = pcm.size() - pcm.size() / 10;
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, sum = 0;
  const double w = 2.0 * M_PI * hz / rate;
  const double n = static_cast<double>(b - a);
  for (size_t i = a; i < b; ++i)
    sum += pcm[i];
  const double mean = sum / n;
  for (size_t i = a; i < b; ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i), x = pcm[i] - mean;
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x * s;
    xc += x * c;
  }
  // The normal equations of the sine and cosine fit, solved by Cramer's rule; sc is not zero when
  // the window cuts a period, and det vanishes at 0 Hz and at half the rate.
  const double det = ss * cc - sc * sc;
  const double A = (xs * cc - xc * sc) / det, B = (xc * ss - xs * sc) / det;
  double sig = 0, noise = 0;
  for (size_t i = a; i < b; ++i) {
    const double fit = A * std::sin(w * i) + B * std::cos(w * i);
    const double x = pcm[i] - mean;
    sig += fit * fit;
    noise += (x - fit) * (x - fit);
  }
  return 10.0 * std::log10(sig / (noise > 1e-9 ? noise : 1e-9));
}

}  // namespace codecfix
