// The one door of the codec suite: handle creation, codec selection and configuration, coding
// calls with the handle-owned output buffer, version check and destruction.
#include <cstdio>
#include <cstring>

#include "AudioCodecs/AudioCodecs.h"
#include "Common/CodecMemory.h"
#include "Registry/Registry.h"

using namespace Kavro::AudioCodecs;

namespace {

const char kHandleNull[] = "The Audio_Handle is NULL!!!\n";

// Fills the nodes and chains them in table order by appending at the tail. The nodes are an array
// inside the handle, so the list owns nothing and goes away with the handle.
void BuildList(AUDIO_CODEC_Node* nodes, const AUDIO_CODEC_TYPE* order, int count, bool encoders,
               AUDIO_CODEC_Node** head) {
  *head = nullptr;
  AUDIO_CODEC_Node* tail = nullptr;
  for (int i = 0; i < count; ++i) {
    AUDIO_CODEC_Node* n = &nodes[i];
    // The type goes in before the Mode call, which looks the adapter up by it.
    n->type = order[i];
    if (encoders)
      Audio_Codec_Mode_Enc(n);
    else
      Audio_Codec_Mode_Dec(n);
    n->next = nullptr;
    if (tail)
      tail->next = n;
    else
      *head = n;
    tail = n;
  }
}

// The kind decides which of the two node pointers counts; the other one may still hold a node from
// an earlier attempt. Null means that no codec has been selected.
AUDIO_CODEC_Node* SelectedNode(AUDIO_CODEC_Handle* h) {
  if (h->kind == kKindEncoder) return h->enc_node;
  if (h->kind == kKindDecoder) return h->dec_node;
  return nullptr;
}

// Frees the codec state left by an earlier configuration attempt that did not succeed.
void DropCodecState(AUDIO_CODEC_Handle* h) {
  // Destroying goes through the node that made the state, so this has to run before kind or the
  // node pointers are changed for the next codec.
  if (!h->codec_state) return;
  AUDIO_CODEC_Node* n = SelectedNode(h);
  if (n && n->destroy) n->destroy(&h->codec_state);
  h->codec_state = nullptr;
}

AUDIO_CODEC_Node* FindNode(AUDIO_CODEC_Node* head, int type) {
  for (AUDIO_CODEC_Node* n = head; n; n = n->next)
    if (static_cast<int>(n->type) == type) return n;
  return nullptr;
}

// Each function the dispatcher calls without a further test must be there, but only the coding
// function of the node's own direction is asked for.
bool NodeUsable(const AUDIO_CODEC_Node* n, bool encoder) {
  return n && n->init && n->config && n->destroy && n->getVersion && (encoder ? n->encode != nullptr : n->decode != nullptr);
}

// Replaces the handle-owned output buffer by one of size bytes and hands it out in out;
// false (the old buffer kept) when there is no memory.
// The buffer a call replaced, kept until the call has succeeded: a call that fails after its
// buffer grew hands the caller back the buffer it brought, so no pointer it holds goes stale.
struct Retired {
  short* buffer = nullptr;
  UWORD32 size = 0;
  UWORD32 inbufLen = 0;
  bool set = false;
};

// Only the first growth within a call sets the old buffer aside; a second one frees the buffer
// made in between, which the caller has never been told about. With sizes 1000, then 2000, then
// 3000, the 1000 is kept for Settle and the 2000 is freed. inbuf_len is saved here too, so callers
// must raise it after this call, not before.
bool GrowOwned(AUDIO_CODEC_Handle* h, UWORD32 size, Audio_FrameInfo* out, Retired* retired) {
  unsigned char* buf = AcAllocBytes(size);
  if (!buf) return false;
  if (!retired->set) {
    *retired = {h->outbuf, h->outbuf_len, h->inbuf_len, true};
  } else {
    AcFreeBytes(h->outbuf);
  }
  h->outbuf = reinterpret_cast<short*>(buf);
  h->outbuf_len = size;
  out->pData = buf;
  // buflen is a signed 32-bit field, so the reported size is capped while outbuf_len keeps the
  // full one.
  out->buflen = static_cast<int32_t>(size > 0x7FFFFFFFu ? 0x7FFFFFFFu : size);
  return true;
}

// Frees the replaced buffer after a call that succeeded; after a failure brings it back.
void Settle(AUDIO_CODEC_Handle* h, Retired* retired, bool succeeded, Audio_FrameInfo* out) {
  // Nothing grew in this call, so the buffer stays as it is. Every exit of Audio_Codecs_Main after
  // a successful growth must pass through here, otherwise the buffer set aside is lost.
  if (!retired->set) return;
  if (succeeded) {
    AcFreeBytes(retired->buffer);
  } else {
    AcFreeBytes(h->outbuf);
    h->outbuf = retired->buffer;
    h->outbuf_len = retired->size;
    h->inbuf_len = retired->inbufLen;
    out->pData = retired->buffer;
  }
  retired->set = false;
}

// The two directions take their input differently: the encoder gets the whole AudioBuf, the
// decoder a byte pointer and a length. left_data is cleared for encoders even when the call
// failed, so only a decoder can report input left over.
int Code(AUDIO_CODEC_Handle* h, AUDIO_CODEC_Node* node, AudioBuf* in, Audio_FrameInfo* out) {
  if (h->kind == kKindEncoder) {
    const int r = node->encode(&h->codec_state, in, out);
    out->left_data = 0;
    return r;
  }
  return node->decode(&h->codec_state, static_cast<unsigned char*>(in->pData), in->datalen, out);
}

}  // namespace

