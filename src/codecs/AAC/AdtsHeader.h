// The 7-byte ADTS header (no CRC) of the AAC entry layers.
#ifndef KAVRO_AUDIOCODECS_ADTSHEADER_H
#define KAVRO_AUDIOCODECS_ADTSHEADER_H

namespace Kavro { namespace AudioCodecs {

constexpr int kAdtsHeaderBytes = 7;
constexpr int kAdtsMaxFrameBytes = 8191;  // 13-bit frame length

// Sampling frequency index of a rate, -1 when ADTS has none.
inline int AdtsRateIndex(int rate) {
  static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate) return i;
  return -1;
}

inline int AdtsRateOfIndex(int index) {
  static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  return index >= 0 && index < 13 ? rates[index] : 0;
}

// objectType: 0 LC, 1 main, 3 LTP; written as the 2-bit ADTS profile (1, 0, 3).
inline void WriteAdtsHeader(unsigned char* h, int objectType, int rateIndex, int channels, int frameLength) {
  const int profile = objectType == 1 ? 0 : objectType == 3 ? 3 : 1;
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  h[2] = static_cast<unsigned char>((profile << 6) | ((rateIndex & 0x0F) << 2) | ((channels >> 2) & 0x01));
  h[3] = static_cast<unsigned char>(((channels & 0x03) << 6) | ((frameLength >> 11) & 0x03));
  h[4] = static_cast<unsigned char>((frameLength >> 3) & 0xFF);
  h[5] = static_cast<unsigned char>(((frameLength & 0x07) << 5) | 0x1F);
  h[6] = 0xFC;  // buffer fullness 0x7FF (variable), one raw data block
}

} }

#endif
