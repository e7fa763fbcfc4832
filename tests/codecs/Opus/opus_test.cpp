// Opus through the suite and the exported entry functions, checked with libavcodec's own Opus
// decoder (independent of libopus) and with libopus's final-range query.
#include <gtest/gtest.h>

#include <opus.h>

#include <cstring>
#include <random>
#include <vector>

#include "AudioCodecs/AudioCodecs.h"
#include "AvPeer.h"
#include "CodecFixtures.h"
#include "SuiteRun.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Gives a parameter set that OPUS_Enc_SetFormat accepts for valid arguments; the refusal test
// spoils single fields of it. The duration counts tenths of a millisecond, so 200 is a 20 ms
// frame. `header` 1 puts a length and a final range before every packet.
OpusEncParams EncParams(int rate, int channels, int duration, int header) {
  OpusEncParams p;
  std::memset(&p, 0, sizeof(p));
  p.sampleRate = rate;
  p.channels = channels;
  p.bitRate = 32000;
  p.application = 1;
  p.bandwidth = 5;
  p.frameDuration = duration;
  p.maxPayload = 1024;
  p.complexity = 10;
  p.header = header;
  return p;
}

// The tone coded through the suite's encoder (type 68), one packet per frame-list entry.
Packets SuiteEncode(int rate, int channels, const std::vector<int16_t>& pcm) {
  Packets packets;
  Audio_Handle h = nullptr;
  EXPECT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg;
  // Fields not set below, such as package_format, have to be zero: with it at zero the packets
  // come out bare, without headers.
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = Audio_OPUS_Enc;
  cfg.frequency = rate;
  cfg.channels = channels;
  cfg.depth = 16;
  cfg.offset = 2 * channels;
  cfg.bitrate = 32000;
  cfg.frame_size = 200;
  cfg.max_payload = 1024;
  cfg.complexity = 10;
  cfg.bandwidth = 5;
  cfg.mode = 1;
  cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
  // The longest piece is 1000 stereo samples, or 4000 bytes, so no call exceeds the configured
  // input length.
  cfg.inbuf_len = 4000;
  EXPECT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  void* buf = cfg.outbuf;
  // At 48000 Hz a frame has 960 samples, so the first piece gives one packet and leaves 40 samples
  // per channel for the next call.
  const size_t step = 1000 * channels;  // not a whole frame: the suite stages across calls
  for (size_t pos = 0; pos < pcm.size(); pos += step) {
    AudioBuf in{};
    in.pData = const_cast<int16_t*>(pcm.data() + pos);
    in.datalen = static_cast<int32_t>(std::min(step, pcm.size() - pos) * 2);
    in.fs = rate;
    in.channels = channels;
    in.depth = 16;
    in.offset = 2 * channels;
    Audio_FrameInfo out{};
    out.pData = buf;
    const int r = Audio_Codecs_Main(&h, &in, &out);
    // The reallocation code comes with valid output. Both the packets and the next call must use
    // the pointer returned in `out`.
    EXPECT_TRUE(r == 0 || r == AUDIO_CODEC_OUT_BUFF_RELLOC) << r;
    buf = out.pData;
    const uint8_t* p = static_cast<const uint8_t*>(out.pData);
    // Packets lie back to back without a separator, so the reported lengths are the only way to
    // cut them apart.
    for (int i = 0; i < out.frame_number; ++i) {
      packets.emplace_back(p, p + out.eachframe_length[i]);
      p += out.eachframe_length[i];
    }
  }
  // No flush takes place, so the input should be a whole number of frames if all of it is to be
  // coded.
  Audio_Codecs_DeInit(&h);
  return packets;
}

