/*
 * Wraps a G.729 Annex B core behind handle-based encode and decode calls that carry one 80-sample
 * frame each. The encoder gathers samples into a contiguous frame, lets the core code it, then
 * unpacks the result into named parameter fields and packs them again for the caller. The decoder
 * takes the same route backwards: octets become parameters, are packed afresh and go to the core.
 * Both directions share the two width tables, so packing and unpacking stay mirror images. A
 * handle must come from its init call before any other use, and its deInit call closes the core
 * channel and clears the handle.
 */
#include "G729/G729.h"

#include <cstring>

#include "Common/CoreLibs.h"
#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// Field widths in bits, in the order of G729Params::value. The speech widths add up to 80 bits,
// exactly 10 octets; the silence widths add up to 15, so the last bit of the second octet stays 0.
const int kSpeechWidths[15] = {1, 7, 5, 5, 8, 1, 13, 4, 3, 4, 5, 13, 4, 3, 4};
const int kSidWidths[4] = {1, 5, 4, 5};

struct G729Enc {
  bcg729EncoderChannelContextStruct* core;
  int vad;
  int frameCounter;
  int16_t frame[kG729FrameSamples];
  G729Params params;
};

struct G729Dec {
  bcg729DecoderChannelContextStruct* core;
  G729Params params;
};

// Writes the fields most significant bit first, filling each octet from its top.
void PutFields(const uint16_t* values, const int* widths, int count, uint8_t* out, int octets) {
  // The loop below only sets bits, so the octets must start at zero.
  std::memset(out, 0, octets);
  int bit = 0;
  for (int f = 0; f < count; ++f)
    for (int b = widths[f] - 1; b >= 0; --b, ++bit)
      if ((values[f] >> b) & 1) out[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
}

// Inverse of PutFields. With widths 1 and 7, the octet 0x83 gives 1 and then 3, since the top bit
// belongs to the first field.
void GetFields(const uint8_t* in, const int* widths, int count, uint16_t* values) {
  int bit = 0;
  for (int f = 0; f < count; ++f) {
    uint16_t v = 0;
    for (int b = 0; b < widths[f]; ++b, ++bit) v = static_cast<uint16_t>((v << 1) | ((in[bit >> 3] >> (7 - (bit & 7))) & 1));
    values[f] = v;
  }
}

}  // namespace

// A type other than speech or silence description returns 0 and leaves out untouched.
int G729_Pack(const G729Params& params, uint8_t* out) {
  if (params.type == kG729Speech) {
    PutFields(params.value, kSpeechWidths, 15, out, kG729SpeechOctets);
    return kG729SpeechOctets;
  }
  if (params.type == kG729Sid) {
    PutFields(params.value, kSidWidths, 4, out, kG729SidOctets);
    return kG729SidOctets;
  }
  return 0;
}

bool G729_Unpack(const uint8_t* in, int len, G729Params* params) {
  // Clearing first leaves the values a short frame does not carry at 0, and means a rejected
  // length still wipes params.
  std::memset(params, 0, sizeof(*params));
  if (len == kG729SpeechOctets) {
    params->type = kG729Speech;
    GetFields(in, kSpeechWidths, 15, params->value);
  } else if (len == kG729SidOctets) {
    params->type = kG729Sid;
    GetFields(in, kSidWidths, 4, params->value);
  } else if (len == 0) {
    params->type = kG729NotSent;
  } else {
    return false;
  }
  return true;
}

const char* g729ab_enc_GetVersion() { return "317854"; }
const char* g729_dec_GetVersion() { return "317855"; }

int g729ab_enc_init(void** h) {
  if (!h) return -2;
  if (!G729LibLoad()) return -1;
  G729Enc* s = AcNew<G729Enc>();
  if (!s) return -1;
  s->core = G729LibLoad()->initBcg729EncoderChannel(0);
  if (!s->core) {
    AcDelete(s);
    return -1;
  }
  *h = s;
  return 0;
}

int g729ab_enc_setFormat(void* h, const int* vad) {
  if (!h || !vad) return -2;
  // The unsigned cast turns negative values into large ones, so this one comparison accepts only 0
  // and 1.
  if (static_cast<unsigned int>(*vad) > 1) return -7;
  G729Enc* s = static_cast<G729Enc*>(h);
  // The core takes the VAD switch only when a channel is made.
  bcg729EncoderChannelContextStruct* core = G729LibLoad()->initBcg729EncoderChannel(static_cast<uint8_t>(*vad));
  // The old channel is closed only once the new one exists, so a failure here leaves the handle
  // working as before. A success starts with a fresh core and drops the coding history.
  if (!core) return -1;
  G729LibLoad()->closeBcg729EncoderChannel(s->core);
  s->core = core;
  s->vad = *vad;
  return 0;
}

