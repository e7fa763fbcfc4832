#include "G726/G726.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// The tables of one rate: quantizer decision levels, reconstruction levels (log domain), the
// scale factor multipliers W (in units of 1/512) and the speed control values F (units of 1/512).
struct RateTables {
  int decisionCount;
  const int16_t* decision;
  const int16_t* dqln;
  const int32_t* w;
  const int16_t* f;
};

const int16_t kDecision16[] = {261};
const int16_t kDqln16[] = {116, 365, 365, 116};
const int32_t kW16[] = {-704, 14048, 14048, -704};
const int16_t kF16[] = {0, 0xE00, 0xE00, 0};

const int16_t kDecision24[] = {8, 218, 331};
const int16_t kDqln24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int32_t kW24[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int16_t kF24[] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

const int16_t kDecision32[] = {-124, 80, 178, 246, 300, 349, 400};
const int16_t kDqln32[] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
const int32_t kW32[] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904,
                        35904, 11360, 6336, 3584, 2048, 1312, 576, -384};
const int16_t kF32[] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00, 0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

const int16_t kDecision40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
const int16_t kDqln40[] = {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                           566, 539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28, -66, -2048};
const int32_t kW40[] = {448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272,
                        22272, 16928, 14080, 11456, 8960, 7008, 5728, 4512, 3200, 1856, 1312, 1280, 1248, 768, 448, 448};
const int16_t kF40[] = {0, 0, 0, 0, 0, 0x200, 0x200, 0x200, 0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00,
                        0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400, 0x200, 0x200, 0x200, 0x200, 0x200, 0, 0, 0, 0, 0};

const RateTables kRates[4] = {
    {1, kDecision16, kDqln16, kW16, kF16},
    {3, kDecision24, kDqln24, kW24, kF24},
    {7, kDecision32, kDqln32, kW32, kF32},
    {15, kDecision40, kDqln40, kW40, kF40},
};

struct G726Handle {
  // Algorithm state, in the standard's scaling.
  int16_t sr[2];  // last reconstructed signals, floating format
  int16_t a[2];   // pole coefficients
  int16_t b[6];   // zero coefficients
  int16_t dq[6];  // last quantized differences, floating format
  int16_t dms, dml, ap;
  int16_t yu;
  int32_t yl;
  int16_t td;
  int16_t pk[2];
  int16_t bits;   // code word size
  int16_t flags;  // bits 3-0 packing, bits 7-4 standard selector
  int32_t initialised;
  // Packing: the bits gathered for the current octet (encoder) or code word (decoder).
  int32_t pendingBits;
  uint32_t pendingValue;
};

void Reset(G726Handle* s) {
  s->yl = 34816;
  s->yu = 544;
  s->dms = s->dml = s->ap = 0;
  for (int i = 0; i < 2; ++i) {
    s->a[i] = 0;
    s->pk[i] = 0;
    s->sr[i] = 32;
  }
  for (int i = 0; i < 6; ++i) {
    s->b[i] = 0;
    s->dq[i] = 32;
  }
  s->td = 0;
  s->initialised = 1;
}

// Number of the first entry of table above val (the count of entries not above it).
int Quan(int val, const int16_t* table, int size) {
  int i = 0;
  while (i < size && val >= table[i]) ++i;
  return i;
}

// Bit length of a magnitude below 2^15: the exponent of the floating format.
int Exponent(int mag) {
  int e = 0;
  while (e < 15 && mag >= (1 << e)) ++e;
  return e;
}

// A magnitude in the 4-bit exponent, 6-bit mantissa format with its sign as a negative offset.
int16_t ToFloat(int value, bool negative) {
  const int exp = Exponent(value);
  const int f = (exp << 6) + ((value << 6) >> exp);
  return static_cast<int16_t>(negative ? f - 0x400 : f);
}

// Product of a predictor coefficient and a value in floating format.
int FMult(int an, int srn) {
  const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
  const int anexp = Exponent(anmag) - 6;
  const int anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
  const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
  const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
  const int ret = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
  return (an ^ srn) < 0 ? -ret : ret;
}

