// Opus entry layer: frame staging and encoder controls on the way in, packet staging with the
// optional 8-byte per-packet header on the way out, over libopus. libopus is loaded when the
// first encoder or decoder is made; every other call into it runs on a state that holds one.
#include "Opus/Opus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Common/CodecMemory.h"
#include "Common/CoreLibs.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// State behind an encoder handle. Staging, params, the sizes and enc are filled in together at the
// end of a successful OPUS_Enc_SetFormat, so a non-null enc means params passed CheckEncParams and
// staging holds frameBytes bytes.
struct OpusEncState {
  unsigned char* staging;
  // Bytes waiting in staging; below frameBytes between calls, as a full frame is coded at once.
  int staged;
  OpusEncParams params;
  int frameSamples;  // per channel
  int frameBytes;
  OpusEncoder* enc;
};

// State behind a decoder handle. With packet headers on, staged, expected and headerParsed carry a
// half-received header or packet from one call to the next.
struct OpusDecState {
  unsigned char* staging;  // kOpusMaxPacket bytes
  // Bytes of the header or of the packet gathered so far, whichever headerParsed says is being
  // collected.
  int staged;
  int sampleRate;
  int channels;
  OpusDecoder* dec;
  // Holds 1 to kOpusMaxPacket while headerParsed is 1; stale otherwise.
  int expected;      // length of the packet being collected
  int headerParsed;  // 0 or 1
  int header;
  int room;          // output room of the frame-wise decode
};

