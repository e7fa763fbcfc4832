// Pieces the maker's old stream readers share: the pure-audio record the selector hands
// out, the old audio frame builder, and the scan base of the KVPT, New and HB readers,
// which delivers at the end of the input a frame that waits only for the id after it.
#ifndef KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_OLDSTREAMDEFINE_H
#define KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_OLDSTREAMDEFINE_H

#include <cstdint>

#include "IAnalyzer/FrameInfo.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"  // the old audio heads, gsk_AudioSampleMap
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
// A pure-audio frame of the selector: the frame record followed by the stream positions
// of its start and of its payload, as the input view counted them.
struct KVOldPureAudoFrame {
    FrameInfo frame;
    int64_t nFrameOffset;
    int64_t nStreamOffset;
};
#pragma pack(pop)

const uint32_t kOldAudioId = 0x000001F0u;
const uint32_t kOldDataId = 0x000001F1u;
const uint32_t kOldBlockId = 0x000001F2u;
const uint32_t kKvptId = 0x4B565054u;  // "KVPT"
const uint32_t kOldEndId = 0xFFFFFFFFu;

// The four bytes at pos read big-endian; false when they are not all in the view.
bool OldIdAt(CLogicData* logicData, int64_t pos, uint32_t& id);

// 0, 1 or 00 00 01 xx: what an elementary stream starts with.
inline bool StartCodeLike(uint32_t v) { return v == 0 || v == 1 || (v & 0xFFFFFF00u) == 0x100u; }

// Fills an old audio frame with a head of headLen bytes (8 or 16) at frameStartPos:
// kind, codec, rate, bits, channels, pointers and lengths (streamType and frameSeq are
// the caller's). False when the frame, and unless atEnd the four bytes after it, are
// not in the view yet. With rewrite a sample index of 0 or above 13 is written back as 0.
bool BuildOldAudio(CLogicData* logicData, int frameStartPos, int headLen, bool atEnd, bool rewrite, FrameInfo& frame);

// The scan base of the old readers: FlushBuffer parses the held input once more with
// m_bFlushing set, when a frame waits only for the id after it, and a length error
// without a border after it reaches the end of the input.
class COldScanStream : public CStreamParseBase {
public:
    COldScanStream() : m_bFlushing(false) {}
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame) override;

protected:
    // Four bytes after the frame are a border id, or (at the end) are absent.
    bool FollowedByBorder(CLogicData* logicData, int frameStartPos, int64_t frameLen);
    // A length error of four bytes, measured on by the scan base.
    static bool LengthError(FrameInfo& frame);

    bool m_bFlushing;
};

// Frame numbering of the old readers: the helper's counters, raised before use.
class COldFrameHelper : public CFrameHelper {
public:
    int NextVideo() { return ++m_nVideoFrameNumber; }
    int NextAudio() { return ++m_nAudioFrameNumber; }
    int NextData() { return ++m_nDataFrameNumber; }
    // The audio frames already numbered by another reader of the stream.
    void SetAudioNumber(int n) { m_nAudioFrameNumber = n; }
    const FrameInfo& KeyFrame() const { return m_prevIframeInfo; }
};

}}  // namespace Kavro::Quarn

#endif
