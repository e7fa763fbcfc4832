// Sorenson H.263 (FLV1) picture header parser.
#ifndef KAVRO_QUARN_ESPARSE_FLV1ESPARSER_H
#define KAVRO_QUARN_ESPARSE_FLV1ESPARSER_H

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

// Parse stores the picture type and GetFrameSubType answers that stored value, ignoring its own
// buffer, so Parse has to run first. Until then the type is -1; afterwards it is the raw two-bit
// code.
class CFLV1ESParser : public CESParser {
public:
    CFLV1ESParser();
    ~CFLV1ESParser() override = default;

    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;

protected:
    int m_CurFrameType;
};

} }  // namespace Kavro::Quarn

#endif
