#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "Common/CodecMemory.h"
#include "Registry/Registry.h"

using namespace Kavro::AudioCodecs;

namespace {

AUDIO_CODEC_Config G711(AUDIO_CODEC_TYPE type, UWORD32 mallocMode, UWORD32 inbufLen) {
  AUDIO_CODEC_Config c;
  std::memset(&c, 0, sizeof(c));
  c.type = type;
  c.frequency = 8000;
  c.channels = 1;
  c.depth = 16;
  c.offset = 2;
  c.bitrate = 64000;
  c.malloc_mode = mallocMode;
  c.inbuf_len = inbufLen;
  return c;
}

AUDIO_CODEC_Handle* H(Audio_Handle h) { return static_cast<AUDIO_CODEC_Handle*>(h); }

struct Captured {
  int answer;
  std::string err;
  std::string out;
};

template <typename F>
Captured Capture(F f) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int r = f();
  Captured c{r, testing::internal::GetCapturedStderr(), testing::internal::GetCapturedStdout()};
  return c;
}

}  // namespace

TEST(Dispatcher, NullArgumentsPrintTheirLines) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711a_Enc, 0, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  AudioBuf in{};
  Audio_FrameInfo out{};
  Audio_Handle none = nullptr;
  struct Case {
    const char* name;
    std::function<int()> call;
    std::string line;
  };
  const Case cases[] = {
      {"Init", [] { return Audio_Codecs_Init(nullptr); }, "The Audio_Handle is NULL!!!\n"},
      {"Config handle", [&] { return Audio_Codecs_Config(&none, &cfg); }, "The Audio_Handle is NULL!!!\n"},
      {"Config record", [&] { return Audio_Codecs_Config(&h, nullptr); }, "The AUDIO_CODEC_Config is NULL!!!\n"},
      {"Main handle", [&] { return Audio_Codecs_Main(nullptr, &in, &out); }, "The Audio_Handle is NULL!!!\n"},
      {"Main input", [&] { return Audio_Codecs_Main(&h, nullptr, &out); }, "The AudioInBuf is NULL!!!\n"},
      {"Main output", [&] { return Audio_Codecs_Main(&h, &in, nullptr); }, "The AudioOutBuf is NULL!!!\n"},
      {"Control handle", [&] { return Audio_Codecs_Control(&none, 0, &cfg, nullptr); }, "The Audio_Handle is NULL!!!\n"},
      {"Control version", [&] { return Audio_Codecs_Control(&h, 0, &cfg, nullptr); }, ""},
      {"Control reconfigure", [&] { return Audio_Codecs_Control(&h, 1, nullptr, nullptr); }, ""},
      {"DeInit", [&] { return Audio_Codecs_DeInit(&none); }, "The Audio_Handle is NULL!!!\n"},
  };
  for (const Case& c : cases) {
    Captured r = Capture(c.call);
    EXPECT_EQ(-2, r.answer) << c.name;
    EXPECT_EQ(c.line, r.err) << c.name;
  }
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
  EXPECT_EQ(nullptr, h);
}

TEST(Dispatcher, RefusedTypes) {
  struct Case {
    int type;
    const char* line;
  };
  // 4 has no codec, 6 has no codec in this build yet, 70 is outside the table.
  const Case cases[] = {{4, "The AUDIO_TYPE:4 is not support!!!\n"},
                        {70, "The AUDIO_TYPE:70 is not support!!!\n"},
                        {59, "The AUDIO_TYPE:59 is not support!!!\n"}};
  for (const Case& c : cases) {
    Audio_Handle h = nullptr;
    ASSERT_EQ(0, Audio_Codecs_Init(&h));
    AUDIO_CODEC_Config cfg = G711(static_cast<AUDIO_CODEC_TYPE>(c.type), 0, 320);
    Captured r = Capture([&] { return Audio_Codecs_Config(&h, &cfg); });
    EXPECT_EQ(-12, r.answer) << c.type;
    EXPECT_EQ(c.line, r.err);
    EXPECT_EQ(255u, H(h)->kind);
    // DeInit refuses the unconfigured handle but still frees it (the leak checker watches).
    r = Capture([&] { return Audio_Codecs_DeInit(&h); });
    EXPECT_EQ(-12, r.answer);
    EXPECT_EQ("The Audio_Codec_Type is error:255!!!\n", r.err);
    EXPECT_EQ(nullptr, h);
  }
}

