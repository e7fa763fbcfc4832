/*
 * Runs the AAC decoder on streams that ffmpeg encodes at test time and compares its PCM with
 * ffmpeg's own decode, with the input cut into pieces of several sizes. Streams are built once per
 * rate and channel count and shared, so a test that damages one works on a copy. A small wrapper
 * owns the decoder state and gathers the PCM of successive calls; its frame-wise path must ask for
 * the output size before decoding. Other tests pin the numeric answers for bad headers, bad
 * arguments and failed allocation, and the last one goes through the codec dispatcher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AAC/AacDec.h"
#include "AudioCodecs/AudioCodecs.h"
#include "CodecFixtures.h"
#include "Common/CodecMemory.h"
#include "TestUtil.h"

using namespace Kavro::AudioCodecs;

namespace {

// frameStarts holds the byte offset of each ADTS header in adts, so tests can cut or damage the
// stream at exact frame boundaries.
struct Stream {
  std::vector<uint8_t> adts;
  std::vector<int16_t> ffmpegPcm;  // ffmpeg's own decode of the same stream
  std::vector<size_t> frameStarts;
  int channels = 0;
};

// ADTS made by ffmpeg at test time (cached per process).
const Stream& FfmpegStream(int rate, int channels) {
  // A std::map does not move its elements when others are added, so references handed out earlier
  // stay valid.
  static std::map<int, Stream> cache;
  // Channels take the last decimal digit: 44100 Hz stereo gives 441002. Keys stay distinct while
  // the channel count is below 10.
  const int key = rate * 10 + channels;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Stream s;
  s.channels = channels;
  std::string aac = testutil::TempPath(".aac"), raw = testutil::TempPath(".raw");
  EXPECT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=1000:duration=1:sample_rate=" + std::to_string(rate) +
                               " -ac " + std::to_string(channels) + " -c:a aac -b:a 64k -f adts " + aac));
  EXPECT_TRUE(testutil::Ffmpeg("-f aac -i " + aac + " -f s16le " + raw));
  s.adts = testutil::ReadFile(aac);
  s.ffmpegPcm = codecfix::ToSamples(testutil::ReadFile(raw));
  // Seven bytes must remain, because the length is read from bytes 3 to 5 of the header.
  for (size_t pos = 0; pos + 7 <= s.adts.size();) {
    s.frameStarts.push_back(pos);
    // The 13-bit length is split over three bytes and counts the header too, so adding it lands on
    // the next header. Bytes 0x01, 0x20, 0xFF give 2048 + 256 + 7 = 2311.
    size_t len = ((s.adts[pos + 3] & 3) << 11) | (s.adts[pos + 4] << 3) | (s.adts[pos + 5] >> 5);
    // A zero length would keep pos in place and the loop would never end.
    if (len == 0) break;
    pos += len;
  }
  return cache.emplace(key, std::move(s)).first->second;
}

// Owns one decoder state from construction to destruction. Do not copy it: both copies would clean
// up the same state.
struct Decoder {
  AacDecState* s = nullptr;
  // One mebibyte of output, reused by each call, so PCM has to be copied out before the next one.
  std::vector<uint8_t> room = std::vector<uint8_t>(1 << 20);
  Decoder() { EXPECT_EQ(0, AAC_DEC_Init(&s)); }
  ~Decoder() { AAC_DEC_Cleanup(&s); }

  // Whole-input decode of one piece; answers the status and appends the PCM.
  int Feed(const uint8_t* p, size_t n, std::vector<int16_t>& pcm) {
    AudioBuf out{};
    out.pData = room.data();
    int st = AAC_DEC_Decode(s, p, static_cast<int>(n), &out);
    const int16_t* x = reinterpret_cast<const int16_t*>(room.data());
    // datalen counts bytes and a sample takes two, hence the halving.
    pcm.insert(pcm.end(), x, x + out.datalen / 2);
    return st;
  }
  // The pieces must add up to no more than the data, since pos moves on by each of them without a
  // check.
  std::vector<int16_t> Run(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
    std::vector<int16_t> pcm;
    size_t pos = 0;
    for (size_t n : pieces) {
      int st = Feed(data.data() + pos, n, pcm);
      // 6 is the answer while a frame is still incomplete, which is normal when the input comes in
      // small pieces.
      EXPECT_TRUE(st == 0 || st == 6) << "status " << st << " at " << pos;
      pos += n;
    }
    return pcm;
  }
  // Frame-wise decode with the room for the largest piece: input that did not fit is brought
  // again.
  std::vector<int16_t> RunFrames(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
    int size = 0;
    // Without this call Decode_Frame answers 7. The size is taken for the largest piece so that it
    // covers the smaller ones; pieces must not be empty, as max_element would then have nothing to
    // point at.
    EXPECT_EQ(0, AAC_DEC_GetSize(&s, static_cast<int>(*std::max_element(pieces.begin(), pieces.end())), &size));
    std::vector<int16_t> pcm;
    size_t pos = 0;
    for (size_t n : pieces) {
      size_t end = pos + n;
      // The guard ends the loop if the decoder keeps handing back all its input, so such a failure
      // cannot hang the test.
      for (int guard = 0; pos < end && guard < 10000; ++guard) {
        Audio_FrameInfo fi{};
        fi.pData = room.data();
        int st = AAC_DEC_Decode_Frame(s, data.data() + pos, static_cast<int>(end - pos), &fi);
        EXPECT_TRUE(st == 0 || st == 6) << "status " << st;
        EXPECT_LE(fi.datalen, size);
        // simple_number counts the samples of all channels together, two bytes each.
        EXPECT_EQ(fi.simple_number * 2, fi.datalen);
        const int16_t* x = reinterpret_cast<const int16_t*>(room.data());
        pcm.insert(pcm.end(), x, x + fi.datalen / 2);
        // left_data is the unread tail of this input: with end at 9000 and 2000 left, the next
        // call starts at 7000. Bytes staged inside the decoder are not part of it.
        pos = end - fi.left_data;
      }
    }
    return pcm;
  }
};

}  // namespace

TEST(AacDecoder, WholeAndBytewiseInputGiveFfmpegsPcm) {
  SKIP_WITHOUT("ffmpeg");
  struct Case {
    int rate, channels;
  };
  for (const Case& c : {Case{16000, 1}, Case{44100, 2}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    const Stream& st = FfmpegStream(c.rate, c.channels);
    ASSERT_GT(st.frameStarts.size(), 5u);
    // Four separate states, so each way of cutting the input starts from nothing and must arrive
    // at the same PCM.
    Decoder whole, bytes, frames, random;
    std::vector<int16_t> a = whole.Run(st.adts, testutil::PiecesWhole(st.adts.size()));
    std::vector<int16_t> b = bytes.Run(st.adts, testutil::PiecesFixed(st.adts.size(), 1));
    std::vector<int16_t> f = frames.RunFrames(st.adts, testutil::PiecesFixed(st.adts.size(), 1));
    std::vector<int16_t> r = random.RunFrames(st.adts, testutil::PiecesRandom(st.adts.size(), 7, 9000));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, f);
    EXPECT_EQ(a, r);
    EXPECT_EQ(a.size(), r.size());
    // The first frame gives no PCM; the rest is ffmpeg's decode.
    const size_t first = 1024 * c.channels;
    // Must hold before the loop below, which indexes ffmpeg's PCM at first + i. For stereo, first
    // is 2048 samples.
    ASSERT_EQ(st.ffmpegPcm.size() - first, a.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - st.ffmpegPcm[first + i]));
    // One step of difference is allowed for rounding between the two decoders.
    EXPECT_LE(worst, 1);
  }
}

TEST(AacDecoder, BytewiseAnswersAndSingleFrame) {
  SKIP_WITHOUT("ffmpeg");
  const Stream& st = FfmpegStream(16000, 1);
  // The first frame starts at 0, so the second start is also the first frame's length.
  const size_t frame1 = st.frameStarts[1];
  Decoder d;
  std::vector<int16_t> pcm;
  for (size_t i = 0; i < frame1; ++i) {
    int answer = d.Feed(&st.adts[i], 1, pcm);
    // Bytes 0 to 7 only gather and answer 0, later ones answer 6, and the byte that completes the
    // frame answers 0 again.
    if (i < 8)
      EXPECT_EQ(0, answer) << i;  // the core is not called yet
    else if (i + 1 < frame1)
      EXPECT_EQ(6, answer) << i;
    else
      EXPECT_EQ(0, answer) << i;
  }
  EXPECT_TRUE(pcm.empty());  // one frame: nothing comes out
  // Completing the second frame brings out the first 1024 samples.
  d.Feed(&st.adts[frame1], st.frameStarts[2] - frame1, pcm);
  EXPECT_EQ(1024u, pcm.size());
}

TEST(AacDecoder, StagedBytesWithoutSyncAreDropped) {
  Decoder d;
  std::vector<uint8_t> junk(20, 0x00);
  // 0xFF could be the first half of a sync word, yet the test expects it to be dropped with the
  // zeros, leaving nothing staged.
  junk.back() = 0xFF;
  std::vector<int16_t> pcm;
  EXPECT_EQ(6, d.Feed(junk.data(), junk.size(), pcm));
  EXPECT_EQ(0, d.s->staged);
}

TEST(AacDecoder, BareHeaderIsPassedOver) {
  SKIP_WITHOUT("ffmpeg");
  const Stream& st = FfmpegStream(16000, 1);
  // The copied header states a whole frame's length but is followed at once by another header. The
  // PCM must come out as if it were not there.
  std::vector<uint8_t> data(st.adts.begin(), st.adts.begin() + 7);
  data.insert(data.end(), st.adts.begin(), st.adts.end());
  Decoder plain, withHeader;
  std::vector<int16_t> a, b;
  EXPECT_EQ(0, plain.Feed(st.adts.data(), st.adts.size(), a));
  EXPECT_EQ(0, withHeader.Feed(data.data(), data.size(), b));
  EXPECT_EQ(a, b);
}

TEST(AacDecoder, BadHeadersAreSkippedAndDecodingGoesOn) {
  SKIP_WITHOUT("ffmpeg");
  const Stream& st = FfmpegStream(16000, 1);
  // The fourth frame, so the decoder is already giving PCM when it meets the damage.
  const size_t h = st.frameStarts[3];
  struct Case {
    const char* name;
    void (*mutate)(uint8_t*);
    int answer;
  };
  const Case cases[] = {
      {"layer 1", [](uint8_t* p) { p[1] |= 0x02; }, 0},
      {"profile 2", [](uint8_t* p) { p[2] = static_cast<uint8_t>((p[2] & 0x3F) | 0x80); }, 0},
      {"rate index 12", [](uint8_t* p) { p[2] = static_cast<uint8_t>((p[2] & 0xC3) | (12 << 2)); }, 0},
      {"channel configuration 0", [](uint8_t* p) {
         // The channel configuration is the low bit of byte 2 followed by the top two bits of byte
         // 3; clearing both parts makes it 0.
         p[2] &= 0xFE;
         p[3] &= 0x3F;
       }, 0},
      {"frame length 0", [](uint8_t* p) {
         // Clears the same 13 length bits that FfmpegStream reads, and leaves the neighbouring
         // bits alone.
         p[3] &= 0xFC;
         p[4] = 0;
         p[5] &= 0x1F;
       }, 0},
      {"five channels", [](uint8_t* p) {
         // Sets the three bits to 101, which is 5.
         p[2] |= 0x01;
         p[3] = static_cast<uint8_t>((p[3] & 0x3F) | 0x40);
       }, 5},
  };
  const size_t frames = st.frameStarts.size();
  for (const Case& c : cases) {
    // A copy, because the cached stream is shared with the other tests.
    std::vector<uint8_t> data = st.adts;
    c.mutate(&data[h]);
    Decoder d;
    std::vector<int16_t> pcm;
    // The refused frame is passed over and the following ones decode in the same call (the
    // call answers for its last frame); a frame of a channel count the core does not decode
    // ends the call, and the rest comes out with the next bytes.
    EXPECT_EQ(c.answer, d.Feed(data.data(), data.size(), pcm)) << c.name;
    // One further byte makes the decoder go on with what it still has staged.
    uint8_t junk = 0;
    d.Feed(&junk, 1, pcm);
    // The first frame and the refused one give no PCM, and the gap may cost one more: with 18
    // frames, 15 or 16 blocks of 1024 samples are accepted.
    EXPECT_LE(pcm.size(), (frames - 2) * 1024) << c.name;
    EXPECT_GE(pcm.size(), (frames - 3) * 1024) << c.name;
    // A call whose input ends just after the refused header answers for the skip.
    if (c.answer == 0) {
      Decoder e;
      EXPECT_EQ(2, e.Feed(data.data(), h + 12, pcm)) << c.name;
    }
  }
}

TEST(AacDecoder, FrameWiseRoomRules) {
  SKIP_WITHOUT("ffmpeg");
  const Stream& st = FfmpegStream(44100, 2);
  Decoder d;
  Audio_FrameInfo fi{};
  fi.pData = d.room.data();
  testing::internal::CaptureStdout();
  // No size has been asked for yet, so the call is refused with 7 and a message on stdout, which
  // is compared to the letter.
  EXPECT_EQ(7, AAC_DEC_Decode_Frame(d.s, st.adts.data(), 100, &fi));
  EXPECT_EQ("aacDecHandle->OutSize is not setted,Please call AAC_DEC_GetSize to set ",
            testing::internal::GetCapturedStdout());
  // A short first input still leaves room for one whole frame.
  int size = 0;
  ASSERT_EQ(0, AAC_DEC_GetSize(&d.s, 5, &size));
  // 1024 samples times 2 channels times 2 bytes.
  EXPECT_EQ(4096, size);
  ASSERT_EQ(0, AAC_DEC_GetSize(&d.s, 130, &size));
  EXPECT_EQ(11 * 2048, size);
  EXPECT_EQ(2, AAC_DEC_GetSize(&d.s, 0, &size));
  // More input than the staging takes: the rest is reported as left.
  ASSERT_GT(st.adts.size(), 6000u);
  fi = Audio_FrameInfo{};
  fi.pData = d.room.data();
  // Answers 0 although the last size call was refused, so that refusal does not bring back the
  // answer 7.
  EXPECT_EQ(0, AAC_DEC_Decode_Frame(d.s, st.adts.data(), 6000, &fi));
  EXPECT_GT(fi.left_data, 0);
  EXPECT_GT(fi.frame_number, 0);
  // Only frames that gave PCM are counted: a count of 3 means 12288 bytes.
  EXPECT_EQ(fi.frame_number * 4096, fi.datalen);
  EXPECT_EQ(44100, fi.fs);
  EXPECT_EQ(2, fi.channels);
  // The distance between sample frames in bytes: two channels of two bytes.
  EXPECT_EQ(4, fi.offset);
}

TEST(AacDecoder, FrameWiseDecodeListsAtMostOneHundredFrames) {
  SKIP_WITHOUT("ffmpeg");
  // 20 s of silence: about 157 tiny frames, all inside the staging buffer at once.
  std::string aac = testutil::TempPath(".aac");
  ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i anullsrc=r=8000:cl=mono -t 20 -c:a aac -b:a 16k -f adts " + aac));
  std::vector<uint8_t> data = testutil::ReadFile(aac);
  // Without this bound some input could be handed back, and the limit on listed frames would not
  // be what stops the call.
  ASSERT_LT(data.size(), 4608u);
  Decoder d;
  int size = 0;
  ASSERT_EQ(0, AAC_DEC_GetSize(&d.s, static_cast<int>(data.size()), &size));
  Audio_FrameInfo fi{};
  fi.pData = d.room.data();
  ASSERT_EQ(0, AAC_DEC_Decode_Frame(d.s, data.data(), static_cast<int>(data.size()), &fi));
  EXPECT_EQ(100, fi.frame_number);
  EXPECT_EQ(0, fi.left_data);
  EXPECT_GT(d.s->staged, 100);  // the rest stays staged
  uint8_t junk = 0;
  fi = Audio_FrameInfo{};
  fi.pData = d.room.data();
  ASSERT_EQ(0, AAC_DEC_Decode_Frame(d.s, &junk, 1, &fi));
  // Of about 157 frames 100 are out already and the very first gives no PCM, so some 56 can
  // follow; 40 is a loose floor.
  EXPECT_GT(fi.frame_number, 40);
}

TEST(AacDecoder, ResetThatCannotAllocateKeepsTheDecoder) {
  SKIP_WITHOUT("ffmpeg");
  const Stream& st = FfmpegStream(16000, 1);
  Decoder d;
  AacDecState* before = d.s;
  AacDecCore* core = d.s->core;
  // Makes the next allocation fail. The failure is used up by the first reset, as the later one
  // succeeds without anything being switched back.
  AcFailAllocationAfter(0);
  EXPECT_EQ(4, AAC_DEC_Reset(&d.s));
  EXPECT_EQ(before, d.s);
  // State and core are still the same objects, so a failed reset must not have given up the old
  // ones.
  EXPECT_EQ(core, d.s->core);
  std::vector<int16_t> pcm;
  EXPECT_EQ(0, d.Feed(st.adts.data(), st.adts.size(), pcm));
  EXPECT_FALSE(pcm.empty());
  // A working reset clears everything: the first frame after it gives nothing again.
  ASSERT_EQ(0, AAC_DEC_Reset(&d.s));
  pcm.clear();
  // Two frames go in and one comes out, as with a new decoder.
  d.Feed(st.adts.data(), st.frameStarts[2], pcm);
  EXPECT_EQ(1024u, pcm.size());
}

TEST(AacDecoder, ArgumentRules) {
  Decoder d;
  uint8_t b[16] = {0};
  AudioBuf out{};
  out.pData = d.room.data();
  // A null pointer answers 1 and an empty input 2. A reset through a pointer to a null state
  // answers 4, while cleanup answers 1 for the same.
  EXPECT_EQ(1, AAC_DEC_Decode(nullptr, b, 16, &out));
  EXPECT_EQ(1, AAC_DEC_Decode(d.s, nullptr, 16, &out));
  EXPECT_EQ(2, AAC_DEC_Decode(d.s, b, 0, &out));
  out.pData = nullptr;
  EXPECT_EQ(1, AAC_DEC_Decode(d.s, b, 16, &out));
  EXPECT_EQ(1, AAC_DEC_Init(nullptr));
  EXPECT_EQ(1, AAC_DEC_Reset(nullptr));
  AacDecState* none = nullptr;
  EXPECT_EQ(4, AAC_DEC_Reset(&none));
  EXPECT_EQ(1, AAC_DEC_Cleanup(&none));
  AacDecState* s = nullptr;
  ASSERT_EQ(0, AAC_DEC_Init(&s));
  EXPECT_EQ(0, AAC_DEC_Cleanup(&s));
  // Cleanup also nulls the caller's pointer.
  EXPECT_EQ(nullptr, s);
  EXPECT_STREQ("317861", AACDec_GetVersion());
}

TEST(AacDecoder, ThroughTheDispatcher) {
  SKIP_WITHOUT("ffmpeg");
  const Stream& st = FfmpegStream(16000, 1);
  AUDIO_CODEC_Config cfg;
  // Zeroing also sets malloc_mode to 0, which the first half of the test depends on.
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = Audio_AAC_Dec;
  std::vector<uint8_t> room(1 << 20);
  // Malloc mode 0: the length is reported whatever the caller had in datalen.
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  AudioBuf in{};
  // The cast is only for the struct's non-const pointer; these bytes are the shared cached stream
  // and must not be written to.
  in.pData = const_cast<uint8_t*>(st.adts.data());
  in.datalen = static_cast<int32_t>(st.frameStarts[3]);
  Audio_FrameInfo out{};
  out.pData = room.data();
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  // Three frames go in and two come out, each 1024 mono samples of two bytes.
  EXPECT_EQ(2 * 2048, out.datalen);
  EXPECT_EQ(2, out.frame_number);
  EXPECT_EQ(2048, out.simple_number);
  EXPECT_EQ(16000, out.fs);
  // A reset that cannot allocate fails the configuration; the decoder goes on.
  AcFailAllocationAfter(0);
  testing::internal::CaptureStderr();
  // Configuring the handle a second time resets its decoder, and the failed allocation surfaces
  // here as -6. The message text is compared to the letter, spelling included.
  EXPECT_EQ(-6, Audio_Codecs_Config(&h, &cfg));
  EXPECT_EQ("The memary alloc is error!!!\nThe Config is error:-1!!!\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
  // Another malloc mode: Main does nothing.
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  cfg.malloc_mode = 2;
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  out = Audio_FrameInfo{};
  out.pData = room.data();
  // A marker: finding 99 again shows that Main did not touch the length.
  out.datalen = 99;
  EXPECT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(99, out.datalen);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}