int PredictorZero(const G726Handle* s) {
  int sum = 0;
  for (int i = 0; i < 6; ++i) sum += FMult(s->b[i] >> 2, s->dq[i]);
  return sum;
}

int PredictorPole(const G726Handle* s) { return FMult(s->a[1] >> 2, s->sr[1]) + FMult(s->a[0] >> 2, s->sr[0]); }

// Quantizer scale factor: the fast and slow factors mixed by the speed control.
int StepSize(const G726Handle* s) {
  if (s->ap >= 256) return s->yu;
  int y = s->yl >> 6;
  const int dif = s->yu - y;
  const int al = s->ap >> 2;
  if (dif > 0)
    y += (dif * al) >> 6;
  else if (dif < 0)
    y += (dif * al + 0x3F) >> 6;
  return y;
}

int Quantize(int d, int y, const RateTables& t, int bits) {
  const int dqm = std::abs(d);
  const int exp = Exponent(dqm >> 1);
  const int mant = ((dqm << 7) >> exp) & 0x7F;
  const int dl = (exp << 7) + mant;
  const int dln = dl - (y >> 2);
  const int i = Quan(dln, t.decision, t.decisionCount);
  const int ones = (1 << bits) - 1;
  if (d < 0) return ones - i;
  // Rates with an odd number of levels code the zero level as the complement of 0.
  if (i == 0 && bits != 2) return ones;
  return i;
}

// Quantized difference in sign-magnitude form (negative when the sign is set).
int Reconstruct(bool negative, int dqln, int y) {
  const int dql = dqln + (y >> 2);
  if (dql < 0) return negative ? -0x8000 : 0;
  const int dex = (dql >> 7) & 15;
  const int dqt = 128 + (dql & 127);
  const int dq = (dqt << 7) >> (14 - dex);
  return negative ? dq - 0x8000 : dq;
}

void Update(G726Handle* s, int bits, int y, int wi, int fi, int dq, int sr, int dqsez) {
  const int pk0 = dqsez < 0 ? 1 : 0;
  const int mag = dq & 0x7FFF;

  // Transition detection.
  const int ylint = s->yl >> 15;
  const int ylfrac = (s->yl >> 10) & 0x1F;
  const int thr1 = (32 + ylfrac) << ylint;
  const int thr2 = ylint > 9 ? 31 << 10 : thr1;
  const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  const int tr = (s->td != 0 && mag > dqthr) ? 1 : 0;

  // Scale factors.
  int yu = y + ((wi - y) >> 5);
  if (yu < 544) yu = 544;
  if (yu > 5120) yu = 5120;
  s->yu = static_cast<int16_t>(yu);
  s->yl += yu + ((-s->yl) >> 6);

  int a2p = 0;
  if (tr == 1) {
    s->a[0] = s->a[1] = 0;
    for (int i = 0; i < 6; ++i) s->b[i] = 0;
  } else {
    const int pks1 = pk0 ^ s->pk[0];
    a2p = s->a[1] - (s->a[1] >> 7);
    if (dqsez != 0) {
      const int fa1 = pks1 ? s->a[0] : -s->a[0];
      if (fa1 < -8191)
        a2p -= 0x100;
      else if (fa1 > 8191)
        a2p += 0xFF;
      else
        a2p += fa1 >> 5;
      if (pk0 ^ s->pk[1]) {
        if (a2p <= -12160)
          a2p = -12288;
        else if (a2p >= 12416)
          a2p = 12288;
        else
          a2p -= 0x80;
      } else if (a2p <= -12416) {
        a2p = -12288;
      } else if (a2p >= 12160) {
        a2p = 12288;
      } else {
        a2p += 0x80;
      }
    }
    s->a[1] = static_cast<int16_t>(a2p);

    int a1 = s->a[0] - (s->a[0] >> 8);
    if (dqsez != 0) a1 += pks1 == 0 ? 192 : -192;
    const int a1ul = 15360 - a2p;
    if (a1 < -a1ul) a1 = -a1ul;
    if (a1 > a1ul) a1 = a1ul;
    s->a[0] = static_cast<int16_t>(a1);

    for (int i = 0; i < 6; ++i) {
      int bi = s->b[i];
      bi -= bits == 5 ? bi >> 9 : bi >> 8;
      if (mag != 0) bi += (dq ^ s->dq[i]) >= 0 ? 128 : -128;
      s->b[i] = static_cast<int16_t>(bi);
    }
  }

  for (int i = 5; i > 0; --i) s->dq[i] = s->dq[i - 1];
  if (mag == 0)
    s->dq[0] = static_cast<int16_t>(dq >= 0 ? 0x20 : 0x20 - 0x400);
  else
    s->dq[0] = ToFloat(mag, dq < 0);

  s->sr[1] = s->sr[0];
  if (sr == 0)
    s->sr[0] = 0x20;
  else if (sr > 0)
    s->sr[0] = ToFloat(sr, false);
  else if (sr > -32768)
    s->sr[0] = ToFloat(-sr, true);
  else
    s->sr[0] = static_cast<int16_t>(0x20 - 0x400);

  s->pk[1] = s->pk[0];
  s->pk[0] = static_cast<int16_t>(pk0);

  // Tone detection.
  s->td = (tr == 0 && a2p < -11776) ? 1 : 0;

  // Speed control.
  s->dms = static_cast<int16_t>(s->dms + ((fi - s->dms) >> 5));
  s->dml = static_cast<int16_t>(s->dml + (((fi << 2) - s->dml) >> 7));
  if (tr == 1)
    s->ap = 256;
  else if (y < 1536 || s->td == 1 || std::abs((s->dms << 2) - s->dml) >= (s->dml >> 3))
    s->ap = static_cast<int16_t>(s->ap + ((0x200 - s->ap) >> 4));
  else
    s->ap = static_cast<int16_t>(s->ap + ((-s->ap) >> 4));
}