// The entry encoder's byte stream with the per-packet header.
std::vector<uint8_t> HeaderStream(int rate, int channels, const std::vector<int16_t>& pcm) {
  // Sends the whole tone in a single call. The result is a chain of records, each with 4 bytes of
  // length, 4 bytes of final range and the packet itself.
  void* enc = nullptr;
  EXPECT_EQ(0, OPUS_Enc_Init(&enc));
  OpusEncParams p = EncParams(rate, channels, 200, 1);
  EXPECT_EQ(0, OPUS_Enc_SetFormat(&enc, &p));
  // The encode call is given no output size, so the buffer must be large enough beforehand; here
  // it exceeds the size of the PCM itself.
  std::vector<uint8_t> out(pcm.size() * 2 + 4096);
  AudioBuf in{};
  in.pData = const_cast<int16_t*>(pcm.data());
  in.datalen = static_cast<int32_t>(pcm.size() * 2);
  in.fs = rate;
  in.channels = channels;
  in.depth = 16;
  in.offset = 2 * channels;
  int len = 0;
  EXPECT_EQ(0, OPUS_Enc_Encode(&enc, &in, out.data(), &len));
  out.resize(static_cast<size_t>(len));
  OPUS_Enc_DeInit(&enc);
  return out;
}

// The caller owns the returned handle and has to pass it to OPUS_Dec_DeInit. With `header` 1 the
// decoder accepts any cut of the stream; with 0 every call must bring exactly one packet.
void* HeaderDecoder(int rate, int channels, int header = 1) {
  void* dec = nullptr;
  EXPECT_EQ(0, OPUS_Dec_Init(&dec));
  OpusDecParams p = {rate, channels, header};
  EXPECT_EQ(0, OPUS_Dec_SetFormat(&dec, &p));
  return dec;
}

// Plain decode of the input in pieces of the given sizes (random when sizes is empty).
std::vector<uint8_t> DecodeInPieces(void* dec, const std::vector<uint8_t>& stream, size_t maxPiece, unsigned seed) {
  // The generator is seeded by the caller, so the same arguments always give the same cuts and a
  // failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<uint8_t> pcm;
  // Room for four stereo packets of 120 ms at 48000 Hz, 23040 bytes each. One piece may complete
  // many packets, so the PCM of the largest piece has to fit.
  std::vector<uint8_t> room(5760 * 4 * 4);
  for (size_t pos = 0; pos < stream.size();) {
    // A piece has 1 to maxPiece bytes and is cut to what is left, so the loop always advances and
    // ends exactly at the end of the stream.
    const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % maxPiece);
    AudioBuf out{};
    out.pData = room.data();
    out.buflen = static_cast<int32_t>(room.size());
    EXPECT_EQ(0, OPUS_Dec_Decode(&dec, const_cast<uint8_t*>(stream.data() + pos), static_cast<int>(n), &out));
    pcm.insert(pcm.end(), room.begin(), room.begin() + out.datalen);
    pos += n;
  }
  return pcm;
}

// Reads a big-endian number. The casts come before the shifts because a byte would otherwise be
// promoted to a signed int, where a shift by 24 can overflow.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

TEST(OpusSuite, PacketsDecodeInLibavcodecAboveAFloor) {
  for (int rate : {8000, 16000, 48000}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
      const std::vector<int16_t> pcm = codecfix::Tone(rate, channels, 1.0, 440.0);
      const Packets packets = SuiteEncode(rate, channels, pcm);
      // One second divided by 20 ms gives 50 packets, although the PCM arrived in pieces that do
      // not match the frames.
      ASSERT_EQ(packets.size(), 50u) << "one packet per 20 ms";
      int outRate = 0;
      // libavcodec's native decoder always gives 48000 Hz.
      const std::vector<int16_t> decoded = avpeer::DecodePackets("opus", packets, 48000, channels, &outRate);
      ASSERT_FALSE(decoded.empty());
      ASSERT_EQ(outRate, 48000);
      // Three percent leaves 1440 samples per channel either way, so a small loss or delay at the
      // edges does not fail the test.
      EXPECT_NEAR(static_cast<double>(decoded.size()) / channels, 48000.0, 48000 * 0.03);
      // The output is at 48000 Hz whatever the input rate, so it is measured against a pure tone
      // instead of the source samples. Channel c carries 440 * (c + 1) Hz, thus 880 Hz in the
      // second one, and swapped channels would fail.
      for (int c = 0; c < channels; ++c)
        EXPECT_GT(codecfix::ToneSnrDb(codecfix::Channel(decoded, channels, c), 48000, 440.0 * (c + 1)), 15.0) << c;
    }
  }
}