TEST(Dispatcher, ReconfigureSameTypeReplacesTheOwnedBuffer) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711a_Dec, 1, 160);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  EXPECT_EQ(330u, cfg.outbuf_len);
  void* state = H(h)->codec_state;
  short* first = cfg.outbuf;
  ASSERT_NE(nullptr, first);
  std::memset(first, 0x5A, 330);
  AUDIO_CODEC_Config again = G711(Audio_G711a_Dec, 1, 400);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &again));
  EXPECT_EQ(810u, again.outbuf_len);
  EXPECT_EQ(810u, H(h)->outbuf_len);
  EXPECT_EQ(state, H(h)->codec_state);  // reconfigured in place, not re-initialised
  std::vector<char> zeros(810, 0);
  EXPECT_EQ(0, std::memcmp(again.outbuf, zeros.data(), 810));
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(Dispatcher, ConfigWithAnotherTypeReplacesTheHandle) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config enc = G711(Audio_G711a_Enc, 1, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &enc));
  AUDIO_CODEC_Config dec = G711(Audio_G711a_Dec, 0, 160);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &dec));
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(1u, H(h)->type);
  EXPECT_EQ(1u, H(h)->kind);
  EXPECT_EQ(nullptr, H(h)->outbuf);
  unsigned char codes[4] = {0xD5, 0x55, 0x2A, 0xAA};
  short pcm[4];
  AudioBuf in{};
  in.pData = codes;
  in.datalen = 4;
  Audio_FrameInfo out{};
  out.pData = pcm;
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(8, out.datalen);
  EXPECT_EQ(8, pcm[0]);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(Dispatcher, MainGrowsTheOwnedBufferOnce) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711u_Enc, 1, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  std::vector<short> pcm(161, 100);
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = 322;
  Audio_FrameInfo out{};
  out.pData = cfg.outbuf;
  out.left_data = 77;
  EXPECT_EQ(2, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_NE(static_cast<void*>(cfg.outbuf), out.pData);
  EXPECT_EQ(static_cast<void*>(H(h)->outbuf), out.pData);
  EXPECT_EQ(322u / 2 + 10, H(h)->outbuf_len);
  EXPECT_EQ(161, out.datalen);
  EXPECT_EQ(0, out.left_data);  // an encoder never leaves input
  void* grown = out.pData;
  EXPECT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(grown, out.pData);
  // An empty input calls no codec.
  in.datalen = 0;
  out.datalen = -5;
  Captured r = Capture([&] { return Audio_Codecs_Main(&h, &in, &out); });
  EXPECT_EQ(1, r.answer);
  EXPECT_EQ("The AudioInBuf->datalen:0 is  less than zero!!!\n", r.err);
  EXPECT_EQ(-5, out.datalen);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(Dispatcher, AllocationFailuresKeepTheOldBuffer) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711a_Enc, 1, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  short* owned = cfg.outbuf;
  std::vector<short> pcm(400, 0);
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = 800;
  Audio_FrameInfo out{};
  out.pData = owned;
  AcFailAllocationAfter(0);
  Captured r = Capture([&] { return Audio_Codecs_Main(&h, &in, &out); });
  EXPECT_EQ(-1, r.answer);
  EXPECT_EQ("The phandle->outbuf is NULL!!!\n", r.err);
  EXPECT_EQ(owned, H(h)->outbuf);
  EXPECT_EQ(static_cast<void*>(owned), out.pData);
  EXPECT_EQ(170u, H(h)->outbuf_len);
  // The old buffer still serves inputs it was sized for.
  in.datalen = 320;
  EXPECT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  // A reconfiguration whose buffer cannot be made keeps the old one; the next call resizes.
  AUDIO_CODEC_Config bigger = G711(Audio_G711a_Enc, 1, 2000);
  AcFailAllocationAfter(0);
  EXPECT_EQ(-1, Audio_Codecs_Config(&h, &bigger));
  EXPECT_EQ(owned, H(h)->outbuf);
  in.datalen = 320;
  EXPECT_EQ(2, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(Dispatcher, InitFailures) {
  Audio_Handle h = nullptr;
  AcFailAllocationAfter(0);
  Captured r = Capture([&] { return Audio_Codecs_Init(&h); });
  EXPECT_EQ(-1, r.answer);
  EXPECT_EQ("The Audio_Handle is error for getting memory!!!\n", r.err);
  // A type change whose new handle cannot be made leaves no freed handle behind.
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config enc = G711(Audio_G711a_Enc, 1, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &enc));
  AUDIO_CODEC_Config dec = G711(Audio_G711a_Dec, 1, 160);
  AcFailAllocationAfter(0);
  r = Capture([&] { return Audio_Codecs_Config(&h, &dec); });
  EXPECT_EQ(-1, r.answer);
  EXPECT_EQ(nullptr, h);
  // A codec whose Init fails: -6, and DeInit still frees the handle.
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AcFailAllocationAfter(0);
  r = Capture([&] { return Audio_Codecs_Config(&h, &enc); });
  EXPECT_EQ(-6, r.answer);
  EXPECT_EQ("It is failed to init!!!\nWhen initing the inside handle,the Audio_Codec_Init is error:1!!!\n", r.err);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
  EXPECT_EQ(nullptr, h);
}

TEST(Dispatcher, ResampleAnswerLeavesTheHandleUnconfigured) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711a_Enc, 1, 320);
  cfg.frequency = 16000;
  Captured r = Capture([&] { return Audio_Codecs_Config(&h, &cfg); });
  EXPECT_EQ(-14, r.answer);
  EXPECT_EQ(
      "The frequency seted by yourself is not support!!!; So we has setted frequency to 8000 \n"
      "The inputting raw-pcm should resampled:-14!!!\n",
      r.err);
  EXPECT_EQ(0u, H(h)->configured);
  EXPECT_EQ(nullptr, H(h)->outbuf);
  // Configuring again after resampling: the first codec state is not leaked.
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  EXPECT_EQ(1u, H(h)->configured);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(Dispatcher, ControlVersionAndCommands) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711a_Enc, 0, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  char* version = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Control(&h, 0, &cfg, &version));
  EXPECT_STREQ("317805", version);
  AUDIO_CODEC_Config other = cfg;
  other.type = Audio_G726_Enc;
  Captured r = Capture([&] { return Audio_Codecs_Control(&h, 0, &other, &version); });
  EXPECT_EQ(-18, r.answer);
  EXPECT_EQ(
      "audio_codecs's pConfig->type=6,link_sublib_svn version is 317805   \n"
      "audio_codecs's pConfig->type=6,sublib_svn      version is 317825   \n",
      r.out);
  EXPECT_EQ("", r.err);
  r = Capture([&] { return Audio_Codecs_Control(&h, 2, nullptr, nullptr); });
  EXPECT_EQ(0, r.answer);
  EXPECT_EQ("", r.err + r.out);
  // Command 1 reconfigures; a resample answer prints the line twice.
  AUDIO_CODEC_Config resample = cfg;
  resample.channels = 2;
  resample.offset = 4;
  r = Capture([&] { return Audio_Codecs_Control(&h, 1, &resample, nullptr); });
  EXPECT_EQ(-14, r.answer);
  EXPECT_EQ(
      "The channels seted by yourself is not support!!!; So we has setted channels to 1 \n"
      "The offset seted by yourself is not support!!!; So we has setted offset to 2 \n"
      "The inputting raw-pcm should resampled:-14!!!\n"
      "The inputting raw-pcm should resampled:-14!!!\n",
      r.err);
  EXPECT_STREQ("320009", Audio_Codecs_GetVersion());
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}

