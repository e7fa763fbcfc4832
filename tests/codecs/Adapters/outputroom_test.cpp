// A speech codec writes no more than the caller's buffer holds: what does not fit waits for the
// next call (frame codecs) or the call is refused (G.726), and nothing lands past the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "SuiteRun.h"

namespace {

// In each row the output of one full call is larger than `room`, so the limit takes effect. For
// the G.722 encoder, 3200 bytes are 1600 samples, which code to 800 octets, while the buffer
// offers 480.
struct RoomRow {
  const char* name;
  AUDIO_CODEC_TYPE type;
  int rate, bitrate;
  std::function<std::vector<uint8_t>()> input;
  size_t piece;   // bytes per call
  int32_t room;   // the caller's buffer
  bool delays;    // true: output waits for later calls; false: a call that does not fit is refused
};

std::vector<uint8_t> Pcm(int rate, double seconds) { return codecfix::ToBytes(codecfix::Tone(rate, 1, seconds, 440)); }

std::vector<uint8_t> Codes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

const RoomRow kRows[] = {
    {"G.722 encoder", Audio_G722_Enc, 16000, 64000, [] { return Pcm(16000, 1.0); }, 3200, 480, true},
    {"G.722 decoder", Audio_G722_Dec, 16000, 64000, [] { return Codes(3200); }, 800, 1920, true},
    {"G.729 encoder", Audio_G729_Enc, 8000, 8000, [] { return Pcm(8000, 0.5); }, 1600, 30, true},
    {"G.729 decoder", Audio_G729_Dec, 8000, 8000, [] { return Codes(500); }, 100, 480, true},
    {"G.726 encoder", Audio_G726_Enc, 8000, 32000, [] { return Pcm(8000, 0.2); }, 800, 100, false},
    {"G.726 decoder", Audio_G726_Dec, 8000, 32000, [] { return Codes(400); }, 100, 300, false},
};

}  // namespace

TEST(OutputRoom, SpeechCodecsNeverWritePastTheCallersBuffer) {
  const size_t kCanary = 4096;
  for (const RoomRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> input = row.input();
    codecfix::SuiteSetup setup{row.type};
    setup.rate = row.rate;
    setup.bitrate = row.bitrate;
    setup.mallocMode = 0;
    // Same input and same pieces through the suite helper: the reference stream for the held
    // output below.
    const std::vector<uint8_t> free = codecfix::RunSuite(setup, input, row.piece).out;
    ASSERT_FALSE(free.empty());

    Audio_Handle h = nullptr;
    ASSERT_EQ(0, Audio_Codecs_Init(&h));
    AUDIO_CODEC_Config cfg = codecfix::SuiteConfig(setup);
    ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
    // The bytes past `room` belong to the test, so an overrun of up to 4096 bytes changes the
    // pattern instead of corrupting the heap.
    std::vector<uint8_t> buf(row.room + kCanary, 0xA5);
    std::vector<uint8_t> got;
    int refused = 0;
    for (size_t pos = 0; pos < input.size(); pos += row.piece) {
      AudioBuf in{};
      in.pData = const_cast<uint8_t*>(input.data()) + pos;
      in.datalen = static_cast<int32_t>(std::min(row.piece, input.size() - pos));
      in.fs = row.rate;
      in.channels = 1;
      in.depth = 16;
      in.offset = 2;
      Audio_FrameInfo out{};
      out.pData = buf.data();
      out.buflen = row.room;
      const int r = Audio_Codecs_Main(&h, &in, &out);
      // A refused piece is not offered again; the loop goes on with the next one.
      if (r != 0) {
        ++refused;
        continue;
      }
      ASSERT_LE(out.datalen, row.room);
      got.insert(got.end(), buf.begin(), buf.begin() + out.datalen);
    }
    Audio_Codecs_DeInit(&h);
    // Checked once after the last call, which is enough because the pattern is not refilled
    // between calls.
    EXPECT_TRUE(std::all_of(buf.begin() + row.room, buf.end(), [](uint8_t b) { return b == 0xA5; }));
    if (row.delays) {
      EXPECT_EQ(0, refused);
      // No call follows the last piece, so output still held then is missing from `got`. The G.722
      // encoder gets 10 calls of at most 480 octets, 4800 of the 8000 it produces. The strict
      // bound also keeps std::equal inside `free`, which must start with exactly the bytes in
      // `got`.
      ASSERT_LT(got.size(), free.size());
      EXPECT_GT(got.size(), 0u);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), free.begin())) << "held output came out of order";
    } else {
      EXPECT_GT(refused, 0);
    }
  }
}
