// The option table of the codec types and the configuration check that applies it.
#ifndef KAVRO_AUDIOCODECS_OPTIONTABLE_H
#define KAVRO_AUDIOCODECS_OPTIONTABLE_H

#include "AudioCodecs/AudioCodecs.h"

namespace Kavro { namespace AudioCodecs {

constexpr int kOptionSlots = 126;

// Column positions inside one row.
enum OptionColumn {
  kColChannels = 0,        // 6 slots
  kColDepth = 6,           // 1
  kColOffset = 7,          // 6
  kColFrequency = 13,      // 12
  kColBitrate = 25,        // 28, two halves of 14
  kColCodeFormat = 53,     // 2
  kColStandard = 55,       // 4
  kColDtx = 59,            // 2
  kColProfile = 61,        // 8
  kColBlockSize = 69,      // 9
  kColBlockSwitch = 78,    // 9
  kColFrameSize = 87,      // 6
  kColMode = 93,           // 4
  kColMaxPayload = 97,     // 1
  kColComplexity = 98,     // 12
  kColPacketLoss = 110,    // 2: minimum, maximum
  kColBandwidth = 112,     // 6
  kColBitrateMode = 118,   // 2
  kColInbandFec = 120,     // 2
  kColDtx2 = 122,          // 4
};

// Row of the option table for a type 0..69 (126 slots).
const int* OptionRow(int type);

// Replaces every value of cfg that its codec does not support by the default, printing one line
// per replacement. Answers 0 (nothing to report), -14 (an encoder's PCM side was changed) or -1
// (options were changed).
int Audio_Codec_Coef_Reset(AUDIO_CODEC_Config* cfg);

} }

#endif
