// Which adapter serves which codec type. A codec that is added to the suite gets its row here.
#include "Adapters/Adapters.h"
#include "G7221/G7221.h"
#include "Registry/Registry.h"

namespace Kavro { namespace AudioCodecs {

// The order here is the order of the nodes in each handle's encoder list, because BuildList copies
// entry i into node i. An encoder type must be an even number and a decoder type an odd one:
// Audio_Codecs_Config picks the list to search by the lowest bit alone. A new codec needs an entry
// here as well as a case in FindAdapter, since without the entry no node is made for it.
const AUDIO_CODEC_TYPE kEncoderOrder[kEncoderCount] = {
    Audio_G711a_Enc, Audio_G711u_Enc, Audio_G722_Enc, Audio_G7221_Enc, Audio_G7231_Enc, Audio_G726_Enc,
    Audio_G729_Enc,  Audio_MP2_Enc,   Audio_MP3_Enc,  Audio_OPUS_Enc,  Audio_AAC_Enc};
const AUDIO_CODEC_TYPE kDecoderOrder[kDecoderCount] = {
    Audio_G711a_Dec, Audio_G711u_Dec, Audio_G722_Dec, Audio_G7221_Dec, Audio_G7231_Dec, Audio_G726_Dec,
    Audio_G729_Dec,  Audio_MP2_Dec,   Audio_MP3_Dec,  Audio_OPUS_Dec,  Audio_AAC_Dec};

const AdapterFunctions* FindAdapter(int type) {
  switch (type) {
    case Audio_G711a_Enc:
    case Audio_G711u_Enc:
      return &kG711EncAdapter;
    case Audio_G711a_Dec:
    case Audio_G711u_Dec:
      return &kG711DecAdapter;
    case Audio_G726_Enc:
      return &kG726EncAdapter;
    case Audio_G726_Dec:
      return &kG726DecAdapter;
    case Audio_G729_Enc:
      return &kG729EncAdapter;
    case Audio_G729_Dec:
      return &kG729DecAdapter;
    case Audio_G722_Enc:
      return &kG722EncAdapter;
    case Audio_G722_Dec:
      return &kG722DecAdapter;
    case Audio_G7231_Enc:
      return &kG7231EncAdapter;
    case Audio_G7231_Dec:
      return &kG7231DecAdapter;
    case Audio_G7221_Enc:
      // The core is asked for at run time and separately per direction, so encoder and decoder can
      // be present independently. A null answer leaves the node's functions empty, and NodeUsable
      // then turns the type down.
      return G7221HasCore(true) ? &kG7221EncAdapter : nullptr;
    case Audio_G7221_Dec:
      return G7221HasCore(false) ? &kG7221DecAdapter : nullptr;
    case Audio_OPUS_Enc:
      return &kOpusEncAdapter;
    case Audio_OPUS_Dec:
      return &kOpusDecAdapter;
    case Audio_MP2_Enc:
      return &kMp2EncAdapter;
    case Audio_MP2_Dec:
      return &kMp2DecAdapter;
    case Audio_MP3_Enc:
      return &kMp3EncAdapter;
    case Audio_MP3_Dec:
      return &kMp3DecAdapter;
    case Audio_AAC_Enc:
      return &kAacEncAdapter;
    case Audio_AAC_Dec:
      return &kAacDecAdapter;
    default:
      return nullptr;
  }
}

namespace {

bool IsRegistered(int type, const AUDIO_CODEC_TYPE* list, int count) {
  for (int i = 0; i < count; ++i)
    if (list[i] == type) return true;
  return false;
}

// Reads node->type as its input, so the caller must set the type first. Whatever else the node
// held is cleared before the lookup, including next, which means that a node already linked into a
// list drops its successor and has to be linked afterwards, as BuildList does.
int FillNode(AUDIO_CODEC_Node* node, const AUDIO_CODEC_TYPE* list, int count, const int* reserved,
             int reservedCount) {
  if (!node) return -1;
  node->next = nullptr;
  node->init = nullptr;
  node->getVersion = nullptr;
  node->config = nullptr;
  node->encode = nullptr;
  node->decode = nullptr;
  node->destroy = nullptr;
  int type = static_cast<int>(node->type);
  if (IsRegistered(type, list, count)) {
    // A registered type whose codec is not part of this build keeps empty functions; the
    // dispatcher refuses it as not supported.
    if (const AdapterFunctions* a = FindAdapter(type)) {
      node->init = a->init;
      node->getVersion = a->getVersion;
      node->config = a->config;
      node->encode = a->encode;
      node->decode = a->decode;
      node->destroy = a->destroy;
    }
    return 0;
  }
  // Reserved numbers are accepted with 0 although they have no functions; an unknown number gives
  // -1. Type 20, for instance, passes as an encoder with every function pointer null, while 21 in
  // the encoder call is refused.
  for (int i = 0; i < reservedCount; ++i)
    if (reserved[i] == type) return 0;
  return -1;
}

}  // namespace

int Audio_Codec_Mode_Enc(AUDIO_CODEC_Node* node) {
  static const int reserved[] = {4, 20, 30, 50, 58, 66};
  return FillNode(node, kEncoderOrder, kEncoderCount, reserved, 6);
}

int Audio_Codec_Mode_Dec(AUDIO_CODEC_Node* node) {
  static const int reserved[] = {5, 21, 31, 51, 59, 67};
  return FillNode(node, kDecoderOrder, kDecoderCount, reserved, 6);
}

// The text is compared as a whole by Audio_Codecs_Control with what the linked codec reports, so
// it must match character for character. A type without a case is expected to report "0". When a
// codec library is exchanged, its string here has to change with it.
const char* ExpectedSubVersion(int type) {
  switch (type) {
    case 0: case 1: case 2: case 3: return "317805";
    case 6: return "317825";
    case 7: return "317849";
    case 22: return "317854";
    case 23: return "317855";
    case 24: return "317820";
    case 25: return "317823";
    case 26: return "317809";
    case 27: return "317817";
    case 28: return "317857";
    case 29: return "317859";
    case 60: return "317878";
    case 61: return "317879";
    case 62: return "317880";
    case 63: return "317883";
    case 64: return "317862";
    case 65: return "317861";
    case 68: case 69: return "317884";
    default: return "0";
  }
}

} }