const RateTables& TablesOf(const G726Handle* s) { return kRates[s->bits - 2]; }

// One code word from a 14-bit sample.
int EncodeSample(G726Handle* s, int sl) {
  const RateTables& t = TablesOf(s);
  const int sezi = PredictorZero(s);
  const int sez = sezi >> 1;
  const int se = (sezi + PredictorPole(s)) >> 1;
  const int d = sl - se;
  const int y = StepSize(s);
  const int code = Quantize(d, y, t, s->bits);
  const int dq = Reconstruct((code >> (s->bits - 1)) != 0, t.dqln[code], y);
  const int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
  Update(s, s->bits, y, t.w[code], t.f[code], dq, sr, sr + sez - se);
  return code;
}

// The 14-bit reconstructed sample of one code word.
int DecodeCode(G726Handle* s, int code) {
  const RateTables& t = TablesOf(s);
  const int sezi = PredictorZero(s);
  const int sez = sezi >> 1;
  const int se = (sezi + PredictorPole(s)) >> 1;
  const int y = StepSize(s);
  const int dq = Reconstruct((code >> (s->bits - 1)) != 0, t.dqln[code], y);
  const int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
  Update(s, s->bits, y, t.w[code], t.f[code], dq, sr, sr - se + sez);
  return sr;
}

int16_t ToLinear16(int sr14) {
  const int v = sr14 * 4;
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

bool LsbFirst(const G726Handle* s) { return (s->flags & 15) == 1; }

int SetFormat(void* h, const int fmt[2]) {
  if (!h || !fmt) return -2;
  if (fmt[0] < 2 || fmt[0] > 5) return -10;
  const int packing = fmt[1] & 15;
  const int standard = (fmt[1] >> 4) & 15;
  if (packing > 1 || standard > 1) return -11;
  G726Handle* s = static_cast<G726Handle*>(h);
  *s = G726Handle();
  s->bits = static_cast<int16_t>(fmt[0]);
  s->flags = static_cast<int16_t>(fmt[1] & 0xFF);
  return 0;
}

int DeInit(void** h) {
  if (!h || !*h) return -2;
  AcDelete(static_cast<G726Handle*>(*h));
  *h = nullptr;
  return 0;
}

}  // namespace

