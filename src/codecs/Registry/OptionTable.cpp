/*
 * Holds the permitted settings of each codec type in one table and corrects a configuration
 * against it in place. The table is built on first use, with one row per type number, and each row
 * is divided into columns of fixed width. Audio_Codec_Coef_Reset walks through the columns,
 * replaces values that are not permitted, prints each replacement and sums them up in its return
 * value. The order of the checks matters, because offset is derived from channels and bitrate from
 * frequency. OptionRow gives direct read access to the same rows.
 */
#include "Registry/OptionTable.h"

#include <array>
#include <cstdio>
#include <initializer_list>

namespace Kavro { namespace AudioCodecs {

namespace {

typedef std::array<int, kOptionSlots> Row;
typedef std::array<Row, AUDIO_CODEC_TYPE_COUNT> Table;

struct ColumnSpan {
  int start;
  int slots;
};

// The widths must agree with the distances between the column starts, since Put clears a column to
// its full width and would run into the next one. A column missing here has width 0, so Put writes
// nothing to it.
const ColumnSpan kSpans[] = {
    {kColChannels, 6},  {kColDepth, 1},      {kColOffset, 6},       {kColFrequency, 12}, {kColBitrate, 28},
    {kColCodeFormat, 2}, {kColStandard, 4},  {kColDtx, 2},          {kColProfile, 8},    {kColBlockSize, 9},
    {kColBlockSwitch, 9}, {kColFrameSize, 6}, {kColMode, 4},        {kColMaxPayload, 1}, {kColComplexity, 12},
    {kColPacketLoss, 2}, {kColBandwidth, 6}, {kColBitrateMode, 2},  {kColInbandFec, 2},  {kColDtx2, 4},
};

int SlotsOf(int column) {
  for (const ColumnSpan& s : kSpans)
    if (s.start == column) return s.slots;
  return 0;
}

// Writes a list into a column: the listed values first, the rest of the column 0.
void Put(Row& row, int column, std::initializer_list<int> values) {
  int n = SlotsOf(column);
  int i = 0;
  for (int v : values)
    if (i < n) row[column + i++] = v;
  // The padding takes part in later searches, so a column with spare slots also accepts 0 unless
  // the check refuses it. Complexity lists 10 down to 1 in 12 slots, which lets 0 through as well.
  for (; i < n; ++i) row[column + i] = 0;
}

// Splits the 28 bitrate slots into two lists of 14, for codecs whose permitted rates depend on the
// sample rate. Each half is padded by itself, so the second one starts at slot 14 however short
// the first is.
void PutHalves(Row& row, std::initializer_list<int> first, std::initializer_list<int> second) {
  int i = 0;
  for (int v : first)
    if (i < 14) row[kColBitrate + i++] = v;
  for (; i < 14; ++i) row[kColBitrate + i] = 0;
  i = 0;
  for (int v : second)
    if (i < 14) row[kColBitrate + 14 + i++] = v;
  for (; i < 14; ++i) row[kColBitrate + 14 + i] = 0;
}

void PcmMono(Row& r, int frequency) {
  Put(r, kColChannels, {1});
  Put(r, kColDepth, {16});
  Put(r, kColOffset, {2});
  // Frequency 0 leaves the column at -1, so it is either unchecked, as for type 27, or filled in
  // by the caller, as for 28 and 29.
  if (frequency) Put(r, kColFrequency, {frequency});
}

// Rows are indexed by codec type number. In a list column the first value doubles as the
// replacement for anything unlisted, so reordering a list changes the default.
Table BuildTable() {
  Table t;
  // A -1 in a column's first slot means that the setting is not checked. A type that gets no row
  // below keeps -1 throughout, and its configuration passes unchanged.
  for (Row& r : t) r.fill(-1);

  for (int type : {0, 2}) {
    PcmMono(t[type], 8000);
    Put(t[type], kColBitrate, {64000});
  }
  for (int type : {6, 7}) {
    PcmMono(t[type], 8000);
    Put(t[type], kColBitrate, {16000, 24000, 32000, 40000});
    Put(t[type], kColCodeFormat, {0, 1});
    Put(t[type], kColStandard, {0, 1});
  }
  PcmMono(t[22], 8000);
  Put(t[22], kColBitrate, {8000});
  Put(t[22], kColDtx, {0, 1});
  PcmMono(t[24], 8000);
  Put(t[24], kColBitrate, {5300, 6300});
  Put(t[24], kColDtx, {0, 1});
  PcmMono(t[26], 16000);
  Put(t[26], kColBitrate, {48000, 56000, 64000});
  PcmMono(t[27], 0);
  Put(t[27], kColBitrate, {48000, 56000, 64000});
  for (int type : {28, 29}) {
    PcmMono(t[type], 0);
    Put(t[type], kColFrequency, {16000, 32000});
    // The first list applies at 16000 Hz and the second at 32000 Hz, as CheckBitrate selects them.
    PutHalves(t[type], {16000, 24000, 32000}, {24000, 32000, 48000});
    Put(t[type], kColCodeFormat, {0, 1});
    Put(t[type], kColStandard, {0});
  }
  const std::initializer_list<int> mpegLow = {8000,  16000, 24000,  32000,  40000,  48000,  56000,
                                              64000, 80000, 96000, 112000, 128000, 144000, 160000};
  Row& mp2 = t[60];
  Put(mp2, kColChannels, {1, 2});
  Put(mp2, kColDepth, {16});
  Put(mp2, kColOffset, {2, 4});
  Put(mp2, kColFrequency, {16000, 22050, 24000, 32000, 44100, 48000});
  PutHalves(mp2, mpegLow,
            {32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000});
  Row& mp3 = t[62];
  Put(mp3, kColChannels, {1, 2});
  Put(mp3, kColDepth, {16});
  Put(mp3, kColOffset, {2, 4});
  Put(mp3, kColFrequency, {16000, 24000, 22050, 11025, 12000, 8000, 44100, 48000, 32000});
  PutHalves(mp3, mpegLow,
            {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000});
  Put(mp3, kColStandard, {0, 3});
  Row& aac = t[64];
  Put(aac, kColChannels, {1, 2, 3, 4, 5, 6});
  Put(aac, kColDepth, {16});
  Put(aac, kColOffset, {2, 4, 6, 8, 10, 12});
  Put(aac, kColFrequency, {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000});
  // These two numbers are the lowest and highest rate, not a list; CheckBitrate compares against
  // slots 0 and 1. The Opus rates and its packet loss below are ranges in the same way.
  Put(aac, kColBitrate, {8000, 384000});
  Put(aac, kColProfile, {0, 1, 3});
  Put(aac, kColBlockSwitch, {0, 1, 2});
  Row& opus = t[68];
  Put(opus, kColChannels, {1, 2});
  Put(opus, kColDepth, {16});
  Put(opus, kColOffset, {2, 4});
  // 16000 stands first because it is the replacement for an unlisted rate; the others follow in no
  // order that the check depends on.
  Put(opus, kColFrequency, {16000, 8000, 12000, 24000, 48000});
  Put(opus, kColBitrate, {6000, 510000});
  Put(opus, kColStandard, {0, 1});
  Put(opus, kColFrameSize, {200, 25, 50, 100, 400, 600});
  Put(opus, kColMode, {0, 1, 2});
  Put(opus, kColMaxPayload, {1024});
  Put(opus, kColComplexity, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
  Put(opus, kColPacketLoss, {0, 100});
  Put(opus, kColBandwidth, {1, 2, 3, 4, 5});
  Put(opus, kColBitrateMode, {0, 1});
  Put(opus, kColInbandFec, {0, 1});
  Put(opus, kColDtx2, {0, 1});
  Row& opusDec = t[69];
  Put(opusDec, kColChannels, {1, 2});
  Put(opusDec, kColDepth, {16});
  Put(opusDec, kColOffset, {2, 4});
  Put(opusDec, kColFrequency, {16000, 8000, 12000, 24000, 48000});
  Put(opusDec, kColDtx2, {0, 1});
  return t;
}

const Table& TheTable() {
  // A function-local static is initialised once, even when several threads arrive together, and is
  // only read afterwards.
  static const Table table = BuildTable();
  return table;
}

void ReplaceLine(const char* name, unsigned int value) {
  std::fprintf(stderr, "The %s seted by yourself is not support!!!; So we has setted %s to %d \n", name, name,
               static_cast<int>(value));
}

// True when value is one of the column's slots. A frequency or bit rate of 0 never counts as
// listed: it would later divide an output size.
bool Listed(const int* slots, int count, unsigned int value, bool zeroRefused) {
  if (zeroRefused && value == 0) return false;
  for (int i = 0; i < count; ++i)
    if (static_cast<unsigned int>(slots[i]) == value) return true;
  return false;
}

// Plain list check: an unlisted value takes the first slot. Answers true on a replacement.
bool CheckList(const Row& row, int column, UWORD32& field, const char* name) {
  if (row[column] == -1) return false;
  if (Listed(&row[column], SlotsOf(column), field, false)) return false;
  field = static_cast<UWORD32>(row[column]);
  ReplaceLine(name, field);
  return true;
}

bool IsOneOf(unsigned int v, std::initializer_list<unsigned int> list) {
  for (unsigned int x : list)
    if (x == v) return true;
  return false;
}

// The default is an index into the half, not a rate. At 44100 Hz with index 3, type 60 falls back
// to 64000 and type 62 to 56000.
bool CheckHalf(const Row& row, int start, int defaultIndex, UWORD32& bitrate) {
  if (Listed(&row[start], 14, bitrate, true)) return false;
  bitrate = static_cast<UWORD32>(row[start + defaultIndex]);
  ReplaceLine("bitrate", bitrate);
  return true;
}

bool CheckBitrate(const Row& row, int type, AUDIO_CODEC_Config* cfg) {
  if (row[kColBitrate] == -1) return false;
  UWORD32& br = cfg->bitrate;
  // The frequency is taken as already corrected, so this must run after the frequency check.
  const UWORD32 fs = cfg->frequency;
  switch (type) {
    case 28:
    case 29:
      if (fs == 16000) return CheckHalf(row, kColBitrate, 2, br);
      if (fs == 32000) return CheckHalf(row, kColBitrate + 14, 2, br);
      return false;
    case 58:
    case 64: {
      bool changed = false;
      if (br < static_cast<UWORD32>(row[kColBitrate]) || br > static_cast<UWORD32>(row[kColBitrate + 1])) {
        br = fs * 2;
        ReplaceLine("bitrate", br);
        changed = true;
      }
      // The second limit ties the rate to the sampling frequency, from one to six times its value.
      // At 44100 Hz a request for 300000 is inside the general range but above 264600, so it
      // becomes 88200.
      if (br < fs || br > fs * 6) {
        br = fs * 2;
        ReplaceLine("bitrate", br);
        changed = true;
      }
      return changed;
    }
    case 66:
    case 68:
      if (br < static_cast<UWORD32>(row[kColBitrate]) || br > static_cast<UWORD32>(row[kColBitrate + 1])) {
        // Twice the sampling frequency lies inside the range for each listed Opus frequency: 1000
        // at 16000 Hz becomes 32000, and 600000 at 48000 Hz becomes 96000.
        br = fs * 2;
        ReplaceLine("bitrate", br);
        return true;
      }
      return false;
    case 60:
    case 62: {
      const bool low = type == 60 ? IsOneOf(fs, {16000, 22050, 24000})
                                  : IsOneOf(fs, {8000, 11025, 12000, 16000, 22050, 24000});
      if (low) return CheckHalf(row, kColBitrate, 3, br);
      if (IsOneOf(fs, {32000, 44100, 48000})) return CheckHalf(row, kColBitrate + 14, 3, br);
      return false;
    }
    default:
      // Rows with a single list are searched over all 28 slots. Zero is refused explicitly because
      // the padding would otherwise match it. For type 24 a request for 8000 becomes 5300, the
      // first entry.
      if (Listed(&row[kColBitrate], 28, br, true)) return false;
      br = static_cast<UWORD32>(row[kColBitrate]);
      ReplaceLine("bitrate", br);
      return true;
  }
}

}  // namespace

// The row belongs to the static table, so the pointer stays valid and must not be freed. Types out
// of range give null.
const int* OptionRow(int type) {
  if (type < 0 || type >= AUDIO_CODEC_TYPE_COUNT) return nullptr;
  return TheTable()[type].data();
}

int Audio_Codec_Coef_Reset(AUDIO_CODEC_Config* cfg) {
  if (!cfg) return 0;
  const int type = static_cast<int>(cfg->type);
  if (type < 0 || type >= AUDIO_CODEC_TYPE_COUNT) return 0;
  const Row& row = TheTable()[type];
  // Replacements are counted in two groups: pcm for channels, offset and frequency, which describe
  // the layout of the samples, and option for the rest, depth included.
  bool pcm = false;
  bool option = false;

  if (row[kColChannels] != -1 && !Listed(&row[kColChannels], 6, cfg->channels, false)) {
    cfg->channels = 1;
    ReplaceLine("channels", cfg->channels);
    pcm = true;
  }
  if (row[kColDepth] != -1 && cfg->depth != static_cast<UWORD32>(row[kColDepth])) {
    cfg->depth = static_cast<UWORD32>(row[kColDepth]);
    ReplaceLine("depth", cfg->depth);
    option = true;
  }
  if (row[kColOffset] != -1 && !Listed(&row[kColOffset], 6, cfg->offset, false)) {
    // Two bytes per channel for 16-bit samples, taken from the channel count corrected just above:
    // 2 channels with an offset of 3 give 4.
    cfg->offset = cfg->channels * 2;
    ReplaceLine("offset", cfg->offset);
    pcm = true;
  }
  if (row[kColFrequency] != -1 && !Listed(&row[kColFrequency], 12, cfg->frequency, true)) {
    cfg->frequency = static_cast<UWORD32>(row[kColFrequency]);
    ReplaceLine("frequency", cfg->frequency);
    pcm = true;
  }
  option |= CheckBitrate(row, type, cfg);
  option |= CheckList(row, kColCodeFormat, cfg->code_format, "code_format");
  option |= CheckList(row, kColStandard, cfg->standard, "standard");
  // Both dtx columns check the same field, Module_Enable. A row fills at most one of them: types
  // 22 and 24 use this one, 68 and 69 use kColDtx2.
  option |= CheckList(row, kColDtx, cfg->Module_Enable, "dtx");
  option |= CheckList(row, kColProfile, cfg->profile, "profile");
  option |= CheckList(row, kColBlockSwitch, cfg->block_switch, "block_switch");
  option |= CheckList(row, kColBlockSize, cfg->block_size, "block_size");
  option |= CheckList(row, kColFrameSize, cfg->frame_size, "frame_size");
  option |= CheckList(row, kColMode, cfg->mode, "mode");
  if (row[kColMaxPayload] != -1 && cfg->max_payload != static_cast<UWORD32>(row[kColMaxPayload])) {
    cfg->max_payload = static_cast<UWORD32>(row[kColMaxPayload]);
    ReplaceLine("max_payload", cfg->max_payload);
    option = true;
  }
  option |= CheckList(row, kColComplexity, cfg->complexity, "complexity");
  // A range check with both ends permitted; a value of 150 is set to 0, the lower end, not to 100.
  if (row[kColPacketLoss] != -1 && (cfg->packet_loss_perc < static_cast<UWORD32>(row[kColPacketLoss]) ||
                                    cfg->packet_loss_perc > static_cast<UWORD32>(row[kColPacketLoss + 1]))) {
    cfg->packet_loss_perc = static_cast<UWORD32>(row[kColPacketLoss]);
    ReplaceLine("packet_loss_perc", cfg->packet_loss_perc);
    option = true;
  }
  option |= CheckList(row, kColDtx2, cfg->Module_Enable, "dtx");
  option |= CheckList(row, kColBandwidth, cfg->bandwidth, "bandwidth");
  option |= CheckList(row, kColBitrateMode, cfg->bitrate_Mode, "bitrate_Mode");
  option |= CheckList(row, kColInbandFec, cfg->inbandfec, "inbandfec");

  const bool encoder = (type & 1) == 0;
  // For an encoder a changed sample layout outweighs changed options, because the caller's PCM no
  // longer matches the configuration. A decoder gets no return code for such a change, only the
  // printed line, and returns -1 just for options.
  if (encoder && pcm) return AUDIO_CODEC_RESAMPLE;
  if (option) return -1;
  return 0;
}

} }