int g729ab_enc(void* h, AudioBuf* in, unsigned char* out, int* outlen) {
  if (!h || !in || !out || !outlen || !in->pData) return -2;
  if (in->fs != 8000 || in->channels != 1) return -4;
  // An offset of 0, 1 or below means tightly packed samples; the corrected value is written back
  // to the caller's buffer description.
  if (in->offset <= 1) in->offset = 2;
  // The input must be exactly one frame: 160 bytes at offset 2, 320 at offset 4. The 64-bit
  // product cannot overflow for a large offset.
  if (static_cast<long long>(in->datalen) != 80LL * in->offset) return -3;
  if (in->depth != 16) return -6;
  G729Enc* s = static_cast<G729Enc*>(h);
  *outlen = 0;
  s->frameCounter = s->frameCounter == 32767 ? 256 : s->frameCounter + 1;
  const unsigned char* p = static_cast<const unsigned char*>(in->pData);
  // Copying bytes instead of reading through an int16_t pointer allows samples at odd addresses.
  for (int i = 0; i < kG729FrameSamples; ++i) std::memcpy(&s->frame[i], p + i * in->offset, 2);
  uint8_t bits[kG729SpeechOctets] = {0};
  uint8_t len = 0;
  G729LibLoad()->bcg729Encoder(s->core, s->frame, bits, &len);
  // A core length other than 10, 2 or 0 ends the call here with *outlen still 0.
  if (!G729_Unpack(bits, len, &s->params)) return -3;
  *outlen = G729_Pack(s->params, out);
  return 0;
}

int g729ab_enc_deInit(void** h) {
  if (!h || !*h) return -2;
  G729Enc* s = static_cast<G729Enc*>(*h);
  // The core goes first because its pointer lives in the state freed next.
  G729LibLoad()->closeBcg729EncoderChannel(s->core);
  AcDelete(s);
  *h = nullptr;
  return 0;
}

int g729ab_dec_init(void** h) {
  if (!h) return -2;
  if (!G729LibLoad()) return -1;
  G729Dec* s = AcNew<G729Dec>();
  if (!s) return -1;
  s->core = G729LibLoad()->initBcg729DecoderChannel();
  if (!s->core) {
    AcDelete(s);
    return -1;
  }
  *h = s;
  return 0;
}

int g729ab_dec_reset(void* h) {
  if (!h) return -2;
  G729Dec* s = static_cast<G729Dec*>(h);
  // As in g729ab_enc_setFormat, the replacement is made before the old channel is closed, so -1
  // leaves the decoder unchanged.
  bcg729DecoderChannelContextStruct* core = G729LibLoad()->initBcg729DecoderChannel();
  if (!core) return -1;
  G729LibLoad()->closeBcg729DecoderChannel(s->core);
  s->core = core;
  std::memset(&s->params, 0, sizeof(s->params));
  return 0;
}

int g729ab_dec(void* h, const unsigned char* in, int type, AudioBuf* o) {
  if (!h || !o || !o->pData || (type != 0 && !in)) return -2;
  // After this check the length is one G729_Unpack accepts, which is why its result is not tested
  // below. For type 0 it never reads in, so a null in is allowed then.
  if (type != kG729SpeechOctets && type != kG729SidOctets && type != 0) return -3;
  G729Dec* s = static_cast<G729Dec*>(h);
  G729_Unpack(in, type, &s->params);
  uint8_t bits[kG729SpeechOctets] = {0};
  const int len = G729_Pack(s->params, bits);
  int16_t pcm[kG729FrameSamples];
  // Silence descriptions and frames not sent both run the comfort-noise generator.
  G729LibLoad()->bcg729Decoder(s->core, bits, static_cast<uint8_t>(len), 0, s->params.type != kG729Speech ? 1 : 0, 0, pcm);
  std::memcpy(o->pData, pcm, sizeof(pcm));
  o->fs = 8000;
  o->datalen = sizeof(pcm);
  o->depth = 16;
  o->offset = 2;
  o->channels = 1;
  return 0;
}

int g729ab_dec_deInit(void** h) {
  if (!h || !*h) return -2;
  G729Dec* s = static_cast<G729Dec*>(*h);
  G729LibLoad()->closeBcg729DecoderChannel(s->core);
  AcDelete(s);
  *h = nullptr;
  return 0;
}

} }
