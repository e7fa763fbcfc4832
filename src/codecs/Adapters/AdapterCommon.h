// Shared pieces of the adapters: the diagnostic lines and the frame description helpers.
#ifndef KAVRO_AUDIOCODECS_ADAPTERCOMMON_H
#define KAVRO_AUDIOCODECS_ADAPTERCOMMON_H

#include <cstdio>
#include <cstring>

#include "AudioCodecs/AudioCodecs.h"
#include "Common/CodecMemory.h"
#include "Registry/OptionTable.h"

namespace Kavro { namespace AudioCodecs {

inline void AdapterLogLine(const char* logName) { std::fprintf(stderr, "[%s] [%s]:\n", logName, "error"); }

inline void AdapterLine(const char* text) { std::fputs(text, stderr); }

// Puts a configuration record's coefficients right, with a line when some had to be mended;
// answers the check of Audio_Codec_Coef_Reset.
inline int RepairCoefs(AUDIO_CODEC_Config* cfg) {
  const int check = Audio_Codec_Coef_Reset(cfg);
  if (check == -1) AdapterLine("The Coefs you seted has mistake, we are already fixed it!!!\n");
  return check;
}

// Adapter states that wrap one entry-layer handle (`void* entry`): made with the entry's
// init (a failure is logged under the codec's name and answers 1), ended with its deinit.
template <typename State>
State* EntryStateOf(void** st) {
  return st ? static_cast<State*>(*st) : nullptr;
}

template <typename State>
int InitEntryState(void** st, int (*entryInit)(void**), const char* logName) {
  if (!st) return 1;
  State* s = AcNew<State>();
  if (!s || entryInit(&s->entry) != 0) {
    AcDelete(s);
    AdapterLogLine(logName);
    AdapterLine("It is failed to init!!!\n");
    return 1;
  }
  *st = s;
  return 0;
}

template <typename State>
int DestroyEntryState(void** st, int (*entryDeInit)(void**)) {
  State* s = EntryStateOf<State>(st);
  if (!s) return 0;
  if (s->entry) entryDeInit(&s->entry);
  AcDelete(s);
  *st = nullptr;
  return 0;
}

// The room rule of every adapter's Main. out->buflen holds the bytes that out->pData can take:
// the dispatcher sets it for the buffer it owns; a caller's own buffer may leave it 0, and is
// then trusted to hold what Config asked for. Before it writes anything, Main works out the
// most its call can put out; when that does not fit, it writes nothing, leaves its state as it
// was, puts the bytes it needs in out->buflen and answers AUDIO_CODEC_OUTBUF_ERROR. The
// dispatcher then grows its own buffer and calls again (answering 2 for the grown buffer).
// Every coding call below Main gets the room still left, never a fixed frame size.
inline bool HasRoom(Audio_FrameInfo* out, unsigned long long need) {
  if (out->buflen <= 0 || need <= static_cast<unsigned long long>(out->buflen)) return true;
  out->buflen = need > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(need);
  return false;
}

// The room left after `used` bytes: INT32_MAX when the caller did not say.
inline int RoomLeft(const Audio_FrameInfo* out, long long used) {
  if (out->buflen <= 0) return 0x7FFFFFFF;
  const long long left = static_cast<long long>(out->buflen) - used;
  return left > 0 ? static_cast<int>(left) : 0;
}

inline void ClearFrameList(Audio_FrameInfo* out) {
  std::memset(out->eachframe_length, 0, sizeof(out->eachframe_length));
}

// A format call of an entry layer failed: the answer must be one the dispatcher does not take
// for success (it accepts 0 to 3).
inline int FormatFailure(int code) {
  if (code < 0 && code != AUDIO_CODEC_RESAMPLE && code != AUDIO_CODEC_CONFIG_ERROR) return code;
  return AUDIO_CODEC_SETCONF_ERROR;
}

} }

#endif
