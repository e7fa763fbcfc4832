// Makes ASF video frames whole: the MPEG-4 VOL in front of key frames, and for H.264 the
// remembered parameter-set packet in front of key frames and the slice header of the P
// frames after it mended.
#ifndef KAVRO_QUARN_FILEANALZYER_ASF_ASFEXPROCESS_H
#define KAVRO_QUARN_FILEANALZYER_ASF_ASFEXPROCESS_H

#include <cstdint>
#include <vector>

#include "FileAnalzyer/ASF/ASFHeaderObject.h"

namespace Kavro { namespace Quarn {

class CAsfExProcess {
public:
    // H.264 key frames shorter than this carry only parameter sets.
    static const size_t kParameterSetPacketMax = 100;

    CAsfExProcess() : m_headObj(nullptr), m_nSpsSeq(0) {}

    void SetHeader(const CAsfHeaderObject* header) { m_headObj = header; }
    // Completes video frame seq (a key frame when key) in place; a frame that cannot grow
    // passes unchanged. The parameter-set packet is remembered the first time it passes.
    void GetIntactFrame(std::vector<uint8_t>& frame, bool key, int32_t seq);
    void Reset()
    {
        m_spsData.clear();
        m_nSpsSeq = 0;
    }

private:
    static bool BeginsWith(const std::vector<uint8_t>& frame, const uint8_t* bytes, size_t n);
    static void Prepend(std::vector<uint8_t>& frame, const std::vector<uint8_t>& front);
    static void MarkPSlice(std::vector<uint8_t>& frame);

    const CAsfHeaderObject* m_headObj;
    std::vector<uint8_t> m_spsData;
    int32_t m_nSpsSeq;  // the frame that carried m_spsData
};

}}  // namespace Kavro::Quarn

#endif