TEST(OpusEntry, HeadersGiveLengthAndFinalRange) {
  const std::vector<int16_t> pcm = codecfix::Tone(16000, 2, 0.5, 440.0);
  const std::vector<uint8_t> stream = HeaderStream(16000, 2, pcm);
  size_t pos = 0;
  int packets = 0;
  while (pos + 8 <= stream.size()) {
    // Both length checks come before the packet is read, so a wrong length ends the test instead
    // of leading past the end of the stream.
    const uint32_t len = Be32(&stream[pos]);
    ASSERT_GT(len, 0u);
    ASSERT_LE(pos + 8 + len, stream.size());
    int err = 0;
    // A new decoder per packet is enough: the final range follows from the entropy coding inside
    // that packet and does not need the packets before it.
    OpusDecoder* d = opus_decoder_create(16000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<opus_int16> out(5760 * 2);
    EXPECT_GT(opus_decode(d, &stream[pos + 8], static_cast<opus_int32>(len), out.data(), 5760, 0), 0);
    opus_uint32 range = 0;
    // The query refers to the last decoded packet, so it has to follow opus_decode and come before
    // the decoder is destroyed.
    opus_decoder_ctl(d, OPUS_GET_FINAL_RANGE(&range));
    opus_decoder_destroy(d);
    EXPECT_EQ(Be32(&stream[pos + 4]), range) << "packet " << packets;
    pos += 8 + len;
    ++packets;
  }
  // The walk must end exactly at the end of the stream; leftover bytes would mean that a length
  // field was wrong.
  EXPECT_EQ(pos, stream.size());
  EXPECT_EQ(packets, 25);
}

TEST(OpusEntry, PiecesWithHeadersDecodeAsOneCall) {
  const std::vector<int16_t> pcm = codecfix::Tone(48000, 2, 0.4, 440.0);
  // Taken as the top byte of a length, 0x80 would announce a packet of more than two thousand
  // million bytes, so the decoder has to move on by one byte to find the real header.
  std::vector<uint8_t> stream = {0x80};  // a byte before the first header is dropped
  const std::vector<uint8_t> coded = HeaderStream(48000, 2, pcm);
  stream.insert(stream.end(), coded.begin(), coded.end());
  void* whole = HeaderDecoder(48000, 2);
  const std::vector<uint8_t> once = DecodeInPieces(whole, stream, stream.size(), 1);
  OPUS_Dec_DeInit(&whole);
  // 0.4 s are 19200 stereo samples, or 76800 bytes. The dropped byte must not cost a single
  // sample, and the amount still fits the room in DecodeInPieces.
  EXPECT_EQ(once.size(), pcm.size() * 2);
  for (unsigned seed : {1u, 2u, 3u}) {
    void* dec = HeaderDecoder(48000, 2);
    // Seed 1 uses pieces of at most 3 bytes, so each 8-byte header is spread over at least three
    // calls. The others use up to 97 bytes, which can cut anywhere in a record.
    EXPECT_TRUE(DecodeInPieces(dec, stream, seed == 1 ? 3 : 97, seed) == once) << seed;
    OPUS_Dec_DeInit(&dec);
  }
}

TEST(OpusEntry, EmptyHeaderIsALostPacket) {
  const std::vector<int16_t> pcm = codecfix::Tone(16000, 1, 0.2, 440.0);
  const std::vector<uint8_t> coded = HeaderStream(16000, 1, pcm);
  // Copies the first record only: 8 bytes of header and as many bytes of packet as its length
  // field says.
  std::vector<uint8_t> stream(coded.begin(), coded.begin() + 8 + Be32(coded.data()));
  const std::vector<uint8_t> empty(8, 0);
  stream.insert(stream.end(), empty.begin(), empty.end());
  // The stream now holds the first record and the 8 zero bytes, so its size minus 8 is the
  // position of the second record in `coded`.
  stream.insert(stream.end(), coded.begin() + static_cast<long>(stream.size() - 8), coded.end());
  void* dec = HeaderDecoder(16000, 1);
  const std::vector<uint8_t> out = DecodeInPieces(dec, stream, 11, 5);
  OPUS_Dec_DeInit(&dec);
  // Every packet plus one concealed 20 ms frame.
  EXPECT_EQ(out.size(), pcm.size() * 2 + 640);
}

TEST(OpusEntry, RoomAndLengthRefusals) {
  // A 120 ms stereo packet at 48000 Hz: 5760 samples per channel, 23040 bytes of PCM.
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(64000));
  const std::vector<int16_t> pcm = codecfix::Tone(48000, 2, 0.12, 440.0);
  std::vector<uint8_t> packet(4000);
  // The frame size counts samples per channel, so 5760 takes the whole 0.12 s tone as a single
  // packet.
  const int n = opus_encode(e, pcm.data(), 5760, packet.data(), static_cast<opus_int32>(packet.size()));
  opus_encoder_destroy(e);
  ASSERT_GT(n, 0);
  packet.resize(static_cast<size_t>(n));

  void* dec = HeaderDecoder(48000, 2, 0);
  std::vector<uint8_t> small(8192);  // exactly the stated room: ASan sees any write past it
  AudioBuf out{};
  out.pData = small.data();
  out.buflen = static_cast<int32_t>(small.size());
  EXPECT_EQ(OPUS_DEC_ROOM_ERROR, OPUS_Dec_Decode(&dec, packet.data(), n, &out));
  EXPECT_EQ(out.datalen, 0);

  // The frame-wise decode takes its room from the size query: too small for this packet.
  int room = 0;
  ASSERT_EQ(0, OPUS_Dec_GetSize(&dec, n, &room));
  // Guards the premise of the next check: the size query must answer with less than the 23040
  // bytes this packet needs.
  ASSERT_LT(room, 23040);
  std::vector<uint8_t> roomBuf(static_cast<size_t>(room));
  Audio_FrameInfo in{};
  in.pData = packet.data();
  in.datalen = n;
  in.frame_number = 1;
  in.eachframe_length_in[0] = n;
  Audio_FrameInfo fout{};
  fout.pData = roomBuf.data();
  EXPECT_EQ(OPUS_DEC_ROOM_ERROR, OPUS_Dec_Decode_Frame(&dec, &in, &fout));
  EXPECT_EQ(fout.datalen, 0);
  // The refused packet is reported as left over in full, so the caller can offer it again with
  // more room.
  EXPECT_EQ(fout.left_data, n);

  // Without headers one call is one packet: more than the staging holds is refused.
  std::vector<uint8_t> big(1501, 0x55);
  std::vector<uint8_t> any(23040);
  out.pData = any.data();
  out.buflen = static_cast<int32_t>(any.size());
  EXPECT_EQ(-3, OPUS_Dec_Decode(&dec, big.data(), static_cast<int>(big.size()), &out));
  // With enough room the packet decodes whole.
  EXPECT_EQ(0, OPUS_Dec_Decode(&dec, packet.data(), n, &out));
  // The same handle was refused three times before this call, so the full output also shows that a
  // refusal leaves the decoder usable.
  EXPECT_EQ(out.datalen, 23040);
  OPUS_Dec_DeInit(&dec);
  // De-initialising takes the address of the handle and clears it, so the caller keeps no dangling
  // pointer.
  EXPECT_EQ(dec, nullptr);
}

