// Helpers for the audio codec tests: test tones, PCM files and signal comparison.
#ifndef KAVRO_TESTS_CODECFIXTURES_H
#define KAVRO_TESTS_CODECFIXTURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codecfix {

// Interleaved 16-bit tone: channel c carries freq * (c + 1) Hz at the given amplitude.
std::vector<int16_t> Tone(int rate, int channels, double seconds, double freq, double amplitude = 8000.0);

// Speech-like mono signal made with ffmpeg's lavfi sources: a rising chirp plus pink noise. With
// pauses, every second half second is silent. Empty when ffmpeg fails.
std::vector<int16_t> ChirpNoise(int rate, double seconds, bool pauses = false);

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ToBytes(const std::vector<int16_t>& samples);

// Channel ch of an interleaved signal.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int ch);

// Best lag (test = reference shifted by lag samples) within +-maxLag, by cross-correlation.
int BestLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int maxLag);

// SNR in dB of test against reference after aligning by lag, over the overlap, skipping
// `skip` samples at both ends.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int lag, size_t skip);

// RMS level in dB (full scale 32768) of the component at freq, by a single-bin DFT.
double ToneLevelDb(const std::vector<int16_t>& x, int rate, double freq, size_t skip = 0);
// Signal-to-noise ratio (dB) of a tone: the least-squares fit of a sine and cosine at the
// frequency (with DC) over the middle 80 % against what is left.
double ToneSnrDb(const std::vector<int16_t>& pcm, int rate, double hz);

double RmsDb(const std::vector<int16_t>& x, size_t skip = 0);

}  // namespace codecfix

#endif
