// MP3 encoder entry layer: configuration, sample staging and the framing loop over the shine
// Layer III encoder.
#include <algorithm>
#include <cstring>

#include "Common/CoreLibs.h"
#include "Common/CodecMemory.h"
#include "MP2/MpaHeader.h"
#include "MP3/Mp3.h"

namespace Kavro { namespace AudioCodecs {

namespace {

struct RateRow {
  int rate;
  int version;
  int index;
};

const RateRow kRates[9] = {{11025, 0, 0}, {12000, 0, 1}, {8000, 0, 2},  {22050, 2, 0}, {24000, 2, 1},
                           {16000, 2, 2}, {44100, 3, 0}, {48000, 3, 1}, {32000, 3, 2}};

// Moves the whole frames held in the stream to out (room bytes); answers the bytes moved.
int64_t TakeFrames(Mp3EncState* s, unsigned char* out, int64_t room) {
  int64_t moved = 0;
  int pos = 0;
  while (s->streamBytes - pos >= 4) {
    // The core sets the padding bit also when no frame is ever padded (the frame bytes have
    // no remainder); its frames are then all of the whole size.
    if (!s->padded) s->stream[pos + 2] &= 0xFD;
    MpaHeader h;
    if (!MpaParseHeader(s->stream + pos, &h)) {
      ++pos;  // never met: the core starts every frame with its header
      continue;
    }
    const int size = MpaHeaderFrameBytes(h);
    if (size <= 0 || s->streamBytes - pos < size || size > room - moved) break;
    std::memcpy(out + moved, s->stream + pos, size_t(size));
    moved += size;
    pos += size;
  }
  std::memmove(s->stream, s->stream + pos, size_t(s->streamBytes - pos));
  s->streamBytes -= pos;
  return moved;
}

void Clear(Mp3EncState* s) {
  if (s->shine) ShineLibLoad()->shine_close(static_cast<shine_t>(s->shine));
  std::memset(s, 0, sizeof(*s));
}

}  // namespace

int MP3_enc_init(Mp3EncState** state) {
  if (!state) return -7;
  if (!ShineLibLoad()) return -8;  // no core to code with
  Mp3EncState* s = AcNew<Mp3EncState>();
  if (!s) return -8;
  *state = s;
  return 0;
}

int MP3_enc_setFormat(Mp3EncState* s, Mp3EncParams* p) {
  if (!s || !p) return -7;
  Clear(s);
  p->bitRate /= 1000;
  const RateRow* row = nullptr;
  for (const RateRow& r : kRates)
    if (r.rate == p->sampleRate) row = &r;
  if (!row) return -1;
  int index = 1;
  while (index < 15 && MpaKbps(3, row->version, index) != p->bitRate) ++index;
  if (index == 15) return -3;
  const int channels = p->channels & 0x0F;
  if (channels != 1 && channels != 2) return -4;
  // The core has its own list of the rates it codes, and it cannot fill a frame whose
  // granules would need more than the 4095 bits of main data one granule can name.
  if (ShineLibLoad()->shine_check_config(p->sampleRate, p->bitRate) < 0) return -3;
  const int granules = row->version == 3 ? 2 : 1;
  const int sideBits = row->version == 3 ? (channels == 1 ? 168 : 288) : (channels == 1 ? 104 : 168);
  const int frameBits = MpaFrameBytes(3, row->version, p->bitRate, p->sampleRate, 0) * 8;
  if ((frameBits - sideBits) / (granules * channels) > 4095) return -3;
  shine_config_t config;
  std::memset(&config, 0, sizeof(config));
  ShineLibLoad()->shine_set_config_mpeg_defaults(&config.mpeg);
  config.wave.channels = channels == 1 ? PCM_MONO : PCM_STEREO;
  config.wave.samplerate = p->sampleRate;
  config.mpeg.mode = channels == 1 ? MONO : DUAL_CHANNEL;
  config.mpeg.bitr = p->bitRate;
  config.mpeg.emph = NONE;
  config.mpeg.copyright = 0;
  config.mpeg.original = 1;
  shine_t shine = ShineLibLoad()->shine_initialise(&config);
  if (!shine) return -3;
  s->shine = shine;
  s->version = row->version;
  s->sampleRateIndex = row->index;
  s->bitRateIndex = index;
  s->sampleRate = p->sampleRate;
  s->channels = channels;
  s->samplesPerFrame = ShineLibLoad()->shine_samples_per_pass(shine) * channels;
  s->largestFrame = MpaFrameBytes(3, row->version, p->bitRate, p->sampleRate, 1);
  const int64_t perFrame = int64_t(p->bitRate) * ShineLibLoad()->shine_samples_per_pass(shine) * 1000 / 8;
  s->padded = perFrame % p->sampleRate != 0;
  s->configured = 1;
  return 0;
}

int MP3_enc(Mp3EncState* s, AudioBuf* in, unsigned char* out, int64_t room, int* outLen) {
  if (outLen) *outLen = 0;
  if (!s || !in || !out || !outLen || !s->configured) return -7;
  if (in->datalen < 1) return -2;
  if (in->channels < 1) return -4;
  if (in->offset < 2 * in->channels) return -5;
  if (in->depth != 16) return -6;
  // Only tightly interleaved input of the configured channels is coded.
  if (!in->pData || in->offset > 2 * in->channels || in->channels != s->channels || in->datalen < 2) return 0;
  const int count = in->datalen / 2;
  // One frame more than the input completes may be waiting in the stream.
  const int64_t completes = (int64_t(s->staged) + count) / s->samplesPerFrame;
  if (completes > 0 && (completes + 1) * s->largestFrame > room) return kMp3EncRoom;
  const int16_t* src = static_cast<const int16_t*>(in->pData);
  int64_t written = 0;
  int pos = 0;
  while (pos < count) {
    const int n = std::min(count - pos, s->samplesPerFrame - s->staged);
    std::memcpy(s->staging + s->staged, src + pos, size_t(n) * 2);
    s->staged += n;
    pos += n;
    if (s->staged < s->samplesPerFrame) break;
    s->staged = 0;
    int bytes = 0;
    unsigned char* data = ShineLibLoad()->shine_encode_buffer_interleaved(static_cast<shine_t>(s->shine), s->staging, &bytes);
    if (bytes < 0 || bytes > int(sizeof(s->stream)) - s->streamBytes) {
      *outLen = static_cast<int>(written);
      return kMp3EncRoom;
    }
    if (bytes > 0) std::memcpy(s->stream + s->streamBytes, data, size_t(bytes));
    s->streamBytes += bytes;
    written += TakeFrames(s, out + written, room - written);
  }
  *outLen = static_cast<int>(written);
  return 0;
}

int MP3_enc_deInit(Mp3EncState* s) {
  if (!s) return -7;
  if (s->shine) ShineLibLoad()->shine_close(static_cast<shine_t>(s->shine));
  AcDelete(s);
  return 0;
}

const char* mp3Enc_GetVersion() { return "317880"; }

} }