TEST(OpusSuite, DecoderGrowsItsBufferForALongPacket) {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(64000));
  const std::vector<int16_t> pcm = codecfix::Tone(48000, 2, 0.12, 440.0);
  std::vector<uint8_t> packet(4000);
  const int n = opus_encode(e, pcm.data(), 5760, packet.data(), static_cast<opus_int32>(packet.size()));
  opus_encoder_destroy(e);
  ASSERT_GT(n, 0);
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = Audio_OPUS_Dec;
  cfg.frequency = 48000;
  cfg.channels = 2;
  cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
  // The owned buffer is sized at configuration from a short input length, not from the 120 ms that
  // this packet will turn out to hold.
  cfg.inbuf_len = static_cast<UWORD32>(n);
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  AudioBuf in{};
  in.pData = packet.data();
  in.datalen = n;
  Audio_FrameInfo out{};
  out.pData = cfg.outbuf;
  // The result is not 0 although decoding succeeded: the code tells the caller that the output is
  // in a new buffer. `out.pData` must be read from here on, not `cfg.outbuf`.
  EXPECT_EQ(AUDIO_CODEC_OUT_BUFF_RELLOC, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(out.datalen, 23040);
  EXPECT_EQ(out.frame_number, 1);
  // Samples are counted over both channels: 5760 * 2. The 23040 bytes are twice that.
  EXPECT_EQ(out.simple_number, 11520);
  Audio_Codecs_DeInit(&h);
}

