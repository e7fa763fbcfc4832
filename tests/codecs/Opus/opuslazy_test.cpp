// libopus is mapped only once an Opus coder is made: the steps before that load nothing. When
// libopus cannot be loaded, making a coder fails as a failed create does, and the states stay
// safe to use. This test is linked without libopus (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <link.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "TestUtil.h"

namespace {

// True when a library whose file name starts with base is mapped in this process.
bool Mapped(const char* base) {
  struct Find {
    const char* base;
    bool found;
  } find = {base, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Find* f = static_cast<Find*>(data);
        const char* slash = std::strrchr(info->dlpi_name, '/');
        const char* name = slash ? slash + 1 : info->dlpi_name;
        if (std::strncmp(name, f->base, std::strlen(f->base)) == 0) f->found = true;
        return 0;
      },
      &find);
  return find.found;
}

OpusEncParams EncParams() {
  OpusEncParams p;
  std::memset(&p, 0, sizeof(p));
  p.sampleRate = 48000;
  p.channels = 2;
  p.bitRate = 32000;
  p.application = 1;
  p.bandwidth = 5;
  p.frameDuration = 200;
  p.maxPayload = 1024;
  p.complexity = 10;
  return p;
}

AUDIO_CODEC_Config SuiteOpus(AUDIO_CODEC_TYPE type) {
  AUDIO_CODEC_Config cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = type;
  cfg.frequency = 48000;
  cfg.channels = 2;
  cfg.depth = 16;
  cfg.offset = 4;
  cfg.bitrate = 32000;
  cfg.frame_size = 200;
  cfg.max_payload = 1024;
  cfg.complexity = 10;
  cfg.bandwidth = 5;
  cfg.mode = 1;
  cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
  cfg.inbuf_len = 3840;
  return cfg;
}

// 20 ms of a stereo tone at 48 kHz: one Opus frame.
struct Frame {
  std::vector<int16_t> pcm = std::vector<int16_t>(960 * 2);
  AudioBuf in{};
  Frame() {
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * double(i / 2)));
    in.pData = pcm.data();
    in.datalen = static_cast<int32_t>(pcm.size() * 2);
    in.fs = 48000;
    in.channels = 2;
    in.depth = 16;
    in.offset = 4;
  }
};

TEST(OpusLazyLoad, OnlyMakingACoderLoadsLibopus) {
  ASSERT_FALSE(Mapped("libopus.so")) << "the test process must start without libopus";
  Frame frame;
  std::vector<uint8_t> packet(1500);
  std::vector<uint8_t> pcm(5760 * 4);
  int packetLen = 0;
  void* enc = nullptr;
  void* dec = nullptr;
  Audio_Handle suite = nullptr;
  OpusEncParams encParams = EncParams();
  OpusEncParams refusedEnc = EncParams();
  refusedEnc.sampleRate = 44100;
  OpusDecParams decParams = {48000, 2, 0};
  OpusDecParams refusedDec = {48000, 3, 0};
  AUDIO_CODEC_Config suiteEnc = SuiteOpus(Audio_OPUS_Enc);
  AudioBuf decoded{};
  decoded.pData = pcm.data();
  decoded.buflen = static_cast<int32_t>(pcm.size());
  struct Step {
    const char* what;
    std::function<int()> call;
    int answer;
    bool loaded;  // libopus mapped after the step
  };
  const Step steps[] = {
      {"version", [] { return std::strlen(OPUS_CODEC_GetVersion()) > 0 ? 0 : -1; }, 0, false},
      {"suite handle", [&] { return Audio_Codecs_Init(&suite); }, 0, false},
      {"encoder state", [&] { return OPUS_Enc_Init(&enc); }, 0, false},
      {"decoder state", [&] { return OPUS_Dec_Init(&dec); }, 0, false},
      {"refused encoder format", [&] { return OPUS_Enc_SetFormat(&enc, &refusedEnc); }, -5, false},
      {"refused decoder format", [&] { return OPUS_Dec_SetFormat(&dec, &refusedDec); }, -4, false},
      {"decode without a decoder",
       [&] { return OPUS_Dec_Decode(&dec, packet.data(), 10, &decoded); }, -2, false},
      {"the suite's Opus encoder", [&] { return Audio_Codecs_Config(&suite, &suiteEnc); }, 0, true},
      {"entry encoder", [&] { return OPUS_Enc_SetFormat(&enc, &encParams); }, 0, true},
      {"encode a frame", [&] { return OPUS_Enc_Encode(&enc, &frame.in, packet.data(), &packetLen); }, 0, true},
      {"entry decoder", [&] { return OPUS_Dec_SetFormat(&dec, &decParams); }, 0, true},
      {"decode the packet", [&] { return OPUS_Dec_Decode(&dec, packet.data(), packetLen, &decoded); }, 0, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.call(), s.answer) << s.what;
    EXPECT_EQ(Mapped("libopus.so"), s.loaded) << s.what;
  }
  EXPECT_GT(packetLen, 0);
  EXPECT_EQ(decoded.datalen, 960 * 4);  // the frame's length of PCM: the loaded entries work
  // Making an Opus coder loads none of the other coders' libraries.
  for (const char* other : {"libavcodec.so", "libspandsp.so", "libbcg729.so", "libshine.so"})
    EXPECT_FALSE(Mapped(other)) << other;
  EXPECT_EQ(0, OPUS_Enc_DeInit(&enc));
  EXPECT_EQ(0, OPUS_Dec_DeInit(&dec));
  EXPECT_EQ(0, Audio_Codecs_DeInit(&suite));
}