TEST(Dispatcher, G711FrameDescription) {
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg = G711(Audio_G711a_Enc, 0, 320);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  EXPECT_EQ(170u, cfg.outbuf_len);
  std::vector<short> pcm(160, 0);
  std::vector<char> coded(200);
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = 320;
  in.fs = 44100;
  in.channels = 2;
  Audio_FrameInfo out{};
  out.pData = coded.data();
  out.eachframe_length[5] = 9;
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(160, out.datalen);
  EXPECT_EQ(1, out.frame_number);
  EXPECT_EQ(160, out.eachframe_length[0]);
  EXPECT_EQ(0, out.eachframe_length[5]);
  EXPECT_EQ(160, out.simple_number);
  EXPECT_EQ(8000, in.fs);
  EXPECT_EQ(1, in.channels);
  EXPECT_EQ(16, in.depth);
  EXPECT_EQ(8000, out.fs);
  EXPECT_EQ(static_cast<char>(0xD5), coded[0]);
  // An odd a-law input is refused by the entry layer.
  in.datalen = 3;
  Captured r = Capture([&] { return Audio_Codecs_Main(&h, &in, &out); });
  EXPECT_EQ(-4, r.answer);
  EXPECT_EQ("[g711a_Enc] [error]:\nThe inLen is error!!!\nThe Audio_Codec_Main is error:-2!!!\n", r.err);
  EXPECT_EQ(0, Audio_Codecs_DeInit(&h));
}
