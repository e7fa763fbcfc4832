// JPEG picture parser: picture size from the SOF segment.
#ifndef KAVRO_QUARN_ESPARSE_JPEGESPARSER_H
#define KAVRO_QUARN_ESPARSE_JPEGESPARSER_H

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

struct JPEGInfo {
    uint32_t width;
    uint32_t height;
};

class CJPEGESParser : public CESParser {
public:
    CJPEGESParser();
    ~CJPEGESParser() override = default;

    // Writes width and height (0 when no SOF segment is found); answers 1.
    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;

    bool GetPicSize(uint8_t* pESBuffer, uint32_t nESBufferLen, JPEGInfo& param);

protected:
    JPEGInfo m_JPEGInfo;
};

} }  // namespace Kavro::Quarn

#endif