TEST(OpusEntry, SetFormatRefusals) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*change)(OpusEncParams&);
    int answer;
  };
  const Case cases[] = {
      {"rate", [](OpusEncParams& p) { p.sampleRate = 44100; }, -5},
      {"channels", [](OpusEncParams& p) { p.channels = 3; }, -4},
      {"application", [](OpusEncParams& p) { p.application = 3; }, -6},
      {"header", [](OpusEncParams& p) { p.header = 2; }, -15},
      {"duration 300", [](OpusEncParams& p) { p.frameDuration = 300; }, -9},
      {"bandwidth 6", [](OpusEncParams& p) { p.bandwidth = 6; }, -10},
      {"complexity 11", [](OpusEncParams& p) { p.complexity = 11; }, -11},
      {"loss 101", [](OpusEncParams& p) { p.packetLoss = 101; }, -12},
  };
  void* enc = nullptr;
  ASSERT_EQ(0, OPUS_Enc_Init(&enc));
  for (const Case& c : cases) {
    // Every case starts from valid parameters and changes one field, so the answer can be traced
    // to that field.
    OpusEncParams p = EncParams(48000, 2, 200, 0);
    c.change(p);
    EXPECT_EQ(c.answer, OPUS_Enc_SetFormat(&enc, &p)) << c.what;
    // A refused format leaves no frame configured.
    std::vector<int16_t> pcm(1920);
    std::vector<uint8_t> out(2048);
    AudioBuf in{};
    in.pData = pcm.data();
    // 3840 bytes are 960 stereo samples, a complete 20 ms frame. The encode call would give a
    // packet if a format were in force, so -5 can only come from the missing configuration.
    in.datalen = 3840;
    in.fs = p.sampleRate;
    in.channels = p.channels;
    in.offset = 4;
    int len = 0;
    EXPECT_EQ(-5, OPUS_Enc_Encode(&enc, &in, out.data(), &len)) << c.what;
  }
  // The handle that refused every case must still accept a valid format.
  OpusEncParams p = EncParams(48000, 2, 200, 0);
  ASSERT_EQ(0, OPUS_Enc_SetFormat(&enc, &p));
  std::vector<int16_t> pcm(1919 * 2);
  std::vector<uint8_t> out(2048);
  AudioBuf in{};
  in.pData = pcm.data();
  in.datalen = 1919 * 4;  // one sample short of two frames: one packet, the rest staged
  in.fs = 48000;
  in.channels = 2;
  in.offset = 4;
  int len = -1;
  EXPECT_EQ(0, OPUS_Enc_Encode(&enc, &in, out.data(), &len));
  EXPECT_GT(len, 0);
  // One more stereo sample joins the 959 held from the call before and completes the second frame
  // of 960.
  in.datalen = 4;
  EXPECT_EQ(0, OPUS_Enc_Encode(&enc, &in, out.data(), &len));
  EXPECT_GT(len, 0);
  OPUS_Enc_DeInit(&enc);
  EXPECT_STREQ(OPUS_CODEC_GetVersion(), "317884");
}

