// The four-byte MPEG audio frame header (ISO/IEC 11172-3, 13818-3 and the MPEG-2.5 extension).
#ifndef KAVRO_AUDIOCODECS_MPAHEADER_H
#define KAVRO_AUDIOCODECS_MPAHEADER_H

#include <cstdint>

namespace Kavro { namespace AudioCodecs {

struct MpaHeader {
  int version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer;    // 1, 2 or 3
  int bitRateIndex;
  int kbps;  // 0 for free format
  int sampleRate;
  int padding;
  int protection;  // 1 when a 16-bit CRC follows the header
  int mode;
  int channels;
};

// Frame bytes without the padding at a bit rate, for a header's layer, version and rate.
inline int MpaFrameBytes(int layer, int version, int kbps, int sampleRate, int padding) {
  if (layer == 1) return 4 * (12000 * kbps / sampleRate + padding);
  const int64_t scale = (layer == 3 && version != 3) ? 72000 : 144000;
  return static_cast<int>(scale * kbps / sampleRate) + padding;
}

inline int MpaKbps(int layer, int version, int index) {
  static const int kV1[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  if (index < 0 || index > 14 || layer < 1 || layer > 3) return -1;
  if (version == 3) return kV1[layer - 1][index];
  return kV2[layer == 1 ? 0 : 1][index];
}

// Samples per channel in one frame.
inline int MpaFrameSamples(int layer, int version) {
  if (layer == 1) return 384;
  if (layer == 3 && version != 3) return 576;
  return 1152;
}

// Parses a header; false for a word that is not one (bad sync, reserved version, layer, bit
// rate or sample rate).
inline bool MpaParseHeader(const unsigned char* b, MpaHeader* h) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 3;
  const int layerBits = (b[1] >> 1) & 3;
  const int rateIndex = (b[2] >> 2) & 3;
  const int brIndex = b[2] >> 4;
  if (version == 1 || layerBits == 0 || brIndex == 15 || rateIndex == 3) return false;
  static const int kRates[3] = {44100, 48000, 32000};
  h->version = version;
  h->layer = 4 - layerBits;
  h->bitRateIndex = brIndex;
  h->kbps = MpaKbps(h->layer, version, brIndex);
  h->sampleRate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  h->padding = (b[2] >> 1) & 1;
  h->protection = (b[1] & 1) ? 0 : 1;
  h->mode = b[3] >> 6;
  h->channels = h->mode == 3 ? 1 : 2;
  return true;
}

// Bytes of the frame a header starts; 0 for free format.
inline int MpaHeaderFrameBytes(const MpaHeader& h) {
  if (h.kbps <= 0) return 0;
  return MpaFrameBytes(h.layer, h.version, h.kbps, h.sampleRate, h.padding);
}

} }

#endif
