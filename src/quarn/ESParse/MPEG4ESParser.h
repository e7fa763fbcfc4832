// MPEG-4 Part 2 visual parser: VOL header (size, frame rate), VOP type and picture
// boundaries.
#ifndef KAVRO_QUARN_ESPARSE_MPEG4ESPARSER_H
#define KAVRO_QUARN_ESPARSE_MPEG4ESPARSER_H

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

class CBitsStream;

struct MPEG4_INFO {
    uint32_t nWidth;
    uint32_t nHeight;
};

class CMPEG4ESParser : public CESParser {
public:
    CMPEG4ESParser();
    ~CMPEG4ESParser() override = default;

    // 0 when a VOL gave the size; -1 for a buffer without VOL or with a faulty one.
    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;

    bool GetPicSize(uint8_t* pESBuffer, uint32_t nESBufferLen, MPEG4_INFO& mpeg4Info);
    // Frame rate from the 20 bytes that follow a VOL start code.
    int ParseBlock20(const uint8_t* pDataAfter20, FrameInfo& frameInfo, bool& bIsHBE);

protected:
    int m_nStudioProfile;
    int m_nProfile;
    int m_nLevel;
};

} }  // namespace Kavro::Quarn

#endif