TEST(OpusSuite, AFailedCallKeepsTheCallersBuffer) {
  // A call longer than the configured input grows the handle's buffer first; when the codec
  // then refuses it (one packet beyond what the decoder stages), the caller keeps the buffer it
  // brought, still valid, and the next call uses it.
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  AUDIO_CODEC_Config cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.type = Audio_OPUS_Dec;
  cfg.frequency = 16000;
  cfg.channels = 1;
  cfg.malloc_mode = AUDIO_CODEC_MALLOC_OWNED;
  cfg.inbuf_len = 100;
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  // 3000 bytes are far more than the 100 configured, which forces the growth before the codec sees
  // the packet.
  std::vector<uint8_t> big(3000, 0x08);
  AudioBuf in{};
  in.pData = big.data();
  in.datalen = static_cast<int32_t>(big.size());
  Audio_FrameInfo out{};
  out.pData = cfg.outbuf;
  EXPECT_EQ(AUDIO_CODEC_MAIN_ERROR, Audio_Codecs_Main(&h, &in, &out));
  // The caller's pointer must be unchanged after the error, because a caller that gets no
  // reallocation code goes on using its old buffer.
  EXPECT_EQ(out.pData, cfg.outbuf);
  const Packets packets = SuiteEncode(16000, 1, codecfix::Tone(16000, 1, 0.1, 440.0));
  ASSERT_FALSE(packets.empty());
  in.pData = const_cast<uint8_t*>(packets[0].data());
  in.datalen = static_cast<int32_t>(packets[0].size());
  out.pData = cfg.outbuf;
  const int r = Audio_Codecs_Main(&h, &in, &out);
  EXPECT_TRUE(r == 0 || r == AUDIO_CODEC_OUT_BUFF_RELLOC) << r;
  // One 20 ms packet at 16000 Hz mono gives 320 samples, so the handle decodes normally after the
  // failure.
  EXPECT_EQ(out.datalen, 640);
  Audio_Codecs_DeInit(&h);
}

TEST(OpusSuite, HeadersAndPlainDecodeThroughTheSuite) {
  // The suite's encoder with the header switch writes what the entry layer writes.
  const std::vector<int16_t> pcm = codecfix::Tone(16000, 2, 0.5, 440.0);
  codecfix::SuiteSetup s{Audio_OPUS_Enc};
  // These settings have to equal those of EncParams, since the output is compared byte for byte
  // with HeaderStream further down. package_format 1 corresponds to `header` 1 there.
  s.rate = 16000;
  s.bitrate = 32000;
  s.inbufLen = 4000;
  AUDIO_CODEC_Config cfg = codecfix::SuiteConfig(s);
  cfg.channels = 2;
  cfg.offset = 4;
  cfg.frame_size = 200;
  cfg.max_payload = 1024;
  cfg.complexity = 10;
  cfg.bandwidth = 5;
  cfg.mode = 1;
  cfg.package_format = 1;
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  AudioBuf in{};
  in.pData = const_cast<int16_t*>(pcm.data());
  in.datalen = static_cast<int32_t>(pcm.size() * 2);
  in.fs = 16000;
  in.channels = 2;
  in.depth = 16;
  in.offset = 4;
  Audio_FrameInfo out{};
  out.pData = cfg.outbuf;
  const int r = Audio_Codecs_Main(&h, &in, &out);
  // The call brings 32000 bytes although 4000 were configured, so a replaced buffer is an accepted
  // answer.
  ASSERT_TRUE(r == 0 || r == AUDIO_CODEC_OUT_BUFF_RELLOC) << r;
  const uint8_t* o = static_cast<const uint8_t*>(out.pData);
  EXPECT_TRUE(std::vector<uint8_t>(o, o + out.datalen) == HeaderStream(16000, 2, pcm));
  EXPECT_EQ(out.frame_number, 25);
  Audio_Codecs_DeInit(&h);

  // A decoder whose caller brings its own buffer (malloc mode 0) decodes as the owned one does.
  const Packets packets = SuiteEncode(16000, 1, codecfix::Tone(16000, 1, 0.5, 440.0));
  std::vector<uint8_t> joined;
  std::vector<size_t> sizes;
  for (const auto& p : packets) {
    joined.insert(joined.end(), p.begin(), p.end());
    // The packets have no headers, so the joined bytes must be fed again in exactly these sizes,
    // one packet per call.
    sizes.push_back(p.size());
  }
  std::vector<uint8_t> decoded[2];
  for (UWORD32 mode : {0u, 1u}) {
    codecfix::SuiteSetup d{Audio_OPUS_Dec};
    d.rate = 16000;
    d.mallocMode = mode;
    d.inbufLen = 200;
    const codecfix::SuiteResult res = codecfix::RunSuite(d, joined, sizes);
    EXPECT_EQ(res.config, 0);
    EXPECT_EQ(res.mainFailures, 0);
    // The malloc mode doubles as the index: 0 keeps the result with the caller's buffer, 1 the one
    // with the owned buffer.
    decoded[mode] = res.out;
  }
  // 25 packets of 20 ms at 640 bytes each make 16000 bytes. The check also keeps the comparison
  // below from passing on two empty results.
  EXPECT_EQ(decoded[0].size(), 25u * 640);
  EXPECT_TRUE(decoded[0] == decoded[1]);
}