bool RateAllowed(int rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Durations are in tenths of a millisecond, so 25 is 2.5 ms. No libopus frame size constant is 0,
// which lets CheckEncParams use 0 as "not a duration".
int FrameSizeCtl(int duration) {
  switch (duration) {
    case 25: return OPUS_FRAMESIZE_2_5_MS;
    case 50: return OPUS_FRAMESIZE_5_MS;
    case 100: return OPUS_FRAMESIZE_10_MS;
    case 200: return OPUS_FRAMESIZE_20_MS;
    case 400: return OPUS_FRAMESIZE_40_MS;
    case 600: return OPUS_FRAMESIZE_60_MS;
    default: return 0;
  }
}

// Returns the state to unconfigured; samples staged for an unfinished frame are lost. The test on
// enc also keeps a state that never had an encoder from loading libopus.
void ClearEnc(OpusEncState* s) {
  if (s->enc) OpusLibLoad()->opus_encoder_destroy(s->enc);
  AcFreeBytes(s->staging);
  std::memset(s, 0, sizeof(*s));
}

void ClearDec(OpusDecState* s) {
  if (s->dec) OpusLibLoad()->opus_decoder_destroy(s->dec);
  AcFreeBytes(s->staging);
  std::memset(s, 0, sizeof(*s));
}

int CheckEncParams(const OpusEncParams* p) {
  if (!RateAllowed(p->sampleRate)) return -5;
  if (p->channels != 1 && p->channels != 2) return -4;
  if (p->application < 0 || p->application > 2) return -6;
  // The unsigned cast turns a negative value into a huge one, so a single comparison refuses both
  // ends of the range. The checks below do the same.
  if (static_cast<uint32_t>(p->header) > 1) return -15;
  if (FrameSizeCtl(p->frameDuration) == 0) return -9;
  // SetControls indexes its six-entry bandwidth table with this value unchecked, so the bound must
  // follow the table's size.
  if (static_cast<uint32_t>(p->bandwidth) > 5) return -10;
  if (static_cast<uint32_t>(p->complexity) > 10) return -11;
  if (static_cast<uint32_t>(p->packetLoss) > 100) return -12;
  return 0;
}

// Expects params that passed CheckEncParams. The results are ignored: a control libopus refuses
// leaves the encoder on its previous setting.
void SetControls(OpusEncoder* e, const OpusEncParams& p) {
  static const int kBandwidths[6] = {OPUS_BANDWIDTH_NARROWBAND, OPUS_BANDWIDTH_MEDIUMBAND, OPUS_BANDWIDTH_WIDEBAND,
                                     OPUS_BANDWIDTH_SUPERWIDEBAND, OPUS_BANDWIDTH_FULLBAND, OPUS_AUTO};
  // The bit rate is given per channel while libopus wants the total: 2 channels at 64000 ask for
  // 128000. The product is made in 64 bits and capped because the control takes a 32-bit value.
  const int64_t bits = int64_t(p.channels) * p.bitRate;
  const auto ctl = OpusLibLoad()->opus_encoder_ctl;
  ctl(e, OPUS_SET_BITRATE(static_cast<opus_int32>(std::min<int64_t>(bits, INT32_MAX))));
  ctl(e, OPUS_SET_BANDWIDTH(kBandwidths[p.bandwidth]));
  ctl(e, OPUS_SET_VBR(p.bitRateMode == 0 ? 1 : 0));
  ctl(e, OPUS_SET_VBR_CONSTRAINT(0));
  ctl(e, OPUS_SET_COMPLEXITY(p.complexity));
  ctl(e, OPUS_SET_INBAND_FEC(p.inbandFec));
  // libopus refuses 0 here and keeps its automatic choice.
  ctl(e, OPUS_SET_FORCE_CHANNELS(0));
  ctl(e, OPUS_SET_DTX(p.dtx));
  ctl(e, OPUS_SET_PACKET_LOSS_PERC(p.packetLoss));
  ctl(e, OPUS_SET_LSB_DEPTH(16));
  // OPUS_FRAMESIZE_ARG makes libopus go by the sample count passed to opus_encode.
  ctl(e, OPUS_SET_EXPERT_FRAME_DURATION(p.variableDuration ? OPUS_FRAMESIZE_ARG : FrameSizeCtl(p.frameDuration)));
}

// Null data is accepted when datalen is 0, so an empty input is a valid call that codes nothing.
// Nothing is resampled or remixed, hence rate and channels must equal the configured ones.
int CheckEncodeCall(void** state, AudioBuf* in, const void* out, const int* outLen) {
  if (!state || !*state || !in || !out || !outLen || (!in->pData && in->datalen > 0)) return -2;
  OpusEncState* s = static_cast<OpusEncState*>(*state);
  if (in->datalen < 0) return -3;
  if (in->fs != s->params.sampleRate) return -5;
  if (in->channels != s->params.channels) return -4;
  if (in->offset < 2) return -7;
  if (!s->enc || s->frameBytes <= 0) return -13;
  return 0;
}

// Codes the staged frame at out; answers the bytes written, header included (0 when libopus
// failed: the frame is dropped).
int EncodeStaged(OpusEncState* s, unsigned char* out) {
  // The payload is coded behind a gap, since the length and range that go into the header are
  // known only afterwards.
  const int gap = s->params.header ? kOpusHeaderBytes : 0;
  // maxPayload bounds the payload alone; with the header on, a packet can take kOpusHeaderBytes
  // more of out.
  const int n = OpusLibLoad()->opus_encode(s->enc, reinterpret_cast<const opus_int16*>(s->staging), s->frameSamples, out + gap,
                            std::max(1, s->params.maxPayload));
  // Emptied before the result is looked at, so the next input starts a new frame even when this
  // one failed.
  s->staged = 0;
  if (n < 0) return 0;
  if (gap) {
    opus_uint32 range = 0;
    // The range belongs to the packet just coded and has to be read before the next opus_encode
    // replaces it.
    OpusLibLoad()->opus_encoder_ctl(s->enc, OPUS_GET_FINAL_RANGE(&range));
    PutBe32(out, static_cast<uint32_t>(n));
    PutBe32(out + 4, range);
  }
  return n + gap;
}

// The encode loop of both encode calls; each packet's bytes go to onPacket.
template <typename OnPacket>
void EncodeInput(OpusEncState* s, const AudioBuf* in, unsigned char* out, OnPacket onPacket) {
  const unsigned char* p = static_cast<const unsigned char*>(in->pData);
  int left = in->datalen;
  int64_t written = 0;
  while (left > 0) {
    // Input may be cut anywhere. With 3840-byte frames, 5000 bytes give one packet and leave 1160
    // staged; the next 2680 bytes complete the second.
    const int n = std::min(left, s->frameBytes - s->staged);
    std::memcpy(s->staging + s->staged, p, size_t(n));
    s->staged += n;
    p += n;
    left -= n;
    if (s->staged < s->frameBytes) break;
    const int bytes = EncodeStaged(s, out + written);
    if (bytes > 0) {
      written += bytes;
      onPacket(bytes);
    }
  }
}

// Packets an input of len bytes completes on the state.
int64_t PacketsOf(const OpusEncState* s, int len) { return (int64_t(s->staged) + len) / s->frameBytes; }

// ---------------------------------------------------------------- decoding

// Where one decode call writes: the room it has, what it wrote, the packets it described.
struct DecodeRun {
  unsigned char* out;
  int64_t room;
  int64_t written = 0;
  // Keeps counting past the end of list, so it must be capped before it is reported as a list
  // length.
  int packets = 0;
  int64_t samples = 0;  // over all channels
  Audio_FrameInfo* list = nullptr;
  // Set by DecodePacket before it answers false; the callers return it as their result.
  int failure = 0;
};

// Samples per channel. Before any packet has been decoded libopus reports 0, and 20 ms is assumed:
// 960 samples at 48000.
int LastDuration(OpusDecState* s) {
  opus_int32 d = 0;
  OpusLibLoad()->opus_decoder_ctl(s->dec, OPUS_GET_LAST_PACKET_DURATION(&d));
  return d > 0 ? d : s->sampleRate / 50;
}

// Decodes one packet (a null packet is a lost one: concealed). False when it did not fit the
// room (nothing written) or libopus refused it.
bool DecodePacket(OpusDecState* s, const unsigned char* packet, int len, DecodeRun* r) {
  const int frameBytes = 2 * s->channels;
  const int64_t left = r->room - r->written;
  // Samples per channel that still fit: 5000 bytes left in stereo give 1250. The cap at
  // kOpusMaxFrameSamples also keeps the cast to int in range when the room is INT64_MAX.
  const int fit = static_cast<int>(std::min<int64_t>(std::max<int64_t>(left, 0) / frameBytes, kOpusMaxFrameSamples));
  // The length is read from the packet before decoding, so a packet that does not fit is refused
  // without advancing the decoder.
  const int samples = packet ? OpusLibLoad()->opus_packet_get_nb_samples(packet, len, s->sampleRate) : LastDuration(s);
  if (samples < 0) return true;  // not an Opus packet: dropped
  if (samples > fit) {
    r->failure = OPUS_DEC_ROOM_ERROR;
    return false;
  }
  // A lost packet is concealed for the length of the last one.
  const int n = OpusLibLoad()->opus_decode(s->dec, packet, packet ? len : 0, reinterpret_cast<opus_int16*>(r->out + r->written),
                            packet ? fit : samples, 0);
  // True although nothing was written: a packet libopus cannot decode is skipped and the caller
  // goes on with the next.
  if (n <= 0) return true;
  const int bytes = n * frameBytes;
  r->written += bytes;
  r->samples += int64_t(n) * s->channels;
  if (r->list && r->packets < AUDIO_MAX_FRAMES_PER_CALL) r->list->eachframe_length[r->packets] = bytes;
  r->packets++;
  return true;
}

// Tops staging up to want bytes and moves pos by what was copied. Callers compare staged with want
// afterwards, as the input may have run out first.
void Stage(OpusDecState* s, int want, const unsigned char* in, int len, int* pos) {
  const int n = std::min(want - s->staged, len - *pos);
  if (n <= 0) return;
  std::memcpy(s->staging + s->staged, in + *pos, size_t(n));
  s->staged += n;
  *pos += n;
}

// The header loop: headers and packets are collected across calls. It stops when the input is
// used up, when `more` says no, or on a failure.
template <typename More>
int DecodeWithHeaders(OpusDecState* s, const unsigned char* in, int len, DecodeRun* r, int* pos, More more) {
  while (more()) {
    if (s->headerParsed != 0 && s->headerParsed != 1) return -14;
    if (!s->headerParsed) {
      if (*pos >= len) break;
      Stage(s, kOpusHeaderBytes, in, len, pos);
      if (s->staged < kOpusHeaderBytes) break;
      // Only the length is used; the range in the second half of the header is not compared.
      const uint32_t length = Be32(s->staging);
      // No packet can be this long, so the stream is out of step. Dropping one byte and keeping
      // the other seven makes the next pass test a header that starts one byte later, until a
      // plausible length turns up.
      if (length > uint32_t(kOpusMaxPacket)) {
        std::memmove(s->staging, s->staging + 1, kOpusHeaderBytes - 1);
        s->staged = kOpusHeaderBytes - 1;
        continue;
      }
      s->staged = 0;
      if (length == 0) {  // nothing was sent for this packet
        if (!DecodePacket(s, nullptr, 0, r)) return r->failure;
        continue;
      }
      s->expected = static_cast<int>(length);
      s->headerParsed = 1;
      continue;
    }
    // A length of 0 was handled above and staged restarts at 0 after each header, so this loop
    // itself keeps staged below expected.
    if (s->staged < 0 || s->staged >= s->expected) return -13;
    // The input ended right behind a header; headerParsed stays 1 and the next call goes on with
    // the payload.
    if (*pos >= len) break;
    Stage(s, s->expected, in, len, pos);
    if (s->staged < s->expected) break;
    // Reset ahead of decoding so that the next header can follow whatever the outcome. The
    // packet's bytes remain intact in staging while DecodePacket reads them.
    s->staged = 0;
    s->headerParsed = 0;
    if (!DecodePacket(s, s->staging, s->expected, r)) return r->failure;
  }
  return 0;
}

int CheckDecodeCall(void** state, const unsigned char* in, int len, const void* out, const void* outData) {
  if (!state || !*state || !in || !out || !outData) return -2;
  if (len <= 0) return -3;
  if (!static_cast<OpusDecState*>(*state)->dec) return -2;
  return 0;
}

void DescribePcm(const OpusDecState* s, AudioBuf* out) {
  out->fs = s->sampleRate;
  out->depth = 16;
  out->channels = s->channels;
  out->offset = 2 * s->channels;
  out->datalen = 0;
}

}  // namespace

