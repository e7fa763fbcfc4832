/*
 * Feeds configuration records to Audio_Codec_Coef_Reset and compares the return value, the text it
 * writes to stderr and, where a row supplies a check, the record left behind. Each table row
 * starts from a record built by Valid, may alter it through its change function, and is run on its
 * own copy so that no row affects another. The expected text comes from Line, one call per
 * replaced field. A second test passes bare type numbers with out-of-range values and expects 0
 * and no text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "AudioCodecs/AudioCodecs.h"
#include "Registry/OptionTable.h"

using namespace Kavro::AudioCodecs;

namespace {

// The result is compared byte for byte with stderr, so the wording and the space before the
// newline both count.
std::string Line(const char* field, int value) {
  return std::string("The ") + field + " seted by yourself is not support!!!; So we has setted " + field + " to " +
         std::to_string(value) + " \n";
}

// A record every check of the type accepts.
AUDIO_CODEC_Config Valid(AUDIO_CODEC_TYPE type, UWORD32 frequency, UWORD32 bitrate, UWORD32 channels = 1) {
  AUDIO_CODEC_Config c;
  // Rows depend on the fields not named below being zero, for instance profile, block_switch and
  // Module_Enable.
  std::memset(&c, 0, sizeof(c));
  c.type = type;
  c.frequency = frequency;
  c.channels = channels;
  c.depth = 16;
  c.offset = channels * 2;
  c.bitrate = bitrate;
  if (type == Audio_OPUS_Enc) {
    c.frame_size = 200;
    c.max_payload = 1024;
    c.complexity = 10;
  }
  return c;
}

// change is called for every row, and an empty std::function would throw, so rows with nothing to
// alter pass none. check may be nullptr and is then skipped.
struct Case {
  const char* name;
  AUDIO_CODEC_Config cfg;
  std::function<void(AUDIO_CODEC_Config&)> change;
  int answer;
  std::string lines;
  std::function<void(const AUDIO_CODEC_Config&)> check;
};

}  // namespace

TEST(OptionCheck, ReplacesUnsupportedValuesWithTheirLines) {
  const auto none = [](AUDIO_CODEC_Config&) {};
  const Case cases[] = {
      {"G.711 a-law encoder, all supported", Valid(Audio_G711a_Enc, 8000, 64000), none, 0, "", nullptr},
      {"G.711 a-law encoder at 16000 Hz", Valid(Audio_G711a_Enc, 16000, 64000), none, -14, Line("frequency", 8000),
       [](const AUDIO_CODEC_Config& c) { EXPECT_EQ(8000u, c.frequency); }},
      {"frequency 0 is refused, not taken from a padding slot", Valid(Audio_G711a_Enc, 0, 64000), none, -14,
       Line("frequency", 8000), [](const AUDIO_CODEC_Config& c) { EXPECT_EQ(8000u, c.frequency); }},
      {"bit rate 0 is refused, not taken from a padding slot", Valid(Audio_G711u_Enc, 8000, 0), none, -1,
       Line("bitrate", 64000), [](const AUDIO_CODEC_Config& c) { EXPECT_EQ(64000u, c.bitrate); }},
      {"G.711 decoders check nothing", Valid(Audio_G711a_Dec, 0, 0), [](AUDIO_CODEC_Config& c) { c.channels = 9; }, 0,
       "", nullptr},
      {"MP3 at 44100 Hz: 144000 is only in the low half", Valid(Audio_MP3_Enc, 44100, 144000), none, -1,
       Line("bitrate", 56000), [](const AUDIO_CODEC_Config& c) { EXPECT_EQ(56000u, c.bitrate); }},
      {"MP3 at 22050 Hz takes 144000", Valid(Audio_MP3_Enc, 22050, 144000), none, 0, "", nullptr},
      {"MP3 at 22050 Hz refuses 192000", Valid(Audio_MP3_Enc, 22050, 192000), none, -1, Line("bitrate", 32000), nullptr},
      {"MP2 at 48000 Hz defaults to 64000", Valid(Audio_MP2_Enc, 48000, 1), none, -1, Line("bitrate", 64000), nullptr},
      {"stereo MP2 with offset 2 is accepted", Valid(Audio_MP2_Enc, 48000, 192000, 2),
       [](AUDIO_CODEC_Config& c) { c.offset = 2; }, 0, "", nullptr},
      {"AAC at 8000 Hz: 64000 is above six times the rate", Valid(Audio_AAC_Enc, 8000, 64000), none, -1,
       Line("bitrate", 16000), [](const AUDIO_CODEC_Config& c) { EXPECT_EQ(16000u, c.bitrate); }},
      {"AAC with bit rate 0", Valid(Audio_AAC_Enc, 16000, 0), none, -1, Line("bitrate", 32000), nullptr},
      {"AAC with 7 channels", Valid(Audio_AAC_Enc, 48000, 128000, 7), none, -14,
       Line("channels", 1) + Line("offset", 2), [](const AUDIO_CODEC_Config& c) {
         // Valid gave offset 14 for 7 channels, so lowering channels to 1 has to bring offset down
         // to 2 as well, with a line for each.
         EXPECT_EQ(1u, c.channels);
         EXPECT_EQ(2u, c.offset);
       }},
      {"AAC profile 2 and block switching 5", Valid(Audio_AAC_Enc, 48000, 96000),
       [](AUDIO_CODEC_Config& c) {
         // Two bad fields in one record show that checking goes on after the first replacement;
         // the lines come in the order profile, block_switch.
         c.profile = 2;
         c.block_switch = 5;
       },
       -1, Line("profile", 0) + Line("block_switch", 0), nullptr},
      {"Opus with 600000 bit/s", Valid(Audio_OPUS_Enc, 48000, 600000), none, -1, Line("bitrate", 96000), nullptr},
      {"Opus max_payload 1500", Valid(Audio_OPUS_Enc, 16000, 32000),
       [](AUDIO_CODEC_Config& c) {
         c.max_payload = 1500;
         // A non-zero mode lets the check see that replacing max_payload leaves a neighbouring
         // option alone.
         c.mode = 2;
       },
       -1, Line("max_payload", 1024), [](const AUDIO_CODEC_Config& c) {
         EXPECT_EQ(1024u, c.max_payload);
         EXPECT_EQ(2u, c.mode);
       }},
      {"Opus packet loss 120", Valid(Audio_OPUS_Enc, 16000, 32000), [](AUDIO_CODEC_Config& c) { c.packet_loss_perc = 120; },
       -1, Line("packet_loss_perc", 0), nullptr},
      {"G.722.1 at 16000 Hz with 48000", Valid(Audio_G7221_Enc, 16000, 48000), none, -1, Line("bitrate", 32000), nullptr},
      {"G.722.1 at 32000 Hz with 16000", Valid(Audio_G7221_Enc, 32000, 16000), none, -1, Line("bitrate", 48000), nullptr},
      {"G.726 decoder with two channels", Valid(Audio_G726_Dec, 8000, 32000, 2), none, 0,
       Line("channels", 1) + Line("offset", 2), [](const AUDIO_CODEC_Config& c) {
         // The answer is 0 here although two fields were replaced (offset was 4), so only the
         // lines and the record show it.
         EXPECT_EQ(1u, c.channels);
         EXPECT_EQ(2u, c.offset);
       }},
      {"depth is an option, not a PCM change", Valid(Audio_G711a_Enc, 8000, 64000),
       [](AUDIO_CODEC_Config& c) { c.depth = 8; }, -1, Line("depth", 16), nullptr},
      {"G.729 encoder with dtx 3", Valid(Audio_G729_Enc, 8000, 8000), [](AUDIO_CODEC_Config& c) { c.Module_Enable = 3; }, -1,
       Line("dtx", 0), nullptr},
  };
  for (const Case& c : cases) {
    AUDIO_CODEC_Config cfg = c.cfg;
    c.change(cfg);
    // gtest allows one stderr capture at a time, so it is opened and closed around the single
    // call.
    testing::internal::CaptureStderr();
    int r = Audio_Codec_Coef_Reset(&cfg);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.answer, r) << c.name;
    EXPECT_EQ(c.lines, err) << c.name;
    if (c.check) {
      // The expectations inside check print no row name of their own.
      SCOPED_TRACE(c.name);
      c.check(cfg);
    }
  }
}

TEST(OptionCheck, RowsWithoutCodecsAreNotChecked) {
  for (int type : {8, 40, 55, 67}) {
    // Frequency 0, bit rate 0 and 9 channels; frequency 0 alone gives -14 for Audio_G711a_Enc in
    // the table above.
    AUDIO_CODEC_Config cfg = Valid(static_cast<AUDIO_CODEC_TYPE>(type), 0, 0, 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, Audio_Codec_Coef_Reset(&cfg)) << type;
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << type;
  }
}
