#ifndef KAVRO_BORLET_MPEGSYSTEM_H
#define KAVRO_BORLET_MPEGSYSTEM_H

// Pieces of the MPEG-2 systems layer that the program and transport stream writers share.

#include <cstdint>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

// MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial value all ones, no reflection, no final
// inversion), as stream maps and PSI sections carry it. All ones for a null buffer.
uint32_t GetMpegCRC32(const uint8_t* buf, int32_t len);

// The five-byte PTS/DTS form with its 4-bit prefix; the value is taken modulo 2^33.
void PutMpegTimeStamp(uint8_t* p, uint8_t prefix, uint64_t ts);

// Audio and video share one time base: the first frame of a track is placed by its own
// time against the last frame of the other track, as long as the two lie at most this far
// apart. Beyond it, or without a stamp (0), the track is anchored as a time line of its own.
const int64_t kSharedBaseSpanMs = 10000;

// The time a writer's clock runs on: the decode time where the record carries one, else
// the frame time.
inline uint32_t ClockTime(const BLFrameInfo* f) { return f->decode_time_valid == 1 ? f->decode_time : f->frame_time; }

// The 90 kHz ticks of `frames` frame intervals at the record's exact rate (rate_value /
// rate_denominator); the remainder carries in `rest` so the steps add up exactly. False
// (nothing changed) for a record without an exact rate.
bool ExactFrameTicks(const BLFrameInfo* f, uint64_t frames, uint64_t& rest, uint64_t& ticks);

// The decode order of one track. Wrong orders must neither stop nor break a writer: a
// decode time that does not advance is raised to the previous one + 1 ms, and a
// presentation time before its decode time is raised to the decode time; both are counted.
class CDecodeOrder {
public:
    void Apply(uint32_t& decode, uint32_t& presentation);
    uint32_t Raised() const { return m_nRaised; }
    void Reset() { m_bStarted = false; }

private:
    bool m_bStarted = false;
    uint32_t m_nLast = 0;
    uint32_t m_nRaised = 0;
};

// The times of a reordered video frame in 90 kHz ticks: the writer's clock runs on the
// decode time, and the presentation time lies `composition` ticks after it.
struct ReorderedTimes {
    BLFrameInfo clockFrame;  // the frame with its decode time as frame time
    uint64_t composition;
};

// Fills `out` for a record that carries a decode time, after the track's order rule;
// false (and nothing changed) for one that does not.
bool TakeDecodeTime(const BLFrameInfo* f, CDecodeOrder& order, ReorderedTimes& out);

} }  // namespace Kavro::Borlet

#endif
