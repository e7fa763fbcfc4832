// MPEG-2 video parser: sequence header (size, frame rate), picture header and
// picture coding extension (type, structure) and picture boundaries.
#ifndef KAVRO_QUARN_ESPARSE_MPEG2ESPARSER_H
#define KAVRO_QUARN_ESPARSE_MPEG2ESPARSER_H

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

class CBitsStream;

class CMPEG2ESParser : public CESParser {
public:
    CMPEG2ESParser();
    ~CMPEG2ESParser() override = default;

    // 0 once the first slice is reached; -1 zero size or no slice, -2 aspect code 0,
    // -3 frame-rate code outside 1-12, -4 an extension out of place.
    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;

    int ParseSeqBlock(CBitsStream& bs, FrameInfo& frameInfo);
    int ParseExtBlock(CBitsStream& bs, FrameInfo& frameInfo, uint32_t lastBlock);
    int mpeg_decode_sequence_extension(CBitsStream& bs, FrameInfo& frameInfo);
    int mpeg_decode_sequence_display_extension(CBitsStream& bs, FrameInfo& frameInfo);
    int mpeg_decode_picture_coding_extension(CBitsStream& bs, FrameInfo& frameInfo);

protected:
    int m_nWidth;
    int m_nHeight;
    int m_nRate;
};

} }  // namespace Kavro::Quarn

#endif