TEST(OpusSuite, AHundredPacketsACallTheRestHeld) {
  // 2.5 ms frames at 8000 Hz: 20 samples each; one call of 150 frames codes 100.
  codecfix::SuiteSetup s{Audio_OPUS_Enc};
  s.rate = 8000;
  s.bitrate = 24000;
  s.inbufLen = 6000;
  AUDIO_CODEC_Config cfg = codecfix::SuiteConfig(s);
  // 25 tenths of a millisecond are 2.5 ms.
  cfg.frame_size = 25;
  cfg.max_payload = 1024;
  Audio_Handle h = nullptr;
  ASSERT_EQ(0, Audio_Codecs_Init(&h));
  ASSERT_EQ(0, Audio_Codecs_Config(&h, &cfg));
  const std::vector<int16_t> pcm = codecfix::Tone(8000, 1, 0.375, 440.0);
  // 3000 samples in frames of 20 make exactly 150, so 50 frames must remain inside after the call
  // that codes 100.
  ASSERT_EQ(pcm.size(), 3000u);
  AudioBuf in{};
  in.pData = const_cast<int16_t*>(pcm.data());
  in.datalen = 6000;
  in.fs = 8000;
  in.channels = 1;
  in.depth = 16;
  in.offset = 2;
  Audio_FrameInfo out{};
  out.pData = cfg.outbuf;
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(out.frame_number, 100);
  int sum = 0;
  for (int i = 0; i < out.frame_number; ++i) sum += out.eachframe_length[i];
  EXPECT_EQ(sum, out.datalen);
  // The next call brings one more frame: the 50 held ones go first.
  in.datalen = 40;
  out.pData = cfg.outbuf;
  ASSERT_EQ(0, Audio_Codecs_Main(&h, &in, &out));
  EXPECT_EQ(out.frame_number, 51);
  Audio_Codecs_DeInit(&h);
}

TEST(OpusEntry, DamagedStreamsStayInBounds) {
  const std::vector<uint8_t> clean = HeaderStream(48000, 2, codecfix::Tone(48000, 2, 0.3, 440.0));
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> damaged = clean;
    // Round 0 overwrites one byte and round 39 forty, at random places that may repeat. Headers
    // and packets are both hit, and the fixed seed makes every run the same.
    for (int k = 0; k < 1 + round; ++k) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    void* dec = HeaderDecoder(48000, 2);
    // The PCM is ignored, but DecodeInPieces still expects 0 from every call: with headers, damage
    // must be skipped or concealed and not reported as an error.
    DecodeInPieces(dec, damaged, 300, static_cast<unsigned>(round));
    OPUS_Dec_DeInit(&dec);
    // Without headers each piece is one packet: damaged packets decode or are dropped.
    void* plain = HeaderDecoder(48000, 2, 0);
    // Exactly one stereo packet of 120 ms at 48000 Hz fits, the longest that Opus allows.
    std::vector<uint8_t> room(5760 * 4);
    // The slices of 97 bytes ignore the record borders, so header bytes are also decoded as if
    // they were packets. A tail shorter than 97 bytes is left out.
    for (size_t pos = 0; pos + 97 <= damaged.size(); pos += 97) {
      AudioBuf o{};
      o.pData = room.data();
      o.buflen = static_cast<int32_t>(room.size());
      const int r = OPUS_Dec_Decode(&plain, damaged.data() + pos, 97, &o);
      // A damaged packet may announce more PCM than fits, so the room error is a valid answer; any
      // other code is a failure.
      EXPECT_TRUE(r == 0 || r == OPUS_DEC_ROOM_ERROR) << r;
      EXPECT_LE(o.datalen, o.buflen);
    }
    OPUS_Dec_DeInit(&plain);
  }
}