// In a process whose libopus cannot be loaded: every answer that is not the one of a failed
// create (-8 from the entry layer), or of a state left without a coder; one line each.
std::string UnloadableAnswers() {
  std::string wrong;
  auto expect = [&](const char* what, int got, int want) {
    if (got != want) wrong += std::string(what) + ": " + std::to_string(got) + ", not " + std::to_string(want) + "\n";
  };
  Frame frame;
  std::vector<uint8_t> out(4096);
  void* enc = nullptr;
  expect("encoder state", OPUS_Enc_Init(&enc), 0);
  OpusEncParams p = EncParams();
  expect("encoder format", OPUS_Enc_SetFormat(&enc, &p), -8);
  expect("encoder format again", OPUS_Enc_SetFormat(&enc, &p), -8);
  int len = -1;
  expect("encode without an encoder", OPUS_Enc_Encode(&enc, &frame.in, out.data(), &len), -5);
  expect("nothing encoded", len, 0);
  expect("encoder state freed", OPUS_Enc_DeInit(&enc), 0);
  void* dec = nullptr;
  expect("decoder state", OPUS_Dec_Init(&dec), 0);
  OpusDecParams d = {48000, 2, 1};
  expect("decoder format", OPUS_Dec_SetFormat(&dec, &d), -8);
  AudioBuf pcm{};
  pcm.pData = out.data();
  pcm.buflen = static_cast<int32_t>(out.size());
  expect("decode without a decoder", OPUS_Dec_Decode(&dec, out.data(), 16, &pcm), -2);
  expect("decoder state freed", OPUS_Dec_DeInit(&dec), 0);
  for (AUDIO_CODEC_TYPE type : {Audio_OPUS_Enc, Audio_OPUS_Dec}) {
    Audio_Handle h = nullptr;
    expect("suite handle", Audio_Codecs_Init(&h), 0);
    AUDIO_CODEC_Config cfg = SuiteOpus(type);
    // The suite answers a failed create of its coder so.
    expect(type == Audio_OPUS_Enc ? "suite encoder" : "suite decoder", Audio_Codecs_Config(&h, &cfg),
           AUDIO_CODEC_SETCONF_ERROR);
    expect("suite handle freed", Audio_Codecs_DeInit(&h), 0);
  }
  if (Mapped("libopus.so")) wrong += "libopus mapped\n";
  return wrong;
}

TEST(OpusLazyLoad, AnUnloadableLibopusFailsAsAFailedCreate) {
  // A folder searched before the system's, holding an empty file under libopus's SONAME: the
  // loader finds it and cannot load it. The check runs in a fresh process started with it.
  const std::string dir = testutil::TempPath(".lib");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  ASSERT_TRUE(testutil::WriteFile(dir + "/" KAVRO_OPUS_SONAME, "", 0));
  const char* old = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = old ? old : "";
  setenv("LD_LIBRARY_PATH", (old ? dir + ":" + kept : dir).c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = UnloadableAnswers();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  if (old) {
    setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
}

}  // namespace