// Only inspects the packet and leaves the decoder untouched. A 20 ms stereo packet at 48000 gives
// 960 * 2 * 2 = 3840 bytes.
long long OpusPacketPcmBytes(void* const* state, const unsigned char* packet, int len) {
  if (!state || !*state || !packet || len <= 0) return -1;
  const OpusDecState* s = static_cast<const OpusDecState*>(*state);
  if (!s->dec) return -1;
  const int n = OpusLibLoad()->opus_packet_get_nb_samples(packet, len, s->sampleRate);
  return n < 0 ? -1 : static_cast<long long>(n) * 2 * s->channels;
}

} }

using namespace Kavro::AudioCodecs;

extern "C" {

const char* OPUS_CODEC_GetVersion(void) { return "317884"; }

// The new state has no encoder yet; OPUS_Enc_SetFormat has to succeed before anything can be
// coded.
int OPUS_Enc_Init(void** state) {
  if (!state) return -2;
  OpusEncState* s = AcNew<OpusEncState>();
  if (!s) return -1;
  *state = s;
  return 0;
}

// May be called again to change the format. The old encoder and any staged samples go first, so a
// refused format leaves the state unconfigured rather than on its former settings.
int OPUS_Enc_SetFormat(void** state, OpusEncParams* params) {
  if (!state || !*state || !params) return -2;
  OpusEncState* s = static_cast<OpusEncState*>(*state);
  ClearEnc(s);
  if (int r = CheckEncParams(params)) return r;
  static const int kApplications[3] = {OPUS_APPLICATION_VOIP, OPUS_APPLICATION_AUDIO,
                                       OPUS_APPLICATION_RESTRICTED_LOWDELAY};
  // 200 (20 ms) at 48000 is 960 samples per channel, which in stereo makes 3840 staged bytes.
  const int samples = params->frameDuration * params->sampleRate / 10000;
  const int bytes = params->channels * samples * 2;
  // Kept in a local until the encoder exists, so the failure paths free it here and the state
  // stays cleared.
  unsigned char* staging = AcAllocBytes(size_t(bytes));
  if (!staging) return -1;
  int err = 0;
  const OpusLib* opus = AcAllocationShouldFail() ? nullptr : OpusLibLoad();
  OpusEncoder* e =
      opus ? opus->opus_encoder_create(params->sampleRate, params->channels, kApplications[params->application], &err)
           : nullptr;
  if (!e || err != OPUS_OK) {
    if (e) opus->opus_encoder_destroy(e);
    AcFreeBytes(staging);
    return -8;
  }
  SetControls(e, *params);
  s->params = *params;
  s->frameSamples = samples;
  s->frameBytes = bytes;
  s->staging = staging;
  s->enc = e;
  return 0;
}

// Success with *outLen at 0 is normal: the input was staged without completing a frame.
int OPUS_Enc_Encode(void** state, AudioBuf* in, unsigned char* out, int* outLen) {
  if (outLen) *outLen = 0;
  if (int r = CheckEncodeCall(state, in, out, outLen)) return r;
  OpusEncState* s = static_cast<OpusEncState*>(*state);
  int64_t total = 0;
  EncodeInput(s, in, out, [&](int bytes) { total += bytes; });
  *outLen = static_cast<int>(total);
  return 0;
}

int OPUS_Enc_Encode_Frame(void** state, AudioBuf* in, Audio_FrameInfo* out) {
  const void* data = out ? out->pData : nullptr;
  // This call reports its length through out, so a dummy satisfies the shared check.
  int unused = 0;
  if (int r = CheckEncodeCall(state, in, data, &unused)) return r;
  OpusEncState* s = static_cast<OpusEncState*>(*state);
  // The frame list has room for 100 packets, and a stated buffer must hold every packet.
  const int64_t packets = PacketsOf(s, in->datalen);
  // Both limits are tested before any input is staged, so a refused call can be repeated. The
  // callback below relies on this one when it indexes eachframe_length.
  if (packets > AUDIO_MAX_FRAMES_PER_CALL) return -3;
  // Counts the worst case, with header space even when headers are off: 3 packets of at most 1000
  // bytes need 3024.
  if (out->buflen > 0 && packets * (std::max(1, s->params.maxPayload) + int64_t(kOpusHeaderBytes)) > out->buflen)
    return -3;
  out->datalen = 0;
  out->simple_number = 0;
  out->frame_number = 0;
  out->left_data = 0;
  std::memset(out->eachframe_length, 0, sizeof(out->eachframe_length));
  EncodeInput(s, in, static_cast<unsigned char*>(out->pData), [&](int bytes) {
    out->datalen += bytes;
    // Counted per channel here, whereas OPUS_Dec_Decode_Frame reports samples over all channels.
    out->simple_number += s->frameSamples;
    out->eachframe_length[out->frame_number++] = bytes;
  });
  out->fs = in->fs;
  out->channels = in->channels;
  out->depth = 16;
  out->offset = 2 * in->channels;
  return 0;
}

// Clearing the caller's pointer makes a second call answer -2 instead of freeing twice.
int OPUS_Enc_DeInit(void** state) {
  if (!state || !*state) return -2;
  OpusEncState* s = static_cast<OpusEncState*>(*state);
  ClearEnc(s);
  AcDelete(s);
  *state = nullptr;
  return 0;
}

int OPUS_Dec_Init(void** state) {
  if (!state) return -2;
  OpusDecState* s = AcNew<OpusDecState>();
  if (!s) return -1;
  *state = s;
  return 0;
}

// Drops the old decoder, any half-collected packet and the room from OPUS_Dec_GetSize before
// checking the new values.
int OPUS_Dec_SetFormat(void** state, OpusDecParams* params) {
  if (!state || !*state || !params) return -2;
  OpusDecState* s = static_cast<OpusDecState*>(*state);
  ClearDec(s);
  if (!RateAllowed(params->sampleRate)) return -5;
  if (params->channels != 1 && params->channels != 2) return -4;
  if (static_cast<uint32_t>(params->header) > 1) return -15;
  unsigned char* staging = AcAllocBytes(kOpusMaxPacket);
  if (!staging) return -1;
  int err = 0;
  const OpusLib* opus = AcAllocationShouldFail() ? nullptr : OpusLibLoad();
  OpusDecoder* d = opus ? opus->opus_decoder_create(params->sampleRate, params->channels, &err) : nullptr;
  if (!d || err != OPUS_OK) {
    if (d) opus->opus_decoder_destroy(d);
    AcFreeBytes(staging);
    return -8;
  }
  s->staging = staging;
  s->dec = d;
  s->sampleRate = params->sampleRate;
  s->channels = params->channels;
  s->header = params->header;
  return 0;
}

int OPUS_Dec_GetSize(void** state, int len, int* room) {
  if (!state || !*state || !room) return -2;
  if (len <= 0) return -3;
  // 1000 input bytes give (5 + 6) * 2048 = 22528.
  const int64_t n = (int64_t(len) / 200 + 6) * 2048;
  OpusDecState* s = static_cast<OpusDecState*>(*state);
  // Remembered for OPUS_Dec_Decode_Frame calls that state no buflen. OPUS_Dec_SetFormat zeroes it,
  // so ask for the size after setting the format.
  s->room = static_cast<int>(std::min<int64_t>(n, INT32_MAX));
  *room = s->room;
  return 0;
}

// With headers the input may be cut anywhere and hold many packets; without them it is exactly one
// whole packet.
int OPUS_Dec_Decode(void** state, unsigned char* in, int len, AudioBuf* out) {
  if (int r = CheckDecodeCall(state, in, len, out, out ? out->pData : nullptr)) return r;
  OpusDecState* s = static_cast<OpusDecState*>(*state);
  DescribePcm(s, out);
  DecodeRun run;
  run.out = static_cast<unsigned char*>(out->pData);
  // A buflen of 0 or less states no bound.
  run.room = out->buflen > 0 ? out->buflen : INT64_MAX;
  int r = 0;
  if (s->header) {
    int pos = 0;
    r = DecodeWithHeaders(s, in, len, &run, &pos, [] { return true; });
  } else if (len > kOpusMaxPacket) {
    r = -3;  // one packet, longer than any the staging takes
  } else {
    std::memcpy(s->staging, in, size_t(len));
    if (!DecodePacket(s, s->staging, len, &run)) r = run.failure;
  }
  // Set on failure too, so PCM from packets decoded before the error is still reported.
  out->datalen = static_cast<int32_t>(run.written);
  return r;
}

int OPUS_Dec_Decode_Frame(void** state, Audio_FrameInfo* in, Audio_FrameInfo* out) {
  const unsigned char* data = in ? static_cast<const unsigned char*>(in->pData) : nullptr;
  const int len = in ? in->datalen : 0;
  if (int r = CheckDecodeCall(state, data, len, out, out ? out->pData : nullptr)) return r;
  OpusDecState* s = static_cast<OpusDecState*>(*state);
  out->fs = s->sampleRate;
  out->depth = 16;
  out->channels = s->channels;
  out->offset = 2 * s->channels;
  out->datalen = 0;
  out->simple_number = 0;
  out->frame_number = 0;
  std::memset(out->eachframe_length, 0, sizeof(out->eachframe_length));
  DecodeRun run;
  run.out = static_cast<unsigned char*>(out->pData);
  run.room = out->buflen > 0 ? out->buflen : s->room;
  run.list = out;
  constexpr int64_t kMinRoom = 4096;
  // Stops while more than nothing is left over: a 20 ms stereo packet at 48000 needs 3840 bytes
  // and fits the margin. Longer packets can exceed it and are still checked by DecodePacket.
  auto more = [&] { return run.room - run.written > kMinRoom && run.packets < AUDIO_MAX_FRAMES_PER_CALL; };
  int pos = 0;
  int r = 0;
  if (s->header) {
    r = DecodeWithHeaders(s, data, len, &run, &pos, more);
  } else {
    // Without headers the packet boundaries come from the caller's list, clamped to the entries it
    // can hold.
    const int listed = std::min(std::max(in->frame_number, 0), AUDIO_MAX_FRAMES_PER_CALL);
    for (int i = 0; i < listed && pos < len && more(); ++i) {
      const int size = in->eachframe_length_in[i];
      // A listed size must fit both the staging buffer and the input that remains.
      if (size <= 0 || size > kOpusMaxPacket || size > len - pos) {
        r = -3;
        break;
      }
      std::memcpy(s->staging, data + pos, size_t(size));
      if (!DecodePacket(s, s->staging, size, &run)) {
        r = run.failure;
        break;
      }
      // Moved only after the packet was accepted, so left_data still includes one that was
      // refused.
      pos += size;
    }
  }
  out->datalen = static_cast<int32_t>(run.written);
  out->simple_number = static_cast<int32_t>(run.samples);
  out->frame_number = std::min(run.packets, AUDIO_MAX_FRAMES_PER_CALL);
  out->left_data = len - pos;
  return r;
}

int OPUS_Dec_DeInit(void** state) {
  if (!state || !*state) return -2;
  OpusDecState* s = static_cast<OpusDecState*>(*state);
  ClearDec(s);
  AcDelete(s);
  *state = nullptr;
  return 0;
}

}  // extern "C"
