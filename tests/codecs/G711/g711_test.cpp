/*
 * Checks the G.711 a-law and u-law coders by calling their functions directly, with no codec
 * handle or suite between. A table pairs each law's decoder with its encoder, and most tests run
 * once per row. Decoding all 256 codes gives the law's full table of levels, and the round trip
 * and interval tests judge the encoder against that table. The levels themselves are compared with
 * ffmpeg where it is available, so the encoder tests rely on that comparison for absolute values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CodecFixtures.h"
#include "G711/G711.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// Both kinds answer 1 for success, not 0. The input length is in bytes, and the last argument
// receives the output length in bytes: 256 codes decode to 512.
typedef int (*DecodeFn)(const unsigned char*, short*, int, int*);
typedef int (*EncodeFn)(const unsigned char*, char*, int, int*);

// The result is indexed by code, so it serves as a lookup from code to level in the tests below.
std::vector<int16_t> DecodeAll(DecodeFn fn) {
  unsigned char codes[256];
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<unsigned char>(i);
  std::vector<int16_t> out(256);
  int outlen = 0;
  EXPECT_EQ(1, fn(codes, out.data(), 256, &outlen));
  EXPECT_EQ(512, outlen);
  return out;
}

// Passes the sample as its two bytes in the machine's own order, so the encoder must read native
// 16-bit samples.
unsigned char EncodeOne(EncodeFn fn, int16_t s) {
  char c = 0;
  int outlen = 0;
  EXPECT_EQ(1, fn(reinterpret_cast<const unsigned char*>(&s), &c, 2, &outlen));
  return static_cast<unsigned char>(c);
}

struct LawCase {
  const char* name;
  const char* ffmpegFormat;
  DecodeFn decode;
  EncodeFn encode;
  // The code for sample 0. The round trip test also uses it to tell the laws apart, as 0xFF occurs
  // only in the u-law row.
  unsigned char zeroCode;
  int16_t code0Value;
};

const LawCase kLaws[] = {
    {"alaw", "alaw", g711a_Decode, g711a_Encode, 0xD5, -5504},
    {"ulaw", "mulaw", g711u_Decode, g711u_Encode, 0xFF, -32124},
};

}  // namespace

TEST(G711, DecodeMatchesFfmpegForAllCodes) {
  SKIP_WITHOUT("ffmpeg");
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    std::string in = testutil::TempPath(".raw"), out = testutil::TempPath(".pcm");
    ASSERT_TRUE(testutil::WriteFile(in, codes.data(), codes.size()));
    ASSERT_TRUE(testutil::Ffmpeg(std::string("-f ") + law.ffmpegFormat + " -ar 8000 -ac 1 -i " + in + " -f s16le " + out));
    std::vector<int16_t> ref = codecfix::ToSamples(testutil::ReadFile(out));
    ASSERT_EQ(256u, ref.size());
    EXPECT_EQ(ref, DecodeAll(law.decode));
    EXPECT_EQ(law.code0Value, DecodeAll(law.decode)[0]);
  }
}

TEST(G711, EncodeOfDecodeRoundTrips) {
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    std::vector<int16_t> values = DecodeAll(law.decode);
    for (int c = 0; c < 256; ++c) {
      unsigned char expected = static_cast<unsigned char>(c);
      // u-law has two codes for zero; the negative one comes back as the positive one.
      if (law.zeroCode == 0xFF && c == 0x7F) expected = 0xFF;
      EXPECT_EQ(expected, EncodeOne(law.encode, values[c])) << "code " << c;
    }
    EXPECT_EQ(law.zeroCode, EncodeOne(law.encode, 0));
  }
}

TEST(G711, EncodeFollowsTheDecisionIntervals) {
  // A non-negative value goes to the level whose interval holds it: the level is the middle of
  // an interval as wide as the step to the next level up. A negative value is coded like its
  // one's complement, with the sign bit cleared.
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    std::vector<int16_t> levels = DecodeAll(law.decode);
    std::vector<int> positive;
    // u-law decodes two codes to 0, so the list needs std::unique after sorting; a repeated level
    // would otherwise stay in the table as a step of zero.
    for (int16_t v : levels)
      if (v >= 0) positive.push_back(v);
    std::sort(positive.begin(), positive.end());
    positive.erase(std::unique(positive.begin(), positive.end()), positive.end());
    for (int x = 0; x <= 32767; ++x) {
      const int level = levels[EncodeOne(law.encode, static_cast<int16_t>(x))];
      auto it = std::upper_bound(positive.begin(), positive.end(), level);
      // For the top level there is no next one, so the step is measured downwards: `it` is the
      // end, `it - 1` the level itself and `it - 2` the one below.
      const int step = it != positive.end() ? *it - level : level - *(it - 2);
      // For a-law level 8 the next is 24, so the step is 16. This bound admits x from 0 and the
      // one below stops at 15; 16 already belongs to level 24.
      ASSERT_LE(level - x, step / 2) << "x " << x;
      // The top level has no upper bound because louder samples are clipped to it: 32767 lies 643
      // above the u-law top of 32124.
      if (it != positive.end()) {
        ASSERT_LT(x - level, step / 2 + (step & 1)) << "x " << x;
      }
    }
    // The complement maps -1 to 0 and -32768 to 32767, where plain negation would leave the 16-bit
    // range. The right side is not masked, so the sign bit of a negative sample's code must be
    // clear.
    for (int x = -32768; x < 0; ++x)
      ASSERT_EQ(EncodeOne(law.encode, static_cast<int16_t>(~x)) & 0x7F, EncodeOne(law.encode, static_cast<int16_t>(x)))
          << "x " << x;
  }
}

TEST(G711, ArgumentRules) {
  unsigned char pcm[8] = {0};
  char enc[8];
  short dec[16];
  int outlen = -1;
  struct Case {
    const char* name;
    int answer;
    int expectLen;
    int (*call)(unsigned char*, char*, short*, int*);
  };
  // The laws differ on odd lengths: a-law refuses 3 bytes, while u-law codes the one whole sample
  // and drops the last byte. An expected length of -1 means that the call must leave the output
  // length untouched.
  const Case cases[] = {
      {"alaw encode odd length", -2, -1, [](unsigned char* p, char* e, short*, int* l) { return g711a_Encode(p, e, 3, l); }},
      {"ulaw encode odd length codes one sample", 1, 1,
       [](unsigned char* p, char* e, short*, int* l) { return g711u_Encode(p, e, 3, l); }},
      {"alaw encode zero length", -2, -1, [](unsigned char* p, char* e, short*, int* l) { return g711a_Encode(p, e, 0, l); }},
      {"ulaw encode zero length", -2, -1, [](unsigned char* p, char* e, short*, int* l) { return g711u_Encode(p, e, 0, l); }},
      {"alaw decode zero length", -2, -1, [](unsigned char* p, char*, short* d, int* l) { return g711a_Decode(p, d, 0, l); }},
      {"ulaw decode negative length", -2, -1, [](unsigned char* p, char*, short* d, int* l) { return g711u_Decode(p, d, -4, l); }},
      {"alaw encode null length", -1, -1, [](unsigned char* p, char* e, short*, int*) { return g711a_Encode(p, e, 2, nullptr); }},
      {"ulaw encode null length", -1, -1, [](unsigned char* p, char* e, short*, int*) { return g711u_Encode(p, e, 2, nullptr); }},
      {"alaw decode null length", -1, -1, [](unsigned char* p, char*, short* d, int*) { return g711a_Decode(p, d, 2, nullptr); }},
      {"ulaw decode null length", -1, -1, [](unsigned char* p, char*, short* d, int*) { return g711u_Decode(p, d, 2, nullptr); }},
      {"alaw decode null input", -1, -1, [](unsigned char*, char*, short* d, int* l) { return g711a_Decode(nullptr, d, 2, l); }},
      {"alaw decode of 8 octets", 1, 16, [](unsigned char* p, char*, short* d, int* l) { return g711a_Decode(p, d, 8, l); }},
  };
  for (const Case& c : cases) {
    // Set again for each case, or the length from an earlier success would hide a refused call
    // that writes one.
    outlen = -1;
    EXPECT_EQ(c.answer, c.call(pcm, enc, dec, &outlen)) << c.name;
    EXPECT_EQ(c.expectLen, outlen) << c.name;
  }
}
