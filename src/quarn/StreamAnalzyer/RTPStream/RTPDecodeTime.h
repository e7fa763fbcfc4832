// Decode times for video whose packets carry presentation times only. In a stream whose
// pictures are reordered by at most N frames, the i-th picture in decoding order is
// decoded when the i-th smallest presentation time falls due, N frames early; of the
// times seen by then, that is the (N+1)-th largest. It never lies after the picture's
// own presentation time and never before the previous decode time, and it is known when
// the picture arrives, so no picture waits.
#ifndef KAVRO_QUARN_STREAMANALZYER_RTPSTREAM_RTPDECODETIME_H
#define KAVRO_QUARN_STREAMANALZYER_RTPSTREAM_RTPDECODETIME_H

#include <cstdint>
#include <vector>

namespace Kavro { namespace Quarn {

class CRTPDecodeTime {
public:
    static constexpr int kMaxDepth = 16;

    // The depth the parameter sets give, -1 when they give none. With none, the depth is
    // what the presentation times show; with 0, the pictures carry no decode times.
    void SetDepth(int depth);
    int Depth() const { return m_nDepth; }
    // The decode time in ms of the next picture, presented at `ticks` (90 kHz); false
    // while the stream shows no reordering.
    bool Place(int64_t ticks, int32_t& ms);

private:
    int m_nDeclared = -1;
    int m_nDepth = 0;
    std::vector<int64_t> m_largest;  // the largest presentation times seen, ascending
    bool m_bHaveLast = false;
    int32_t m_nLastMs = 0;
};

}}  // namespace Kavro::Quarn

#endif
