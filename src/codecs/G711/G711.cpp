/*
 * Converts between 16-bit PCM and 8-bit A-law or u-law codes. The encoders compute each code from
 * its sample, while the decoders look octets up in tables built once from the expand functions. No
 * coding state passes from one call to the next, so a stream may be split at any sample boundary.
 */
#include "G711/G711.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace Kavro { namespace AudioCodecs {

namespace {

// 1000 shifts to 62, and one halving makes it 31 with exp 2. Then 15 + (2 << 4) = 0x2F becomes
// 0xAF with the sign bit and 0xFA after the XOR. AlawExpand turns 0xFA into 1008.
unsigned char AlawCompress(int16_t sample) {
  // 13 most significant bits; negative samples in one's complement.
  int ix = sample < 0 ? (~static_cast<int>(sample)) >> 4 : static_cast<int>(sample) >> 4;
  if (ix > 15) {
    int exp = 1;
    while (ix > 16 + 15) {
      ix >>= 1;
      ++exp;
    }
    ix -= 16;
    ix += exp << 4;
  }
  if (sample >= 0) ix |= 0x80;
  return static_cast<unsigned char>(ix ^ 0x55);
}

int16_t AlawExpand(unsigned char code) {
  int ix = code ^ 0x55;
  int exp = (ix & 0x70) >> 4;
  int mant = ix & 0x0F;
  if (exp > 0) mant += 16;
  // Adding 8, half the smallest step of 16, puts the result mid-interval. Segments 0 and 1 share
  // that step, so the shift below starts at exp 2.
  mant = (mant << 4) + 0x08;
  if (exp > 1) mant <<= (exp - 1);
  return static_cast<int16_t>(ix > 127 ? mant : -mant);
}

unsigned char UlawCompress(int16_t sample) {
  // 14 most significant bits plus the bias of 33, limited to 13 bits.
  int absno = sample < 0 ? ((~static_cast<int>(sample)) >> 2) + 33 : (static_cast<int>(sample) >> 2) + 33;
  // Without the limit, 32767 would give 8224, which needs a ninth segment and makes high negative.
  if (absno > 0x1FFF) absno = 0x1FFF;
  // 1000 arrives here as 250 + 33 = 283, which ends in segno 4 with low 14 and codes as 0xCE.
  // UlawExpand turns that into 988.
  int i = absno >> 6;
  int segno = 1;
  while (i != 0) {
    ++segno;
    i >>= 1;
  }
  int high = 0x08 - segno;
  int low = 0x0F - ((absno >> segno) & 0x0F);
  int code = (high << 4) | low;
  if (sample >= 0) code |= 0x80;
  return static_cast<unsigned char>(code);
}

int16_t UlawExpand(unsigned char code) {
  int sign = code < 0x80 ? -1 : 1;
  int mantissa = ~static_cast<int>(code);
  int exponent = (mantissa >> 4) & 0x07;
  int segment = exponent + 1;
  mantissa &= 0x0F;
  int step = 4 << segment;
  // 4 * 33 removes the bias added before coding, scaled back from 14 to 16 bits.
  return static_cast<int16_t>(sign * ((0x80 << exponent) + step * mantissa + step / 2 - 4 * 33));
}

struct Tables {
  int16_t alaw[256];
  int16_t ulaw[256];
  Tables() {
    for (int c = 0; c < 256; ++c) {
      alaw[c] = AlawExpand(static_cast<unsigned char>(c));
      ulaw[c] = UlawExpand(static_cast<unsigned char>(c));
    }
  }
};

const Tables& Expansion() {
  static const Tables t;
  return t;
}

template <unsigned char (*Compress)(int16_t)>
void EncodeSamples(const unsigned char* pcm, char* out, int samples) {
  for (int i = 0; i < samples; ++i) {
    int16_t s;
    // Copied bytewise because pcm need not be aligned for int16_t.
    std::memcpy(&s, pcm + 2 * i, 2);
    out[i] = static_cast<char>(Compress(s));
  }
}

void DecodeOctets(const int16_t* table, const unsigned char* in, short* out, int len) {
  for (int i = 0; i < len; ++i) {
    int16_t s = table[in[i]];
    std::memcpy(reinterpret_cast<unsigned char*>(out) + 2 * i, &s, 2);
  }
}

// The output length in bytes must fit the int it is reported in.
constexpr int kMaxDecodeLen = 0x3FFFFFFF;

}  // namespace

const char* g711_GetVersion() { return "317805"; }

int g711a_Encode(const unsigned char* pcm, char* out, int len, int* outlen) {
  if (!pcm || !out || !outlen) return -1;
  if (len < 1 || (len & 1)) return -2;
  EncodeSamples<AlawCompress>(pcm, out, len / 2);
  *outlen = len / 2;
  return 1;
}

int g711u_Encode(const unsigned char* pcm, char* out, int len, int* outlen) {
  if (!pcm || !out || !outlen) return -1;
  // An odd len is accepted here, unlike in g711a_Encode, and its last byte is ignored: 5 bytes
  // give 2 octets.
  if (len < 1) return -2;
  EncodeSamples<UlawCompress>(pcm, out, len / 2);
  *outlen = len / 2;
  return 1;
}

int g711a_Decode(const unsigned char* in, short* out, int len, int* outlen) {
  if (!in || !out || !outlen) return -1;
  if (len <= 0 || len > kMaxDecodeLen) return -2;
  DecodeOctets(Expansion().alaw, in, out, len);
  *outlen = len * 2;
  return 1;
}

int g711u_Decode(const unsigned char* in, short* out, int len, int* outlen) {
  if (!in || !out || !outlen) return -1;
  if (len <= 0 || len > kMaxDecodeLen) return -2;
  DecodeOctets(Expansion().ulaw, in, out, len);
  *outlen = len * 2;
  return 1;
}

} }