extern "C" int Audio_Codecs_Init(Audio_Handle* phandle) {
  if (!phandle) {
    std::fputs(kHandleNull, stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  AUDIO_CODEC_Handle* h = AcNew<AUDIO_CODEC_Handle>();
  if (!h) {
    std::fputs("The Audio_Handle is error for getting memory!!!\n", stderr);
    return AUDIO_CODEC_ALLOC_FAILED;
  }
  // With kind none, SelectedNode gives null, so coding calls are refused until a configuration has
  // selected a codec.
  h->type = 255;
  h->kind = kKindNone;
  BuildList(h->encNodes, kEncoderOrder, kEncoderCount, true, &h->enc_list);
  BuildList(h->decNodes, kDecoderOrder, kDecoderCount, false, &h->dec_list);
  *phandle = h;
  return AUDIO_CODEC_RUN_OK;
}

extern "C" int Audio_Codecs_Config(Audio_Handle* phandle, AUDIO_CODEC_Config* cfg) {
  if (!phandle || !*phandle) {
    std::fputs(kHandleNull, stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (!cfg) {
    std::fputs("The AUDIO_CODEC_Config is NULL!!!\n", stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  AUDIO_CODEC_Handle* h = static_cast<AUDIO_CODEC_Handle*>(*phandle);
  const int type = static_cast<int>(cfg->type);

  // Another codec type means a new handle: the old one, its codec state and its output buffer are
  // freed and *phandle gets a new address. Copies of the old handle value must not be used
  // afterwards. The previous codec is gone even when the new type is then refused. The same type
  // skips this block and the next, so the codec state lives on and only node->config runs again.
  if (h->configured && static_cast<unsigned int>(type) != h->type) {
    Audio_Codecs_DeInit(phandle);  // clears *phandle
    if (Audio_Codecs_Init(phandle) != AUDIO_CODEC_RUN_OK || !*phandle) {
      *phandle = nullptr;
      return AUDIO_CODEC_ALLOC_FAILED;
    }
    h = static_cast<AUDIO_CODEC_Handle*>(*phandle);
  }

  if (!h->configured) {
    DropCodecState(h);
    // Even types are encoders and odd types decoders: 68 is looked up in the encoder list, 69 in
    // the decoder list.
    const bool decoder = (static_cast<unsigned int>(type) & 1u) != 0;
    AUDIO_CODEC_Node* node = FindNode(decoder ? h->dec_list : h->enc_list, type);
    if (!NodeUsable(node, !decoder)) {
      if (decoder)
        h->dec_node = nullptr;
      else
        h->enc_node = nullptr;
      h->kind = kKindNone;
      std::fprintf(stderr, "The AUDIO_TYPE:%d is not support!!!\n", type);
      return AUDIO_CODEC_TYPE_ERROR;
    }
    // Kind and node are set before init runs, so that a state left behind by a failed init or
    // config can still be destroyed by DropCodecState or Audio_Codecs_DeInit.
    h->kind = decoder ? kKindDecoder : kKindEncoder;
    if (decoder)
      h->dec_node = node;
    else
      h->enc_node = node;
    int r = node->init(&h->codec_state);
    if (r != 0) {
      std::fprintf(stderr, "When initing the inside handle,the Audio_Codec_Init is error:%d!!!\n", r);
      return AUDIO_CODEC_SETCONF_ERROR;
    }
  }

  h->type = static_cast<unsigned int>(type);
  AUDIO_CODEC_Node* node = SelectedNode(h);
  if (!node) {
    std::fprintf(stderr, "The AUDIO_TYPE:%d is not support!!!\n", type);
    return AUDIO_CODEC_TYPE_ERROR;
  }
  const bool decoder = h->kind == kKindDecoder;
  int r = node->config(&h->codec_state, cfg);
  if (decoder && r == AUDIO_CODEC_CONFIG_ERROR) {
    std::fprintf(stderr, "The Config is error:%d!!!\n", r);
    return AUDIO_CODEC_CONFIG_ERROR;
  }
  if (!decoder && r == AUDIO_CODEC_RESAMPLE) {
    std::fprintf(stderr, "The inputting raw-pcm should resampled:%d!!!\n", r);
    return AUDIO_CODEC_RESAMPLE;
  }
  // The two directions treat the special results in opposite ways. An encoder goes on after
  // AUDIO_CODEC_CONFIG_ERROR but stops at AUDIO_CODEC_RESAMPLE, as its input PCM no longer fits
  // the settings; a decoder stops at the first and goes on after the second. On a stop configured
  // is not set, so a first configuration starts over from init at the next attempt.
  const bool ok = (r >= 0 && r <= 3) || (!decoder && r == AUDIO_CODEC_CONFIG_ERROR) ||
                  (decoder && r == AUDIO_CODEC_RESAMPLE);
  if (!ok) {
    std::fprintf(stderr, "The Config is error:%d!!!\n", r);
    return AUDIO_CODEC_SETCONF_ERROR;
  }

  // Must come after node->config, because the adapter may write outbuf_len; the size query in
  // Audio_Codecs_Main relies on exactly that.
  if (cfg->malloc_mode == AUDIO_CODEC_MALLOC_OWNED) {
    // The new buffer is made first; when that fails the old one stays, and the next Main call
    // sizes it again before coding.
    unsigned char* buf = AcAllocBytes(cfg->outbuf_len);
    if (!buf) {
      if (h->outbuf) h->inbuf_len = 0;
      return AUDIO_CODEC_ALLOC_FAILED;
    }
    // Pointers from an earlier cfg->outbuf or out->pData are stale from here on; the caller takes
    // the new address from cfg->outbuf.
    AcFreeBytes(h->outbuf);
    h->outbuf = reinterpret_cast<short*>(buf);
    h->outbuf_len = cfg->outbuf_len;
    cfg->outbuf = h->outbuf;
  } else {
    // Leaving the owned mode frees the buffer that an earlier configuration made.
    AcFreeBytes(h->outbuf);
    h->outbuf = nullptr;
    h->outbuf_len = 0;
  }
  h->malloc_mode = cfg->malloc_mode;
  h->configured = 1;
  // This is the input size the output buffer was measured for. Audio_Codecs_Main compares each
  // datalen with it and grows the buffer when the input is longer.
  h->inbuf_len = cfg->inbuf_len;
  h->inbuf = cfg->inbuf;
  return AUDIO_CODEC_RUN_OK;
}

extern "C" int Audio_Codecs_Main(Audio_Handle* phandle, AudioBuf* in, Audio_FrameInfo* out) {
  if (!phandle || !*phandle) {
    std::fputs(kHandleNull, stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (!in) {
    std::fputs("The AudioInBuf is NULL!!!\n", stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (!out) {
    std::fputs("The AudioOutBuf is NULL!!!\n", stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  AUDIO_CODEC_Handle* h = static_cast<AUDIO_CODEC_Handle*>(*phandle);
  // An encoder given no data at all (null data, length 0) hands out what it still holds at
  // the end of a stream.
  const bool drain = in->pData == nullptr && in->datalen == 0 && h->kind == kKindEncoder;
  if (in->datalen < 1 && !drain) {
    std::fprintf(stderr, "The AudioInBuf->datalen:%d is  less than zero!!!\n", in->datalen);
    return AUDIO_CODEC_IN_LEN_ZERO;
  }
  AUDIO_CODEC_Node* node = SelectedNode(h);
  bool grown = false;
  Retired retired;
  // The usual sizing goes by input length, which is 0 here, so a fixed minimum is used instead.
  // inbuf_len stays untouched because no new input size was measured.
  if (drain && h->malloc_mode == AUDIO_CODEC_MALLOC_OWNED) {
    // Room for several frames; the encoder keeps what does not fit for the next call.
    const UWORD32 kDrainRoom = 16384;
    if (h->outbuf_len < kDrainRoom) {
      if (!GrowOwned(h, kDrainRoom, out, &retired)) {
        std::fputs("The phandle->outbuf is NULL!!!\n", stderr);
        return AUDIO_CODEC_ALLOC_FAILED;
      }
      grown = true;
    }
    out->buflen = static_cast<int32_t>(h->outbuf_len);
  } else if (!drain && h->malloc_mode == AUDIO_CODEC_MALLOC_OWNED && node &&
             static_cast<UWORD32>(in->datalen) > h->inbuf_len) {
    AUDIO_CODEC_Config query;
    std::memset(&query, 0, sizeof(query));
    // In query mode the config call is used only for the output size that belongs to this input
    // length. For example, with inbuf_len 320 and a datalen of 640, the adapter is asked about
    // 640, the buffer is replaced, and later calls of up to 640 bytes skip this step.
    query.malloc_mode = AUDIO_CODEC_MALLOC_QUERY;
    query.inbuf_len = static_cast<UWORD32>(in->datalen);
    int q = node->config(&h->codec_state, &query);
    // A buffer that a call's output already made larger is kept at that size.
    if (q == 0 && query.outbuf_len < h->outbuf_len) query.outbuf_len = h->outbuf_len;
    if (q != 0 || !GrowOwned(h, query.outbuf_len, out, &retired)) {
      std::fputs("The phandle->outbuf is NULL!!!\n", stderr);
      return AUDIO_CODEC_ALLOC_FAILED;
    }
    h->inbuf_len = static_cast<UWORD32>(in->datalen);
    h->inbuf = static_cast<short*>(in->pData);
    grown = true;
  }
  if ((h->kind != kKindEncoder || !node || !node->encode) && (h->kind != kKindDecoder || !node || !node->decode)) {
    // The buffer may have grown already, so the old one is put back before the call is refused.
    Settle(h, &retired, false, out);
    std::fprintf(stderr, "The Audio_Codec_Type is error:%d!!!\n", static_cast<int>(h->type));
    return AUDIO_CODEC_TYPE_ERROR;
  }
  // Only a caller that passes the handle's own buffer gets its capacity filled in and the second
  // try. With a pointer of its own the caller answers for buflen itself.
  const bool owned = h->malloc_mode == AUDIO_CODEC_MALLOC_OWNED && h->outbuf && out->pData == h->outbuf;
  // Set anew for each call, since buflen is also where the codec writes the size it needs.
  if (owned) out->buflen = static_cast<int32_t>(h->outbuf_len > 0x7FFFFFFFu ? 0x7FFFFFFFu : h->outbuf_len);
  int r = Code(h, node, in, out);
  // A call whose output would not fit the handle's own buffer wrote nothing and said what it
  // needs: the buffer grows once and the call is made again.
  if (r == AUDIO_CODEC_OUTBUF_ERROR && owned && out->buflen > 0 &&
      static_cast<UWORD32>(out->buflen) > h->outbuf_len) {
    if (!GrowOwned(h, static_cast<UWORD32>(out->buflen), out, &retired)) {
      Settle(h, &retired, false, out);
      std::fputs("The phandle->outbuf is NULL!!!\n", stderr);
      return AUDIO_CODEC_ALLOC_FAILED;
    }
    grown = true;
    r = Code(h, node, in, out);
  }
  // Done before the result is examined, so both outcomes leave the handle with exactly one buffer.
  Settle(h, &retired, r == 0, out);
  if (r != 0) {
    std::fprintf(stderr, "The Audio_Codec_Main is error:%d!!!\n", r);
    return AUDIO_CODEC_MAIN_ERROR;
  }
  // The reallocation code is a success too. It tells the caller that the earlier buffer has been
  // freed and that the data is at the new out->pData.
  return grown ? AUDIO_CODEC_OUT_BUFF_RELLOC : AUDIO_CODEC_RUN_OK;
}

// Command 1 configures, command 0 checks the version of the selected codec, and any other command
// does nothing and reports success.
extern "C" int Audio_Codecs_Control(Audio_Handle* phandle, int cmd, AUDIO_CODEC_Config* cfg, char** version) {
  if (!phandle || !*phandle) {
    std::fputs(kHandleNull, stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  if (cmd == 1) {
    if (!cfg) return AUDIO_CODEC_POINTER_NULL;
    int r = Audio_Codecs_Config(phandle, cfg);
    if (r == 0) return AUDIO_CODEC_RUN_OK;
    AUDIO_CODEC_Handle* h = static_cast<AUDIO_CODEC_Handle*>(*phandle);
    // A failed change of type can leave *phandle null, so the handle is tested before its kind is
    // read.
    unsigned int kind = h ? h->kind : kKindNone;
    if (r == AUDIO_CODEC_CONFIG_ERROR && kind == kKindDecoder) {
      std::fprintf(stderr, "The Config is error:%d!!!\n", r);
      return AUDIO_CODEC_CONFIG_ERROR;
    }
    if (r == AUDIO_CODEC_RESAMPLE && kind == kKindEncoder) {
      std::fprintf(stderr, "The inputting raw-pcm should resampled:%d!!!\n", r);
      return AUDIO_CODEC_RESAMPLE;
    }
    std::fprintf(stderr, "The Config is error:%d!!!\n", r);
    // The remaining failures, such as an unsupported type or no memory, all come back as this one
    // code; the original number is only printed.
    return AUDIO_CODEC_SETCONF_ERROR;
  }
  if (cmd == 0) {
    if (!version || !cfg) return AUDIO_CODEC_POINTER_NULL;
    AUDIO_CODEC_Handle* h = static_cast<AUDIO_CODEC_Handle*>(*phandle);
    AUDIO_CODEC_Node* node = SelectedNode(h);
    if (!node || !node->getVersion) {
      std::fprintf(stderr, "The AUDIO_TYPE:%d is not support!!!\n", static_cast<int>(cfg->type));
      return AUDIO_CODEC_TYPE_ERROR;
    }
    // The pointer is handed on without a copy, and it is set even when the versions differ. The
    // codec comes from the handle but the expected text from cfg->type, so cfg must name the type
    // the handle was configured with.
    const char* v = node->getVersion(&h->codec_state);
    *version = const_cast<char*>(v);
    const int type = static_cast<int>(cfg->type);
    const char* expected = ExpectedSubVersion(type);
    if (v && std::strcmp(v, expected) == 0) return AUDIO_CODEC_RUN_OK;
    std::fprintf(stdout, "audio_codecs's pConfig->type=%d,link_sublib_svn version is %s   \n", type, v ? v : "");
    std::fprintf(stdout, "audio_codecs's pConfig->type=%d,sublib_svn      version is %s   \n", type, expected);
    return AUDIO_CODEC_SUBSVN_ERROR;
  }
  return AUDIO_CODEC_RUN_OK;
}

extern "C" int Audio_Codecs_DeInit(Audio_Handle* phandle) {
  if (!phandle || !*phandle) {
    std::fputs(kHandleNull, stderr);
    return AUDIO_CODEC_POINTER_NULL;
  }
  AUDIO_CODEC_Handle* h = static_cast<AUDIO_CODEC_Handle*>(*phandle);
  // An error does not stop the teardown: the handle is freed and *phandle cleared whatever the
  // result. A handle that was never configured therefore returns AUDIO_CODEC_TYPE_ERROR and is
  // gone all the same, so the call must not be repeated.
  int result = AUDIO_CODEC_RUN_OK;
  AUDIO_CODEC_Node* node = SelectedNode(h);
  if (h->kind == kKindEncoder || h->kind == kKindDecoder) {
    int r = (node && node->destroy) ? node->destroy(&h->codec_state) : 0;
    if (r != 0) {
      std::fprintf(stderr, "The Audio_Codec_DeInit is error:%d!!!\n", r);
      result = AUDIO_CODEC_DESTROY_ERROR;
    }
  } else {
    std::fprintf(stderr, "The Audio_Codec_Type is error:%d!!!\n", static_cast<int>(h->type));
    result = AUDIO_CODEC_TYPE_ERROR;
  }
  h->enc_node = h->enc_list = h->dec_node = h->dec_list = nullptr;
  // This also ends the life of the buffer the caller knows through cfg->outbuf or out->pData, so
  // coded data has to be copied out before.
  AcFreeBytes(h->outbuf);
  AcDelete(h);
  *phandle = nullptr;
  return result;
}