const char* g726_enc_GetVersion() { return "317825"; }
const char* g726_dec_GetVersion() { return "317849"; }

int g726_enc_init(void** h) {
  if (!h) return -1;
  G726Handle* s = AcNew<G726Handle>();
  if (!s) return -1;
  *h = s;
  return 0;
}

int g726_dec_init(void** h) {
  if (!h) return -2;
  G726Handle* s = AcNew<G726Handle>();
  *h = s;
  return s ? 0 : -2;
}

int g726_enc_setFormat(void* h, const int fmt[2]) { return SetFormat(h, fmt); }
int g726_dec_setFormat(void* h, const int fmt[2]) { return SetFormat(h, fmt); }
int g726_enc_deInit(void** h) { return DeInit(h); }
int g726_dec_deInit(void** h) { return DeInit(h); }

int g726_enc(void* h, AudioBuf* in, unsigned char* out, int* outlen) {
  if (!h || !in || !outlen || !out || !in->pData) return -2;
  G726Handle* s = static_cast<G726Handle*>(h);
  if (s->bits < 2 || s->bits > 5) return -2;  // never given a format
  in->channels = 1;
  in->depth = 16;
  if (in->offset < 2) in->offset = 2;
  if (in->datalen < in->offset) return -3;
  if (!s->initialised) Reset(s);
  const unsigned char* p = static_cast<const unsigned char*>(in->pData);
  const int step = in->offset;
  const int bits = s->bits;
  const bool lsb = LsbFirst(s);
  int n = 0;
  for (int pos = 0; in->datalen - pos >= step; pos += step) {
    int16_t sample;
    std::memcpy(&sample, p + pos, 2);
    const uint32_t code = static_cast<uint32_t>(EncodeSample(s, sample >> 2));
    if (lsb)
      s->pendingValue |= code << s->pendingBits;
    else
      s->pendingValue = (s->pendingValue << bits) | code;
    s->pendingBits += bits;
    while (s->pendingBits >= 8) {
      if (lsb) {
        out[n++] = static_cast<unsigned char>(s->pendingValue & 0xFF);
        s->pendingValue >>= 8;
      } else {
        out[n++] = static_cast<unsigned char>((s->pendingValue >> (s->pendingBits - 8)) & 0xFF);
      }
      s->pendingBits -= 8;
      if (!lsb) s->pendingValue &= (1u << s->pendingBits) - 1;
    }
  }
  *outlen = n;
  return 0;
}

int g726_dec(void* h, const unsigned char* in, int len, AudioBuf* out) {
  if (!in || !h || !out || !out->pData) return -2;
  if (len < 1) return -3;
  G726Handle* s = static_cast<G726Handle*>(h);
  if (s->bits < 2 || s->bits > 5) return -2;
  if (!s->initialised) Reset(s);
  const int bits = s->bits;
  const uint32_t mask = (1u << bits) - 1;
  const bool lsb = LsbFirst(s);
  unsigned char* o = static_cast<unsigned char*>(out->pData);
  int n = 0;
  for (int i = 0; i < len; ++i) {
    if (lsb)
      s->pendingValue |= static_cast<uint32_t>(in[i]) << s->pendingBits;
    else
      s->pendingValue = (s->pendingValue << 8) | in[i];
    s->pendingBits += 8;
    while (s->pendingBits >= bits) {
      int code;
      if (lsb) {
        code = static_cast<int>(s->pendingValue & mask);
        s->pendingValue >>= bits;
      } else {
        code = static_cast<int>((s->pendingValue >> (s->pendingBits - bits)) & mask);
      }
      s->pendingBits -= bits;
      if (!lsb) s->pendingValue &= (1u << s->pendingBits) - 1;
      const int16_t v = ToLinear16(DecodeCode(s, code));
      std::memcpy(o + n, &v, 2);
      n += 2;
    }
  }
  out->datalen = n;
  return 0;
}

} }
